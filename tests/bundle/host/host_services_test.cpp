// The wrappers over the host's callback table: what they pass, what they answer, and that a
// missing table or slot is an error rather than a crash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "bundle/host/host_services.h"
#include "tests/support/fake_draw.h"
#include "tests/support/fake_host.h"

namespace {

using ::testing::ElementsAre;
using titlefx_test::Call;
using titlefx_test::CallLog;
using titlefx_test::FakeDraw;
using titlefx_test::FakeHost;
using titlefx_test::TitleInfoBuilder;

unsigned char kText[] = {5, 'H', 'e', 'l', 'l', 'o'};

// Each wrapper called against a host that cannot answer, with the answer it must give.
struct MissingCase {
  const char *name;
  std::function<void(const QNPluginParams *)> check;
};

std::vector<MissingCase> MissingCases() {
  return {
      {"NewPtrClear", [](const QNPluginParams *p) { EXPECT_EQ(HostNewPtrClear(p, 16), nullptr); }},
      {"DisposePtr",
       [](const QNPluginParams *p) {
         char block[4];
         HostDisposePtr(p, block);  // nothing to call: must simply return
       }},
      {"strcpy",
       [](const QNPluginParams *p) {
         char dst[8] = "garbage";
         HostStrcpy(p, dst, "text");
         EXPECT_STREQ(dst, "");
       }},
      {"strlen", [](const QNPluginParams *p) { EXPECT_EQ(HostStrlen(p, "text"), 0u); }},
      {"GetTitleInfo",
       [](const QNPluginParams *p) {
         QNPluginTitleInfo *info = reinterpret_cast<QNPluginTitleInfo *>(0x1);
         EXPECT_EQ(HostGetTitleInfo(p, &info), kResultError);
         EXPECT_EQ(info, nullptr);
       }},
      {"ReleaseTitleInfo",
       [](const QNPluginParams *p) {
         QNPluginTitleInfo info;
         std::memset(&info, 0, sizeof info);
         EXPECT_EQ(HostReleaseTitleInfo(p, &info), kResultError);
       }},
      {"CGStringWidth",
       [](const QNPluginParams *p) { EXPECT_EQ(HostCGStringWidth(p, kText, 12.0f), 0.0f); }},
      {"TextBounds",
       [](const QNPluginParams *p) {
         Rect bounds = {1, 2, 3, 4};
         EXPECT_EQ(HostTextBounds(p, &bounds, kText, 12.0f), kResultError);
         EXPECT_EQ(bounds.top, 1);
         EXPECT_EQ(bounds.right, 4);
       }},
      {"FillRect",
       [](const QNPluginParams *p) {
         Rect r = {0, 0, 10, 10};
         RGBColor c = {0, 0, 0};
         EXPECT_EQ(HostFillRect(p, &r, &c, 127), kResultError);
       }},
      {"DrawText",
       [](const QNPluginParams *p) {
         QNPluginTitleInfo info;
         std::memset(&info, 0, sizeof info);
         EXPECT_EQ(HostDrawText(p, kText, 12.0f, &info, 255, 1.0f, 2.0f, &info.shadowColor, 2.0f,
                                2.0f),
                   kResultError);
       }},
      {"GetFrame",
       [](const QNPluginParams *p) {
         GWorldPtr world = reinterpret_cast<GWorldPtr>(0x1);
         void *cookie = reinterpret_cast<void *>(0x1);
         int16_t volume = 0;
         EXPECT_EQ(HostGetFrame(p, 0, &world, 720, 480, &volume, &cookie), kResultError);
         EXPECT_EQ(world, nullptr);
         EXPECT_EQ(cookie, nullptr);
       }},
      {"MixAudio", [](const QNPluginParams *p) { EXPECT_EQ(HostMixAudio(p, nullptr, 256), kResultError); }},
      {"ReleaseFrame",
       [](const QNPluginParams *p) { EXPECT_EQ(HostReleaseFrame(p, nullptr), kResultError); }},
  };
}

TEST(HostServices, AMissingTableOrSlotIsAnErrorNotACrash) {
  QNProcs empty;
  std::memset(&empty, 0, sizeof empty);
  QNPluginParams noProcs;
  std::memset(&noProcs, 0, sizeof noProcs);
  QNPluginParams emptyProcs = noProcs;
  emptyProcs.procs = &empty;
  struct Host {
    const char *name;
    const QNPluginParams *params;
  } hosts[] = {{"no record", nullptr}, {"no table", &noProcs}, {"every slot null", &emptyProcs}};
  for (const Host &host : hosts) {
    for (const MissingCase &c : MissingCases()) {
      SCOPED_TRACE(testing::Message() << host.name << ": " << c.name);
      c.check(host.params);
    }
  }
}

class HostServicesTest : public ::testing::Test {
 protected:
  HostServicesTest() : params(host.NewParams(kSelectorDrive)) {}
  Call OnlyCall() {
    EXPECT_EQ(CallLog::Get().Size(), 1u) << CallLog::Get().Dump();
    return CallLog::Get().Size() > 0 ? CallLog::Get().At(0) : Call();
  }
  FakeDraw draw;
  FakeHost host;
  QNPluginParams params;
};

// A non-zero answer of the host reaches the caller exactly as it came.
TEST_F(HostServicesTest, PassesTheHostsResultsBackUnchanged) {
  QNPluginTitleInfo info;
  std::memset(&info, 0, sizeof info);
  Rect r = {0, 0, 10, 10};
  struct Case {
    const char *slot;
    std::function<QNPluginResult()> call;
  } cases[] = {
      {"GetTitleInfo", [&] { QNPluginTitleInfo *lent; return HostGetTitleInfo(&params, &lent); }},
      {"ReleaseTitleInfo", [&] { return HostReleaseTitleInfo(&params, &info); }},
      {"TextBounds", [&] { return HostTextBounds(&params, &r, kText, 10.0f); }},
      {"FillRect", [&] { return HostFillRect(&params, &r, &tvBlack, 127); }},
      {"DrawText",
       [&] {
         return HostDrawText(&params, kText, 10.0f, &info, 255, 0, 0, &info.shadowColor, 0, 0);
       }},
      {"GetFrame",
       [&] {
         GWorldPtr world;
         int16_t volume;
         void *cookie;
         return HostGetFrame(&params, 0, &world, 720, 480, &volume, &cookie);
       }},
      {"MixAudio", [&] { return HostMixAudio(&params, nullptr, 256); }},
      {"ReleaseFrame", [&] { return HostReleaseFrame(&params, nullptr); }},
  };
  for (const QNPluginResult value : {-32768, -1, 1, 3, 4, 1000000}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.slot << " answering " << value);
      host.ClearFailures();
      host.FailSlot(c.slot, value);
      EXPECT_EQ(c.call(), value);
    }
  }
  host.ExpectBalanced(false);  // the release calls above hand back things never lent
}

TEST_F(HostServicesTest, PassesTheRecordsInstanceAndTheFixedArguments) {
  host.SetTitleInfo(TitleInfoBuilder().Pairs(1));
  QNPluginTitleInfo *info = nullptr;
  ASSERT_EQ(HostGetTitleInfo(&params, &info), kResultOK);
  ASSERT_NE(info, nullptr);

  Rect bounds = {0, 0, 0, 0};
  ASSERT_EQ(HostTextBounds(&params, &bounds, kText, 38.0f), kResultOK);
  ASSERT_EQ(HostDrawText(&params, kText, 38.0f, info, 200, 210.5f, 240.0f, &info->shadowColor,
                         2.0f, 2.0f),
            kResultOK);
  GWorldPtr world = nullptr;
  int16_t volume = 0;
  void *cookie = nullptr;
  ASSERT_EQ(HostGetFrame(&params, 1025, &world, 720, 480, &volume, &cookie), kResultOK);
  ASSERT_EQ(HostMixAudio(&params, cookie, 256), kResultOK);
  ASSERT_EQ(HostReleaseFrame(&params, cookie), kResultOK);
  ASSERT_EQ(HostReleaseTitleInfo(&params, info), kResultOK);

  const auto calls = CallLog::Get().Calls();
  ASSERT_EQ(calls.size(), 7u) << CallLog::Get().Dump();
  EXPECT_EQ(calls[0].Pointer("instance"), host.Instance());
  const Call &textBounds = calls[1];
  EXPECT_EQ(textBounds.Text("text"), "Hello");
  EXPECT_EQ(textBounds.Real("size"), 38.0);
  EXPECT_EQ(textBounds.Real("a"), 0.0);
  EXPECT_EQ(textBounds.Real("b"), 0.0);
  EXPECT_EQ(textBounds.Real("c"), 2.0);
  EXPECT_EQ(textBounds.Real("d"), 2.0);
  const Call &drawText = calls[2];
  EXPECT_EQ(drawText.Int("flags"), 4);
  EXPECT_EQ(drawText.Int("opacity"), 200);
  EXPECT_EQ(drawText.Real("x"), 210.5);
  EXPECT_EQ(drawText.Real("y"), 240.0);
  EXPECT_EQ(drawText.Pointer("info"), info);
  EXPECT_EQ(drawText.Pointer("shadowColor"), &info->shadowColor);
  const Call &getFrame = calls[3];
  EXPECT_EQ(getFrame.Pointer("instance"), host.Instance());
  EXPECT_EQ(getFrame.Int("frame"), 1025);
  EXPECT_EQ(getFrame.Int("width"), 720);
  EXPECT_EQ(getFrame.Int("height"), 480);
  EXPECT_EQ(getFrame.Int("mode"), 1);
  EXPECT_EQ(getFrame.Pointer("lentWorld"), world);
  EXPECT_EQ(volume, 256);
  EXPECT_EQ(calls[4].Pointer("instance"), host.Instance());
  EXPECT_EQ(calls[4].Pointer("cookie"), cookie);
  EXPECT_EQ(calls[4].Int("volume"), 256);
  EXPECT_EQ(calls[5].Pointer("cookie"), cookie);
  EXPECT_EQ(calls[6].Pointer("info"), info);
}

TEST_F(HostServicesTest, MemoryAndStringHelpersReachTheHost) {
  Ptr block = HostNewPtrClear(&params, 540);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0], 0);
  EXPECT_EQ(block[539], 0);
  HostDisposePtr(&params, block);
  char copy[16] = "xxxxxxxxxxxxxxx";
  HostStrcpy(&params, copy, "Title");
  EXPECT_STREQ(copy, "Title");
  EXPECT_EQ(HostStrlen(&params, "Subtitle"), 8u);
  EXPECT_EQ(HostCGStringWidth(&params, kText, 10.0f), 25.0f);  // the fake's 0.5 x size x length
  EXPECT_THAT(CallLog::Get().Names(),
              ElementsAre("NewPtrClear", "DisposePtr", "strcpy", "strlen", "CGStringWidth"));
  EXPECT_EQ(CallLog::Get().At(0).Int("size"), 540);
}

TEST_F(HostServicesTest, NullArgumentsAreNotPassedOn) {
  char dst[4] = "abc";
  HostStrcpy(&params, dst, nullptr);
  EXPECT_STREQ(dst, "");
  HostStrcpy(&params, nullptr, "text");
  EXPECT_EQ(HostStrlen(&params, nullptr), 0u);
  HostDisposePtr(&params, nullptr);
  EXPECT_EQ(HostGetTitleInfo(&params, nullptr), kResultError);
  EXPECT_EQ(HostTextBounds(&params, nullptr, kText, 10.0f), kResultError);
  EXPECT_EQ(CallLog::Get().Size(), 0u) << CallLog::Get().Dump();
}

TEST_F(HostServicesTest, AFailedBorrowLeavesNothingLent) {
  host.FailSlot("GetTitleInfo", -1);
  QNPluginTitleInfo *info = reinterpret_cast<QNPluginTitleInfo *>(0x10);
  EXPECT_EQ(HostGetTitleInfo(&params, &info), -1);
  EXPECT_EQ(info, nullptr);
  host.FailSlot("GetFrame", -2);
  GWorldPtr world = reinterpret_cast<GWorldPtr>(0x10);
  void *cookie = reinterpret_cast<void *>(0x10);
  int16_t volume = 0;
  EXPECT_EQ(HostGetFrame(&params, 0, &world, 720, 480, &volume, &cookie), -2);
  EXPECT_EQ(world, nullptr);
  EXPECT_EQ(cookie, nullptr);
}

}  // namespace

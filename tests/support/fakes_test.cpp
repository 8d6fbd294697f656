// The contract of the test doubles that the bundle's tests rely on: one ordered log, scripted
// failures at exact positions, lending checks, and real pixels in the drawing fake.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "tests/support/call_log.h"
#include "tests/support/fake_draw.h"
#include "tests/support/fake_host.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using titlefx_test::CallLog;
using titlefx_test::CallSource;
using titlefx_test::FakeDraw;
using titlefx_test::FakeHost;
using titlefx_test::TitleInfoBuilder;

unsigned char kHello[] = {5, 'H', 'e', 'l', 'l', 'o'};

class FakesTest : public ::testing::Test {
 protected:
  QNProcs &procs() { return *host.Procs(); }
  FakeDraw draw;
  FakeHost host;
};

TEST_F(FakesTest, HostAndDrawingCallsShareOneOrderedLog) {
  GWorldPtr frame = draw.NewWorld({0, 0, 10, 10});
  QNPluginTitleInfo *info = nullptr;
  SetGWorld(frame, nullptr);
  ASSERT_EQ(procs().GetTitleInfo(host.Instance(), &info), kResultOK);
  const Rect half = {0, 0, 5, 5};
  EraseRect(&half);
  procs().CGStringWidth(kHello, 10.0f);
  ASSERT_EQ(procs().ReleaseTitleInfo(host.Instance(), info), kResultOK);
  SetGWorld(nullptr, nullptr);
  EXPECT_THAT(CallLog::Get().Names(), ElementsAre("SetGWorld", "GetTitleInfo", "EraseRect",
                                                  "CGStringWidth", "ReleaseTitleInfo",
                                                  "SetGWorld"));
  EXPECT_THAT(CallLog::Get().Names(CallSource::kHost),
              ElementsAre("GetTitleInfo", "CGStringWidth", "ReleaseTitleInfo"));
  EXPECT_LT(CallLog::Get().IndexOf("ReleaseTitleInfo"), CallLog::Get().LastIndexOf("SetGWorld"));
  // Host calls record the port current when they were made.
  EXPECT_EQ(CallLog::Get().Named("CGStringWidth")[0].Pointer("port"), frame);
  EXPECT_EQ(CallLog::Get().Named("CGStringWidth")[0].Text("text"), "Hello");
  EXPECT_EQ(CallLog::Get().Named("CGStringWidth")[0].realResult, 25.0);
}

TEST_F(FakesTest, FailNthCountsOnlyFallibleCalls) {
  host.FailNth(2, -7);
  Rect r = {0, 0, 1, 1};
  EXPECT_EQ(procs().strlen("abc"), 3u);  // not fallible: not counted
  EXPECT_EQ(procs().FillRect(&r, &tvBlack, 127), kResultOK);
  procs().CGStringWidth(kHello, 1.0f);
  EXPECT_EQ(procs().TextBounds(&r, kHello, 10.0f, 0, 0, 2, 2), -7);
  EXPECT_EQ(procs().FillRect(&r, &tvBlack, 127), kResultOK);
  EXPECT_EQ(host.FallibleCalls(), 3);
  EXPECT_TRUE(CallLog::Get().Named("TextBounds")[0].injected);
}

TEST_F(FakesTest, FailSlotHitsEveryOrTheNthCallOfOneSlot) {
  Rect r = {0, 0, 1, 1};
  host.FailSlot("FillRect", -1, 2);
  host.FailSlot("TextBounds", -2);
  EXPECT_EQ(procs().FillRect(&r, &tvBlack, 127), kResultOK);
  EXPECT_EQ(procs().FillRect(&r, &tvBlack, 127), -1);
  EXPECT_EQ(procs().FillRect(&r, &tvBlack, 127), kResultOK);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(procs().TextBounds(&r, kHello, 10.0f, 0, 0, 2, 2), -2);
  }
  host.FailSlot("NewPtrClear");
  EXPECT_EQ(procs().NewPtrClear(16), nullptr);
}

TEST_F(FakesTest, LendsAFreshCopyOfTheTitleInformationEachTime) {
  host.SetTitleInfo(
      TitleInfoBuilder().Speed(0.25f).Pair("One", nullptr).Pair(nullptr, "Two").PairCount(5));
  QNPluginTitleInfo *first = nullptr;
  QNPluginTitleInfo *second = nullptr;
  ASSERT_EQ(procs().GetTitleInfo(host.Instance(), &first), kResultOK);
  ASSERT_EQ(procs().GetTitleInfo(host.Instance(), &second), kResultOK);
  EXPECT_NE(first, second);
  EXPECT_NE(first->pairs, second->pairs);
  EXPECT_EQ(first->speed, 0.25f);
  EXPECT_EQ(first->pairCount, 5);  // as announced, though only two pairs exist
  EXPECT_STREQ(first->pairs[0].title, "One");
  EXPECT_EQ(first->pairs[0].subTitle, nullptr);
  EXPECT_EQ(first->pairs[1].title, nullptr);
  EXPECT_STREQ(first->pairs[1].subTitle, "Two");
  EXPECT_EQ(host.TitleInfosOutstanding(), 2);
  procs().ReleaseTitleInfo(host.Instance(), second);
  procs().ReleaseTitleInfo(host.Instance(), first);
  EXPECT_EQ(host.TitleInfosReleased(), 2);

  host.SetTitleInfo(TitleInfoBuilder().Pairs(2).NullPairs());
  ASSERT_EQ(procs().GetTitleInfo(host.Instance(), &first), kResultOK);
  EXPECT_EQ(first->pairs, nullptr);
  EXPECT_EQ(first->pairCount, 2);
  procs().ReleaseTitleInfo(host.Instance(), first);

  host.ClearTitleInfo();
  first = reinterpret_cast<QNPluginTitleInfo *>(0x1);
  EXPECT_EQ(procs().GetTitleInfo(host.Instance(), &first), kResultOK);
  EXPECT_EQ(first, nullptr);
  EXPECT_THAT(host.LendingErrors(), IsEmpty());
}

TEST(FakeHostChecks, ReportsWhatComesBackWrong) {
  struct Case {
    const char *name;
    void (*misuse)(FakeHost &host);
    const char *error;
  } cases[] = {
      {"released twice",
       [](FakeHost &host) {
         QNPluginTitleInfo *info = nullptr;
         host.Procs()->GetTitleInfo(host.Instance(), &info);
         host.Procs()->ReleaseTitleInfo(host.Instance(), info);
         host.Procs()->ReleaseTitleInfo(host.Instance(), info);
       },
       "not on loan"},
      {"changed while lent",
       [](FakeHost &host) {
         QNPluginTitleInfo *info = nullptr;
         host.Procs()->GetTitleInfo(host.Instance(), &info);
         info->speed = 2.0f;
         host.Procs()->ReleaseTitleInfo(host.Instance(), info);
       },
       "came back changed"},
      {"wrong instance",
       [](FakeHost &host) {
         QNPluginTitleInfo *info = nullptr;
         host.Procs()->GetTitleInfo(&info, &info);
       },
       "instance"},
      {"drawing with a released title information",
       [](FakeHost &host) {
         QNPluginTitleInfo *info = nullptr;
         host.Procs()->GetTitleInfo(host.Instance(), &info);
         host.Procs()->ReleaseTitleInfo(host.Instance(), info);
         host.Procs()->DrawText(kHello, 10, info, 255, 4, 0, 0, nullptr, 0, 0);
       },
       "not on loan"},
      {"mixing a frame not lent",
       [](FakeHost &host) { host.Procs()->MixAudio(host.Instance(), &host, 256); },
       "not on loan"},
      {"disposing a block twice",
       [](FakeHost &host) {
         Ptr block = host.Procs()->NewPtrClear(4);
         host.Procs()->DisposePtr(block);
         host.Procs()->DisposePtr(block);
       },
       "not handed out"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeHost host;
    host.ExpectBalanced(false);
    c.misuse(host);
    ASSERT_THAT(host.LendingErrors(), SizeIs(1));
    EXPECT_THAT(host.LendingErrors()[0], ::testing::HasSubstr(c.error));
  }
}

TEST(FakeHostChecks, AHostThatEndsWithLoansOutstandingFailsTheTest) {
  EXPECT_NONFATAL_FAILURE(
      {
        FakeHost host;
        QNPluginTitleInfo *info = nullptr;
        host.Procs()->GetTitleInfo(host.Instance(), &info);
      },
      "never released");
  EXPECT_NONFATAL_FAILURE(
      {
        FakeHost host;
        host.Procs()->NewPtrClear(8);
      },
      "never disposed");
}

TEST_F(FakesTest, LendsVideoFramesAsRealWorlds) {
  GWorldPtr world = nullptr;
  int16_t volume = 0;
  void *cookie = nullptr;
  ASSERT_EQ(procs().GetFrame(host.Instance(), 1025, &world, 72, 48, 1, &volume, &cookie),
            kResultOK);
  ASSERT_NE(world, nullptr);
  EXPECT_EQ(volume, 256);
  EXPECT_EQ(FakeDraw::State(world).bounds.right, 72);
  EXPECT_EQ(FakeDraw::State(world).bounds.bottom, 48);
  EXPECT_EQ(FakeDraw::Pixel(world, 71, 47), FakeHost::VideoFrameColor(1025));
  EXPECT_NE(FakeHost::VideoFrameColor(1025), FakeHost::VideoFrameColor(1026));
  EXPECT_EQ(host.LentWorld(1), world);
  EXPECT_EQ(procs().MixAudio(host.Instance(), cookie, 256), kResultOK);
  EXPECT_EQ(procs().ReleaseFrame(host.Instance(), cookie), kResultOK);
  EXPECT_FALSE(FakeDraw::IsLive(world));  // handed back: gone

  host.SetVideoFrameSize(32, 24);
  host.SetVideoVolume(255);
  ASSERT_EQ(procs().GetFrame(host.Instance(), 0, &world, 72, 48, 1, &volume, &cookie),
            kResultOK);
  EXPECT_EQ(FakeDraw::State(world).bounds.right, 32);
  EXPECT_EQ(volume, 255);
  procs().ReleaseFrame(host.Instance(), cookie);
  EXPECT_EQ(host.FramesOutstanding(), 0);
}

TEST_F(FakesTest, MeasuresAsScripted) {
  unsigned char title[] = {5, 'T', 'i', 't', 'l', 'e'};
  host.SetTextWidths("Title", {900.0f, 720.0f});
  host.SetTextWidth("Hello", 300.4f);
  EXPECT_EQ(procs().CGStringWidth(title, 38.0f), 900.0f);
  EXPECT_EQ(procs().CGStringWidth(title, 30.4f), 720.0f);
  EXPECT_EQ(procs().StringWidth(title, 30.4f), 720.0f);  // the last answer repeats
  EXPECT_EQ(procs().CGStringWidth(kHello, 1.0f), 300.4f);

  Rect bounds;
  host.SetTextBoundsSequence("Title", {{-30, 0, 10, 290}, {-24, 0, 8, 230}});
  ASSERT_EQ(procs().TextBounds(&bounds, title, 38.0f, 0, 0, 2, 2), kResultOK);
  EXPECT_EQ(bounds.right, 290);
  ASSERT_EQ(procs().TextBounds(&bounds, title, 30.4f, 0, 0, 2, 2), kResultOK);
  EXPECT_EQ(bounds.right, 230);
  host.SetWidthFunction([](const std::string &text, float size) {
    return static_cast<float>(text.size()) * size;
  });
  unsigned char sub[] = {3, 'S', 'u', 'b'};
  ASSERT_EQ(procs().TextBounds(&bounds, sub, 20.0f, 0, 0, 2, 2), kResultOK);
  EXPECT_EQ(bounds.top, -15);
  EXPECT_EQ(bounds.bottom, 5);
  EXPECT_EQ(bounds.right, 60);
}

TEST_F(FakesTest, DrawingFakeKeepsAPortPerThread) {
  GWorldPtr frame = draw.NewWorld({0, 0, 4, 4});
  SetGWorld(frame, nullptr);
  CGrafPtr seen = frame;
  std::thread other([&seen] {
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&port, &device);
    seen = port;
  });
  other.join();
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(FakeDraw::CurrentPort(), frame);
}

TEST_F(FakesTest, DrawingFakeHasRealPixels) {
  GWorldPtr frame = draw.NewWorld({0, 0, 4, 8}, 0xFF102030u);
  SetGWorld(frame, nullptr);
  RGBBackColor(&rgbWhite);
  const Rect corner = {-5, -5, 2, 2};
  EraseRect(&corner);  // clipped to the port
  EXPECT_EQ(FakeDraw::Pixel(frame, 0, 0), 0xFFFFFFFFu);
  EXPECT_EQ(FakeDraw::Pixel(frame, 1, 1), 0xFFFFFFFFu);
  EXPECT_EQ(FakeDraw::Pixel(frame, 2, 2), 0xFF102030u);

  // A 2 x 2 source scaled onto the whole 8 x 4 frame: nearest samples, each source pixel
  // covering a 4 x 2 block.
  GWorldPtr source = draw.NewWorld({0, 0, 2, 2});
  FakeDraw::SetPixel(source, 0, 0, 0xFF000001u);
  FakeDraw::SetPixel(source, 1, 0, 0xFF000002u);
  FakeDraw::SetPixel(source, 0, 1, 0xFF000003u);
  FakeDraw::SetPixel(source, 1, 1, 0xFF000004u);
  Rect srcRect = {0, 0, 2, 2};
  Rect dstRect = {0, 0, 4, 8};
  CopyBits(GetPortBitMapForCopyBits(source), GetPortBitMapForCopyBits(frame), &srcRect,
           &dstRect, 0, nullptr);
  EXPECT_EQ(FakeDraw::Pixel(frame, 3, 1), 0xFF000001u);
  EXPECT_EQ(FakeDraw::Pixel(frame, 4, 1), 0xFF000002u);
  EXPECT_EQ(FakeDraw::Pixel(frame, 3, 2), 0xFF000003u);
  EXPECT_EQ(FakeDraw::Pixel(frame, 7, 3), 0xFF000004u);

  GetFontInfo(nullptr);
  FontInfo info;
  TextSize(20);
  GetFontInfo(&info);
  EXPECT_EQ(info.ascent, 15);
  EXPECT_EQ(info.descent, 5);
  draw.SetFontInfo({24, 6, 30, 0});
  GetFontInfo(&info);
  EXPECT_EQ(info.ascent, 24);
  EXPECT_EQ(CallLog::Get().Named("GetFontInfo").back().Int("size"), 20);
}

TEST(FakeDrawChecks, RecordsMisuseInsteadOfCrashing) {
  FakeDraw draw;
  draw.ExpectNoMisuse(false);
  GWorldPtr world = draw.NewWorld({0, 0, 2, 2});
  draw.DisposeWorld(world);
  SetGWorld(world, nullptr);
  Rect bounds;
  GetPortBounds(world, &bounds);
  EXPECT_EQ(bounds.right, 0);
  GWorldPtr hostWorld = draw.NewWorld({0, 0, 2, 2});
  DisposeGWorld(hostWorld);  // not the bundle's to dispose of
  EXPECT_TRUE(FakeDraw::IsLive(hostWorld));
  EXPECT_THAT(draw.Misuses(), SizeIs(3));
}

}  // namespace

namespace {

TEST(FakeDrawChecks, RefusesHugeWorldsAndClipsHugeRectangles) {
  FakeDraw draw;
  FakeHost host;
  const Rect huge = {0, 0, 32767, 32767};
  GWorldPtr world = reinterpret_cast<GWorldPtr>(0x1);
  EXPECT_EQ(NewGWorld(&world, 32, &huge, nullptr, nullptr, 0), memFullErr);
  EXPECT_EQ(world, nullptr);
  int16_t volume = 0;
  void *cookie = nullptr;
  EXPECT_EQ(host.Procs()->GetFrame(host.Instance(), 0, &world, 32767, 32767, 1, &volume, &cookie),
            memFullErr);

  GWorldPtr frame = draw.NewWorld({0, 0, 4, 4});
  GWorldPtr source = draw.NewWorld({0, 0, 1, 1}, 0xFF00FF00u);
  const Rect srcRect = {0, 0, 1, 1};
  const Rect dstRect = {-32768, -32768, 32767, 32767};
  CopyBits(GetPortBitMapForCopyBits(source), GetPortBitMapForCopyBits(frame), &srcRect, &dstRect,
           0, nullptr);
  EXPECT_EQ(FakeDraw::Pixel(frame, 3, 3), 0xFF00FF00u);
}

}  // namespace

// The placeholder: a black frame area, then the middle frame drawn by the centred renderer on a
// private copy of the record, which the caller's record never sees.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bundle/lifecycle/placeholder.h"
#include "bundle/lifecycle/title_data.h"
#include "tests/support/call_log.h"
#include "tests/support/fake_draw.h"
#include "tests/support/fake_host.h"

namespace titlefx_test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr uint32_t kOld = 0xFF336699u;

class PlaceholderTest : public ::testing::Test {
 protected:
  PlaceholderTest() {
    frame_ = draw_.NewWorld({0, 0, 480, 720}, kOld);
    entryPort_ = draw_.NewWorld({0, 0, 4, 4});
    FakeDraw::SetCurrentPort(entryPort_, nullptr);
    params_ = host_.NewParams(kSelectorMakePlaceHolder);
    params_.frameRect = {0, 0, 480, 720};
    params_.frame = frame_;
    params_.startFrame = 500;
    params_.renderFrame = 12;
  }

  QNPluginResult Make(short which, int32_t bestThumbOffset) {
    params_.getInfo.bestThumbOffset = bestThumbOffset;
    memcpy(&before_, &params_, sizeof before_);
    QNPluginResult result = MakeTitlePlaceHolder(which, &params_);
    // The caller's record is not written at all.
    EXPECT_EQ(memcmp(&before_, &params_, sizeof before_), 0);
    EXPECT_EQ(params_.renderFrame, 12);
    EXPECT_EQ(params_.selector, kSelectorMakePlaceHolder);
    EXPECT_EQ(FakeDraw::CurrentPort(), frame_);
    return result;
  }
  static std::vector<Call> Calls(const char *name) { return CallLog::Get().Named(name); }

  FakeDraw draw_;
  FakeHost host_;
  GWorldPtr frame_ = nullptr;
  GWorldPtr entryPort_ = nullptr;
  QNPluginParams params_;
  QNPluginParams before_;
};

// The middle frame of each effect, with the opacity the centred fade gives it there.
TEST_F(PlaceholderTest, MiddleFrame) {
  struct Case {
    const char *name;
    short which;
    TitleInfoBuilder info;
    int32_t bestThumbOffset;
    const char *title;
    int opacity;
  };
  const Case cases[] = {
      {"style 2, the middle of the hold", 2, TitleInfoBuilder().Pair("Title", "Sub"), 75,
       "Title", 255},
      {"style 2 over black", 2, TitleInfoBuilder().OverBlack(true).Pair("Title", "Sub"), 75,
       "Title", 255},
      {"style 6, 3 pairs: pair 1 at 75", 6, TitleInfoBuilder().Pairs(3), 225, "Title 1", 255},
      {"style 6, 2 pairs: pair 0 at its last position", 6, TitleInfoBuilder().Pairs(2), 150,
       "Title 0", 0},
      {"thumbnail 0", 2, TitleInfoBuilder().Pair("Title", "Sub"), 0, "Title", 0},
      // The lower-third duration (10 frames for speed 0) with the centred fade of 10 frames.
      {"style 4", 4, TitleInfoBuilder().Speed(0.0f).Pair("Title", "Sub"), 5, "Title", 127},
      {"style 8", 8, TitleInfoBuilder().Pairs(2), 77, "Title 0", 255},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    host_.SetTitleInfo(c.info);
    FakeDraw::Fill(frame_, kOld);
    CallLog::Get().Clear();
    ASSERT_EQ(Make(c.which, c.bestThumbOffset), kResultOK) << CallLog::Get().Dump();
    auto texts = Calls("DrawText");
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].Text("text"), c.title);
    EXPECT_EQ(texts[0].Int("opacity"), c.opacity);
    // The centred renderer, for every style: centred, shadow offsets 2, no boxes.
    EXPECT_EQ(texts[0].Real("y"), 240.0);
    EXPECT_EQ(texts[0].Real("shadowDx"), 2.0);
    EXPECT_EQ(CallLog::Get().Count("FillRect"), 0);
    EXPECT_EQ(CallLog::Get().Count("TextBounds"), 0);
    const bool overBlack = c.info.raw().overBlack;
    if (overBlack) {
      EXPECT_EQ(CallLog::Get().Count("GetFrame"), 0);
      EXPECT_EQ(FakeDraw::Pixel(frame_, 0, 0), 0xFF000000u);
    } else {
      ASSERT_EQ(CallLog::Get().Count("GetFrame"), 1);
      EXPECT_EQ(Calls("GetFrame")[0].Int("frame"), 500 + c.bestThumbOffset);
      EXPECT_EQ(FakeDraw::Pixel(frame_, 0, 0),
                FakeHost::VideoFrameColor(500 + c.bestThumbOffset));
    }
    EXPECT_EQ(host_.BlocksOutstanding(), 0);
    EXPECT_EQ(host_.TitleInfosOutstanding(), 0);
    EXPECT_EQ(host_.FramesOutstanding(), 0);
  }
}

TEST_F(PlaceholderTest, CallOrder) {
  host_.SetTitleInfo(TitleInfoBuilder().Pair("Title", "Sub"));
  CallLog::Get().Clear();
  ASSERT_EQ(Make(2, 75), kResultOK);
  std::vector<std::string> names = CallLog::Get().Names();
  ASSERT_GE(names.size(), 8u);
  EXPECT_THAT(std::vector<std::string>(names.begin(), names.begin() + 8),
              ElementsAreArray<std::string>({"SetGWorld", "RGBBackColor", "EraseRect",
                                             "RGBBackColor", "NewPtrClear", "GetTitleInfo",
                                             "ReleaseTitleInfo", "GetTitleInfo"}));
  EXPECT_EQ(names.back(), "DisposePtr");
  EXPECT_EQ(Calls("SetGWorld")[0].Pointer("port"), frame_);
  EXPECT_EQ(Calls("RGBBackColor")[0].ColorValue("color").red, 0);
  EXPECT_EQ(Calls("RGBBackColor")[1].ColorValue("color").red, 0xFFFF);
  Rect erased = Calls("EraseRect")[0].RectValue("r");
  EXPECT_EQ(erased.bottom, 480);
  EXPECT_EQ(erased.right, 720);
  // The renderer restores what was current when it was called: the frame buffer.
  EXPECT_EQ(Calls("SetGWorld").back().Pointer("port"), frame_);
  // The copy's begin and end see the same host instance.
  EXPECT_EQ(Calls("GetTitleInfo")[1].Pointer("instance"), params_.instance);
}

// Without pairs the frame area stays black and the answer is 3.
TEST_F(PlaceholderTest, NoPairs) {
  host_.SetTitleInfo(TitleInfoBuilder());
  params_.frameRect = {10, 20, 110, 220};
  ASSERT_EQ(Make(2, 75), kResultError);
  EXPECT_EQ(FakeDraw::Pixel(frame_, 20, 10), 0xFF000000u);
  EXPECT_EQ(FakeDraw::Pixel(frame_, 219, 109), 0xFF000000u);
  EXPECT_EQ(FakeDraw::Pixel(frame_, 19, 10), kOld);
  EXPECT_EQ(FakeDraw::Pixel(frame_, 220, 109), kOld);
  EXPECT_EQ(CallLog::Get().Count("DrawText"), 0);
  EXPECT_EQ(host_.BlocksOutstanding(), 0);
}

// A caller's record that already holds a TitleData keeps it, untouched; the cycle runs on a
// block of its own.
TEST_F(PlaceholderTest, KeepsTheCallersTitleData) {
  host_.SetTitleInfo(TitleInfoBuilder().FontSizeScale(1.0f).Pair("Title", "Sub"));
  auto *callers = reinterpret_cast<TitleData *>(host_.Allocate(sizeof(TitleData), true));
  callers->fontSizeScale = 0.25f;
  callers->framesPerChar = 77;
  TitleData copy;
  memcpy(&copy, callers, sizeof copy);
  params_.clientData = callers;
  CallLog::Get().Clear();
  ASSERT_EQ(Make(2, 75), kResultOK);
  EXPECT_EQ(params_.clientData, callers);
  EXPECT_EQ(memcmp(&copy, callers, sizeof copy), 0);
  EXPECT_EQ(host_.BlocksOutstanding(), 1);
  auto disposed = Calls("DisposePtr");
  ASSERT_EQ(disposed.size(), 1u);
  EXPECT_NE(disposed[0].Pointer("block"), callers);
  // The private block was filled by begin from the title information: setting 1, size 64.
  EXPECT_EQ(Calls("DrawText")[0].Real("size"), 64.0);
  EXPECT_THAT(host_.LendingErrors(), IsEmpty());
  host_.Dispose(reinterpret_cast<Ptr>(callers));
}

// Every fallible host call made to fail in turn: begin's failures as begin answers them (4
// for the allocation), the renderer's as it answers them; the frame area is black in any case,
// nothing is left on loan, and the private block is disposed of.
TEST(PlaceholderSweep, EveryFailure) {
  auto run = [](int failNth, int *fallible, std::string *failedSlot) {
    FakeDraw draw;
    GWorldPtr frame = draw.NewWorld({0, 0, 480, 720}, kOld);
    FakeHost host;
    host.SetTitleInfo(TitleInfoBuilder().Pair("Title", "Sub"));
    QNPluginParams params = host.NewParams(kSelectorMakePlaceHolder);
    params.frameRect = {0, 0, 480, 720};
    params.frame = frame;
    params.getInfo.bestThumbOffset = 75;
    if (failNth > 0) host.FailNth(failNth, -66);
    QNPluginResult result = MakeTitlePlaceHolder(2, &params);
    *fallible = host.FallibleCalls();
    for (const Call &call : CallLog::Get().Calls())
      if (call.injected) *failedSlot = call.name;
    EXPECT_EQ(host.TitleInfosOutstanding(), 0);
    EXPECT_EQ(host.FramesOutstanding(), 0);
    EXPECT_EQ(host.BlocksOutstanding(), 0);
    EXPECT_EQ(host.BlocksAllocated(), host.BlocksDisposed());
    EXPECT_EQ(FakeDraw::CurrentPort(), frame);
    EXPECT_EQ(params.clientData, nullptr);
    EXPECT_EQ(CallLog::Get().Count("EraseRect"), 1);
    return result;
  };
  int fallible = 0;
  std::string slot;
  ASSERT_EQ(run(0, &fallible, &slot), kResultOK);
  // NewPtrClear, GetTitleInfo, ReleaseTitleInfo (begin); GetTitleInfo, GetFrame, MixAudio,
  // ReleaseFrame, DrawText, DrawText, ReleaseTitleInfo (the renderer).
  ASSERT_EQ(fallible, 10);
  const QNPluginResult expected[] = {kResultOutOfMemory, -66, -66, kResultError, -66,
                                     -66, -66, -66, -66, -66};
  for (int n = 1; n <= fallible; ++n) {
    SCOPED_TRACE(n);
    int count = 0;
    std::string failed;
    EXPECT_EQ(run(n, &count, &failed), expected[n - 1]) << failed;
    EXPECT_FALSE(failed.empty());
  }
}

}  // namespace
}  // namespace titlefx_test

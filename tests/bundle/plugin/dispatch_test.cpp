// The selector dispatch behind main: which handler each selector and style reaches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bundle/lifecycle/title_data.h"
#include "bundle/plugin/dispatch.h"
#include "tests/support/fake_draw.h"
#include "tests/support/fake_host.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using titlefx_test::CallLog;
using titlefx_test::CallSource;
using titlefx_test::FakeDraw;
using titlefx_test::FakeHost;
using titlefx_test::TitleInfoBuilder;

// Sends selectors through TitlefxDispatch and tells from the result, the record and the logged
// host and drawing calls which handler was reached. One record is reused within a test, so begin
// leaves a block in clientData that drive works with and end releases. The fixture's destructor
// sends a final end while the host still exists, which covers tests that stop after a begin. Tests
// that compare logged names clear the log between steps, so that calls of an earlier selector are
// not counted for a later one.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() {
    host.SetTitleInfo(TitleInfoBuilder().Speed(0.5f).HangTime(0.5f).Pair("Title", "Subtitle"));
    params = host.NewParams(kSelectorGetInfo);
    params.frameRect = {0, 0, 48, 72};
    params.frame = draw.NewWorld(params.frameRect);
  }
  ~DispatchTest() override {
    params.selector = kSelectorEnd;
    TitlefxDispatch(2, &params);
  }

  FakeDraw draw;
  FakeHost host;
  QNPluginParams params;
};

TEST_F(DispatchTest, ANullRecordIsAnError) {
  EXPECT_EQ(TitlefxDispatch(1, nullptr), kResultError);
  EXPECT_EQ(CallLog::Get().Size(), 0u);
}

TEST_F(DispatchTest, OtherSelectorsAnswerZeroAndTouchNothing) {
  // Together with the loop this covers 0 to 255 except 1, 2, 5, 6 and 8, the values that are not
  // expected to be ignored.
  std::vector<int> selectors = {0, 3, 4, 7};
  for (int s = 9; s <= 255; ++s) {
    selectors.push_back(s);
  }
  for (int selector : selectors) {
    for (short which : {1, 4, 8, -1}) {
      SCOPED_TRACE(testing::Message() << "selector " << selector << ", style " << which);
      params.selector = static_cast<QNPluginSelector>(selector);
      const QNPluginParams before = params;
      EXPECT_EQ(TitlefxDispatch(which, &params), kResultOK);
      EXPECT_EQ(std::memcmp(&before, &params, sizeof params), 0);
    }
  }
  // Checked once after the loops: a host or drawing call made by any of the combinations would
  // still be in the log.
  EXPECT_EQ(CallLog::Get().Size(), 0u) << CallLog::Get().Dump();
}

TEST_F(DispatchTest, GetInfoBeginAndEndReachTheirHandlers) {
  params.selector = kSelectorGetInfo;
  EXPECT_EQ(TitlefxDispatch(2, &params), kResultOK);
  // One pair at speed and hang time 0.5 lasts 150 frames.
  EXPECT_EQ(params.getInfo.framesToBeRendered, 150);
  EXPECT_THAT(CallLog::Get().Names(), ElementsAre("GetTitleInfo", "ReleaseTitleInfo"));

  CallLog::Get().Clear();
  params.selector = kSelectorBegin;
  EXPECT_EQ(TitlefxDispatch(2, &params), kResultOK);
  ASSERT_NE(params.clientData, nullptr);
  // Begin's own value, 150 - (1 - 0.5) * 140 = 80, shows that the right handler filled the block.
  EXPECT_EQ(static_cast<TitleData *>(params.clientData)->framesPerChar, 80);
  EXPECT_THAT(CallLog::Get().Names(),
              ElementsAre("NewPtrClear", "GetTitleInfo", "ReleaseTitleInfo"));

  CallLog::Get().Clear();
  params.selector = kSelectorEnd;
  EXPECT_EQ(TitlefxDispatch(2, &params), kResultOK);
  EXPECT_EQ(params.clientData, nullptr);
  EXPECT_THAT(CallLog::Get().Names(), ElementsAre("DisposePtr"));
}

TEST_F(DispatchTest, HandlerFailuresComeBackUnchanged) {
  // An unusual value, so that a result replaced by one of the plug-in's own codes would be
  // noticed.
  host.FailSlot("GetTitleInfo", -12345);
  for (QNPluginSelector selector : {kSelectorGetInfo, kSelectorBegin}) {
    SCOPED_TRACE(static_cast<int>(selector));
    params.selector = selector;
    EXPECT_EQ(TitlefxDispatch(2, &params), -12345);
  }
  host.ClearFailures();
  host.FailSlot("NewPtrClear", 0);
  // The failed begin above left its block in the record. Without this end, the next begin would
  // reuse that block, not call NewPtrClear and so miss the injected failure.
  TitleEnd(2, &params);
  params.selector = kSelectorBegin;
  EXPECT_EQ(TitlefxDispatch(2, &params), kResultOutOfMemory);
}

// The lower-third renderer measures its boxes with the host's TextBounds; the centred one
// selects the title's font on the frame buffer instead. Each draw call shows one or the other.
TEST_F(DispatchTest, DrawGoesToTheLowerThirdFor4And8AndToTheCentredRendererOtherwise) {
  struct Case {
    short which;
    bool lowerThird;
  } cases[] = {{4, true}, {8, true}, {0, false}, {1, false}, {2, false}, {3, false},
               {5, false}, {6, false}, {7, false}, {9, false}, {-1, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << c.which);
    params.selector = kSelectorBegin;
    ASSERT_EQ(TitlefxDispatch(c.which, &params), kResultOK);
    // Drops the calls made by begin, so the names checked below come from the drive call alone.
    CallLog::Get().Clear();
    params.selector = kSelectorDrive;
    params.renderFrame = 40;
    EXPECT_EQ(TitlefxDispatch(c.which, &params), kResultOK) << CallLog::Get().Dump();
    const std::vector<std::string> names = CallLog::Get().Names();
    // Each branch demands one marker call and forbids the other, so a style that reached both
    // renderers would fail too.
    if (c.lowerThird) {
      EXPECT_THAT(names, Contains("TextBounds"));
      EXPECT_THAT(names, Not(Contains("TextFont")));
    } else {
      EXPECT_THAT(names, Contains("TextFont"));
      EXPECT_THAT(names, Not(Contains("TextBounds")));
    }
    // Releases the block so that the next style begins with one of its own instead of refilling
    // this one.
    params.selector = kSelectorEnd;
    TitlefxDispatch(c.which, &params);
  }
}

// The placeholder starts by painting the frame black, for every style (the lower-third ones
// included: it draws them with the centred renderer).
TEST_F(DispatchTest, PlaceholderIsReachedForEveryStyle) {
  for (short which : {1, 2, 3, 4, 5, 6, 7, 8, 0, 9}) {
    SCOPED_TRACE(testing::Message() << "style " << which);
    CallLog::Get().Clear();
    // Get info runs first because it sets bestThumbOffset, which the placeholder uses to choose
    // its frame.
    params.selector = kSelectorGetInfo;
    ASSERT_EQ(TitlefxDispatch(which, &params), kResultOK);
    params.selector = kSelectorMakePlaceHolder;
    EXPECT_EQ(TitlefxDispatch(which, &params), kResultOK) << CallLog::Get().Dump();
    // Limited to the drawing calls, where EraseRect marks the black frame area.
    EXPECT_THAT(CallLog::Get().Names(CallSource::kDraw), Contains("EraseRect"));
    EXPECT_THAT(CallLog::Get().Names(), Not(Contains("TextBounds")));
    // The placeholder works on a private copy with its own block, so the record passed in gets no
    // clientData and keeps its selector.
    EXPECT_EQ(params.clientData, nullptr);
    EXPECT_EQ(params.selector, kSelectorMakePlaceHolder);
  }
}

}  // namespace

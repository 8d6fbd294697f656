// Begin and end of an effect instance: the TitleData they create, fill and release.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "bundle/lifecycle/title_data.h"
#include "tests/support/fake_draw.h"
#include "tests/support/fake_host.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using titlefx_test::CallLog;
using titlefx_test::FakeDraw;
using titlefx_test::FakeHost;
using titlefx_test::TitleInfoBuilder;

// Runs TitleBegin and TitleEnd against a fake host and checks three things: the TitleData block
// behind clientData, the result code and the host calls recorded in CallLog. Begin allocates a
// zeroed block if the record has none, borrows the title information, fills the block and hands
// the information back; end disposes of the block and nulls the pointer. Because the block belongs
// to the record, it outlives a failed begin and has to be released by end. AllZero compares raw
// bytes, which tells a block still as allocated from one that begin has filled.
bool AllZero(const void *bytes, size_t size) {
  const unsigned char *p = static_cast<const unsigned char *>(bytes);
  for (size_t i = 0; i < size; ++i) {
    if (p[i] != 0) {
      return false;
    }
  }
  return true;
}

// The destructor body runs before the members are destroyed, so TitleEnd can still give the block
// back to a live host. A test that has already ended its instance leaves clientData null, and this
// second end then has nothing to dispose of.
class TitleStateTest : public ::testing::Test {
 protected:
  TitleStateTest() : params(host.NewParams(kSelectorBegin)) {}
  ~TitleStateTest() override { TitleEnd(0, &params); }

  TitleData *Data() { return static_cast<TitleData *>(params.clientData); }

  FakeDraw draw;
  // Has to stay above params: members are built in declaration order, and params is initialised
  // from host.NewParams.
  FakeHost host;
  QNPluginParams params;
};

TEST_F(TitleStateTest, BeginFillsTheRecordFromTheTitleInformation) {
  host.SetTitleInfo(TitleInfoBuilder()
                        .Speed(0.5f)
                        .HangTime(0.5f)
                        .FontSizeScale(0.25f)
                        .ForeColor({0x1234, 0x5678, 0x9ABC})
                        .OverBlack(true)
                        .TvSafe(true)
                        .FontID(22)
                        .Direction(7)
                        .Pairs(2));
  ASSERT_EQ(TitleBegin(2, &params), kResultOK);
  TitleData *data = Data();
  ASSERT_NE(data, nullptr);
  // Speed 0.5 gives 150 - (1 - 0.5) * 140 = 80, and hang time 0.5 gives 0.5 * 90 = 45.
  EXPECT_EQ(data->framesPerChar, 80);
  EXPECT_EQ(data->delayFrames, 45);
  EXPECT_EQ(data->fontSizeScale, 0.25f);
  EXPECT_EQ(data->foreColor.red, 0x1234);
  EXPECT_EQ(data->foreColor.green, 0x5678);
  EXPECT_EQ(data->foreColor.blue, 0x9ABC);
  EXPECT_EQ(data->overBlack, 1);
  EXPECT_EQ(data->tvSafe, 1);
  EXPECT_EQ(data->fontID, 22);
  EXPECT_EQ(data->direction, 7);
  // The information holds two pairs, yet both text fields stay zero: begin copies the settings and
  // leaves the titles alone.
  EXPECT_TRUE(AllZero(data->title, sizeof data->title));
  EXPECT_TRUE(AllZero(data->subTitle, sizeof data->subTitle));
  EXPECT_THAT(CallLog::Get().Names(),
              ElementsAre("NewPtrClear", "GetTitleInfo", "ReleaseTitleInfo"));
  EXPECT_EQ(CallLog::Get().At(0).Int("size"), static_cast<int64_t>(sizeof(TitleData)));
}

// The slowness (1 - speed) * 140 is truncated and subtracted from 150; the hang time is multiplied
// by 90 and truncated. Speed 0.25 gives 150 - 105 = 45, and hang 0.75 gives 67.5, stored as 67.
// For speed -1000 the result is 150 - 140140 = -139990, whose low 16 bits read as -8918. Infinite
// slowness saturates to 0x7FFFFFFF, whose low word is -1, hence 150 + 1 = 151.
TEST_F(TitleStateTest, SliderArithmeticIsSinglePrecisionAndTruncatesTowardZero) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char *name;
    float speed;
    float hangTime;
    int16_t framesPerChar;
    int16_t delayFrames;
  } cases[] = {
      {"middle", 0.5f, 0.5f, 80, 45},
      {"fastest", 1.0f, 1.0f, 150, 90},
      {"slowest", 0.0f, 0.0f, 10, 0},
      {"single precision speed 0.1 and hang 0.7", 0.1f, 0.7f, 24, 63},
      {"a quarter", 0.25f, 0.75f, 45, 67},
      // Out of range: the truncated values are taken as 16 bits.
      {"speed -1000 wraps the slowness", -1000.0f, 0.0f, -8918, 0},
      {"huge hang saturates to all ones", 0.5f, 1e9f, 80, -1},
      {"infinite slowness saturates to an all-ones low word", -inf, -inf, 151, 0},
      {"infinite speed saturates to a zero low word", inf, inf, 150, -1},
      {"NaN counts as 0", nan, nan, 150, 0},
      {"negative hang truncates toward zero", 0.5f, -0.01f, 80, 0},
  };
  // The cases share one record, so from the second one on begin refills the existing block; each
  // row must therefore overwrite both values.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    host.SetTitleInfo(TitleInfoBuilder().Speed(c.speed).HangTime(c.hangTime).Pairs(1));
    ASSERT_EQ(TitleBegin(2, &params), kResultOK);
    EXPECT_EQ(Data()->framesPerChar, c.framesPerChar);
    EXPECT_EQ(Data()->delayFrames, c.delayFrames);
  }
}

// The sample row above only proves single precision if double precision really differs there.
TEST(TitleStatePrecision, DoublePrecisionWouldGiveOtherValues) {
  const double speed = 0.1f;
  const double hangTime = 0.7f;
  // In double precision the product is just under 126 and truncates to 125, giving 25; in single
  // precision it rounds to 126 and gives 24. Likewise 0.7f * 90 stays just under 63 here but
  // rounds up to 63 as a float.
  EXPECT_EQ(150 - static_cast<int>((1 - speed) * 140), 25);
  EXPECT_EQ(static_cast<int>(hangTime * 90), 62);
}

TEST_F(TitleStateTest, ASecondBeginReusesTheBlockWithoutClearingIt) {
  host.SetTitleInfo(TitleInfoBuilder().Speed(0.5f).Pairs(1));
  ASSERT_EQ(TitleBegin(2, &params), kResultOK);
  void *first = params.clientData;
  Data()->title[0] = 3;  // something begin never writes
  host.SetTitleInfo(TitleInfoBuilder().Speed(1.0f).FontSizeScale(0.75f).Pairs(1));
  ASSERT_EQ(TitleBegin(2, &params), kResultOK);
  EXPECT_EQ(params.clientData, first);
  EXPECT_EQ(Data()->title[0], 3);
  EXPECT_EQ(Data()->framesPerChar, 150);
  EXPECT_EQ(Data()->fontSizeScale, 0.75f);
  // One allocation for two begins: a non-null clientData is taken as the block to refill, so a
  // second begin does not leak the first block.
  EXPECT_EQ(CallLog::Get().Count("NewPtrClear"), 1);
  EXPECT_EQ(host.BlocksAllocated(), 1);
}

TEST_F(TitleStateTest, EndDisposesOnceAndClearsTheReference) {
  host.SetTitleInfo(TitleInfoBuilder().Pairs(1));
  ASSERT_EQ(TitleBegin(2, &params), kResultOK);
  // Saved now, because end nulls clientData and the disposal is compared with this address below.
  Ptr block = static_cast<Ptr>(params.clientData);
  EXPECT_EQ(TitleEnd(2, &params), kResultOK);
  EXPECT_EQ(params.clientData, nullptr);
  // Ending twice must be harmless; the null left by the first end is what prevents a second
  // DisposePtr. A null record is accepted as well.
  EXPECT_EQ(TitleEnd(2, &params), kResultOK);
  const auto disposals = CallLog::Get().Named("DisposePtr");
  ASSERT_EQ(disposals.size(), 1u);
  EXPECT_EQ(disposals[0].Pointer("block"), block);
  EXPECT_EQ(host.BlocksOutstanding(), 0);
  EXPECT_EQ(TitleEnd(2, nullptr), kResultOK);
}

// Every failure of begin: its result, what became of the record, and the host calls made.
TEST_F(TitleStateTest, FailuresReleaseWhatWasLentAndKeepTheBlockForEnd) {
  // The flag allocated says whether clientData is set after begin, and filled whether the block
  // holds anything but zeros. For NewPtrClear the failValue 0 stands for the null pointer it
  // returns. A successful GetTitleInfo that lends nothing counts as success with no release, and
  // when there are no pairs kResultError wins over a failing release.
  struct Case {
    const char *name;
    TitleInfoBuilder info;
    bool lendNothing;
    const char *failSlot;
    QNPluginResult failValue;
    QNPluginResult expected;
    bool allocated;
    bool filled;
    std::vector<std::string> calls;
  } cases[] = {
      {"allocation fails", TitleInfoBuilder().Pairs(1), false, "NewPtrClear", 0,
       kResultOutOfMemory, false, false, {"NewPtrClear"}},
      {"GetTitleInfo fails", TitleInfoBuilder().Pairs(1), false, "GetTitleInfo", -108, -108,
       true, false, {"NewPtrClear", "GetTitleInfo"}},
      {"no title information lent", TitleInfoBuilder().Pairs(1), true, nullptr, 0, kResultOK,
       true, false, {"NewPtrClear", "GetTitleInfo"}},
      {"no pairs", TitleInfoBuilder(), false, nullptr, 0, kResultError, true, false,
       {"NewPtrClear", "GetTitleInfo", "ReleaseTitleInfo"}},
      {"negative pair count", TitleInfoBuilder().PairCount(-5).NullPairs(), false, nullptr, 0,
       kResultError, true, false, {"NewPtrClear", "GetTitleInfo", "ReleaseTitleInfo"}},
      {"no pairs and the release fails", TitleInfoBuilder(), false, "ReleaseTitleInfo", -1,
       kResultError, true, false, {"NewPtrClear", "GetTitleInfo", "ReleaseTitleInfo"}},
      {"release fails after filling", TitleInfoBuilder().Pairs(1), false, "ReleaseTitleInfo", -1,
       -1, true, true, {"NewPtrClear", "GetTitleInfo", "ReleaseTitleInfo"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    CallLog::Get().Clear();
    // A fresh host per case keeps the injected failures and the loan and block counters from
    // carrying over.
    FakeHost local;
    local.SetTitleInfo(c.info);
    if (c.lendNothing) {
      local.ClearTitleInfo();
    }
    if (c.failSlot != nullptr) {
      local.FailSlot(c.failSlot, c.failValue);
    }
    QNPluginParams record = local.NewParams(kSelectorBegin);
    EXPECT_EQ(TitleBegin(2, &record), c.expected);
    EXPECT_EQ(record.clientData != nullptr, c.allocated);
    EXPECT_EQ(CallLog::Get().Names(), c.calls) << CallLog::Get().Dump();
    // This holds in the failing release cases too: the loan counts as returned once
    // ReleaseTitleInfo has been called, whatever it answers.
    EXPECT_EQ(local.TitleInfosOutstanding(), 0);
    EXPECT_THAT(local.LendingErrors(), IsEmpty());
    if (record.clientData != nullptr) {
      // A begin that failed before filling leaves a zero-filled block; the end releases it.
      EXPECT_EQ(!AllZero(record.clientData, sizeof(TitleData)), c.filled);
    }
    // End answers OK even where begin never got a block, so a caller may pair the two calls
    // without looking at begin's result.
    EXPECT_EQ(TitleEnd(2, &record), kResultOK);
    EXPECT_EQ(local.BlocksOutstanding(), 0);
  }
}

// Covers the two exits that come before filling on a record that is already filled: a failing
// GetTitleInfo, and a successful one that lends nothing. Both must leave the block byte for byte
// as it was.
TEST_F(TitleStateTest, AFailedBeginKeepsThePreviousContents) {
  host.SetTitleInfo(TitleInfoBuilder().Speed(0.5f).HangTime(0.5f).FontSizeScale(0.25f).Pairs(1));
  ASSERT_EQ(TitleBegin(2, &params), kResultOK);
  TitleData before;
  std::memcpy(&before, Data(), sizeof before);
  host.SetTitleInfo(TitleInfoBuilder().Speed(1.0f).Pairs(1));
  host.FailSlot("GetTitleInfo", -39);
  EXPECT_EQ(TitleBegin(2, &params), -39);
  EXPECT_EQ(std::memcmp(&before, Data(), sizeof before), 0);
  // The failure is lifted first, otherwise the next begin would stop at -39 and not reach the case
  // where nothing is lent.
  host.ClearFailures();
  host.ClearTitleInfo();
  EXPECT_EQ(TitleBegin(2, &params), kResultOK);
  EXPECT_EQ(std::memcmp(&before, Data(), sizeof before), 0);
}

TEST_F(TitleStateTest, EveryFailurePositionReleasesExactlyOnce) {
  host.SetTitleInfo(TitleInfoBuilder().Pairs(1));
  ASSERT_EQ(TitleBegin(2, &params), kResultOK);
  // A successful begin serves as the measure: it makes three fallible calls, NewPtrClear,
  // GetTitleInfo and ReleaseTitleInfo, so the loop below fails each of them once.
  const int positions = host.FallibleCalls();
  ASSERT_EQ(positions, 3);
  for (int n = 1; n <= positions; ++n) {
    SCOPED_TRACE(testing::Message() << "failing call " << n);
    CallLog::Get().Clear();
    FakeHost local;
    local.SetTitleInfo(TitleInfoBuilder().Pairs(1));
    local.FailNth(n, 2000 + n);
    QNPluginParams record = local.NewParams(kSelectorBegin);
    // A failed allocation has no error code of its own and becomes kResultOutOfMemory. The other
    // two pass the host's value through, 2002 and 2003, which also shows which call failed.
    EXPECT_EQ(TitleBegin(2, &record), n == 1 ? kResultOutOfMemory : 2000 + n);
    EXPECT_EQ(local.TitleInfosOutstanding(), 0);
    // Ties releases to loans: none for n = 1 and 2, where nothing was lent, and one for n = 3,
    // where the release itself fails and is not tried again.
    EXPECT_EQ(CallLog::Get().Count("ReleaseTitleInfo"), local.TitleInfosLent());
    TitleEnd(2, &record);
  }
}

TEST_F(TitleStateTest, AHostWithoutTheCallbacksGetsAnErrorNotACrash) {
  params.procs = nullptr;
  // Without a callback table no block can be obtained, so this looks the same as a failed
  // allocation.
  EXPECT_EQ(TitleBegin(2, &params), kResultOutOfMemory);
  EXPECT_EQ(params.clientData, nullptr);
  EXPECT_EQ(TitleBegin(2, nullptr), kResultError);

  host.Attach(&params);
  host.Procs()->GetTitleInfo = nullptr;
  EXPECT_EQ(TitleBegin(2, &params), kResultError);
  // The allocation comes before the check for GetTitleInfo, so the block exists despite the error
  // and end has to deal with it.
  EXPECT_NE(params.clientData, nullptr);
  host.Procs()->DisposePtr = nullptr;
  host.AllowOutstandingBlocks(true);  // a host without DisposePtr cannot take it back
  // End nulls the reference even though it cannot dispose of the block, so the fixture's own
  // TitleEnd finds nothing left to do.
  EXPECT_EQ(TitleEnd(2, &params), kResultOK);
  EXPECT_EQ(params.clientData, nullptr);
}

}  // namespace

// The information reply (selector 1): what it writes, what it leaves alone, and that the
// borrowed title information goes back exactly once on every path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/fake_draw.h"
#include "tests/support/fake_host.h"
#include "bundle/timing/timing.h"

namespace {

using ::testing::ElementsAre;
using titlefx_test::CallLog;
using titlefx_test::FakeDraw;
using titlefx_test::FakeHost;
using titlefx_test::TitleInfoBuilder;

// The fields the reply writes; everything else of the record must keep the host's bytes.
struct Reply {
  // One pair's duration, times the number of pairs for multiple styles: 150 x 3 = 450.
  int32_t framesToBeRendered;
  // The four limits are 10, 150, 0 and 90 for one pair, whatever the sliders say. Multiple styles
  // scale them by the pair count, so three pairs give 30 to 450 and 0 to 270.
  int32_t minSpeedFrames;
  int32_t maxSpeedFrames;
  int32_t minHangFrames;
  int32_t maxHangFrames;
  // Centred styles report their computed parts, while lower thirds start from what the host had
  // stored. Both are multiplied by the pairs of a multiple style, so a stored 7 becomes 21 for
  // three pairs.
  int32_t speedFrames;
  int32_t hangFrames;
  // 0x3C for the centred styles and 0x1C for the lower thirds.
  uint32_t pluginFlags;
  // 2 for single and 3 for multiple, decided by the style and not by the pair count: style 5 with
  // one pair still gives 3.
  uint8_t titleType;
  // The same as framesToBeRendered, or 0 when the title is over black.
  int32_t takeFromClipAfter;
  // Half the length, rounded toward zero: 151 gives 75 and -157 gives -78, where a right shift
  // would typically give -79.
  int32_t bestThumbOffset;
};

// Runs TitleGetInfo against a fake host and judges it from two sides. A snapshot of the record
// taken just before the call shows which bytes changed, and the host's lending counters together
// with the call log show whether the title information was borrowed and returned. The snapshot has
// to come after the last change a test makes to the record, or that change would look like a write
// by the reply.
class InfoReplyTest : public ::testing::Test {
 protected:
  // A record full of filler bytes, so that any write outside the reply's fields shows.
  QNPluginParams FilledParams() {
    QNPluginParams params;
    std::memset(&params, 0x5A, sizeof params);
    params.selector = kSelectorGetInfo;
    // Attached after the fill, which would otherwise overwrite what Attach stores in the record.
    host.Attach(&params);
    return params;
  }

  // Starts from the snapshot and replaces only the reply's fields, so every other byte is expected
  // to keep its earlier value.
  static QNPluginParams Expected(const QNPluginParams &before, const Reply &reply) {
    QNPluginParams expected = before;
    // The values written out here are the same for every style and title, which is why Reply has
    // no fields for them.
    expected.getInfo.pluginType = 101;
    expected.getInfo.titleType = reply.titleType;
    expected.getInfo.pluginFlags = reply.pluginFlags;
    expected.getInfo.framesToBeRendered = reply.framesToBeRendered;
    expected.getInfo.takeFromClipBefore = 0;
    expected.getInfo.takeFromClipAfter = reply.takeFromClipAfter;
    expected.getInfo.minSpeedFrames = reply.minSpeedFrames;
    expected.getInfo.maxSpeedFrames = reply.maxSpeedFrames;
    expected.getInfo.bestThumbOffset = reply.bestThumbOffset;
    expected.getInfo.defaultColor = {0xEA00, 0xEA00, 0xEA00};
    expected.getInfo.defaultDirection = 3;
    expected.getInfo2.minHangFrames = reply.minHangFrames;
    expected.getInfo2.maxHangFrames = reply.maxHangFrames;
    expected.getInfo2.speedFrames = reply.speedFrames;
    expected.getInfo2.hangFrames = reply.hangFrames;
    return expected;
  }

  static bool SameBytes(const QNPluginParams &a, const QNPluginParams &b) {
    // Compares raw bytes rather than named fields, so a stray write anywhere in the record counts
    // as a difference.
    return std::memcmp(&a, &b, sizeof a) == 0;
  }

  FakeDraw draw;
  FakeHost host;
};

// Style 0 with two pairs stays at 30 frames, since only multiple styles count the pairs, while
// style 9 doubles to 60. In the negative row the parts are -30 and -127, cut toward zero from
// -127.2, and add up to -157.
TEST_F(InfoReplyTest, WritesLengthRangesFlagsAndDefaults) {
  struct Case {
    const char *name;
    short which;
    TitleInfoBuilder info;
    int32_t hostSpeedFrames;  // what the host had put in getInfo2 before the call
    int32_t hostHangFrames;
    // Filled by position in the order of Reply's fields, so reordering that struct would shift the
    // numbers of every row.
    Reply reply;
  } cases[] = {
      {"single centred pair", 2, TitleInfoBuilder().Speed(0.5f).HangTime(0.5f).Pair("T", "S"), 7,
       11, {150, 10, 150, 0, 90, 70, 80, 0x3C, 2, 150, 75}},
      {"title smaller", 1, TitleInfoBuilder().Speed(0.5f).HangTime(0.5f).Pair("T", "S"), 7, 11,
       {150, 10, 150, 0, 90, 70, 80, 0x3C, 2, 150, 75}},
      {"subtitle smaller", 3, TitleInfoBuilder().Speed(0.5f).HangTime(0.5f).Pair("T", "S"), 7,
       11, {150, 10, 150, 0, 90, 70, 80, 0x3C, 2, 150, 75}},
      {"three pairs in turn", 6, TitleInfoBuilder().Speed(0.5f).HangTime(0.5f).Pairs(3), 7, 11,
       {450, 30, 450, 0, 270, 210, 240, 0x3C, 3, 450, 225}},
      {"multiple style with one pair", 5, TitleInfoBuilder().Speed(0.5f).HangTime(0.5f).Pairs(1),
       7, 11, {150, 10, 150, 0, 90, 70, 80, 0x3C, 3, 150, 75}},
      {"lower third, multiplies the host's own parts", 8,
       TitleInfoBuilder().Speed(1.0f).HangTime(0.5f).Pairs(3), 7, 11,
       {900, 30, 900, 0, 270, 21, 33, 0x1C, 3, 900, 450}},
      {"lower third, single pair keeps the host's parts", 4,
       TitleInfoBuilder().Speed(1.0f).HangTime(0.5f).Pair("T", "S"), 7, 11,
       {300, 10, 300, 0, 90, 7, 11, 0x1C, 2, 300, 150}},
      {"over black takes no frames after", 2,
       TitleInfoBuilder().Speed(0.5f).HangTime(0.5f).OverBlack(true).Pair("T", "S"), 7, 11,
       {150, 10, 150, 0, 90, 70, 80, 0x3C, 2, 0, 75}},
      {"over black, multiple", 7,
       TitleInfoBuilder().Speed(0.5f).HangTime(0.5f).OverBlack(true).Pairs(2), 7, 11,
       {300, 20, 300, 0, 180, 140, 160, 0x3C, 3, 0, 150}},
      {"odd length rounds the thumbnail down", 2,
       TitleInfoBuilder().Speed(0.5f).HangTime(0.51f).Pair("T", "S"), 7, 11,
       {151, 10, 150, 0, 90, 70, 81, 0x3C, 2, 151, 75}},
      {"the single-precision row", 2, TitleInfoBuilder().Speed(0.7f).HangTime(0.9f).Pair("T", "S"),
       7, 11, {226, 10, 150, 0, 90, 90, 136, 0x3C, 2, 226, 113}},
      {"style 0 is single centred", 0, TitleInfoBuilder().Speed(0.0f).HangTime(0.0f).Pairs(2), 7,
       11, {30, 10, 150, 0, 90, 20, 10, 0x3C, 2, 30, 15}},
      {"style 9 is multiple centred", 9, TitleInfoBuilder().Speed(0.0f).HangTime(0.0f).Pairs(2),
       7, 11, {60, 20, 300, 0, 180, 40, 20, 0x3C, 3, 60, 30}},
      {"a negative length halves toward zero", 2,
       TitleInfoBuilder().Speed(-0.5f).HangTime(-0.98f).Pair("T", "S"), 7, 11,
       {-157, 10, 150, 0, 90, -30, -127, 0x3C, 2, -157, -78}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    host.SetTitleInfo(c.info);
    QNPluginParams params = FilledParams();
    // 7 and 11 differ from the filler and from the computed parts, so it is visible whether a
    // lower third kept them or a centred style replaced them.
    params.getInfo2.speedFrames = c.hostSpeedFrames;
    params.getInfo2.hangFrames = c.hostHangFrames;
    const QNPluginParams before = params;
    // The rows share one host whose count keeps growing, so the check is for one more loan than
    // before.
    const int lentBefore = host.TitleInfosLent();
    EXPECT_EQ(TitleGetInfo(c.which, &params), kResultOK);
    // The single-field checks name the wrong number when a row fails; the comparison of the whole
    // record below only tells that something differs.
    EXPECT_EQ(params.getInfo.framesToBeRendered, c.reply.framesToBeRendered);
    EXPECT_EQ(params.getInfo2.speedFrames, c.reply.speedFrames);
    EXPECT_EQ(params.getInfo2.hangFrames, c.reply.hangFrames);
    EXPECT_EQ(params.getInfo.bestThumbOffset, c.reply.bestThumbOffset);
    EXPECT_TRUE(SameBytes(params, Expected(before, c.reply)))
        << "a field other than the reply's was written, or a reply field is wrong";
    EXPECT_EQ(host.TitleInfosLent(), lentBefore + 1);
    EXPECT_EQ(host.TitleInfosOutstanding(), 0);
  }
}

// What counts is that one of the first pair's two pointers is not null. The text may be empty, and
// later pairs are not a reason to refuse.
TEST_F(InfoReplyTest, AcceptsAnyFirstPairWithAtLeastOneTextPointer) {
  struct Case {
    const char *name;
    TitleInfoBuilder info;
  } cases[] = {
      {"two empty texts", TitleInfoBuilder().Pair("", "")},
      {"title only", TitleInfoBuilder().Pair("Title", nullptr)},
      {"subtitle only", TitleInfoBuilder().Pair(nullptr, "Subtitle")},
      {"later pairs empty", TitleInfoBuilder().Pair("T", "S").Pair(nullptr, nullptr).Pair("", "")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    host.SetTitleInfo(c.info);
    QNPluginParams params = FilledParams();
    EXPECT_EQ(TitleGetInfo(6, &params), kResultOK);
    EXPECT_EQ(host.TitleInfosOutstanding(), 0);
  }
}

// Every refusal and failure: the result, whether the record was written, and the host calls
// made (a lent title information always goes back exactly once).
TEST_F(InfoReplyTest, RefusalsAndFailuresReleaseWhatWasLentAndWriteNothing) {
  struct Case {
    const char *name;
    TitleInfoBuilder info;
    // The host call succeeds but hands over nothing. That gives kResultOK with the record
    // unwritten, and there is nothing to release.
    bool lendNothing;
    const char *failSlot;
    QNPluginResult failValue;
    // A refusal outranks a failing release: with no pairs the result stays kResultError although
    // the release returns -50. After a completed reply the release's own result is returned.
    QNPluginResult expected;
    // True only in the last row, where the reply is already in the record when the release fails.
    bool written;
    std::vector<std::string> calls;
  } cases[] = {
      {"GetTitleInfo fails", TitleInfoBuilder().Pairs(1), false, "GetTitleInfo", -39, -39, false,
       {"GetTitleInfo"}},
      {"GetTitleInfo fails with 3", TitleInfoBuilder().Pairs(1), false, "GetTitleInfo", 3, 3,
       false, {"GetTitleInfo"}},
      {"no title information lent", TitleInfoBuilder().Pairs(1), true, nullptr, 0, kResultOK,
       false, {"GetTitleInfo"}},
      {"no pairs", TitleInfoBuilder(), false, nullptr, 0, kResultError, false,
       {"GetTitleInfo", "ReleaseTitleInfo"}},
      // A null pairs list shows that a negative count never reads it.
      {"negative pair count", TitleInfoBuilder().PairCount(-1).NullPairs(), false, nullptr, 0,
       kResultError, false, {"GetTitleInfo", "ReleaseTitleInfo"}},
      {"most negative pair count", TitleInfoBuilder().Pairs(2).PairCount(-32768).NullPairs(),
       false, nullptr, 0, kResultError, false, {"GetTitleInfo", "ReleaseTitleInfo"}},
      {"pairs counted but no list", TitleInfoBuilder().PairCount(2).NullPairs(), false, nullptr,
       0, kResultError, false, {"GetTitleInfo", "ReleaseTitleInfo"}},
      {"first pair without texts", TitleInfoBuilder().Pair(nullptr, nullptr).Pair("T", "S"),
       false, nullptr, 0, kResultError, false, {"GetTitleInfo", "ReleaseTitleInfo"}},
      {"refusal whose release fails", TitleInfoBuilder(), false, "ReleaseTitleInfo", -50,
       kResultError, false, {"GetTitleInfo", "ReleaseTitleInfo"}},
      {"release fails after the reply", TitleInfoBuilder().Pairs(1), false, "ReleaseTitleInfo",
       -50, -50, true, {"GetTitleInfo", "ReleaseTitleInfo"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    CallLog::Get().Clear();
    FakeHost local;  // a fresh host for each case
    local.SetTitleInfo(c.info);
    if (c.lendNothing) {
      local.ClearTitleInfo();
    }
    if (c.failSlot != nullptr) {
      local.FailSlot(c.failSlot, c.failValue);
    }
    QNPluginParams params = FilledParams();
    // FilledParams attached the fixture's host; this points the record at the case's own host, and
    // the snapshot follows so that the switch is not taken for a write.
    local.Attach(&params);
    const QNPluginParams before = params;
    EXPECT_EQ(TitleGetInfo(6, &params), c.expected);
    EXPECT_EQ(!SameBytes(params, before), c.written);
    EXPECT_EQ(CallLog::Get().Names(), c.calls) << CallLog::Get().Dump();
    // Holds as 0 = 0 when GetTitleInfo fails or lends nothing, and as 1 = 1 in the other rows.
    EXPECT_EQ(local.TitleInfosReleased(), local.TitleInfosLent());
    EXPECT_THAT(local.LendingErrors(), ::testing::IsEmpty());
  }
}

// Whichever host call fails, the lent title information goes back exactly once and the
// failure is the result.
TEST_F(InfoReplyTest, EveryFailurePositionReleasesExactlyOnce) {
  for (short which : {2, 4, 6, 8}) {
    int positions = 0;
    {
      // A run without failures counts the host calls that can fail, so that the loop below can
      // break each of them in turn.
      FakeHost probe;
      probe.SetTitleInfo(TitleInfoBuilder().Pairs(3));
      QNPluginParams params = probe.NewParams(kSelectorGetInfo);
      ASSERT_EQ(TitleGetInfo(which, &params), kResultOK);
      positions = probe.FallibleCalls();
    }
    // The two are GetTitleInfo and ReleaseTitleInfo. Another fallible host call in the reply would
    // stop the test here and ask for a new look at the expectations.
    ASSERT_EQ(positions, 2);
    for (int n = 1; n <= positions; ++n) {
      SCOPED_TRACE(testing::Message() << "style " << which << ", failing call " << n);
      CallLog::Get().Clear();
      FakeHost local;
      local.SetTitleInfo(TitleInfoBuilder().Pairs(3));
      // The failure value carries the position, so the result proves which call's failure was
      // passed on.
      local.FailNth(n, 1000 + n);
      QNPluginParams params = local.NewParams(kSelectorGetInfo);
      EXPECT_EQ(TitleGetInfo(which, &params), 1000 + n);
      EXPECT_EQ(local.TitleInfosOutstanding(), 0);
      // With the first call failing nothing was lent and no release may follow; with the second
      // failing, the one attempt at release still counts and is not repeated.
      EXPECT_EQ(CallLog::Get().Count("ReleaseTitleInfo"), local.TitleInfosLent());
    }
  }
}

TEST_F(InfoReplyTest, AHostWithoutTheCallbacksGetsAnErrorNotACrash) {
  host.SetTitleInfo(TitleInfoBuilder().Pairs(1));
  QNPluginParams params = FilledParams();
  const QNPluginParams before = params;

  params.procs = nullptr;
  EXPECT_EQ(TitleGetInfo(2, &params), kResultError);

  // Puts the callback table back, which also makes the record comparable with the snapshot again.
  host.Attach(&params);
  // Clears an entry in the host's table and not in the record, so the byte comparison below still
  // holds.
  host.Procs()->GetTitleInfo = nullptr;
  EXPECT_EQ(TitleGetInfo(2, &params), kResultError);
  EXPECT_TRUE(SameBytes(params, before));
  // Neither attempt got as far as a host call, so nothing was borrowed that would need returning.
  EXPECT_EQ(CallLog::Get().Size(), 0u);

  EXPECT_EQ(TitleGetInfo(2, nullptr), kResultError);
}

// The host must get its own instance with both calls, and the release must name the very pointer
// that was lent, not a copy of the information.
TEST_F(InfoReplyTest, BorrowsAndReleasesThroughTheRecordsInstance) {
  host.SetTitleInfo(TitleInfoBuilder().Pairs(1));
  QNPluginParams params = host.NewParams(kSelectorGetInfo);
  ASSERT_EQ(TitleGetInfo(2, &params), kResultOK);
  const auto calls = CallLog::Get().Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Pointer("instance"), host.Instance());
  EXPECT_EQ(calls[1].Pointer("instance"), host.Instance());
  EXPECT_EQ(calls[1].Pointer("info"), calls[0].Pointer("lent"));
}

}  // namespace

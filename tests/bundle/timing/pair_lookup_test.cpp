// Which pair a frame of the effect shows, against the plain subtraction walk.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "bundle/timing/timing.h"

namespace {

struct Pair {
  int64_t pairIndex;
  int32_t stateFrame;
};

// The walk as the host's original plug-in did it, with a wide index so that it can be compared
// beyond 16 bits. Only called with a positive durationOne.
Pair WalkPairs(short which, short durationOne, int32_t renderFrame) {
  Pair pair = {0, renderFrame};
  if (IsMultiple(which)) {
    while (durationOne < pair.stateFrame) {
      pair.stateFrame -= durationOne;
      ++pair.pairIndex;
    }
  }
  return pair;
}

std::optional<Pair> Lookup(short which, short durationOne, int32_t renderFrame) {
  short pairIndex = -1;
  int32_t stateFrame = -1;
  if (!FindPairForFrame(which, durationOne, renderFrame, &pairIndex, &stateFrame)) {
    return std::nullopt;
  }
  return Pair{pairIndex, stateFrame};
}

const short kStyles[] = {1, 2, 3, 4, 5, 6, 7, 8, 0, -1, -32768, 9, 100, 32767};

TEST(FindPairForFrame, MatchesTheSubtractionWalkAtEveryBoundary) {
  const short durations[] = {1, 2, 3, 10, 30, 150, 226, 300, 1000, 32767};
  for (short durationOne : durations) {
    std::vector<int64_t> frames = {-100000, -5, -1, 0, 1, 2};
    // Around the first pairs' ends and around ends far down a long list, up to the last pair
    // whose index fits in 16 bits.
    for (int64_t k : {1, 2, 3, 10, 999, 1000, 32766, 32767}) {
      for (int64_t delta : {-1, 0, 1, 2}) {
        frames.push_back(k * durationOne + delta);
      }
    }
    for (int64_t frame64 : frames) {
      if (frame64 > INT32_MAX) {
        continue;
      }
      const int32_t frame = static_cast<int32_t>(frame64);
      for (short which : kStyles) {
        SCOPED_TRACE(testing::Message() << "durationOne " << durationOne << ", frame " << frame
                                        << ", style " << which);
        const Pair expected = WalkPairs(which, durationOne, frame);
        const std::optional<Pair> found = Lookup(which, durationOne, frame);
        if (expected.pairIndex > 32767) {
          EXPECT_FALSE(found.has_value());
          continue;
        }
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->pairIndex, expected.pairIndex);
        EXPECT_EQ(found->stateFrame, expected.stateFrame);
      }
    }
  }
}

TEST(FindPairForFrame, FollowsTheWorkedExamples) {
  struct Case {
    short which;
    short durationOne;
    int32_t frame;
    short pairIndex;
    int32_t stateFrame;
  } cases[] = {
      {6, 30, 0, 0, 0},    {6, 30, 1, 0, 1},    {6, 30, 30, 0, 30},
      {6, 30, 31, 1, 1},   {6, 30, 60, 1, 30},  {6, 30, 61, 2, 1},
      {2, 30, 45, 0, 45},  {5, 150, 400, 2, 100}, {8, 100, 100, 0, 100},
      {8, 100, 101, 1, 1}, {8, 100, 300, 2, 100}, {8, 100, 301, 3, 1},
      {4, 155, 100000, 0, 100000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << c.which << ", durationOne " << c.durationOne
                                    << ", frame " << c.frame);
    const std::optional<Pair> found = Lookup(c.which, c.durationOne, c.frame);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->pairIndex, c.pairIndex);
    EXPECT_EQ(found->stateFrame, c.stateFrame);
  }
}

TEST(FindPairForFrame, NegativeFramesArePairZeroAtTheSamePosition) {
  for (short which : kStyles) {
    for (int32_t frame : {-1, -30, -31, INT32_MIN}) {
      SCOPED_TRACE(testing::Message() << "style " << which << ", frame " << frame);
      const std::optional<Pair> found = Lookup(which, 30, frame);
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(found->pairIndex, 0);
      EXPECT_EQ(found->stateFrame, frame);
    }
  }
}

// A pair index that would not fit in 16 bits must not wrap into one that names a pair of the
// list: there is no pair for such a frame.
TEST(FindPairForFrame, ReportsNoPairPastTheLast16BitIndex) {
  struct Case {
    short durationOne;
    int32_t frame;
    bool found;
  } cases[] = {
      {1, 32768, true},                   // pair 32767 at position 1
      {1, 32769, false},                  // would be pair 32768
      {1, 98305, false},                  // would be pair 98304, which wraps to 32768 - 65536
      {1, 65537, false},                  // would be pair 65536, which wraps to 0
      {30, 32767 * 30 + 30, true},        // last position of pair 32767
      {30, 32767 * 30 + 31, false},
      {32767, INT32_MAX, false},          // pair 65538
      {1, INT32_MAX, false},
  };
  for (const Case &c : cases) {
    for (short which : {5, 6, 7, 8, 9}) {
      SCOPED_TRACE(testing::Message() << "style " << which << ", durationOne " << c.durationOne
                                      << ", frame " << c.frame);
      EXPECT_EQ(Lookup(which, c.durationOne, c.frame).has_value(), c.found);
    }
  }
  // Single-pair styles never walk, so every frame is pair 0.
  const std::optional<Pair> single = Lookup(2, 1, INT32_MAX);
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ(single->pairIndex, 0);
  EXPECT_EQ(single->stateFrame, INT32_MAX);
}

TEST(FindPairForFrame, ReportsNoPairForADurationOfZeroOrLess) {
  for (short durationOne : {0, -1, -30, -32768}) {
    for (short which : kStyles) {
      for (int32_t frame : {INT32_MIN, -1, 0, 1, 31, INT32_MAX}) {
        SCOPED_TRACE(testing::Message() << "durationOne " << durationOne << ", style " << which
                                        << ", frame " << frame);
        short pairIndex = 17;
        int32_t stateFrame = 17;
        EXPECT_FALSE(FindPairForFrame(which, durationOne, frame, &pairIndex, &stateFrame));
        EXPECT_EQ(pairIndex, 17);
        EXPECT_EQ(stateFrame, 17);
      }
    }
  }
}

TEST(FindPairForFrame, OutputsAreOptional) {
  short pairIndex = -1;
  EXPECT_TRUE(FindPairForFrame(6, 30, 61, &pairIndex, nullptr));
  EXPECT_EQ(pairIndex, 2);
  int32_t stateFrame = -1;
  EXPECT_TRUE(FindPairForFrame(6, 30, 61, nullptr, &stateFrame));
  EXPECT_EQ(stateFrame, 1);
}

}  // namespace

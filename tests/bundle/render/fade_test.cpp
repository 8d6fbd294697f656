// The centred renderer's fade: in over the first fadingFrames positions of a pair, hold, out
// over the last ones, and 0 from the pair's duration on.
#include <gtest/gtest.h>

#include <cstdint>

#include "bundle/render/renderers.h"

namespace {

struct FadeRow {
  int32_t stateFrame;
  int16_t opacity;
};

void ExpectFade(short durationOne, int32_t fadingFrames, std::initializer_list<FadeRow> rows) {
  for (const FadeRow &row : rows) {
    SCOPED_TRACE(testing::Message() << "duration " << durationOne << ", fade " << fadingFrames
                                    << ", position " << row.stateFrame);
    EXPECT_EQ(ComputeFadeOpacity(row.stateFrame, durationOne, fadingFrames), row.opacity);
  }
}

// Speed 0.5, hang time 0.5: fades of 35 frames in a 150-frame pair.
TEST(ComputeFadeOpacity, HalfSliders) {
  ExpectFade(150, 35, {{0, 0}, {1, 7}, {17, 123}, {34, 247}, {35, 255}, {114, 255},
                       {115, 247}, {116, 240}, {148, 7}, {149, 0}, {150, 0}});
}

// Speed 0.25, hang time 0.75: fades of 22 frames in 160; the hold gains a frame (22 to 137).
TEST(ComputeFadeOpacity, HoldGainsAFrame) {
  ExpectFade(160, 22, {{0, 0}, {1, 11}, {21, 243}, {22, 255}, {137, 255}, {138, 243},
                       {159, 0}});
}

// Speed 0, hang time 0: 10-frame fades in 30; a later pair starts at position 1.
TEST(ComputeFadeOpacity, ShortestPair) {
  ExpectFade(30, 10, {{28, 25}, {29, 0}, {30, 0}, {1, 25}, {5, 127}, {10, 255}, {19, 255},
                      {20, 229}, {21, 204}});
}

// Positions far outside the pair, and degenerate fades, give defined values.
TEST(ComputeFadeOpacity, ExtremePositions) {
  ExpectFade(150, 35, {{151, 0}, {1000000, 0}, {INT32_MAX, 0}});
  // A fade longer than the pair (the lower-third durations through the placeholder): the
  // pair ends inside its fade-in.
  ExpectFade(10, 35, {{0, 0}, {5, 36}, {9, 65}, {10, 0}});
  // The ends of the 32-bit range do not overflow (the sanitizers watch).
  EXPECT_EQ(ComputeFadeOpacity(INT32_MIN, 150, INT32_MIN), 255);
  EXPECT_EQ(ComputeFadeOpacity(INT32_MAX, 150, INT32_MIN), 0);
  EXPECT_EQ(ComputeFadeOpacity(100, 150, INT32_MAX), 0);
}

// The host draws 0 to 255 only: positions before the pair (a host may number frames before the
// effect's start) are invisible, and fades of no or negative length (sliders below their range)
// stay within the range.
TEST(ComputeFadeOpacity, StaysWithinTheHostsRange) {
  ExpectFade(150, 35, {{-1, 0}, {-5, 0}, {-1000, 0}, {INT32_MIN, 0}});
  // Fades of -15 frames: -20 / -15 x 255 would be 340, -16 / -15 x 255 would be 272.
  ExpectFade(150, -15, {{-20, 255}, {-16, 255}, {-15, 255}, {0, 255}, {149, 255}, {150, 0}});
  ExpectFade(150, 0, {{-1, 0}, {0, 255}, {75, 255}, {150, 0}});
  for (int32_t position = -300; position <= 300; ++position) {
    for (int32_t fading : {-100, -1, 0, 1, 35, 200}) {
      int16_t opacity = ComputeFadeOpacity(position, 150, fading);
      ASSERT_GE(opacity, 0) << position << ", " << fading;
      ASSERT_LE(opacity, 255) << position << ", " << fading;
    }
  }
}

}  // namespace

// Style tests and the duration of one title pair.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "bundle/timing/timing.h"

namespace {

constexpr int32_t kUntouched = -777;

struct DurationFixture : ::testing::Test {
  DurationFixture() {
    std::memset(&params, 0, sizeof params);
    std::memset(&info, 0, sizeof info);
  }
  // The duration of style `which` at the sliders, and the two parts it writes (kUntouched: left
  // as they were).
  void ExpectDuration(short which, float speed, float hangTime, short duration, int32_t speedPart,
                      int32_t hangPart) {
    int32_t speedFrames = kUntouched;
    int32_t hangFrames = kUntouched;
    EXPECT_EQ(ComputeDurationOneTitle(which, speed, hangTime, &params, &info, &speedFrames, &hangFrames), duration);
    EXPECT_EQ(speedFrames, speedPart);
    EXPECT_EQ(hangFrames, hangPart);
  }

  QNPluginParams params;
  QNPluginTitleInfo info;
};

TEST(StyleTests, MultipleMeansAbove4AndLowerThirdMeans4Or8) {
  struct Case {
    short which;
    bool multiple;
    bool lowerThird;
  } cases[] = {
      {-32768, false, false}, {-1, false, false}, {0, false, false}, {1, false, false},
      {2, false, false},      {3, false, false},  {4, false, true},  {5, true, false},
      {6, true, false},       {7, true, false},   {8, true, true},   {9, true, false},
      {12, true, false},      {32767, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.which);
    EXPECT_EQ(IsMultiple(c.which) != 0, c.multiple);
    EXPECT_EQ(IsLowerThirdStyle(c.which) != 0, c.lowerThird);
  }
}

// The sample sliders: centred speed part, hang part, duration, and the lower-third duration.
struct SliderRow {
  float speed;
  float hangTime;
  int32_t speedPart;
  int32_t hangPart;
  short duration;
  short lowerThirdDuration;
};

const SliderRow kSliderRows[] = {
    {0.0f, 0.0f, 20, 10, 30, 10},
    {0.5f, 0.5f, 70, 80, 150, 155},
    {1.0f, 1.0f, 120, 150, 270, 300},
    {0.25f, 0.75f, 45, 115, 160, 82},
    {0.7f, 0.9f, 90, 136, 226, 213},
};

const short kCentredStyles[] = {1, 2, 3, 5, 6, 7, 0, -1, 9};
const short kLowerThirdStyles[] = {4, 8};

TEST_F(DurationFixture, CentredStylesAddBothFadesAndTheHold) {
  for (const SliderRow &row : kSliderRows) {
    for (short which : kCentredStyles) {
      SCOPED_TRACE(testing::Message() << "speed " << row.speed << " hang " << row.hangTime
                                      << " style " << which);
      ExpectDuration(which, row.speed, row.hangTime, row.duration, row.speedPart, row.hangPart);
    }
  }
}

TEST_F(DurationFixture, LowerThirdStylesUseSpeedOnlyAndWriteNoOutputs) {
  for (const SliderRow &row : kSliderRows) {
    for (short which : kLowerThirdStyles) {
      SCOPED_TRACE(testing::Message() << "speed " << row.speed << " style " << which);
      ExpectDuration(which, row.speed, row.hangTime, row.lowerThirdDuration, kUntouched, kUntouched);
    }
  }
}

// The last sample row is one where arithmetic in double precision on the same single-precision
// slider values lands on other frame counts; the rows above only prove single precision if the
// two really differ here.
TEST(DurationPrecision, DoublePrecisionWouldGiveOtherCountsForTheLastRow) {
  const double speed = 0.7f;
  const double hangTime = 0.9f;
  EXPECT_EQ(static_cast<int32_t>(2 * (speed * 50 + 10)), 89);
  EXPECT_EQ(static_cast<int32_t>(hangTime * 140 + 10), 135);
  EXPECT_EQ(static_cast<int32_t>(speed * 290 + 10), 212);
}

TEST_F(DurationFixture, NegativeSlidersStandForTheTitleInformationsValues) {
  info.speed = 0.5f;
  info.ver2.hangTime = 0.5f;
  struct Case {
    const char *name;
    short which;
    float speed;
    float hangTime;
    short expected;
    int32_t speedPart;
    int32_t hangPart;
  } cases[] = {
      {"both from the title information", 2, -1.0f, -1.0f, 150, 70, 80},
      {"speed from the title information", 2, -1.0f, 0.0f, 80, 70, 10},
      {"hang time from the title information", 2, 1.0f, -1.0f, 200, 120, 80},
      {"any negative value reads it", 2, -0.001f, -1000.0f, 150, 70, 80},
      {"zero is a value of its own", 2, 0.0f, 0.0f, 30, 20, 10},
      {"negative zero is not below zero", 2, -0.0f, -0.0f, 30, 20, 10},
      {"lower third from the title information", 4, -1.0f, -1.0f, 155, kUntouched,
       kUntouched},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ExpectDuration(c.which, c.speed, c.hangTime, c.expected, c.speedPart, c.hangPart);
  }
}

TEST_F(DurationFixture, NegativeValuesHeldInTheTitleInformationStayNegative) {
  info.speed = -0.5f;
  info.ver2.hangTime = -1.0f;
  int32_t speedFrames = kUntouched;
  int32_t hangFrames = kUntouched;
  // 2 x (-25 + 10) = -30; -140 + 10 = -130.
  EXPECT_EQ(ComputeDurationOneTitle(2, -1.0f, -1.0f, &params, &info, &speedFrames, &hangFrames),
            -160);
  EXPECT_EQ(speedFrames, -30);
  EXPECT_EQ(hangFrames, -130);
  // -145 + 10.
  EXPECT_EQ(ComputeDurationOneTitle(8, -1.0f, -1.0f, &params, &info, nullptr, nullptr), -135);
}

TEST_F(DurationFixture, NullRecordsGiveZeroAndWriteNothing) {
  info.speed = 0.5f;
  info.ver2.hangTime = 0.5f;
  struct Case {
    const char *name;
    QNPluginParams *params;
    QNPluginTitleInfo *info;
  } cases[] = {
      {"no title information", &params, nullptr},
      {"no params", nullptr, &info},
      {"neither", nullptr, nullptr},
  };
  for (const auto &c : cases) {
    for (short which : {2, 4}) {
      SCOPED_TRACE(testing::Message() << c.name << ", style " << which);
      int32_t speedFrames = kUntouched;
      int32_t hangFrames = kUntouched;
      EXPECT_EQ(ComputeDurationOneTitle(which, 0.5f, 0.5f, c.params, c.info, &speedFrames,
                                        &hangFrames),
                0);
      EXPECT_EQ(speedFrames, kUntouched);
      EXPECT_EQ(hangFrames, kUntouched);
    }
  }
}

TEST_F(DurationFixture, OutputsAreOptional) {
  int32_t hangFrames = kUntouched;
  EXPECT_EQ(ComputeDurationOneTitle(2, 0.5f, 0.5f, &params, &info, nullptr, &hangFrames), 150);
  EXPECT_EQ(hangFrames, 80);
  int32_t speedFrames = kUntouched;
  EXPECT_EQ(ComputeDurationOneTitle(2, 0.5f, 0.5f, &params, &info, &speedFrames, nullptr), 150);
  EXPECT_EQ(speedFrames, 70);
}

// Slider values outside 0 to 1: the parts keep their full 32-bit values, the duration is the
// low 16 bits of their sum, and out-of-range or NaN values saturate instead of being undefined.
TEST_F(DurationFixture, OutOfRangeSlidersWrapTheDurationAndSaturateTheParts) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char *name;
    short which;
    float speed;
    float hangTime;
    short expected;
    int32_t speedPart;
    int32_t hangPart;
  } cases[] = {
      {"sum past 32767 wraps negative", 2, 1000.0f, 0.0f, -31042, 100020, 10},
      {"sum of exactly 65536 wraps to 0", 2, 0.0f, (65536.0f - 30.0f) / 140.0f, 0, 20, 65516},
      {"lower third past 32767", 4, 200.0f, 0.0f, -7526, kUntouched, kUntouched},
      {"huge speed saturates", 2, 1e30f, 0.0f, 9, INT32_MAX, 10},
      {"infinite hang saturates", 2, 0.0f, inf, 19, 20, INT32_MAX},
      {"both saturated", 2, inf, inf, -2, INT32_MAX, INT32_MAX},
      {"NaN speed counts as 0", 2, nan, 0.5f, 80, 0, 80},
      {"NaN hang counts as 0", 6, 0.5f, nan, 70, 70, 0},
      {"NaN lower third", 8, nan, 0.0f, 0, kUntouched, kUntouched},
      {"minus infinity in the title information", 2, -inf, -inf, 0, INT32_MIN, INT32_MIN},
  };
  info.speed = -inf;  // read by the last row only: both parts saturate to INT32_MIN
  info.ver2.hangTime = -inf;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ExpectDuration(c.which, c.speed, c.hangTime, c.expected, c.speedPart, c.hangPart);
  }
}

// The exported symbol has the signature a host looks it up with.
TEST(DurationExport, MatchesTheHostsFunctionType) {
  QNComputeDurationOneTitleProc proc = &ComputeDurationOneTitle;
  QNPluginParams params;
  QNPluginTitleInfo info;
  std::memset(&params, 0, sizeof params);
  std::memset(&info, 0, sizeof info);
  EXPECT_EQ(proc(6, 0.25f, 0.75f, &params, &info, nullptr, nullptr), 160);
}

}  // namespace

// Truncation toward zero and 16-bit narrowing, on every value a host might send.
#include "bundle/timing/numeric.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

TEST(TruncateTowardZero, TruncatesSaturatesAndMapsNanToZero) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char *name;
    double value;
    int32_t expected;
  } cases[] = {
      {"zero", 0.0, 0},
      {"negative zero", -0.0, 0},
      {"just below one", 0.99999994, 0},
      {"just above minus one", -0.99999994, 0},
      {"one and a half", 1.5, 1},
      {"minus one and a half", -1.5, -1},
      {"single precision 300.99997", static_cast<double>(300.99997f), 300},
      {"smallest subnormal", 4.9e-324, 0},
      {"below the top", 2147483646.9, 2147483646},
      {"the top", 2147483647.0, INT32_MAX},
      {"between the top and 2^31", 2147483647.5, INT32_MAX},
      {"2^31", 2147483648.0, INT32_MAX},
      {"huge", 1e300, INT32_MAX},
      {"infinity", inf, INT32_MAX},
      {"above the bottom", -2147483647.9, -2147483647},
      {"the bottom", -2147483648.0, INT32_MIN},
      {"a fraction below the bottom", -2147483648.9, INT32_MIN},
      {"below the bottom", -2147483649.0, INT32_MIN},
      {"minus infinity", -inf, INT32_MIN},
      {"NaN", nan, 0},
      {"negative NaN", -nan, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TruncateTowardZero(c.value), c.expected);
  }
}

TEST(TruncateTowardZero, SeesTheSinglePrecisionValueUnchanged) {
  // 0.7f * 290 rounds to 203.0f in single precision; the double product of the same float is
  // 202.99999..., so truncating the float gives 203 where the double gives 202.
  const float speed = 0.7f;
  const float product = speed * 290.0f;
  EXPECT_EQ(TruncateTowardZero(product), 203);
  EXPECT_EQ(TruncateTowardZero(static_cast<double>(speed) * 290.0), 202);
}

TEST(LowWord, KeepsTheLow16BitsAsASignedNumber) {
  struct Case {
    int32_t value;
    int16_t expected;
  } cases[] = {
      {0, 0},           {1, 1},          {32767, 32767},      {32768, -32768},
      {65535, -1},      {65536, 0},      {70000, 4464},       {-1, -1},
      {-32768, -32768}, {-32769, 32767}, {-65536, 0},         {INT32_MAX, -1},
      {INT32_MIN, 0},   {100030, -31042}, {0x12345678, 0x5678},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(LowWord(c.value), c.expected);
  }
}

}  // namespace

/*
 * numeric.h: the bundle's one way from floating point to integers.
 *
 * Every float-to-integer conversion in the bundle truncates toward zero through
 * TruncateTowardZero, and every narrowing to a 16-bit host value goes through LowWord. Hosts
 * may send any slider value (negative, huge, infinite, NaN); a plain cast of such a value is
 * undefined behaviour in C++, so the conversion saturates at the ends of the 32-bit range
 * instead, and NaN gives 0. Pass single-precision values as they are: widening a float to
 * double is exact, so the truncation sees the value the single-precision arithmetic produced.
 */
#ifndef TITLEFX_TIMING_NUMERIC_H
#define TITLEFX_TIMING_NUMERIC_H

#include <stdint.h>

/* Truncates toward zero; saturates to INT32_MIN..INT32_MAX; NaN gives 0. */
inline int32_t TruncateTowardZero(double value) {
  if (value != value) {
    return 0;
  }
  if (value >= 2147483647.0) {
    return INT32_MAX;
  }
  if (value <= -2147483648.0) {
    return INT32_MIN;
  }
  return static_cast<int32_t>(value);
}

/* The low 16 bits of value, read as a signed 16-bit number (two's complement wrap). */
inline int16_t LowWord(int32_t value) {
  return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(value) & 0xFFFFu));
}

#endif

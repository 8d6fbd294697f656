/*
 * pixels.h: rectangles of 32-bit pixels inside a world's buffer, private to the drawing layer.
 */
#ifndef TITLEFX_DRAW_PIXELS_H
#define TITLEFX_DRAW_PIXELS_H

#include "draw/draw.h"

#include <cstddef>
#include <cstdint>

namespace titlefx::draw {

// A rectangle of pixels: a sub-area of a world's buffer, or a scratch copy of one.
struct Pixels {
  uint32_t *origin;
  int32_t widthPx;
  int32_t heightPx;
  int32_t rowBytes;
  uint32_t pixelFormat;
  uint32_t *row(int32_t y) const {
    return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(origin) +
                                        static_cast<ptrdiff_t>(y) * rowBytes);
  }
};

// ARGB words in the machine's order and RGBA bytes differ only by where the channels sit.
inline uint32_t ConvertPixel(uint32_t word, uint32_t fromFormat, uint32_t toFormat) {
  if (fromFormat == toFormat) return word;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  // Both ways: swap the bytes of red and blue.
  return (word & 0xFF00FF00u) | ((word >> 16) & 0xFFu) | ((word & 0xFFu) << 16);
#else
  if (fromFormat == k32ARGBPixelFormat) return (word << 8) | (word >> 24);  // ARGB -> RGBA
  return (word >> 8) | (word << 24);                                        // RGBA -> ARGB
#endif
}

// The resampling of one axis: destination pixel i (counted from the start of the area written)
// covers source positions [i * scale + offset, (i + 1) * scale + offset), its centre at
// (i + 0.5) * scale + offset, in the coordinates of the area sampled (0 at its first pixel).
struct AxisMap {
  double scale;
  double offset;
};

// Resamples from onto to: bilinearly where an axis shrinks by at most 2 (every source pixel
// then contributes), by the average of the area each destination pixel covers where it
// shrinks more. The area sampled ends at from's edges: bilinear taps beyond them repeat the
// edge pixels, areas are cut at them. from and to must not overlap in memory.
void Resample(const Pixels &from, const Pixels &to, AxisMap xMap, AxisMap yMap);

}  // namespace titlefx::draw

#endif

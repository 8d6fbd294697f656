/*
 * canvas.h: pixel access to a graphics world, and the blends the host draws with.
 *
 * A Canvas is a view of a world's pixels (native ARGB words or RGBA bytes) in the world's own
 * coordinates: pixel (x, y) lies at row y - bounds.top, column x - bounds.left. Every operation
 * clips to the bounds, so no rectangle, position or bitmap can reach outside the buffer.
 *
 * Every write records the rows it touches as the world's damage (TitlefxAddDamage), so that
 * whoever converts the world afterwards can skip the rows nobody drew on.
 *
 * Blending: a source colour at alpha a (0 to 255) over a destination channel d gives
 * (s * a + d * (255 - a) + 127) / 255, and the destination's alpha becomes
 * a + da * (255 - a) / 255 (opaque stays opaque). Over a destination that is not opaque (a
 * transparent frame, alpha da below 255) the blend is straight alpha: the colour is
 * (s * a + d * da * (255 - a) / 255) divided by the new alpha, so that where only a partial
 * coverage was drawn the colour is the drawn colour itself, not darkened toward the transparent
 * pixel's black; over an opaque destination the two are the same.
 */
#ifndef TITLEFX_STUDIO_CANVAS_H
#define TITLEFX_STUDIO_CANVAS_H

#include <cstddef>
#include <cstdint>

#include "draw/draw.h"

namespace titlefx::studio {

struct Rgb8 {
  uint8_t r = 0, g = 0, b = 0;
  static Rgb8 From(const RGBColor &c) {
    return {static_cast<uint8_t>(c.red >> 8), static_cast<uint8_t>(c.green >> 8),
            static_cast<uint8_t>(c.blue >> 8)};
  }
};

class Canvas {
 public:
  // A view of `world`; invalid (every operation does nothing) for a null world or one whose
  // pixels cannot be reached.
  explicit Canvas(GWorldPtr world);

  bool valid() const { return base_ != nullptr; }
  const Rect &bounds() const { return bounds_; }
  uint32_t format() const { return format_; }
  uint8_t *base() const { return base_; }
  int32_t rowBytes() const { return rowBytes_; }

  // Fills the whole world with an opaque colour.
  void Clear(Rgb8 color);
  // Blends `color` at alpha/255 over the rectangle (left, top) to (right, bottom), exclusive.
  void BlendRect(int left, int top, int right, int bottom, Rgb8 color, int alpha);
  // Blends `color` through an 8-bit coverage bitmap placed with its top-left at (x, y); each
  // pixel's alpha is coverage * opacity / 255.
  void BlendCoverage(int x, int y, const uint8_t *coverage, int width, int height, int pitch,
                     Rgb8 color, int opacity);

  // Blends one colour through `top` coverage over another through `under` coverage (two 8-bit
  // planes of width x height, `pitch` bytes a row, top-left at (x, y)) as a single layer faded
  // by `opacity`: text over its shadow. Where the top covers fully, the under colour never shows.
  void BlendCoveragePair(int x, int y, const uint8_t *top, const uint8_t *under, int width, int height,
                         int pitch, Rgb8 topColor, Rgb8 underColor, int opacity);

  // Blends a premultiplied colour bitmap (bytes R, G, B, A a pixel, `pitch` bytes a row, top-left
  // at (x, y)) faded by `opacity`: a colour glyph, or a layer of text and shadow.
  void BlendPremultiplied(int x, int y, const uint8_t *rgba, int width, int height, int pitch, int opacity);

  // Puts back pixels that no frame changes (what a held title leaves whatever lay under it): run
  // i sets runs[i].length pixels of row runs[i].y from column runs[i].x to pixels[runs[i].first]
  // onwards, words in the world's own format (as a world of the same format holds them). Runs
  // are clipped to the bounds; rows top to bottom count as drawn.
  struct PixelRun {
    int x = 0, y = 0, length = 0;
    size_t first = 0;
  };
  void PutRuns(const PixelRun *runs, size_t count, const uint32_t *pixels, int top, int bottom);
  // Blends `color` at full opacity through runs of 8-bit coverage (run i's coverage at
  // coverage[runs[i].first] onwards), pixel for pixel as BlendCoverage at opacity 255 does.
  // Runs are clipped to the bounds; rows top to bottom count as drawn.
  void BlendCoverageRuns(const PixelRun *runs, size_t count, const uint8_t *coverage, Rgb8 color, int top,
                         int bottom);

  // The opaque colour at (x, y); black outside the bounds.
  Rgb8 PixelAt(int x, int y) const;

 private:
  // Calls row(p, y, x, count) for each row of the rectangle [left, right) x [top, bottom) clipped
  // to the bounds (in 64-bit, so that no position can overflow), after recording the clipped rows
  // as damage: p is the pixel at (x, y), the row's first, and count the row's pixels.
  template <typename Row>
  void ForEachRow(long long left, long long top, long long right, long long bottom, Row row);

  GWorldPtr world_ = nullptr;
  uint8_t *base_ = nullptr;
  int32_t rowBytes_ = 0;
  Rect bounds_ = {0, 0, 0, 0};
  uint32_t format_ = 0;
};

}  // namespace titlefx::studio

#endif

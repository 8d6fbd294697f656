/*
 * erase_copy.cpp: rectangle arithmetic, erasing and copying pixels.
 *
 * Every rectangle is in its world's own coordinates (its bounds) and is clipped to the world's
 * bounds before any address is formed, in 32- and 64-bit arithmetic so that no 16-bit extreme
 * can overflow. Nothing outside a world's buffer is ever read or written.
 *
 * CopyBits maps srcRect onto dstRect. Destination pixel centres that map inside the part of
 * srcRect that lies in the source port are written; every other destination pixel is left as
 * it was. At equal sizes the copy is a row copy (memcpy, or memmove when the two buffers
 * overlap); at different sizes the sampled area is resampled (resample.cpp).
 */
#include "draw/pixels.h"
#include "draw/port.h"

#include <pixman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace titlefx::draw {
namespace {

struct Span {
  int32_t lo;
  int32_t hi;  // exclusive
  bool empty() const { return hi <= lo; }
};

Span Intersect(Span a, Span b) { return Span{std::max(a.lo, b.lo), std::min(a.hi, b.hi)}; }

int64_t CeilDiv(int64_t numerator, int64_t denominator) {  // denominator > 0
  int64_t quotient = numerator / denominator;
  if (numerator % denominator != 0 && numerator > 0) ++quotient;
  return quotient;
}

bool ByteWise(uint32_t word) {
  return (word & 0xFF) * 0x01010101u == word;
}

void FillWords(uint32_t *words, size_t count, uint32_t word) {
  if (ByteWise(word)) {
    std::memset(words, static_cast<int>(word & 0xFF), count * 4);
  } else if (count > INT32_MAX ||
             !pixman_fill(words, static_cast<int>(count), 32, 0, 0, static_cast<int>(count), 1, word)) {
    std::fill_n(words, count, word);
  }
}

// Whether a region of widthPx pixels a row covers whole rows that follow each other in memory.
bool Contiguous(const OpaqueGWorld *world, int32_t widthPx) {
  return widthPx == world->widthPx && world->rowBytes == widthPx * 4;
}

bool BuffersOverlap(const OpaqueGWorld *a, const OpaqueGWorld *b) {
  const uint8_t *aEnd = a->pixels + static_cast<ptrdiff_t>(a->rowBytes) * a->heightPx;
  const uint8_t *bEnd = b->pixels + static_cast<ptrdiff_t>(b->rowBytes) * b->heightPx;
  return a->pixels < bEnd && b->pixels < aEnd;
}

void CopyRows(const Pixels &from, const Pixels &to, bool mayOverlap) {
  const size_t rowBytes = static_cast<size_t>(to.widthPx) * 4;
  if (from.pixelFormat == to.pixelFormat) {
    if (!mayOverlap && from.rowBytes == to.rowBytes &&
        static_cast<size_t>(from.rowBytes) == rowBytes) {
      std::memcpy(to.origin, from.origin, rowBytes * static_cast<size_t>(to.heightPx));
      return;
    }
    if (!mayOverlap) {
      for (int32_t y = 0; y < to.heightPx; ++y) std::memcpy(to.row(y), from.row(y), rowBytes);
      return;
    }
    const bool bottomUp = to.origin > from.origin;
    for (int32_t i = 0; i < to.heightPx; ++i) {
      const int32_t y = bottomUp ? to.heightPx - 1 - i : i;
      std::memmove(to.row(y), from.row(y), rowBytes);
    }
    return;
  }
  // Format conversion reads a pixel before writing it, so rows that overlap are walked in the
  // order that reads every source pixel before it is overwritten.
  const bool backwards = mayOverlap && to.origin > from.origin;
  for (int32_t i = 0; i < to.heightPx; ++i) {
    const int32_t y = backwards ? to.heightPx - 1 - i : i;
    const uint32_t *src = from.row(y);
    uint32_t *dst = to.row(y);
    if (backwards) {
      for (int32_t x = to.widthPx - 1; x >= 0; --x) {
        dst[x] = ConvertPixel(src[x], from.pixelFormat, to.pixelFormat);
      }
    } else {
      for (int32_t x = 0; x < to.widthPx; ++x) {
        dst[x] = ConvertPixel(src[x], from.pixelFormat, to.pixelFormat);
      }
    }
  }
}

// The destination pixels (relative to the start of dstRect) whose centres map into the source
// interval [validLo, validHi), srcRect starting at 0 and srcSize long, dstSize long.
Span MappedSpan(int64_t validLo, int64_t validHi, int64_t srcSize, int64_t dstSize) {
  // Centre of pixel k maps to (k + 0.5) * srcSize / dstSize; inside when
  // 2 * validLo * dstSize <= (2k + 1) * srcSize < 2 * validHi * dstSize.
  const int64_t first = CeilDiv(2 * validLo * dstSize - srcSize, 2 * srcSize);
  const int64_t end = CeilDiv(2 * validHi * dstSize - srcSize, 2 * srcSize);
  return Span{static_cast<int32_t>(std::clamp<int64_t>(first, 0, dstSize)),
              static_cast<int32_t>(std::clamp<int64_t>(end, 0, dstSize))};
}

void CopyScaled(OpaqueGWorld *srcWorld, OpaqueGWorld *dstWorld, const Rect &srcRect,
                const Rect &dstRect) {
  const Rect &sb = srcWorld->bounds;
  const Rect &db = dstWorld->bounds;
  const int32_t srcW = int32_t{srcRect.right} - srcRect.left;
  const int32_t srcH = int32_t{srcRect.bottom} - srcRect.top;
  const int32_t dstW = int32_t{dstRect.right} - dstRect.left;
  const int32_t dstH = int32_t{dstRect.bottom} - dstRect.top;

  // The sampled area: srcRect inside the source port, in source coordinates.
  const Span sx = Intersect({srcRect.left, srcRect.right}, {sb.left, sb.right});
  const Span sy = Intersect({srcRect.top, srcRect.bottom}, {sb.top, sb.bottom});
  if (sx.empty() || sy.empty()) return;

  // The destination pixels that map into it, clipped to the destination port.
  const Span mx = MappedSpan(sx.lo - srcRect.left, sx.hi - srcRect.left, srcW, dstW);
  const Span my = MappedSpan(sy.lo - srcRect.top, sy.hi - srcRect.top, srcH, dstH);
  const Span dx = Intersect({dstRect.left + mx.lo, dstRect.left + mx.hi}, {db.left, db.right});
  const Span dy = Intersect({dstRect.top + my.lo, dstRect.top + my.hi}, {db.top, db.bottom});
  if (dx.empty() || dy.empty()) return;

  Pixels from{PixelAt(srcWorld, sx.lo - sb.left, sy.lo - sb.top), sx.hi - sx.lo, sy.hi - sy.lo,
              srcWorld->rowBytes, srcWorld->pixelFormat};
  const Pixels to{PixelAt(dstWorld, dx.lo - db.left, dy.lo - db.top), dx.hi - dx.lo,
                  dy.hi - dy.lo, dstWorld->rowBytes, dstWorld->pixelFormat};

  // Destination pixel i of the region has its centre at dstRect-relative (dx.lo - left + i + 0.5),
  // which maps to srcRect-relative position times srcW / dstW, less where the sampled area starts.
  const double xScale = double(srcW) / dstW;
  const double yScale = double(srcH) / dstH;
  const AxisMap xMap{xScale, (dx.lo - dstRect.left) * xScale - (sx.lo - srcRect.left)};
  const AxisMap yMap{yScale, (dy.lo - dstRect.top) * yScale - (sy.lo - srcRect.top)};

  // Resampling in place would read pixels already written: sample from a copy instead.
  std::unique_ptr<uint32_t, decltype(&std::free)> copy(nullptr, &std::free);
  if (BuffersOverlap(srcWorld, dstWorld)) {
    const size_t bytes = static_cast<size_t>(from.widthPx) * 4 * static_cast<size_t>(from.heightPx);
    copy.reset(static_cast<uint32_t *>(std::malloc(bytes)));
    if (copy == nullptr) return;
    const Pixels scratch{copy.get(), from.widthPx, from.heightPx, from.widthPx * 4,
                         from.pixelFormat};
    CopyRows(from, scratch, false);
    from = scratch;
  }

  Resample(from, to, xMap, yMap);
}

void CopyUnscaled(OpaqueGWorld *srcWorld, OpaqueGWorld *dstWorld, const Rect &srcRect,
                  const Rect &dstRect) {
  const Rect &sb = srcWorld->bounds;
  const Rect &db = dstWorld->bounds;
  const int32_t shiftX = int32_t{dstRect.left} - srcRect.left;
  const int32_t shiftY = int32_t{dstRect.top} - srcRect.top;
  // srcRect inside the source port, moved onto the destination, inside the destination port.
  const Span sx = Intersect({srcRect.left, srcRect.right}, {sb.left, sb.right});
  const Span sy = Intersect({srcRect.top, srcRect.bottom}, {sb.top, sb.bottom});
  const Span dx = Intersect({sx.lo + shiftX, sx.hi + shiftX}, {db.left, db.right});
  const Span dy = Intersect({sy.lo + shiftY, sy.hi + shiftY}, {db.top, db.bottom});
  if (sx.empty() || sy.empty() || dx.empty() || dy.empty()) return;

  const Pixels from{PixelAt(srcWorld, dx.lo - shiftX - sb.left, dy.lo - shiftY - sb.top),
                    dx.hi - dx.lo, dy.hi - dy.lo, srcWorld->rowBytes, srcWorld->pixelFormat};
  const Pixels to{PixelAt(dstWorld, dx.lo - db.left, dy.lo - db.top), dx.hi - dx.lo,
                  dy.hi - dy.lo, dstWorld->rowBytes, dstWorld->pixelFormat};
  CopyRows(from, to, BuffersOverlap(srcWorld, dstWorld));
}

}  // namespace
}  // namespace titlefx::draw

using namespace titlefx::draw;

extern "C" {

void OffsetRect(Rect *r, int16_t dh, int16_t dv) {
  if (r == nullptr) return;
  // 16-bit arithmetic, wrapping as the platform's own does.
  r->left = static_cast<int16_t>(r->left + dh);
  r->right = static_cast<int16_t>(r->right + dh);
  r->top = static_cast<int16_t>(r->top + dv);
  r->bottom = static_cast<int16_t>(r->bottom + dv);
}

void EraseRect(const Rect *r) {
  OpaqueGWorld *port = CurrentPort();
  if (port == nullptr || r == nullptr) return;
  const Rect &b = port->bounds;
  const Span x = Intersect({r->left, r->right}, {b.left, b.right});
  const Span y = Intersect({r->top, r->bottom}, {b.top, b.bottom});
  if (x.empty() || y.empty()) return;
  AddDamageRows(port, y.lo - b.top, y.hi - b.top);
  const uint32_t word = PackColor(port->pixelFormat, port->backColor);
  const int32_t widthPx = x.hi - x.lo;
  uint32_t *first = PixelAt(port, x.lo - b.left, y.lo - b.top);
  if (Contiguous(port, widthPx)) {
    FillWords(first, static_cast<size_t>(widthPx) * static_cast<size_t>(y.hi - y.lo), word);
    return;
  }
  for (int32_t row = y.lo; row < y.hi; ++row) {
    FillWords(PixelAt(port, x.lo - b.left, row - b.top), static_cast<size_t>(widthPx), word);
  }
}

void CopyBits(const BitMap *src, const BitMap *dst, const Rect *srcRect, const Rect *dstRect,
              int16_t mode, void *) {
  OpaqueGWorld *srcWorld = WorldOfBitMap(src);
  OpaqueGWorld *dstWorld = WorldOfBitMap(dst);
  if (srcWorld == nullptr || dstWorld == nullptr || srcRect == nullptr || dstRect == nullptr ||
      mode != 0) {
    return;
  }
  const int32_t srcW = int32_t{srcRect->right} - srcRect->left;
  const int32_t srcH = int32_t{srcRect->bottom} - srcRect->top;
  const int32_t dstW = int32_t{dstRect->right} - dstRect->left;
  const int32_t dstH = int32_t{dstRect->bottom} - dstRect->top;
  if (srcW <= 0 || srcH <= 0 || dstW <= 0 || dstH <= 0) return;
  // Every row of the destination rectangle inside the port may change (a superset of what the
  // copy writes: enough for whoever reads the damage).
  const Span rows = Intersect({dstRect->top, dstRect->bottom}, {dstWorld->bounds.top, dstWorld->bounds.bottom});
  if (!rows.empty()) {
    AddDamageRows(dstWorld, rows.lo - dstWorld->bounds.top, rows.hi - dstWorld->bounds.top);
  }
  if (srcW == dstW && srcH == dstH) {
    CopyUnscaled(srcWorld, dstWorld, *srcRect, *dstRect);
  } else {
    CopyScaled(srcWorld, dstWorld, *srcRect, *dstRect);
  }
}

}  // extern "C"

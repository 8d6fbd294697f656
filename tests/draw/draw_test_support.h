/*
 * draw_test_support.h: real pixel buffers for the drawing layer's tests.
 *
 * GuardedWorld wraps a buffer of its own with NewGWorldFromPtr: guard bytes before and after
 * it and in the padding at the end of every row, so a test can prove that a call wrote nothing
 * outside the pixels (AddressSanitizer proves the same for worlds that NewGWorld allocates).
 * ReferenceCopyBits is the plain, per-pixel statement of what CopyBits does, for the fast
 * paths to be checked against.
 */
#ifndef TITLEFX_TESTS_DRAW_TEST_SUPPORT_H
#define TITLEFX_TESTS_DRAW_TEST_SUPPORT_H

#include "draw/draw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace titlefx::drawtest {

struct Rgba {
  uint8_t r, g, b, a;
  bool operator==(const Rgba &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const Rgba &c) {
  return os << "rgba(" << int(c.r) << "," << int(c.g) << "," << int(c.b) << "," << int(c.a) << ")";
}

inline std::string RectText(const Rect &r) {
  return "(t" + std::to_string(r.top) + " l" + std::to_string(r.left) + " b" +
         std::to_string(r.bottom) + " r" + std::to_string(r.right) + ")";
}

// Reads and writes a world's pixel at buffer position (x, y), whatever its format.
inline Rgba GetPixel(GWorldPtr world, int x, int y) {
  PixMapHandle map = GetGWorldPixMap(world);
  const auto *row = static_cast<const uint8_t *>(GetPixBaseAddr(map)) +
                    static_cast<ptrdiff_t>(y) * GetPixRowBytes(map);
  if (TitlefxGetPixelFormat(world) == k32RGBAPixelFormat) {
    const uint8_t *p = row + x * 4;
    return Rgba{p[0], p[1], p[2], p[3]};
  }
  uint32_t w;
  std::memcpy(&w, row + x * 4, 4);
  return Rgba{uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(w >> 24)};
}

inline void SetPixel(GWorldPtr world, int x, int y, Rgba c) {
  PixMapHandle map = GetGWorldPixMap(world);
  auto *row = static_cast<uint8_t *>(GetPixBaseAddr(map)) +
              static_cast<ptrdiff_t>(y) * GetPixRowBytes(map);
  if (TitlefxGetPixelFormat(world) == k32RGBAPixelFormat) {
    uint8_t *p = row + x * 4;
    p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    return;
  }
  const uint32_t w = uint32_t{c.a} << 24 | uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b;
  std::memcpy(row + x * 4, &w, 4);
}

inline int Width(GWorldPtr world) {
  Rect b;
  GetPortBounds(world, &b);
  return b.right - b.left;
}

inline int Height(GWorldPtr world) {
  Rect b;
  GetPortBounds(world, &b);
  return b.bottom - b.top;
}

// A pattern in which every pixel differs from its neighbours and every channel varies.
inline Rgba PatternPixel(int x, int y) {
  return Rgba{uint8_t(x * 37 + y * 11), uint8_t(x * 5 + y * 53), uint8_t((x ^ y) * 29 + 7), 255};
}

inline void FillPattern(GWorldPtr world) {
  for (int y = 0; y < Height(world); ++y) {
    for (int x = 0; x < Width(world); ++x) SetPixel(world, x, y, PatternPixel(x, y));
  }
}

inline void FillSolid(GWorldPtr world, Rgba c) {
  for (int y = 0; y < Height(world); ++y) {
    for (int x = 0; x < Width(world); ++x) SetPixel(world, x, y, c);
  }
}

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<Rgba> pixels;
  Rgba at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  Rgba &at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
};

inline Picture Snapshot(GWorldPtr world) {
  Picture p{Width(world), Height(world), {}};
  p.pixels.resize(static_cast<size_t>(p.width) * p.height);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) p.at(x, y) = GetPixel(world, x, y);
  }
  return p;
}

// The largest difference of one channel between two pictures of one size, and where it is.
struct Difference {
  int maxChannel = 0;
  int x = -1;
  int y = -1;
};

inline Difference Compare(const Picture &a, const Picture &b) {
  Difference d;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const Rgba p = a.at(x, y), q = b.at(x, y);
      const int m = std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b),
                              std::abs(p.a - q.a)});
      if (m > d.maxChannel) d = Difference{m, x, y};
    }
  }
  return d;
}

// A world over a buffer of its own, fenced with guard bytes.
class GuardedWorld {
 public:
  static constexpr uint8_t kGuard = 0xA5;
  static constexpr size_t kFence = 64;
  static constexpr int kRowPadding = 12;

  GuardedWorld(uint32_t pixelFormat, Rect bounds) {
    const int width = bounds.right - bounds.left;
    const int height = bounds.bottom - bounds.top;
    rowBytes_ = width * 4 + kRowPadding;
    storage_.assign(kFence + static_cast<size_t>(rowBytes_) * height + kFence, kGuard);
    width_ = width;
    height_ = height;
    // Pixels start opaque black, guards stay kGuard.
    for (int y = 0; y < height; ++y) {
      uint8_t *row = pixels() + static_cast<size_t>(y) * rowBytes_;
      for (int x = 0; x < width; ++x) {
        if (pixelFormat == k32RGBAPixelFormat) {
          row[x * 4 + 0] = row[x * 4 + 1] = row[x * 4 + 2] = 0, row[x * 4 + 3] = 255;
        } else {
          const uint32_t black = 0xFF000000u;
          std::memcpy(row + x * 4, &black, 4);
        }
      }
    }
    const int16_t err = NewGWorldFromPtr(&world_, pixelFormat, &bounds, nullptr, nullptr, 0,
                                         pixels(), rowBytes_);
    EXPECT_EQ(err, noErr);
  }
  ~GuardedWorld() { DisposeGWorld(world_); }
  GuardedWorld(const GuardedWorld &) = delete;
  GuardedWorld &operator=(const GuardedWorld &) = delete;

  GWorldPtr get() const { return world_; }
  const BitMap *map() const { return GetPortBitMapForCopyBits(world_); }

  // Every byte outside the pixels still holds the guard value.
  ::testing::AssertionResult GuardsIntact() const {
    auto bad = [](const uint8_t *p, size_t n) {
      return std::find_if(p, p + n, [](uint8_t v) { return v != kGuard; }) != p + n;
    };
    if (bad(storage_.data(), kFence)) return ::testing::AssertionFailure() << "guard before buffer";
    for (int y = 0; y < height_; ++y) {
      if (bad(pixels() + static_cast<size_t>(y) * rowBytes_ + width_ * 4, kRowPadding)) {
        return ::testing::AssertionFailure() << "row padding of row " << y;
      }
    }
    if (bad(storage_.data() + storage_.size() - kFence, kFence)) {
      return ::testing::AssertionFailure() << "guard after buffer";
    }
    return ::testing::AssertionSuccess();
  }

 private:
  uint8_t *pixels() { return storage_.data() + kFence; }
  const uint8_t *pixels() const { return storage_.data() + kFence; }

  std::vector<uint8_t> storage_;
  int rowBytes_ = 0;
  int width_ = 0;
  int height_ = 0;
  GWorldPtr world_ = nullptr;
};

// How far a scaled copy may stray from the reference, in levels of a channel: the filter's
// weights are quantised to 1/128 and its positions to 1/65536 of a pixel, which on the steepest
// edges of the test pattern (a jump of 255 from one pixel to the next) makes up to 3 levels.
// A misplaced sample would be off by tens of levels.
inline constexpr int kFilterTolerance = 3;

// The source pixels (port coordinates) that destination index k of one axis reads, and their
// weights: srcRect starts at srcStart and is srcSize long, dstRect dstSize long, and only
// source pixels in [lo, hi) (srcRect inside the source port) may be read. Where the axis
// shrinks by more than 2, the average of the source span that pixel k covers; otherwise the
// bilinear pair around its centre, the span's end pixels repeated outwards.
inline std::vector<std::pair<int, double>> ReferenceTaps(int64_t k, int srcStart, int64_t srcSize,
                                                         int64_t dstSize, int lo, int hi) {
  const double scale = double(srcSize) / double(dstSize);
  std::vector<std::pair<int, double>> taps;
  if (scale > 2) {
    const double a = std::max(double(lo), srcStart + k * scale);
    const double b = std::min(double(hi), srcStart + (k + 1) * scale);
    for (int j = int(std::floor(a)); j < b; ++j) {
      taps.emplace_back(j, std::min(b, j + 1.0) - std::max(a, double(j)));
    }
  } else {
    const double u = srcStart + (k + 0.5) * scale - 0.5;
    const double u0 = std::floor(u);
    taps.emplace_back(int(std::clamp(u0, double(lo), double(hi - 1))), 1 - (u - u0));
    taps.emplace_back(int(std::clamp(u0 + 1, double(lo), double(hi - 1))), u - u0);
  }
  double total = 0;
  for (const auto &t : taps) total += t.second;
  for (auto &t : taps) t.second /= total;
  return taps;
}

// What CopyBits(src, dst, srcRect, dstRect) must leave in destination pixel (x, y), in port
// coordinates, one pixel at a time: with k = x - dstRect.left, the pixel's centre lies at
// srcRect position (k + 0.5) * srcWidth / dstWidth (likewise vertically); the pixel is written
// when that position lies inside srcRect clipped to the source port, from the source pixels
// that ReferenceTaps names on each axis, and left alone otherwise (answer false). At equal
// sizes the taps land exactly on one pixel: a plain copy.
inline bool ReferencePixel(GWorldPtr src, Rect srcRect, Rect dstRect, int x, int y, Rgba *out) {
  Rect sb;
  GetPortBounds(src, &sb);
  const int64_t sw = srcRect.right - srcRect.left, sh = srcRect.bottom - srcRect.top;
  const int64_t dw = dstRect.right - dstRect.left, dh = dstRect.bottom - dstRect.top;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return false;
  const int cl = std::max(srcRect.left, sb.left), cr = std::min(srcRect.right, sb.right);
  const int ct = std::max(srcRect.top, sb.top), cb = std::min(srcRect.bottom, sb.bottom);
  if (cl >= cr || ct >= cb) return false;
  auto inside = [](int64_t k, int64_t lo, int64_t hi, int64_t s, int64_t d) {
    return k >= 0 && k < d && 2 * lo * d <= (2 * k + 1) * s && (2 * k + 1) * s < 2 * hi * d;
  };
  const int64_t kx = x - dstRect.left, ky = y - dstRect.top;
  if (!inside(kx, cl - srcRect.left, cr - srcRect.left, sw, dw) ||
      !inside(ky, ct - srcRect.top, cb - srcRect.top, sh, dh)) {
    return false;
  }
  double sum[4] = {0, 0, 0, 0};
  for (const auto &[j, wy] : ReferenceTaps(ky, srcRect.top, sh, dh, ct, cb)) {
    for (const auto &[i, wx] : ReferenceTaps(kx, srcRect.left, sw, dw, cl, cr)) {
      const Rgba p = GetPixel(src, i - sb.left, j - sb.top);
      sum[0] += wx * wy * p.r, sum[1] += wx * wy * p.g, sum[2] += wx * wy * p.b;
      sum[3] += wx * wy * p.a;
    }
  }
  auto level = [](double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); };
  *out = Rgba{level(sum[0]), level(sum[1]), level(sum[2]), level(sum[3])};
  return true;
}

// The whole picture that CopyBits must leave in dst.
inline Picture ReferenceCopyBits(GWorldPtr src, GWorldPtr dst, Rect srcRect, Rect dstRect) {
  Picture out = Snapshot(dst);
  Rect db;
  GetPortBounds(dst, &db);
  for (int y = db.top; y < db.bottom; ++y) {
    for (int x = db.left; x < db.right; ++x) {
      ReferencePixel(src, srcRect, dstRect, x, y, &out.at(x - db.left, y - db.top));
    }
  }
  return out;
}

}  // namespace titlefx::drawtest

#endif

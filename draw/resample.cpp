/*
 * resample.cpp: scaling a rectangle of pixels onto another.
 *
 * Two filters, chosen per axis by how much it shrinks:
 * - bilinear (up to a shrink of 2): the four source pixels around each destination centre,
 *   the edges of the sampled area repeated outwards so that borders keep their colour;
 * - area average (a shrink beyond 2, where bilinear would skip source pixels and shimmer on
 *   moving video): each destination pixel the mean of the source area it covers, weighted by
 *   the part of each source pixel inside it.
 * Bilinear on both axes runs on pixman's SIMD paths (PIXMAN_FILTER_BILINEAR with
 * PIXMAN_REPEAT_PAD). Everything else runs on a separable path in single precision: one
 * weight table an axis, a vertical pass into one row of sums, then a horizontal pass. The
 * separable path also takes bilinear copies whose sizes exceed what pixman's 16.16 coordinates
 * address exactly. The four bytes of a pixel are filtered alike, so channel order only matters
 * when the two formats differ.
 */
#include "draw/pixels.h"

#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace titlefx::draw {
namespace {

// Pixman's coordinates are 16.16 fixed point; beyond this size they no longer address every
// pixel exactly.
constexpr int32_t kPixmanMaxSize = 16383;
constexpr double kBilinearMaxShrink = 2.0;

pixman_format_code_t PixmanFormat(uint32_t pixelFormat) {
  if (pixelFormat == k32RGBAPixelFormat) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return PIXMAN_a8b8g8r8;
#else
    return PIXMAN_r8g8b8a8;
#endif
  }
  return PIXMAN_a8r8g8b8;
}

// For each destination index, the source indices it reads and their weights (summing to 1).
struct Taps {
  std::vector<int32_t> first;  // first source index of destination index i
  std::vector<int32_t> start;  // where i's weights begin in weights
  std::vector<float> weights;
  int32_t count(size_t i) const { return start[i + 1] - start[i]; }
};

Taps BuildTaps(AxisMap map, int32_t dstCount, int32_t srcCount, bool area) {
  Taps taps;
  taps.first.reserve(static_cast<size_t>(dstCount));
  taps.start.reserve(static_cast<size_t>(dstCount) + 1);
  std::vector<double> w;
  for (int32_t i = 0; i < dstCount; ++i) {
    int32_t first = 0;
    w.clear();
    if (area) {
      const double lo = std::max(0.0, i * map.scale + map.offset);
      const double hi = std::min(double(srcCount), (i + 1) * map.scale + map.offset);
      first = std::clamp(static_cast<int32_t>(std::floor(lo)), 0, srcCount - 1);
      for (int32_t j = first; j < srcCount && j < hi; ++j) {
        w.push_back(std::max(0.0, std::min(hi, j + 1.0) - std::max(lo, double(j))));
      }
    } else {
      const double u = (i + 0.5) * map.scale + map.offset - 0.5;
      const double uFloor = std::floor(u);
      const double f = u - uFloor;
      const auto j0 = static_cast<int32_t>(std::clamp(uFloor, 0.0, double(srcCount - 1)));
      const auto j1 = static_cast<int32_t>(std::clamp(uFloor + 1, 0.0, double(srcCount - 1)));
      first = j0;
      w.push_back(j1 != j0 ? 1 - f : 1.0);
      if (j1 != j0) w.push_back(f);
    }
    double total = 0;
    for (double v : w) total += v;
    if (w.empty() || total <= 0) {  // a centre on the very edge: the nearest pixel
      w.assign(1, 1.0);
      total = 1;
    }
    taps.first.push_back(first);
    taps.start.push_back(static_cast<int32_t>(taps.weights.size()));
    for (double v : w) taps.weights.push_back(static_cast<float>(v / total));
  }
  taps.start.push_back(static_cast<int32_t>(taps.weights.size()));
  return taps;
}

// Single precision keeps an average of tens of thousands of pixels within a tenth of a level.
// The passes walk bytes in memory order (four lanes a pixel), whatever the format.
void ResampleSeparable(const Pixels &from, const Pixels &to, AxisMap xMap, AxisMap yMap) {
  const Taps xTaps = BuildTaps(xMap, to.widthPx, from.widthPx, xMap.scale > kBilinearMaxShrink);
  const Taps yTaps = BuildTaps(yMap, to.heightPx, from.heightPx, yMap.scale > kBilinearMaxShrink);
  const size_t laneCount = static_cast<size_t>(from.widthPx) * 4;
  std::vector<float> column(laneCount);  // one row of source columns, filtered vertically
  for (int32_t y = 0; y < to.heightPx; ++y) {
    std::fill(column.begin(), column.end(), 0.0f);
    const float *wy = &yTaps.weights[static_cast<size_t>(yTaps.start[y])];
    for (int32_t t = 0; t < yTaps.count(y); ++t) {
      const auto *__restrict src = reinterpret_cast<const uint8_t *>(from.row(yTaps.first[y] + t));
      const float weight = wy[t];
      float *__restrict lanes = column.data();
      for (size_t i = 0; i < laneCount; ++i) lanes[i] += float(src[i]) * weight;
    }
    uint32_t *out = to.row(y);
    for (int32_t x = 0; x < to.widthPx; ++x) {
      const float *wx = &xTaps.weights[static_cast<size_t>(xTaps.start[x])];
      const float *lanes = &column[static_cast<size_t>(xTaps.first[x]) * 4];
      float sum[4] = {0, 0, 0, 0};
      for (int32_t t = 0; t < xTaps.count(x); ++t, lanes += 4) {
        for (int c = 0; c < 4; ++c) sum[c] += lanes[c] * wx[t];
      }
      uint8_t bytes[4];
      for (int c = 0; c < 4; ++c) bytes[c] = static_cast<uint8_t>(std::clamp(sum[c] + 0.5f, 0.0f, 255.0f));
      uint32_t word;
      std::memcpy(&word, bytes, sizeof word);
      out[x] = ConvertPixel(word, from.pixelFormat, to.pixelFormat);
    }
  }
}

// False when pixman could not take the copy.
bool ResamplePixman(const Pixels &from, const Pixels &to, AxisMap xMap, AxisMap yMap) {
  // Two worlds of one format are both handed over as a8r8g8b8, the format of pixman's fastest
  // paths: the filter treats the four bytes alike.
  const bool sameFormat = from.pixelFormat == to.pixelFormat;
  const pixman_format_code_t fromCode = sameFormat ? PIXMAN_a8r8g8b8 : PixmanFormat(from.pixelFormat);
  const pixman_format_code_t toCode = sameFormat ? PIXMAN_a8r8g8b8 : PixmanFormat(to.pixelFormat);
  pixman_image_t *src =
      pixman_image_create_bits(fromCode, from.widthPx, from.heightPx, from.origin, from.rowBytes);
  pixman_image_t *dst =
      pixman_image_create_bits(toCode, to.widthPx, to.heightPx, to.origin, to.rowBytes);
  bool done = false;
  if (src != nullptr && dst != nullptr) {
    pixman_f_transform floatTransform;
    pixman_f_transform_init_identity(&floatTransform);
    floatTransform.m[0][0] = xMap.scale;
    floatTransform.m[0][2] = xMap.offset;
    floatTransform.m[1][1] = yMap.scale;
    floatTransform.m[1][2] = yMap.offset;
    pixman_transform transform;
    if (pixman_transform_from_pixman_f_transform(&transform, &floatTransform) &&
        pixman_image_set_transform(src, &transform) &&
        pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0)) {
      pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
      pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, to.widthPx,
                               to.heightPx);
      done = true;
    }
  }
  if (src != nullptr) pixman_image_unref(src);
  if (dst != nullptr) pixman_image_unref(dst);
  return done;
}

}  // namespace

void Resample(const Pixels &from, const Pixels &to, AxisMap xMap, AxisMap yMap) {
  const bool bilinear = xMap.scale <= kBilinearMaxShrink && yMap.scale <= kBilinearMaxShrink;
  const double reach = std::max({double(from.widthPx), double(from.heightPx), double(to.widthPx),
                                 double(to.heightPx), std::abs(xMap.offset) + to.widthPx * xMap.scale,
                                 std::abs(yMap.offset) + to.heightPx * yMap.scale});
  if (bilinear && reach <= kPixmanMaxSize && ResamplePixman(from, to, xMap, yMap)) return;
  try {
    ResampleSeparable(from, to, xMap, yMap);
  } catch (...) {
    // Out of memory for the weight tables: the destination keeps what it had.
  }
}

}  // namespace titlefx::draw

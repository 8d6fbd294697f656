/*
 * Writes colours, coverage bitmaps and saved pixels straight into the memory of a graphics world.
 * The constructor checks the world and keeps its base address, row stride and bounds; the drawing
 * calls then test valid(), clip, record the touched rows as damage and write. Blending splits on
 * the destination's alpha: an opaque pixel takes a rounded integer mix, any other goes through
 * BlendStraight, which divides by the resulting alpha. PutRuns copies whole words with no
 * blending, and PixelAt reads without recording damage.
 */
#include "studio/hosting/canvas.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace titlefx::studio {

namespace {

// Channel positions of the two formats. An ARGB word in the machine's byte order is, on a
// little-endian machine, the bytes B, G, R, A.
struct Layout {
  int r, g, b, a;
};

// Finds the ARGB order by storing a known word and looking where each byte lands: a little-endian
// machine stores 3, 2, 1, 0, which gives b=0, g=1, r=2, a=3. Any format other than RGBA is taken
// as ARGB, which holds because the constructor admits just those two.
Layout LayoutOf(uint32_t format) {
  if (format == k32RGBAPixelFormat) return {0, 1, 2, 3};
  const uint32_t probe = 0x00010203u;  // A=0, R=1, G=2, B=3 as bytes of the word
  uint8_t bytes[4];
  std::memcpy(bytes, &probe, 4);
  Layout l{};
  for (int i = 0; i < 4; ++i) {
    if (bytes[i] == 0) l.a = i;
    if (bytes[i] == 1) l.r = i;
    if (bytes[i] == 2) l.g = i;
    if (bytes[i] == 3) l.b = i;
  }
  return l;
}

// The weights a and 255 - a sum to 255, so the result stays within 0 to 255, and the 127 rounds to
// nearest. For s=200, d=100, a=128: (25600 + 12700 + 127) / 255 = 150.
inline uint8_t Mix(uint8_t s, uint8_t d, int a) {
  return static_cast<uint8_t>((s * a + d * (255 - a) + 127) / 255);
}

// Over a pixel that is not opaque (a transparent frame): straight alpha, the colour where alpha
// is partial being the colours' mix weighted by what each covers, never darkened toward the
// transparent pixel's black. Over an opaque pixel this is exactly the blend below.
inline void BlendStraight(uint8_t *p, const Layout &l, int64_t layerAlpha, const int64_t layerColor[3], int64_t full) {
  // layerAlpha and layerColor (colour times alpha) are in units of 1/full; the pixel's alpha is
  // in 1/255.
  const int64_t da = p[l.a];
  const int64_t keep = da * (full - layerAlpha);           // the pixel's share, in 1/(full * 255)
  const int64_t alpha = layerAlpha * 255 + keep;           // the result's alpha, in 1/(full * 255)
  // Layer and pixel are both fully transparent here, and the division below would be by zero.
  if (alpha == 0) return;
  const int ch[3] = {l.r, l.g, l.b};
  for (int c = 0; c < 3; ++c) {
    // Both terms are colour times alpha in the same unit as alpha, so dividing gives a straight
    // colour. With full=255, a channel of 255 at alpha 128 over a channel of 0 at alpha 128 gives
    // keep=16256, alpha=48896, colour 170 and a stored alpha of 192.
    const int64_t num = layerColor[c] * 255 + static_cast<int64_t>(p[ch[c]]) * keep;
    p[ch[c]] = static_cast<uint8_t>(std::min<int64_t>(255, (num + alpha / 2) / alpha));
  }
  p[l.a] = static_cast<uint8_t>((alpha + full / 2) / full);
}

// The test for a full alpha comes first, so a solid source replaces the pixel whatever its old
// alpha was. Callers drop zero alphas before they get here.
inline void BlendPixel(uint8_t *p, const Layout &l, Rgb8 c, int a) {
  if (a >= 255) {
    p[l.r] = c.r;
    p[l.g] = c.g;
    p[l.b] = c.b;
    p[l.a] = 255;
    return;
  }
  if (p[l.a] != 255) {
    const int64_t premultiplied[3] = {int64_t{c.r} * a, int64_t{c.g} * a, int64_t{c.b} * a};
    BlendStraight(p, l, a, premultiplied, 255);
    return;
  }
  p[l.r] = Mix(c.r, p[l.r], a);
  p[l.g] = Mix(c.g, p[l.g], a);
  p[l.b] = Mix(c.b, p[l.b], a);
  // The old alpha is 255 on this path, so the sum is a + (255 - a) and the pixel stays opaque.
  p[l.a] = static_cast<uint8_t>(a + (p[l.a] * (255 - a) + 127) / 255);
}

}  // namespace

// The members are set after the checks have passed, so a rejected world leaves base_ null and
// valid() false.
Canvas::Canvas(GWorldPtr world) {
  if (world == nullptr) return;
  int32_t rowBytes = 0;
  void *base = TitlefxGetPixels(world, &rowBytes);
  Rect bounds{};
  GetPortBounds(world, &bounds);
  uint32_t format = TitlefxGetPixelFormat(world);
  const int width = bounds.right - bounds.left;
  const int height = bounds.bottom - bounds.top;
  // A stride below width * 4 would let one row run into the next. The test also refuses a negative
  // stride, which the size_t offsets used later could not represent.
  if (base == nullptr || width <= 0 || height <= 0 || rowBytes < width * 4 ||
      (format != k32ARGBPixelFormat && format != k32RGBAPixelFormat)) {
    return;
  }
  world_ = world;
  base_ = static_cast<uint8_t *>(base);
  rowBytes_ = rowBytes;
  bounds_ = bounds;
  format_ = format;
}

void Canvas::Clear(Rgb8 color) {
  if (!valid()) return;
  const Layout l = LayoutOf(format_);
  uint8_t px[4];
  px[l.r] = color.r;
  px[l.g] = color.g;
  px[l.b] = color.b;
  px[l.a] = 255;
  // Copying the bytes into a word keeps their memory order, so storing the word writes the right
  // channels on either byte order. Bytes between the row's last pixel and the next row are left
  // alone.
  uint32_t word;
  std::memcpy(&word, px, 4);
  const int width = bounds_.right - bounds_.left;
  const int height = bounds_.bottom - bounds_.top;
  TitlefxAddDamage(world_, bounds_.top, bounds_.bottom);
  for (int y = 0; y < height; ++y) {
    auto *row = reinterpret_cast<uint32_t *>(base_ + static_cast<size_t>(y) * rowBytes_);
    std::fill(row, row + width, word);
  }
}

template <typename Row>
void Canvas::ForEachRow(long long left, long long top, long long right, long long bottom, Row row) {
  left = std::max<long long>(left, bounds_.left);
  top = std::max<long long>(top, bounds_.top);
  right = std::min<long long>(right, bounds_.right);
  bottom = std::min<long long>(bottom, bounds_.bottom);
  // Returning before the damage call means that a shape wholly outside the world marks no rows as
  // drawn.
  if (left >= right || top >= bottom) return;
  TitlefxAddDamage(world_, static_cast<int32_t>(top), static_cast<int32_t>(bottom));
  for (long long y = top; y < bottom; ++y) {
    row(base_ + static_cast<size_t>(y - bounds_.top) * rowBytes_ + static_cast<size_t>(left - bounds_.left) * 4, y,
        left, right - left);
  }
}

// An alpha of 0 or less draws nothing and one above 255 counts as 255. The rectangle may be empty
// or reach outside the world, since ForEachRow clips it.
void Canvas::BlendRect(int left, int top, int right, int bottom, Rgb8 color, int alpha) {
  if (!valid() || alpha <= 0) return;
  alpha = std::min(alpha, 255);
  const Layout l = LayoutOf(format_);
  ForEachRow(left, top, right, bottom, [=](uint8_t *p, long long, long long, long long count) {
    for (long long i = 0; i < count; ++i, p += 4) BlendPixel(p, l, color, alpha);
  });
}

void Canvas::BlendCoverage(int x, int y, const uint8_t *coverage, int width, int height, int pitch,
                           Rgb8 color, int opacity) {
  if (!valid() || coverage == nullptr || opacity <= 0 || width <= 0 || height <= 0) return;
  opacity = std::min(opacity, 255);
  const Layout l = LayoutOf(format_);
  // Widening before the addition keeps x + width from overflowing an int when the position is
  // extreme.
  ForEachRow(x, y, static_cast<long long>(x) + width, static_cast<long long>(y) + height,
             [=](uint8_t *p, long long py, long long px, long long count) {
    // Skips the part of the bitmap that clipping cut off: placed at x = -3 in a world starting at
    // 0, the row begins at px = 0 and reads from coverage column 3.
    const uint8_t *src = coverage + (py - y) * pitch + (px - x);
    for (long long i = 0; i < count; ++i, ++src, p += 4) {
      const int c = *src;
      if (c == 0) continue;
      // Coverage 128 at opacity 128 gives 64. Faint products can round to 0, such as coverage 1 at
      // opacity 100, and those pixels are then skipped.
      const int a = opacity == 255 ? c : (c * opacity + 127) / 255;
      if (a != 0) BlendPixel(p, l, color, a);
    }
  });
}

void Canvas::BlendCoveragePair(int x, int y, const uint8_t *top, const uint8_t *under, int width, int height,
                               int pitch, Rgb8 topColor, Rgb8 underColor, int opacity) {
  if (!valid() || top == nullptr || under == nullptr || opacity <= 0 || width <= 0 || height <= 0) return;
  opacity = std::min(opacity, 255);
  const Layout l = LayoutOf(format_);
  const int tc[3] = {topColor.r, topColor.g, topColor.b};
  const int uc[3] = {underColor.r, underColor.g, underColor.b};
  const int ch[3] = {l.r, l.g, l.b};
  // Opacity times coverage has this as its maximum, so the layer keeps full precision and is
  // rounded once, at the final division.
  constexpr int kFull = 255 * 255;
  ForEachRow(x, y, static_cast<long long>(x) + width, static_cast<long long>(y) + height,
             [=](uint8_t *p, long long py, long long px, long long count) {
    const size_t row = static_cast<size_t>(py - y) * pitch + static_cast<size_t>(px - x);
    const uint8_t *t = top + row;
    const uint8_t *u = under + row;
    for (long long i = 0; i < count; ++i, ++t, ++u, p += 4) {
      const int T = *t;
      if (T == 0 && *u == 0) continue;
      // The layer: alpha T + U' where U' is the under coverage the top leaves visible; its
      // colour times its alpha is topColor * T + underColor * U'. Faded by the opacity and put
      // over the pixel, with no division by the layer's alpha.
      const int U = (*u * (255 - T) + 127) / 255;
      if (p[l.a] != 255) {
        int64_t premultiplied[3];
        // 64-bit because BlendStraight multiplies these by 255 again, which can reach about 4.2
        // billion, beyond a signed 32-bit int.
        for (int c = 0; c < 3; ++c) premultiplied[c] = int64_t{opacity} * (tc[c] * T + uc[c] * U);
        BlendStraight(p, l, int64_t{opacity} * (T + U), premultiplied, kFull);
        continue;
      }
      const int keep = kFull - opacity * (T + U);
      for (int c = 0; c < 3; ++c) {
        p[ch[c]] = static_cast<uint8_t>((p[ch[c]] * keep + opacity * (tc[c] * T + uc[c] * U) + kFull / 2) / kFull);
      }
      const int a = (opacity * (T + U) + 127) / 255;
      p[l.a] = static_cast<uint8_t>(a + (p[l.a] * (255 - a) + 127) / 255);
    }
  });
}

// Clips by itself instead of through ForEachRow, then picks a formula for each pixel by
// destination alpha, opacity and source alpha. The special cases for full opacity or an opaque
// source are simpler forms of the general blend at the end.
void Canvas::BlendPremultiplied(int x, int y, const uint8_t *rgba, int width, int height, int pitch, int opacity) {
  if (!valid() || rgba == nullptr || opacity <= 0 || width <= 0 || height <= 0) return;
  opacity = std::min(opacity, 255);
  const long long x0 = std::max<long long>(x, bounds_.left);
  const long long y0 = std::max<long long>(y, bounds_.top);
  const long long x1 = std::min<long long>(static_cast<long long>(x) + width, bounds_.right);
  const long long y1 = std::min<long long>(static_cast<long long>(y) + height, bounds_.bottom);
  if (x0 >= x1 || y0 >= y1) return;
  TitlefxAddDamage(world_, static_cast<int32_t>(y0), static_cast<int32_t>(y1));
  const Layout l = LayoutOf(format_);
  const int ch[3] = {l.r, l.g, l.b};
  constexpr int kFull = 255 * 255;
  for (long long py = y0; py < y1; ++py) {
    const uint8_t *s = rgba + static_cast<size_t>(py - y) * pitch + static_cast<size_t>(x0 - x) * 4;
    uint8_t *p = base_ + static_cast<size_t>(py - bounds_.top) * rowBytes_ +
                 static_cast<size_t>(x0 - bounds_.left) * 4;
    for (long long px = x0; px < x1; ++px, s += 4, p += 4) {
      const int A = s[3];
      if (A == 0) continue;
      if (p[l.a] != 255) {
        int64_t premultiplied[3];
        // The source colour already holds its alpha, so a factor of 255 brings it to units of
        // 1/kFull. Capping it at A keeps a channel larger than its alpha from counting as more
        // than full colour.
        for (int c = 0; c < 3; ++c) premultiplied[c] = int64_t{opacity} * 255 * std::min<int>(s[c], A);
        BlendStraight(p, l, int64_t{opacity} * A, premultiplied, kFull);
        continue;
      }
      if (opacity == 255) {
        if (A == 255) {  // opaque: the source itself
          p[l.r] = s[0];
          p[l.g] = s[1];
          p[l.b] = s[2];
          p[l.a] = 255;
          continue;
        }
        const int rest = 255 - A;
        for (int c = 0; c < 3; ++c) {
          // The source is added unscaled because it is premultiplied: s=100, A=128 over 200 gives
          // 100 + 100 = 200.
          p[ch[c]] = static_cast<uint8_t>(std::min(255, std::min<int>(s[c], A) + (p[ch[c]] * rest + 127) / 255));
        }
        p[l.a] = static_cast<uint8_t>(A + (p[l.a] * rest + 127) / 255);
        continue;
      }
      if (A == 255) {  // opaque: the source faded over the pixel
        const int rest = 255 - opacity;
        for (int c = 0; c < 3; ++c) p[ch[c]] = static_cast<uint8_t>((s[c] * opacity + p[ch[c]] * rest + 127) / 255);
        p[l.a] = static_cast<uint8_t>(opacity + (p[l.a] * rest + 127) / 255);
        continue;
      }
      // The source is premultiplied: colour times opacity over the pixel times what it leaves.
      const int keep = kFull - opacity * A;
      for (int c = 0; c < 3; ++c) {
        const int v = (p[ch[c]] * keep + opacity * 255 * std::min<int>(s[c], A) + kFull / 2) / kFull;
        p[ch[c]] = static_cast<uint8_t>(std::min(v, 255));
      }
      const int a = (opacity * A + 127) / 255;
      p[l.a] = static_cast<uint8_t>(a + (p[l.a] * (255 - a) + 127) / 255);
    }
  }
}

// Returns the channels as stored, without weighting them by the pixel's alpha.
Rgb8 Canvas::PixelAt(int x, int y) const {
  if (!valid() || x < bounds_.left || x >= bounds_.right || y < bounds_.top || y >= bounds_.bottom) {
    return {};
  }
  const Layout l = LayoutOf(format_);
  const uint8_t *p = base_ + static_cast<size_t>(y - bounds_.top) * rowBytes_ +
                     static_cast<size_t>(x - bounds_.left) * 4;
  return {p[l.r], p[l.g], p[l.b]};
}

// The damage is the caller's top and bottom as given, not derived from the runs, so that range has
// to cover the rows the runs touch. Alpha is copied along with the colour.
void Canvas::PutRuns(const PixelRun *runs, size_t count, const uint32_t *pixels, int top, int bottom) {
  if (!valid() || runs == nullptr || pixels == nullptr || count == 0) return;
  TitlefxAddDamage(world_, top, bottom);
  for (size_t i = 0; i < count; ++i) {
    const PixelRun &r = runs[i];
    if (r.y < bounds_.top || r.y >= bounds_.bottom || r.length <= 0) continue;
    const long long x0 = std::max<long long>(r.x, bounds_.left);
    const long long x1 = std::min<long long>(static_cast<long long>(r.x) + r.length, bounds_.right);
    // A run wholly to one side of the world must stop here, since a negative x1 - x0 would become
    // a huge size_t in the copy.
    if (x0 >= x1) continue;
    // With left bound 0, a run at x=-4 of length 10 and first=50 copies 6 words, starting at
    // pixels[54].
    std::memcpy(base_ + static_cast<size_t>(r.y - bounds_.top) * rowBytes_ + static_cast<size_t>(x0 - bounds_.left) * 4,
                pixels + r.first + static_cast<size_t>(x0 - r.x), static_cast<size_t>(x1 - x0) * 4);
  }
}

// Coverage serves directly as alpha. Where runs overlap, the colour is blended once for each run,
// so shared pixels come out stronger.
void Canvas::BlendCoverageRuns(const PixelRun *runs, size_t count, const uint8_t *coverage, Rgb8 color, int top,
                               int bottom) {
  if (!valid() || runs == nullptr || coverage == nullptr || count == 0) return;
  TitlefxAddDamage(world_, top, bottom);
  const Layout l = LayoutOf(format_);
  for (size_t i = 0; i < count; ++i) {
    const PixelRun &r = runs[i];
    if (r.y < bounds_.top || r.y >= bounds_.bottom || r.length <= 0) continue;
    const long long x0 = std::max<long long>(r.x, bounds_.left);
    const long long x1 = std::min<long long>(static_cast<long long>(r.x) + r.length, bounds_.right);
    const uint8_t *src = coverage + r.first + static_cast<size_t>(x0 - r.x);
    uint8_t *p = base_ + static_cast<size_t>(r.y - bounds_.top) * rowBytes_ + static_cast<size_t>(x0 - bounds_.left) * 4;
    for (long long x = x0; x < x1; ++x, ++src, p += 4) {
      if (*src != 0) BlendPixel(p, l, color, *src);
    }
  }
}

}  // namespace titlefx::studio

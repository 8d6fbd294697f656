// EraseRect, CopyBits and OffsetRect on real pixel buffers.
#include "tests/draw/draw_test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>

namespace titlefx::drawtest {
namespace {

constexpr int16_t kMin = INT16_MIN;
constexpr int16_t kMax = INT16_MAX;

constexpr Rgba kWhite{255, 255, 255, 255};
constexpr Rgba kBlack{0, 0, 0, 255};

// Makes a world current for the life of the object and restores the previous port after.
class CurrentPort {
 public:
  explicit CurrentPort(GWorldPtr world) {
    GetGWorld(&savedPort_, &savedDevice_);
    SetGWorld(world, nullptr);
  }
  ~CurrentPort() { SetGWorld(savedPort_, savedDevice_); }

 private:
  CGrafPtr savedPort_ = nullptr;
  GDHandle savedDevice_ = nullptr;
};

Rgba Rgb(const RGBColor &c) { return Rgba{uint8_t(c.red >> 8), uint8_t(c.green >> 8), uint8_t(c.blue >> 8), 255}; }

// Rectangles a caller might hand over by mistake or by malice, against a port whose bounds are
// (top 20, left 10, bottom 52, right 50).
struct HostileRect {
  const char *name;
  Rect rect;
};
constexpr HostileRect kHostileRects[] = {
    {"whole port", {20, 10, 52, 50}},
    {"empty", {30, 30, 30, 30}},
    {"inverted", {40, 40, 30, 30}},
    {"inverted horizontally only", {25, 45, 45, 15}},
    {"far outside", {1000, 1000, 2000, 2000}},
    {"far outside, negative", {-2000, -2000, -1000, -1000}},
    {"just left of the port", {20, 0, 52, 10}},
    {"just below the port", {52, 10, 80, 50}},
    {"straddling the top left corner", {0, 0, 25, 15}},
    {"straddling the bottom right corner", {45, 40, 100, 100}},
    {"int16 extremes", {kMin, kMin, kMax, kMax}},
    {"int16 extremes inverted", {kMax, kMax, kMin, kMin}},
    {"from the minimum to inside", {kMin, kMin, 30, 30}},
    {"from inside to the maximum", {30, 30, kMax, kMax}},
    {"one pixel", {21, 11, 22, 12}},
    {"a thin column", {kMin, 49, kMax, 50}},
};

constexpr Rect kPortBounds{20, 10, 52, 50};

TEST(EraseRect, FillsTheBackColourClippedToThePortAndNothingElse) {
  for (const uint32_t format : {uint32_t{k32ARGBPixelFormat}, uint32_t{k32RGBAPixelFormat}}) {
    for (const HostileRect &c : kHostileRects) {
      SCOPED_TRACE(std::string(c.name) + " " + RectText(c.rect) +
                   (format == k32RGBAPixelFormat ? " RGBA" : " ARGB"));
      GuardedWorld world(format, kPortBounds);
      FillPattern(world.get());
      Picture expected = Snapshot(world.get());
      const RGBColor back{0x1234, 0xABCD, 0x7F00};
      for (int y = kPortBounds.top; y < kPortBounds.bottom; ++y) {
        for (int x = kPortBounds.left; x < kPortBounds.right; ++x) {
          if (x >= c.rect.left && x < c.rect.right && y >= c.rect.top && y < c.rect.bottom) {
            expected.at(x - kPortBounds.left, y - kPortBounds.top) = Rgb(back);
          }
        }
      }
      {
        CurrentPort current(world.get());
        RGBBackColor(&back);
        EraseRect(&c.rect);
      }
      const Difference d = Compare(Snapshot(world.get()), expected);
      EXPECT_EQ(d.maxChannel, 0) << "first wrong pixel at " << d.x << "," << d.y;
      EXPECT_TRUE(world.GuardsIntact());
    }
  }
}

TEST(EraseRect, UsesTheHighByteOfEachChannel) {
  struct Case {
    RGBColor color;
    Rgba expected;
  };
  const Case cases[] = {
      {{0xFFFF, 0xFFFF, 0xFFFF}, kWhite},
      {{0, 0, 0}, kBlack},
      {{0xEA00, 0xEA00, 0xEA00}, {0xEA, 0xEA, 0xEA, 255}},
      {{0x00FF, 0x0100, 0x80FF}, {0x00, 0x01, 0x80, 255}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.expected);
    GuardedWorld world(k32ARGBPixelFormat, Rect{0, 0, 4, 4});
    CurrentPort current(world.get());
    RGBBackColor(&c.color);
    const Rect all{0, 0, 4, 4};
    EraseRect(&all);
    EXPECT_EQ(GetPixel(world.get(), 3, 3), c.expected);
  }
}

TEST(EraseRect, FillsAWholeOwnedWorld) {
  // A world of NewGWorld's own, full width: one span in memory.
  GWorldPtr world = nullptr;
  const Rect bounds{0, 0, 9, 33};
  ASSERT_EQ(NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), noErr);
  {
    CurrentPort current(world);
    const RGBColor back{0x4000, 0x8000, 0xC000};
    RGBBackColor(&back);
    EraseRect(&bounds);
  }
  const Picture p = Snapshot(world);
  for (const Rgba &px : p.pixels) ASSERT_EQ(px, (Rgba{0x40, 0x80, 0xC0, 255}));
  DisposeGWorld(world);
}

TEST(EraseRect, WithNoCurrentPortDrawsNothing) {
  GuardedWorld world(k32ARGBPixelFormat, kPortBounds);
  FillPattern(world.get());
  const Picture before = Snapshot(world.get());
  CurrentPort none(nullptr);
  EraseRect(&kPortBounds);
  EraseRect(nullptr);
  EXPECT_EQ(Compare(Snapshot(world.get()), before).maxChannel, 0);
}

// CopyBits against the reference, for equal and different sizes, across hostile rectangles
// on either side, both ways round between offset ports.
TEST(CopyBits, MatchesTheReferenceWhateverTheRectangles) {
  const Rect srcBounds{-8, 5, 24, 37};  // 32 × 32, offset from the origin
  struct Pair {
    const char *name;
    Rect srcRect;
    Rect dstRect;
  };
  std::vector<Pair> pairs = {
      {"whole onto whole, scaled", srcBounds, kPortBounds},
      {"same size, inside", {-8, 5, 24, 37}, {20, 10, 52, 42}},
      {"same size, sticking out of both", {-20, -5, 12, 27}, {30, 30, 62, 62}},
      {"2x up", {0, 10, 16, 30}, {20, 10, 52, 50}},
      {"non-integer up", {-8, 5, 3, 19}, {21, 11, 50, 49}},
      {"down", {-8, 5, 24, 37}, {25, 15, 38, 26}},
      {"source rect half outside the source port", {-30, -10, 10, 20}, kPortBounds},
      {"source rect wholly outside the source port", {100, 100, 120, 120}, kPortBounds},
  };
  for (const HostileRect &h : kHostileRects) {
    pairs.push_back({h.name, srcBounds, h.rect});      // hostile destination
    pairs.push_back({h.name, h.rect, kPortBounds});    // hostile source
    pairs.push_back({h.name, h.rect, h.rect});         // both, same size
  }
  for (const Pair &p : pairs) {
    SCOPED_TRACE(std::string(p.name) + ": " + RectText(p.srcRect) + " -> " + RectText(p.dstRect));
    GuardedWorld src(k32ARGBPixelFormat, srcBounds);
    GuardedWorld dst(k32ARGBPixelFormat, kPortBounds);
    FillPattern(src.get());
    FillSolid(dst.get(), Rgba{1, 2, 3, 255});
    const Picture expected = ReferenceCopyBits(src.get(), dst.get(), p.srcRect, p.dstRect);
    CopyBits(src.map(), dst.map(), &p.srcRect, &p.dstRect, 0, nullptr);
    const bool sameSize = p.srcRect.right - p.srcRect.left == p.dstRect.right - p.dstRect.left &&
                          p.srcRect.bottom - p.srcRect.top == p.dstRect.bottom - p.dstRect.top;
    const Difference d = Compare(Snapshot(dst.get()), expected);
    // An unscaled copy is exact.
    EXPECT_LE(d.maxChannel, sameSize ? 0 : kFilterTolerance) << "worst pixel at " << d.x << "," << d.y;
    EXPECT_TRUE(src.GuardsIntact());
    EXPECT_TRUE(dst.GuardsIntact());
  }
}

// Scaled copies of a known pattern: where its corners and edges land.
TEST(CopyBits, ScaledPatternLandsWhereItShould) {
  struct Case {
    const char *name;
    int srcW, srcH, dstW, dstH;
  };
  const Case cases[] = {
      {"2x", 16, 9, 32, 18},
      {"1280x720 to 1920x1080 in small (1.5x)", 32, 18, 48, 27},
      {"non-integer 7/3", 9, 6, 21, 14},
      {"halving", 40, 24, 20, 12},
      {"stretching one way, squeezing the other", 10, 30, 25, 12},
      {"a single source pixel", 1, 1, 7, 5},
      {"a third", 48, 30, 16, 10},
      {"by 4.5 one way, enlarged the other", 45, 9, 10, 14},
      {"just past halving", 41, 25, 20, 12},
      {"all onto one pixel", 17, 13, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GuardedWorld src(k32ARGBPixelFormat, Rect{0, 0, int16_t(c.srcH), int16_t(c.srcW)});
    GuardedWorld dst(k32ARGBPixelFormat, Rect{0, 0, int16_t(c.dstH), int16_t(c.dstW)});
    FillPattern(src.get());
    Rect sr, dr;
    GetPortBounds(src.get(), &sr);
    GetPortBounds(dst.get(), &dr);
    const Picture expected = ReferenceCopyBits(src.get(), dst.get(), sr, dr);
    CopyBits(src.map(), dst.map(), &sr, &dr, 0, nullptr);
    const Picture got = Snapshot(dst.get());
    const Difference d = Compare(got, expected);
    EXPECT_LE(d.maxChannel, kFilterTolerance) << "worst pixel at " << d.x << "," << d.y;
    if (c.dstW >= c.srcW && c.dstH >= c.srcH) {
      // Enlarging, the corner pixels' centres fall within half a source pixel of the source's
      // corners, where the repeated edge makes them exact copies.
      EXPECT_EQ(got.at(0, 0), PatternPixel(0, 0));
      EXPECT_EQ(got.at(c.dstW - 1, 0), PatternPixel(c.srcW - 1, 0));
      EXPECT_EQ(got.at(0, c.dstH - 1), PatternPixel(0, c.srcH - 1));
      EXPECT_EQ(got.at(c.dstW - 1, c.dstH - 1), PatternPixel(c.srcW - 1, c.srcH - 1));
    }
    EXPECT_TRUE(dst.GuardsIntact());
  }
}

TEST(CopyBits, ScaledUniformColourStaysUniformToTheEdges) {
  // No darkening at the borders: the source's edges repeat outwards.
  const Rgba colour{200, 100, 50, 255};
  const Rect sizes[][2] = {
      {{0, 0, 72, 128}, {0, 0, 108, 192}},
      {{0, 0, 108, 192}, {0, 0, 72, 128}},
      {{0, 0, 5, 3}, {0, 0, 37, 41}},
      {{0, 0, 90, 160}, {0, 0, 9, 16}},
      {{0, 0, 7, 300}, {0, 0, 21, 11}},
  };
  for (const auto &s : sizes) {
    SCOPED_TRACE(RectText(s[0]) + " -> " + RectText(s[1]));
    GuardedWorld src(k32ARGBPixelFormat, s[0]);
    GuardedWorld dst(k32ARGBPixelFormat, s[1]);
    FillSolid(src.get(), colour);
    CopyBits(src.map(), dst.map(), &s[0], &s[1], 0, nullptr);
    for (const Rgba &px : Snapshot(dst.get()).pixels) ASSERT_EQ(px, colour);
  }
}

TEST(CopyBits, EnlargingByTwoRepeatsEachPixelNearItsCentre) {
  // Every destination centre lies a quarter pixel from a source centre: 3/4 of the nearer
  // source pixel and 1/4 of the other, the end pixels repeated outwards.
  GuardedWorld src(k32ARGBPixelFormat, Rect{0, 0, 1, 4});
  GuardedWorld dst(k32ARGBPixelFormat, Rect{0, 0, 2, 8});
  const uint8_t values[4] = {0, 200, 40, 120};
  for (int x = 0; x < 4; ++x) SetPixel(src.get(), x, 0, Rgba{values[x], 0, 0, 255});
  const Rect sr{0, 0, 1, 4}, dr{0, 0, 2, 8};
  CopyBits(src.map(), dst.map(), &sr, &dr, 0, nullptr);
  const int expected[8] = {0, 50, 150, 160, 80, 60, 100, 120};
  for (int x = 0; x < 8; ++x) {
    SCOPED_TRACE(x);
    EXPECT_NEAR(GetPixel(dst.get(), x, 0).r, expected[x], 1);
    EXPECT_NEAR(GetPixel(dst.get(), x, 1).r, expected[x], 1);
  }
}

TEST(CopyBits, ShrinkingByMoreThanTwoAveragesEverySourcePixel) {
  // A one-pixel checkerboard shrunk by 4 or more is an even grey everywhere: a filter that
  // sampled only some source pixels would give black, white or stripes.
  const int factors[] = {4, 5, 8};
  for (const int f : factors) {
    SCOPED_TRACE(f);
    const int16_t dstW = 6, dstH = 4;
    GuardedWorld src(k32ARGBPixelFormat, Rect{0, 0, int16_t(dstH * f), int16_t(dstW * f)});
    GuardedWorld dst(k32ARGBPixelFormat, Rect{0, 0, dstH, dstW});
    for (int y = 0; y < dstH * f; ++y) {
      for (int x = 0; x < dstW * f; ++x) SetPixel(src.get(), x, y, (x + y) % 2 ? kWhite : kBlack);
    }
    const Rect sr{0, 0, int16_t(dstH * f), int16_t(dstW * f)}, dr{0, 0, dstH, dstW};
    CopyBits(src.map(), dst.map(), &sr, &dr, 0, nullptr);
    // With an odd factor each block holds one more of one colour than of the other.
    const double whiteShare = f % 2 ? (f * f / 2) / double(f * f) : 0.5;
    for (const Rgba &px : Snapshot(dst.get()).pixels) {
      ASSERT_GE(px.r, 255 * std::min(whiteShare, 1 - whiteShare) - 1);
      ASSERT_LE(px.r, 255 * std::max(whiteShare, 1 - whiteShare) + 1);
      ASSERT_EQ(px.a, 255);
    }
    EXPECT_TRUE(dst.GuardsIntact());
  }
}

TEST(CopyBits, SizesBeyondPixmansCoordinatesMatchTheReference) {
  // Rows wider than 16.16 fixed point addresses exactly: the separable path takes them.
  struct Case {
    const char *name;
    int16_t srcW, dstW;
  };
  const Case cases[] = {
      {"enlarging", 20000, 30001},
      {"shrinking a little", 30001, 20000},
      {"shrinking a lot", 32000, 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GuardedWorld src(k32RGBAPixelFormat, Rect{0, 0, 3, c.srcW});
    GuardedWorld dst(k32ARGBPixelFormat, Rect{0, 0, 2, c.dstW});
    FillPattern(src.get());
    const Rect sr{0, 0, 3, c.srcW}, dr{0, 0, 2, c.dstW};
    const Picture expected = ReferenceCopyBits(src.get(), dst.get(), sr, dr);
    CopyBits(src.map(), dst.map(), &sr, &dr, 0, nullptr);
    const Difference d = Compare(Snapshot(dst.get()), expected);
    EXPECT_LE(d.maxChannel, kFilterTolerance) << "worst pixel at " << d.x << "," << d.y;
    EXPECT_TRUE(src.GuardsIntact());
    EXPECT_TRUE(dst.GuardsIntact());
  }
}

TEST(CopyBits, FrameRectOffsetFromTheOrigin) {
  // The destination's pixel (0, 0) is port point (10, 20): a full-frame copy must start there.
  const Rect srcBounds{0, 0, 16, 24};
  GuardedWorld src(k32ARGBPixelFormat, srcBounds);
  GuardedWorld dst(k32ARGBPixelFormat, kPortBounds);  // 40 × 32 at (10, 20)
  FillPattern(src.get());
  struct Case {
    const char *name;
    Rect srcRect, dstRect;
    int dstX, dstY;  // buffer pixel that receives source pixel (0, 0)
  };
  const Case cases[] = {
      {"unscaled at the port's corner", {0, 0, 16, 24}, {20, 10, 36, 34}, 0, 0},
      {"unscaled, moved inside", {0, 0, 16, 24}, {25, 13, 41, 37}, 3, 5},
      {"scaled over the whole port", srcBounds, kPortBounds, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FillSolid(dst.get(), kBlack);
    const Picture expected = ReferenceCopyBits(src.get(), dst.get(), c.srcRect, c.dstRect);
    CopyBits(src.map(), dst.map(), &c.srcRect, &c.dstRect, 0, nullptr);
    const Picture got = Snapshot(dst.get());
    EXPECT_LE(Compare(got, expected).maxChannel, kFilterTolerance);
    EXPECT_EQ(got.at(c.dstX, c.dstY), PatternPixel(0, 0));
    EXPECT_TRUE(dst.GuardsIntact());
  }
}

// The same drawing into ARGB words and RGBA bytes, and across the two, gives one picture.
TEST(CopyBits, ArgbAndRgbaBuffersGiveTheSamePicture) {
  const uint32_t formats[] = {k32ARGBPixelFormat, k32RGBAPixelFormat};
  const Rect srcBounds{0, 0, 18, 32};
  const Rect dstBounds{0, 0, 27, 48};
  struct Op {
    const char *name;
    Rect srcRect, dstRect;
  };
  const Op ops[] = {
      {"scaled", srcBounds, dstBounds},
      {"unscaled", {0, 0, 18, 32}, {4, 7, 22, 39}},
      {"scaled down part", {2, 3, 16, 29}, {1, 1, 8, 12}},
  };
  for (const Op &op : ops) {
    std::vector<Picture> pictures;
    for (const uint32_t sf : formats) {
      for (const uint32_t df : formats) {
        GuardedWorld src(sf, srcBounds);
        GuardedWorld dst(df, dstBounds);
        FillPattern(src.get());
        {
          CurrentPort current(dst.get());
          const RGBColor back{0x2000, 0x9000, 0xF000};
          RGBBackColor(&back);
          const Rect band{10, 0, 20, 48};
          EraseRect(&band);
        }
        CopyBits(src.map(), dst.map(), &op.srcRect, &op.dstRect, 0, nullptr);
        pictures.push_back(Snapshot(dst.get()));
      }
    }
    for (size_t i = 1; i < pictures.size(); ++i) {
      SCOPED_TRACE(std::string(op.name) + ", combination " + std::to_string(i));
      // Across formats pixman may take another path; within one format, bit for bit.
      EXPECT_LE(Compare(pictures[i], pictures[0]).maxChannel, i == 3 ? 0 : 1);
    }
  }
}

TEST(CopyBits, WithinOneWorldCopiesFromTheOriginalPixels) {
  struct Case {
    const char *name;
    Rect srcRect, dstRect;
  };
  const Case cases[] = {
      {"one pixel right", {0, 0, 16, 15}, {0, 1, 16, 16}},
      {"one pixel left", {0, 1, 16, 16}, {0, 0, 16, 15}},
      {"down and right", {0, 0, 12, 12}, {3, 2, 15, 14}},
      {"up", {4, 0, 16, 16}, {0, 0, 12, 16}},
      {"scaled onto itself", {0, 0, 8, 8}, {0, 0, 16, 16}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GuardedWorld world(k32ARGBPixelFormat, Rect{0, 0, 16, 16});
    FillPattern(world.get());
    // The reference reads from an untouched copy.
    GuardedWorld original(k32ARGBPixelFormat, Rect{0, 0, 16, 16});
    FillPattern(original.get());
    Picture expected = ReferenceCopyBits(original.get(), world.get(), c.srcRect, c.dstRect);
    CopyBits(world.map(), world.map(), &c.srcRect, &c.dstRect, 0, nullptr);
    EXPECT_LE(Compare(Snapshot(world.get()), expected).maxChannel, kFilterTolerance);
    EXPECT_TRUE(world.GuardsIntact());
  }
}

TEST(CopyBits, DoesNothingForOtherModesOrMissingArguments) {
  GuardedWorld src(k32ARGBPixelFormat, Rect{0, 0, 8, 8});
  GuardedWorld dst(k32ARGBPixelFormat, Rect{0, 0, 8, 8});
  FillPattern(src.get());
  const Rect all{0, 0, 8, 8};
  CopyBits(src.map(), dst.map(), &all, &all, 1, nullptr);
  CopyBits(src.map(), dst.map(), &all, &all, 36, nullptr);
  CopyBits(nullptr, dst.map(), &all, &all, 0, nullptr);
  CopyBits(src.map(), nullptr, &all, &all, 0, nullptr);
  CopyBits(src.map(), dst.map(), nullptr, &all, 0, nullptr);
  CopyBits(src.map(), dst.map(), &all, nullptr, 0, nullptr);
  for (const Rgba &px : Snapshot(dst.get()).pixels) ASSERT_EQ(px, kBlack);
}

TEST(CopyBits, FullHdFrameScaledIntoOwnedWorlds) {
  // Worlds of NewGWorld's own at video sizes (AddressSanitizer watches their edges).
  GWorldPtr src = nullptr, dst = nullptr;
  const Rect srcBounds{0, 0, 720, 1280}, dstBounds{0, 0, 1080, 1920};
  ASSERT_EQ(NewGWorld(&src, 32, &srcBounds, nullptr, nullptr, 0), noErr);
  ASSERT_EQ(NewGWorld(&dst, 32, &dstBounds, nullptr, nullptr, 0), noErr);
  FillPattern(src);
  CopyBits(GetPortBitMapForCopyBits(src), GetPortBitMapForCopyBits(dst), &srcBounds, &dstBounds,
           0, nullptr);
  // The reference on a lattice of pixels (the whole frame would be slow), corners included.
  int worst = 0;
  for (int y = 0; y < 1080; y += (y == 0 || y >= 1078) ? 1 : 97) {
    for (int x = 0; x < 1920; x += (x == 0 || x >= 1918) ? 1 : 89) {
      Rgba want;
      ASSERT_TRUE(ReferencePixel(src, srcBounds, dstBounds, x, y, &want));
      const Rgba got = GetPixel(dst, x, y);
      worst = std::max({worst, std::abs(got.r - want.r), std::abs(got.g - want.g),
                        std::abs(got.b - want.b), std::abs(got.a - want.a)});
    }
  }
  EXPECT_LE(worst, kFilterTolerance);
  EXPECT_EQ(GetPixel(dst, 0, 0), PatternPixel(0, 0));
  EXPECT_EQ(GetPixel(dst, 1919, 1079), PatternPixel(1279, 719));
  DisposeGWorld(src);
  DisposeGWorld(dst);
}

TEST(OffsetRect, MovesBothSidesIn16Bits) {
  struct Case {
    Rect in;
    int16_t dh, dv;
    Rect out;
  };
  const Case cases[] = {
      {{0, 0, 10, 20}, 5, 7, {7, 5, 17, 25}},
      {{-5, -5, 5, 5}, -3, 2, {-3, -8, 7, 2}},
      {{0, 0, 0, 0}, 0, 0, {0, 0, 0, 0}},
      {{0, 32760, 10, 32767}, 10, 0, {0, int16_t(-32766), 10, int16_t(-32759)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(RectText(c.in));
    Rect r = c.in;
    OffsetRect(&r, c.dh, c.dv);
    EXPECT_EQ(RectText(r), RectText(c.out));
  }
  OffsetRect(nullptr, 1, 1);  // ignored
}

}  // namespace
}  // namespace titlefx::drawtest

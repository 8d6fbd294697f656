// Colour glyphs of the formats no installed font brings: COLR v0 layers and sbix bitmaps, from
// the two small fonts in fonts/ (made by fonts/make_colour_fonts.py). This program reads its
// fonts through a fontconfig file of its own that adds that folder to the machine's fonts, so
// the tests elsewhere see only what the install step installs.
//
// Each font draws U+E000 as a square an em wide: red, its bottom-right quarter blue.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "studio/hosting/canvas.h"
#include "studio/hosting/text_engine.h"

namespace titlefx::studio {
namespace {

const std::string kSquare = "\xEE\x80\x80";  // U+E000
constexpr Rgb8 kRed = {0xE0, 0x20, 0x20}, kBlue = {0x20, 0x40, 0xE0};
constexpr float kSize = 64.0f;
constexpr float kX = 20.0f, kY = 90.0f;

class World {
 public:
  World() {
    Rect bounds = {0, 0, 130, 130};
    NewGWorld(&world_, 32, &bounds, nullptr, nullptr, 0);
    Canvas(world_).Clear({0, 0, 0});
  }
  ~World() { DisposeGWorld(world_); }
  Canvas canvas() const { return Canvas(world_); }

 private:
  GWorldPtr world_ = nullptr;
};

struct Format {
  const char *name;
  const char *family;
};
const Format kFormats[] = {{"COLR v0", "Titlefx Test COLR"}, {"sbix", "Titlefx Test sbix"}};

int16_t FontOf(const Format &format) {
  int fellBack = 1;
  const int16_t font = TitlefxRegisterFontFamily(format.family, &fellBack);
  EXPECT_EQ(fellBack, 0) << format.family << " is not found: the test's fontconfig file is not read";
  return font;
}

void ExpectNear(Rgb8 got, Rgb8 want, double scale, int tolerance) {
  EXPECT_NEAR(got.r, want.r * scale, tolerance);
  EXPECT_NEAR(got.g, want.g * scale, tolerance);
  EXPECT_NEAR(got.b, want.b * scale, tolerance);
}

// The square's quarters, as drawn at (kX, kY): the em spans 0.8 of the size above the baseline
// and 0.2 below.
struct Quarters {
  int topLeftX, topLeftY, bottomRightX, bottomRightY, belowY;
};
Quarters QuartersOf() {
  const float top = kY - 0.8f * kSize;
  return {static_cast<int>(kX + kSize * 0.25f), static_cast<int>(top + kSize * 0.25f),
          static_cast<int>(kX + kSize * 0.75f), static_cast<int>(top + kSize * 0.75f),
          static_cast<int>(top + kSize) + 3};
}

TEST(ColourFormats, GlyphsAreDrawnInTheirOwnColoursAndFadeWithTheTitle) {
  for (const Format &format : kFormats) {
    SCOPED_TRACE(format.name);
    const int16_t font = FontOf(format);
    TextEngine engine;
    const std::vector<TextRun> runs = engine.Runs(font, kSquare, kSize);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].family, format.family);
    EXPECT_TRUE(runs[0].color);
    ASSERT_EQ(runs[0].glyphs.size(), 1u);
    EXPECT_NE(runs[0].glyphs[0], 0u);
    EXPECT_NEAR(engine.Width(font, kSquare, kSize), kSize, 0.5f);

    World white, green, half;
    Canvas w = white.canvas(), g = green.canvas(), h = half.canvas();
    ASSERT_TRUE(engine.Draw(w, font, kSquare, kSize, {255, 255, 255}, 255, kX, kY).ok());
    ASSERT_TRUE(engine.Draw(g, font, kSquare, kSize, {0, 255, 0}, 255, kX, kY).ok());
    ASSERT_TRUE(engine.Draw(h, font, kSquare, kSize, {255, 255, 255}, 128, kX, kY).ok());
    const Quarters q = QuartersOf();
    ExpectNear(w.PixelAt(q.topLeftX, q.topLeftY), kRed, 1.0, 2);
    ExpectNear(w.PixelAt(q.bottomRightX, q.bottomRightY), kBlue, 1.0, 2);
    // The title's colour does not touch the glyph.
    int differ = 0, inked = 0;
    for (int y = 0; y < 130; ++y)
      for (int x = 0; x < 130; ++x) {
        const Rgb8 a = w.PixelAt(x, y), b = g.PixelAt(x, y);
        differ += a.r != b.r || a.g != b.g || a.b != b.b;
        inked += a.r || a.g || a.b;
      }
    EXPECT_EQ(differ, 0);
    // About the em square inked, and nothing beyond it.
    EXPECT_NEAR(inked, kSize * kSize, kSize * 4);
    // At half opacity, half.
    ExpectNear(h.PixelAt(q.topLeftX, q.topLeftY), kRed, 128 / 255.0, 2);
    ExpectNear(h.PixelAt(q.bottomRightX, q.bottomRightY), kBlue, 128 / 255.0, 2);
  }
}

TEST(ColourFormats, TheShadowLiesUnderTheGlyphAtEveryOpacity) {
  const Rgb8 shadow = {0, 200, 0};
  for (const Format &format : kFormats) {
    for (int opacity : {255, 128}) {
      SCOPED_TRACE(std::string(format.name) + " at " + std::to_string(opacity));
      const int16_t font = FontOf(format);
      TextEngine engine;
      World plain, shadowed;
      Canvas p = plain.canvas(), s = shadowed.canvas();
      ASSERT_TRUE(engine.Draw(p, font, kSquare, kSize, {255, 255, 255}, opacity, kX, kY).ok());
      ASSERT_TRUE(engine.DrawShadowed(s, font, kSquare, kSize, {255, 255, 255}, shadow, 6, 6, opacity, kX, kY).ok());
      const Quarters q = QuartersOf();
      // Below the glyph, the shadow shows in its colour, faded as the glyph is.
      const Rgb8 below = s.PixelAt(q.bottomRightX, q.belowY);
      ExpectNear(below, shadow, opacity / 255.0, 2);
      EXPECT_EQ(p.PixelAt(q.bottomRightX, q.belowY).g, 0);
      // Over the shadow the opaque glyph hides it: the same as drawn without one.
      for (const auto &[x, y] : {std::pair{q.topLeftX, q.topLeftY}, std::pair{q.bottomRightX, q.bottomRightY}}) {
        const Rgb8 top = s.PixelAt(x, y), bare = p.PixelAt(x, y);
        EXPECT_NEAR(top.r, bare.r, 1);
        EXPECT_NEAR(top.g, bare.g, 1);
        EXPECT_NEAR(top.b, bare.b, 1);
      }
    }
  }
}

}  // namespace
}  // namespace titlefx::studio

int main(int argc, char **argv) {
  // Before anything starts fontconfig: the machine's fonts and the test's two.
  setenv("FONTCONFIG_FILE", TITLEFX_COLOUR_FONTS_CONF, 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

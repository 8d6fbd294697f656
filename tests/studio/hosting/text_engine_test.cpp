/*
 * Draws and measures text, then reads the pixels back to judge the result. World supplies a black
 * pixel buffer and counts what was lit in it, while Canvas is the view that drawing goes through.
 * Positions name the left end of the baseline, with y growing downwards. Tests that need a
 * TextEngine make their own, so its caches start empty; the later cache tests set one long-lived
 * engine against a fresh one for each frame and demand equal pixels.
 */
#include "studio/hosting/text_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "studio/hosting/canvas.h"

namespace titlefx::studio {
namespace {

// Font number used by the measuring and drawing tests. The kerning test depends on it being DejaVu
// Sans.
constexpr int16_t kSans = 0;

// A world of its own, filled with one colour, in either pixel format.
class World {
 public:
  // The buffer holds four bytes a pixel. Only the second branch below hands it to the world; the
  // ARGB branch lets NewGWorld allocate its own pixels.
  World(int width, int height, uint32_t format = k32ARGBPixelFormat) : pixels_(static_cast<size_t>(width) * height * 4) {
    // A Rect is ordered top, left, bottom, right, so height comes before width. Its fields are 16
    // bits wide, which limits a World to 32767 pixels a side.
    Rect bounds = {0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
    if (format == k32ARGBPixelFormat) {
      NewGWorld(&world_, 32, &bounds, nullptr, nullptr, 0);
    } else {
      // The world borrows pixels_ and does not copy it, so the vector must neither be resized nor
      // freed while the world exists. Rows are exactly width * 4 bytes, without padding.
      NewGWorldFromPtr(&world_, format, &bounds, nullptr, nullptr, 0, pixels_.data(), width * 4);
    }
    // Starting from black lets Lit(0) count precisely the pixels that later drawing brightened.
    Canvas(world_).Clear({0, 0, 0});
  }
  // The destructor body runs before the members are destroyed, so the world is gone before the
  // pixels it may borrow are freed.
  ~World() { DisposeGWorld(world_); }
  GWorldPtr get() const { return world_; }
  Canvas canvas() const { return Canvas(world_); }

  // Pixels brighter than `level`, and the box they lie in.
  int Lit(int level, Rect *box = nullptr) const {
    Canvas c(world_);
    int count = 0;
    // The box starts inside out, so the first lit pixel sets all four sides. If nothing is lit it
    // stays that way, and callers must check the count before trusting the box.
    Rect b = {32767, 32767, -32768, -32768};
    for (int y = c.bounds().top; y < c.bounds().bottom; ++y) {
      for (int x = c.bounds().left; x < c.bounds().right; ++x) {
        Rgb8 p = c.PixelAt(x, y);
        // One channel above the level is enough, so pure red or blue ink counts too.
        if (p.r > level || p.g > level || p.b > level) {
          ++count;
          b.top = std::min<int16_t>(b.top, y);
          b.left = std::min<int16_t>(b.left, x);
          // Bottom and right are exclusive: a single lit pixel at x = 5, y = 7 gives left 5, right
          // 6, top 7, bottom 8.
          b.bottom = std::max<int16_t>(b.bottom, y + 1);
          b.right = std::max<int16_t>(b.right, x + 1);
        }
      }
    }
    if (box) *box = b;
    return count;
  }

 private:
  std::vector<uint8_t> pixels_;
  GWorldPtr world_ = nullptr;
};

// A sequence of the right shape but with a forbidden value (overlong E0 80 AF, a surrogate, beyond
// U+10FFFF) becomes one replacement character as a whole. C0 can never start a character, so C0 AF
// gives two: one for the lead, one for the stray AF. A character cut short by "A" must not swallow
// the "A".
TEST(TextEngineUtf8, InvalidBytesAndCutCharactersBecomeReplacementCharacters) {
  struct Case {
    const char *name;
    // std::string rather than const char *, so that the row with an embedded zero byte keeps its
    // full length. Some literals below are split in two because a hex escape takes as many hex
    // digits as follow: "\x80b" would be read as one escape.
    std::string bytes;
    std::u32string expected;
  } cases[] = {
      {"ascii", "Ab", U"Ab"},
      {"two bytes", "\xC3\xA9", U"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", U"\u20AC"},
      {"four bytes", "\xF0\x9F\x98\x80", U"\U0001F600"},
      {"stray continuation", "a\x80" "b", U"a\uFFFD" "b"},
      {"invalid lead", "\xFF", U"\uFFFD"},
      {"cut at the end (two)", "ab\xC3", U"ab\uFFFD"},
      {"cut at the end (three)", "\xE2\x82", U"\uFFFD"},
      {"cut by another character", "\xE2\x82" "A", U"\uFFFD" "A"},
      {"overlong", "\xC0\xAF", U"\uFFFD\uFFFD"},
      {"overlong three", "\xE0\x80\xAF", U"\uFFFD"},
      {"surrogate", "\xED\xA0\x80", U"\uFFFD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD"},
      {"zero byte kept", std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TextEngine::DecodeUtf8(c.bytes), c.expected);
  }
}

TEST(TextEngineMeasure, WidthScalesWithTheFloatSize) {
  TextEngine engine;
  ASSERT_TRUE(engine.ok());
  const float w20 = engine.Width(kSans, "Hello, world", 20.0f);
  const float w40 = engine.Width(kSans, "Hello, world", 40.0f);
  const float w20_5 = engine.Width(kSans, "Hello, world", 20.5f);
  EXPECT_GT(w20, 50.0f);
  // Doubling the size should double the width; one percent of the smaller width is allowed for
  // rounding.
  EXPECT_NEAR(w40, 2 * w20, w20 * 0.01f);
  EXPECT_GT(w20_5, w20);  // fractional sizes count: no rounding to whole sizes
  EXPECT_LT(w20_5, w40);
}

TEST(TextEngineMeasure, DegenerateSizesAndTextsMeasureZeroWithoutHarm) {
  TextEngine engine;
  EXPECT_EQ(engine.Width(kSans, "", 30.0f), 0.0f);
  EXPECT_EQ(engine.Width(kSans, "abc", 0.0f), 0.0f);
  EXPECT_EQ(engine.Width(kSans, "abc", -5.0f), 0.0f);
  EXPECT_EQ(engine.Width(kSans, "abc", std::numeric_limits<float>::quiet_NaN()), 0.0f);
  // 1e30 is finite, so it is not treated like NaN but limited to kMaxSizePx. Both calls then
  // measure at the same size, which is why exact equality holds.
  const float huge = engine.Width(kSans, "a", 1e30f);
  EXPECT_EQ(huge, engine.Width(kSans, "a", TextEngine::kMaxSizePx));
}

// The one-pixel margin in the "AV" check keeps mere rounding from passing as kerning.
TEST(TextEngineMeasure, KerningAndShapingApply) {
  TextEngine engine;
  // DejaVu Sans kerns "AV"; shaping it as one run is narrower than its letters apart.
  EXPECT_LT(engine.Width(kSans, "AV", 50.0f), engine.Width(kSans, "A", 50.0f) + engine.Width(kSans, "V", 50.0f) - 1.0f);
  // Arabic letters join: the shaped word differs from its isolated letters side by side.
  const float joined = engine.Width(kSans, "\xD8\xA8\xD8\xA8\xD8\xA8", 50.0f);  // beh beh beh
  const float apart = 3 * engine.Width(kSans, "\xD8\xA8", 50.0f);
  EXPECT_GT(joined, 0.0f);
  // Only a difference is required, since the joined forms may be wider or narrower than the
  // isolated ones.
  EXPECT_NE(joined, apart);
}

TEST(TextEngineMeasure, ReplacementGlyphsStandForInvalidText) {
  TextEngine engine;
  const float replacement = engine.Width(kSans, "\xEF\xBF\xBD", 30.0f);
  // Without this check, the equality below would also hold if both widths were zero.
  EXPECT_GT(replacement, 0.0f);
  EXPECT_EQ(engine.Width(kSans, "\xFF", 30.0f), replacement);
  // A Str255 cut inside "é" measures as the text with a replacement character at the end.
  EXPECT_EQ(engine.Width(kSans, "caf\xC3", 30.0f), engine.Width(kSans, "caf\xEF\xBF\xBD", 30.0f));
}

TEST(TextEngineBounds, BoxHoldsTheLineAndTheInk) {
  TextEngine engine;
  const TextBox e = engine.Bounds(kSans, "E", 40.0f);
  const TextBox accented = engine.Bounds(kSans, "\xC3\x89", 40.0f);  // É
  // The box is relative to the baseline origin, so what rises above the baseline has a negative
  // top and what lies below it a positive bottom. "E" has no descender, so a bottom beyond 5 shows
  // that the box covers the line's height and not just the ink.
  EXPECT_LT(e.top, -25.0f);
  EXPECT_GT(e.bottom, 5.0f);
  EXPECT_EQ(e.left, 0.0f);
  EXPECT_NEAR(e.right, engine.Width(kSans, "E", 40.0f), 0.01f);
  // Equality is allowed because the line's height may already leave room for the accent.
  EXPECT_LE(accented.top, e.top);
  const TextBox empty = engine.Bounds(kSans, "", 40.0f);
  EXPECT_EQ(empty.left, 0.0f);
  EXPECT_EQ(empty.right, 0.0f);
  EXPECT_LT(empty.top, 0.0f);  // an empty text still has a line's height
}

TEST(TextEngineDraw, InkLandsInsideTheBoxAtThePosition) {
  TextEngine engine;
  World world(400, 120);
  Canvas canvas = world.canvas();
  const float x = 30.5f, y = 80.0f;
  ASSERT_TRUE(engine.Draw(canvas, kSans, "Hxg", 50.0f, {255, 255, 255}, 255, x, y).ok());
  Rect lit{};
  // This has to be an ASSERT: with nothing lit the box stays inside out, and the four containment
  // checks below would pass on it.
  ASSERT_GT(world.Lit(0, &lit), 100);
  const TextBox box = engine.Bounds(kSans, "Hxg", 50.0f);
  // Soft edges can touch a pixel only partly covered, so each side is rounded outwards and given
  // one more pixel. With x = 30.5 and a box.left of 0, the ink may start at column 29 but no
  // earlier.
  EXPECT_GE(lit.left, std::floor(x + box.left) - 1);
  EXPECT_LE(lit.right, std::ceil(x + box.right) + 1);
  EXPECT_GE(lit.top, std::floor(y + box.top) - 1);
  EXPECT_LE(lit.bottom, std::ceil(y + box.bottom) + 1);
  EXPECT_LT(lit.top, y - 30);     // the capital rises above the baseline
  EXPECT_GT(lit.bottom, y + 5);   // the g descends below it
  // Full coverage at full opacity is the colour exactly.
  EXPECT_GT(world.Lit(254), 50);
}

TEST(TextEngineDraw, OpacityScalesTheInkAndZeroDrawsNothing) {
  TextEngine engine;
  World full(200, 80), half(200, 80), none(200, 80);
  Canvas a = full.canvas(), b = half.canvas(), c = none.canvas();
  engine.Draw(a, kSans, "Title", 40.0f, {255, 255, 255}, 255, 10, 50);
  engine.Draw(b, kSans, "Title", 40.0f, {255, 255, 255}, 128, 10, 50);
  engine.Draw(c, kSans, "Title", 40.0f, {255, 255, 255}, 0, 10, 50);
  EXPECT_GT(full.Lit(250), 50);
  // White at opacity 128 over black gives 128 at full coverage, so nothing may exceed 129; the
  // level above leaves room for rounding.
  EXPECT_EQ(half.Lit(129), 0);
  EXPECT_GT(half.Lit(100), 50);
  EXPECT_EQ(none.Lit(0), 0);
}

TEST(TextEngineDraw, BothPixelFormatsGetTheSameColours) {
  TextEngine engine;
  World argb(160, 60, k32ARGBPixelFormat), rgba(160, 60, k32RGBAPixelFormat);
  Canvas a = argb.canvas(), b = rgba.canvas();
  ASSERT_TRUE(b.valid());
  engine.Draw(a, kSans, "RGB", 30.0f, {250, 120, 10}, 200, 5, 40);
  engine.Draw(b, kSans, "RGB", 30.0f, {250, 120, 10}, 200, 5, 40);
  int differences = 0, coloured = 0;
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 160; ++x) {
      Rgb8 p = a.PixelAt(x, y), q = b.PixelAt(x, y);
      differences += p.r != q.r || p.g != q.g || p.b != q.b;
      // Counting pixels that keep the order red, green, blue guards against two blank worlds
      // agreeing with each other, and against swapped channels.
      coloured += p.r > p.g && p.g > p.b;
    }
  }
  EXPECT_EQ(differences, 0);
  EXPECT_GT(coloured, 50);
  // RGBA bytes really are R, G, B, A in memory.
  const uint8_t *bytes = b.base();
  bool sawRed = false;
  // At opacity 200 full ink is about 196, 94, 8. Read as R, G, B, A, byte 0 is high, byte 2 low
  // and byte 3 is 255. In A, R, G, B order byte 3 would be the blue, at most about 8, and the test
  // would find nothing. Stepping straight through the buffer works because this world's rows have
  // no padding.
  for (int i = 0; i < 160 * 60 * 4; i += 4) sawRed = sawRed || (bytes[i] > 150 && bytes[i + 2] < 60 && bytes[i + 3] == 255);
  EXPECT_TRUE(sawRed);
}

TEST(TextEngineDraw, RightToLeftTextIsLaidOutRightToLeft) {
  // The string is stored in reading order, alef first, and the engine has to reorder it.
  TextEngine engine;
  // Hebrew alef then bet: in display order bet stands on the left, alef on the right.
  const std::string alef = "\xD7\x90", bet = "\xD7\x91";
  World word(200, 80), betAlone(200, 80);
  Canvas a = word.canvas(), b = betAlone.canvas();
  engine.Draw(a, kSans, alef + bet, 40.0f, {255, 255, 255}, 255, 10, 50);
  engine.Draw(b, kSans, bet, 40.0f, {255, 255, 255}, 255, 10, 50);
  const int betWidth = static_cast<int>(engine.Width(kSans, bet, 40.0f));
  ASSERT_GT(betWidth, 5);
  int same = 0, lit = 0;
  for (int y = 0; y < 80; ++y) {
    // Compares only the columns bet fills when drawn alone at the same position. The last column
    // is left out, since alef's edge may reach into it.
    for (int x = 10; x < 10 + betWidth - 1; ++x) {
      Rgb8 p = a.PixelAt(x, y), q = b.PixelAt(x, y);
      lit += q.r > 0;
      // Counts only pixels where bet alone has ink, so matching background does not raise the
      // score. Nine tenths must agree, which leaves some room for differences at the edges.
      same += q.r > 0 && p.r == q.r;
    }
  }
  ASSERT_GT(lit, 20);
  EXPECT_GT(same, lit * 9 / 10);
  EXPECT_NE(engine.Width(kSans, alef + bet, 40.0f), 0.0f);
}

TEST(TextEngineDraw, PositionsFarOutsideTheWorldAreClippedSafely) {
  TextEngine engine;
  World world(64, 64);
  Canvas canvas = world.canvas();
  // Used for x and y in turn, making 25 combinations. -70 puts a 60-pixel "W" just off the left or
  // top edge; the others are far beyond what an int can hold or are not numbers, and converting
  // such floats to int is undefined in C++, so they must be dealt with before that.
  const float far[] = {-1e9f, -70.0f, 1e9f, std::numeric_limits<float>::infinity(),
                       std::numeric_limits<float>::quiet_NaN()};
  for (float x : far) {
    for (float y : far) {
      EXPECT_TRUE(engine.Draw(canvas, kSans, "W", 60.0f, {255, 255, 255}, 255, x, y).ok());
    }
  }
  EXPECT_EQ(world.Lit(0), 0);
  // Partly inside: only the inside part is drawn.
  engine.Draw(canvas, kSans, "WWW", 60.0f, {255, 255, 255}, 255, -30, 40);
  // The checks above left the world black, so anything lit now comes from this last call.
  EXPECT_GT(world.Lit(0), 0);
}

TEST(TextEngineDraw, AFadingTitleAndItsShadowFadeAsOneLayer) {
  TextEngine engine;
  World world(300, 100);
  Canvas canvas = world.canvas();
  // The arguments after the two colours are the shadow's offset (3, 3), the opacity for the whole
  // layer (128), and the position (10, 70).
  ASSERT_TRUE(engine.DrawShadowed(canvas, kSans, "HHH", 60.0f, {255, 255, 255}, {255, 0, 0}, 3, 3, 128, 10, 70).ok());
  // Where the text covers its shadow the text alone shows, at half strength: grey, not pink.
  int core = 0, tinted = 0, shadow = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 300; ++x) {
      Rgb8 p = canvas.PixelAt(x, y);
      // The red shadow has no green, so a high green value marks pixels where the white text lies.
      if (p.g > 120) {
        ++core;
        // Had shadow and text been faded one after the other, a covered pixel would end near red
        // 192 and green 128, a difference of 64. Faded as one layer, both come to 128.
        tinted += std::abs(p.r - p.g) > 8;
      }
      shadow += p.r > 100 && p.g < 10;
    }
  EXPECT_GT(core, 100);
  EXPECT_EQ(tinted, 0);
  EXPECT_GT(shadow, 20);  // the offset edge of the shadow still shows, at half strength
  // At full opacity the layer is the shadow drawn first and the text over it.
  World layered(300, 100), direct(300, 100);
  Canvas a = layered.canvas(), b = direct.canvas();
  engine.DrawShadowed(a, kSans, "Hg", 50.0f, {250, 250, 250}, {0, 0, 200}, 2, 2, 255, 10, 70);
  // The shadow's place is the text's plus the offset: 10 + 2 and 70 + 2. It has to be drawn first
  // so that the text covers it.
  engine.Draw(b, kSans, "Hg", 50.0f, {0, 0, 200}, 255, 12, 72);
  engine.Draw(b, kSans, "Hg", 50.0f, {250, 250, 250}, 255, 10, 70);
  int differences = 0;
  // Comparing blue alone is enough to see both parts, since the shadow (200) and the text (250)
  // each have blue in them.
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 300; ++x) differences += a.PixelAt(x, y).b != b.PixelAt(x, y).b;
  EXPECT_EQ(differences, 0);
}

TEST(TextEngineCache, RepeatedTitlesAreShapedAndRasterisedOnce) {
  TextEngine engine;
  World world(300, 100);
  Canvas canvas = world.canvas();
  engine.Draw(canvas, kSans, "Repeat me", 40.0f, {255, 255, 255}, 255, 10.25f, 60);
  // This is a copy, so the counts stay as they were after the first draw while the engine goes on.
  const TextEngine::Stats first = engine.stats();
  EXPECT_GT(first.glyphsRendered, 0u);
  for (int i = 0; i < 5; ++i) {
    engine.Width(kSans, "Repeat me", 40.0f);
    // Only the opacity changes, from 100 to 104; text, size and fraction of a pixel stay the same.
    // Neither fading nor a separate call to Width may cause new shaping or rasterising.
    engine.Draw(canvas, kSans, "Repeat me", 40.0f, {255, 255, 255}, 100 + i, 10.25f, 60);
  }
  EXPECT_EQ(engine.stats().glyphsRendered, first.glyphsRendered);
  EXPECT_EQ(engine.stats().shapedLines, first.shapedLines);
}

// A fading title's layer is kept from frame to frame; each frame must still be what an engine
// drawing it for the first time draws, whatever changed since the last one.
TEST(TextEngineCache, AFadingTitleKeptBetweenFramesFollowsEveryChange) {
  struct Frame {
    const char *change;
    std::string text;
    // Width of the world, not of the text. Going from 300 to 200 checks that a kept layer is not
    // tied to the canvas it was first drawn for.
    int width;
    float x, y, dx, dy;
    Rgb8 color, shadow;
    int opacity;
  };
  const std::string emoji = "Go \xF0\x9F\x9A\x80 now";
  std::vector<Frame> frames = {
      {"first", "Hold me", 300, 20, 70, 3, 3, {250, 250, 250}, {200, 0, 0}, 60},
      {"brighter", "Hold me", 300, 20, 70, 3, 3, {250, 250, 250}, {200, 0, 0}, 190},
      {"a quarter pixel right", "Hold me", 300, 20.25f, 70, 3, 3, {250, 250, 250}, {200, 0, 0}, 190},
      {"a pixel down", "Hold me", 300, 20.25f, 71, 3, 3, {250, 250, 250}, {200, 0, 0}, 190},
      {"another colour", "Hold me", 300, 20.25f, 71, 3, 3, {0, 250, 0}, {200, 0, 0}, 190},
      {"another shadow", "Hold me", 300, 20.25f, 71, 3, 3, {0, 250, 0}, {0, 0, 200}, 190},
      {"another offset", "Hold me", 300, 20.25f, 71, -2, 4, {0, 250, 0}, {0, 0, 200}, 190},
      {"another world", "Hold me", 200, 20.25f, 71, -2, 4, {0, 250, 0}, {0, 0, 200}, 190},
      {"another text", "Hold you", 300, 20.25f, 71, -2, 4, {0, 250, 0}, {0, 0, 200}, 190},
      {"colour glyphs", emoji, 300, 20, 70, 3, 3, {250, 250, 250}, {200, 0, 0}, 100},
      {"colour glyphs moved", emoji, 300, 24, 70, 3, 3, {250, 250, 250}, {200, 0, 0}, 100},
      {"colour glyphs, another shadow", emoji, 300, 24, 70, 3, 3, {250, 250, 250}, {0, 200, 0}, 100},
  };
  // More places than the engine keeps layers for, then the first again.
  for (int i = 0; i < 10; ++i) {
    // The positions lie one pixel apart, so each asks for a place of its own and older layers have
    // to give way.
    frames.push_back({"many places", "Hold me", 300, 10.0f + i, 60, 3, 3, {250, 250, 250}, {200, 0, 0}, 128});
  }
  // Pushing a vector's own element is allowed: push_back copies it correctly even if the storage
  // moves. The frame returns after its layer may have been dropped, so it must come out right when
  // built anew.
  frames.push_back(frames.front());
  frames.back().change = "the first again";
  // Lives across all frames and so gathers layers; the engine it is compared with is made anew in
  // each pass and cannot hold anything stale.
  TextEngine kept;
  for (const Frame &f : frames) {
    SCOPED_TRACE(f.change);
    World a(f.width, 100), b(f.width, 100);
    Canvas ca = a.canvas(), cb = b.canvas();
    // A background that is neither black nor grey shows up a layer that replaces what lies beneath
    // instead of blending with it.
    ca.Clear({30, 60, 90});
    cb.Clear({30, 60, 90});
    ASSERT_TRUE(kept.DrawShadowed(ca, kSans, f.text, 40.0f, f.color, f.shadow, f.dx, f.dy, f.opacity, f.x, f.y).ok());
    TextEngine fresh;
    ASSERT_TRUE(fresh.DrawShadowed(cb, kSans, f.text, 40.0f, f.color, f.shadow, f.dx, f.dy, f.opacity, f.x, f.y).ok());
    int differences = 0, inked = 0;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < f.width; ++x) {
        const Rgb8 p = ca.PixelAt(x, y), q = cb.PixelAt(x, y);
        differences += p.r != q.r || p.g != q.g || p.b != q.b;
        // Counts pixels that left the background colour. Two engines that both drew nothing would
        // otherwise agree perfectly.
        inked += p.r != 30 || p.g != 60 || p.b != 90;
      }
    EXPECT_GT(inked, 100);
    EXPECT_EQ(differences, 0);
  }
}

// A title held at full opacity is taken apart once (the pixels it covers fully kept as they end,
// the rest blended); every frame must still be byte for byte what drawing it glyph by glyph
// gives, over whatever the frame holds (here a pattern that changes from frame to frame, opaque
// or partly transparent), in both pixel formats, whatever changed since the last frame.
TEST(TextEngineCache, AHeldTitleIsDrawnAsGlyphByGlyphOverEveryFrame) {
  // Has no opacity or world width: this test always draws at 255 into worlds 260 pixels wide.
  struct Frame {
    const char *change;
    std::string text;
    float x, y, dx, dy;  // no offset: drawn without a shadow
    Rgb8 color, shadow;
  };
  const std::string emoji = "Go \xF0\x9F\x9A\x80 now \xE4\xBD\xA0";
  // Setups are repeated in a row because the first drawing may prepare what a later one reuses;
  // both ways have to give the same bytes. The frames starting at x = -60 do this with part of the
  // text cut off by the edge.
  std::vector<Frame> frames = {
      {"first", "Hold me", 20, 70, 3, 3, {250, 250, 250}, {200, 0, 0}},
      {"again", "Hold me", 20, 70, 3, 3, {250, 250, 250}, {200, 0, 0}},
      {"and again", "Hold me", 20, 70, 3, 3, {250, 250, 250}, {200, 0, 0}},
      {"a quarter pixel right", "Hold me", 20.25f, 70, 3, 3, {250, 250, 250}, {200, 0, 0}},
      {"there again", "Hold me", 20.25f, 70, 3, 3, {250, 250, 250}, {200, 0, 0}},
      {"another colour", "Hold me", 20.25f, 70, 3, 3, {0, 250, 0}, {200, 0, 0}},
      {"another shadow", "Hold me", 20.25f, 70, 3, 3, {0, 250, 0}, {0, 0, 200}},
      {"another shadow again", "Hold me", 20.25f, 70, 3, 3, {0, 250, 0}, {0, 0, 200}},
      {"no shadow", "Hold me", 20.25f, 70, 0, 0, {0, 250, 0}, {0, 0, 200}},
      {"no shadow again", "Hold me", 20.25f, 70, 0, 0, {0, 250, 0}, {0, 0, 200}},
      {"colour glyphs", emoji, 10, 70, 4, 2, {250, 250, 250}, {200, 0, 0}},
      {"colour glyphs again", emoji, 10, 70, 4, 2, {250, 250, 250}, {200, 0, 0}},
      {"colour glyphs, no shadow", emoji, 10, 70, 0, 0, {250, 250, 250}, {200, 0, 0}},
      {"colour glyphs, no shadow again", emoji, 10, 70, 0, 0, {250, 250, 250}, {200, 0, 0}},
      {"half outside", emoji, -60, 30, 4, 2, {250, 250, 250}, {200, 0, 0}},
      {"half outside again", emoji, -60, 30, 4, 2, {250, 250, 250}, {200, 0, 0}},
  };
  // More places than the engine keeps, each twice, then the first again.
  for (int i = 0; i < 10; ++i) {
    frames.push_back({"many places", "Hold me", 10.0f + i, 60, 3, 3, {250, 250, 250}, {200, 0, 0}});
    frames.push_back({"many places again", "Hold me", 10.0f + i, 60, 3, 3, {250, 250, 250}, {200, 0, 0}});
  }
  frames.push_back(frames.front());
  frames.back().change = "the first again";
  for (uint32_t format : {k32ARGBPixelFormat, k32RGBAPixelFormat}) {
    for (int seeThrough = 0; seeThrough < 2; ++seeThrough) {
      // Made anew for each of the four combinations of format and transparency, so nothing
      // prepared for one carries over to another.
      TextEngine kept;
      int number = 0;
      for (const Frame &f : frames) {
        SCOPED_TRACE(std::string(f.change) + (format == k32RGBAPixelFormat ? ", RGBA" : ", ARGB") +
                     (seeThrough ? ", partly transparent" : ""));
        ++number;
        World a(260, 100, format), b(260, 100, format);
        Canvas ca = a.canvas(), cb = b.canvas();
        // A pattern of its own on every frame, under the title: stripes, some partly transparent.
        for (Canvas *c : {&ca, &cb}) {
          for (int y = 0; y < 100; ++y) {
            uint8_t *row = c->base() + static_cast<size_t>(y) * c->rowBytes();
            for (int x = 0; x < 260; ++x) {
              uint8_t *p = row + x * 4;
              // The cast wraps at 256. Because number grows with each frame, the background under
              // a held title differs each time, and a kept copy of old background pixels would be
              // exposed.
              p[0] = static_cast<uint8_t>(x * 7 + number * 31);
              p[1] = static_cast<uint8_t>(y * 5 + number * 17);
              p[2] = static_cast<uint8_t>((x + y) * 3);
              // Blocks 9 wide and 7 high alternate: at x = 9, y = 0 the sum is 1, so the byte is 9
              // * 13 = 117; at x = 0, y = 0 the sum is even and it is 255.
              p[3] = seeThrough && (x / 9 + y / 7) % 2 ? static_cast<uint8_t>((x * 13) & 0xFF) : 255;
            }
          }
        }
        TextEngine fresh;
        // A frame without an offset goes through Draw instead of DrawShadowed, so both entry
        // points are tested on the same kept engine.
        const bool shadowed = f.dx != 0 || f.dy != 0;
        if (shadowed) {
          ASSERT_TRUE(kept.DrawShadowed(ca, kSans, f.text, 40.0f, f.color, f.shadow, f.dx, f.dy, 255, f.x, f.y).ok());
          ASSERT_TRUE(fresh.DrawShadowed(cb, kSans, f.text, 40.0f, f.color, f.shadow, f.dx, f.dy, 255, f.x, f.y).ok());
        } else {
          ASSERT_TRUE(kept.Draw(ca, kSans, f.text, 40.0f, f.color, 255, f.x, f.y).ok());
          ASSERT_TRUE(fresh.Draw(cb, kSans, f.text, 40.0f, f.color, 255, f.x, f.y).ok());
        }
        int differences = 0;
        for (int y = 0; y < 100; ++y) {
          // Compares raw bytes, the alpha included, which PixelAt would not show. Only the 260 * 4
          // bytes of pixels in a row count, not padding after them, and the sum is the number of
          // differing rows.
          differences += std::memcmp(ca.base() + static_cast<size_t>(y) * ca.rowBytes(),
                                     cb.base() + static_cast<size_t>(y) * cb.rowBytes(), 260 * 4) != 0;
        }
        EXPECT_EQ(differences, 0) << "rows differ";
      }
    }
  }
}

TEST(Canvas, BlendsRectanglesAtAlphaAndClips) {
  World world(20, 20);
  Canvas canvas = world.canvas();
  canvas.Clear({255, 255, 255});
  // Sides are left, top, right, bottom, with right and bottom exclusive: columns 5 to 9 are
  // blended, while 4 and 10 stay white.
  canvas.BlendRect(5, 5, 10, 10, {0, 0, 0}, 127);
  EXPECT_EQ(canvas.PixelAt(7, 7).r, 128);  // (0 * 127 + 255 * 128 + 127) / 255
  EXPECT_EQ(canvas.PixelAt(4, 7).r, 255);
  EXPECT_EQ(canvas.PixelAt(10, 7).r, 255);
  // Reaches past three edges of the world; only rows 0 to 2 inside it may change.
  canvas.BlendRect(-1000, -1000, 1000, 3, {0, 0, 0}, 255);
  EXPECT_EQ(canvas.PixelAt(0, 2).r, 0);
  EXPECT_EQ(canvas.PixelAt(0, 3).r, 255);
  canvas.BlendRect(30, 30, 10, 10, {0, 0, 0}, 255);  // inverted: nothing
  // This pixel lies inside the rectangle that swapping the corners would give, 10 to 30 both ways,
  // so it would turn black if inverted sides were put in order instead of ignored.
  EXPECT_EQ(canvas.PixelAt(15, 15).r, 255);
}

}  // namespace
}  // namespace titlefx::studio

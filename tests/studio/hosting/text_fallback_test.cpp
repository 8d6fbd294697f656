// The text engine across scripts and emoji: faces chosen by cluster, colour glyphs, control
// characters and the notes about characters no face has. The fonts these tests rely on are
// installed by scripts/install-deps.sh: DejaVu, WenQuanYi Micro Hei, Noto Color Emoji, Lohit
// Devanagari and Loma.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "studio/hosting/canvas.h"
#include "studio/hosting/graphics_colour.h"
#include "studio/hosting/session.h"
#include "studio/hosting/text_engine.h"
#include "studio/hosting/text_scan.h"
#include "tests/studio/support/fake_session.h"

namespace titlefx::studio {
namespace {

constexpr int16_t kSans = 0;

std::string Utf8(const std::u32string &text) {
  std::string out;
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The test's own look at a face's character map, apart from the engine.
class CharMaps {
 public:
  CharMaps() { FT_Init_FreeType(&library_); }
  ~CharMaps() {
    for (auto &f : faces_) FT_Done_Face(f.second);
    FT_Done_FreeType(library_);
  }
  bool Has(const std::string &file, int index, char32_t c) {
    auto key = std::make_pair(file, index);
    auto it = faces_.find(key);
    if (it == faces_.end()) {
      FT_Face face = nullptr;
      if (FT_New_Face(library_, file.c_str(), index, &face) != 0) face = nullptr;
      it = faces_.emplace(key, face).first;
    }
    return it->second != nullptr && FT_Get_Char_Index(it->second, c) != 0;
  }

 private:
  FT_Library library_ = nullptr;
  std::map<std::pair<std::string, int>, FT_Face> faces_;
};

// Whether any installed face has the character, as fontconfig lists them.
bool AnyFontHas(char32_t c) {
  FcConfig *config = FcInitLoadConfigAndFonts();
  FcPattern *pattern = FcPatternCreate();
  FcCharSet *set = FcCharSetCreate();
  FcCharSetAddChar(set, c);
  FcPatternAddCharSet(pattern, FC_CHARSET, set);
  FcObjectSet *objects = FcObjectSetBuild(FC_FILE, nullptr);
  FcFontSet *fonts = FcFontList(config, pattern, objects);
  const bool any = fonts != nullptr && fonts->nfont > 0;
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcCharSetDestroy(set);
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  return any;
}

class World {
 public:
  World(int width, int height) {
    Rect bounds = {0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
    NewGWorld(&world_, 32, &bounds, nullptr, nullptr, 0);
    Canvas(world_).Clear({0, 0, 0});
  }
  ~World() { DisposeGWorld(world_); }
  Canvas canvas() const { return Canvas(world_); }
  // The box of the pixels that differ from black.
  Rect Ink() const {
    Canvas c(world_);
    Rect b = {32767, 32767, -32768, -32768};
    for (int y = c.bounds().top; y < c.bounds().bottom; ++y)
      for (int x = c.bounds().left; x < c.bounds().right; ++x) {
        const Rgb8 p = c.PixelAt(x, y);
        if (p.r || p.g || p.b) {
          b.top = std::min<int16_t>(b.top, y);
          b.left = std::min<int16_t>(b.left, x);
          b.bottom = std::max<int16_t>(b.bottom, y + 1);
          b.right = std::max<int16_t>(b.right, x + 1);
        }
      }
    return b;
  }

 private:
  GWorldPtr world_ = nullptr;
};

struct TextCase {
  const char *name;
  std::u32string text;
  // Pieces of the text that must each lie whole in one run, in display order left to right.
  std::vector<std::u32string> order;
  // A piece drawn as one colour glyph (an emoji sequence), or none.
  std::u32string oneColourGlyph;
  // A piece drawn from a face that is not a colour one (a text-presentation selector).
  std::u32string plain;
};

const std::vector<TextCase> &Cases() {
  static const std::vector<TextCase> cases = {
      {"latin", U"Quick brown fox, AV Wa", {U"Quick"}, U"", U""},
      {"cyrillic", U"Привет, мир", {U"Привет"}, U"", U""},
      {"greek", U"Καλημέρα κόσμε", {U"Καλημέρα"}, U"", U""},
      {"hebrew with digits and latin", U"שלום 2024 abc עולם", {U"עולם", U"abc", U"2024", U"שלום"}, U"", U""},
      {"arabic with digits and latin", U"مرحبا 123 ok", {U"ok", U"123", U"مرحبا"}, U"", U""},
      {"hebrew around an emoji", U"שלום 🚀 עולם", {U"עולם", U"🚀", U"שלום"}, U"🚀", U""},
      {"devanagari", U"नमस्ते दुनिया", {U"नमस्ते"}, U"", U""},
      {"thai", U"สวัสดีชาวโลก", {U"สวัสดี"}, U"", U""},
      {"chinese", U"你好，世界 Hello", {U"你好", U"Hello"}, U"", U""},
      {"japanese", U"こんにちは世界カタカナ", {U"こんにちは"}, U"", U""},
      {"emoji alone", U"🎬", {U"🎬"}, U"🎬", U""},
      {"emoji in words", U"go🚀now", {U"go", U"🚀", U"now"}, U"🚀", U""},
      {"zwj family", U"a👨‍👩‍👧b", {U"a", U"👨‍👩‍👧", U"b"}, U"👨‍👩‍👧", U""},
      {"flags", U"🇯🇵🇫🇷", {U"🇯🇵🇫🇷"}, U"🇯🇵", U""},
      {"skin tone", U"ok 👍🏽", {U"ok", U"👍🏽"}, U"👍🏽", U""},
      {"emoji selector", U"I ❤️ it", {U"I", U"❤️", U"it"}, U"❤️", U""},
      {"text selector", U"I ❤︎ it", {U"I"}, U"", U"❤︎"},
      {"keycap", U"1️⃣ go", {U"1️⃣", U"go"}, U"1️⃣", U""},
      {"mixed title", U"Launch 🚀🎬 Привет 你好 Ελλάδα", {U"Launch", U"🚀🎬", U"Привет", U"你好", U"Ελλάδα"}, U"",
       U""},
  };
  return cases;
}

// Where each piece lies: the run holding it whole, or -1.
int RunHolding(const std::vector<TextRun> &runs, const std::u32string &piece) {
  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].text.find(piece) != std::u32string::npos) return static_cast<int>(i);
  }
  return -1;
}

void CheckCase(TextEngine &engine, CharMaps &maps, int16_t font, const TextCase &c) {
  const float size = 40.0f;
  const std::string utf8 = Utf8(c.text);
  const std::vector<TextRun> runs = engine.Runs(font, utf8, size);
  ASSERT_FALSE(runs.empty());
  int primaryIndex = 0;
  const std::string primary = TitlefxFontFile(font, &primaryIndex);
  float pen = 0;
  std::u32string all;
  for (const TextRun &run : runs) {
    SCOPED_TRACE(run.family + " " + Utf8(run.text));
    all += run.text;
    // No missing-glyph box: every glyph is a real one.
    for (uint32_t g : run.glyphs) EXPECT_NE(g, 0u);
    for (char32_t ch : run.text) {
      if (IsIgnorable(ch)) continue;
      // The run's face has each of its characters...
      EXPECT_TRUE(maps.Has(run.file, run.faceIndex, ch)) << std::hex << static_cast<uint32_t>(ch);
    }
    // ...and the font's own face is left only for characters it lacks, or for an emoji.
    if (run.file != primary && !run.color) {
      bool primaryLacksOne = false;
      for (char32_t ch : run.text) primaryLacksOne = primaryLacksOne || (!IsIgnorable(ch) && !maps.Has(primary, primaryIndex, ch));
      EXPECT_TRUE(primaryLacksOne) << "drawn from " << run.file << " though " << primary << " has it";
    }
    // The runs follow each other on the line.
    EXPECT_NEAR(run.x, pen, 0.02f);
    pen += run.advance;
  }
  EXPECT_EQ(all.size(), c.text.size());  // every character is in some run
  const float width = engine.Width(font, utf8, size);
  EXPECT_NEAR(width, pen, 0.05f);

  int previous = -1;
  for (const std::u32string &piece : c.order) {
    SCOPED_TRACE(Utf8(piece));
    const int at = RunHolding(runs, piece);
    ASSERT_GE(at, 0) << "split across runs";
    EXPECT_GE(at, previous) << "out of display order";
    previous = at;
  }
  if (!c.oneColourGlyph.empty()) {
    const int at = RunHolding(runs, c.oneColourGlyph);
    ASSERT_GE(at, 0);
    EXPECT_TRUE(runs[at].color) << runs[at].family;
    if (runs[at].text == c.oneColourGlyph) {
      EXPECT_EQ(runs[at].glyphs.size(), 1u);
    }
  }
  if (!c.plain.empty()) {
    const int at = RunHolding(runs, c.plain);
    ASSERT_GE(at, 0);
    EXPECT_FALSE(runs[at].color) << runs[at].family;
  }

  // The ink drawn lies in the measured box, and reaches across the measured width.
  World world(1400, 120);
  Canvas canvas = world.canvas();
  const float x = 20.25f, y = 80.0f;
  ASSERT_TRUE(engine.Draw(canvas, font, utf8, size, {255, 255, 255}, 255, x, y).ok());
  const Rect ink = world.Ink();
  const TextBox box = engine.Bounds(font, utf8, size);
  EXPECT_GE(ink.left, std::floor(x + box.left) - 1);
  EXPECT_LE(ink.right, std::ceil(x + box.right) + 1);
  EXPECT_GE(ink.top, std::floor(y + box.top) - 1);
  EXPECT_LE(ink.bottom, std::ceil(y + box.bottom) + 1);
  EXPECT_GT(ink.right, x + width - size * 0.75f);
  EXPECT_LT(ink.left, x + size * 0.5f);
}

TEST(TextFallback, EveryScriptAndEmojiIsDrawnFromAFaceThatHasIt) {
  int fellBack = 0;
  const int16_t serif = 2;
  const int16_t wqy = TitlefxRegisterFontFamily("WenQuanYi Micro Hei", &fellBack);
  ASSERT_EQ(fellBack, 0) << "fonts-wqy-microhei is not installed";
  TextEngine engine;
  CharMaps maps;
  for (int16_t font : {kSans, serif, wqy}) {
    for (const TextCase &c : Cases()) {
      SCOPED_TRACE(std::string(c.name) + ", font " + std::to_string(font));
      CheckCase(engine, maps, font, c);
    }
  }
  EXPECT_TRUE(engine.TakeNotes().empty());  // everything was covered: nothing to say
}

TEST(TextFallback, TheChosenFamilyStaysTheFirstChoice) {
  int fellBack = 0;
  const int16_t wqy = TitlefxRegisterFontFamily("WenQuanYi Micro Hei", &fellBack);
  TextEngine engine;
  // Latin and Chinese from the family asked for; the emoji alone from the colour face.
  const std::vector<TextRun> runs = engine.Runs(wqy, "Hi 你好 🚀", 30.0f);
  ASSERT_EQ(runs.size(), 3u);  // Latin, Han, emoji
  EXPECT_EQ(runs[0].family, "WenQuanYi Micro Hei");
  EXPECT_EQ(Utf8(runs[0].text), "Hi ");
  EXPECT_EQ(runs[1].family, "WenQuanYi Micro Hei");
  EXPECT_EQ(runs[2].family, "Noto Color Emoji");
  EXPECT_EQ(Utf8(runs[2].text), "🚀");
  // The default family draws Latin itself and takes Chinese from the fallback.
  const std::vector<TextRun> sans = engine.Runs(kSans, "Hi 你好", 30.0f);
  ASSERT_EQ(sans.size(), 2u);
  EXPECT_EQ(sans[0].family, "DejaVu Sans");
  EXPECT_EQ(sans[1].family, "WenQuanYi Micro Hei");
}

TEST(TextFallback, ClustersAreNeverSplitBetweenFaces) {
  struct Case {
    const char *name;
    std::u32string text;
    std::vector<int> breaks;  // where each cluster ends
  } cases[] = {
      {"letters", U"ab", {1, 2}},
      {"combining accent", U"e\u0301x", {2, 3}},
      {"devanagari marks", U"\u0928\u092E\u0938\u094D\u0924\u0947", {1, 2, 4, 6}},
      {"zwj family", U"👨‍👩‍👧!", {5, 6}},
      {"skin tone", U"👍🏽👍", {2, 3}},
      {"flags pair up", U"🇯🇵🇫🇷🇩", {2, 4, 5}},
      {"variation selectors", U"❤️❤︎", {2, 4}},
      {"keycap", U"1️⃣2", {3, 4}},
      {"tag flag", U"🏴\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007Fa", {7, 8}},
      {"hangul jamo", U"\u1100\u1161\u11A8\uAC00", {3, 4}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> breaks;
    for (int i = 0; i < static_cast<int>(c.text.size());) {
      i = NextClusterBreak(c.text, i);
      breaks.push_back(i);
    }
    EXPECT_EQ(breaks, c.breaks);
  }
}

TEST(TextFallback, EmojiPresentationFollowsTheSelectorsAndTheCharacter) {
  struct Case {
    std::u32string cluster;
    int presentation;
  } cases[] = {
      {U"🚀", 1},   {U"☺", 0},     {U"☺️", 1},   {U"❤︎", -1}, {U"a", 0},
      {U"👍🏽", 1}, {U"🇯🇵", 1},    {U"1️⃣", 1},  {U"👨‍👩‍👧", 1}, {U"\u231A", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(Utf8(c.cluster));
    EXPECT_EQ(EmojiPresentation(c.cluster.data(), static_cast<int>(c.cluster.size())), c.presentation);
  }
}

TEST(TextControls, TabsAndBreaksAreSpacesAndOtherControlsAreDropped) {
  struct Case {
    const char *name;
    std::string text;
    std::string drawnAs;
    bool breaks, others;
  } cases[] = {
      {"tab", "a\tb", "a b", true, false},
      {"line feed", "a\nb", "a b", true, false},
      {"CR LF is one space", "a\r\nb", "a b", true, false},
      {"lone CR", "a\rb", "a b", true, false},
      {"line separator", "a\u2028b", "a b", true, false},
      {"bell dropped", "a\x07" "b", "ab", false, true},
      {"NUL dropped", std::string("a\0b", 3), "ab", false, true},
      {"C1 dropped", "a\u0085b\u0090", "a b", true, true},
      {"plain", "a b", "a b", false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TextEngine engine;
    EXPECT_EQ(engine.Width(kSans, c.text, 30.0f), engine.Width(kSans, c.drawnAs, 30.0f));
    std::string drawn;
    for (const TextRun &run : engine.Runs(kSans, c.text, 30.0f)) {
      drawn += Utf8(run.text);
      for (uint32_t g : run.glyphs) EXPECT_NE(g, 0u);  // no box for any of them
    }
    EXPECT_EQ(drawn, c.drawnAs);
    const std::vector<std::string> notes = engine.TakeNotes();
    bool breakNote = false, otherNote = false;
    for (const std::string &n : notes) {
      breakNote = breakNote || n.find("line break or a tab, drawn as a space") != std::string::npos;
      otherNote = otherNote || n.find("control characters, which are not drawn") != std::string::npos;
      EXPECT_NE(n.find("subtitle or in pairs"), std::string::npos) << n;
      EXPECT_EQ(n.find('\n'), std::string::npos);
    }
    EXPECT_EQ(breakNote, c.breaks);
    EXPECT_EQ(otherNote, c.others);
    // Once told, the same engine says it no more.
    engine.Width(kSans, c.text + "x", 30.0f);
    EXPECT_TRUE(engine.TakeNotes().empty());
  }
}

TEST(TextMissing, ACharacterNoFontHasIsNamedOnceWithItsScript) {
  EXPECT_EQ(ScriptName(0x0D9A), "SINHALA");
  EXPECT_EQ(ScriptName(U'ж'), "CYRILLIC");
  EXPECT_EQ(ScriptName(0x4F60), "HAN");
  EXPECT_EQ(ScriptName(0x1F680), "EMOJI");
  EXPECT_EQ(ScriptName(0x0378), "UNASSIGNED");
  // U+0378 is unassigned (no face maps it); U+0D9A is Sinhala, which none of the installed
  // fonts covers on a machine set up by the install step. Either way the note follows what is
  // installed.
  for (char32_t c : {char32_t{0x0378}, char32_t{0x0D9A}}) {
    SCOPED_TRACE(static_cast<uint32_t>(c));
    TextEngine engine;
    const std::string text = "ab " + Utf8(std::u32string(1, c)) + Utf8(std::u32string(1, c));
    const float width = engine.Width(kSans, text, 30.0f);
    EXPECT_GT(width, engine.Width(kSans, "ab ", 30.0f));  // drawn as boxes, not dropped
    const std::vector<std::string> notes = engine.TakeNotes();
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X ", static_cast<unsigned>(c));
    if (AnyFontHas(c)) {
      EXPECT_TRUE(notes.empty());
      continue;
    }
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find(std::string("no installed font has ") + name + ScriptName(c) + ":"), std::string::npos)
        << notes[0];
    EXPECT_EQ(notes[0].find(name), notes[0].rfind(name)) << "named twice: " << notes[0];
    // Another text with the same character, at another size, or another character of the same
    // script that no font has either: nothing new to say.
    engine.Width(kSans, "x" + Utf8(std::u32string(1, c)), 20.0f);
    if (!AnyFontHas(c + 1)) engine.Width(kSans, Utf8(std::u32string(1, c + 1)), 20.0f);
    EXPECT_TRUE(engine.TakeNotes().empty());
  }
}

TEST(TextMissing, ASessionTellsItsWarningsAndFontsBeforeTheFirstFrame) {
  std::unique_ptr<Session> session;
  ASSERT_TRUE(testing::OpenFake(testing::WithTitle("Launch\t🚀 你好"), &session).ok());
  bool tabNote = false;
  for (const std::string &w : session->warnings()) tabNote = tabNote || w.find("drawn as a space") != std::string::npos;
  EXPECT_TRUE(tabNote);
  const std::vector<std::string> expected = {"DejaVu Sans", "Noto Color Emoji", "WenQuanYi Micro Hei"};
  EXPECT_EQ(session->fonts(), expected);
}

TEST(TextCache, AMixedTitleChoosesItsFacesAndShapesOnce) {
  TextEngine engine;
  World world(900, 100);
  Canvas canvas = world.canvas();
  const std::string title = "Launch 🚀 Привет 你好 🎬 नमस्ते";
  engine.Draw(canvas, kSans, title, 40.0f, {255, 255, 255}, 255, 10, 70);
  const TextEngine::Stats first = engine.stats();
  EXPECT_GT(first.fallbackLookups, 0u);
  for (int i = 0; i < 4; ++i) {
    engine.Width(kSans, title, 40.0f);
    engine.Draw(canvas, kSans, title, 40.0f, {255, 255, 255}, 200, 10, 70);
  }
  // Another text of the same characters asks the drawing layer for no face again.
  engine.Width(kSans, "你好 🚀", 40.0f);
  EXPECT_EQ(engine.stats().fallbackLookups, first.fallbackLookups);
  EXPECT_EQ(engine.stats().glyphsRendered, first.glyphsRendered);
  EXPECT_EQ(engine.stats().shapedLines, first.shapedLines + 1);
}

// ---- colour glyphs ----

// U+1F7E5 LARGE RED SQUARE: a flat, opaque colour in Noto Color Emoji.
const std::string kRedSquare = "\xF0\x9F\x9F\xA5";

struct Square {
  int cx, cy;        // its middle
  int right, bottom; // just past its ink
};

Square FindSquare(const World &world) {
  const Rect ink = world.Ink();
  return {(ink.left + ink.right) / 2, (ink.top + ink.bottom) / 2, ink.right, ink.bottom};
}

TEST(TextColour, EmojiKeepTheirOwnColoursAndFadeWithTheText) {
  TextEngine engine;
  const std::vector<TextRun> runs = engine.Runs(kSans, kRedSquare, 60.0f);
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_TRUE(runs[0].color) << runs[0].family;
  World white(120, 100), green(120, 100), half(120, 100);
  Canvas w = white.canvas(), g = green.canvas(), h = half.canvas();
  ASSERT_TRUE(engine.Draw(w, kSans, kRedSquare, 60.0f, {255, 255, 255}, 255, 20, 75).ok());
  ASSERT_TRUE(engine.Draw(g, kSans, kRedSquare, 60.0f, {0, 255, 0}, 255, 20, 75).ok());
  ASSERT_TRUE(engine.Draw(h, kSans, kRedSquare, 60.0f, {255, 255, 255}, 128, 20, 75).ok());
  const Square sq = FindSquare(white);
  const Rgb8 middle = w.PixelAt(sq.cx, sq.cy);
  // Red, as the font draws it: neither white nor green.
  EXPECT_GT(middle.r, 180);
  EXPECT_LT(middle.g, 100);
  EXPECT_LT(middle.b, 100);
  int differ = 0;
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 120; ++x) {
      const Rgb8 a = w.PixelAt(x, y), b = g.PixelAt(x, y);
      differ += a.r != b.r || a.g != b.g || a.b != b.b;
    }
  EXPECT_EQ(differ, 0);  // the title colour does not touch an emoji
  const Rgb8 faded = h.PixelAt(sq.cx, sq.cy);
  EXPECT_NEAR(faded.r, middle.r * 128 / 255.0, 1.5);
  EXPECT_NEAR(faded.g, middle.g * 128 / 255.0, 1.5);
  EXPECT_NEAR(faded.b, middle.b * 128 / 255.0, 1.5);
  // Scaled to the size asked: about the advance wide.
  const Rect ink = white.Ink();
  EXPECT_NEAR(ink.right - ink.left, engine.Width(kSans, kRedSquare, 60.0f), 60.0f * 0.35f);
}

TEST(TextColour, TheShadowLiesUnderTheEmojiAtEveryOpacity) {
  TextEngine engine;
  const Rgb8 blue = {0, 0, 255};
  for (int opacity : {255, 128}) {
    SCOPED_TRACE(opacity);
    World plain(140, 110), shadowed(140, 110);
    Canvas p = plain.canvas(), s = shadowed.canvas();
    engine.Draw(p, kSans, kRedSquare + "x", 60.0f, {255, 255, 255}, opacity, 20, 75);
    ASSERT_TRUE(engine.DrawShadowed(s, kSans, kRedSquare + "x", 60.0f, {255, 255, 255}, blue, 5, 5, opacity, 20, 75).ok());
    // The emoji alone, to find it.
    World alone(140, 110);
    Canvas a = alone.canvas();
    engine.Draw(a, kSans, kRedSquare, 60.0f, {255, 255, 255}, 255, 20, 75);
    const Square sq = FindSquare(alone);
    // Below the square's bottom edge the shadow shows, blue.
    const Rgb8 under = s.PixelAt(sq.cx, sq.bottom + 2);
    EXPECT_GT(under.b, opacity / 2);
    EXPECT_LT(under.r, 30);
    // Over the shadow the opaque emoji hides it: the same colour as drawn without one.
    const Rgb8 top = s.PixelAt(sq.cx, sq.cy), bare = p.PixelAt(sq.cx, sq.cy);
    EXPECT_NEAR(top.r, bare.r, 2);
    EXPECT_NEAR(top.b, bare.b, 2);
  }
}

// U+2B1C WHITE LARGE SQUARE: the font's white, flat.
const std::string kWhiteSquare = "\xE2\xAC\x9C";

TEST(TextColour, OnAHighDynamicRangePictureEmojiColoursAreTurnedAsTheTitlesAre) {
  const PictureColour pq{PictureColour::kTransferPq, PictureColour::kPrimariesBt2020},
      hlg{PictureColour::kTransferHlg, PictureColour::kPrimariesBt2020}, sdr{};
  const Rgb8 graphicsWhite = ToPictureColour({255, 255, 255}, pq);
  TextEngine engine;
  for (const std::string &emoji : {kRedSquare, kWhiteSquare}) {
    SCOPED_TRACE(emoji == kRedSquare ? "red square" : "white square");
    World plain(120, 100);
    Canvas p = plain.canvas();
    engine.SetPictureColour(sdr);
    ASSERT_TRUE(engine.Draw(p, kSans, emoji, 60.0f, {255, 255, 255}, 255, 20, 75).ok());
    const Square sq = FindSquare(plain);
    const Rgb8 own = p.PixelAt(sq.cx, sq.cy);
    for (const PictureColour &picture : {pq, hlg}) {
      SCOPED_TRACE(picture.transfer);
      World hdr(120, 100), half(120, 100);
      Canvas h = hdr.canvas(), f = half.canvas();
      engine.SetPictureColour(picture);
      ASSERT_TRUE(engine.Draw(h, kSans, emoji, 60.0f, {255, 255, 255}, 255, 20, 75).ok());
      ASSERT_TRUE(engine.Draw(f, kSans, emoji, 60.0f, {255, 255, 255}, 128, 20, 75).ok());
      // An opaque pixel of the emoji turns exactly as a title colour of its value does.
      const Rgb8 turned = h.PixelAt(sq.cx, sq.cy), expected = ToPictureColour(own, picture);
      EXPECT_EQ(turned.r, expected.r);
      EXPECT_EQ(turned.g, expected.g);
      EXPECT_EQ(turned.b, expected.b);
      // Still faded with the title.
      const Rgb8 faded = f.PixelAt(sq.cx, sq.cy);
      EXPECT_NEAR(faded.r, expected.r * 128 / 255.0, 1.5);
      EXPECT_NEAR(faded.g, expected.g * 128 / 255.0, 1.5);
    }
    if (emoji == kWhiteSquare) {
      // The emoji's white is graphics white on PQ, far below the signal's peak.
      EXPECT_GT(own.r, 200);
      engine.SetPictureColour(pq);
      World hdr(120, 100);
      Canvas h = hdr.canvas();
      engine.Draw(h, kSans, emoji, 60.0f, {255, 255, 255}, 255, 20, 75);
      EXPECT_LE(h.PixelAt(sq.cx, sq.cy).r, graphicsWhite.r);
      EXPECT_GE(h.PixelAt(sq.cx, sq.cy).r, graphicsWhite.r - 8);
    }
  }
  // Back on a standard-range picture the emoji are the font's colours again.
  engine.SetPictureColour(sdr);
  World again(120, 100), fresh(120, 100);
  Canvas a = again.canvas(), b = fresh.canvas();
  engine.Draw(a, kSans, kRedSquare, 60.0f, {255, 255, 255}, 255, 20, 75);
  TextEngine other;
  other.Draw(b, kSans, kRedSquare, 60.0f, {255, 255, 255}, 255, 20, 75);
  const Square sq = FindSquare(fresh);
  EXPECT_EQ(a.PixelAt(sq.cx, sq.cy).r, b.PixelAt(sq.cx, sq.cy).r);
  EXPECT_EQ(a.PixelAt(sq.cx, sq.cy).g, b.PixelAt(sq.cx, sq.cy).g);
}

// The host turns the emoji of a title drawn over a high-dynamic-range clip, as it turns the
// title's colours.
TEST(TextColour, ASessionOnAHighDynamicRangeClipTurnsTheEmojiColours) {
  Settings settings;
  settings.pairs = {{"A" + kRedSquare, "b"}};
  settings.width = 320;
  settings.height = 180;
  settings.overBlack = true;
  std::vector<Rgb8> frames[2] = {std::vector<Rgb8>(320 * 180), std::vector<Rgb8>(320 * 180)};
  for (int hdr = 0; hdr < 2; ++hdr) {
    SessionOptions options;
    options.bundlePath = TITLEFX_REAL_BUNDLE;
    if (hdr) options.pictureColour = {PictureColour::kTransferPq, PictureColour::kPrimariesBt2020};
    std::unique_ptr<Session> session;
    std::unique_ptr<FrameWorker> worker;
    ASSERT_TRUE(Session::Open(options, settings, &session).ok());
    ASSERT_TRUE(session->NewWorker(&worker).ok());
    ASSERT_TRUE(session->Begin().ok());
    ASSERT_TRUE(session->DrawFrame(*worker, session->frameCount() / 2).ok());
    Canvas canvas(worker->frame());
    for (int y = 0; y < 180; ++y)
      for (int x = 0; x < 320; ++x) frames[hdr][y * 320 + x] = canvas.PixelAt(x, y);
  }
  // The reddest pixel of the standard-range frame is the emoji's own red.
  int at = 0;
  for (int i = 0; i < 320 * 180; ++i) {
    const Rgb8 p = frames[0][i], best = frames[0][at];
    if (p.r - p.g > best.r - best.g) at = i;
  }
  const Rgb8 red = frames[0][at];
  ASSERT_GT(red.r - red.g, 100) << "no emoji drawn";
  const Rgb8 expected = ToPictureColour(red, {PictureColour::kTransferPq, PictureColour::kPrimariesBt2020});
  EXPECT_EQ(frames[1][at].r, expected.r);
  EXPECT_EQ(frames[1][at].g, expected.g);
  EXPECT_EQ(frames[1][at].b, expected.b);
}

TEST(TextColour, PremultipliedPixelsBlendOverTheFrame) {
  struct Case {
    const char *name;
    uint8_t rgba[4];  // premultiplied
    int opacity;
    Rgb8 expected;    // over white
  } cases[] = {
      {"opaque", {200, 10, 30, 255}, 255, {200, 10, 30}},
      {"opaque faded", {200, 10, 30, 255}, 128, {227, 132, 142}},
      {"translucent", {100, 0, 0, 128}, 255, {227, 127, 127}},
      {"translucent faded", {100, 0, 0, 128}, 128, {241, 191, 191}},
      {"clear", {0, 0, 0, 0}, 255, {255, 255, 255}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    World world(4, 4);
    Canvas canvas = world.canvas();
    canvas.Clear({255, 255, 255});
    canvas.BlendPremultiplied(1, 1, c.rgba, 1, 1, 4, c.opacity);
    const Rgb8 p = canvas.PixelAt(1, 1);
    EXPECT_NEAR(p.r, c.expected.r, 1);
    EXPECT_NEAR(p.g, c.expected.g, 1);
    EXPECT_NEAR(p.b, c.expected.b, 1);
    EXPECT_EQ(canvas.PixelAt(2, 1).g, 255);  // nothing beside it
  }
}

}  // namespace
}  // namespace titlefx::studio

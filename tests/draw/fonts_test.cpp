// Fonts: font numbers, registered families, fallback, metrics.
//
// Only the faces of Debian's fonts-dejavu-core (which scripts/install-deps.sh installs) are
// named; what fontconfig picks for the generic families is checked by its properties.
#include "tests/draw/draw_test_support.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <cmath>
#include <string>
#include <thread>
#include <unistd.h>

namespace titlefx::drawtest {
namespace {

std::string BaseName(const std::string &path) { return path.substr(path.find_last_of('/') + 1); }

struct FileAndIndex {
  std::string file;
  int index;
  bool operator==(const FileAndIndex &) const = default;
};

FileAndIndex FontFile(int16_t font) {
  int index = -1;
  const char *file = TitlefxFontFile(font, &index);
  EXPECT_NE(file, nullptr);
  return FileAndIndex{file != nullptr ? file : "", index};
}

// Metrics of a font at a size, through a port of one's own.
FontInfo Metrics(int16_t font, int16_t size) {
  GWorldPtr world = nullptr;
  const Rect bounds{0, 0, 1, 1};
  EXPECT_EQ(NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), noErr);
  CGrafPtr savedPort;
  GDHandle savedDevice;
  GetGWorld(&savedPort, &savedDevice);
  SetGWorld(world, nullptr);
  TextFont(font);
  TextSize(size);
  FontInfo info{-1, -1, -1, -1};
  GetFontInfo(&info);
  SetGWorld(savedPort, savedDevice);
  DisposeGWorld(world);
  return info;
}

bool SameMetrics(const FontInfo &a, const FontInfo &b) {
  return a.ascent == b.ascent && a.descent == b.descent && a.widMax == b.widMax &&
         a.leading == b.leading;
}

// What FreeType says of the face behind a font number.
struct FaceFacts {
  bool opened = false;
  bool fixedWidth = false;
  std::string family;
};

FaceFacts Facts(int16_t font) {
  const FileAndIndex f = FontFile(font);
  FaceFacts facts;
  FT_Library library;
  if (FT_Init_FreeType(&library) != 0) return facts;
  FT_Face face;
  if (FT_New_Face(library, f.file.c_str(), f.index, &face) == 0) {
    facts.opened = true;
    facts.fixedWidth = FT_IS_FIXED_WIDTH(face);
    facts.family = face->family_name != nullptr ? face->family_name : "";
    FT_Done_Face(face);
  }
  FT_Done_FreeType(library);
  return facts;
}

TEST(FontNumbers, MapToTheirGenericFamilies) {
  const FileAndIndex sans = FontFile(0);
  const FileAndIndex serif = FontFile(2);
  const FileAndIndex mono = FontFile(4);
  struct Case {
    int16_t font;
    const FileAndIndex &expected;
  };
  const Case cases[] = {
      {1, sans},  {3, sans},  {21, sans},  {20, serif}, {22, mono},  {5, sans},
      {7, sans},  {19, sans}, {23, sans},  {1023, sans}, {-1, sans}, {INT16_MIN, sans},
      {1024 + 30000, sans},  // a number no family was registered under
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.font);
    EXPECT_EQ(FontFile(c.font), c.expected);
  }
  // Three different faces, all usable; the monospace one is monospaced.
  EXPECT_NE(sans, serif);
  EXPECT_NE(sans, mono);
  EXPECT_NE(serif, mono);
  for (int16_t font : {0, 2, 4}) {
    SCOPED_TRACE(font);
    EXPECT_EQ(access(FontFile(font).file.c_str(), R_OK), 0);
    EXPECT_TRUE(Facts(font).opened);
  }
  EXPECT_TRUE(Facts(4).fixedWidth);
  EXPECT_FALSE(Facts(0).fixedWidth);
  EXPECT_NE(Facts(0).family, Facts(2).family);
  int *noIndex = nullptr;
  EXPECT_NE(TitlefxFontFile(0, noIndex), nullptr);
}

TEST(RegisterFontFamily, NamesTheFaceAskedFor) {
  struct Case {
    const char *name;
    const char *file;
  };
  const Case cases[] = {
      {"DejaVu Sans", "DejaVuSans.ttf"},
      {"DejaVu Serif", "DejaVuSerif.ttf"},
      {"DejaVu Sans Mono", "DejaVuSansMono.ttf"},
      {"dejavu serif", "DejaVuSerif.ttf"},
      {"DejaVu Serif:bold", "DejaVuSerif-Bold.ttf"},
      {"DejaVu Sans:bold:italic", "DejaVuSans-BoldOblique.ttf"},
  };
  std::vector<int16_t> numbers;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int fellBack = -1;
    const int16_t font = TitlefxRegisterFontFamily(c.name, &fellBack);
    EXPECT_GE(font, 1024);
    EXPECT_EQ(fellBack, 0);
    EXPECT_EQ(BaseName(FontFile(font).file), c.file);
    for (int16_t other : numbers) EXPECT_NE(font, other);
    numbers.push_back(font);
    // The same name again: the same number, the same answer.
    fellBack = -1;
    EXPECT_EQ(TitlefxRegisterFontFamily(c.name, &fellBack), font);
    EXPECT_EQ(fellBack, 0);
    EXPECT_EQ(TitlefxRegisterFontFamily(c.name, nullptr), font);
  }
}

TEST(RegisterFontFamily, FallsBackToTheDefaultFaceNeverToNothing) {
  const FileAndIndex defaultFace = FontFile(0);
  const std::string longName(5000, 'x');
  const char *names[] = {
      "No Such Family titlefx 7f3a", "Helvetica Neue Ultra Imaginary", longName.c_str(),
      ":::", "=", "Bad\\Escape:weight=nonsense", "\xff\xfe not UTF-8",
  };
  for (const char *name : names) {
    SCOPED_TRACE(std::string(name).substr(0, 40));
    int fellBack = -1;
    const int16_t font = TitlefxRegisterFontFamily(name, &fellBack);
    ASSERT_GE(font, 1024);
    EXPECT_EQ(fellBack, 1);
    EXPECT_EQ(FontFile(font), defaultFace);
    EXPECT_TRUE(SameMetrics(Metrics(font, 20), Metrics(0, 20)));
    EXPECT_EQ(TitlefxRegisterFontFamily(name, &fellBack), font);
    EXPECT_EQ(fellBack, 1);
  }
}

TEST(RegisterFontFamily, AnswersMinusOneOnlyForNoName) {
  int fellBack = 7;
  EXPECT_EQ(TitlefxRegisterFontFamily(nullptr, &fellBack), -1);
  EXPECT_EQ(TitlefxRegisterFontFamily("", &fellBack), -1);
  EXPECT_EQ(TitlefxRegisterFontFamily("", nullptr), -1);
}

// DejaVu's design: 2048 units an em, ascender 1901, descender 483, and the widest advance
// 3838 (Sans), 4381 (Serif), 1233 (Sans Mono). Ascent and descent are rounded up.
// The faces a character falls back to come from the fonts scripts/install-deps.sh installs
// beside DejaVu: WenQuanYi Micro Hei for Han, Noto Color Emoji for emoji.
TEST(FontFallback, AnswersTheFirstFaceThatHasTheCharacters) {
  struct Case {
    const char *name;
    int16_t font;
    std::u32string chars;
    int presentation;
    const char *file;  // the base name answered, or null for none
  } cases[] = {
      {"latin from the family itself", 0, U"A", 0, "DejaVuSans.ttf"},
      {"serif's own", 2, U"A", 0, "DejaVuSerif.ttf"},
      {"han", 0, U"\u4F60", 0, "wqy-microhei.ttc"},
      {"han for serif", 2, U"\u4F60", 0, "wqy-microhei.ttc"},
      {"emoji", 0, U"\U0001F680", 1, "NotoColorEmoji.ttf"},
      {"a whole zwj sequence", 0, U"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1, "NotoColorEmoji.ttf"},
      {"heart as emoji", 0, U"\u2764\uFE0F", 1, "NotoColorEmoji.ttf"},
      {"heart as text", 0, U"\u2764\uFE0E", -1, "DejaVuSans.ttf"},
      {"a letter and a mark no face has together", 0, U"\u4F60\u0378", 0, nullptr},
      {"unassigned", 0, U"\u0378", 0, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int index = -1;
    const char *file = TitlefxFontFallbackFile(c.font, reinterpret_cast<const uint32_t *>(c.chars.data()),
                                               static_cast<int>(c.chars.size()), c.presentation, &index);
    if (c.file == nullptr) {
      EXPECT_EQ(file, nullptr) << file;
      continue;
    }
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(BaseName(file), c.file);
    EXPECT_GE(index, 0);
  }
  int index = 0;
  EXPECT_EQ(TitlefxFontFallbackFile(0, nullptr, 1, 0, &index), nullptr);
  const uint32_t a = 'a';
  EXPECT_EQ(TitlefxFontFallbackFile(0, &a, 0, 0, &index), nullptr);
  EXPECT_NE(TitlefxFontFallbackFile(0, &a, 1, 0, nullptr), nullptr);  // the index is optional
}

TEST(GetFontInfo, GivesTheFacesMetricsAtThePortsSize) {
  struct Face {
    const char *name;
    int maxAdvanceUnits;
  };
  const Face faces[] = {{"DejaVu Sans", 3838}, {"DejaVu Serif", 4381}, {"DejaVu Sans Mono", 1233}};
  for (const Face &face : faces) {
    const int16_t font = TitlefxRegisterFontFamily(face.name, nullptr);
    for (const int16_t size : {1, 8, 12, 24, 37, 48, 96, 300}) {
      SCOPED_TRACE(std::string(face.name) + " at " + std::to_string(size));
      const FontInfo info = Metrics(font, size);
      EXPECT_EQ(info.ascent, int(std::ceil(1901.0 * size / 2048)));
      EXPECT_EQ(info.descent, int(std::ceil(483.0 * size / 2048)));
      EXPECT_NEAR(info.widMax, face.maxAdvanceUnits * size / 2048.0, 1.0);
      EXPECT_GE(info.leading, 0);
      EXPECT_LE(info.leading, 1 + size / 10);
    }
  }
}

TEST(GetFontInfo, SizeZeroOrLessIsTwelve) {
  for (const int16_t font : {0, 2, 4}) {
    SCOPED_TRACE(font);
    const FontInfo twelve = Metrics(font, 12);
    EXPECT_GT(twelve.ascent, 0);
    EXPECT_GT(twelve.descent, 0);
    EXPECT_TRUE(SameMetrics(Metrics(font, 0), twelve));
    EXPECT_TRUE(SameMetrics(Metrics(font, -5), twelve));
    EXPECT_TRUE(SameMetrics(Metrics(font, INT16_MIN), twelve));
  }
}

TEST(GetFontInfo, GrowsWithTheSizeUpToTheLargest) {
  FontInfo previous{};
  for (const int16_t size : {1, 2, 5, 10, 20, 50, 100, 1000, 10000, INT16_MAX}) {
    SCOPED_TRACE(size);
    const FontInfo info = Metrics(0, size);
    EXPECT_GE(info.ascent, previous.ascent);
    EXPECT_GE(info.descent, previous.descent);
    EXPECT_GT(info.ascent + info.descent, size / 2);
    EXPECT_LE(info.ascent + info.descent, 2 * size + 2);
    previous = info;
  }
}

TEST(GetFontInfo, ChangesWithTheFontOnOnePort) {
  // The port remembers the metrics it last answered; a new font or size must replace them.
  const int16_t mono = TitlefxRegisterFontFamily("DejaVu Sans Mono", nullptr);
  const int16_t serif = TitlefxRegisterFontFamily("DejaVu Serif", nullptr);
  GuardedWorld world(k32ARGBPixelFormat, Rect{0, 0, 1, 1});
  SetGWorld(world.get(), nullptr);
  FontInfo a, b, c, d;
  TextFont(mono);
  TextSize(40);
  GetFontInfo(&a);
  TextFont(serif);
  GetFontInfo(&b);
  TextSize(20);
  GetFontInfo(&c);
  TextFont(mono);
  TextSize(40);
  GetFontInfo(&d);
  SetGWorld(nullptr, nullptr);
  EXPECT_NEAR(a.widMax, 1233 * 40 / 2048.0, 1.0);
  EXPECT_NEAR(b.widMax, 4381 * 40 / 2048.0, 1.0);
  EXPECT_NEAR(c.widMax, 4381 * 20 / 2048.0, 1.0);
  EXPECT_TRUE(SameMetrics(a, d));
}

TEST(GetFontInfo, SeesAFamilyRegisteredUnderANumberAlreadyAskedFor) {
  // A number asked for before any family had it gives the default face; once a family is
  // registered under it, neither the port nor the shared table may keep the old answer.
  const int16_t probe = TitlefxRegisterFontFamily("DejaVu Sans:bold probe for the next number", nullptr);
  const auto next = static_cast<int16_t>(probe + 1);
  GuardedWorld world(k32ARGBPixelFormat, Rect{0, 0, 1, 1});
  SetGWorld(world.get(), nullptr);
  TextFont(next);
  TextSize(40);
  FontInfo before, after;
  GetFontInfo(&before);
  ASSERT_EQ(TitlefxRegisterFontFamily("DejaVu Sans Mono:bold:oblique", nullptr), next);
  GetFontInfo(&after);
  SetGWorld(nullptr, nullptr);
  EXPECT_TRUE(SameMetrics(before, Metrics(0, 40)));
  EXPECT_NEAR(after.widMax, 1233 * 40 / 2048.0, 1.0);
  EXPECT_TRUE(SameMetrics(after, Metrics(next, 40)));
}

// Many threads registering families and asking for metrics for the first time at once get
// what one thread alone gets.
TEST(GetFontInfo, IsSafeAcrossThreadsOnFirstUse) {
  constexpr int kThreads = 8;
  const char *families[] = {"DejaVu Sans:bold", "DejaVu Serif:italic", "DejaVu Sans Mono:bold",
                            "Another Missing Family"};
  std::barrier start(kThreads);
  std::vector<std::vector<FontInfo>> seen(kThreads);
  std::vector<int16_t> numbers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      numbers[t] = TitlefxRegisterFontFamily(families[t % 4], nullptr);
      for (int16_t size = 151 + t % 3; size < 400; size += 17) {
        seen[t].push_back(Metrics(numbers[t], size));
      }
    });
  }
  for (std::thread &t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(numbers[t], numbers[t % 4]);
    size_t i = 0;
    for (int16_t size = 151 + t % 3; size < 400; size += 17, ++i) {
      EXPECT_TRUE(SameMetrics(seen[t][i], Metrics(numbers[t], size))) << "size " << size;
    }
  }
}

}  // namespace
}  // namespace titlefx::drawtest

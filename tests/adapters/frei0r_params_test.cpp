// The adapter's parameters and its reading of the host's time, without a host.
#include "adapters/frei0r/host_time.h"
#include "adapters/frei0r/params.h"
#include "adapters/frei0r/project_file.h"
#include "tests/adapters/frei0r_test_support.h"

#include <dlfcn.h>
#include <frei0r.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace titlefx::frei0r {
namespace {

TEST(Frei0rParamTable, NamesAreTheCommandsFlagsAndTypesAreFrei0rs) {
  std::set<std::string> names;
  for (int i = 0; i < kParamCount; ++i) {
    SCOPED_TRACE(kParamTable[i].name);
    EXPECT_TRUE(names.insert(kParamTable[i].name).second) << "duplicate name";
    EXPECT_NE(std::string(kParamTable[i].explanation), "");
    const int type = static_cast<int>(kParamTable[i].type);
    EXPECT_TRUE(type == F0R_PARAM_BOOL || type == F0R_PARAM_DOUBLE || type == F0R_PARAM_COLOR ||
                type == F0R_PARAM_STRING);
    // Every parameter but the start, the pairs after the first and the project (the command's
    // --project, which is no setting of its own) is one of the command's settings, by its flag.
    if (i != kParamStart && i != kParamPairs && i != kParamProject) {
      EXPECT_NE(studio::FindSettingByFlag(kParamTable[i].name), nullptr);
    }
  }
  EXPECT_EQ(static_cast<int>(kParamTable[kParamSpeed].type), F0R_PARAM_DOUBLE);
  EXPECT_EQ(static_cast<int>(kParamTable[kParamTvSafe].type), F0R_PARAM_BOOL);
  EXPECT_EQ(static_cast<int>(kParamTable[kParamColor].type), F0R_PARAM_COLOR);
  EXPECT_EQ(static_cast<int>(kParamTable[kParamStyle].type), F0R_PARAM_STRING);
}

TEST(Frei0rSplitPairTexts, SeparatesOnTildeAndKeepsEscapedOnes) {
  struct Case {
    const char *text;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"a~b", {"a", "b"}},
      {"a~b~c~d", {"a", "b", "c", "d"}},
      {"a~~c", {"a", "", "c"}},
      {"a~", {"a", ""}},
      {"~b", {"", "b"}},
      {"x\\~y~z", {"x~y", "z"}},
      {"back\\slash~z", {"back\\slash", "z"}},
      {"end\\", {"end\\"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitPairTexts(c.text), c.texts);
  }
}

class Frei0rParamValuesTest : public ::testing::Test {
 protected:
  ParamValues values;
  std::vector<studio::TextPair> Pairs() const { return values.settings().pairs; }
};

TEST_F(Frei0rParamValuesTest, DefaultsAreTheCommands) {
  const studio::Settings defaults;
  const studio::Settings &s = values.settings();
  EXPECT_EQ(s.style, defaults.style);
  ASSERT_EQ(s.pairs.size(), 1u);
  EXPECT_EQ(s.pairs[0].title, "Title");
  EXPECT_EQ(s.pairs[0].subtitle, "Subtitle");
  EXPECT_EQ(s.speed, defaults.speed);
  EXPECT_EQ(s.hang, defaults.hang);
  EXPECT_EQ(s.fontSize, defaults.fontSize);
  EXPECT_FALSE(s.colorGiven);
  EXPECT_FALSE(s.tvSafe);
  EXPECT_FALSE(s.overBlack);
  EXPECT_EQ(values.fps().num, 30);
  EXPECT_EQ(values.fps().den, 1);
  EXPECT_EQ(values.startSeconds(), 0.0);
  EXPECT_STREQ(values.GetString(kParamStyle), "2");
  EXPECT_STREQ(values.GetString(kParamTitle), "Title");
  EXPECT_STREQ(values.GetString(kParamFps), "30");
  // The default colour is the bundle's tvWhite, 0xEA00 a channel (not #EAEAEA).
  EXPECT_FLOAT_EQ(values.GetColor(kParamColor).r, static_cast<float>(0xEA00 / 65535.0));
  EXPECT_EQ(values.GetColor(kParamShadow).g, 0.0f);
}

TEST_F(Frei0rParamValuesTest, GivingOneTextClearsTheDefaultPair) {
  ASSERT_TRUE(values.SetString(kParamTitle, "Hello").ok());
  ASSERT_EQ(Pairs().size(), 1u);
  EXPECT_EQ(Pairs()[0].title, "Hello");
  EXPECT_EQ(Pairs()[0].subtitle, "");
  EXPECT_STREQ(values.GetString(kParamSubtitle), "");
  ASSERT_TRUE(values.SetString(kParamSubtitle, "World").ok());
  EXPECT_EQ(Pairs()[0].title, "Hello");
  EXPECT_EQ(Pairs()[0].subtitle, "World");
}

TEST_F(Frei0rParamValuesTest, PairsFollowTheFirstTwoTextsAtATime) {
  ASSERT_TRUE(values.SetString(kParamPairs, "Two~2~Three").ok());
  std::vector<studio::TextPair> pairs = Pairs();
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].title, "");  // the default pair went when a text was given
  EXPECT_EQ(pairs[1].title, "Two");
  EXPECT_EQ(pairs[1].subtitle, "2");
  EXPECT_EQ(pairs[2].title, "Three");
  EXPECT_EQ(pairs[2].subtitle, "");
  EXPECT_STREQ(values.GetString(kParamPairs), "Two~2~Three");
}

TEST_F(Frei0rParamValuesTest, RefusedValuesKeepTheValueInUse) {
  struct Case {
    int index;
    const char *text;
    const char *inMessage;
  };
  const Case cases[] = {
      {kParamStyle, "9", "1 to 8"},
      {kParamStyle, "0", "1 to 8"},
      {kParamStyle, "2.5", "whole number"},
      {kParamStyle, "six", "style number"},
      {kParamFps, "fast", "frame rate"},
      {kParamFps, "0", "1 to 240"},
      {kParamFps, "1000", "1 to 240"},
      {kParamStart, "soon", "seconds"},
      {kParamStart, "nan", "seconds"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(kParamTable[c.index].name) + "=" + c.text);
    const uint64_t before = values.generation();
    const std::string kept = values.GetString(c.index);
    studio::Status s = values.SetString(c.index, c.text);
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.message.find(c.inMessage), std::string::npos) << s.message;
    EXPECT_EQ(values.GetString(c.index), kept);
    EXPECT_EQ(values.generation(), before);
  }
  EXPECT_EQ(values.settings().style, 2);

  const struct {
    int index;
    double value;
  } numbers[] = {{kParamSpeed, 1.5}, {kParamHang, -0.1}, {kParamFontSize, NAN}};
  for (const auto &n : numbers) {
    SCOPED_TRACE(kParamTable[n.index].name);
    const double kept = values.GetDouble(n.index);
    EXPECT_FALSE(values.SetDouble(n.index, n.value).ok());
    EXPECT_EQ(values.GetDouble(n.index), kept);
  }

  const std::string tooLong(studio::kMaxTextBytes + 1, 'x');
  EXPECT_FALSE(values.SetString(kParamTitle, tooLong.c_str()).ok());
  EXPECT_STREQ(values.GetString(kParamTitle), "Title");
  EXPECT_EQ(Pairs()[0].subtitle, "Subtitle");
}

TEST_F(Frei0rParamValuesTest, AcceptedValuesReachTheSettings) {
  ASSERT_TRUE(values.SetString(kParamStyle, "6").ok());
  ASSERT_TRUE(values.SetString(kParamFps, "29.97").ok());
  ASSERT_TRUE(values.SetString(kParamStart, "1.5").ok());
  ASSERT_TRUE(values.SetString(kParamFont, "DejaVu Serif").ok());
  ASSERT_TRUE(values.SetDouble(kParamSpeed, 0.25).ok());
  ASSERT_TRUE(values.SetDouble(kParamTvSafe, 0.5).ok());  // [0.5, 1] is on
  ASSERT_TRUE(values.SetDouble(kParamOverBlack, 0.49).ok());
  ASSERT_TRUE(values.SetColor(kParamColor, ParamColor{1.0f, 128 / 255.0f, 0.0f}).ok());
  const studio::Settings &s = values.settings();
  EXPECT_EQ(s.style, 6);
  EXPECT_EQ(values.fps().num, 30000);
  EXPECT_EQ(values.fps().den, 1001);
  EXPECT_EQ(values.startSeconds(), 1.5);
  EXPECT_EQ(s.fontFamily, "DejaVu Serif");
  EXPECT_EQ(s.speed, 0.25f);
  EXPECT_TRUE(s.tvSafe);
  EXPECT_FALSE(s.overBlack);
  // Colours as the command reads #FF8000: 8 bits stretched to 16.
  EXPECT_TRUE(s.colorGiven);
  EXPECT_EQ(s.color.red, 0xFFFF);
  EXPECT_EQ(s.color.green, 128 * 257);
  EXPECT_EQ(s.color.blue, 0);
  ASSERT_TRUE(values.SetColor(kParamShadow, ParamColor{-3.0f, 2.0f, NAN}).ok());
  EXPECT_EQ(s.shadow.red, 0);
  EXPECT_EQ(s.shadow.green, 0xFFFF);
  EXPECT_EQ(s.shadow.blue, 0);
  ASSERT_TRUE(values.SetString(kParamFont, "").ok());
  EXPECT_EQ(values.settings().fontFamily, "");
  EXPECT_EQ(values.settings().fontId, 0);
}

TEST_F(Frei0rParamValuesTest, OnlyARealChangeAsksForANewBeginning) {
  // Hosts set every parameter again before each frame (MLT does): the same value changes nothing.
  ASSERT_TRUE(values.SetString(kParamTitle, "A").ok());
  ASSERT_TRUE(values.SetDouble(kParamSpeed, 0.3).ok());
  ASSERT_TRUE(values.SetColor(kParamColor, ParamColor{1, 1, 1}).ok());
  const uint64_t settled = values.generation();
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(values.SetString(kParamTitle, "A").ok());
    ASSERT_TRUE(values.SetString(kParamStyle, "2").ok());
    ASSERT_TRUE(values.SetDouble(kParamSpeed, 0.3).ok());
    ASSERT_TRUE(values.SetColor(kParamColor, ParamColor{1, 1, 1}).ok());
    ASSERT_TRUE(values.SetString(kParamFps, "30").ok());
  }
  EXPECT_EQ(values.generation(), settled);
  // The same style written another way is the same style.
  ASSERT_TRUE(values.SetString(kParamStyle, " 2").ok());
  EXPECT_EQ(values.generation(), settled);
  ASSERT_TRUE(values.SetString(kParamTitle, "B").ok());
  EXPECT_GT(values.generation(), settled);
}

// A project file whose texts hold what a filter graph would need escaped.
constexpr const char *kProjectJson = R"({
  "style": 6,
  "pairs": [["Time: 10:30, \"today\"", "it's 'quoted', a|b; c=d"], ["Two, too", "2:2"]],
  "speed": 0.25,
  "color": "#FF8000",
  "at": 1.5,
  "fps": 25
})";

class Frei0rProjectTest : public Frei0rParamValuesTest {
 protected:
  std::string Write(const std::string &name, const std::string &text) {
    const std::string path = dir_.File(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  frei0rtest::TempDir dir_;
};

TEST_F(Frei0rProjectTest, TheFileGivesTheSettingsAndTheGettersAnswerThem) {
  const std::string path = Write("project.json", kProjectJson);
  const uint64_t before = values.generation();
  ASSERT_TRUE(values.SetString(kParamProject, path.c_str()).ok());
  EXPECT_GT(values.generation(), before);
  const studio::Settings &s = values.settings();
  EXPECT_EQ(s.style, 6);
  ASSERT_EQ(s.pairs.size(), 2u);
  EXPECT_EQ(s.pairs[0].title, "Time: 10:30, \"today\"");
  EXPECT_EQ(s.pairs[0].subtitle, "it's 'quoted', a|b; c=d");
  EXPECT_EQ(s.pairs[1].title, "Two, too");
  EXPECT_EQ(s.speed, 0.25f);
  EXPECT_TRUE(s.colorGiven);
  EXPECT_EQ(s.color.green, 0x80 * 257);
  EXPECT_EQ(values.startSeconds(), 1.5);
  EXPECT_EQ(values.fps().num, 25);
  EXPECT_STREQ(values.GetString(kParamProject), path.c_str());
  EXPECT_STREQ(values.GetString(kParamStyle), "6");
  EXPECT_STREQ(values.GetString(kParamTitle), "Time: 10:30, \"today\"");
  EXPECT_STREQ(values.GetString(kParamPairs), "Two, too~2:2");
  EXPECT_STREQ(values.GetString(kParamFps), "25");
  EXPECT_STREQ(values.GetString(kParamStart), "1.5");
  // Set again to the same name (hosts do, every frame): nothing changes, the file is not read again.
  const uint64_t settled = values.generation();
  std::filesystem::remove(path);
  ASSERT_TRUE(values.SetString(kParamProject, path.c_str()).ok());
  EXPECT_EQ(values.generation(), settled);
  // No name: the command's defaults again.
  ASSERT_TRUE(values.SetString(kParamProject, "").ok());
  EXPECT_EQ(values.settings().style, 2);
  EXPECT_EQ(values.settings().pairs[0].title, "Title");
  EXPECT_EQ(values.startSeconds(), 0.0);
}

// Parameters given beside the project override it, as flags override --project, whichever came
// first; the texts given replace the file's.
TEST_F(Frei0rProjectTest, ParametersGivenOverrideTheFile) {
  ASSERT_TRUE(values.SetString(kParamStyle, "3").ok());
  ASSERT_TRUE(values.SetString(kParamProject, Write("project.json", kProjectJson).c_str()).ok());
  ASSERT_TRUE(values.SetDouble(kParamHang, 0.75).ok());
  ASSERT_TRUE(values.SetString(kParamStart, "2").ok());
  const studio::Settings &s = values.settings();
  EXPECT_EQ(s.style, 3);
  EXPECT_EQ(s.hang, 0.75f);
  EXPECT_EQ(s.speed, 0.25f) << "the file's where no parameter was given";
  EXPECT_EQ(values.startSeconds(), 2.0);
  // Once overridden, a parameter back at its default still overrides (a keyframed value may be).
  ASSERT_TRUE(values.SetString(kParamStart, "0").ok());
  EXPECT_EQ(values.startSeconds(), 0.0);
  EXPECT_EQ(s.pairs.size(), 2u);
  ASSERT_TRUE(values.SetString(kParamTitle, "Mine").ok());
  ASSERT_EQ(values.settings().pairs.size(), 1u);
  EXPECT_EQ(values.settings().pairs[0].title, "Mine");
  EXPECT_EQ(values.settings().pairs[0].subtitle, "");
  // Another project: the parameters given still win.
  ASSERT_TRUE(values.SetString(kParamProject, Write("other.json", R"({"style": 5, "hang": 0.1})").c_str()).ok());
  EXPECT_EQ(values.settings().style, 3);
  EXPECT_EQ(values.settings().hang, 0.75f);
  EXPECT_EQ(values.settings().speed, 0.5f) << "the other file gives no speed";
  EXPECT_EQ(values.settings().pairs[0].title, "Mine");
}

// GStreamer sets every parameter when it makes an instance, from the defaults it read off a fresh
// one: parameters at their defaults override nothing of the project's.
TEST_F(Frei0rProjectTest, ParametersAtTheirDefaultsOverrideNothing) {
  const ParamValues fresh;
  ASSERT_TRUE(values.SetString(kParamProject, Write("project.json", kProjectJson).c_str()).ok());
  const studio::Settings before = values.settings();
  const uint64_t generation = values.generation();
  for (int i = 0; i < kParamCount; ++i) {
    SCOPED_TRACE(kParamTable[i].name);
    if (i == kParamProject) continue;
    switch (kParamTable[i].type) {
      case ParamType::kString: ASSERT_TRUE(values.SetString(i, fresh.GetString(i)).ok()); break;
      case ParamType::kColor: ASSERT_TRUE(values.SetColor(i, fresh.GetColor(i)).ok()); break;
      default: ASSERT_TRUE(values.SetDouble(i, fresh.GetDouble(i)).ok()); break;
    }
  }
  EXPECT_EQ(values.generation(), generation);
  EXPECT_EQ(values.settings().style, 6);
  EXPECT_EQ(values.settings().pairs.size(), 2u);
  EXPECT_EQ(values.settings().speed, before.speed);
  EXPECT_EQ(values.settings().color.green, before.color.green);
  EXPECT_EQ(values.startSeconds(), 1.5);
  EXPECT_EQ(values.fps().num, 25);
}

// What the command refuses in a project file is refused here in one line, and the project in use
// stays; what is not a regular file, or is too large, is never read.
TEST_F(Frei0rProjectTest, FilesThatCannotServeAreRefusedInOneLine) {
  const std::string good = Write("good.json", R"({"style": 4})");
  ASSERT_TRUE(values.SetString(kParamProject, good.c_str()).ok());
  const std::string fifo = dir_.File("pipe.json");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir_.File("big.json");
  { std::ofstream(big) << "{}"; }
  std::filesystem::resize_file(big, kMaxProjectBytes + 1);
  const std::string limit = Write("limit.json", std::string("{}") + std::string(kMaxProjectBytes - 2, ' '));
  struct Case {
    std::string path;
    const char *inMessage;
  };
  const Case cases[] = {
      {dir_.path(), "it is a folder"},
      {fifo, "it is a named pipe, not a file"},
      {"/dev/zero", "it is a character device, not a file"},
      {big, "more than the 16 MB limit for the project file"},
      {dir_.File("missing.json"), "no such file"},
      {Write("broken.json", "{\"style\": "), "not valid JSON"},
      {Write("array.json", "[1, 2]"), "must hold an object"},
      {Write("unknown.json", R"({"styel": 6})"), "unknown setting \"styel\""},
      {Write("range.json", R"({"style": 9})"), "1 to 8"},
      {Write("long.json", "{\"title\": \"" + std::string(studio::kMaxTextBytes + 1, 'x') + "\"}"), "1023"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    const uint64_t before = values.generation();
    studio::Status s = values.SetString(kParamProject, c.path.c_str());
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.message.find(c.inMessage), std::string::npos) << s.message;
    EXPECT_EQ(s.message.find('\n'), std::string::npos) << "one line: " << s.message;
    EXPECT_STREQ(values.GetString(kParamProject), good.c_str());
    EXPECT_EQ(values.settings().style, 4);
    EXPECT_EQ(values.generation(), before);
  }
  // A file of exactly the limit is read.
  EXPECT_TRUE(values.SetString(kParamProject, limit.c_str()).ok());
  EXPECT_EQ(values.settings().style, 2);
}

TEST(Frei0rEffectFrameAt, RoundsTheHostsTimeToTheNearestFrame) {
  struct Case {
    double time;
    TimeUnit unit;
    double start;
    int num, den;
    int64_t frame;
  };
  const Case cases[] = {
      {0.0, TimeUnit::kSeconds, 0, 30, 1, 0},
      {1.0, TimeUnit::kSeconds, 0, 30, 1, 30},
      {1.0 / 30 * 7, TimeUnit::kSeconds, 0, 30, 1, 7},
      {40.0, TimeUnit::kMilliseconds, 0, 25, 1, 1},
      {33.0, TimeUnit::kMilliseconds, 0, 30, 1, 1},  // FFmpeg's source rounds to whole milliseconds
      {67.0, TimeUnit::kMilliseconds, 0, 30, 1, 2},
      {2.0, TimeUnit::kSeconds, 1.5, 30, 1, 15},
      {1.0, TimeUnit::kSeconds, 1.5, 30, 1, -15},
      {1001.0, TimeUnit::kMilliseconds, 0, 30000, 1001, 30},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.time) + (c.unit == TimeUnit::kSeconds ? " s" : " ms"));
    int64_t frame = -99;
    ASSERT_TRUE(EffectFrameAt(c.time, c.unit, c.start, studio::FrameRate{c.num, c.den}, &frame));
    EXPECT_EQ(frame, c.frame);
  }
  int64_t frame = 0;
  EXPECT_FALSE(EffectFrameAt(NAN, TimeUnit::kSeconds, 0, studio::FrameRate{}, &frame));
  EXPECT_FALSE(EffectFrameAt(INFINITY, TimeUnit::kSeconds, 0, studio::FrameRate{}, &frame));
  EXPECT_FALSE(EffectFrameAt(1e300, TimeUnit::kSeconds, 0, studio::FrameRate{}, &frame));
}

// FFmpeg's "no timestamp" in the time bases streams use, as its frei0r filter turns it into
// milliseconds, against real times of either sign.
TEST(Frei0rEffectFrameAt, FfmpegsMissingTimestampIsToldFromARealTime) {
  const double noPts = static_cast<double>(INT64_MIN);
  struct Case {
    double time;
    TimeUnit unit;
    bool lost;
  };
  const Case cases[] = {
      {noPts / 30 * 1000, TimeUnit::kMilliseconds, true},         // 1/30
      {noPts / 15360 * 1000, TimeUnit::kMilliseconds, true},      // MP4's 1/15360
      {noPts / 90000 * 1000, TimeUnit::kMilliseconds, true},      // MPEG-TS
      {noPts / 1000000000 * 1000, TimeUnit::kMilliseconds, true},  // 1 ns, the finest in use
      {NAN, TimeUnit::kMilliseconds, true},
      {0, TimeUnit::kMilliseconds, false},
      {-3600.0 * 1000 * 24 * 365, TimeUnit::kMilliseconds, false},  // a year before zero (-copyts)
      {3600.0 * 1000 * 24 * 365 * 100, TimeUnit::kMilliseconds, false},
      {noPts / 30, TimeUnit::kSeconds, false},  // MLT's seconds are whatever MLT says
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(IsLostTimestamp(c.time, c.unit), c.lost);
  }
}

TEST(Frei0rEffectFrameAt, EveryFrameOfAnHourComesBackFromEitherHostsTime) {
  const studio::FrameRate rates[] = {{30, 1}, {25, 1}, {30000, 1001}, {24000, 1001}, {60, 1}};
  for (const studio::FrameRate &rate : rates) {
    SCOPED_TRACE(rate.text());
    for (int64_t n = 0; n < 3600 * 60; n += 7) {
      const double seconds = static_cast<double>(n) * rate.den / rate.num;
      int64_t fromSeconds = -1, fromMs = -1;
      // MLT: position / fps; FFmpeg's source: whole milliseconds.
      ASSERT_TRUE(EffectFrameAt(seconds, TimeUnit::kSeconds, 0, rate, &fromSeconds));
      ASSERT_TRUE(EffectFrameAt(std::round(seconds * 1000), TimeUnit::kMilliseconds, 0, rate, &fromMs));
      ASSERT_EQ(fromSeconds, n);
      ASSERT_EQ(fromMs, n);
    }
  }
}

TEST(Frei0rTimeUnitOfCaller, FfmpegsFilterLibraryPassesMilliseconds) {
  // Code of this test program: an ordinary host, seconds.
  EXPECT_EQ(TimeUnitOfCaller(reinterpret_cast<const void *>(&TimeUnitOfCaller)), TimeUnit::kSeconds);
  EXPECT_EQ(TimeUnitOfCaller(nullptr), TimeUnit::kSeconds);
  // Code inside libavfilter, as vf_frei0r's return address is.
  void *avfilter = nullptr;
  for (const char *name : {"libavfilter.so.8", "libavfilter.so.9", "libavfilter.so.10", "libavfilter.so.7"}) {
    if ((avfilter = dlopen(name, RTLD_LAZY | RTLD_LOCAL)) != nullptr) break;
  }
  ASSERT_NE(avfilter, nullptr) << "no libavfilter (Debian: libavfilter8, installed with ffmpeg)";
  void *code = dlsym(avfilter, "avfilter_version");
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(TimeUnitOfCaller(static_cast<const char *>(code) + 8), TimeUnit::kMilliseconds);
  // libavformat exports no avfilter_version of its own: seconds.
  void *avformat = dlopen("libavformat.so.59", RTLD_LAZY | RTLD_LOCAL);
  if (avformat == nullptr) avformat = dlopen("libavformat.so.60", RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(avformat, nullptr) << dlerror();
  void *formatCode = dlsym(avformat, "avformat_version");
  ASSERT_NE(formatCode, nullptr);
  EXPECT_EQ(TimeUnitOfCaller(formatCode), TimeUnit::kSeconds);
  // The version is libavfilter's own, as it answers it; none for other code.
  const auto version = reinterpret_cast<unsigned (*)()>(code);
  EXPECT_EQ(AvfilterVersionOfCaller(static_cast<const char *>(code) + 8), version());
  EXPECT_GE(version() >> 16, 7u);
  EXPECT_EQ(AvfilterVersionOfCaller(formatCode), 0u);
  EXPECT_EQ(AvfilterVersionOfCaller(reinterpret_cast<const void *>(&TimeUnitOfCaller)), 0u);
  EXPECT_EQ(AvfilterVersionOfCaller(nullptr), 0u);
  // Both stay loaded: libraries that libavfilter pulls in allocate in their constructors, and
  // unloading them would leave those blocks with nothing pointing at them (a leak to LSan).
}

}  // namespace
}  // namespace titlefx::frei0r

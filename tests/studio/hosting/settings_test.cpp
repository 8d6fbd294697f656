/*
 * Checks the path a setting takes from text to a usable Settings value. JSON layers, given
 * directly or read from a project file, are merged one after another into the same Settings; value
 * parsers turn text into colours, rates and sizes; CheckSettings judges the finished result. Tests
 * start from a default Settings and alter only what they study. Failures come back as a Status,
 * whose message is matched by a fragment, so its other wording may change freely.
 */
#include "studio/hosting/settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <limits>
#include <set>

namespace titlefx::studio {
namespace {

using nlohmann::json;

// insert(...).second is false for a duplicate, so two rows sharing a flag or a key fail here. The
// lookups are compared by address: each must return the very row of kSettingsTable, not an equal
// copy.
TEST(SettingsTable, FlagsAndKeysAreUniqueAndDescribed) {
  std::set<std::string> flags, keys;
  for (int i = 0; i < kSettingsCount; ++i) {
    const SettingDef &def = kSettingsTable[i];
    SCOPED_TRACE(def.flag);
    EXPECT_TRUE(flags.insert(def.flag).second);
    EXPECT_TRUE(keys.insert(def.key).second);
    EXPECT_EQ(FindSettingByFlag(def.flag), &def);
    EXPECT_EQ(FindSettingByKey(def.key), &def);
    EXPECT_FALSE(std::string(def.help).empty());
    if (def.kind == SettingKind::kInt || def.kind == SettingKind::kFloat) {
      EXPECT_LT(def.min, def.max);
      // --help shows the range of every number, whole numbers whole (2147483647, never
      // 2.14748e+09).
      char range[64];
      // The expected text is built from the table's own limits, so a changed range needs no edit
      // here. Limits of 0 and 32767 print as "0 to 32767" with %.0f; %g keeps fractions but drops
      // trailing zeros.
      std::snprintf(range, sizeof range, def.kind == SettingKind::kInt ? "%.0f to %.0f" : "%g to %g", def.min, def.max);
      EXPECT_NE(DescribeSetting(def).find(range), std::string::npos) << DescribeSetting(def);
    }
  }
}

TEST(SettingsTable, DefaultsAreTheDocumentedOnes) {
  Settings s;
  EXPECT_EQ(s.style, 2);
  // ASSERT ends the test here, because the next lines index pairs[0], which is undefined on an
  // empty vector.
  ASSERT_EQ(s.pairs.size(), 1u);
  EXPECT_EQ(s.pairs[0].title, "Title");
  EXPECT_EQ(s.pairs[0].subtitle, "Subtitle");
  EXPECT_FLOAT_EQ(s.speed, 0.5f);
  EXPECT_FLOAT_EQ(s.hang, 0.5f);
  EXPECT_FLOAT_EQ(s.fontSize, 0.5f);
  EXPECT_EQ(s.width, 1920);
  EXPECT_EQ(s.height, 1080);
  EXPECT_EQ(s.fps.num, 30);
  EXPECT_EQ(s.fps.den, 1);
  EXPECT_FALSE(s.colorGiven);
  EXPECT_EQ(FormatColor(s.shadow), "#000000");
  EXPECT_FALSE(s.tvSafe);
  EXPECT_FALSE(s.overBlack);
  // The defaults have to pass on their own: the CheckSettings tests below spoil a default Settings
  // and take the refusal as the spoiled field's doing.
  EXPECT_TRUE(CheckSettings(s).ok());
}

struct Refusal {
  const char *layer;
  // Handed to ApplySettingsLayer. True makes messages say --style, false makes them say "style" in
  // quotes. It also decides whether a number may come as text: "0.5" for speed is refused under
  // false, while "1" is read as a number under true.
  bool flagNames;
  const char *message;  // part of the error
};

// Rows cover values just past an end (0 and 9 for a style from 1 to 8), wrong types, malformed
// texts, unknown keys, and settings that exclude each other, such as title with pairs.
TEST(SettingsLayer, RefusesOutOfRangeAndMalformedValuesSayingTheRange) {
  const Refusal cases[] = {
      {R"({"style": 0})", false, "\"style\" must be from 1 to 8 (got 0)"},
      {R"({"style": 9})", true, "--style must be from 1 to 8 (got 9)"},
      {R"({"style": "9"})", true, "--style must be from 1 to 8"},
      {R"({"style": 2.5})", false, "expects a whole number"},
      {R"({"speed": -0.1})", true, "--speed must be from 0 to 1 (got -0.1)"},
      {R"({"speed": 1.5})", false, "must be from 0 to 1 (got 1.5)"},
      {R"({"speed": "fast"})", true, "--speed expects a number, not \"fast\""},
      {R"({"speed": "0.5"})", false, "expects a number"},  // a project file holds numbers as numbers
      {R"({"hang": 2})", true, "--hang must be from 0 to 1"},
      {R"({"font-size": -1})", true, "--font-size must be from 0 to 1"},
      {R"({"font-id": 40000})", true, "--font-id must be from 0 to 32767"},
      {R"({"crf": 52})", true, "--crf must be from 0 to 51"},
      {R"({"size": "10x10"})", true, "from 16 to 8192 (got 10x10)"},
      {R"({"size": "9000x100"})", true, "from 16 to 8192"},
      {R"({"size": "wide"})", true, "WIDTHxHEIGHT"},
      {R"({"fps": "0"})", true, "from 1 to 240"},
      {R"({"fps": 500})", false, "from 1 to 240"},
      {R"({"fps": "1/0"})", true, "a frame rate is"},
      {R"({"color": "red"})", true, "#RRGGBB"},
      {R"({"shadow": "#12345"})", true, "#RRGGBB"},
      {R"({"color": "#GG0000"})", true, "#RRGGBB"},
      {R"({"tv-safe": "yes"})", false, "expects true or false"},
      {R"({"pairs": []})", false, "a list of pairs"},
      {R"({"pairs": [["only one"]]})", false, "pair 1 must be"},
      {R"({"pairs": [{"title": "a", "sub": "b"}]})", false, "only the texts"},
      {R"({"title": "a", "pairs": [["b", "c"]]})", false, "not both"},
      {R"({"font": "Serif", "font-id": 2})", false, "by name or by number"},
      {R"({"font": ""})", false, "names no font"},
      {R"({"sped": 0.5})", false, "unknown setting \"sped\""},
      {R"([1, 2])", false, "must hold an object"},
  };
  for (const Refusal &c : cases) {
    SCOPED_TRACE(c.layer);
    Settings s;
    const Settings before = s;
    Status status = ApplySettingsLayer(json::parse(c.layer), "here", c.flagNames, &s);
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.message.find(c.message), std::string::npos) << status.message;
    // rfind with start position 0 can match only at index 0, so the message must begin with the
    // source's name, not merely contain it.
    EXPECT_EQ(status.message.rfind("here", 0), 0u) << "names where the value came from";
    EXPECT_EQ(s.style, before.style);  // a refused layer changes nothing
    EXPECT_EQ(s.pairs.size(), before.pairs.size());
  }
}

TEST(SettingsLayer, AcceptsTheEndsOfEachRange) {
  Settings s;
  // Limits are inclusive. 16x8192 puts the lower limit in the width and the upper one in the
  // height, so swapped dimensions would show as well.
  ASSERT_TRUE(ApplySettingsLayer(json::parse(R"({"style": 8, "speed": 0, "hang": 1, "font-size": 1,
      "crf": 0, "size": "16x8192", "fps": "240"})"), "here", false, &s).ok());
  EXPECT_EQ(s.style, 8);
  EXPECT_EQ(s.speed, 0.0f);
  EXPECT_EQ(s.hang, 1.0f);
  EXPECT_EQ(s.width, 16);
  EXPECT_EQ(s.height, 8192);
  EXPECT_EQ(s.fps.num, 240);
  // Numbers arrive as text here, which flagNames = true allows. Both values move to the other end
  // of their range, so a layer that was silently ignored would fail the checks.
  ASSERT_TRUE(ApplySettingsLayer(json::parse(R"({"style": "1", "speed": "1"})"), "cli", true, &s).ok());
  EXPECT_EQ(s.style, 1);
  EXPECT_EQ(s.speed, 1.0f);
}

// A layer writes only the settings it names, so the order of calls is the order of precedence:
// speed goes from 0.2 to 0.7, while style 6 survives because the second layer does not mention it.
TEST(SettingsLayer, LaterLayersOverrideSettingBySetting) {
  Settings s;
  ASSERT_TRUE(ApplySettingsLayer(json::parse(R"({"style": 6, "speed": 0.2, "pairs": [["a", "b"], ["c", "d"]],
      "font": "DejaVu Serif", "tv-safe": true})"), "project", false, &s).ok());
  ASSERT_EQ(s.pairs.size(), 2u);
  ASSERT_TRUE(ApplySettingsLayer(json::parse(R"({"speed": 0.7, "title": "Only", "font-id": 4,
      "tv-safe": false})"), "cli", true, &s).ok());
  EXPECT_EQ(s.style, 6);  // kept from the project
  EXPECT_FLOAT_EQ(s.speed, 0.7f);
  ASSERT_EQ(s.pairs.size(), 1u);  // texts given again replace all texts
  EXPECT_EQ(s.pairs[0].title, "Only");
  // The subtitle left out becomes empty; neither the default "Subtitle" nor the project's "b"
  // shows through.
  EXPECT_EQ(s.pairs[0].subtitle, "");
  // A font is chosen by name or by number, so the later number has to clear the earlier name;
  // otherwise both would be set at once.
  EXPECT_TRUE(s.fontFamily.empty());
  EXPECT_EQ(s.fontId, 4);
  // An explicit false counts as given and undoes the project's true. What matters is that the key
  // is present, not its value.
  EXPECT_FALSE(s.tvSafe);
}

// An entry may be a two-item list or an object, and one array may mix them. A text missing from an
// object becomes empty.
TEST(SettingsLayer, PairsAcceptListsAndObjects) {
  Settings s;
  ASSERT_TRUE(ApplySettingsLayer(json::parse(R"({"pairs": [["a", "b"], {"title": "c"}, {"subtitle": "d"}]})"),
                                 "p", false, &s).ok());
  ASSERT_EQ(s.pairs.size(), 3u);
  EXPECT_EQ(s.pairs[1].title, "c");
  EXPECT_EQ(s.pairs[1].subtitle, "");
  EXPECT_EQ(s.pairs[2].subtitle, "d");
}

TEST(SettingsLayer, RefusesTextsTheBundleCannotHold) {
  Settings s;
  json layer;
  layer["title"] = std::string(1024, 'x');
  Status status = ApplySettingsLayer(layer, "cli", true, &s);
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.message.find("at most 1023 bytes"), std::string::npos) << status.message;
  layer["title"] = std::string(1023, 'x');
  EXPECT_TRUE(ApplySettingsLayer(layer, "cli", true, &s).ok());
  // The explicit length 3 keeps the zero byte in the string. Without it, construction would stop
  // after "a" and the layer would hold an ordinary, accepted text.
  layer["title"] = std::string("a\0b", 3);
  EXPECT_FALSE(ApplySettingsLayer(layer, "cli", true, &s).ok());
}

// Eight-bit channels widen to sixteen by repeating the byte: 0x80 becomes 0x8080, so 0xFF reaches
// the full 0xFFFF and not 0xFF00. Either letter case and surrounding spaces are accepted.
TEST(SettingsValues, Colours) {
  struct Case {
    const char *text;
    uint16_t r, g, b;
  } cases[] = {{"#FF0080", 0xFFFF, 0, 0x8080}, {"#000000", 0, 0, 0}, {"#ffffff", 0xFFFF, 0xFFFF, 0xFFFF},
               {" #0A0b0C ", 0x0A0A, 0x0B0B, 0x0C0C}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    RGBColor color{};
    ASSERT_TRUE(ParseColor(c.text, &color).ok());
    EXPECT_EQ(color.red, c.r);
    EXPECT_EQ(color.green, c.g);
    EXPECT_EQ(color.blue, c.b);
  }
  // The way back takes the high byte: 0xEA00 gives EA. Dividing by 257, the exact reverse of
  // repeating the byte, would give 233, which is E9.
  EXPECT_EQ(FormatColor({0xEA00, 0xEA00, 0xEA00}), "#EAEAEA");
}

// Rates are kept as reduced fractions: 12.5 becomes 25/2 and 60/2 becomes 30/1. The customary
// decimals 29.97, 23.976 and 59.94 stand for the exact rates over 1001, so 29.97 is 30000/1001 and
// not 2997/100.
TEST(SettingsValues, FrameRates) {
  struct Case {
    const char *text;
    int num, den;
  } cases[] = {{"30", 30, 1},         {"25", 25, 1},         {"29.97", 30000, 1001}, {"23.976", 24000, 1001},
               {"59.94", 60000, 1001}, {"30000/1001", 30000, 1001}, {"12.5", 25, 2}, {"60/2", 30, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    FrameRate rate;
    ASSERT_TRUE(ParseFrameRate(c.text, &rate).ok());
    EXPECT_EQ(rate.num, c.num);
    EXPECT_EQ(rate.den, c.den);
  }
}

TEST(SettingsValues, Sizes) {
  int w = 0, h = 0;
  ASSERT_TRUE(ParseSize("1280x720", &w, &h).ok());
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);
  ASSERT_TRUE(ParseSize("321X241", &w, &h).ok());
  EXPECT_EQ(w, 321);
  // Both sides must be plain whole numbers with one separator between them; a missing side, a
  // fraction, a sign or a third part is refused.
  for (const char *bad : {"1280", "x720", "1280x", "12.5x720", "-16x16", "1280x720x3"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseSize(bad, &w, &h).ok());
  }
}

TEST(SettingsCheck, RefusesTextsThatShowNothing) {
  Settings s;
  s.pairs = {{"", ""}, {"", ""}};
  Status status = CheckSettings(s);
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.message.find("nothing to show"), std::string::npos);
  // One non-empty text anywhere is enough, even a subtitle in the second pair while the first pair
  // stays blank.
  s.pairs[1].subtitle = "x";
  EXPECT_TRUE(CheckSettings(s).ok());
}

// Values written straight into the struct bypass the layer's range checks, so CheckSettings has to
// repeat them. NaN needs care: it compares false with both limits, so a test of the form "below
// min or above max" would let it through.
TEST(SettingsCheck, RefusesValuesSetByCodeOutsideTheTablesRanges) {
  struct Case {
    const char *name;
    // Each lambda captures nothing, so it converts to this plain function pointer.
    void (*spoil)(Settings &);
    const char *message;
  } cases[] = {
      {"style", [](Settings &s) { s.style = 0; }, "style must be from 1 to 8"},
      {"speed", [](Settings &s) { s.speed = 1.5f; }, "speed must be from 0 to 1"},
      {"NaN hang", [](Settings &s) { s.hang = std::numeric_limits<float>::quiet_NaN(); }, "hang must be"},
      {"size", [](Settings &s) { s.width = 4; }, "width and height"},
      {"fps", [](Settings &s) { s.fps = {0, 1}; }, "frames a second"},
      {"pairs", [](Settings &s) { s.pairs.assign(kMaxPairs + 1, {"a", "b"}); }, "pairs of texts"},
      {"long text", [](Settings &s) { s.pairs[0].title.assign(2000, 'x'); }, "at most 1023 bytes"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Settings s;
    c.spoil(s);
    Status status = CheckSettings(s);
    EXPECT_FALSE(status.ok());
    EXPECT_NE(status.message.find(c.message), std::string::npos) << status.message;
  }
}

TEST(ProjectFile, AppliesAndReportsFaultsWithTheFileName) {
  const std::string path = ::testing::TempDir() + "/titlefx_project_test.json";
  {
    // The stream lives in its own block so that its destructor flushes and closes the file before
    // ApplyProjectFile reads it.
    std::ofstream out(path);
    out << R"({"style": 5, "pairs": [["One", "1"], ["Two", "2"]], "color": "#FF0000"})";
  }
  Settings s;
  ASSERT_TRUE(ApplyProjectFile(path, &s).ok());
  EXPECT_EQ(s.style, 5);
  EXPECT_EQ(s.pairs.size(), 2u);
  EXPECT_TRUE(s.colorGiven);
  {
    // Opening the same path again truncates it, leaving only JSON that breaks off after a comma.
    std::ofstream out(path);
    out << R"({"style": 5,)";
  }
  Status status = ApplyProjectFile(path, &s);
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.message.find(path), std::string::npos) << status.message;
  status = ApplyProjectFile(path + ".missing", &s);
  EXPECT_NE(status.message.find("cannot read"), std::string::npos);
  std::remove(path.c_str());
}

TEST(ProjectFile, SettingsWrittenOutReadBackTheSame) {
  Settings s;
  s.style = 7;
  s.pairs = {{"A", "B"}, {"C", ""}};
  s.speed = 0.25f;
  s.fps = {30000, 1001};
  // Each channel repeats one byte, the form ParseColor produces, so the colour can pass through
  // #RRGGBB text without loss. The speed of 0.25 is likewise exact in binary.
  s.color = {0x1212, 0x3434, 0x5656};
  s.colorGiven = true;
  s.width = 640;
  s.height = 360;
  Settings back;
  ASSERT_TRUE(ApplySettingsLayer(SettingsToJson(s), "round trip", false, &back).ok());
  EXPECT_EQ(SettingsToJson(back), SettingsToJson(s));
}

// Units are powers of 1024: 1.5G is 3 << 29, or 1610612736 bytes. Results under one byte
// (0.0000001K) and results beyond int64_t (99999999999T) are refused, as are hexadecimal and
// exponent forms.
TEST(SettingsValues, MemorySizes) {
  struct Case {
    const char *text;
    int64_t bytes;  // 0: refused
  } cases[] = {{"4G", 4LL << 30},       {"512M", 512LL << 20},   {"1.5G", 3LL << 29},   {"2048K", 2LL << 20},
               {"4GB", 4LL << 30},      {"4GiB", 4LL << 30},     {"4g", 4LL << 30},     {"1T", 1LL << 40},
               {"1000000", 1000000},    {" 8G ", 8LL << 30},     {"100B", 100},         {"", 0},
               {"G", 0},                {"-4G", 0},              {"4X", 0},             {"0", 0},
               {"0.0000001K", 0},       {"1.2.3G", 0},           {"0x10", 0},           {"1e3", 0},
               {"inf", 0},              {"4G extra", 0},         {"99999999999T", 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    // A refused text must leave the output alone. -1 is never a valid size, so a parser that wrote
    // 0 or a partial result before failing would be caught.
    int64_t bytes = -1;
    const Status s = ParseMemorySize(c.text, &bytes);
    if (c.bytes == 0) {
      EXPECT_FALSE(s.ok());
      EXPECT_EQ(bytes, -1);
    } else {
      ASSERT_TRUE(s.ok()) << s.message;
      EXPECT_EQ(bytes, c.bytes);
    }
  }
}

TEST(SettingsLayer, MemoryAsTextOrBytesAndBackToJson) {
  Settings s;
  ASSERT_TRUE(ApplySettingsLayer(nlohmann::json{{"memory", "4G"}}, "p.json", false, &s).ok());
  EXPECT_EQ(s.memory, 4LL << 30);
  Settings fromJson;
  // Whatever form SettingsToJson chooses for the memory must be readable as a project-file value
  // and give the same number of bytes.
  ASSERT_TRUE(ApplySettingsLayer(nlohmann::json{{"memory", SettingsToJson(s)["memory"]}}, "p.json", false, &fromJson).ok());
  EXPECT_EQ(fromJson.memory, s.memory);
  Status refused = ApplySettingsLayer(nlohmann::json{{"memory", "lots"}}, "the command line", true, &s);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.message.find("--memory lots"), std::string::npos) << refused.message;
  EXPECT_NE(refused.message.find("4G"), std::string::npos) << refused.message;
}

}  // namespace
}  // namespace titlefx::studio

// Many titles: the subtitle reader on well-formed and malformed files, the project file's list
// (defaults, overrides, refusals naming the item and the key, placement), and the sliders fitted
// to a cue's length against the lengths the real bundle announces.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "studio/hosting/session.h"
#include "studio/hosting/settings.h"
#include "studio/hosting/subtitles.h"
#include "studio/hosting/title_list.h"

// Declared with C linkage so that the unmangled name resolves to the fuzzer's own entry at link
// time. The corpus replay below calls it as a plain function, without the fuzzing engine.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace titlefx::studio {
namespace {

using nlohmann::json;

// Widens by putting a zero byte beside each character, after it for little-endian and before it
// for big-endian: "1" becomes 31 00 or 00 31. That is right for ASCII alone; a UTF-8 sequence
// passed in would come out as several wrong units. The leading mark tells the reader which order
// follows.
std::string Utf16(const std::string &ascii, bool bigEndian) {
  std::string out = bigEndian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
  for (char c : ascii) {
    if (bigEndian) out.push_back('\0');
    out.push_back(c);
    if (!bigEndian) out.push_back('\0');
  }
  return out;
}

const std::string kSrt = "1\n00:00:01,000 --> 00:00:02,500\nAnna Berg\nDirector\n\n2\n00:01:00,250 --> 00:01:03,000\nBen\n";

// One accepted file and what must come out of it. The name matters as well as the bytes, since the
// reader is given both. Times are in milliseconds.
struct GoodCase {
  const char *what;
  std::string name;
  std::string bytes;
  size_t cues;
  int64_t startMs, endMs;  // of the first cue
  const char *title, *subtitle;
  // How many remarks the reader leaves about things it accepted but did not carry over; 0 means
  // that the file was taken without comment.
  size_t notes;
};

TEST(SubtitleReader, ReadsWellFormedFiles) {
  auto replace = [](std::string s, const std::string &from, const std::string &to) {
    // The search goes on behind the inserted text. Turning "\n" into "\r\n" would otherwise find
    // the newline just put in and never end.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
  };
  // The same two cues come first in several line endings and encodings and must give equal
  // results. Then come the looser forms: a fraction of ".5" is half a second, so 00:00:01.5 is
  // 1500 ms, not 1005, and hours may have three digits, so 100:00:01,000 is 100 * 3600000 + 1000 =
  // 360001000 ms. Lines after the first are joined with a space into the subtitle.
  const GoodCase cases[] = {
      {"SubRip, LF", "a.srt", kSrt, 2, 1000, 2500, "Anna Berg", "Director", 0},
      {"SubRip, CRLF", "a.srt", replace(kSrt, "\n", "\r\n"), 2, 1000, 2500, "Anna Berg", "Director", 0},
      {"SubRip, CR", "a.srt", replace(kSrt, "\n", "\r"), 2, 1000, 2500, "Anna Berg", "Director", 0},
      {"SubRip, UTF-8 mark", "a.srt", "\xEF\xBB\xBF" + kSrt, 2, 1000, 2500, "Anna Berg", "Director", 0},
      {"SubRip, UTF-16LE", "a.srt", Utf16(kSrt, false), 2, 1000, 2500, "Anna Berg", "Director", 0},
      {"SubRip, UTF-16BE", "a.srt", Utf16(replace(kSrt, "\n", "\r\n"), true), 2, 1000, 2500, "Anna Berg", "Director", 0},
      {"SubRip, blank lines around and a dot", "a.srt", "\n\n1\n00:00:01.5 --> 00:00:02.000\nX\n\n\n", 1, 1500, 2000,
       "X", "", 0},
      {"SubRip without numbers, long hours", "a.srt", "100:00:01,000 --> 100:00:02,000\nX\n", 1, 360001000,
       360002000, "X", "", 0},
      {"SubRip, three lines", "a.srt", "1\n00:00:01,000 --> 00:00:02,000\nT\nline two\nline three\n", 1, 1000, 2000,
       "T", "line two line three", 0},
      {"SubRip tags and a position", "a.srt",
       "1\n00:00:01,000 --> 00:00:02,000 X1:10 X2:20\n{\\an8}<i>Anna</i> <font color=\"#ff0000\">Berg</font>\n<b>Dir</b>\n", 1,
       1000, 2000, "Anna Berg", "Dir", 2},
      {"SubRip, UTF-8 text", "a.srt", "1\n00:00:01,000 --> 00:00:02,000\nZo\xC3\xAB \xE2\x80\x94 \xF0\x9F\x8E\xAC\n", 1,
       1000, 2000, "Zo\xC3\xAB \xE2\x80\x94 \xF0\x9F\x8E\xAC", "", 0},
      {"SubRip, an arrow in a text", "a.srt", "1\n00:00:01,000 --> 00:00:02,000\nA --> B\n", 1, 1000, 2000,
       "A --> B", "", 0},
      {"WebVTT", "a.vtt", "WEBVTT\n\n00:01.000 --> 00:02.500\nAnna\nDirector\n", 1, 1000, 2500, "Anna", "Director", 0},
      {"WebVTT, any name", "subs.txt", "WEBVTT - header\nKind: captions\n\nNOTE a note\nover two lines\n\nintro\n01:00:01.000 --> 01:00:02.000\nX\n", 1,
       3601000, 3602000, "X", "", 0},
      {"WebVTT settings, voices, styles, entities", "a.vtt",
       "WEBVTT\n\nSTYLE\n::cue { color: red }\n\n1\n00:00:01.000 --> 00:00:02.000 align:start position:10%\n"
       "<v Anna>Tom &amp; Jerry</v>\n<c.loud>Sub</c> <00:00:01.500>text\n",
       1, 1000, 2000, "Tom & Jerry", "Sub text", 3},
  };
  for (const GoodCase &c : cases) {
    SCOPED_TRACE(c.what);
    SubtitleFile file;
    Status s = ParseSubtitles(c.name, c.bytes, &file);
    ASSERT_TRUE(s.ok()) << s.message;
    // Stops the test on a wrong count, because the checks below index the first cue and would read
    // past an empty list.
    ASSERT_EQ(file.cues.size(), c.cues);
    EXPECT_EQ(file.cues[0].startMs, c.startMs);
    EXPECT_EQ(file.cues[0].endMs, c.endMs);
    EXPECT_EQ(file.cues[0].title, c.title);
    EXPECT_EQ(file.cues[0].subtitle, c.subtitle);
    EXPECT_EQ(file.notes.size(), c.notes);
  }
  // The table looks at first cues, so the second one is checked here: 00:01:00,250 is 60000 + 250
  // ms. Its line is 7, where its times stand, and not 6, where its number does; titles made from
  // cues name this line as their origin.
  SubtitleFile file;
  ASSERT_TRUE(ParseSubtitles("a.srt", kSrt, &file).ok());
  EXPECT_EQ(file.cues[1].startMs, 60250);
  EXPECT_EQ(file.cues[1].line, 7);
}

// One refused file. The message is checked in two parts, so that its wording between the place and
// the reason can change without touching the table.
struct BadCase {
  const char *what;
  std::string name;
  std::string bytes;
  const char *expected;  // the start of the message
  const char *says;      // what it says is wrong
};

// An array rather than a pointer, because the text has a zero byte in its middle. A string built
// from a pointer would end at "A"; sizeof keeps the whole, and the case takes one off for the
// terminator.
constexpr char kControlByte[] = "1\n00:00:01,000 --> 00:00:02,000\nA\0B\n";

TEST(SubtitleReader, RefusesMalformedFilesWithTheLineAndWhy) {
  const BadCase cases[] = {
      {"a time that does not parse", "a.srt", "1\n00:00:01,000 --> 00:00:0x,000\nA\n", "a.srt line 2:", "is not a time"},
      {"minutes past 59", "a.srt", "1\n00:61:01,000 --> 00:62:00,000\nA\n", "a.srt line 2:", "is not a time"},
      {"a comma in WebVTT", "a.vtt", "WEBVTT\n\n00:01,000 --> 00:02.000\nA\n", "a.vtt line 3:", "is not a time"},
      {"an end before its start", "a.srt", kSrt + "\n3\n00:00:05,000 --> 00:00:04,000\nA\n", "a.srt line 11:",
       "ends before it starts"},
      {"a missing blank line", "a.srt", "1\n00:00:01,000 --> 00:00:02,000\nA\n2\n00:00:03,000 --> 00:00:04,000\nB\n",
       "a.srt line 4:", "a blank line must end the cue"},
      {"a missing blank line in WebVTT", "a.vtt", "WEBVTT\n\n00:01.000 --> 00:02.000\nA\n00:03.000 --> 00:04.000\nB\n",
       "a.vtt line 5:", "a blank line must end the cue"},
      {"a missing blank line before bad times", "a.srt",
       "1\n00:00:01,000 --> 00:00:02,000\nA\n2\n00:00:03,000 --> 00:00:0x,000\nB\n", "a.srt line 4:",
       "a blank line must end the cue"},
      {"a cue with no text", "a.srt", "1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n",
       "a.srt line 2:", "no text"},
      {"a cue of markup only", "a.srt", "1\n00:00:01,000 --> 00:00:02,000\n<i></i>\n", "a.srt line 2:", "no text"},
      {"a number without times", "a.srt", "1\nHello\n", "a.srt line 2:", "expected the cue's times"},
      {"a stray line", "a.srt", kSrt + "\nwhat is this\n", "a.srt line 10:", "expected a cue's number"},
      {"WebVTT without its signature", "a.vtt", "00:01.000 --> 00:02.000\nA\n", "a.vtt line 1:", "starts with the line WEBVTT"},
      {"bytes that are not UTF-8", "a.srt", "1\n00:00:01,000 --> 00:00:02,000\nLatin-1 \xE9t\xE9\n", "a.srt line 3:",
       "not UTF-8"},
      {"a control byte", "a.srt", std::string(kControlByte, sizeof kControlByte - 1), "a.srt line 3:",
       "not text"},
      {"broken UTF-16", "a.srt", std::string("\xFF\xFE\x00\xD8\x41\x00", 6), "a.srt is not text", "UTF-16"},
      {"no cues", "a.srt", "\n\n", "a.srt holds no cues", ""},
      {"an empty file", "a.srt", "", "a.srt holds no cues", ""},
  };
  for (const BadCase &c : cases) {
    SCOPED_TRACE(c.what);
    SubtitleFile file;
    Status s = ParseSubtitles(c.name, c.bytes, &file);
    ASSERT_FALSE(s.ok());
    // Searching backwards from position 0 can match nowhere but at the start, so this is a prefix
    // test that does not scan the message.
    EXPECT_EQ(s.message.rfind(c.expected, 0), 0u) << s.message;
    EXPECT_NE(s.message.find(c.says), std::string::npos) << s.message;
    // A refusal leaves no partial result: the case whose third cue ends before it starts has two
    // good cues ahead of it, and they must not be handed out either.
    EXPECT_TRUE(file.cues.empty());
  }
}

// Checks the shape of the sequences, which is what a cut in the wrong place breaks: E2 82 AC
// passes as one character of three bytes, while E2 82 at the end fails because the lead byte asks
// for a third. Overlong forms and surrogates are not looked for.
bool IsUtf8(const std::string &s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length. 0 marks a byte that cannot start a character,
    // such as a continuation byte (80 to BF) met where a new one should begin.
    const size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // The length is compared with what is left before the continuation bytes are read, so the
    // inner loop stays inside the string.
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// Texts longer than a title holds are cut at a character's end, once noted; many cues are read.
TEST(SubtitleReader, CutsLongTextsAndReadsManyCues) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes: 1023 is no multiple of them plus one
  std::string oneLine, megabyte;
  for (int i = 0; i < 5000 / 3; ++i) oneLine += euro;
  for (int i = 0; i < 4096; ++i) megabyte += std::string(250, 'x') + "\n" + (i % 7 == 0 ? "" : "");
  // The first cue is too long in both its texts, each 1666 euro signs or 4998 bytes. The second
  // has a short title and a subtitle of 4096 lines, about a megabyte, so joining many lines is
  // covered as well as cutting one.
  const std::string text = "1\n00:00:01,000 --> 00:00:02,000\n" + oneLine + "\n" + oneLine + "\n\n" +
                           "2\n00:00:03,000 --> 00:00:04,000\ntitle\n" + megabyte + "\n";
  SubtitleFile file;
  Status s = ParseSubtitles("long.srt", text, &file);
  ASSERT_TRUE(s.ok()) << s.message;
  ASSERT_EQ(file.cues.size(), 2u);
  for (const SubtitleCue &cue : file.cues) {
    EXPECT_LE(cue.title.size(), kMaxTextBytes);
    EXPECT_LE(cue.subtitle.size(), kMaxTextBytes);
    EXPECT_TRUE(IsUtf8(cue.title));
    EXPECT_TRUE(IsUtf8(cue.subtitle));
  }
  // The cut may give up at most the two bytes of a character that did not fit, so a title much
  // shorter than the limit means that too much was dropped.
  EXPECT_GT(file.cues[0].title.size(), kMaxTextBytes - 3);
  EXPECT_EQ(file.cues[1].title, "title");
  EXPECT_GT(file.cues[1].subtitle.size(), kMaxTextBytes - 250);
  // Three texts are too long, but the note says 2: it counts the cues concerned, and the first cue
  // counts once for both of its texts.
  ASSERT_EQ(file.notes.size(), 1u);
  EXPECT_NE(file.notes[0].find("2 cue texts were cut"), std::string::npos) << file.notes[0];

  std::string many;
  for (int i = 0; i < 10000; ++i) {
    char times[64];
    // Cue i starts at second i and lasts half a second, so the cues neither overlap nor run
    // backwards. The last, 9999, is written 02:46:39,000 and must come back as 9999000 ms.
    std::snprintf(times, sizeof times, "%02d:%02d:%02d,000 --> %02d:%02d:%02d,500\n", i / 3600, i / 60 % 60, i % 60,
                  i / 3600, i / 60 % 60, i % 60);
    many += std::to_string(i + 1) + "\n" + times + "Cue " + std::to_string(i) + "\n\n";
  }
  // The same result object is used again on purpose of this check: the count of exactly 10000
  // shows that the two cues from the earlier read were replaced, not added to.
  ASSERT_TRUE(ParseSubtitles("many.srt", many, &file).ok());
  ASSERT_EQ(file.cues.size(), 10000u);
  EXPECT_EQ(file.cues[9999].title, "Cue 9999");
  EXPECT_EQ(file.cues[9999].startMs, 9999000);
}

TEST(SubtitleReader, ReadsOnlyRegularFiles) {
  const std::string dir = ::testing::TempDir() + "/subtitle-reader";
  std::filesystem::create_directories(dir);
  SubtitleFile file;
  Status s = ReadSubtitleFile(dir, &file);
  EXPECT_NE(s.message.find("it is a folder"), std::string::npos) << s.message;
  s = ReadSubtitleFile("/dev/null", &file);
  EXPECT_NE(s.message.find("it is a character device, not a file"), std::string::npos) << s.message;
  s = ReadSubtitleFile(dir + "/missing.srt", &file);
  EXPECT_NE(s.message.find("cannot read the subtitle file"), std::string::npos) << s.message;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the next line reads it.
  std::ofstream(dir + "/ok.srt") << kSrt;
  s = ReadSubtitleFile(dir + "/ok.srt", &file);
  ASSERT_TRUE(s.ok()) << s.message;
  EXPECT_EQ(file.cues.size(), 2u);
}

// Every input the subtitle fuzzer kept, through its entry: refused with a message, or read into
// cues that keep the reader's promises (the entry aborts otherwise).
TEST(SubtitleReader, ReplaysTheFuzzersCorpus) {
  size_t replayed = 0;
  for (const auto &entry : std::filesystem::directory_iterator(TITLEFX_SUBTITLE_CORPUS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().filename().string());
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), 0);
    ++replayed;
  }
  // An empty folder would otherwise pass without having replayed anything.
  EXPECT_GE(replayed, 4u);
}

// A stand-in for the bundle's lengths: the hang adds up to 100 frames to 20.
Status FakeLengths(const Settings &s, int32_t *frames) {
  *frames = 20 + static_cast<int32_t>(s.hang * 100);
  // Lengths run from 20 frames at hang 0 to 120 at hang 1, with the fraction cut off by the cast.
  // Speed plays no part and no call fails, so the expected positions below can be worked out by
  // hand.
  return Status::Ok();
}

TEST(TitleList, ItemsTakeTheDefaultsAndTheirOwnSettings) {
  Settings defaults;
  ASSERT_TRUE(ApplySettingsLayer(json{{"style", 6}, {"color", "#FF0000"}, {"hang", 0.2}}, "p.json", false, &defaults).ok());
  std::vector<TitleItem> items;
  // The pairs are spelled with json::array because the library reads a braced list of two-element
  // lists that start with a string as an object: {{"B", "b"}, {"C", "c"}} would become keys and
  // values.
  const json titles = json::array({json{{"title", "A"}},
                                   json{{"style", 2}, {"pairs", json::array({json::array({"B", "b"}), json::array({"C", "c"})})}, {"hang", 0.9}},
                                   json{{"color", "#00FF00"}, {"at-frame", 5}}});
  Status s = ReadTitleItems(titles, "p.json", defaults, &items);
  ASSERT_TRUE(s.ok()) << s.message;
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].settings.style, 6);
  EXPECT_EQ(items[0].settings.pairs.size(), 1u);
  EXPECT_EQ(items[0].settings.pairs[0].title, "A");
  EXPECT_EQ(items[0].settings.pairs[0].subtitle, "");
  EXPECT_EQ(FormatColor(items[0].settings.color), "#FF0000");
  EXPECT_FLOAT_EQ(items[0].settings.hang, 0.2f);
  EXPECT_EQ(items[1].settings.style, 2);
  EXPECT_EQ(items[1].settings.pairs.size(), 2u);
  EXPECT_FLOAT_EQ(items[1].settings.hang, 0.9f);
  EXPECT_EQ(FormatColor(items[2].settings.color), "#00FF00");
  // Neither the defaults layer nor this item names a text, so the one that a fresh Settings holds
  // comes through.
  EXPECT_EQ(items[2].settings.pairs[0].title, "Title");  // the defaults' texts
  EXPECT_EQ(items[2].settings.atFrame, 5);
  EXPECT_EQ(items[2].origin, "p.json: titles[2]");
}

TEST(TitleList, RefusesItemsWithTheirIndexAndKey) {
  // The first case puts an empty object ahead of the bad item: it is valid, taking everything from
  // the defaults, and so the index reported must be 1. The last passes an object where the list
  // belongs.
  const struct {
    json titles;
    const char *message;
  } cases[] = {
      {json::array({json::object(), json{{"speed", 2}}}), "p.json: titles[1]: \"speed\" must be from 0 to 1 (got 2)"},
      {json::array({json{{"colour", "#FFFFFF"}}}), "p.json: titles[0]: unknown setting \"colour\""},
      {json::array({json{{"crf", 20}}}), "p.json: titles[0]: \"crf\" holds for the whole output"},
      {json::array({json{{"input", "b.mp4"}}}), "p.json: titles[0]: \"input\" holds for the whole output"},
      {json::array({json{{"at", "soon"}}}), "p.json: titles[0]: \"at\": a time on the clip is"},
      {json::array({json{{"at", 1}, {"at-frame", 2}}}), "p.json: titles[0]: place the title either"},
      {json::array({json{{"title", ""}, {"subtitle", ""}}}), "p.json: titles[0]: every title and subtitle is empty"},
      {json::array({3}), "p.json: titles[0] must hold an object of settings"},
      {json::array({json{{"titles", json::array()}}}), "p.json: titles[0]: \"titles\" lists several titles"},
      {json::array(), "p.json: \"titles\" expects a list of titles"},
      {json{{"title", "A"}}, "p.json: \"titles\" expects a list of titles"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<TitleItem> items;
    Status s = ReadTitleItems(c.titles, "p.json", Settings{}, &items);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.message.rfind(c.message, 0), 0u) << s.message;
  }
  // A single title's reader refuses a list outright, with why.
  Settings settings;
  Status s = ApplySettingsLayer(json{{"titles", json::array()}}, "p.json", false, &settings);
  EXPECT_NE(s.message.find("only the titlefx command places"), std::string::npos) << s.message;
}

TEST(TitleList, PlacesTitlesByTimeFrameOrAfterTheOneBefore) {
  TitleList list;
  Settings defaults;
  defaults.fps = {25, 1};
  // Lengths follow from FakeLengths, and 2.5 s at 25 frames a second is 62.5, cut to frame 62. The
  // third title starts while the second still runs, so titles may overlap; one without a place
  // starts where the title before it in the list ends, 200 + 20 = 220 for the last.
  const json titles = json::array({json{{"hang", 0}},                   // 20 frames from 0
                                   json{{"hang", 1}},                   // after it: 20 to 140
                                   json{{"at", 2.5}, {"hang", 0.5}},    // 62 to 132
                                   json{{"at-frame", 200}, {"hang", 0}},
                                   json{{"hang", 0.1}}});               // after it: 220 to 250
  ASSERT_TRUE(ReadTitleItems(titles, "p.json", defaults, &list.items).ok());
  // With -1 as the clip's length there is no end to run past, so neither a warning nor a refusal
  // is due.
  Status s = MeasureAndPlaceTitles(FakeLengths, -1, "", &list);
  ASSERT_TRUE(s.ok()) << s.message;
  const int64_t starts[] = {0, 20, 62, 200, 220};
  const int32_t lengths[] = {20, 120, 70, 20, 30};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(list.items[i].start, starts[i]);
    EXPECT_EQ(list.items[i].length, lengths[i]);
  }
  // The end is the frame after the last one shown: 220 + 30.
  EXPECT_EQ(list.end(), 250);
  EXPECT_TRUE(list.warnings.empty());

  // Over a 225-frame clip the last title runs past its end; over a 200-frame one the fourth
  // would start past it.
  TitleList over = list;
  // The copy has already been placed, so this also shows that placing again gives a fresh result.
  // The last title starts at 220, inside the clip, and ends at 250, which earns a warning rather
  // than a refusal.
  ASSERT_TRUE(MeasureAndPlaceTitles(FakeLengths, 225, "clip.mp4", &over).ok());
  ASSERT_EQ(over.warnings.size(), 1u);
  EXPECT_NE(over.warnings[0].find("1 title runs past the end of the clip"), std::string::npos) << over.warnings[0];
  TitleList late = list;
  // A clip of 200 frames has frames 0 to 199, so a start at exactly 200 is already past it.
  s = MeasureAndPlaceTitles(FakeLengths, 200, "clip.mp4", &late);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message.rfind("p.json: titles[3]: the title would start at 8.000 s (frame 200), past the end of clip.mp4", 0), 0u)
      << s.message;
  // The defaults' place holds for every title that has none of its own.
  Settings placed = defaults;
  placed.atFrame = 7;
  TitleList same;
  ASSERT_TRUE(ReadTitleItems(json::array({json::object(), json{{"at-frame", 1}}, json::object()}), "p.json", placed,
                             &same.items).ok());
  ASSERT_TRUE(MeasureAndPlaceTitles(FakeLengths, -1, "", &same).ok());
  // The third title also starts at 7 and does not follow the second: a default place counts as a
  // place, so the rule of starting after the title before does not apply.
  EXPECT_EQ(same.items[0].start, 7);
  EXPECT_EQ(same.items[1].start, 1);
  EXPECT_EQ(same.items[2].start, 7);
}

// Cue titles: placed at the cue's first frame, fitted once per distinct length, the cues too long
// for the style said once.
TEST(TitleList, CuesBecomeTitlesFittedToTheirLengths) {
  // At 25 frames a second the first two cues last 50 frames each and the last two 1500 each, far
  // over the 120 that FakeLengths can reach. That makes two distinct lengths, one that fits and
  // one that does not.
  SubtitleFile file;
  ASSERT_TRUE(ParseSubtitles("a.srt",
                             "1\n00:00:01,000 --> 00:00:03,000\nA\nsub a\n\n2\n00:00:04,000 --> 00:00:06,000\nB\n\n"
                             "3\n00:00:07,000 --> 00:01:07,000\nC\n\n4\n00:01:08,000 --> 00:02:08,000\nD\n",
                             &file)
                  .ok());
  Settings defaults;
  defaults.fps = {25, 1};
  TitleList list;
  ASSERT_TRUE(TitlesFromCues(file, "a.srt", defaults, &list.items, &list.notes).ok());
  int probes = 0;
  auto counting = [&](const Settings &s, int32_t *frames) {
    ++probes;
    return FakeLengths(s, frames);
  };
  ASSERT_TRUE(MeasureAndPlaceTitles(counting, -1, "", &list).ok());
  ASSERT_EQ(list.items.size(), 4u);
  EXPECT_EQ(list.items[0].start, 25);
  EXPECT_EQ(list.items[0].length, 50);
  EXPECT_EQ(list.items[0].settings.pairs[0].title, "A");
  EXPECT_EQ(list.items[0].settings.pairs[0].subtitle, "sub a");
  EXPECT_EQ(list.items[0].origin, "a.srt line 2");
  EXPECT_EQ(list.items[1].start, 100);
  EXPECT_EQ(list.items[1].length, 50);
  EXPECT_EQ(list.items[2].length, 120);
  EXPECT_EQ(list.items[3].length, 120);
  ASSERT_EQ(list.notes.size(), 1u);
  EXPECT_NE(list.notes[0].find("2 cues last longer than the longest title of this style, 120 frames"),
            std::string::npos)
      << list.notes[0];
  // Two distinct lengths: two fittings, not four (one too long asks only for the two ends).
  int alone = 0;
  auto countingAlone = [&](const Settings &s, int32_t *frames) {
    ++alone;
    return FakeLengths(s, frames);
  };
  Settings one = list.items[0].settings;
  int32_t frames = 0;
  bool tooLong = false;
  ASSERT_TRUE(FitTitleToFrames(countingAlone, 50, &one, &frames, &tooLong).ok());
  // The count of one fitting to 50 frames is measured rather than written down, so the search may
  // change its number of steps. The 2 are the probes at the slider's ends for the length of 1500;
  // a repeat for the second cue of either length, or a further measurement afterwards, would break
  // the equality.
  EXPECT_EQ(probes, alone + 2);
}

// The fitted length is the bundle's own for the fitted settings, and no other slider value comes
// nearer to the cue's length.
TEST(TitleList, FittedLengthsAreTheBundlesNearest) {
  // Opens a session on the bundle for every call, so nothing carries over from one setting to the
  // next. The frame count is written only when opening succeeded.
  auto probe = [](const Settings &settings, int32_t *frames) {
    SessionOptions options;
    options.bundlePath = TITLEFX_REAL_BUNDLE;
    std::unique_ptr<Session> session;
    Status s = Session::Open(options, settings, &session);
    if (s.ok()) *frames = session->frameCount();
    return s;
  };
  for (int style : {2, 4, 6}) {
    Settings base;
    base.style = style;
    base.speed = 0.3f;
    // Every length the style's slider gives, on a fine grid.
    std::vector<int32_t> reachable;
    // The slider to vary is found by probing hang at both ends: equal lengths mean that hang does
    // not affect this style, and speed is stepped instead. The 401 steps are 0.0025 apart and
    // include both 0 and 1.
    for (int k = 0; k <= 400; ++k) {
      Settings s = base;
      int32_t a = 0, b = 0;
      s.hang = 0.0f;
      ASSERT_TRUE(probe(s, &a).ok());
      s.hang = 1.0f;
      ASSERT_TRUE(probe(s, &b).ok());
      (a == b ? s.speed : s.hang) = static_cast<float>(k) / 400;
      // The probes left hang at 1, so it is put back when speed is the slider being stepped;
      // otherwise the grid would differ from the fit in a second setting.
      if (a == b) s.hang = base.hang;
      int32_t frames = 0;
      ASSERT_TRUE(probe(s, &frames).ok());
      reachable.push_back(frames);
    }
    for (int64_t target : {1, 12, 37, 50, 89, 120, 151, 200, 299, 300, 301, 5000}) {
      SCOPED_TRACE("style " + std::to_string(style) + ", " + std::to_string(target) + " frames");
      Settings fitted = base;
      int32_t frames = 0;
      bool tooLong = false;
      ASSERT_TRUE(FitTitleToFrames(probe, target, &fitted, &frames, &tooLong).ok());
      int32_t announced = 0;
      // The fitted settings are measured afresh, which catches a length remembered from a
      // different slider value than the one handed back.
      ASSERT_TRUE(probe(fitted, &announced).ok());
      EXPECT_EQ(announced, frames);
      int64_t best = INT64_MAX;
      for (int32_t r : reachable) best = std::min<int64_t>(best, std::llabs(r - target));
      // At most, not equal: the fit may land on a slider value between two grid points and come
      // nearer than the grid does.
      EXPECT_LE(std::llabs(frames - target), best);
      // The last entry is the length with the slider at 1, taken here as the longest. A target of
      // just that length still fits and is not too long.
      EXPECT_EQ(tooLong, target > reachable.back());
      if (style == 4) {
        EXPECT_FLOAT_EQ(fitted.hang, base.hang);  // the lower third's length is its speed's
      } else {
        // Here hang alone may move; a fit that also changed speed could match the length and still
        // alter how the title plays.
        EXPECT_FLOAT_EQ(fitted.speed, base.speed);
      }
    }
  }
}

}  // namespace
}  // namespace titlefx::studio

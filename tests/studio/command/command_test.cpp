// The titlefx command as a user runs it: real bundle, real files, FFmpeg's own ffprobe.
#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern "C" {
#include <libavcodec/version_major.h>
#include <libavformat/version_major.h>
#include <libavutil/macros.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/studio/support/png_reader.h"
#include "tests/studio/support/programs.h"
#include "tests/studio/support/test_files.h"

namespace titlefx::studio {
namespace {

using testing::ListDir;
using testing::ReadAll;

using testing::CountBrighter;
using testing::CountNear;
using testing::Image;
using testing::ReadImage;

// What a finished program leaves behind: its exit status and the full text of both streams. The
// status stays -1 until Finish fills in the waited one.
struct Outcome {
  int exitCode = -1;
  std::string out, err;
};

// Starts a program with its output going to files; answers its pid.
pid_t Start(const std::vector<std::string> &args, const std::string &outPath, const std::string &errPath) {
  return testing::StartProgram(args, outPath, errPath);
}

class CommandTest : public ::testing::Test {
 protected:
  // mkdtemp writes the unique name over the six X characters in place, so the template has to be a
  // writable array and not a pointer to a literal. A fatal ASSERT here skips the test body, so no
  // test runs without its folder.
  void SetUp() override {
    char name[] = "/tmp/titlefx_command_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    // The logs go into a sibling folder, not inside dir_. Several tests demand that dir_ is empty
    // or holds an exact list of files, and captured output lying there would break them.
    logs_ = dir_ + ".logs";
    mkdir(logs_.c_str(), 0755);
  }
  void TearDown() override {
    // Deletes the plain entries and then the folder. rmdir takes an empty folder only, so a test
    // that made a subfolder with content would leave it behind in /tmp.
    for (const std::string &d : {dir_, logs_}) {
      for (const auto &n : ListDir(d)) std::remove((d + "/" + n).c_str());
      rmdir(d.c_str());
    }
  }

  // Waits first and reads second, because the logs are complete once the program has ended. The
  // pid must come from a Start that sent its output to these same two files.
  Outcome Finish(pid_t pid) {
    Outcome run;
    run.exitCode = testing::WaitForProgram(pid);
    run.out = ReadAll(logs_ + "/out");
    run.err = ReadAll(logs_ + "/err");
    return run;
  }

  // Runs the command to its end. The argument list is taken by value so that the program's path
  // can go in front as argv[0]. The next run uses the same log files, so the outcome carries
  // copies of their text.
  Outcome Titlefx(std::vector<std::string> args) {
    args.insert(args.begin(), TITLEFX_COMMAND);
    return Finish(Start(args, logs_ + "/out", logs_ + "/err"));
  }

  // The frames FFmpeg's own ffprobe decodes from a video, and its size.
  std::string Probe(const std::string &video) {
    // -count_frames makes ffprobe decode the whole stream, so the number is what can really be
    // read and not what a header claims. The fields come in ffprobe's order, not in the order
    // asked for: codec, width, height, pixel format, frames, as in "h264,96,64,yuv420p,30".
    Outcome run = Finish(Start({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=nb_read_frames,width,height,codec_name,pix_fmt", "-of", "csv=p=0", video},
                           logs_ + "/out", logs_ + "/err"));
    // Callers compare the whole line for equality, so the line ending has to go. The exit status
    // is not looked at here; a probe that printed nothing shows up as a mismatch in the caller.
    std::string line = run.out;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
  }

  // The length in frames that info announces for these settings, without rendering. A reply object
  // that lacks "frames" gives -1, which matches no expected length.
  int Frames(std::vector<std::string> settings) {
    settings.insert(settings.begin(), {"info", "--json"});
    Outcome run = Titlefx(settings);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return nlohmann::json::parse(run.out, nullptr, false).value("frames", -1);
  }

  // One frame of the effect as a PNG.
  Image Still(int frame, std::vector<std::string> settings) {
    // The picture is read into memory and its file removed again, so a test can ask for many
    // stills and dir_ looks as it did before each call.
    const std::string path = dir_ + "/frame" + std::to_string(frame) + ".png";
    settings.insert(settings.begin(), {"render", "-q", "--frame", std::to_string(frame), "-o", path});
    Outcome run = Titlefx(settings);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    Image image = ReadImage(path);
    std::remove(path.c_str());
    return image;
  }

  // dir_ takes what the command under test writes, plus the inputs a test prepares; logs_ takes
  // the captured output.
  std::string dir_, logs_;
};

TEST_F(CommandTest, StylesListsTheEightStyles) {
  Outcome run = Titlefx({"styles"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  int lines = 0;
  // Each comparison adds 1 for a newline and 0 otherwise, so the sum is the number of lines. A
  // heading or a blank line in the output would count too and break the 8.
  for (char c : run.out) lines += c == '\n';
  EXPECT_EQ(lines, 8);
  EXPECT_NE(run.out.find("lower third"), std::string::npos);
}

TEST_F(CommandTest, EveryStyleRendersAVideoOfTheAnnouncedLength) {
  for (int style = 1; style <= 8; ++style) {
    SCOPED_TRACE("style " + std::to_string(style));
    // The same list goes to info and to render, so the announced and the decoded length describe
    // the same title. Each --pair consumes the two texts after it.
    const std::vector<std::string> settings = {"--style", std::to_string(style), "--size", "96x64", "--speed", "0",
                                               "--hang", "0", "--pair", "One", "first", "--pair", "Two", "second"};
    const int frames = Frames(settings);
    ASSERT_GT(frames, 0);
    // Styles 1 to 3 take 30 frames, 4 takes 10, 5 to 7 take 60 and 8 takes 20. Style 8 must be
    // asked about before "style > 4", which it also satisfies and which would expect 60.
    EXPECT_EQ(frames, (style == 4 ? 10 : style == 8 ? 20 : style > 4 ? 60 : 30));
    // Every style writes to the same name, so a render has to replace the file of the style before
    // it, and the probe must come before the next turn of the loop.
    std::vector<std::string> args = {"render", "-q", "-o", dir_ + "/s.mp4"};
    args.insert(args.end(), settings.begin(), settings.end());
    Outcome run = Titlefx(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Ties three things together: the encoder's output, the size asked for and the count that info
    // gave. For style 4 the line is "h264,96,64,yuv420p,10".
    EXPECT_EQ(Probe(dir_ + "/s.mp4"), "h264,96,64,yuv420p," + std::to_string(frames));
  }
}

TEST_F(CommandTest, BareCommandsWorkWithTheDefaultTitle) {
  // No settings at all: 150 frames at 30 fps make 5.00 s, and the thumbnail is taken from the
  // middle, 150 / 2 = 75.
  Outcome info = Titlefx({"info"});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_NE(info.out.find("150 frames, 5.00 s at 30 fps"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("thumbnail frame 75"), std::string::npos) << info.out;
  Outcome thumb = Titlefx({"thumbnail", "-q", "-o", dir_ + "/t.png", "--size", "320x180"});
  ASSERT_EQ(thumb.exitCode, 0) << thumb.err;
  Image image = ReadImage(dir_ + "/t.png");
  ASSERT_EQ(image.width, 320);
  // The middle of the hold: the default title colour (#EAEAEA) is on screen.
  EXPECT_GT(CountNear(image, 0, 0, 320, 180, 0xEA, 0xEA, 0xEA, 2), 30);
}

TEST_F(CommandTest, TextShowsInItsBandOnlyWhenTheOpacityAllows) {
  // 30 frames: fade in over 0 to 9, hold, fade out to 0 at frame 29.
  const std::vector<std::string> settings = {"--style", "2", "--size", "320x180", "--speed", "0", "--hang", "0",
                                             "--color", "#FFFFFF", "--over-black", "--title", "Visible",
                                             "--subtitle", "below"};
  struct Case {
    int frame;
    // Frames 0 and 29 are the two ends of the fades, where the opacity is 0. Frame 5 lies inside
    // the fade-in and frame 15 in the hold.
    bool visible;
  } cases[] = {{0, false}, {5, true}, {15, true}, {29, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE("frame " + std::to_string(c.frame));
    Image image = Still(c.frame, settings);
    ASSERT_EQ(image.width, 320);
    // The text has to stay within rows 60 to 130. The areas above and below are counted
    // separately, so a title drawn at the wrong height fails even if it has enough bright pixels.
    const int band = CountBrighter(image, 0, 60, 320, 130, 100);
    EXPECT_EQ(CountBrighter(image, 0, 0, 320, 60, 100), 0);
    EXPECT_EQ(CountBrighter(image, 0, 130, 320, 180, 100), 0);
    if (c.visible) {
      EXPECT_GT(band, 100);
    } else {
      // With a threshold of 0 over the whole frame, a single pixel that is not pure black counts.
      // This is stricter than the band check, which lets dim pixels pass.
      EXPECT_EQ(CountBrighter(image, 0, 0, 320, 180, 0), 0) << "opacity 0 draws nothing";
    }
  }
  // Full opacity in the hold gives the text colour itself.
  EXPECT_GT(CountNear(Still(15, settings), 0, 60, 320, 130, 255, 255, 255, 0), 30);
}

TEST_F(CommandTest, TheDropShadowFallsBelowAndRightInItsColour) {
  Image image = Still(15, {"--style", "2", "--size", "320x180", "--speed", "0", "--hang", "0", "--color", "#FFFFFF",
                           "--shadow", "#FF0000", "--title", "Shadow", "--subtitle", ""});
  // The text is white and the shadow red, so nearly pure red pixels can come from the shadow
  // alone. Blending along the glyph edges gives pink, which is not within 10 of red.
  EXPECT_GT(CountNear(image, 0, 0, 320, 180, 255, 0, 0, 10), 20);
}

TEST_F(CommandTest, LowerThirdsStandOnHalfDarkBoxes) {
  // Style 4 at speed 0 lasts 10 frames, so frame 5 is in the middle of the title.
  Image image = Still(5, {"--style", "4", "--size", "320x180", "--speed", "0", "--background", "#FFFFFF",
                          "--color", "#FFFF00", "--title", "Lower", "--subtitle", "third"});
  ASSERT_EQ(image.width, 320);
  // White video under half-transparent black: 128 grey, at the bottom left only.
  EXPECT_GT(CountNear(image, 0, 110, 160, 180, 128, 128, 128, 1), 500);
  // The wide tolerance of 30 covers greys from 98 to 158, so even a faintly different box reaching
  // into the top half would be counted.
  EXPECT_EQ(CountNear(image, 0, 0, 320, 90, 128, 128, 128, 30), 0);
  // Every pixel of the top 90 rows must be exactly the white background: 320 * 90 = 28800. The
  // right and bottom bounds are therefore exclusive.
  EXPECT_EQ(CountNear(image, 0, 0, 320, 90, 255, 255, 255, 0), 320 * 90);
  EXPECT_GT(CountNear(image, 0, 110, 160, 180, 255, 255, 0, 10), 20);  // the yellow text on its box
}

TEST_F(CommandTest, RightToLeftAndAccentedTextsRender) {
  struct Case {
    // The texts are UTF-8 bytes written as hex escapes. Such an escape swallows every hex digit
    // that follows it, so a letter from a to f directly after one must be escaped as well: \x65
    // for e and \x61 for a. Typed plainly, it would become part of the byte before it.
    const char *name, *title, *subtitle;
  } cases[] = {{"Hebrew and Arabic", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D",
                "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85"},
               {"accents", "Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9\x65", "\xC3\x87\x61 va, \xC3\x85ngstr\xC3\xB6m?"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Image image = Still(15, {"--style", "2", "--size", "320x180", "--speed", "0", "--hang", "0", "--color",
                             "#FFFFFF", "--title", c.title, "--subtitle", c.subtitle});
    // Exact white means fully covered pixels, so this asks for solid strokes and not just faint
    // edges.
    EXPECT_GT(CountNear(image, 0, 60, 320, 130, 255, 255, 255, 0), 40);
    EXPECT_EQ(CountBrighter(image, 0, 0, 320, 50, 100), 0);
  }
}

TEST_F(CommandTest, FontsAreChosenByNameOrNumberAndAnUnknownNameFallsBack) {
  const std::vector<std::string> base = {"--style", "2", "--size", "320x180", "--speed", "0", "--hang", "0",
                                         "--color", "#FFFFFF", "--title", "Fonts", "--subtitle", "differ"};
  // Changes nothing but the font: frame, size, colour and texts come from base, so any difference
  // between two pictures is due to the extra flags.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> settings = base;
    settings.insert(settings.end(), extra.begin(), extra.end());
    return Still(15, settings);
  };
  const Image sans = with({});
  const Image serif = with({"--font", "DejaVu Serif"});
  const Image serifById = with({"--font-id", "2"});
  ASSERT_EQ(sans.width, 320);
  // The comparison after this one needs it. If the font flags had no effect, serif and serifById
  // would be equal as well and prove nothing.
  EXPECT_NE(sans.rgb, serif.rgb);
  EXPECT_EQ(serif.rgb, serifById.rgb);  // font 2 is the serif family
  // An unknown family is a warning and not a refusal: the status stays 0 and the message names the
  // family as it was typed.
  Outcome run = Titlefx({"info", "--font", "No Such Font Family"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.err.find("no font matches \"No Such Font Family\""), std::string::npos) << run.err;
}

TEST_F(CommandTest, InfoListsTheFontsATitleUsesAndWarnsOfWhatCannotBeDrawn) {
  // U+0378 is unassigned: no font draws it. A tab is drawn as a space, with a note.
  Outcome run = Titlefx({"info", "--title", "Hi \xF0\x9F\x9A\x80", "--subtitle", "\xE4\xBD\xA0\xE5\xA5\xBD\t\xCD\xB8"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The match runs from the label to the line's end, so one more or one fewer family fails. It
  // needs these three families installed on the machine that runs the test.
  EXPECT_NE(run.out.find("fonts           DejaVu Sans, Noto Color Emoji, WenQuanYi Micro Hei\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("titlefx: warning: no installed font has U+0378 UNASSIGNED:"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("titlefx: warning: the title's text holds a line break or a tab"), std::string::npos)
      << run.err;
  Outcome json = Titlefx({"info", "--json", "--title", "plain"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_NE(json.out.find("\"fonts\": [\n    \"DejaVu Sans\"\n  ]"), std::string::npos) << json.out;
  // Standard error must be empty to the byte, so a warning given for plain text would fail here.
  EXPECT_EQ(json.err, "");  // all covered: nothing to warn of
}

TEST_F(CommandTest, TextsPastTheBundlesLimitAreCutCleanly) {
  // 300 bytes of two-byte characters: the bundle keeps 255 bytes and cuts the last character in
  // half; the cut half draws as a replacement glyph, and nothing breaks.
  std::string accented;
  // 150 characters of two bytes make 300 bytes. Of the 255 kept, 254 are 127 whole characters and
  // the last is the first half of the 128th.
  for (int i = 0; i < 150; ++i) accented += "\xC3\xA9";
  // The subtitle is broken in another way: it begins with two bytes that cannot occur in UTF-8 and
  // ends in a lead byte with nothing after it. Both texts must still come out as a picture.
  Image image = Still(15, {"--size", "320x180", "--speed", "0", "--hang", "0", "--color", "#FFFFFF", "--title",
                           accented, "--subtitle", "\xFF\xFE invalid \xC3"});
  ASSERT_EQ(image.width, 320);
  // Both texts shrink together to fit the width, so the ink is small and faint.
  EXPECT_GT(CountBrighter(image, 0, 60, 320, 130, 100), 20);
  EXPECT_EQ(CountBrighter(image, 0, 0, 320, 60, 100), 0);
}

TEST_F(CommandTest, RefusalsSayWhatIsWrong) {
  struct Case {
    // Given to the command as they stand, apart from the output names that get the folder put in
    // front. The empty list runs the command with no arguments.
    std::vector<std::string> args;
    int exitCode;
    const char *message;
  } cases[] = {
      {{"info", "--style", "9"}, 2, "--style must be from 1 to 8 (got 9)"},
      {{"info", "--speed", "2"}, 2, "--speed must be from 0 to 1 (got 2)"},
      {{"info", "--font-size", "-0.5"}, 2, "--font-size must be from 0 to 1"},
      {{"info", "--size", "8x8"}, 2, "from 16 to 8192"},
      {{"info", "--fps", "0"}, 2, "from 1 to 240"},
      {{"info", "--color", "white"}, 2, "#RRGGBB"},
      {{"info", "--title", "a", "--pair", "b", "c"}, 2, "not both"},
      {{"info", "--title", "", "--subtitle", ""}, 2, "nothing to show"},
      {{"info", "--bundle", "/nonexistent.so"}, 2, "cannot find the titlefx bundle"},
      {{"info", "--project", "/nonexistent.json"}, 2, "cannot read the project file"},
      {{"render", "-o", "x.xyz"}, 2, "use .mp4, .mov, .mkv or another video name"},
      {{"render", "-o", "x.png"}, 2, "--frame N"},
      {{"render", "-o", "x.mp4", "--size", "321x240"}, 2, "even width and height"},
      {{"thumbnail", "-o", "x.mp4"}, 2, "one .png file"},
      {{"render"}, 2, "--output is required"},
      {{"render", "--pair", "only one", "-o", "x.mp4"}, 2, "--pair takes two texts"},
      {{"info", "--bogus"}, 2, "not expected: --bogus"},
      {{"info", "--speed"}, 2, "--speed"},
      {{"info", "--project", "."}, 2, "it is a folder"},
      {{"bogus"}, 2, "bogus is not a command; the commands are render, thumbnail, info, styles, batch and serve"},
      {{}, 2, "name a command: render, thumbnail, info, styles, batch or serve"},
      {{"info", "--codec", "nosuch"}, 2, "--codec does not apply to info"},
      {{"thumbnail", "-o", "x.png", "--preset", "zzz"}, 2, "--preset does not apply to thumbnail"},
      {{"thumbnail", "-o", "x.png", "--crf=3"}, 2, "--crf does not apply to thumbnail"},
      {{"info", "--threads", "2"}, 2, "--threads does not apply to info"},
  };
  for (const Case &c : cases) {
    std::string joined;
    for (const auto &a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    std::vector<std::string> args = c.args;
    // Only these bare output names are moved into the test's folder. A file written in spite of a
    // refusal would then land where the check after the loop finds it.
    for (auto &a : args)
      if (a == "x.mp4" || a == "x.png" || a == "x.xyz") a = dir_ + "/" + a;
    Outcome run = Titlefx(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // One line, saying who speaks.
    EXPECT_EQ(run.err.rfind("titlefx: ", 0), 0u) << run.err;
    // Exactly one newline: the message is a single line and is properly ended.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  }
  // Checked once after all cases, since none of them may create a file, not even a temporary one.
  EXPECT_TRUE(ListDir(dir_).empty());
}

TEST_F(CommandTest, AProjectFileHoldsSettingsAndFlagsOverrideIt) {
  const std::string project = dir_ + "/p.json";
  { std::ofstream(project) << R"({"style": 6, "speed": 0, "pairs": [["One", "1"], ["Two", "2"]]})"; }
  // Two pairs of 20 + 80 frames make 200. With --speed 1 in place of the file's 0 the first part
  // grows to 120, giving 400. A --title flag replaces both pairs from the file, leaving one title
  // of 100 frames.
  EXPECT_EQ(Frames({"--project", project}), 2 * (20 + 80));
  EXPECT_EQ(Frames({"--project", project, "--speed", "1"}), 2 * (120 + 80));
  EXPECT_EQ(Frames({"--project", project, "--title", "Only one"}), 20 + 80);
  { std::ofstream(project) << R"({"tv-safe": true, "over-black": true})"; }
  // A switch that the file turns on can be turned off by "=false". The other switch is not
  // mentioned on the command line and must keep the file's value.
  Outcome flags = Titlefx({"info", "--json", "--project", project, "--tv-safe=false"});
  ASSERT_EQ(flags.exitCode, 0) << flags.err;
  const nlohmann::json reply = nlohmann::json::parse(flags.out);
  EXPECT_EQ(reply["tvSafe"], false);
  EXPECT_EQ(reply["overBlack"], true);
  EXPECT_EQ(reply["takeFromClipAfter"], 0);
  { std::ofstream(project) << R"({"style": 6, "sped": 0})"; }
  // A misspelt key is refused and not skipped, and the message begins with the file's path so the
  // user knows where to look.
  Outcome run = Titlefx({"info", "--project", project});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.err.find(project + ": unknown setting \"sped\""), std::string::npos) << run.err;
}

TEST_F(CommandTest, PngSequencesHoldEveryFrame) {
  Outcome run = Titlefx({"render", "-q", "-o", dir_ + "/f%03d.png", "--style", "4", "--speed", "0", "--size", "64x48"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> names = ListDir(dir_);
  // Style 4 at speed 0 has 10 frames, numbered from 0, so the names run from f000 to f009. The
  // checks on the first and last name rely on ListDir giving them in order.
  ASSERT_EQ(names.size(), 10u);
  EXPECT_EQ(names.front(), "f000.png");
  EXPECT_EQ(names.back(), "f009.png");
}

// The command's manners: what it says, in one line, and with which status, for what users try.
TEST_F(CommandTest, TheCommandSpeaksClearly) {
  // Writes a file into the test's folder and answers its path. The temporary stream is closed at
  // the end of its statement, so the text is on disk before the command opens it.
  auto write = [&](const std::string &name, const std::string &text) {
    std::ofstream(dir_ + "/" + name) << text;
    return dir_ + "/" + name;
  };
  const std::string syntax = write("syntax.json", "{\n  \"style\": 4,\n  \"title\": \"a\",\n}\n");
  const std::string twice = write("twice.json", "{\n  \"style\": 4,\n  \"style\": 5\n}\n");
  const std::string word = write("word.json", "{\"tv-safe\": yes}");
  // Settings for a short, tiny render: 30 frames of 64x48 over black, with no clip needed.
  const std::vector<std::string> small = {"--over-black", "--size", "64x48", "--speed", "0", "--hang", "0"};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.end(), small.begin(), small.end());
    return args;
  };
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int exitCode;
    std::string says;        // on standard error (or output, for --help)
    std::string neverSays;   // what must not be there
  } cases[] = {
      {"a JSON fault: file, line, column, in words", {"info", "--project", syntax}, 2,
       "syntax.json, line 4, column 1: not valid JSON: found '}' where a key in double quotes belongs",
       "json.exception"},
      {"a key given twice", {"info", "--project", twice}, 2, "twice.json, line 3, column 3: \"style\" is given twice",
       ""},
      {"a word JSON does not know", {"info", "--project", word}, 2, "a word that is not true, false, null", ""},
      {"whole numbers whole in --help", {"render", "--help"}, 0, "0 to 2147483647", "e+09"},
      {"GIF: the picture, no sound", with({"render", "-q", "-o", dir_ + "/t.gif"}), 0, "", "Invalid argument"},
      {"Ogg: Theora", with({"render", "-q", "-o", dir_ + "/t.ogv"}), 0, "", "Invalid argument"},
      {"quiet means quiet, libx265's banner too", with({"render", "-q", "--codec", "libx265", "-o", dir_ + "/t.mkv"}), 0,
       "", "HEVC encoder version"},
      {"the null format writes nothing and says so", with({"render", "--format", "null", "-o", dir_ + "/none"}), 0,
       "rendered 30 frames (1.00 s at 30 fps); no file written", "wrote"},
      {"a lower third cut by the frame's edge", {"render", "--style", "4", "--size", "320x180", "--frame", "60", "-o",
                                                dir_ + "/lt.png"},
       0, "the title's boxes run past the edges of the frame and are cut there; the tv-safe setting (--tv-safe) keeps "
          "them inside",
       ""},
      {"TV-safe keeps them inside", {"render", "--style", "4", "--tv-safe", "--size", "320x180", "--frame", "60", "-o",
                                     dir_ + "/lt2.png"},
       0, "", "past the edges"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Outcome run = Titlefx(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    // Help goes to standard output and messages to standard error. Joining them lets one table
    // check both.
    const std::string said = run.err + run.out;
    if (!c.says.empty()) {
      EXPECT_NE(said.find(c.says), std::string::npos) << said;
    }
    if (!c.neverSays.empty()) {
      EXPECT_EQ(said.find(c.neverSays), std::string::npos) << said;
    }
    // Refusals must be a single line. Successful runs may say more, so their lines are not
    // counted.
    if (c.exitCode == 2) {
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;  // one line
    }
  }
  // These files were left by cases in the loop above. Only the codec name at the front of the
  // probe's line is compared, not the size or pixel format.
  EXPECT_EQ(Probe(dir_ + "/t.gif").substr(0, 3), "gif");
  EXPECT_EQ(Probe(dir_ + "/t.ogv").substr(0, 6), "theora");
  EXPECT_FALSE(std::ifstream(dir_ + "/none").good());
}

TEST_F(CommandTest, AFailedRenderLeavesTheOldFileAndNoPartialOne) {
  const std::string target = dir_ + "/keep.mp4";
  { std::ofstream(target) << "GOOD"; }
  // The fake bundle takes its orders from the title: this one makes it fail at frame 5, when some
  // frames have already been rendered.
  Outcome run = Titlefx({"render", "-o", target, "--bundle", TITLEFX_FAKE_BUNDLE, "--title", "fail-at-5", "--size",
                     "64x48"});
  // Status 1 is for a run that fails underway; a command refused before it starts gives 2.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("frame 5 (draw, selector 6): result 3 (error)"), std::string::npos) << run.err;
  EXPECT_EQ(ReadAll(target), "GOOD");
  // An exact list: the old file is still there and no temporary file is beside it.
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"keep.mp4"});
}

TEST_F(CommandTest, AnInterruptedRenderRemovesItsTemporaryFileAndExitsWith128PlusTheSignal) {
  struct Case {
    int signal;
    // 128 plus the signal's number: SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143, SIGHUP
    // is 1 and gives 129.
    int exitCode;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const Case &c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    const std::string target = dir_ + "/slow.mp4";
    // Started directly and not through Titlefx, which would wait for the end. The test needs the
    // pid while the render is still running.
    pid_t pid = Start({TITLEFX_COMMAND, "render", "-o", target, "--bundle", TITLEFX_FAKE_BUNDLE, "--title", "slow",
                       "--size", "64x48"},
                      logs_ + "/out", logs_ + "/err");
    // Must hold before the kill below: a pid of 0 would signal the test's own process group, and
    // -1 every process it may signal.
    ASSERT_GT(pid, 0);
    // Wait until the render has started writing beside the target, then stop it.
    for (int i = 0; i < 200 && ListDir(dir_).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(ListDir(dir_).empty());
    kill(pid, c.signal);
    Outcome run = Finish(pid);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
    EXPECT_TRUE(ListDir(dir_).empty());
  }
}

// What an output does to the file it names: never an input, never a device or a pipe replaced,
// links followed, mode kept, read-only refused. Each case runs in an empty folder holding a clip
// (any bytes: a refusal comes before it is read) and a project file, both checked unchanged.
TEST_F(CommandTest, AnOutputNeverHarmsWhatItReplaces) {
  const std::string clip = dir_ + "/a.mp4", project = dir_ + "/p.json";
  const std::string clipBytes = "not read: the refusal comes first", projectBytes = "{\"style\": 2}";
  // Root passes over file permissions, so the read-only case means nothing for it, while making a
  // device node needs root. Each kind of user therefore gets one case that the other cannot run.
  const bool root = geteuid() == 0;
  // Lets a case leave the folder and come back, as in /tmp/x/../x/a.mp4. The path differs in
  // spelling from the clip's but leads to the same file.
  const std::string folderName = dir_.substr(dir_.rfind('/') + 1);
  enum Kind { kRegular, kLink, kCharDevice, kFifo, kSocket };
  struct Case {
    const char *name;
    std::vector<std::string> args;  // after "render"; {clip} and {project} stand for the inputs
    std::string output;             // the path given to -o
    // Run after the folder has been emptied and both inputs written, so it may link to the clip.
    // It is null where the inputs are all the case needs.
    std::function<void()> prepare;
    int exitCode;
    std::string message;
    Kind kindAfter;                 // what the output path is afterwards
  };
  auto at = [&](const std::string &name) { return dir_ + "/" + name; };
  // Answers a function to be run later, when the case's turn comes. It captures by copy because
  // name and mode are gone once this call returns. The mode is set after writing: the umask would
  // alter it at creation, and a 0444 file could not be opened for writing.
  auto old = [&](const std::string &name, mode_t mode) {
    return [=] {
      { std::ofstream(name) << "OLD"; }
      chmod(name.c_str(), mode);
    };
  };
  const std::vector<std::string> clipArgs = {"--input", "{clip}", "--at", "0"};
  const std::vector<std::string> blackArgs = {"--over-black", "--size", "64x48", "--speed", "0", "--hang", "0"};
  std::vector<Case> cases = {
      {"the clip itself", clipArgs, clip, nullptr, 2, "a.mp4 is the input clip; write the titled clip to another file",
       kRegular},
      {"the clip by ./", {"--input", dir_ + "/./a.mp4"}, dir_ + "/../" + folderName + "/a.mp4", nullptr, 2,
       "is the input clip", kRegular},
      {"a symbolic link to the clip", clipArgs, at("link.mp4"),
       [&] { ASSERT_EQ(symlink("a.mp4", at("link.mp4").c_str()), 0); }, 2, "link.mp4 is the input clip", kLink},
      {"a hard link to the clip", clipArgs, at("hard.mp4"),
       [&] { ASSERT_EQ(link(clip.c_str(), at("hard.mp4").c_str()), 0); }, 2, "hard.mp4 is the input clip", kRegular},
      {"the project file", {"--project", "{project}", "--format", "nut"}, project, nullptr, 2,
       "p.json is the project file; write the output to another file", kRegular},
      {"a FIFO with a reader", {"--format", "nut"}, at("fifo"), [&] { ASSERT_EQ(mkfifo(at("fifo").c_str(), 0644), 0); },
       0, "", kFifo},
      {"a socket", {"--format", "nut"}, at("sock"), [&] {
         // bind creates the socket's entry in the folder, and closing the descriptor does not
         // remove it. The path is therefore still a socket when the command meets it, with nobody
         // listening.
         const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         std::snprintf(address.sun_path, sizeof address.sun_path, "%s", at("sock").c_str());
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
         close(fd);
       },
       2, "sock: it is a socket", kSocket},
      {"a private file keeps its mode", {}, at("private.mp4"), old(at("private.mp4"), 0600), 0, "", kRegular},
      {"a link to an output: the link stays, its file is replaced", {}, at("via.mp4"), [&] {
         // The second pair of parentheses runs the prepared function at once, since the link's
         // target has to exist for this case. The link holds a bare name, which is resolved in the
         // link's own folder.
         old(at("real.mp4"), 0644)();
         ASSERT_EQ(symlink("real.mp4", at("via.mp4").c_str()), 0);
       },
       0, "", kLink},
  };
  if (root) {
    // The device behind /dev/null, made here: the real one is never touched.
    cases.push_back({"a character device", {"--format", "nut"}, at("null-device"),
                     [&] { ASSERT_EQ(mknod(at("null-device").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0); }, 0, "",
                     kCharDevice});
  } else {
    cases.push_back({"a read-only file", {}, at("ro.mp4"), old(at("ro.mp4"), 0444), 2, "ro.mp4 is read-only",
                     kRegular});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the last case left. Removing a link takes away the link and not its target, and
    // sockets, FIFOs and devices go the same way as files.
    for (const auto &n : ListDir(dir_)) std::remove((dir_ + "/" + n).c_str());
    { std::ofstream(clip) << clipBytes; }
    { std::ofstream(project) << projectBytes; }
    if (c.prepare) c.prepare();
    std::vector<std::string> args = {"render", "-q", "-o", c.output};
    // The placeholders are swapped for real paths here; everything else is passed on unchanged.
    for (std::string a : c.args) args.push_back(a == "{clip}" ? clip : a == "{project}" ? project : a);
    // Cases without a clip need something to draw on, so they get the short render over black.
    if (std::find(c.args.begin(), c.args.end(), "--input") == c.args.end()) {
      args.insert(args.end(), blackArgs.begin(), blackArgs.end());
    }
    // A FIFO's reader takes the whole stream, which must be a whole video.
    std::string received;
    std::thread reader;
    if (c.kindAfter == kFifo) {
      // Needs its own thread: opening a FIFO to read normally blocks until a writer opens it, and
      // the writer waits for a reader in turn. Reading it in this thread before starting the
      // command would hang.
      reader = std::thread([&] { received = ReadAll(c.output); });
    }
    Outcome run = Titlefx(args);
    // The thread fills received by reference, so it must have ended before the bytes are used
    // below or the variable goes out of scope.
    if (reader.joinable()) reader.join();
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (!c.message.empty()) {
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_EQ(ReadAll(clip), clipBytes);
    EXPECT_EQ(ReadAll(project), projectBytes);
    struct stat after {};
    // lstat looks at the path itself. stat would follow a link and report a regular file, hiding
    // that the link had been replaced.
    ASSERT_EQ(lstat(c.output.c_str(), &after), 0) << c.output;
    switch (c.kindAfter) {
      case kRegular: EXPECT_TRUE(S_ISREG(after.st_mode)); break;
      case kLink: EXPECT_TRUE(S_ISLNK(after.st_mode)); break;
      case kCharDevice: EXPECT_TRUE(S_ISCHR(after.st_mode)); break;
      case kFifo: EXPECT_TRUE(S_ISFIFO(after.st_mode)); break;
      case kSocket: EXPECT_TRUE(S_ISSOCK(after.st_mode)); break;
    }
    if (c.kindAfter == kFifo) {
      // ffprobe needs a file, so the bytes that came through the FIFO are saved first. All 30
      // frames must decode, which a stream cut short would not give.
      const std::string copy = at("received.nut");
      { std::ofstream(copy, std::ios::binary) << received; }
      EXPECT_EQ(Probe(copy), "h264,64,48,yuv420p,30") << received.size() << " bytes received";
    }
    if (c.exitCode == 0 && (c.kindAfter == kRegular || c.kindAfter == kLink)) {
      // Replaced: a video now, where "OLD" was; the mode it had.
      struct stat target {};
      // Here stat is right: for a link, the file it leads to is the one that was replaced, and its
      // mode and content are checked.
      ASSERT_EQ(stat(c.output.c_str(), &target), 0);
      EXPECT_NE(ReadAll(c.output), "OLD");
      // The case with "private" in its name began as 0600 and the linked file as 0644. Renaming
      // that case would change the mode expected here.
      EXPECT_EQ(target.st_mode & 0777, std::string(c.name).find("private") != std::string::npos ? 0600u : 0644u);
    }
    // Nothing left behind beside the output.
    for (const auto &n : ListDir(dir_)) {
      EXPECT_EQ(n.find(".titlefx-"), std::string::npos) << n;
    }
  }
}

// FFmpeg's format and codec libraries load only when a command needs them. Where they cannot be
// loaded (here: a library path that holds broken files of their names), the commands that need
// none still work (a render to the null format with no encoder named writes its frames nowhere
// by itself, and PNGs are written here), and a render to video says what is missing in one line
// and leaves no file behind.
TEST_F(CommandTest, WithoutFfmpegsLibrariesARenderSaysSoAndLeavesNothing) {
  // The names are built from the major versions in the headers this test is compiled with, so the
  // broken files bear the names the loader looks for.
  for (const char *name : {"libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
                           "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR)}) {
    std::ofstream(logs_ + "/" + name) << "not a library\n";
  }
  auto withoutFfmpeg = [&](std::vector<std::string> args) {
    // env sets the variable for this one run, so the test process and its other programs keep
    // their own library path. The broken files lie in logs_, which leaves dir_ free for the
    // emptiness checks.
    args.insert(args.begin(), {"env", "LD_LIBRARY_PATH=" + logs_, TITLEFX_COMMAND});
    return Finish(Start(args, logs_ + "/out", logs_ + "/err"));
  };
  Outcome styles = withoutFfmpeg({"styles"});
  EXPECT_EQ(styles.exitCode, 0) << styles.err;
  // The default title has 150 frames, and all are rendered although nothing is stored. The report
  // goes to standard error, so standard output stays empty even with "-" as the output.
  Outcome discarded = withoutFfmpeg({"render", "--over-black", "--size", "64x48", "--format", "null", "-o", "-"});
  EXPECT_EQ(discarded.exitCode, 0) << discarded.err;
  EXPECT_NE(discarded.err.find("rendered 150 frames"), std::string::npos) << discarded.err;
  EXPECT_NE(discarded.err.find("no file written"), std::string::npos) << discarded.err;
  EXPECT_TRUE(discarded.out.empty());
  // Two ways to need the libraries: writing a video file, and naming an encoder even though the
  // null format keeps nothing.
  const std::vector<std::vector<std::string>> renders = {
      {"render", "--over-black", "--size", "64x48", "-o", dir_ + "/out.mp4"},
      {"render", "--over-black", "--size", "64x48", "--format", "null", "--codec", "wrapped_avframe", "-o", "-"},
  };
  for (const auto &args : renders) {
    SCOPED_TRACE(args[0] + " " + args.back());
    Outcome run = withoutFfmpeg(args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("cannot load FFmpeg's libav"), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(ListDir(dir_).empty());
  }
  // PNGs are written without FFmpeg's libraries.
  const std::vector<std::vector<std::string>> stills = {
      {"render", "-q", "--size", "64x48", "--frame", "3", "-o", dir_ + "/still.png"},
      {"thumbnail", "-q", "--size", "64x48", "-o", dir_ + "/thumb.png"},
  };
  for (const auto &args : stills) {
    SCOPED_TRACE(args[0] + " " + args.back());
    Outcome run = withoutFfmpeg(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Compares the first 8 bytes with the PNG signature. The path is taken from the end of the
    // list, so the output name must stay the last argument in each entry.
    EXPECT_EQ(ReadAll(args.back()).compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
  }
}

}  // namespace
}  // namespace titlefx::studio

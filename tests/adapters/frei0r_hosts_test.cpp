// Debian's real ffmpeg and melt running the adapter on generated clips. Frames leave both
// programs as raw RGBA (no YUV on the way) and are compared with the PNG frames that
// `titlefx render` gives for the same settings.
#include "tests/adapters/frei0r_test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace titlefx::frei0rtest {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 176;
constexpr int kClipFrames = 45;  // 1.5 s at 30 frames a second
const Rgba kBlack = {0, 0, 0, 255};
// MLT's consumers drop frames that come late by default (real_time=1), which a loaded machine
// makes happen: the cases below that are not about MLT's defaults render every frame, on one
// thread, as a render to a file should.
const std::vector<std::string> kEveryFrame = {"real_time=-1"};
const Rgba kYellow = {255, 255, 0, 255};

// The environment of a host running the plug-ins from `frei0rDir`. Only that folder: neither
// program may find another titlefx. Under sanitizers, their run-time libraries go first.
std::map<std::string, std::string> PluginEnv(const std::string &frei0rDir = Frei0rDir()) {
  std::map<std::string, std::string> env = {{"FREI0R_PATH", frei0rDir}};
  const std::string preload = TITLEFX_TEST_PRELOAD;
  if (!preload.empty()) {
    env["LD_PRELOAD"] = preload;
    // The hosts' own leaks are not the plug-in's; the in-process tests look for the plug-in's.
    env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1";
  }
  return env;
}

std::string Size() { return std::to_string(kWidth) + "x" + std::to_string(kHeight); }

// The titlefx settings every host case uses, as command-line flags.
struct Title {
  std::string style = "2";
  std::string title = "Hello";
  std::string subtitle = "World";
  std::string pairs;  // the adapter's "pairs" string
  std::vector<std::string> pairFlags;  // the same pairs for the command
  std::string speed = "0";
  std::string hang = "0";
};

// Every frame of the effect as `titlefx render` draws it over black video, rendered once per
// title for the whole test program.
const std::vector<Picture> &RenderedEffect(const Title &t) {
  static std::map<std::string, std::vector<Picture>> cache;
  static TempDir dir;
  std::vector<std::string> flags = {"--style", t.style, "--pair", t.title, t.subtitle};
  for (size_t i = 0; i + 1 < t.pairFlags.size(); i += 2) {
    flags.insert(flags.end(), {"--pair", t.pairFlags[i], t.pairFlags[i + 1]});
  }
  flags.insert(flags.end(), {"--speed", t.speed, "--hang", t.hang, "--color", "#FFFF00", "--size", Size(),
                             "--fps", "30"});
  std::string key;
  for (const std::string &f : flags) key += f + "\n";
  auto found = cache.find(key);
  if (found != cache.end()) return found->second;

  const std::string prefix = dir.File("render" + std::to_string(cache.size()));
  std::vector<std::string> argv = {CommandPath(), "render", "--quiet"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.insert(argv.end(), {"-o", prefix + "-%d.png"});
  RunResult r = RunProgram(argv);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // All the PNGs to RGBA in one go (PNG to RGBA is lossless), from the first file's number on.
  const std::string first = std::filesystem::exists(prefix + "-0.png") ? "0" : "1";
  RunResult c = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-start_number", first, "-i", prefix + "-%d.png",
                            "-f", "rawvideo", "-pix_fmt", "rgba", "-y", prefix + ".rgba"});
  EXPECT_EQ(c.exitCode, 0) << c.err;
  return cache[key] = ReadRawFrames(prefix + ".rgba", kWidth, kHeight);
}

Picture Rendered(const Title &t, int frame) {
  const std::vector<Picture> &frames = RenderedEffect(t);
  if (frame < 0 || static_cast<size_t>(frame) >= frames.size()) {
    ADD_FAILURE() << "titlefx render gave " << frames.size() << " frames, no frame " << frame;
    return {};
  }
  return frames[frame];
}

// One frame of the effect as `titlefx render --frame N` draws it at another size.
Picture RenderedAt(const Title &t, int width, int height, int frame) {
  TempDir dir;
  const std::string png = dir.File("frame.png");
  std::vector<std::string> argv = {CommandPath(), "render", "--quiet", "--style", t.style, "--pair", t.title,
                                   t.subtitle};
  for (size_t i = 0; i + 1 < t.pairFlags.size(); i += 2) {
    argv.insert(argv.end(), {"--pair", t.pairFlags[i], t.pairFlags[i + 1]});
  }
  argv.insert(argv.end(), {"--speed", t.speed, "--hang", t.hang, "--color", "#FFFF00", "--size",
                           std::to_string(width) + "x" + std::to_string(height), "--fps", "30", "--frame",
                           std::to_string(frame), "-o", png});
  RunResult r = RunProgram(argv);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return ReadPng(png);
}

// The filter chain that gets FFmpeg 5.1's frei0r filter right at any width (see the README):
// pad the frame, centred, to a multiple of 64 pixels, draw, and crop the padding off again.
std::string PaddedFrei0rChain(int width, int height, const std::string &filter) {
  const int padded = (width + 63) / 64 * 64;
  const int x = (padded - width) / 2;
  const std::string size = std::to_string(width) + ":" + std::to_string(height);
  return "pad=" + std::to_string(padded) + ":" + std::to_string(height) + ":" + std::to_string(x) + ":0," +
         filter + ",crop=" + size + ":" + std::to_string(x) + ":0";
}

// FFmpeg's positional parameter list for the filter and the source.
std::string FfmpegParams(const Title &t, const std::string &fps = "30") {
  // project|style|title|subtitle|pairs|speed|hang|font-size|font|color|shadow|tv-safe|over-black|start|fps
  return "|" + t.style + "|" + t.title + "|" + t.subtitle + "|" + t.pairs + "|" + t.speed + "|" + t.hang +
         "|0.5||#FFFF00|#000000|n|n|0|" + fps;
}

std::vector<std::string> MeltProperties(const Title &t) {
  return {"style=" + t.style, "title=" + t.title, "subtitle=" + t.subtitle, "pairs=" + t.pairs,
          "speed=" + t.speed, "hang=" + t.hang, "color=#FFFF00", "fps=30"};
}

class Frei0rHostsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RunProgram({"ffmpeg", "-version"}).exitCode, 0) << "ffmpeg is missing (scripts/install-deps.sh)";
    ASSERT_EQ(RunProgram({"melt", "--version"}).exitCode, 0) << "melt is missing (scripts/install-deps.sh)";
    WriteProfile(Profile(), kWidth, kHeight);
  }

  static void WriteProfile(const std::string &path, int width, int height) {
    std::ofstream profile(path);
    profile << "description=titlefx test\nframe_rate_num=30\nframe_rate_den=1\nwidth=" << width
            << "\nheight=" << height
            << "\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\ndisplay_aspect_num=" << width
            << "\ndisplay_aspect_den=" << height << "\ncolorspace=709\n";
  }

  std::string Profile() const { return dir_.File("profile"); }

  // ffmpeg drawing frame `frame` of a black clip of width x height through the filter graph `graph`;
  // that frame as RGBA, and what ffmpeg said.
  Picture FfmpegFrameAt(int width, int height, const std::string &graph, int frame, RunResult *run = nullptr) {
    const std::string out = dir_.File("ffmpeg-frame.rgba");
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    RunResult r = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                              "color=c=black:s=" + size + ":r=30:d=1,format=rgba", "-vf",
                              graph + ",select=eq(n\\," + std::to_string(frame) + ")", "-frames:v", "1", "-f",
                              "rawvideo", "-pix_fmt", "rgba", "-y", out},
                             PluginEnv());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (run != nullptr) *run = r;
    std::vector<Picture> frames = ReadRawFrames(out, width, height);
    if (frames.size() != 1) {
      ADD_FAILURE() << "ffmpeg gave " << frames.size() << " frames of " << size;
      return {};
    }
    return frames[0];
  }

  // Runs ffmpeg with a filter graph over a generated clip of one colour; the frames as RGBA.
  std::vector<Picture> FfmpegFilter(const std::string &color, const std::string &params) {
    const std::string out = dir_.File("ffmpeg-filter.rgba");
    RunResult r = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                       "color=c=" + color + ":s=" + Size() + ":r=30:d=1.5,format=rgba", "-vf",
                       "frei0r=titlefx:" + params, "-f", "rawvideo", "-pix_fmt", "rgba", "-y", out},
                      PluginEnv());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ReadRawFrames(out, kWidth, kHeight);
  }

  // melt, with the sanitizers' libraries preloaded, can hang while it opens its modules (inside
  // glibc's locale lock, when gnutls starts): the melt cases run in the plain build only. The
  // same plug-in code runs under the sanitizers in ffmpeg and in-process.
  static bool MeltUsable() { return !HostsRunSanitized(); }

  std::vector<Picture> Melt(const std::vector<std::string> &middle, const std::vector<std::string> &consumer = {},
                            int width = kWidth, int height = kHeight, RunResult *run = nullptr) {
    const std::string out = dir_.File("melt.rgba");
    std::string profile = Profile();
    if (width != kWidth || height != kHeight) {
      profile = dir_.File("profile-" + std::to_string(width) + "x" + std::to_string(height));
      WriteProfile(profile, width, height);
    }
    std::vector<std::string> argv = {"melt", "-profile", profile, "-silent"};
    argv.insert(argv.end(), middle.begin(), middle.end());
    argv.insert(argv.end(), {"-consumer", "avformat:" + out, "f=rawvideo", "pix_fmt=rgba"});
    argv.insert(argv.end(), consumer.begin(), consumer.end());
    // melt 7.12 now and then (about one run in twenty under load) stops before its consumer has
    // written anything and exits 0, whatever it renders: such a run, which no plug-in can cause
    // (a plug-in that failed would give wrong frames, a crash or a hang), is run again. Under
    // heavy load it also, as often, never starts its consumer and sleeps for ever with no other
    // thread, with no filter at all (`melt color:black out=44 -consumer avformat:...` on two busy
    // cores): a run that has written nothing when it is stopped is run again too. A plug-in
    // that hangs hangs every time, and fails.
    RunOptions options;
    options.env = PluginEnv();
    options.timeoutSeconds = 40;
    RunResult r;
    std::vector<Picture> frames;
    for (int attempt = 0; attempt < 3 && frames.empty(); ++attempt) {
      std::filesystem::remove(out);
      r = testsupport::RunProgram(argv, options);
      std::error_code missing;
      const auto written = std::filesystem::file_size(out, missing);  // missing: nothing written either
      const bool stalled = r.exitCode == -1 && (missing || written == 0);
      if (r.exitCode != 0 && !stalled) break;
      if (r.exitCode == 0) frames = ReadRawFrames(out, width, height);
    }
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (run != nullptr) *run = r;
    if (frames.empty()) ADD_FAILURE() << "melt wrote no frames, three times: " << r.err;
    return frames;
  }

  TempDir dir_;
};

void ExpectSame(const Picture &got, const Picture &expected, const std::string &what) {
  Difference d = Compare(got, expected, 2);
  EXPECT_EQ(d.pixelsOver, 0) << what << ": " << d.pixelsOver << " pixels differ, by up to " << d.maxChannel;
}

TEST_F(Frei0rHostsTest, FfmpegFilterMatchesTheCommandAndPassesTheRestThrough) {
  Title t;
  std::vector<Picture> frames = FfmpegFilter("black", FfmpegParams(t));
  ASSERT_EQ(frames.size(), static_cast<size_t>(kClipFrames));
  for (int frame : {3, 15, 26}) {
    SCOPED_TRACE(frame);
    ExpectSame(frames[frame], Rendered(t, frame), "frame " + std::to_string(frame));
    EXPECT_NE(frames[frame].bytes, Solid(kWidth, kHeight, kBlack).bytes) << "the title shows";
  }
  // The effect lasts 30 frames: after it the clip is untouched.
  const Picture black = Solid(kWidth, kHeight, kBlack);
  EXPECT_GT(CountNear(frames[15], kYellow, 40), 20) << "in the title's colour";
  for (int frame = 30; frame < kClipFrames; ++frame) EXPECT_EQ(frames[frame].bytes, black.bytes) << frame;
}

TEST_F(Frei0rHostsTest, FfmpegFilterPutsTheTitleInTheMiddleOfTheVideo) {
  Title t;
  std::vector<Picture> frames = FfmpegFilter("0x205080", FfmpegParams(t));
  ASSERT_EQ(frames.size(), static_cast<size_t>(kClipFrames));
  const Rgba blue = {0x20, 0x50, 0x80, 255};
  const Picture &hold = frames[15];
  RowSpan rows = RowsDifferentFrom(hold, blue, 2);
  ASSERT_GE(rows.first, 0);
  EXPECT_GT(rows.first, kHeight / 6);
  EXPECT_LT(rows.first, kHeight / 2);
  EXPECT_GT(rows.last, kHeight / 2);
  EXPECT_LT(rows.last, kHeight - kHeight / 6);
  EXPECT_GT(CountNear(hold, kYellow, 40, 0, 0, kWidth, kHeight / 2), 20) << "title above the middle";
  EXPECT_GT(CountNear(hold, kYellow, 40, 0, kHeight / 2, kWidth, kHeight), 20) << "subtitle below it";
  EXPECT_EQ(frames[40].bytes, Solid(kWidth, kHeight, blue).bytes);
}

TEST_F(Frei0rHostsTest, FfmpegFilterLowerThirdAndSeveralPairs) {
  Title lower;
  lower.style = "4";
  std::vector<Picture> frames = FfmpegFilter("black", FfmpegParams(lower));
  ASSERT_EQ(frames.size(), static_cast<size_t>(kClipFrames));
  ExpectSame(frames[5], Rendered(lower, 5), "lower third");

  Title multiple;
  multiple.style = "6";
  multiple.pairs = "Second~pair";
  multiple.pairFlags = {"Second", "pair"};
  frames = FfmpegFilter("black", FfmpegParams(multiple));
  ASSERT_EQ(frames.size(), static_cast<size_t>(kClipFrames));
  ExpectSame(frames[15], Rendered(multiple, 15), "first pair");
  ExpectSame(frames[40], Rendered(multiple, 40), "second pair");
}

TEST_F(Frei0rHostsTest, FfmpegSourceMatchesTheCommand) {
  Title t;
  const std::string out = dir_.File("ffmpeg-source.rgba");
  RunResult r = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                     "frei0r_src=size=" + Size() + ":framerate=30:filter_name=titlefx_src:filter_params=" +
                         FfmpegParams(t),
                     "-frames:v", "36", "-f", "rawvideo", "-pix_fmt", "rgba", "-y", out},
                    PluginEnv());
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<Picture> frames = ReadRawFrames(out, kWidth, kHeight);
  ASSERT_EQ(frames.size(), 36u);
  for (int frame : {1, 15, 29}) {
    SCOPED_TRACE(frame);
    ExpectSame(frames[frame], Rendered(t, frame), "frame " + std::to_string(frame));
  }
  EXPECT_EQ(frames[33].bytes, Solid(kWidth, kHeight, kBlack).bytes) << "black after the effect";
}

// FFmpeg hands the filter each frame's time as the filter graph sees it: -ss before the input
// starts the title where the output starts (its times begin at 0), -ss after the input leaves the
// title where it is on the clip, -copyts keeps the clip's times, and a video stream that starts
// after the file's start (here 1 s after its sound) starts inside the effect unless `start` says
// where. A parameter changed by sendcmd takes effect on the next frame, which carries on at the
// same frame of the effect with the new value.
TEST_F(Frei0rHostsTest, FfmpegTimeFollowsTheStream) {
  const std::string clip = dir_.File("clip.nut");
  const std::string late = dir_.File("late.nut");
  const std::string black = "color=c=black:s=" + Size() + ":r=30:d=2";
  RunResult made = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", black, "-c:v", "rawvideo",
                               "-pix_fmt", "rgba", "-y", clip});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  made = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "anullsrc=r=48000:cl=mono", "-itsoffset",
                     "1", "-f", "lavfi", "-i", black, "-map", "0:a", "-map", "1:v", "-t", "3", "-c:v", "rawvideo",
                     "-pix_fmt", "rgba", "-c:a", "pcm_s16le", "-y", late});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::string commands = dir_.File("commands.txt");
  Title t;
  Title held = t;
  held.hang = "1";
  std::string heldParams = FfmpegParams(held);
  std::ofstream(commands) << "0.3 frei0r filter_params '" << heldParams << "';\n";
  std::string lateStart = FfmpegParams(t);
  lateStart.replace(lateStart.rfind("|0|30"), 5, "|1|30");  // start=1

  struct Case {
    const char *name;
    std::vector<std::string> input;  // the arguments before -vf
    std::string graph;
    std::vector<std::pair<int, Picture>> expected;  // output frames, and the command's frames they must be
  };
  const std::string filter = "frei0r=titlefx:" + FfmpegParams(t);
  const Case cases[] = {
      {"-ss 0.5 before the input", {"-ss", "0.5", "-i", clip}, filter, {{5, Rendered(t, 5)}, {15, Rendered(t, 15)}}},
      {"-ss 0.5 after the input", {"-i", clip, "-ss", "0.5"}, filter, {{0, Rendered(t, 15)}, {10, Rendered(t, 25)}}},
      {"-ss 0.5 -copyts before the input", {"-ss", "0.5", "-copyts", "-i", clip}, filter,
       {{0, Rendered(t, 15)}, {10, Rendered(t, 25)}}},
      {"a video stream 1 s late, start=1", {"-i", late, "-map", "0:v"}, "frei0r=titlefx:" + lateStart,
       {{0, Rendered(t, 0)}, {15, Rendered(t, 15)}}},
      {"a video stream 1 s late, start left at 0", {"-i", late, "-map", "0:v"}, filter,
       {{0, Solid(kWidth, kHeight, kBlack)}, {15, Solid(kWidth, kHeight, kBlack)}}},
      {"sendcmd: hang 1 from 0.3 s", {"-i", clip}, "sendcmd=f=" + commands + "," + filter,
       {{5, Rendered(t, 5)}, {25, Rendered(held, 25)}, {40, Rendered(held, 40)}}},
  };
  ASSERT_NE(Rendered(t, 25).bytes, Rendered(held, 25).bytes) << "the change shows";
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir_.File("ffmpeg-time.rgba");
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error"};
    argv.insert(argv.end(), c.input.begin(), c.input.end());
    // Every frame the filter drew, as it drew it: no frames repeated to fill a late start.
    argv.insert(argv.end(), {"-vf", c.graph, "-fps_mode", "passthrough", "-frames:v", "45", "-f", "rawvideo",
                             "-pix_fmt", "rgba", "-y", out});
    RunResult r = RunProgram(argv, PluginEnv());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<Picture> frames = ReadRawFrames(out, kWidth, kHeight);
    for (const auto &[index, expected] : c.expected) {
      SCOPED_TRACE(index);
      ASSERT_LT(static_cast<size_t>(index), frames.size());
      ExpectSame(frames[index], expected, "output frame " + std::to_string(index));
    }
  }
}

// FFmpeg 5.1's frei0r filter pads the rows of the frames it hands a plug-in, and loses their time,
// at most widths that are not a multiple of 64 pixels. Through the padded chain the README gives,
// every width draws the command's frame; straight in, such a width is said in one line and the
// video passes unchanged, and a multiple of 64 works as it is.
TEST_F(Frei0rHostsTest, FfmpegFilterAtAnyWidth) {
  struct Case {
    int width, height;
    bool padded;
  };
  const Case cases[] = {
      {1080, 1920, true}, {1282, 722, true}, {644, 362, true}, {642, 362, true},
      {100, 56, true},    {1920, 1080, true}, {1920, 1080, false},
  };
  Title t;
  const int frame = 15;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.padded ? " padded" : ""));
    const std::string filter = "frei0r=titlefx:" + FfmpegParams(t);
    Picture got = FfmpegFrameAt(c.width, c.height, c.padded ? PaddedFrei0rChain(c.width, c.height, filter) : filter,
                                frame);
    Picture expected = RenderedAt(t, c.width, c.height, frame);
    ExpectSame(got, expected, "frame " + std::to_string(frame));
    EXPECT_GE(RowsDifferentFrom(got, kBlack, 2).first, 0) << "the title shows";
  }

  RunResult run;
  Picture straight = FfmpegFrameAt(1282, 722, "frei0r=titlefx:" + FfmpegParams(t), frame, &run);
  EXPECT_EQ(CountNear(straight, kYellow, 40), 0) << "no title where FFmpeg loses the time";
  EXPECT_NE(run.err.find("pad the video to a multiple of 64 pixels"), std::string::npos) << run.err;
}

// FFmpeg 5.1's frei0r_src pads its rows too, but keeps the time: at 1282 wide it says so and how to
// make it right, and made 1344 wide and cropped it draws the command's frame.
TEST_F(Frei0rHostsTest, FfmpegSourceAtAWidthThatIsNotAMultipleOf64) {
  Title t;
  const int frame = 15;
  struct Case {
    const char *name;
    std::string size;
    std::string crop;
  };
  const Case cases[] = {{"1282 wide: a line says what to do", "1282x722", ""},
                        {"1344 wide, cropped to 1282", "1344x722", "crop=1282:722:31:0,"}};
  const Picture expected = RenderedAt(t, 1282, 722, frame);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir_.File("ffmpeg-source-wide.rgba");
    RunResult r = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                              "frei0r_src=size=" + c.size + ":framerate=30:filter_name=titlefx_src:filter_params=" +
                                  FfmpegParams(t),
                              "-vf", c.crop + "select=eq(n\\," + std::to_string(frame) + ")", "-frames:v", "1",
                              "-f", "rawvideo", "-pix_fmt", "rgba", "-y", out},
                             PluginEnv());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<Picture> frames = ReadRawFrames(out, 1282, 722);
    ASSERT_EQ(frames.size(), 1u);
    if (c.crop.empty()) {
      EXPECT_NE(r.err.find("make the source 1344x722 and crop it to 1282x722 (crop=1282:722:31:0"),
                std::string::npos)
          << r.err;
    } else {
      ExpectSame(frames[0], expected, "frame 15");
      EXPECT_EQ(r.err.find("pad the rows"), std::string::npos) << r.err;
    }
  }
}

// melt hands frei0r frames with unpadded rows at any width.
TEST_F(Frei0rHostsTest, MeltFilterAtAWidthThatIsNotAMultipleOf16) {
  if (!MeltUsable()) GTEST_SKIP() << "melt runs in the build without sanitizers";
  Title t;
  std::vector<std::string> args = {"color:black", "out=19", "-filter", "frei0r.titlefx"};
  for (const std::string &p : MeltProperties(t)) args.push_back(p);
  std::vector<Picture> frames = Melt(args, kEveryFrame, 1282, 722);
  ASSERT_EQ(frames.size(), 20u);
  ExpectSame(frames[15], RenderedAt(t, 1282, 722, 15), "frame 15");
  EXPECT_GT(CountNear(frames[15], kYellow, 40), 20) << "the title shows";
}

// MLT's defaults, the filter's slicing turned off by hand, and frames drawn on two threads at once
// (each thread has an instance of its own) all give the command's frames.
TEST_F(Frei0rHostsTest, MeltFilterMatchesTheCommand) {
  if (!MeltUsable()) GTEST_SKIP() << "melt runs in the build without sanitizers";
  struct Case {
    const char *name;
    std::vector<std::string> filter;
    std::vector<std::string> consumer;
  };
  const Case cases[] = {
      {"defaults", {}, {}},
      {"threads=1", {"threads=1"}, {}},
      {"two frame threads", {}, {"real_time=-2"}},
  };
  Title t;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"color:black", "out=" + std::to_string(kClipFrames - 1), "-filter",
                                     "frei0r.titlefx"};
    for (const std::string &p : MeltProperties(t)) args.push_back(p);
    args.insert(args.end(), c.filter.begin(), c.filter.end());
    std::vector<Picture> frames = Melt(args, c.consumer);
    ASSERT_EQ(frames.size(), static_cast<size_t>(kClipFrames));
    for (int frame : {3, 15, 26}) {
      SCOPED_TRACE(frame);
      ExpectSame(frames[frame], Rendered(t, frame), "frame " + std::to_string(frame));
      EXPECT_NE(frames[frame].bytes, Solid(kWidth, kHeight, kBlack).bytes) << "the title shows";
    }
    EXPECT_GT(CountNear(frames[15], kYellow, 40), 20) << "in the title's colour";
    for (int frame = 30; frame < kClipFrames; ++frame) {
      EXPECT_EQ(frames[frame].bytes, Solid(kWidth, kHeight, kBlack).bytes) << frame;
    }
  }
}

TEST_F(Frei0rHostsTest, MeltSourceMatchesTheCommand) {
  if (!MeltUsable()) GTEST_SKIP() << "melt runs in the build without sanitizers";
  Title t;
  std::vector<std::string> args = {"frei0r.titlefx_src", "out=35"};
  for (const std::string &p : MeltProperties(t)) args.push_back(p);
  std::vector<Picture> frames = Melt(args);
  ASSERT_EQ(frames.size(), 36u);
  for (int frame : {2, 15}) {
    SCOPED_TRACE(frame);
    ExpectSame(frames[frame], Rendered(t, frame), "frame " + std::to_string(frame));
  }
  EXPECT_EQ(frames[32].bytes, Solid(kWidth, kHeight, kBlack).bytes) << "black after the effect";
}

// MLT hands a frei0r source the timeline's time, not the clip's: with `start` set to where the
// clip sits less its in point, the source draws the effect's frame (in point + frames into the
// clip) wherever the clip is placed and however it is trimmed. Left at 0 on a clip placed past the
// effect's end, it says what to set.
TEST_F(Frei0rHostsTest, MeltSourceOnATimeline) {
  if (!MeltUsable()) GTEST_SKIP() << "melt runs in the build without sanitizers";
  struct Case {
    const char *name;
    std::vector<std::string> before;  // what precedes the source on the playlist
    std::string in;
    std::string start;
    int clipAt;      // the timeline frame the clip starts at
    int firstFrame;  // the effect's frame there
  };
  const Case cases[] = {
      {"at 0", {}, "0", "0", 0, 0},
      {"after 200 frames of blank", {"-blank", "199"}, "0", "6.666667", 200, 0},
      {"trimmed by 10", {}, "10", "-0.333333", 0, 10},
      {"after 100 frames of blank, trimmed by 10", {"-blank", "99"}, "10", "3", 100, 10},
  };
  Title t;
  const Picture black = Solid(kWidth, kHeight, kBlack);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.before;
    args.insert(args.end(), {"frei0r.titlefx_src", "in=" + c.in, "out=" + std::to_string(std::stoi(c.in) + 34),
                             "start=" + c.start});
    for (const std::string &p : MeltProperties(t)) args.push_back(p);
    std::vector<Picture> frames = Melt(args, kEveryFrame);
    ASSERT_EQ(frames.size(), static_cast<size_t>(c.clipAt + 35));
    for (int k : {0, 5, 15, 34}) {
      SCOPED_TRACE(k);
      const int effectFrame = c.firstFrame + k;
      if (effectFrame < 30) {
        ExpectSame(frames[c.clipAt + k], Rendered(t, effectFrame), "effect frame " + std::to_string(effectFrame));
      } else {
        EXPECT_EQ(frames[c.clipAt + k].bytes, black.bytes) << "black after the effect";
      }
    }
  }

  RunResult run;
  std::vector<std::string> args = {"-blank", "199", "frei0r.titlefx_src", "out=9"};
  for (const std::string &p : MeltProperties(t)) args.push_back(p);
  std::vector<Picture> frames = Melt(args, kEveryFrame, kWidth, kHeight, &run);
  ASSERT_EQ(frames.size(), 210u);
  EXPECT_EQ(frames[200].bytes, black.bytes);
  EXPECT_NE(run.err.find("set start to where the clip sits on the timeline"), std::string::npos) << run.err;
}

// A filter attached to a clip (-attach-clip) counts from the clip's first frame shown: after a
// blank and with the clip trimmed by 20, the clip still begins with the effect's frame 0.
TEST_F(Frei0rHostsTest, MeltFilterAttachedToATrimmedClip) {
  if (!MeltUsable()) GTEST_SKIP() << "melt runs in the build without sanitizers";
  Title t;
  std::vector<std::string> args = {"-blank", "9", "color:black", "in=20", "out=64", "-attach-clip", "frei0r.titlefx"};
  for (const std::string &p : MeltProperties(t)) args.push_back(p);
  std::vector<Picture> frames = Melt(args, kEveryFrame);
  ASSERT_EQ(frames.size(), 55u);
  for (int k : {3, 15, 26}) {
    SCOPED_TRACE(k);
    ExpectSame(frames[10 + k], Rendered(t, k), "clip frame " + std::to_string(k));
  }
  EXPECT_EQ(frames[10 + 35].bytes, Solid(kWidth, kHeight, kBlack).bytes) << "after the effect";
}

// A two-track MLT project: the filter on a clip at frame 100 of one track, the source trimmed by
// 60 at frame 250 of the other; each draws the command's frames where its clip sits. The filter
// belongs to the clip and counts the clip's own frames, so trimming the clip by 20 trims the
// title with it.
TEST_F(Frei0rHostsTest, MeltProjectWithTheFilterAndTheSourceOnTwoTracks) {
  if (!MeltUsable()) GTEST_SKIP() << "melt runs in the build without sanitizers";
  Title t;
  t.hang = "1";  // 170 frames: the source's in point of 60 falls inside the effect
  std::string properties;
  for (const std::string &p : MeltProperties(t)) {
    const size_t eq = p.find('=');
    properties += "    <property name=\"" + p.substr(0, eq) + "\">" + p.substr(eq + 1) + "</property>\n";
  }
  const std::string project = dir_.File("project.mlt");
  std::ofstream xml(project);
  xml << "<mlt>\n"
         "  <producer id=\"black\"><property name=\"mlt_service\">color</property>"
         "<property name=\"resource\">black</property><property name=\"length\">1000</property></producer>\n"
         "  <producer id=\"titled\"><property name=\"mlt_service\">color</property>"
         "<property name=\"resource\">black</property><property name=\"length\">1000</property>\n"
         "   <filter><property name=\"mlt_service\">frei0r.titlefx</property>\n"
      << properties
      << "   </filter>\n"
         "  </producer>\n"
         "  <producer id=\"source\"><property name=\"mlt_service\">frei0r.titlefx_src</property>"
         "<property name=\"length\">1000</property>\n"
         "    <property name=\"start\">6.333333</property>\n"
      << properties
      << "  </producer>\n"
         "  <playlist id=\"track0\"><entry producer=\"black\" in=\"0\" out=\"99\"/>"
         "<entry producer=\"titled\" in=\"20\" out=\"119\"/></playlist>\n"
         "  <playlist id=\"track1\"><blank length=\"250\"/><entry producer=\"source\" in=\"60\" out=\"159\"/></playlist>\n"
         "  <tractor id=\"tractor\"><multitrack><track producer=\"track0\"/><track producer=\"track1\"/></multitrack></tractor>\n"
         "</mlt>\n";
  xml.close();
  std::vector<Picture> frames = Melt({project}, kEveryFrame);
  ASSERT_EQ(frames.size(), 350u);
  for (int k : {0, 15, 90}) {
    SCOPED_TRACE(k);
    ExpectSame(frames[100 + k], Rendered(t, 20 + k), "the filter's clip, frame " + std::to_string(k));
    ExpectSame(frames[250 + k], Rendered(t, 60 + k), "the source's clip, frame " + std::to_string(k));
  }
  EXPECT_EQ(frames[50].bytes, Solid(kWidth, kHeight, kBlack).bytes) << "the untitled clip";
}

// A project file holds texts that a filter graph would need escaped (quotes, commas, colons,
// several pairs): named by the `project` parameter, they need none, in FFmpeg (the first
// parameter, alone or with others after it that override it) and in MLT; the frames are the
// command's for the same project (and the same flag).
TEST_F(Frei0rHostsTest, TheProjectParameterInEveryHost) {
  const std::string project = dir_.File("title.json");
  std::ofstream(project) << R"({"style": 6, "speed": 0, "hang": 0, "color": "#FFFF00", "size": ")" << Size()
                         << R"(", "pairs": [["Time: 10:30, \"today\"", "it's 'quoted', a|b; c=d"],)"
                         << R"( ["Two, too", "2:2 ~ [x]"]]})";
  auto command = [&](const std::vector<std::string> &flags, int frame) {
    const std::string png = dir_.File("command.png");
    std::vector<std::string> argv = {CommandPath(), "render", "--quiet", "--project", project};
    argv.insert(argv.end(), flags.begin(), flags.end());
    argv.insert(argv.end(), {"--frame", std::to_string(frame), "-o", png});
    RunResult r = RunProgram(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ReadPng(png);
  };
  struct Case {
    const char *name;
    std::string ffmpegParams;                // empty: the MLT row
    std::vector<std::string> meltProperties;
    std::vector<std::string> flags;          // the same override on the command line
  };
  const Case cases[] = {
      {"FFmpeg, the project alone", project, {}, {}},
      {"FFmpeg, the style overridden", project + "|7", {}, {"--style", "7"}},
      {"MLT", "", {"project=" + project}, {}},
      {"MLT, the hang overridden", "", {"project=" + project, "hang=1"}, {"--hang", "1"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Picture> frames;
    if (!c.ffmpegParams.empty()) {
      frames = FfmpegFilter("black", c.ffmpegParams);
    } else {
      if (!MeltUsable()) continue;
      std::vector<std::string> args = {"color:black", "out=" + std::to_string(kClipFrames - 1), "-filter",
                                       "frei0r.titlefx"};
      args.insert(args.end(), c.meltProperties.begin(), c.meltProperties.end());
      frames = Melt(args, kEveryFrame);
    }
    ASSERT_EQ(frames.size(), static_cast<size_t>(kClipFrames));
    for (int frame : {15, 40}) {
      SCOPED_TRACE(frame);
      Picture expected = command(c.flags, frame);
      ExpectSame(frames[frame], expected, "frame " + std::to_string(frame));
      EXPECT_GE(RowsDifferentFrom(frames[frame], kBlack, 2).first, 0) << "the title shows";
    }
  }
}

// GStreamer (gst-plugins-bad's frei0r elements): properties set before the pipeline plays, the
// frames after a flushing seek, a number changed while it plays (the effect carries on at the same
// frame with the new value), and a project file; each against the command.
TEST_F(Frei0rHostsTest, GStreamerFilterMatchesTheCommand) {
  ASSERT_EQ(RunProgram({"gst-launch-1.0", "--version"}).exitCode, 0) << "gst-launch-1.0 is missing (scripts/install-deps.sh)";
  const std::string runner = TITLEFX_TEST_GST_RUN;
  ASSERT_FALSE(runner.empty()) << "the GStreamer program was not built: gstreamer-1.0 is missing (scripts/install-deps.sh)";
  std::map<std::string, std::string> env = PluginEnv();
  env["GST_REGISTRY"] = dir_.File("gst-registry.bin");  // a registry of its own, scanned afresh
  const std::string properties =
      "style=2 title=Hello subtitle=World speed=0 hang=0 color-r=1 color-g=1 color-b=0";
  Title t;
  Title held = t;
  held.hang = "1";
  Title changed = t;
  changed.title = "Changed";
  const std::string project = dir_.File("gst-title.json");
  std::ofstream(project) << R"({"style": 2, "speed": 0, "hang": 0, "color": "#FFFF00", "size": ")" << Size()
                         << R"(", "title": "Time: 10:30, \"today\"", "subtitle": "a, b; c=d"})";

  // gst-launch-1.0, as a user would write it.
  const std::string out = dir_.File("gst.rgba");
  RunResult r = RunProgram({"gst-launch-1.0", "-q", "videotestsrc", "pattern=black", "num-buffers=" + std::to_string(kClipFrames),
                            "!", "video/x-raw,format=RGBA,width=" + std::to_string(kWidth) + ",height=" +
                                     std::to_string(kHeight) + ",framerate=30/1",
                            "!", "frei0r-filter-titlefx", "style=2", "title=Hello", "subtitle=World", "speed=0", "hang=0",
                            "color-r=1", "color-g=1", "color-b=0", "!", "filesink", "location=" + out},
                           env);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<Picture> frames = ReadRawFrames(out, kWidth, kHeight);
  ASSERT_EQ(frames.size(), static_cast<size_t>(kClipFrames));
  for (int frame : {3, 15, 26}) ExpectSame(frames[frame], Rendered(t, frame), "gst-launch, frame " + std::to_string(frame));
  EXPECT_EQ(frames[35].bytes, Solid(kWidth, kHeight, kBlack).bytes) << "after the effect";

  auto runProgram = [&](const std::string &props, const std::vector<std::string> &extra, int count) {
    const std::string file = dir_.File("gst-run.rgba");
    std::vector<std::string> argv = {runner, file, std::to_string(kWidth), std::to_string(kHeight),
                                     std::to_string(count), props};
    argv.insert(argv.end(), extra.begin(), extra.end());
    RunResult run = RunProgram(argv, env);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return ReadRawFrames(file, kWidth, kHeight);
  };
  struct Case {
    const char *name;
    std::vector<std::string> extra;  // the program's seek= and set=
    std::vector<std::pair<int, Picture>> expected;  // frames written, and the command's frames they must be
  };
  // Frame 25 of the short effect fades out, of the held one it holds: a change of hang shows.
  ASSERT_NE(Rendered(t, 25).bytes, Rendered(held, 25).bytes);
  const Case cases[] = {
      {"after a flushing seek to frame 12", {"seek=12"},
       {{0, Rendered(t, 12)}, {3, Rendered(t, 15)}, {9, Rendered(t, 21)}}},
      {"hang changed to 1 while playing, after frame 9", {"set=10:hang:1"},
       {{5, Rendered(t, 5)}, {25, Rendered(held, 25)}, {29, Rendered(held, 29)}}},
      // A string is set with the pipeline stopped (READY): the stream, and the title, start again.
      {"title changed in READY after frame 9", {"ready=10:title:Changed"},
       {{5, Rendered(t, 5)}, {15, Rendered(changed, 5)}, {25, Rendered(changed, 15)}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Picture> got = runProgram(properties, c.extra, 30);
    ASSERT_EQ(got.size(), 30u);
    for (const auto &[index, expected] : c.expected) {
      SCOPED_TRACE(index);
      ExpectSame(got[index], expected, "frame written " + std::to_string(index));
      EXPECT_GE(RowsDifferentFrom(got[index], kBlack, 2).first, 0) << "the title shows";
    }
  }

  // A project file whose texts hold quotes, commas and colons: one property, no quoting.
  std::vector<Picture> got = runProgram("project=" + project, {}, 20);
  ASSERT_EQ(got.size(), 20u);
  const std::string png = dir_.File("gst-project.png");
  RunResult render = RunProgram({CommandPath(), "render", "--quiet", "--project", project, "--frame", "15", "-o", png});
  ASSERT_EQ(render.exitCode, 0) << render.err;
  ExpectSame(got[15], ReadPng(png), "the project, frame 15");
  EXPECT_GE(RowsDifferentFrom(got[15], kBlack, 2).first, 0) << "the title shows";
}

// What `make install` puts under a prefix works from there alone: the command finds its bundle,
// and FFmpeg, told the plug-ins' folder, finds the adapter, which finds the bundle and the
// drawing layer beside it.
TEST_F(Frei0rHostsTest, TheInstalledTreeWorksOnItsOwn) {
  const std::string prefix = dir_.File("prefix");
  RunResult install = RunProgram({TITLEFX_TEST_CMAKE, "--install", TITLEFX_TEST_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(install.exitCode, 0) << install.err;
  for (const char *file : {"bin/titlefx", "lib/titlefx.so", "lib/libtitlefx_draw.so", "lib/frei0r-1/titlefx.so",
                           "lib/frei0r-1/titlefx_src.so"}) {
    EXPECT_TRUE(std::filesystem::exists(prefix + "/" + file)) << file;
  }
  const std::string png = dir_.File("installed.png");
  RunResult render = RunProgram({prefix + "/bin/titlefx", "render", "--quiet", "--title", "Hello", "--subtitle",
                                 "World", "--speed", "0", "--hang", "0", "--color", "#FFFF00", "--size", Size(),
                                 "--frame", "15", "-o", png});
  ASSERT_EQ(render.exitCode, 0) << render.err;
  Title t;
  ExpectSame(ReadPng(png), Rendered(t, 15), "the installed command");

  const std::string out = dir_.File("installed.rgba");
  RunResult ffmpeg = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                 "color=c=black:s=" + Size() + ":r=30:d=1,format=rgba", "-vf",
                                 "frei0r=titlefx:" + FfmpegParams(t), "-f", "rawvideo", "-pix_fmt", "rgba", "-y", out},
                                PluginEnv(prefix + "/lib/frei0r-1"));
  ASSERT_EQ(ffmpeg.exitCode, 0) << ffmpeg.err;
  std::vector<Picture> frames = ReadRawFrames(out, kWidth, kHeight);
  ASSERT_EQ(frames.size(), 30u);
  ExpectSame(frames[15], Rendered(t, 15), "the installed filter");
}

}  // namespace
}  // namespace titlefx::frei0rtest

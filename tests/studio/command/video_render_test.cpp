// Titles over real clips through the titlefx command, on clips the test makes: the whole clip
// comes out at its length and rate, its own frames outside the title, the title inside, its
// sound under the title (silence over black), the same output for any number of threads, and
// the containers, pipes and refusals a user meets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/studio/support/video_test_clips.h"

namespace titlefx::testing {
namespace {

// The title: 50 frames (fade in 20, hold 10, fade out 20) at frame 25 of a 100-frame clip.
constexpr int kClipFrames = 100;
constexpr int kStart = 25;
constexpr int kLength = 50;
constexpr int kRate = 48000;
constexpr int kWidth = 160;
constexpr int kHeight = 120;

struct CommandRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

CommandRun Titlefx(std::vector<std::string> args) {
  args.insert(args.begin(), TITLEFX_COMMAND);
  CommandRun run;
  run.exitCode = RunProgram(args, &run.out, &run.err);
  return run;
}

std::vector<std::string> TitleArgs() {
  return {"--speed", "0.2", "--hang", "0", "--title", "TITLE", "--subtitle", "subtitle",
          "--font-size", "0.8", "-q"};
}

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::string &Clip() {
  static const std::string path = [] {
    ClipRecipe recipe;
    recipe.name = "render-clip.mp4";
    recipe.seconds = 4.0;
    return MakeClip(recipe);
  }();
  return path;
}

// A second's clip for the tests of containers and refusals.
constexpr int kShortFrames = 25;
const std::string &ShortClip() {
  static const std::string path = [] {
    ClipRecipe recipe;
    recipe.name = "render-short.mp4";
    recipe.seconds = 1.0;
    return MakeClip(recipe);
  }();
  return path;
}

std::string Out(const std::string &name) { return TestDir() + "/" + name; }

struct Probe {
  int frames = 0;
  std::string rate;
  int width = 0, height = 0;
  bool audio = false;
};

// What ffprobe reads: decoded frames counted, not the container's word for it.
Probe ProbeVideo(const std::string &path) {
  Probe p;
  std::string text;
  RunProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
              "-show_entries", "stream=nb_read_frames,r_frame_rate,width,height", "-of",
              "default=noprint_wrappers=1", path},
             &text);
  auto value = [&](const std::string &key) {
    size_t at = text.find(key + "=");
    if (at == std::string::npos) return std::string();
    size_t end = text.find('\n', at);
    return text.substr(at + key.size() + 1, end - at - key.size() - 1);
  };
  p.frames = std::atoi(value("nb_read_frames").c_str());
  p.rate = value("r_frame_rate");
  p.width = std::atoi(value("width").c_str());
  p.height = std::atoi(value("height").c_str());
  std::string streams;
  RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type", "-of", "csv", path},
             &streams);
  p.audio = streams.find("audio") != std::string::npos;
  return p;
}

double FramePsnr(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
  return Psnr(a.data(), b.data(), kWidth, kHeight, kWidth * 4, kWidth * 4);
}

// Pixels the title changed: far from the clip's own in some channel (text and its shadow).
int ChangedPixels(const std::vector<uint32_t> &out, const std::vector<uint32_t> &in) {
  int count = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    for (int shift = 0; shift < 24; shift += 8) {
      int d = static_cast<int>((out[i] >> shift) & 0xFF) - static_cast<int>((in[i] >> shift) & 0xFF);
      if (d > 64 || d < -64) {
        ++count;
        break;
      }
    }
  }
  return count;
}

// The best normalised correlation of channel 0 of `a` and `b` over samples [from, to) of `a`,
// for lags up to `maxLag`.
double CrossCorrelation(const std::vector<float> &a, const std::vector<float> &b, size_t from,
                        size_t to, int maxLag) {
  double best = 0;
  for (int lag = -maxLag; lag <= maxLag; ++lag) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = from; i < to; ++i) {
      const long j = static_cast<long>(i) + lag;
      if (j < 0 || static_cast<size_t>(j) * 2 >= b.size() || i * 2 >= a.size()) continue;
      const double x = a[i * 2], y = b[static_cast<size_t>(j) * 2];
      ab += x * y;
      aa += x * x;
      bb += y * y;
    }
    if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

double Rms(const std::vector<float> &a, size_t from, size_t to) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = from * 2; i < to * 2 && i < a.size(); ++i, ++n) sum += double(a[i]) * a[i];
  return n > 0 ? std::sqrt(sum / n) : 0;
}

size_t SampleOfFrame(int frame) { return static_cast<size_t>(frame) * kRate / 25; }

class VideoRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Clip().empty());
    ASSERT_FALSE(ShortClip().empty());
  }
};

// Lossless H.264 (CRF 0), so that what the clip's frames go through shows exactly.
TEST_F(VideoRenderTest, WholeClipKeepsItsFramesAroundTheTitle) {
  const std::string out = Out("whole.mp4");
  CommandRun run = Titlefx(With({"render", "--input", Clip(), "--at", "1", "--crf", "0", "-o", out},
                         TitleArgs()));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  Probe probe = ProbeVideo(out);
  EXPECT_EQ(probe.frames, kClipFrames);
  EXPECT_EQ(probe.rate, "25/1");
  EXPECT_EQ(probe.width, kWidth);
  EXPECT_EQ(probe.height, kHeight);
  EXPECT_TRUE(probe.audio);

  auto input = ReferenceFrames(Clip(), kWidth, kHeight);
  auto output = ReferenceFrames(out, kWidth, kHeight);
  ASSERT_EQ(input.size(), static_cast<size_t>(kClipFrames));
  ASSERT_EQ(output.size(), input.size());
  for (int n = 0; n < kClipFrames; ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    const bool inTitle = n >= kStart && n < kStart + kLength;
    if (!inTitle) {
      EXPECT_GT(FramePsnr(output[n], input[n]), 45.0);
      EXPECT_EQ(ChangedPixels(output[n], input[n]), 0);
    } else if (n >= kStart + 15 && n < kStart + kLength - 15) {
      // Mostly faded in: the title's pixels are there, the clip around them.
      EXPECT_GT(ChangedPixels(output[n], input[n]), 300);
      EXPECT_LT(FramePsnr(output[n], input[n]), 35.0);
      EXPECT_GT(FramePsnr(output[n], input[n]), 12.0);
    }
  }
  // The first frame of the effect is fully faded out: the clip shows as it is.
  EXPECT_GT(FramePsnr(output[kStart], input[kStart]), 40.0);
}

// The sound under the title is the clip's own; over black the title's frames are silent; the
// sound outside the title passes unchanged.
TEST_F(VideoRenderTest, SoundUnderTheTitleIsTheClipsOrSilenceOverBlack) {
  auto input = ReferenceAudio(Clip(), kRate, 2);
  ASSERT_GT(input.size(), SampleOfFrame(kClipFrames) * 2 - 4096);
  struct Case {
    const char *name;
    std::vector<std::string> extra;
    bool silentInTitle;
  };
  const Case cases[] = {{"over video", {}, false}, {"over black", {"--over-black"}, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Out(std::string("sound-") + (c.silentInTitle ? "black" : "video") + ".mp4");
    CommandRun run = Titlefx(With(With({"render", "--input", Clip(), "--at-frame", std::to_string(kStart),
                                 "-o", out},
                                TitleArgs()),
                           c.extra));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    auto output = ReferenceAudio(out, kRate, 2);
    ASSERT_GT(output.size(), SampleOfFrame(kClipFrames) * 2 - 4096);
    // Away from the span's edges by two AAC frames.
    const size_t margin = 2048;
    const size_t before0 = SampleOfFrame(2), before1 = SampleOfFrame(kStart) - margin;
    const size_t inside0 = SampleOfFrame(kStart) + margin,
                 inside1 = SampleOfFrame(kStart + kLength) - margin;
    const size_t after0 = SampleOfFrame(kStart + kLength) + margin,
                 after1 = SampleOfFrame(kClipFrames - 2);
    EXPECT_GT(CrossCorrelation(output, input, before0, before1, 64), 0.99);
    EXPECT_GT(CrossCorrelation(output, input, after0, after1, 64), 0.99);
    EXPECT_NEAR(Rms(output, before0, before1), Rms(input, before0, before1), 0.01);
    if (c.silentInTitle) {
      EXPECT_LT(Rms(output, inside0, inside1), 1e-3);
    } else {
      EXPECT_GT(CrossCorrelation(output, input, inside0, inside1, 64), 0.99);
      EXPECT_NEAR(Rms(output, inside0, inside1), Rms(input, inside0, inside1), 0.01);
    }
  }
}

// Frame-parallel drawing changes nothing: eight threads give the frames one thread gives.
TEST_F(VideoRenderTest, EightThreadsGiveTheFramesOfOne) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"over a clip", {"--input", Clip(), "--at", "0.5"}},
      {"over black, a clip around", {"--input", Clip(), "--at", "1", "--over-black"}},
      {"no clip", {"--size", "160x120", "--style", "6"}},
      {"over black, no clip", {"--size", "160x120", "--over-black", "--style", "3"}},
      {"a clip at another rate and size", {"--input", Clip(), "--fps", "30", "--size", "128x96"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> md5s;
    for (const char *threads : {"1", "8"}) {
      std::string md5;
      CommandRun run = Titlefx(With(With({"render", "--threads", threads, "--format", "framemd5", "-o", "-",
                                   "--codec", "rawvideo"},
                                  TitleArgs()),
                             c.args));
      ASSERT_EQ(run.exitCode, 0) << run.err;
      // Video lines only: stream 0.
      std::string lines;
      size_t at = 0;
      while (at < run.out.size()) {
        size_t end = run.out.find('\n', at);
        if (end == std::string::npos) end = run.out.size();
        std::string line = run.out.substr(at, end - at);
        if (line.rfind("0,", 0) == 0) lines += line + "\n";
        at = end + 1;
      }
      ASSERT_FALSE(lines.empty());
      md5s.push_back(lines);
    }
    EXPECT_EQ(md5s[0], md5s[1]);
  }
}

// Over black, only the rows the drawing reports as damaged are compared with black. A bundle
// that writes the frame buffer through its address (the fake paints the top row white through
// an address kept from the first frame it drew) still gets every pixel it wrote into the output.
TEST_F(VideoRenderTest, OverBlackKeepsWhatABundleWritesThroughTheBuffersAddress) {
  constexpr int kW = 64, kH = 96;  // the title lies well below the top band
  const std::string out = Out("raw-row.mp4");
  for (const char *threads : {"1", "3"}) {
    SCOPED_TRACE(std::string("threads ") + threads);
    CommandRun run = Titlefx({"render", "-q", "--bundle", TITLEFX_FAKE_BUNDLE, "--title", "raw-row",
                              "--over-black", "--size", "64x96", "--fps", "25", "--crf", "0",
                              "--threads", threads, "-o", out});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto frames = ReferenceFrames(out, kW, kH);
    ASSERT_EQ(frames.size(), 10u);
    for (size_t f = 0; f < frames.size(); ++f) {
      SCOPED_TRACE("frame " + std::to_string(f));
      int white = 0, lit = 0;
      for (int x = 0; x < kW; ++x) {
        if (((frames[f][x] >> 8) & 0xFF) > 200) ++white;
        if (((frames[f][static_cast<size_t>(3 * kW + x)] >> 8) & 0xFF) > 64) ++lit;
      }
      EXPECT_EQ(white, kW);  // the bundle's own row
      EXPECT_EQ(lit, 0);     // black below it, where nothing was drawn
    }
  }
}

TEST_F(VideoRenderTest, OnlyTheEffectAndOtherRatesAndSizes) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int frames;
    std::string rate;
    int width, height;
  };
  const Case cases[] = {
      {"only the effect", {"--at", "1", "--only-effect"}, kLength, "25/1", kWidth, kHeight},
      {"twice the rate", {"--fps", "50"}, kClipFrames * 2, "50/1", kWidth, kHeight},
      {"NTSC rate", {"--fps", "29.97"}, 120, "30000/1001", kWidth, kHeight},
      {"another size", {"--size", "320x240"}, kClipFrames, "25/1", 320, 240},
      {"a title running past the end", {"--at", "3"}, 75 + kLength, "25/1", kWidth, kHeight},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = Out("variant.mkv");
    CommandRun run = Titlefx(With(With({"render", "--input", Clip(), "-o", out}, TitleArgs()), c.args));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Probe probe = ProbeVideo(out);
    EXPECT_EQ(probe.frames, c.frames);
    EXPECT_EQ(probe.rate, c.rate);
    EXPECT_EQ(probe.width, c.width);
    EXPECT_EQ(probe.height, c.height);
    EXPECT_TRUE(probe.audio);
  }
}

// Containers by name and by extension, and standard output feeding another program.
TEST_F(VideoRenderTest, WritesAnyContainerAndStandardOutput) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string file;  // empty: standard output
  };
  const Case cases[] = {
      {"nut by extension", {}, "out.nut"},
      {"matroska by name, any file name", {"--format", "matroska"}, "out.video"},
      {"MPEG-TS", {}, "out.ts"},
      {"AVI with another encoder", {"--codec", "mpeg4"}, "out.avi"},
      {"nut to standard output", {"--format", "nut", "-o", "-"}, ""},
      {"MP4 to standard output", {"--format", "mp4", "-o", "-"}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = With({"render", "--input", ShortClip(), "--at", "0.2"}, TitleArgs());
    args = With(args, c.args);
    if (!c.file.empty()) args = With(args, {"-o", Out(c.file)});
    CommandRun run = Titlefx(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string path = Out(c.file);
    if (c.file.empty()) {
      path = Out("from-stdout.bin");
      FILE *f = std::fopen(path.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      std::fwrite(run.out.data(), 1, run.out.size(), f);
      std::fclose(f);
    } else {
      EXPECT_TRUE(run.out.empty());
    }
    Probe probe = ProbeVideo(path);
    EXPECT_EQ(probe.frames, 5 + kLength);  // the title runs past the short clip's end
    EXPECT_TRUE(probe.audio);
  }
  // FFmpeg's null muxer: finished frames, nothing written.
  CommandRun run = Titlefx(With({"render", "--input", ShortClip(), "--format", "null", "-o", "-"}, TitleArgs()));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(run.out.empty());
}

TEST_F(VideoRenderTest, RefusesWhatCannotBeDone) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    int exitCode;
    std::string says;
  };
  const std::string missing = Out("no-such-clip.mp4");
  const Case cases[] = {
      {"a clip that is not there", {"--input", missing, "-o", Out("x.mp4")}, 1, "No such file"},
      {"a start past the end", {"--input", ShortClip(), "--at", "1.5", "-o", Out("x.mp4")}, 2, "past the end"},
      {"a start past the end by frame", {"--input", ShortClip(), "--at-frame", "25", "-o", Out("x.mp4")}, 2,
       "past the end"},
      {"a time that is no time", {"--input", ShortClip(), "--at", "1:75", "-o", Out("x.mp4")}, 2, "HH:MM:SS"},
      {"both placements", {"--input", ShortClip(), "--at", "0.2", "--at-frame", "3", "-o", Out("x.mp4")}, 2,
       "not both"},
      {"a placement without a clip", {"--at", "0.2", "-o", Out("x.mp4")}, 2, "--input"},
      {"an unknown container", {"--input", ShortClip(), "--format", "nosuchmuxer", "-o", Out("x.mp4")}, 2,
       "no muxer"},
      {"an unknown encoder", {"--input", ShortClip(), "--codec", "nosuchcodec", "-o", Out("x.mp4")}, 2,
       "no video encoder"},
      {"standard output without a container", {"--input", ShortClip(), "-o", "-"}, 2, "--format"},
      {"an odd size for H.264", {"--input", ShortClip(), "--size", "161x120", "-o", Out("x.mp4")}, 2, "even"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    CommandRun run = Titlefx(With(With({"render"}, c.args), {"-q"}));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(Out("x.mp4")));
  }
}

}  // namespace
}  // namespace titlefx::testing

// Many titles through the titlefx command in one pass, on clips the test makes: frames under each
// title carry it, frames between titles are the clip's own, overlapping titles are drawn in list
// order over each other, any number of threads gives the same frames, the output over black runs
// to the last title's end; the list's defaults and overrides, subtitle files, info and thumbnail.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <utility>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/studio/support/video_test_clips.h"

namespace titlefx::testing {
namespace {

using nlohmann::json;

constexpr int kWidth = 160;
constexpr int kHeight = 120;
constexpr int kClipFrames = 100;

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

const std::string &Clip() {
  static const std::string path = [] {
    ClipRecipe recipe;
    recipe.name = "list-clip.mp4";
    recipe.seconds = 4.0;
    return MakeClip(recipe);
  }();
  return path;
}

std::string Out(const std::string &name) { return TestDir() + "/" + name; }

std::string Write(const std::string &name, const std::string &text) {
  const std::string path = Out(name);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

int ChangedPixels(const std::vector<uint32_t> &out, const std::vector<uint32_t> &in) {
  int count = 0;
  for (size_t i = 0; i < out.size() && i < in.size(); ++i) {
    for (int shift = 0; shift < 24; shift += 8) {
      const int d = static_cast<int>((out[i] >> shift) & 0xFF) - static_cast<int>((in[i] >> shift) & 0xFF);
      if (d > 64 || d < -64) {
        ++count;
        break;
      }
    }
  }
  return count;
}

double FramePsnr(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
  return Psnr(a.data(), b.data(), kWidth, kHeight, kWidth * 4, kWidth * 4);
}

// Style 2 with speed 0.2 and hang 0 lasts 50 frames (fades of 20, a hold of 10).
json Item(const std::string &title, const std::string &color, int atFrame) {
  return {{"title", title}, {"subtitle", ""}, {"color", color}, {"at-frame", atFrame}};
}

std::string Project(const std::string &name, const json &titles, const std::string &input) {
  json project = {{"style", 2}, {"speed", 0.2}, {"hang", 0}, {"font-size", 0.9}, {"crf", 0}, {"titles", titles}};
  if (!input.empty()) project["input"] = input;
  return Write(name, project.dump());
}

class TitleListRenderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(Clip().empty()); }
};

// Three titles over a clip: A (frames 10 to 59), B over it (30 to 79), C (85 to 134, past the
// clip's end, which holds its last picture under it).
TEST_F(TitleListRenderTest, OnePassCarriesEveryTitleAndLeavesTheFramesBetween) {
  const std::string project = Project(
      "three.json", json::array({Item("AAAA", "#FF2020", 10), Item("BBBB", "#20FF20", 30), Item("CCCC", "#2020FF", 85)}),
      Clip());
  const std::string out = Out("three.mp4");
  CommandRun run = Titlefx({"render", "--project", project, "-o", out});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("1 title runs past the end of the clip"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("3 titles, 135 frames"), std::string::npos) << run.err;
  auto input = ReferenceFrames(Clip(), kWidth, kHeight);
  auto output = ReferenceFrames(out, kWidth, kHeight);
  ASSERT_EQ(input.size(), static_cast<size_t>(kClipFrames));
  ASSERT_EQ(output.size(), 135u);
  const struct {
    int start;
    int end;
  } titles[] = {{10, 60}, {30, 80}, {85, 135}};
  for (int n = 0; n < 135; ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    const std::vector<uint32_t> &under = input[std::min(n, kClipFrames - 1)];
    bool covered = false, shown = false;
    for (const auto &t : titles) {
      covered = covered || (n >= t.start && n < t.end);
      shown = shown || (n >= t.start + 18 && n < t.end - 18);  // mostly faded in
    }
    if (!covered) {
      EXPECT_EQ(ChangedPixels(output[n], under), 0);
      EXPECT_GT(FramePsnr(output[n], under), 45.0);
    } else if (shown) {
      EXPECT_GT(ChangedPixels(output[n], under), 200);
    }
  }
  // The clip's sound plays on under one title, under two at once, and between them; past the
  // clip's end, silence.
  auto rms = [](const std::vector<float> &a, int fromFrame, int toFrame) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = static_cast<size_t>(fromFrame) * 48000 / 25 * 2; i < static_cast<size_t>(toFrame) * 48000 / 25 * 2 && i < a.size(); ++i, ++n) {
      sum += static_cast<double>(a[i]) * a[i];
    }
    return n > 0 ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
  };
  const std::vector<float> sound = ReferenceAudio(out, 48000, 2);
  const std::vector<float> clipSound = ReferenceAudio(Clip(), 48000, 2);
  for (const auto &span : {std::pair{2, 8}, std::pair{15, 25}, std::pair{40, 55}, std::pair{62, 78}, std::pair{86, 98}}) {
    SCOPED_TRACE("frames " + std::to_string(span.first) + " to " + std::to_string(span.second));
    const double expected = rms(clipSound, span.first, span.second);
    ASSERT_GT(expected, 0.05);
    EXPECT_NEAR(rms(sound, span.first, span.second), expected, expected * 0.1);
  }
  EXPECT_LT(rms(sound, 105, 130), 0.01);
}

// Where two titles overlap, the later in the list is drawn over the picture with the earlier on
// it: the output matches A rendered first and B over that, not the other way round.
TEST_F(TitleListRenderTest, OverlappingTitlesAreDrawnInListOrder) {
  const json a = Item("AAAA", "#FF2020", 10), b = Item("BBBB", "#20FF20", 20);
  const std::string listed = Out("ab.mp4");
  CommandRun run = Titlefx({"render", "--project", Project("ab.json", json::array({a, b}), Clip()), "-o", listed, "-q"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The same two titles as two renders, one over the other's output, in either order.
  auto chained = [&](const json &first, const json &second, const std::string &name) {
    const std::string one = Out(name + "-1.mp4"), two = Out(name + "-2.mp4");
    json p1 = {{"style", 2}, {"speed", 0.2}, {"hang", 0}, {"font-size", 0.9}, {"crf", 0}, {"input", Clip()}};
    json p2 = p1;
    for (auto it = first.begin(); it != first.end(); ++it) p1[it.key()] = it.value();
    for (auto it = second.begin(); it != second.end(); ++it) p2[it.key()] = it.value();
    p2["input"] = one;
    EXPECT_EQ(Titlefx({"render", "--project", Write(name + "-1.json", p1.dump()), "-o", one, "-q"}).exitCode, 0);
    EXPECT_EQ(Titlefx({"render", "--project", Write(name + "-2.json", p2.dump()), "-o", two, "-q"}).exitCode, 0);
    return ReferenceFrames(two, kWidth, kHeight);
  };
  auto output = ReferenceFrames(listed, kWidth, kHeight);
  auto aThenB = chained(a, b, "a-then-b");
  auto bThenA = chained(b, a, "b-then-a");
  ASSERT_EQ(output.size(), static_cast<size_t>(kClipFrames));
  ASSERT_EQ(aThenB.size(), output.size());
  ASSERT_EQ(bThenA.size(), output.size());
  for (int n = 38; n < 42; ++n) {  // both held
    SCOPED_TRACE("frame " + std::to_string(n));
    const double same = FramePsnr(output[n], aThenB[n]);
    const double other = FramePsnr(output[n], bThenA[n]);
    EXPECT_GT(same, 35.0);
    EXPECT_GT(same, other + 5.0);
  }
}

std::string VideoMd5s(const std::string &framemd5) {
  std::string lines;
  size_t at = 0;
  while (at < framemd5.size()) {
    size_t end = framemd5.find('\n', at);
    if (end == std::string::npos) end = framemd5.size();
    const std::string line = framemd5.substr(at, end - at);
    if (line.rfind("0,", 0) == 0) lines += line + "\n";
    at = end + 1;
  }
  return lines;
}

// Over black with no clip the output runs from frame 0 to the last title's end; one thread and
// eight give the same frames, over a clip and without one.
TEST_F(TitleListRenderTest, ThreadsAgreeAndNoClipRunsToTheLastTitle) {
  const json titles = json::array({Item("AAAA", "#FF2020", 10), Item("BBBB", "#20FF20", 30), Item("CC", "#2020FF", 90)});
  for (const std::string &input : {std::string(), Clip()}) {
    SCOPED_TRACE(input.empty() ? "no clip" : "over a clip");
    const std::string project = Project("threads.json", titles, input);
    std::vector<std::string> md5s;
    for (const char *threads : {"1", "8"}) {
      std::vector<std::string> args = {"render", "--project", project, "--threads", threads, "--format", "framemd5",
                                       "-o", "-", "--codec", "rawvideo", "-q"};
      if (input.empty()) args.insert(args.end(), {"--size", "160x120"});
      CommandRun run = Titlefx(args);
      ASSERT_EQ(run.exitCode, 0) << run.err;
      md5s.push_back(VideoMd5s(run.out));
      ASSERT_FALSE(md5s.back().empty());
    }
    EXPECT_EQ(md5s[0], md5s[1]);
    size_t frames = 0;
    for (char c : md5s[0]) frames += c == '\n';
    EXPECT_EQ(frames, 140u);  // the last title ends at 90 + 50 either way
  }
  // Over black, the frames before the first title and between titles are the background.
  const std::string out = Out("black.mp4");
  CommandRun run = Titlefx({"render", "--project", Project("black.json", titles, ""), "--size", "160x120",
                            "--background", "#204080", "-o", out, "-q"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  auto output = ReferenceFrames(out, kWidth, kHeight);
  ASSERT_EQ(output.size(), 140u);
  for (int n : {0, 9, 80, 89}) {
    SCOPED_TRACE("frame " + std::to_string(n));
    const uint32_t pixel = output[n][kWidth * kHeight / 2 + kWidth / 2];
    EXPECT_NEAR(static_cast<int>((pixel >> 16) & 0xFF), 0x20, 3);
    EXPECT_NEAR(static_cast<int>(pixel & 0xFF), 0x80, 3);
    std::vector<uint32_t> solid(output[n].size(), pixel);
    EXPECT_EQ(ChangedPixels(output[n], solid), 0);
  }
}

json InfoJson(const std::vector<std::string> &args) {
  std::vector<std::string> all = {"info", "--json"};
  all.insert(all.end(), args.begin(), args.end());
  CommandRun run = Titlefx(all);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return run.exitCode == 0 ? json::parse(run.out) : json();
}

// The file's top level holds the defaults, flags override them, and each item's own keys win.
TEST_F(TitleListRenderTest, FlagsOverrideTheDefaultsAndItemsTheirOwn) {
  const std::string project =
      Write("layers.json", json{{"style", 6},
                                {"hang", 0.5},
                                {"titles", json::array({json{{"title", "A"}}, json{{"title", "B"}, {"style", 1}},
                                                        json{{"title", "C"}, {"hang", 0.0}}})}}
                               .dump());
  json plain = InfoJson({"--project", project});
  json flagged = InfoJson({"--project", project, "--style", "2", "--hang", "1"});
  ASSERT_EQ(plain["titles"].size(), 3u);
  ASSERT_EQ(flagged["titles"].size(), 3u);
  EXPECT_EQ(plain["titles"][0]["style"], 6);
  EXPECT_EQ(plain["titles"][1]["style"], 1);
  EXPECT_EQ(flagged["titles"][0]["style"], 2);
  EXPECT_EQ(flagged["titles"][1]["style"], 1);
  EXPECT_EQ(flagged["titles"][2]["style"], 2);
  // The hang: 1 from the flag for A (longer than 0.5 from the file), 0 for C whatever the flag.
  EXPECT_GT(flagged["titles"][0]["frames"].get<int>(), plain["titles"][0]["frames"].get<int>());
  EXPECT_EQ(flagged["titles"][2]["frames"], InfoJson({"--project", project, "--style", "2"})["titles"][2]["frames"]);
  // Placed one after the other, none having a place of its own.
  for (const json &info : {plain, flagged}) {
    EXPECT_EQ(info["titles"][0]["startFrame"], 0);
    EXPECT_EQ(info["titles"][1]["startFrame"], info["titles"][0]["endFrame"]);
    EXPECT_EQ(info["titles"][2]["startFrame"], info["titles"][1]["endFrame"]);
    EXPECT_EQ(info["frames"], info["titles"][2]["endFrame"]);
  }
}

// Subtitle files: a title a cue (style 4 unless chosen), each as long as the lower third's speed
// allows; info prints each title's start, length and end; refusals name the file and line.
TEST_F(TitleListRenderTest, SubtitleFilesBecomeTitles) {
  const std::string srt = Write("talk.srt",
                                "1\r\n00:00:00,400 --> 00:00:02,000\r\nAnna Berg\r\nDirector\r\n\r\n"
                                "2\r\n00:00:02,000 --> 00:00:03,600\r\n<i>Ben</i>\r\n\r\n"
                                "3\r\n00:00:03,000 --> 00:00:30,000\r\nLong\r\n");
  json info = InfoJson({"--subtitles", srt, "--input", Clip()});
  ASSERT_EQ(info["titles"].size(), 3u);
  EXPECT_EQ(info["titles"][0]["style"], 4);
  EXPECT_EQ(info["titles"][0]["title"], "Anna Berg");
  EXPECT_EQ(info["titles"][0]["startFrame"], 10);
  EXPECT_EQ(info["titles"][0]["frames"], 40);
  EXPECT_EQ(info["titles"][1]["startFrame"], 50);
  EXPECT_EQ(info["titles"][1]["frames"], 40);
  EXPECT_EQ(info["titles"][2]["frames"], 300);  // the longest lower third
  ASSERT_EQ(info["notes"].size(), 2u);
  EXPECT_EQ(info["warnings"].size(), 1u);
  EXPECT_EQ(InfoJson({"--subtitles", srt, "--style", "2"})["titles"][0]["style"], 2);

  CommandRun text = Titlefx({"info", "--subtitles", srt, "--input", Clip(), "-q"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_NE(text.out.find("3 titles over 375 frames (15.00 s at 25 fps)"), std::string::npos) << text.out;
  // Each title's line: its number, start, frames, length and end in seconds, style and title.
  const size_t line = text.out.find("Anna Berg");
  ASSERT_NE(line, std::string::npos) << text.out;
  const std::string first = text.out.substr(text.out.rfind('\n', line) + 1, line - text.out.rfind('\n', line) - 1);
  std::vector<std::string> words;
  for (size_t at = 0; at < first.size();) {
    const size_t from = first.find_first_not_of(' ', at);
    if (from == std::string::npos) break;
    const size_t to = std::min(first.find(' ', from), first.size());
    words.push_back(first.substr(from, to - from));
    at = to;
  }
  EXPECT_EQ(words, (std::vector<std::string>{"0", "0.40", "40", "1.60", "2.00", "4"}));

  const std::string out = Out("talk.mp4");
  CommandRun run = Titlefx({"render", "--subtitles", srt, "--input", Clip(), "-o", out});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("1 cue lasts longer than the longest title of this style"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("styling tags were left out"), std::string::npos) << run.err;

  const std::string still = Out("talk.png");
  run = Titlefx({"thumbnail", "--subtitles", srt, "--input", Clip(), "--title-index", "1", "-o", still});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const struct {
    std::vector<std::string> args;
    const char *says;
  } refusals[] = {
      {{"info", "--subtitles", Write("bad.srt", "1\n00:00:01,000 --> 00:00:00,500\nA\n")},
       "bad.srt line 2: the cue ends before it starts"},
      {{"info", "--subtitles", Out("missing.srt")}, "cannot read the subtitle file"},
      {{"info", "--subtitles", Write("late.srt", "1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:05,000 --> 00:00:06,000\nB\n"),
        "--input", Clip()},
       "late.srt line 6: the title would start at 5.000 s (frame 125), past the end of"},
      {{"thumbnail", "--subtitles", srt, "--title-index", "3", "-o", still}, "--title-index 3 names no title"},
      {{"thumbnail", "--title-index", "0", "-o", still}, "--title-index picks a title of a list"},
      {{"render", "--subtitles", srt, "-o", Out("talk%04d.png")}, "renders to encoded video"},
      {{"render", "--subtitles", srt, "--transparent", "-o", Out("talk.mov")}, "--transparent renders one title"},
      {{"batch", "--subtitles", srt, Out("rows.csv")}, "--subtitles"},
      {{"info", "--subtitles", srt, "--input", Clip(), "--at", "1"}, "cues carry their own times"},
      {{"render", "--subtitles", srt, "--project", Project("both.json", json::array({Item("A", "#FFFFFF", 0)}), ""),
        "-o", out},
       "either in the project file's \"titles\" or with --subtitles"},
      {{"render", "--subtitles", Write("subs.mkv", "1\n00:00:01,000 --> 00:00:02,000\nA\n"), "-o", Out("subs.mkv")},
       "the subtitle file"},
  };
  for (const auto &r : refusals) {
    SCOPED_TRACE(r.says);
    CommandRun refused = Titlefx(r.args);
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find(r.says), std::string::npos) << refused.err;
  }
}

}  // namespace
}  // namespace titlefx::testing

// Titles over clips re-encoding only the groups of pictures they touch, through the titlefx
// command, on clips the tests make with FFmpeg's encoders (libx264 with B-frames and B-pyramid,
// ProRes; MP4, MOV, Matroska, MPEG-TS): every video packet outside the re-encoded span is the
// input's byte for byte, the output decodes without a message to the same frames at the same
// times, frames outside the span decode exactly as the input's and frames under the title carry
// it, the sound is copied packet for packet; and each clip or request that cannot be spliced
// says why in one line and renders the whole clip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/studio/support/video_test_clips.h"

namespace titlefx::testing {
namespace {

using nlohmann::json;

struct CommandRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

CommandRun RunCommand(std::vector<std::string> args) {
  CommandRun run;
  run.exitCode = RunProgram(args, &run.out, &run.err);
  return run;
}

CommandRun Titlefx(std::vector<std::string> args) {
  args.insert(args.begin(), TITLEFX_COMMAND);
  return RunCommand(args);
}

// `more` (a command and its flags), then the title's texts; the fades at their shortest, so that
// with --hang 0 the title lasts 20 frames.
std::vector<std::string> TitleArgs(const std::vector<std::string> &more = {}) {
  std::vector<std::string> a = more;
  a.insert(a.end(), {"--title", "TITLE", "--subtitle", "subtitle", "--font-size", "0.9", "--speed", "0"});
  return a;
}

std::string Out(const std::string &name) { return TestDir() + "/" + name; }

// One line of FFmpeg's framemd5 per packet or frame: its stream, times and hash.
struct Entry {
  int64_t dts = 0;
  int64_t pts = 0;
  std::string hash;
};

std::vector<Entry> Md5Lines(const std::string &text, int stream) {
  std::vector<Entry> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream cells(line);
    for (std::string cell; std::getline(cells, cell, ',');) f.push_back(cell);
    if (f.size() < 6 || std::stoi(f[0]) != stream) continue;
    Entry e;
    e.dts = std::stoll(f[1]);
    e.pts = std::stoll(f[2]);
    e.hash = f[5].substr(f[5].find_first_not_of(' '));
    lines.push_back(e);
  }
  return lines;
}

// The packets of the first video (or audio) stream as they are stored, in decode order.
std::vector<Entry> Packets(const std::string &path, const char *kind = "v") {
  std::string out;
  RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", std::string("0:") + kind + ":0", "-c", "copy",
              "-f", "framemd5", "-"},
             &out);
  return Md5Lines(out, 0);
}

// The decoded pictures, in presentation order, as the stream's own times say.
std::vector<Entry> Frames(const std::string &path) {
  std::string out;
  RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough",
              "-copyts", "-f", "framemd5", "-"},
             &out);
  return Md5Lines(out, 0);
}

// FFmpeg's strictest decode: the exit status and anything it says.
std::string StrictDecode(const std::string &path) {
  std::string out, err;
  const int rc = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"}, &out, &err);
  return rc == 0 ? err : "exit " + std::to_string(rc) + ": " + err;
}

// The warnings and errors GStreamer's demuxer for the file's container (and its H.264 parser)
// prints reading it through; -1 without GStreamer.
int GstWarnings(const std::string &path, const std::string &ext, bool h264) {
  static const bool present = RunProgram({"gst-launch-1.0", "--version"}, nullptr) == 0;
  if (!present) return -1;
  const std::string demux = ext == ".mkv" ? "matroskademux" : ext == ".ts" ? "tsdemux" : "qtdemux";
  std::vector<std::string> args = {"gst-launch-1.0", "-q", "filesrc", "location=" + path, "!", demux, "!"};
  if (h264) args.insert(args.end(), {"h264parse", "!"});
  args.push_back("fakesink");
  setenv("GST_DEBUG", "2", 1);
  setenv("GST_DEBUG_NO_COLOR", "1", 1);
  std::string out, err;
  RunProgram(args, &out, &err);
  unsetenv("GST_DEBUG");
  int count = 0;
  std::istringstream lines(out + err);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(" WARN ") != std::string::npos || line.find(" ERROR ") != std::string::npos) ++count;
  }
  return count;
}

// The presentation times of a stream's packets, in seconds, in decode order.
std::vector<double> PacketTimes(const std::string &path, const char *stream) {
  std::string out;
  RunProgram({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "packet=pts_time", "-of",
              "default=nw=1:nk=1", path},
             &out);
  std::vector<double> times;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) times.push_back(std::atof(line.c_str()));
  return times;
}

// How long after the first picture sound packet `index` starts, in seconds.
double SoundLead(const std::string &path, size_t index) {
  const std::vector<double> video = PacketTimes(path, "v:0"), sound = PacketTimes(path, "a:0");
  if (video.empty() || index >= sound.size()) return 1e9;
  return sound[index] - *std::min_element(video.begin(), video.end());
}

json Plan(const std::vector<std::string> &args) {
  std::vector<std::string> all = {"info", "--json"};
  all.insert(all.end(), args.begin(), args.end());
  CommandRun run = Titlefx(all);
  if (run.exitCode != 0) return json();
  return json::parse(run.out, nullptr, false)["render"];
}

struct SpliceCase {
  const char *name;
  ClipRecipe clip;
  std::vector<std::string> title;  // where and how long
  const char *method;              // "avcC", "in-band", "intra"
};

// Six seconds at 25 fps, a key frame every two seconds: frames 0, 50 and 100.
ClipRecipe H264(const std::string &name, int gop = 50) {
  ClipRecipe c;
  c.name = name;
  c.seconds = 6.0;
  c.gop = gop;
  c.bframes = 3;  // with libx264's B-pyramid
  return c;
}

ClipRecipe ProRes(const std::string &name) {
  ClipRecipe c;
  c.name = name;
  c.seconds = 2.0;
  c.videoCodec = "prores_ks";
  c.pixelFormat = "yuv422p10le";
  c.audio = false;
  return c;
}

class Splice : public ::testing::TestWithParam<SpliceCase> {};

TEST_P(Splice, CopiesWhatTheTitleLeavesAndReencodesTheRest) {
  const SpliceCase &c = GetParam();
  const std::string clip = MakeClip(c.clip);
  ASSERT_FALSE(clip.empty());
  const std::string ext = c.clip.name.substr(c.clip.name.rfind('.'));
  const std::string out = Out(std::string("spliced-") + c.name + ext);
  std::vector<std::string> where = {"--input", clip};
  where.insert(where.end(), c.title.begin(), c.title.end());
  const std::vector<std::string> args = TitleArgs(where);
  json plan = Plan(args);
  ASSERT_EQ(plan.value("reencode", ""), "spans") << plan.dump();
  EXPECT_EQ(plan.value("method", ""), c.method);
  std::vector<std::string> render = {"render", "-o", out};
  render.insert(render.end(), args.begin(), args.end());
  CommandRun run = Titlefx(render);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("re-encoding " + std::to_string(plan["reencodedFrames"].get<int64_t>()) + " of "),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find("re-encoding the whole clip"), std::string::npos) << run.err;
  EXPECT_EQ(StrictDecode(out), "");

  const std::vector<Entry> inPackets = Packets(clip), outPackets = Packets(out);
  const std::vector<Entry> inFrames = Frames(clip), outFrames = Frames(out);
  const int64_t n = static_cast<int64_t>(inFrames.size());
  ASSERT_GT(n, 0);
  ASSERT_EQ(static_cast<int64_t>(inPackets.size()), n);
  int64_t outputFrames = n;
  for (const json &span : plan["spans"]) outputFrames = std::max(outputFrames, span["endFrame"].get<int64_t>());
  ASSERT_EQ(static_cast<int64_t>(outFrames.size()), outputFrames);
  ASSERT_EQ(static_cast<int64_t>(outPackets.size()), outputFrames);

  // Which frames were re-encoded; the packets of the others (in a closed group of pictures, as
  // many packets before a span as frames) are the input's bytes, in the same order.
  std::vector<bool> inSpan(static_cast<size_t>(outputFrames), false);
  for (const json &span : plan["spans"]) {
    for (int64_t f = span["firstFrame"]; f < span["endFrame"].get<int64_t>(); ++f) inSpan[f] = true;
  }
  // (Only the last span can run past the clip's end: no packet follows it.)
  size_t p = 0;
  for (const json &span : plan["spans"]) {
    const int64_t first = span["firstFrame"], end = std::min(span["endFrame"].get<int64_t>(), n);
    for (; static_cast<int64_t>(p) < first; ++p) EXPECT_EQ(outPackets[p].hash, inPackets[p].hash) << "packet " << p;
    p = static_cast<size_t>(end);
  }
  for (; static_cast<int64_t>(p) < n; ++p) EXPECT_EQ(outPackets[p].hash, inPackets[p].hash) << "packet " << p;

  // Presentation times as the input's, from its first frame; frames past the clip's end follow
  // at the same rate.
  const int64_t step = n > 1 ? inFrames[1].pts - inFrames[0].pts : 1;
  for (int64_t f = 0; f < outputFrames; ++f) {
    const int64_t expected = f < n ? inFrames[f].pts - inFrames[0].pts : inFrames[n - 1].pts - inFrames[0].pts + (f - n + 1) * step;
    EXPECT_NEAR(static_cast<double>(outFrames[f].pts - outFrames[0].pts), static_cast<double>(expected), 1.0) << "frame " << f;
    if (!inSpan[f]) {
      EXPECT_EQ(outFrames[f].hash, inFrames[f].hash) << "frame " << f << " lies outside the spans";
    }
  }
  // Under the title (its middle frame: a title fades in and out), the picture is not the clip's.
  const int64_t titleStart = [&]() -> int64_t {
    for (size_t i = 0; i + 1 < c.title.size(); ++i)
      if (c.title[i] == "--at-frame") return std::stoll(c.title[i + 1]);
    return 0;
  }();
  const int64_t mid = std::min(titleStart + 10, n - 1);
  EXPECT_TRUE(inSpan[mid]);
  EXPECT_NE(outFrames[mid].hash, inFrames[mid].hash) << "frame " << mid << " does not carry the title";

  // GStreamer's demuxer reads the output with no more to say than of the input.
  EXPECT_EQ(GstWarnings(out, ext, c.method != std::string("intra")), GstWarnings(clip, ext, c.method != std::string("intra")));

  // The sound, copied packet for packet.
  if (c.clip.audio) {
    const std::vector<Entry> inSound = Packets(clip, "a"), outSound = Packets(out, "a");
    ASSERT_FALSE(outSound.empty());
    size_t at = 0;
    while (at < inSound.size() && inSound[at].hash != outSound[0].hash) ++at;
    ASSERT_LT(at, 3u) << "the sound's first packets were lost";
    for (size_t i = 0; i < outSound.size() && at + i < inSound.size(); ++i) {
      EXPECT_EQ(outSound[i].hash, inSound[at + i].hash) << "sound packet " << i;
    }
    EXPECT_GE(outSound.size() + at, inSound.size());
    // In step with the pictures as in the clip: the first packet kept lies as far from the first
    // picture as in the clip (a packet that starts before the first picture, AAC's priming, is
    // left out, as every carried track's is).
    EXPECT_NEAR(SoundLead(out, 0), SoundLead(clip, at), 0.001);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clips, Splice,
    ::testing::Values(
        SpliceCase{"mp4_within_one_gop", H264("splice-50.mp4"), {"--at-frame", "55", "--hang", "0"}, "avcC"},
        SpliceCase{"mp4_at_frame_0", H264("splice-50.mp4"), {"--at-frame", "0", "--hang", "0"}, "avcC"},
        SpliceCase{"mp4_across_gops", H264("splice-50.mp4"), {"--at-frame", "20", "--hang", "0.5"}, "avcC"},
        SpliceCase{"mp4_last_frame_past_the_end", H264("splice-50.mp4"), {"--at-frame", "149", "--hang", "0"}, "avcC"},
        SpliceCase{"mp4_key_frames_every_250", H264("splice-250.mp4", 250), {"--at-frame", "30", "--hang", "0"}, "avcC"},
        SpliceCase{"mov", H264("splice-50.mov"), {"--at-frame", "55", "--hang", "0"}, "avcC"},
        SpliceCase{"matroska", H264("splice-50.mkv"), {"--at-frame", "55", "--hang", "0"}, "in-band"},
        SpliceCase{"mpegts", H264("splice-50.ts"), {"--at-frame", "55", "--hang", "0"}, "in-band"},
        SpliceCase{"prores", ProRes("splice-prores.mov"), {"--at-frame", "12", "--hang", "0"}, "intra"}),
    [](const ::testing::TestParamInfo<SpliceCase> &param) { return std::string(param.param.name); });

// Titles shorter than the fades: 20 frames at 25 fps, speed and hang at their least.
TEST(SpliceSpans, AProResSpanIsTheTitlesFramesAlone) {
  const std::string clip = MakeClip(ProRes("splice-prores.mov"));
  ASSERT_FALSE(clip.empty());
  json plan = Plan(TitleArgs({"--input", clip, "--at-frame", "12", "--hang", "0"}));
  json info = json::parse(Titlefx({"info", "--json", "--input", clip, "--speed", "0", "--hang", "0"}).out, nullptr, false);
  ASSERT_EQ(plan.value("reencode", ""), "spans");
  EXPECT_EQ(plan["spans"][0]["firstFrame"], 12);
  EXPECT_EQ(plan["spans"][0]["endFrame"].get<int64_t>(), std::min<int64_t>(50, 12 + info["frames"].get<int64_t>()));
}

TEST(SpliceSpans, AnH264SpanRunsFromTheKeyFrameBeforeToTheOneAfter) {
  const std::string clip = MakeClip(H264("splice-50.mp4"));
  ASSERT_FALSE(clip.empty());
  struct {
    int at;
    int64_t first, end;
  } cases[] = {{55, 50, 100}, {50, 50, 100}, {30, 0, 100}, {0, 0, 50}, {120, 100, 150}};
  for (const auto &c : cases) {
    json plan = Plan(TitleArgs({"--input", clip, "--at-frame", std::to_string(c.at), "--hang", "0"}));
    ASSERT_EQ(plan.value("reencode", ""), "spans") << c.at;
    ASSERT_EQ(plan["spans"].size(), 1u);
    EXPECT_EQ(plan["spans"][0]["firstFrame"], c.first) << c.at;
    EXPECT_EQ(plan["spans"][0]["endFrame"], c.end) << c.at;
    EXPECT_DOUBLE_EQ(plan["spans"][0]["start"].get<double>(), c.first / 25.0);
  }
}

TEST(SpliceSpans, ATitleListGivesASpanATitleAndOverlappingOnesMerge) {
  const std::string longClip = MakeClip(H264("splice-50.mp4"));
  ASSERT_FALSE(longClip.empty());
  const std::string project = Out("splice-titles.json");
  {
    json p;
    p["titles"] = json::array({{{"title", "ONE"}, {"at-frame", 5}, {"speed", 0}, {"hang", 0}},
                               {{"title", "TWO"}, {"at-frame", 8}, {"speed", 0}, {"hang", 0}},
                               {{"title", "THREE"}, {"at-frame", 110}, {"speed", 0}, {"hang", 0}}});
    std::ofstream(project) << p.dump();
  }
  json planned = json::parse(Titlefx({"info", "--json", "--input", longClip, "--project", project}).out, nullptr, false);
  ASSERT_TRUE(planned.contains("render")) << planned.dump();
  ASSERT_EQ(planned["render"]["spans"].size(), 2u) << planned.dump();
  EXPECT_EQ(planned["render"]["spans"][0]["endFrame"], 50);
  EXPECT_EQ(planned["render"]["spans"][1]["firstFrame"], 100);
  const std::string out = Out("splice-titles.mp4");
  CommandRun run = Titlefx({"render", "--input", longClip, "--project", project, "-o", out});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("re-encoding 100 of 150 frames, frames 0 to 49 ("), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(", frames 100 to 149"), std::string::npos) << run.err;
  EXPECT_EQ(StrictDecode(out), "");
  const std::vector<Entry> in = Frames(longClip), made = Frames(out);
  ASSERT_EQ(made.size(), in.size());
  for (size_t f : {size_t{60}, size_t{75}, size_t{99}}) EXPECT_EQ(made[f].hash, in[f].hash) << f;
  for (size_t f : {size_t{12}, size_t{118}}) EXPECT_NE(made[f].hash, in[f].hash) << f;
}

// Each case renders the whole clip, says why in one line, and the render is whole and sound.
struct FallBackCase {
  const char *name;
  ClipRecipe clip;
  std::vector<std::string> args;
  const char *reason;
  const char *output = ".mp4";
};

class FallBack : public ::testing::TestWithParam<FallBackCase> {};

TEST_P(FallBack, SaysWhyAndRendersTheWholeClip) {
  const FallBackCase &c = GetParam();
  const std::string clip = MakeClip(c.clip);
  ASSERT_FALSE(clip.empty());
  const std::string out = Out(std::string("whole-") + c.name + c.output);
  std::vector<std::string> args = {"render", "--input", clip, "--at-frame", "10", "--hang", "0", "-o", out};
  args.insert(args.end(), c.args.begin(), c.args.end());
  CommandRun run = Titlefx(TitleArgs(args));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string line = std::string("titlefx: re-encoding the whole clip: ");
  const size_t at = run.err.find(line);
  ASSERT_NE(at, std::string::npos) << run.err;
  const std::string said = run.err.substr(at, run.err.find('\n', at) - at);
  EXPECT_NE(said.find(c.reason), std::string::npos) << said;
  EXPECT_EQ(run.err.find("copying the rest"), std::string::npos) << run.err;
  EXPECT_EQ(StrictDecode(out), "");
  const std::vector<Entry> made = Frames(out);
  EXPECT_GE(made.size(), 10u);
}

ClipRecipe Recipe(const std::string &name, const std::string &codec = "libx264", std::vector<std::string> extra = {}) {
  ClipRecipe c = H264(name);
  c.seconds = 1.6;
  c.videoCodec = codec;
  c.extra = std::move(extra);
  if (codec != "libx264") c.pixelFormat = codec == "ffv1" ? "yuv420p" : c.pixelFormat;
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Clips, FallBack,
    ::testing::Values(
        FallBackCase{"reencode", Recipe("fb.mp4"), {"--reencode"}, "--reencode"},
        FallBackCase{"fps", Recipe("fb.mp4"), {"--fps", "30"}, "--fps"},
        FallBackCase{"size", Recipe("fb.mp4"), {"--size", "320x240"}, "--size"},
        FallBackCase{"codec", Recipe("fb.mp4"), {"--codec", "libx264"}, "--codec"},
        FallBackCase{"lossless", Recipe("fb.mp4"), {"--crf", "0"}, "lossless"},
        FallBackCase{"hevc", Recipe("fb-hevc.mp4", "libx265", {"-x265-params", "log-level=error"}), {}, "HEVC"},
        FallBackCase{"open_gop", Recipe("fb-open.mkv", "libx264", {"-x264-params", "open-gop=1:scenecut=0"}), {}, "open", ".mkv"},
        FallBackCase{"ffv1_groups", Recipe("fb-ffv1.mkv", "ffv1"), {}, "not key frames", ".mkv"},
        FallBackCase{"container", Recipe("fb.mp4"), {}, "nut container", ".nut"},
        FallBackCase{"start_codes_into_mp4", Recipe("fb.ts"), {}, "start codes"}),
    [](const ::testing::TestParamInfo<FallBackCase> &param) { return std::string(param.param.name); });

TEST(FallBackTurned, PicturesStoredTurnedAreWrittenUprightSoReencoded) {
  const std::string clip = MakeClip(H264("turn-source.mp4"));
  ASSERT_FALSE(clip.empty());
  const std::string turned = Out("turned.mov");
  ASSERT_EQ(RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clip, "-c", "copy", "-metadata:s:v:0", "rotate=90",
                        turned}).exitCode,
            0);
  json plan = Plan(TitleArgs({"--input", turned, "--at-frame", "20", "--hang", "0"}));
  ASSERT_EQ(plan.value("reencode", ""), "whole") << plan.dump();
  EXPECT_NE(plan.value("reason", "").find("turned"), std::string::npos) << plan.dump();
}

TEST(FallBackEdits, AnEditListStartingInsideAGroupOfPicturesIsNotCut) {
  const std::string clip = MakeClip(H264("edit-source.mp4"));
  ASSERT_FALSE(clip.empty());
  const std::string edited = Out("edit-inside.mp4");
  ASSERT_EQ(RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-ss", "0.4", "-i", clip, "-c", "copy", edited}).exitCode, 0);
  json plan = Plan(TitleArgs({"--input", edited, "--at-frame", "20", "--hang", "0"}));
  ASSERT_EQ(plan.value("reencode", ""), "whole") << plan.dump();
  EXPECT_NE(plan.value("reason", "").find("edit list"), std::string::npos) << plan.dump();
}

TEST(FallBackParameters, ParameterSetsThatChangeMidStreamAreNotCut) {
  ClipRecipe a = H264("params-main.ts");
  a.seconds = 2.0;
  a.audio = false;
  a.extra = {"-profile:v", "main"};
  ClipRecipe b = a;
  b.name = "params-high.ts";
  b.extra = {"-profile:v", "high"};
  const std::string first = MakeClip(a), second = MakeClip(b);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  const std::string joined = Out("params-joined.ts");
  ASSERT_EQ(RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "concat:" + first + "|" + second, "-c", "copy",
                        joined}).exitCode,
            0);
  json plan = Plan(TitleArgs({"--input", joined, "--at-frame", "20", "--hang", "0"}));
  ASSERT_EQ(plan.value("reencode", ""), "whole") << plan.dump();
  EXPECT_NE(plan.value("reason", "").find("change mid-stream"), std::string::npos) << plan.dump();
}

// The hook only tests use spoils a join on purpose; the command finds it, says so in one line
// and renders the whole clip.
class SpoiledJoin : public ::testing::TestWithParam<const char *> {};

TEST_P(SpoiledJoin, IsFoundAndTheWholeClipRendered) {
  const std::string clip = MakeClip(H264("splice-50.mp4"));
  ASSERT_FALSE(clip.empty());
  const std::string spoil = GetParam();
  const std::string out = Out("spoiled-" + spoil + ".mp4");
  setenv("TITLEFX_TEST_SPOIL_JOIN", spoil.c_str(), 1);
  CommandRun run = Titlefx(TitleArgs({"render", "--input", clip, "--at-frame", "55", "--hang", "0", "-o", out}));
  unsetenv("TITLEFX_TEST_SPOIL_JOIN");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("titlefx: re-encoding the whole clip: "), std::string::npos) << run.err;
  EXPECT_EQ(StrictDecode(out), "");
  const std::vector<Entry> in = Frames(clip), made = Frames(out);
  EXPECT_EQ(made.size(), in.size());
}

INSTANTIATE_TEST_SUITE_P(Hooks, SpoiledJoin, ::testing::Values("reorder-depth", "drop-packet"),
                         [](const ::testing::TestParamInfo<const char *> &param) {
                           std::string n = param.param;
                           for (char &ch : n) ch = ch == '-' ? '_' : ch;
                           return n;
                         });

TEST(SpliceProgress, TheSummaryCountsTheOutputsFrames) {
  const std::string clip = MakeClip(H264("splice-50.mp4"));
  ASSERT_FALSE(clip.empty());
  const std::string out = Out("splice-summary.mp4");
  CommandRun run = Titlefx(TitleArgs({"render", "--input", clip, "--at-frame", "30", "--hang", "0", "--no-verify", "-o", out}));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("copying the rest of the clip as it is"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("(150 frames, 6.00 s at 25 fps)"), std::string::npos) << run.err;
}

// The plan's line says what is copied: the rest of the clip, or, when the title touches every
// group of pictures, only the clip's other tracks.
TEST(SpliceProgress, ThePlanSaysWhatIsCopied) {
  const std::string clip = MakeClip(H264("splice-50.mp4"));
  ASSERT_FALSE(clip.empty());
  const struct {
    const char *at, *hang;  // 100 frames from frame 40 touch the groups at 0, 50 and 100
    const char *said;
  } cases[] = {{"40", "0.5", "re-encoding 150 of 150 frames, frames 0 to 149 (0.000 s to 6.000 s); copying the clip's "
                            "sound and other tracks as they are"},
               {"120", "0", "; copying the rest of the clip as it is"}};
  for (const auto &c : cases) {
    CommandRun run = Titlefx(TitleArgs({"info", "--input", clip, "--at-frame", c.at, "--hang", c.hang}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find(c.said), std::string::npos) << c.at << "\n" << run.out;
  }
}

}  // namespace
}  // namespace titlefx::testing

// Clips as phones and cameras make them, each through `titlefx render --input`: the output is
// the clip as it went in (codec, pixel format, range, orientation as seen, sound channels), with
// the title on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/studio/support/video_test_clips.h"

namespace titlefx::testing {
namespace {

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ',')) s.pop_back();
  return s;
}

// ffprobe's view of one stream: the entries asked for, comma-separated.
std::string ProbeStream(const std::string &path, const std::string &stream, const std::string &entries) {
  std::string out;
  RunProgram({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", "stream=" + entries, "-of",
              "csv=p=0", path},
             &out);
  return Trim(out);
}

// A clip made by FFmpeg's encoders, then, where asked, remuxed with a display rotation.
std::string ZooClip(ClipRecipe recipe, int rotate) {
  const std::string made = MakeClip(recipe);
  if (rotate == 0 || made.empty()) return made;
  const std::string turned = TestDir() + "/rot" + std::to_string(rotate) + "-" + recipe.name + ".mov";
  std::string err;
  RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", made, "-c", "copy", "-metadata:s:v:0",
              "rotate=" + std::to_string(rotate), turned},
             nullptr, &err);
  return turned;
}

TEST(ClipZoo, TheOutputIsTheClipAsItWentInWithTheTitle) {
  struct Row {
    const char *name;
    ClipRecipe recipe;
    int rotate;                       // display rotation written into the clip
    std::vector<std::string> args;    // more render flags
    std::string outName;
    std::string video;                // ffprobe: codec_name,width,height,pix_fmt,color_range
    std::string audio;                // ffprobe: channels (empty: no check)
    bool lossless;                    // frames outside the title exactly the clip's
  };
  auto recipe = [](const char *name, const char *codec, const char *pixfmt) {
    ClipRecipe s;
    s.name = name;
    s.videoCodec = codec;
    s.pixelFormat = pixfmt;
    s.seconds = 2.0;  // the title (frames 10 to 39) ends inside the clip
    return s;
  };
  ClipRecipe hevc = recipe("zoo-hevc10.mp4", "libx265", "yuv420p10le");
  hevc.extra = {"-x265-params", "log-level=error"};
  ClipRecipe hevc12 = recipe("zoo-hevc12.mkv", "libx265", "yuv420p12le");
  hevc12.extra = {"-x265-params", "log-level=error"};
  hevc12.audio = false;
  ClipRecipe lateStart = recipe("zoo-late-start.mp4", "libx264", "yuv420p");
  lateStart.extra = {"-output_ts_offset", "5"};  // a camera's clip cut from a longer recording
  ClipRecipe prores = recipe("zoo-prores.mov", "prores_ks", "yuv422p10le");
  prores.extra = {"-profile:v", "2"};
  prores.audio = false;
  ClipRecipe full = recipe("zoo-full.mp4", "libx264", "yuvj420p");
  ClipRecipe mono = recipe("zoo-mono.mp4", "libx264", "yuv420p");
  mono.channels = 1;
  ClipRecipe surround = recipe("zoo-51.mp4", "libx264", "yuv420p");
  surround.channels = 6;
  ClipRecipe plain = recipe("zoo-plain.mp4", "libx264", "yuv420p");
  ClipRecipe topFirst = recipe("zoo-tff.mp4", "libx264", "yuv420p");
  topFirst.extra = {"-vf", "setfield=tff", "-flags", "+ildct+ilme"};
  ClipRecipe bottomFirst = recipe("zoo-bff.mkv", "libx264", "yuv420p");
  bottomFirst.extra = {"-vf", "setfield=bff", "-flags", "+ildct+ilme"};
  const std::vector<std::string> lossless = {"--crf", "0"};
  const Row rows[] = {
      {"10-bit HEVC", hevc, 0, {}, "o-hevc.mp4", "hevc,160,120,yuv420p10le,tv", "2", false},
      {"12-bit HEVC", hevc12, 0, {}, "o-hevc12.mkv", "hevc,160,120,yuv420p12le,tv", "", false},
      {"a first timestamp of 5 s", lateStart, 0, lossless, "o-late.mp4", "h264,160,120,yuv420p,unknown", "2", true},
      {"ProRes 422 10-bit", prores, 0, {}, "o-prores.mov", "prores,160,120,yuv422p10le,tv", "", false},
      {"H.264 4:4:4", recipe("zoo-444.mp4", "libx264", "yuv444p"), 0, lossless, "o-444.mp4",
       "h264,160,120,yuv444p,unknown", "2", true},
      {"full range", full, 0, lossless, "o-full.mp4", "h264,160,120,yuvj420p,pc", "2", true},
      {"mono sound", mono, 0, lossless, "o-mono.mp4", "h264,160,120,yuv420p,unknown", "1", true},
      {"5.1 sound", surround, 0, lossless, "o-51.mp4", "h264,160,120,yuv420p,unknown", "6", true},
      {"a quarter turn", plain, 90, lossless, "o-rot90.mp4", "h264,120,160,yuv420p,unknown", "2", true},
      {"a half turn", plain, 180, lossless, "o-rot180.mp4", "h264,160,120,yuv420p,unknown", "2", true},
      {"three quarters", plain, 270, lossless, "o-rot270.mp4", "h264,120,160,yuv420p,unknown", "2", true},
      {"interlaced, top field first", topFirst, 0, lossless, "o-tff.mp4", "h264,160,120,yuv420p,unknown,tt", "2", false},
      {"interlaced, bottom field first", bottomFirst, 0, lossless, "o-bff.mkv", "h264,160,120,yuv420p,tv,bt", "2",
       false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    const std::string clip = ZooClip(row.recipe, row.rotate);
    ASSERT_FALSE(clip.empty());
    const std::string out = TestDir() + "/" + row.outName;
    std::vector<std::string> args = {TITLEFX_COMMAND, "render", "-q", "--input", clip, "--at", "0.4",
                                     "--speed", "0", "--hang", "0", "--font-size", "1", "--title", "ZOO", "-o", out};
    args.insert(args.end(), row.args.begin(), row.args.end());
    std::string err;
    ASSERT_EQ(RunProgram(args, nullptr, &err), 0) << err;
    // The field order where the row names one.
    const bool fields = std::count(row.video.begin(), row.video.end(), ',') == 5;
    EXPECT_EQ(ProbeStream(out, "v:0", std::string("codec_name,width,height,pix_fmt,color_range") + (fields ? ",field_order" : "")),
              row.video);
    if (!row.audio.empty()) {
      EXPECT_EQ(ProbeStream(out, "a:0", "channels"), row.audio);
    }
    // Upright in every player: no display matrix left to apply.
    std::string sideData;
    RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream_side_data=rotation", "-of", "csv=p=0", out},
               &sideData);
    EXPECT_EQ(Trim(sideData), "");

    // FFmpeg's decode of both, as a player shows them (turned by the clip's matrix).
    const bool sides = row.rotate == 90 || row.rotate == 270;
    const int w = sides ? 120 : 160, h = sides ? 160 : 120;
    const auto in = ReferenceFrames(clip, w, h);
    const auto got = ReferenceFrames(out, w, h);
    ASSERT_GE(in.size(), 20u);
    ASSERT_EQ(got.size(), in.size());
    // Before the title (frames 0 to 9), the clip; in its hold (frame 25), the title's ink.
    for (size_t f : {size_t{0}, size_t{5}}) {
      const double psnr = Psnr(in[f].data(), got[f].data(), w, h, w * 4, w * 4);
      if (row.lossless) {
        EXPECT_TRUE(std::isinf(psnr)) << "frame " << f << ": " << psnr << " dB";
      } else {
        EXPECT_GT(psnr, 38.0) << "frame " << f;
      }
    }
    // Under the title, its ink where the viewer sees it, the right way up: the pixels it changed
    // are centred across the picture as shown, and their box is wider than tall (a line of text
    // turned on its side would be taller than wide).
    int left = w, right = -1, top = h, bottom = -1, changed = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const uint32_t a = in[25][static_cast<size_t>(y) * w + x], b = got[25][static_cast<size_t>(y) * w + x];
        int most = 0;
        for (int shift : {0, 8, 16}) most = std::max(most, std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255)));
        if (most < 80) continue;
        ++changed;
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
      }
    }
    EXPECT_GT(changed, 30) << "no title on frame 25";
    EXPECT_NEAR((left + right) / 2.0, w / 2.0, w * 0.15);
    EXPECT_GT(right - left, bottom - top);
  }
}

}  // namespace
}  // namespace titlefx::testing

namespace titlefx::testing {
namespace {

// The times of a clip's pictures, in seconds from its first, as ffprobe reads them.
std::vector<double> PictureTimes(const std::string &path) {
  std::string out;
  RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=best_effort_timestamp_time",
              "-of", "csv=p=0", path},
             &out);
  std::vector<double> times;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = Trim(out.substr(at, end - at));
    if (!line.empty()) times.push_back(std::stod(line));
    at = end + 1;
  }
  for (size_t i = times.size(); i-- > 0;) times[i] -= times[0];
  return times;
}

// A phone's variable-rate clip with a pause: its pictures keep their own times (no picture made
// up for the pause) and its whole length comes out; shown on a constant-rate timeline, every
// frame slot is the clip's.
TEST(ClipZoo, AVariableRateClipKeepsItsTimingAndWholeLength) {
  ClipRecipe recipe;
  recipe.name = "zoo-vfr.mp4";
  recipe.seconds = 4.0;
  recipe.extra = {"-vf", "select='not(between(t,0.4,0.8))'", "-fps_mode", "vfr"};
  const std::string clip = MakeClip(recipe);
  ASSERT_FALSE(clip.empty());
  const std::vector<double> clipTimes = PictureTimes(clip);
  ASSERT_LT(clipTimes.size(), 95u) << "the clip should have a pause";
  const std::string out = TestDir() + "/o-vfr.mp4";
  std::string err;
  ASSERT_EQ(RunProgram({TITLEFX_COMMAND, "render", "-q", "--input", clip, "--at", "2", "--speed", "0", "--hang", "0",
                        "--crf", "0", "-o", out},
                       nullptr, &err),
            0)
      << err;
  std::string duration;
  RunProgram({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", out}, &duration);
  EXPECT_NEAR(std::stod(duration), 4.0, 0.05);
  // The pictures at the clip's own times.
  const std::vector<double> times = PictureTimes(out);
  ASSERT_EQ(times.size(), clipTimes.size());
  for (size_t i = 0; i < times.size(); ++i) {
    EXPECT_NEAR(times[i], clipTimes[i], 0.002) << "picture " << i;
  }
  const auto reference = ReferenceFrames(clip, 160, 120, /*constantRate=*/true);
  const auto got = ReferenceFrames(out, 160, 120, /*constantRate=*/true);
  ASSERT_EQ(got.size(), 100u);
  ASSERT_EQ(reference.size(), 100u);
  // Before, in and after the pause, and after the title (frames 50 to 79).
  for (size_t f : {size_t{5}, size_t{12}, size_t{17}, size_t{25}, size_t{90}, size_t{99}}) {
    SCOPED_TRACE("frame " + std::to_string(f));
    EXPECT_TRUE(std::isinf(Psnr(reference[f].data(), got[f].data(), 160, 120, 640, 640)));
  }
  // --fps retimes to a constant rate, for those who ask: a picture every slot.
  const std::string constant = TestDir() + "/o-vfr-cfr.mp4";
  ASSERT_EQ(RunProgram({TITLEFX_COMMAND, "render", "-q", "--input", clip, "--at", "2", "--speed", "0", "--hang", "0",
                        "--fps", "25", "-o", constant},
                       nullptr, &err),
            0)
      << err;
  EXPECT_EQ(PictureTimes(constant).size(), 100u);
}

}  // namespace
}  // namespace titlefx::testing

namespace titlefx::testing {
namespace {

// The 10-bit luma plane of frame `n` of a clip, as FFmpeg decodes it.
std::vector<uint16_t> Luma10(const std::string &path, int n, int width, int height) {
  std::string raw;
  RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-vf", "select=eq(n\\," + std::to_string(n) + ")",
              "-frames:v", "1", "-pix_fmt", "yuv420p10le", "-f", "rawvideo", "-"},
             &raw);
  std::vector<uint16_t> luma(static_cast<size_t>(width) * height);
  if (raw.size() >= luma.size() * 2) std::memcpy(luma.data(), raw.data(), luma.size() * 2);
  return luma;
}

// On a PQ or an HLG clip the title's white stands at graphics white (203 cd/m²: 58 % of the PQ
// signal, luma near 572 of 1023 in limited range; 75 % of the HLG signal, near 721), not at the
// top of the range near 940.
TEST(ClipZoo, OnAnHdrClipTheTitlesWhiteStandsAtGraphicsWhite) {
  struct Row {
    const char *name;
    const char *transfer;
    int luma;
  } rows[] = {
      {"PQ", "smpte2084", 572},
      {"HLG", "arib-std-b67", 721},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ClipRecipe recipe;
    recipe.name = std::string("zoo-") + row.name + ".mp4";
    recipe.seconds = 2.0;
    recipe.width = 320;  // letters wide enough that most of their ink is inside them, not at their edges
    recipe.height = 240;
    recipe.videoCodec = "libx265";
    recipe.pixelFormat = "yuv420p10le";
    recipe.audio = false;
    recipe.extra = {"-x265-params", "log-level=error", "-color_primaries", "bt2020", "-color_trc", row.transfer,
                  "-colorspace", "bt2020nc"};
    const std::string clip = MakeClip(recipe);
    ASSERT_FALSE(clip.empty());
    const std::string out = TestDir() + "/o-" + row.name + ".mp4";
    std::string err;
    ASSERT_EQ(RunProgram({TITLEFX_COMMAND, "render", "-q", "--input", clip, "--at", "0.4", "--speed", "0", "--hang",
                          "0", "--font-size", "1", "--color", "#FFFFFF", "--title", "HDR", "-o", out},
                         nullptr, &err),
              0)
        << err;
    std::string tags;
    RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=color_transfer,color_primaries", "-of", "csv=p=0",
                out},
               &tags);
    EXPECT_EQ(Trim(tags), std::string(row.transfer) + ",bt2020");
    const auto before = Luma10(clip, 25, 320, 240), after = Luma10(out, 25, 320, 240);
    // The pixels the title's ink changed (not its shadow, which darkens): their middle value is
    // the ink's own, the edges blending with the picture on either side of it.
    std::vector<int> ink;
    for (size_t i = 0; i < before.size(); ++i) {
      if (std::abs(static_cast<int>(after[i]) - static_cast<int>(before[i])) >= 100 && after[i] > 400) {
        ink.push_back(after[i]);
      }
    }
    ASSERT_GT(ink.size(), 30u) << "no title on frame 25";
    std::nth_element(ink.begin(), ink.begin() + ink.size() / 2, ink.end());
    EXPECT_NEAR(ink[ink.size() / 2], row.luma, 40);
  }
}

}  // namespace
}  // namespace titlefx::testing

namespace titlefx::testing {
namespace {

// A camera's or an editor's file: two sound tracks in two languages, subtitles, chapters, a
// creation time and a place. The output keeps all the container can hold and says what it
// cannot; --strip gives a bare file.
TEST(ClipZoo, OtherTracksChaptersAndMetadataAreKept) {
  ClipRecipe recipe;
  recipe.name = "zoo-tracks-base.mkv";
  recipe.seconds = 2.0;
  const std::string base = MakeClip(recipe);
  ASSERT_FALSE(base.empty());
  const std::string dir = TestDir();
  {
    FILE *srt = std::fopen((dir + "/zoo.srt").c_str(), "w");
    std::fputs("1\n00:00:00,500 --> 00:00:01,500\nHello\n", srt);
    std::fclose(srt);
    FILE *chapters = std::fopen((dir + "/zoo-chapters.txt").c_str(), "w");
    std::fputs(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
               "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n",
               chapters);
    std::fclose(chapters);
  }
  const std::string clip = dir + "/zoo-tracks.mkv";
  std::string err;
  ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", base, "-f", "lavfi", "-i",
                        "sine=frequency=880:duration=2", "-i", dir + "/zoo.srt", "-i", dir + "/zoo-chapters.txt",
                        "-map", "0:v", "-map", "0:a", "-map", "1:a", "-map", "2", "-map_chapters", "3", "-c:v", "copy",
                        "-c:a", "aac", "-c:s", "srt", "-metadata", "creation_time=2024-05-01T10:00:00Z",
                        "-metadata", "location=+38.7223-009.1393/", "-metadata:s:a:0", "language=eng",
                        "-metadata:s:a:1", "language=por", clip},
                       nullptr, &err),
            0)
      << err;
  auto probe = [](const std::string &path) {
    std::string out;
    RunProgram({"ffprobe", "-v", "error", "-show_entries",
                "stream=codec_type,codec_name:stream_tags=language:format_tags=creation_time:chapter_tags=title", "-of",
                "compact=p=0", path},
               &out);
    return out;
  };
  struct Case {
    const char *name;
    std::string output;
    std::vector<std::string> args;
    std::vector<std::string> present, absent;
    std::string note;
  } cases[] = {
      {"Matroska holds it all", dir + "/o-tracks.mkv", {},
       {"codec_name=aac|codec_type=audio|tag:language=eng", "codec_name=aac|codec_type=audio|tag:language=por",
        "codec_name=subrip|codec_type=subtitle", "tag:title=One", "tag:title=Two", "creation_time=2024-05-01"},
       {}, ""},
      {"MP4 cannot hold SubRip", dir + "/o-tracks.mp4", {},
       {"tag:language=por", "tag:title=Two", "creation_time=2024-05-01"}, {"subrip"},
       "the mp4 container cannot hold the clip's subtitle track (subrip): left out"},
      {"--strip gives a bare file", dir + "/o-stripped.mkv", {"--strip"}, {"codec_type=video"},
       {"language=por", "subrip", "tag:title=One", "creation_time"}, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {TITLEFX_COMMAND, "render", "--input", clip, "--at", "0.2", "--speed", "0",
                                     "--hang", "0", "-o", c.output};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string said;
    ASSERT_EQ(RunProgram(args, nullptr, &said), 0) << said;
    const std::string seen = probe(c.output);
    for (const std::string &p : c.present) EXPECT_NE(seen.find(p), std::string::npos) << p << " in\n" << seen;
    for (const std::string &a : c.absent) EXPECT_EQ(seen.find(a), std::string::npos) << a << " in\n" << seen;
    if (!c.note.empty()) {
      EXPECT_NE(said.find(c.note), std::string::npos) << said;
    }
  }
}

}  // namespace
}  // namespace titlefx::testing

namespace titlefx::testing {
namespace {

// The box of the pixels where two pictures differ by much (the title's ink): left, right, top,
// bottom; right below left when none do.
struct InkBox {
  int left = 0, right = -1, top = 0, bottom = -1;
  double aspect() const { return bottom > top ? static_cast<double>(right - left) / (bottom - top) : 0.0; }
};
InkBox InkBetween(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, int w, int h) {
  InkBox box{w, -1, h, -1};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint32_t p = a[static_cast<size_t>(y) * w + x], q = b[static_cast<size_t>(y) * w + x];
      int most = 0;
      for (int shift : {0, 8, 16}) {
        most = std::max(most, std::abs(static_cast<int>((p >> shift) & 255) - static_cast<int>((q >> shift) & 255)));
      }
      if (most < 80) continue;
      box.left = std::min(box.left, x), box.right = std::max(box.right, x);
      box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

// A clip of non-square pixels keeps its stored size and pixel aspect, and its title shows in the
// shape it has on a square-pixel clip of the same displayed size (320x240): the title is drawn
// on the picture as displayed. Away from the title every stored sample is the clip's own.
TEST(ClipZoo, NonSquarePixelsShowTheTitleInItsOwnShape) {
  auto render = [](const ClipRecipe &recipe, const std::string &outName) {
    const std::string clip = MakeClip(recipe);
    const std::string out = TestDir() + "/" + outName;
    std::string err;
    EXPECT_EQ(RunProgram({TITLEFX_COMMAND, "render", "-q", "--input", clip, "--at", "0.4", "--speed", "0", "--hang",
                          "0", "--font-size", "1", "--title", "ZOO", "--crf", "0", "-o", out},
                         nullptr, &err),
              0)
        << err;
    return std::make_pair(clip, out);
  };
  ClipRecipe square;
  square.name = "zoo-square.mp4";
  square.seconds = 2.0;
  square.audio = false;
  square.width = 320;
  square.height = 240;
  const auto [squareClip, squareOut] = render(square, "o-square.mp4");
  const InkBox squareInk = InkBetween(ReferenceFrames(squareClip, 320, 240)[25],
                                      ReferenceFrames(squareOut, 320, 240)[25], 320, 240);
  ASSERT_GT(squareInk.aspect(), 1.0);

  struct Row {
    const char *name;
    int width, height;
    const char *sar;     // as ffprobe says it
    const char *setsar;  // as the filter takes it
  } rows[] = {
      {"wide pixels (4:3, as HDV and anamorphic DV)", 240, 240, "4:3", "4/3"},
      {"tall pixels (3:4)", 320, 180, "3:4", "3/4"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    ClipRecipe recipe = square;
    recipe.name = std::string("zoo-sar-") + std::to_string(row.width) + "x" + std::to_string(row.height) + ".mp4";
    recipe.width = row.width;
    recipe.height = row.height;
    recipe.extra = {"-vf", std::string("setsar=") + row.setsar};
    const auto [clip, out] = render(recipe, "o-sar-" + std::to_string(row.width) + ".mp4");
    EXPECT_EQ(ProbeStream(out, "v:0", "width,height,sample_aspect_ratio"),
              std::to_string(row.width) + "," + std::to_string(row.height) + "," + row.sar);
    // As displayed: the ink's shape is the square-pixel clip's, within a few percent.
    const InkBox shown = InkBetween(ReferenceFrames(clip, 320, 240)[25], ReferenceFrames(out, 320, 240)[25], 320, 240);
    EXPECT_NEAR(shown.aspect(), squareInk.aspect(), squareInk.aspect() * 0.06)
        << "ink " << shown.right - shown.left << "x" << shown.bottom - shown.top << " against "
        << squareInk.right - squareInk.left << "x" << squareInk.bottom - squareInk.top;
    // As stored: outside the ink (and the few pixels its scaling reaches), the clip's samples.
    const auto in = ReferenceFrames(clip, row.width, row.height), got = ReferenceFrames(out, row.width, row.height);
    ASSERT_EQ(got.size(), in.size());
    EXPECT_TRUE(std::isinf(Psnr(in[5].data(), got[5].data(), row.width, row.height, row.width * 4, row.width * 4)));
    const InkBox stored = InkBetween(in[25], got[25], row.width, row.height);
    int changedOutside = 0;
    for (int y = 0; y < row.height; ++y) {
      for (int x = 0; x < row.width; ++x) {
        const bool near = x >= stored.left - 6 && x <= stored.right + 6 && y >= stored.top - 6 && y <= stored.bottom + 6;
        const size_t i = static_cast<size_t>(y) * row.width + x;
        if (!near && in[25][i] != got[25][i]) ++changedOutside;
      }
    }
    EXPECT_EQ(changedOutside, 0);
  }
}

}  // namespace
}  // namespace titlefx::testing

namespace titlefx::testing {
namespace {

// A PNG sequence over a clip holds the whole clip, numbered from its first frame, with the title
// on its frames; --only-effect keeps the title's frames alone, numbered from the title's first.
TEST(ClipZoo, APngSequenceOverAClipHoldsTheWholeClip) {
  ClipRecipe recipe;
  recipe.name = "zoo-png-base.mp4";
  recipe.seconds = 2.0;
  recipe.audio = false;
  const std::string clip = MakeClip(recipe);
  ASSERT_FALSE(clip.empty());
  const auto in = ReferenceFrames(clip, 160, 120);
  ASSERT_EQ(in.size(), 50u);
  struct Case {
    const char *name;
    std::vector<std::string> args;
    size_t frames;
    size_t firstClipFrame;  // the clip's frame under the sequence's first
  } cases[] = {
      {"the whole clip", {}, 50, 0},
      {"--only-effect", {"--only-effect"}, 30, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = TestDir() + "/png-" + std::to_string(c.frames);
    std::string err;
    ASSERT_EQ(RunProgram({"mkdir", "-p", dir}, nullptr), 0);
    std::vector<std::string> args = {TITLEFX_COMMAND, "render", "-q", "--input", clip, "--at", "0.4", "--speed", "0",
                                     "--hang", "0", "--font-size", "1", "--title", "ZOO", "-o", dir + "/f%04d.png"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(RunProgram(args, nullptr, &err), 0) << err;
    const auto got = ReferenceFrames(dir + "/f%04d.png", 160, 120);
    ASSERT_EQ(got.size(), c.frames);
    // Before and after the title, the clip's pictures; on it, the title.
    for (size_t f = 0; f < got.size(); ++f) {
      const size_t under = f + c.firstClipFrame;
      const bool titled = under >= 10 && under < 40;
      const double psnr = Psnr(in[under].data(), got[f].data(), 160, 120, 640, 640);
      if (titled && under == 25) {
        EXPECT_LT(psnr, 30.0) << "no title on frame " << f;
      } else if (!titled) {
        EXPECT_GT(psnr, 40.0) << "frame " << f;
      }
    }
  }
}

}  // namespace
}  // namespace titlefx::testing

namespace titlefx::testing {
namespace {

// The loudness (root mean square) of a clip's sound track in `language`, from `from` to `to`
// seconds, as FFmpeg decodes it.
double TrackLoudness(const std::string &path, const std::string &language, double from, double to) {
  std::string raw;
  RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:a:m:language:" + language, "-ss",
              std::to_string(from), "-t", std::to_string(to - from), "-ac", "1", "-ar", "8000", "-f", "f32le", "-"},
             &raw);
  const size_t n = raw.size() / sizeof(float);
  if (n == 0) return -1;
  std::vector<float> samples(n);
  std::memcpy(samples.data(), raw.data(), n * sizeof(float));
  double sum = 0;
  for (float v : samples) sum += static_cast<double>(v) * v;
  return std::sqrt(sum / static_cast<double>(n));
}

// Several sound tracks: the title's sound (here the silence of --over-black) goes into the track
// --audio-track chooses, and the others are copied as they are; a track the clip does not have
// is refused in one line.
TEST(ClipZoo, AudioTrackChoosesTheTrackTheTitlesSoundGoesInto) {
  ClipRecipe recipe;
  recipe.name = "zoo-two-tracks-base.mkv";
  recipe.seconds = 2.0;
  const std::string base = MakeClip(recipe);
  ASSERT_FALSE(base.empty());
  const std::string clip = TestDir() + "/zoo-two-tracks.mkv";
  std::string err;
  ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", base, "-f", "lavfi", "-i",
                        "sine=frequency=880:duration=2", "-map", "0:v", "-map", "0:a", "-map", "1:a", "-c:v", "copy",
                        "-c:a", "flac", "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=por", clip},
                       nullptr, &err),
            0)
      << err;
  struct Case {
    const char *name;
    std::vector<std::string> args;
    const char *silenced;  // the track under the title's silence
    const char *kept;      // the track copied
  } cases[] = {
      {"the first track by default", {}, "eng", "por"},
      {"--audio-track 2", {"--audio-track", "2"}, "por", "eng"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = TestDir() + "/o-track-" + c.silenced + ".mkv";
    std::vector<std::string> args = {TITLEFX_COMMAND, "render", "-q", "--input", clip, "--at", "0.4", "--speed", "0",
                                     "--hang", "0", "--over-black", "-o", out};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(RunProgram(args, nullptr, &err), 0) << err;
    std::string tracks;
    RunProgram({"ffprobe", "-v", "error", "-select_streams", "a", "-show_entries", "stream=index", "-of", "csv=p=0",
                out},
               &tracks);
    EXPECT_EQ(std::count(tracks.begin(), tracks.end(), '\n'), 2) << tracks;
    // Under the title (0.4 s to 1.6 s): the chosen track silent, the other as it was.
    EXPECT_LT(TrackLoudness(out, c.silenced, 0.6, 1.4), 0.01);
    EXPECT_GT(TrackLoudness(out, c.kept, 0.6, 1.4), 0.05);
    // Before it, both sound.
    EXPECT_GT(TrackLoudness(out, c.silenced, 0.05, 0.3), 0.05);
  }
  std::string said;
  EXPECT_EQ(RunProgram({TITLEFX_COMMAND, "render", "-q", "--input", clip, "--audio-track", "3", "-o",
                        TestDir() + "/o-track-3.mkv"},
                       nullptr, &said),
            2);
  EXPECT_NE(said.find("has 2 sound tracks: there is no --audio-track 3"), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

}  // namespace
}  // namespace titlefx::testing

namespace titlefx::testing {
namespace {

// The 8-bit luma plane of frame `n` of a clip, as FFmpeg decodes it (width x height bytes).
std::vector<uint8_t> Luma8(const std::string &path, int n, int width, int height) {
  std::string raw;
  RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-vf", "select=eq(n\\," + std::to_string(n) + ")",
              "-frames:v", "1", "-pix_fmt", "yuv420p", "-f", "rawvideo", "-"},
             &raw);
  std::vector<uint8_t> luma(static_cast<size_t>(width) * height);
  if (raw.size() >= luma.size()) std::memcpy(luma.data(), raw.data(), luma.size());
  return luma;
}

// An odd-sized 4:2:0 clip (161x121): kept at its size by an encoder that takes it (FFV1), and
// written at the nearest size H.264 takes (160x120, its cropping counting in pairs of pixels in
// 4:2:0) with a note naming both, never cut without a word.
TEST(ClipZoo, AnOddSizedClipKeepsItsSizeWhereTheCodecCan) {
  const std::string clip = TestDir() + "/zoo-odd.mkv";
  std::string err;
  ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=161x121:rate=25:duration=2", "-pix_fmt", "yuv420p", "-c:v", "ffv1", clip},
                       nullptr, &err),
            0)
      << err;
  ASSERT_EQ(ProbeStream(clip, "v:0", "width,height,pix_fmt"), "161,121,yuv420p");
  struct Case {
    const char *name;
    std::string out;
    std::string video;
    int width, height;
    std::string note;
  } cases[] = {
      {"FFV1 in Matroska: the size kept", "o-odd.mkv", "ffv1,161,121,yuv420p", 161, 121, ""},
      {"H.264 in MP4: the nearest size it takes", "o-odd.mp4", "h264,160,120,yuv420p", 160, 120,
       "libx264 video in yuv420p takes no odd sizes: the clip's 161x121 is written as 160x120, its last column and row "
       "left out"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = TestDir() + "/" + c.out;
    std::string said;
    ASSERT_EQ(RunProgram({TITLEFX_COMMAND, "render", "--input", clip, "--at", "0.4", "--speed", "0", "--hang", "0",
                          "--font-size", "1", "--title", "ZOO", "--crf", "0", "-o", out},
                         nullptr, &said),
              0)
        << said;
    EXPECT_EQ(ProbeStream(out, "v:0", "codec_name,width,height,pix_fmt"), c.video);
    if (c.note.empty()) {
      EXPECT_EQ(said.find("note:"), std::string::npos) << said;
    } else {
      EXPECT_NE(said.find(c.note), std::string::npos) << said;
    }
    // Away from the title, every luma sample the clip's (of its top left, where cropped); on
    // it, the title's ink, a line of text wider than tall.
    for (int f : {5, 25, 45}) {
      const auto in = Luma8(clip, f, 161, 121), got = Luma8(out, f, c.width, c.height);
      int differing = 0, left = c.width, right = -1, top = c.height, bottom = -1;
      for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
          const int a = in[static_cast<size_t>(y) * 161 + x], b = got[static_cast<size_t>(y) * c.width + x];
          if (a == b) continue;
          ++differing;
          if (std::abs(a - b) < 60) continue;
          left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
        }
      }
      if (f != 25) {
        EXPECT_EQ(differing, 0) << "frame " << f;
      } else {
        EXPECT_GT(differing, 30) << "no title on frame 25";
        EXPECT_GT(right - left, 2 * (bottom - top)) << left << "-" << right << " x " << top << "-" << bottom;
      }
    }
  }
}

}  // namespace
}  // namespace titlefx::testing

namespace titlefx::testing {
namespace {

// Clips the output cannot take as they are: a clear one-line refusal before anything is written,
// or a note naming what is converted or left out, never a silent loss.
TEST(ClipZoo, BadInputIsRefusedInOneLineOrNoted) {
  ClipRecipe recipe;
  recipe.name = "zoo-bad-base.mp4";
  recipe.seconds = 2.0;
  recipe.audio = false;
  const std::string base = MakeClip(recipe);
  ASSERT_FALSE(base.empty());
  const std::string dir = TestDir();
  std::string err;
  // A display matrix of 45 degrees: no turn by quarters, no mirror.
  const std::string skewed = dir + "/zoo-rot45.mov";
  ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", base, "-c", "copy", "-metadata:s:v:0",
                        "rotate=45", skewed},
                       nullptr, &err),
            0)
      << err;
  // 4:1:0 chroma, which no H.264 encoder takes.
  const std::string yuv410 = dir + "/zoo-410.mkv";
  ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                        "testsrc=size=160x120:rate=25:duration=2", "-pix_fmt", "yuv410p", "-c:v", "ffv1", yuv410},
                       nullptr, &err),
            0)
      << err;
  // A font attached, which MP4 cannot hold.
  const std::string attached = dir + "/zoo-attached.mkv";
  ASSERT_EQ(RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", base, "-attach",
                        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "-metadata:s:t",
                        "mimetype=application/x-truetype-font", "-c", "copy", attached},
                       nullptr, &err),
            0)
      << err;
  struct Case {
    const char *name;
    std::string clip;
    std::string out;
    int status;
    std::string said;  // the one line (refusal) or the note
    std::string video;  // ffprobe: codec_name,pix_fmt of the output; empty: no output
  } cases[] = {
      {"a display matrix that is no turn or mirror", skewed, "o-rot45.mp4", 2,
       "its display matrix is neither a turn by quarters nor a mirror", ""},
      {"a pixel format H.264 takes none of", yuv410, "o-410.mp4", 0,
       "note: libx264 takes no yuv410p: the video is written as yuv420p, the nearest it takes", "h264,yuv420p"},
      {"a track MP4 cannot hold", attached, "o-attached.mp4", 0,
       "note: the mp4 container cannot hold the clip's attachment track (ttf): left out", "h264,yuv420p"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = dir + "/" + c.out;
    std::string said;
    EXPECT_EQ(RunProgram({TITLEFX_COMMAND, "render", "--input", c.clip, "--at", "0.4", "--speed", "0", "--hang", "0",
                          "--crf", "0", "-o", out},
                         nullptr, &said),
              c.status)
        << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    FILE *written = std::fopen(out.c_str(), "rb");
    if (c.video.empty()) {
      EXPECT_EQ(written, nullptr) << "a refused render wrote " << out;
      EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    } else {
      EXPECT_EQ(ProbeStream(out, "v:0", "codec_name,pix_fmt"), c.video);
      // Nothing else lost: the whole clip, its frames away from the title as they were (their
      // luma; chroma converted where the format is).
      std::string frames;
      RunProgram({"ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames",
                  "-select_streams", "v:0", "-of", "csv=p=0", out},
                 &frames);
      EXPECT_EQ(Trim(frames), "50");
      EXPECT_EQ(Luma8(c.clip, 5, 160, 120), Luma8(out, 5, 160, 120));
    }
    if (written != nullptr) std::fclose(written);
  }
}

}  // namespace
}  // namespace titlefx::testing

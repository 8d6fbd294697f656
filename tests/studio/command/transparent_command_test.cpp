// --transparent as a user runs it: PNGs that carry the title's coverage in their alpha, read back
// by FFmpeg's own ffmpeg, and laid over a clip with FFmpeg's overlay filter.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/studio/support/programs.h"
#include "tests/studio/support/test_files.h"

namespace titlefx::studio {
namespace {

using testing::ListDir;
using testing::ReadAll;

struct Outcome {
  // No program returns -1 as its exit status, so an Outcome that no run has filled in passes
  // neither for success (0) nor for a refusal (2).
  int exitCode = -1;
  std::string err;
};

// Gives each test a directory of its own, where the programs leave their files for the test to
// read back. The helpers delete their scratch files before they return, so listing the directory
// shows what the test itself made; the refusal test relies on that.
class TransparentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X's in place, so this must be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/titlefx_transparent_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the files go first. A test that filled a
    // subdirectory would leave both behind.
    for (const auto &n : ListDir(dir_)) std::remove((dir_ + "/" + n).c_str());
    rmdir(dir_.c_str());
  }

  // Runs a program (the command unless `program` names another), its standard output to `out`.
  Outcome Run(std::vector<std::string> args, const char *program = TITLEFX_COMMAND,
              const std::string &out = "/dev/null") {
    // The list is a copy, so putting the program in front leaves the caller's arguments as they
    // were.
    args.insert(args.begin(), program);
    const std::string err = dir_ + "/stderr";
    Outcome run;
    run.exitCode = testing::WaitForProgram(testing::StartProgram(args, out, err));
    // Read only after the program has ended, so the text is whole. The file name is the same for
    // each run, so two runs in one fixture must not overlap.
    run.err = ReadAll(err);
    std::remove(err.c_str());
    return run;
  }

  // An image decoded by ffmpeg into raw pixels of `format` (rgba, rgb24), and what ffprobe says
  // it holds.
  std::string Decode(const std::string &image, const char *format, const std::vector<std::string> &filter = {}) {
    const std::string raw = dir_ + "/decoded.raw";
    std::vector<std::string> args = {"-v", "error", "-y", "-i", image};
    // The filter arguments stand after the input and before the output file, where ffmpeg takes
    // them as options of the output.
    args.insert(args.end(), filter.begin(), filter.end());
    // Raw video has no header: one frame is width x height x bytes per pixel, so a 320x180 rgba
    // image gives 230400 bytes. Callers check that size before they index.
    args.insert(args.end(), {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", format, raw});
    Outcome run = Run(args, "ffmpeg");
    // A googletest ASSERT returns without a value and cannot stand in a function that returns a
    // string. After a failure here the caller still gets whatever was read, and its own size check
    // stops it.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string bytes = ReadAll(raw);
    std::remove(raw.c_str());
    return bytes;
  }
  // Reports the format as stored in the file. Decode cannot show this, because it converts to
  // whatever format it is asked for.
  std::string PixelFormat(const std::string &image) {
    const std::string out = dir_ + "/probe.txt";
    // With p=0 the csv writer leaves out the section name, so a single stream prints just its
    // format, such as "rgba", and a line end.
    Run({"-v", "error", "-show_entries", "stream=pix_fmt", "-of", "csv=p=0", image}, "ffprobe", out);
    std::string text = ReadAll(out);
    std::remove(out.c_str());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

  std::string dir_;
};

// The pixel tests depend on these values: they look for the colour as the bytes FF, CC, 00 and
// compute sizes and offsets from 320x180. Change them together.
const std::vector<std::string> kTitle = {"--size", "320x180", "--title", "Ada Lovelace", "--subtitle", "Mathematician",
                                         "--color", "#FFCC00"};

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string> &more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST_F(TransparentTest, ALowerThirdOverNothingCarriesItsCoverageInAlpha) {
  const std::string still = dir_ + "/lower.png";
  Outcome run = Run(With({"render", "-q", "--transparent", "--style", "4", "--frame", "75", "-o", still}, kTitle));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(PixelFormat(still), "rgba");
  const std::string rgba = Decode(still, "rgba");
  ASSERT_EQ(rgba.size(), 320u * 180 * 4);
  // Bytes of a std::string may be signed, so an alpha of 255 could read as -1 without the cast.
  // Pixel (319, 0) has its alpha at byte 319 * 4 + 3 = 1279.
  auto at = [&](int x, int y, int c) { return static_cast<uint8_t>(rgba[(static_cast<size_t>(y) * 320 + x) * 4 + c]); };
  int clear = 0, boxes = 0, text = 0;
  for (int y = 0; y < 180; ++y) {
    for (int x = 0; x < 320; ++x) {
      const int a = at(x, y, 3);
      clear += a == 0;
      boxes += a >= 120 && a <= 135;  // the boxes' own alpha, about half
      text += a == 255 && at(x, y, 0) == 0xFF && at(x, y, 1) == 0xCC && at(x, y, 2) == 0;
    }
  }
  EXPECT_EQ(at(319, 0, 3), 0);
  // More than 28800 of the 57600 pixels must be fully transparent, so a frame with an opaque
  // background fails.
  EXPECT_GT(clear, 320 * 180 / 2);
  EXPECT_GT(boxes, 500);
  EXPECT_GT(text, 50);
}

TEST_F(TransparentTest, TheEdgesOfTextOverNothingKeepTheTextsOwnColour) {
  // Style 6 stands its text on nothing: where an edge covers partly, alpha is partial and the
  // colour the text's own (straight alpha), not darkened toward black.
  const std::string still = dir_ + "/centred.png";
  Outcome run = Run(With({"thumbnail", "-q", "--transparent", "--style", "6", "-o", still}, kTitle));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(PixelFormat(still), "rgba");
  const std::string rgba = Decode(still, "rgba");
  ASSERT_EQ(rgba.size(), 320u * 180 * 4);
  // Premultiplied colour would scale the text's colour down with its alpha: no partial pixel
  // would hold #FFCC00 itself.
  int edges = 0;
  for (size_t i = 0; i < rgba.size(); i += 4) {
    const int a = static_cast<uint8_t>(rgba[i + 3]);
    // Opaque pixels hold the same colour whether it is straight or premultiplied, and empty ones
    // show no text, so only partly covered pixels can tell the two apart.
    if (a == 0 || a == 255) continue;
    // At alpha 128, straight colour still reads 255, 204, 0, while premultiplied colour would read
    // about 128, 102, 0 and not be counted.
    edges += static_cast<uint8_t>(rgba[i]) == 0xFF && static_cast<uint8_t>(rgba[i + 1]) == 0xCC &&
             static_cast<uint8_t>(rgba[i + 2]) == 0;
  }
  EXPECT_GT(edges, 20);
}

TEST_F(TransparentTest, LaidOverAClipWithFfmpegsOverlayItLooksAsTheTitleRenderedOnTheClip) {
  const std::string clip = dir_ + "/clip.mkv";
  // FFV1 is lossless, so both routes start from the same pixels. Six seconds at 30 frames a second
  // make 180 frames, enough to include frame 75.
  ASSERT_EQ(Run({"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=6", "-c:v",
                 "ffv1", clip},
                "ffmpeg")
                .exitCode,
            0);
  const std::string title = dir_ + "/title.png", burnt = dir_ + "/burnt.png", laid = dir_ + "/laid.png";
  // The frame number here, in the burnt render and in the select filter below must stay the same,
  // or the comparison sets different moments side by side.
  Outcome run = Run(With({"render", "-q", "--transparent", "--style", "4", "--frame", "75", "-o", title}, kTitle));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  run = Run(With({"render", "-q", "--input", clip, "--style", "4", "--frame", "75", "-o", burnt}, kTitle));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Composited in RGB: overlay's own default, 4:2:0, would halve the colour's resolution first.
  run = Run({"-v", "error", "-y", "-i", clip, "-i", title, "-filter_complex",
             "[0]select=eq(n\\,75),format=rgb24[v];[v][1]overlay=format=rgb,format=rgb24", "-frames:v", "1", laid},
            "ffmpeg");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string a = Decode(burnt, "rgb24"), b = Decode(laid, "rgb24");
  ASSERT_EQ(a.size(), 320u * 180 * 3);
  // Equal sizes keep the loop, which runs over a, inside b as well.
  ASSERT_EQ(b.size(), a.size());
  double squares = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // The subtraction is done in int, so 10 - 12 gives -2 and does not wrap around.
    const double d = static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i]);
    squares += d * d;
  }
  const double mse = squares / static_cast<double>(a.size());
  // Identical images have no error to divide by, so 99 stands in for an infinite ratio. The 60 dB
  // limit means a mean square error below about 0.065, as when one channel value in sixteen is off
  // by one.
  const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
  // What remains is 8-bit rounding: the title's colour divided by its alpha and multiplied back.
  EXPECT_GT(psnr, 60) << psnr;
}

TEST_F(TransparentTest, EveryVideoFormatWithAlphaReadsBackWithTheTitlesCoverage) {
  struct Case {
    // Empty flags leave the codec to the command's choice for the file's extension.
    const char *name;
    std::vector<std::string> flags;
    const char *codec, *pixelFormat;  // as ffprobe reads them back
    std::vector<std::string> decoder;  // FFmpeg's own VP9 decoder drops the alpha
  } cases[] = {
      {"prores.mov", {}, "prores", "yuva444p12le", {}},
      {"animation.mov", {"--codec", "qtrle"}, "qtrle", "argb", {}},
      {"vp9.webm", {}, "vp9", "yuv420p", {"-c:v", "libvpx-vp9"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string video = dir_ + "/" + c.name;
    Outcome run = Run(With(With({"render", "-q", "--transparent", "--style", "4", "--speed", "0.2", "--hang", "0.2",
                                 "-o", video},
                                kTitle),
                           c.flags));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string probe = dir_ + "/probe.txt";
    Run({"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name,pix_fmt", "-of", "csv=p=0",
         video},
        "ffprobe", probe);
    // The VP9 file reads as plain yuv420p even with alpha, since WebM keeps the alpha beside the
    // main picture. For that case only the decoded pixels below prove the coverage.
    EXPECT_EQ(ReadAll(probe), std::string(c.codec) + "," + c.pixelFormat + "\n");
    // A frame of the hold, its alpha: nothing, the boxes' half, the text's whole.
    std::vector<std::string> args = c.decoder;
    // The decoder option comes before -i, where -c:v picks the decoder of the input; after it, the
    // same option would pick an encoder.
    args.insert(args.end(), {"-v", "error", "-y"});
    const std::string raw = dir_ + "/frame.raw";
    std::vector<std::string> decode = args;
    decode.insert(decode.end(), {"-i", video, "-vf", "select=eq(n\\,20),format=rgba", "-frames:v", "1", "-f",
                                 "rawvideo", raw});
    ASSERT_EQ(Run(decode, "ffmpeg").exitCode, 0);
    const std::string rgba = ReadAll(raw);
    std::remove(raw.c_str());
    ASSERT_EQ(rgba.size(), 320u * 180 * 4);
    int clear = 0, half = 0, whole = 0;
    // Starts at byte 3 and steps by 4, so it visits the alpha of each pixel and nothing else.
    for (size_t i = 3; i < rgba.size(); i += 4) {
      const int a = static_cast<uint8_t>(rgba[i]);
      clear += a == 0;
      // A wider band than the 120 to 135 used for the still, as lossy coding and pixel format
      // conversion may shift the values a little.
      half += a >= 118 && a <= 137;
      whole += a == 255;
    }
    EXPECT_EQ(static_cast<uint8_t>(rgba[3]), 0);
    EXPECT_GT(clear, 320 * 180 / 2);
    EXPECT_GT(half, 500);
    EXPECT_GT(whole, 20);
  }
}

// Video with alpha is drawn frame-parallel: whatever the number of drawing threads, the same
// file (ProRes, Animation) or, for WebM, whose muxer stamps each file with a fresh identifier,
// the same decoded frames, alpha included.
TEST_F(TransparentTest, VideoWithAlphaIsTheSameWhateverTheThreads) {
  struct Case {
    const char *name;
    std::vector<std::string> flags;
    // Chooses what is compared: the bytes of the file, or all its frames decoded to rgba.
    bool sameFile;
    std::vector<std::string> decoder;
  } cases[] = {
      {"prores.mov", {}, true, {}},
      {"animation.mov", {"--codec", "qtrle"}, true, {}},
      {"vp9.webm", {}, false, {"-c:v", "libvpx-vp9"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> made;
    for (const char *threads : {"1", "4"}) {
      // The thread count goes into the name, giving "1prores.mov" and "4prores.mov", so neither
      // run can find the other's file.
      const std::string video = dir_ + "/" + threads + c.name;
      Outcome run = Run(With(With({"render", "-q", "--transparent", "--style", "4", "--speed", "0.2", "--hang", "0.1",
                                   "--threads", threads, "-o", video},
                                  kTitle),
                             c.flags));
      ASSERT_EQ(run.exitCode, 0) << run.err;
      if (c.sameFile) {
        made.push_back(ReadAll(video));
      } else {
        const std::string raw = dir_ + "/frames.raw";
        std::vector<std::string> decode = c.decoder;
        decode.insert(decode.end(), {"-v", "error", "-y", "-i", video, "-f", "rawvideo", "-pix_fmt", "rgba", raw});
        ASSERT_EQ(Run(decode, "ffmpeg").exitCode, 0);
        made.push_back(ReadAll(raw));
        std::remove(raw.c_str());
      }
      std::remove(video.c_str());
    }
    // Two empty results would compare as equal, so a run that yielded nothing has to fail here.
    ASSERT_FALSE(made[0].empty());
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both binary strings when they
    // differ.
    EXPECT_TRUE(made[0] == made[1]) << "one thread and four differ";
  }
}

TEST_F(TransparentTest, FormatsWithoutAlphaAndContradictionsAreRefusedInOneLine) {
  const std::string table = dir_ + "/names.csv";
  { FILE *f = std::fopen(table.c_str(), "w"); std::fputs("title\nAda\n", f); std::fclose(f); }
  // The message is a part of the expected error text, not the whole line.
  struct Case {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"render", "--transparent", "-o", dir_ + "/t.mp4"},
       "the mp4 container holds no video with alpha here: with --transparent write ProRes 4444 (.mov, --codec "
       "prores_ks, the default), QuickTime Animation (.mov, --codec qtrle), VP9 with alpha (.webm, --codec "
       "libvpx-vp9) or PNG"},
      {{"render", "--transparent", "-o", dir_ + "/t.mov", "--codec", "libx264"}, "libx264 video cannot carry alpha"},
      {{"render", "--transparent", "-o", dir_ + "/t.avi"}, "the avi container holds no video with alpha"},
      {{"render", "--transparent", "--over-black", "--frame", "1", "-o", dir_ + "/t.png"}, "not over black: choose one"},
      {{"render", "--transparent", "--input", table, "--frame", "1", "-o", dir_ + "/t.png"}, "it takes no --input"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    Outcome run = Run(c.args);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The first line end must be the last character, which makes the error exactly one line. Empty
    // text would pass, since npos equals size_t 0 - 1, but the search for the message above
    // already fails on it.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  }
  // A batch refuses it before anything renders, naming the row.
  Outcome failed = Run({"batch", table, "--transparent", "-o", dir_ + "/{title}.mp4"});
  EXPECT_EQ(failed.exitCode, 2) << failed.err;
  EXPECT_NE(failed.err.find("names.csv row 1: the mp4 container holds no video with alpha"), std::string::npos)
      << failed.err;
  EXPECT_EQ(failed.err.find('\n'), failed.err.size() - 1) << failed.err;
  // With the table alone in the directory, no output was started for the row, not even a partial
  // file.
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"names.csv"});
  // A batch of transparent stills, and a table row that asks for it.
  { FILE *f = std::fopen(table.c_str(), "w"); std::fputs("title,transparent\nAda,yes\nAlan,no\n", f); std::fclose(f); }
  Outcome run = Run({"batch", "-q", table, "-o", dir_ + "/{title}.png", "--size", "64x36"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Each row's own transparent column decides, so one batch writes both kinds of PNG.
  EXPECT_EQ(PixelFormat(dir_ + "/Ada.png"), "rgba");
  EXPECT_EQ(PixelFormat(dir_ + "/Alan.png"), "rgb24");
  run = Run({"batch", "-q", table, "-o", dir_ + "/{title}.mov", "--size", "64x36", "--speed", "0", "--hang", "0"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The default codec for .mov also follows the row: one with alpha for Ada, one without for Alan.
  EXPECT_EQ(PixelFormat(dir_ + "/Ada.mov"), "yuva444p12le");  // ProRes 4444 with alpha
  EXPECT_EQ(PixelFormat(dir_ + "/Alan.mov"), "yuv420p");      // H.264
  // Numbered frames too, every one of them.
  run = Run({"render", "-q", "--transparent", "--speed", "0", "--hang", "0", "--size", "64x36", "-o",
             dir_ + "/seq%02d.png"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  int frames = 0;
  for (const std::string &name : ListDir(dir_)) {
    // rfind from position 0 matches only at the start of the name, which passes over the table and
    // the batch outputs still in the directory.
    if (name.rfind("seq", 0) != 0) continue;
    ++frames;
    EXPECT_EQ(PixelFormat(dir_ + "/" + name), "rgba") << name;
  }
  // Without this count the loop would pass when no numbered file was written. Even with speed and
  // hang at 0, the title must give more than one frame.
  EXPECT_GT(frames, 1);
}

}  // namespace
}  // namespace titlefx::studio

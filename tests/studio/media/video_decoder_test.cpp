// The clip decoder against FFmpeg's own decode of generated clips: frame-exact by timestamps,
// the same pictures whatever the order of requests, clear errors for files that are not clips.
#include "studio/media/video_convert.h"
#include "studio/media/video_decoder.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "tests/studio/support/video_test_clips.h"

namespace titlefx::studio {
namespace {

using testing::ClipRecipe;
using testing::MakeClip;
using testing::Psnr;
using testing::ReferenceFrames;

class QuietFfmpeg : public ::testing::Environment {
 public:
  void SetUp() override { av_log_set_level(AV_LOG_QUIET); }
};
const auto *const kQuiet = ::testing::AddGlobalTestEnvironment(new QuietFfmpeg);

// The ARGB picture of one frame at a size, through the decoder and a converter.
struct Served {
  ArgbImage image;
  std::vector<uint32_t> Packed() const {
    std::vector<uint32_t> out(static_cast<size_t>(image.width()) * image.height());
    for (int y = 0; y < image.height(); ++y) {
      std::memcpy(out.data() + static_cast<size_t>(y) * image.width(),
                  image.pixels() + static_cast<size_t>(y) * image.rowBytes(),
                  static_cast<size_t>(image.width()) * 4);
    }
    return out;
  }
};

std::vector<uint32_t> Serve(VideoDecoder &decoder, PictureConverter &converter, int64_t frame,
                            int width, int height) {
  Picture picture;
  Status s = decoder.Frame(frame, &picture);
  EXPECT_TRUE(s.ok()) << s.message;
  if (!s.ok()) return {};
  Served served;
  EXPECT_TRUE(served.image.Allocate(width, height).ok());
  s = converter.ToArgb(*picture, width, height, served.image.pixels(), served.image.rowBytes());
  EXPECT_TRUE(s.ok()) << s.message;
  return served.Packed();
}

double PackedPsnr(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, int width,
                  int height) {
  return Psnr(a.data(), b.data(), width, height, width * 4, width * 4);
}

std::unique_ptr<VideoDecoder> OpenOrFail(const std::string &path) {
  std::unique_ptr<VideoDecoder> decoder;
  Status s = VideoDecoder::Open(path, &decoder);
  EXPECT_TRUE(s.ok()) << path << ": " << s.message;
  return decoder;
}

ClipRecipe Mp4Clip() {
  ClipRecipe recipe;
  recipe.name = "gop10.mp4";
  return recipe;
}

TEST(VideoDecoderTest, ReportsWhatClipsHold) {
  struct Case {
    ClipRecipe recipe;
    int fpsNum, fpsDen;
    int64_t frames;
    bool audio;
    int sampleRate;
  };
  ClipRecipe ntscMkv;
  ntscMkv.name = "ntsc.mkv";
  ntscMkv.rate = "30000/1001";
  ntscMkv.seconds = 2.0;
  ntscMkv.sampleRate = 44100;
  ClipRecipe silentMov;
  silentMov.name = "silent.mov";
  silentMov.audio = false;
  silentMov.rate = "24";
  silentMov.seconds = 1.5;
  ClipRecipe oddFfv1;
  oddFfv1.name = "odd.mkv";
  oddFfv1.videoCodec = "ffv1";
  oddFfv1.width = 161;
  oddFfv1.height = 91;
  oddFfv1.pixelFormat = "yuv444p";
  oddFfv1.extra = {"-vf", "scale=161:91"};  // testsrc2 itself makes even sizes only
  oddFfv1.seconds = 1.0;
  oddFfv1.audio = false;
  ClipRecipe mpeg4Avi;
  mpeg4Avi.name = "mpeg4.avi";
  mpeg4Avi.videoCodec = "mpeg4";
  mpeg4Avi.seconds = 1.0;
  mpeg4Avi.channels = 1;
  const Case cases[] = {
      {Mp4Clip(), 25, 1, 75, true, 48000},
      {ntscMkv, 30000, 1001, 60, true, 44100},
      {silentMov, 24, 1, 36, false, 0},
      {oddFfv1, 25, 1, 25, false, 0},
      // FFmpeg's own muxing leaves this one without a picture for frame 1, so it spans 26.
      {mpeg4Avi, 25, 1, 26, true, 48000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.recipe.name);
    std::string path = MakeClip(c.recipe);
    ASSERT_FALSE(path.empty());
    auto decoder = OpenOrFail(path);
    ASSERT_TRUE(decoder);
    const ClipInfo &info = decoder->info();
    EXPECT_EQ(info.width, c.recipe.width);
    EXPECT_EQ(info.height, c.recipe.height);
    EXPECT_EQ(info.fpsNum, c.fpsNum);
    EXPECT_EQ(info.fpsDen, c.fpsDen);
    EXPECT_EQ(info.frameCount, c.frames);
    // FFmpeg's pictures, a frame slot each where a picture is missing.
    EXPECT_EQ(info.frameCount,
              static_cast<int64_t>(
                  ReferenceFrames(path, info.width, info.height, c.recipe.name == "mpeg4.avi")
                      .size()));
    EXPECT_NEAR(info.durationSeconds, static_cast<double>(c.frames) * c.fpsDen / c.fpsNum, 1e-9);
    EXPECT_EQ(info.hasAudio, c.audio);
    EXPECT_EQ(info.audioSampleRate, c.sampleRate);
    if (c.audio) {
      EXPECT_EQ(info.audioChannels, c.recipe.channels);
    }
  }
}

// Every picture of a forward pass is FFmpeg's picture of the same number, and not its
// neighbour's: the pictures move from frame to frame, so a frame off would show.
TEST(VideoDecoderTest, ForwardPassIsFfmpegsDecodeFrameForFrame) {
  ClipRecipe ntsc;
  ntsc.name = "ntsc-fwd.mkv";
  ntsc.rate = "30000/1001";
  ntsc.seconds = 2.0;
  ClipRecipe withHole;  // no picture stamped for frame 1: frame 0 stays on screen
  withHole.name = "hole.avi";
  withHole.videoCodec = "mpeg4";
  withHole.seconds = 1.0;
  withHole.channels = 1;
  struct Case {
    ClipRecipe recipe;
    std::vector<int64_t> held;  // frames with no picture of their own: the one before stays
  };
  const Case cases[] = {{Mp4Clip(), {}}, {ntsc, {}}, {withHole, {1}}};
  for (const Case &c : cases) {
    const ClipRecipe &recipe = c.recipe;
    SCOPED_TRACE(recipe.name);
    std::string path = MakeClip(recipe);
    ASSERT_FALSE(path.empty());
    auto decoder = OpenOrFail(path);
    ASSERT_TRUE(decoder);
    const int w = decoder->info().width, h = decoder->info().height;
    auto reference = ReferenceFrames(path, w, h, !c.held.empty());
    ASSERT_EQ(static_cast<int64_t>(reference.size()), decoder->info().frameCount);
    PictureConverter converter;
    std::vector<uint32_t> previous;
    for (size_t n = 0; n < reference.size(); ++n) {
      SCOPED_TRACE("frame " + std::to_string(n));
      auto mine = Serve(*decoder, converter, static_cast<int64_t>(n), w, h);
      ASSERT_EQ(mine.size(), reference[n].size());
      if (std::find(c.held.begin(), c.held.end(), n) != c.held.end()) {
        // FFmpeg's constant-rate fill shows the next picture early; a player and an editor
        // keep the last one on screen.
        EXPECT_TRUE(mine == previous);
        previous = std::move(mine);
        continue;
      }
      double same = PackedPsnr(mine, reference[n], w, h);
      EXPECT_GT(same, 50.0);
      if (n > 0 && reference[n - 1] != reference[n]) {
        EXPECT_LT(PackedPsnr(mine, reference[n - 1], w, h), same - 10);
      }
      if (n + 1 < reference.size() && reference[n + 1] != reference[n]) {
        EXPECT_LT(PackedPsnr(mine, reference[n + 1], w, h), same - 10);
      }
      previous = std::move(mine);
    }
    EXPECT_EQ(decoder->seeks(), 0);
    EXPECT_LE(decoder->picturesDecoded(), decoder->info().frameCount);
  }
}

TEST(VideoDecoderTest, SeekHeavyOrderGivesTheForwardPassPictures) {
  std::string path = MakeClip(Mp4Clip());
  ASSERT_FALSE(path.empty());
  auto forward = OpenOrFail(path);
  ASSERT_TRUE(forward);
  const int w = forward->info().width, h = forward->info().height;
  const int64_t count = forward->info().frameCount;
  PictureConverter converter;
  std::vector<std::vector<uint32_t>> pass;
  for (int64_t n = 0; n < count; ++n) pass.push_back(Serve(*forward, converter, n, w, h));

  // Backwards, jumps across key frames both ways, repeats, neighbours of key frames, the ends.
  std::vector<int64_t> order = {74, 0, 73, 9, 10, 11, 9, 50, 49, 20, 21, 74, 74, 5, 39, 40, 30};
  for (int64_t n = count - 1; n >= 0; n -= 7) order.push_back(n);
  std::mt19937 rng(1234);
  for (int i = 0; i < 40; ++i) order.push_back(std::uniform_int_distribution<int64_t>(0, count - 1)(rng));

  auto seeking = OpenOrFail(path);
  ASSERT_TRUE(seeking);
  for (int64_t n : order) {
    SCOPED_TRACE("frame " + std::to_string(n));
    auto picture = Serve(*seeking, converter, n, w, h);
    ASSERT_EQ(picture.size(), pass[n].size());
    EXPECT_TRUE(picture == pass[n]);
  }
  EXPECT_GT(seeking->seeks(), 10);
  // Each jump decodes from the key frame before it, never from the start: at most one group
  // of pictures (10) plus the decoder's reorder delay per request.
  EXPECT_LT(seeking->picturesDecoded(), static_cast<int64_t>(order.size()) * 14);
}

TEST(VideoDecoderTest, NumbersOutsideTheClipHoldItsEnds) {
  std::string path = MakeClip(Mp4Clip());
  ASSERT_FALSE(path.empty());
  auto decoder = OpenOrFail(path);
  ASSERT_TRUE(decoder);
  const int w = decoder->info().width, h = decoder->info().height;
  const int64_t last = decoder->info().frameCount - 1;
  PictureConverter converter;
  auto first = Serve(*decoder, converter, 0, w, h);
  auto lastPicture = Serve(*decoder, converter, last, w, h);
  struct Case {
    int64_t frame;
    const std::vector<uint32_t> *expected;
  };
  const Case cases[] = {{-1, &first},          {-1000000, &first},     {last + 1, &lastPicture},
                        {last + 500, &lastPicture}, {INT32_MAX, &lastPicture}, {0, &first},
                        {INT64_MAX / 2, &lastPicture}};
  for (const Case &c : cases) {
    SCOPED_TRACE("frame " + std::to_string(c.frame));
    EXPECT_TRUE(Serve(*decoder, converter, c.frame, w, h) == *c.expected);
  }
}

// Scaled on the way to RGB, in one pass: close to FFmpeg's own bicubic scale of its decode.
TEST(VideoDecoderTest, ServesAnySizeAsked) {
  std::string path = MakeClip(Mp4Clip());
  ASSERT_FALSE(path.empty());
  struct Case {
    int width, height;
  };
  const Case cases[] = {{80, 60}, {320, 240}, {97, 33}, {1, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    auto decoder = OpenOrFail(path);
    ASSERT_TRUE(decoder);
    auto reference = ReferenceFrames(path, c.width, c.height);
    ASSERT_FALSE(reference.empty());
    PictureConverter converter;
    for (int64_t n : {0, 13, 40}) {
      auto mine = Serve(*decoder, converter, n, c.width, c.height);
      ASSERT_EQ(mine.size(), static_cast<size_t>(c.width) * c.height);
      for (uint32_t px : mine) ASSERT_EQ(px >> 24, 0xFFu);  // opaque
      EXPECT_GT(PackedPsnr(mine, reference[n], c.width, c.height), 30.0);
    }
  }
}

// Back from ARGB to the encoder's format with the clip's matrix: a picture survives the trip.
TEST(VideoDecoderTest, ConvertsBackToTheClipsFormat) {
  std::string path = MakeClip(Mp4Clip());
  ASSERT_FALSE(path.empty());
  auto decoder = OpenOrFail(path);
  ASSERT_TRUE(decoder);
  Picture picture;
  ASSERT_TRUE(decoder->Frame(17, &picture).ok());
  const int w = picture->width, h = picture->height;
  ArgbImage rgb;
  ASSERT_TRUE(rgb.Allocate(w, h).ok());
  PictureConverter converter;
  ASSERT_TRUE(converter.ToArgb(*picture, w, h, rgb.pixels(), rgb.rowBytes()).ok());

  AVFrame *back = av_frame_alloc();
  back->format = picture->format;
  back->width = w;
  back->height = h;
  ASSERT_EQ(av_frame_get_buffer(back, 0), 0);
  ASSERT_TRUE(converter.FromArgb(rgb.pixels(), rgb.rowBytes(), w, h, ColorimetryOf(*picture), back)
                  .ok());
  double sum = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      double d = picture->data[0][y * picture->linesize[0] + x] - back->data[0][y * back->linesize[0] + x];
      sum += d * d;
    }
  }
  double mse = sum / (w * h);
  EXPECT_GT(mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse), 40.0);
  av_frame_free(&back);
}

// Files that are not clips, or broken ones: a clear message, or pictures that still play.
TEST(VideoDecoderTest, RefusesWhatIsNotAClip) {
  const std::string dir = testing::TestDir();
  std::string good = MakeClip(Mp4Clip());
  ASSERT_FALSE(good.empty());
  std::ifstream in(good, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto write = [&](const std::string &name, const std::string &data) {
    std::ofstream(dir + "/" + name, std::ios::binary) << data;
    return dir + "/" + name;
  };
  std::string wavPath = MakeClip([] {
    ClipRecipe s;
    s.name = "tone-only.wav";
    s.extra = {"-vn"};
    s.videoCodec = "rawvideo";
    return s;
  }());
  ASSERT_FALSE(wavPath.empty());

  struct Case {
    std::string name;
    std::string path;
    std::string says;  // a part of the message
  };
  const Case cases[] = {
      {"missing", dir + "/no-such-clip.mp4", "No such file"},
      {"empty path", "", "no clip"},
      {"folder", dir, "folder"},
      {"empty file", write("empty.mp4", ""), "empty"},
      {"text", write("notes.mp4", std::string(4000, 'x') + "\nnot a clip\n"), "cannot open clip"},
      {"sound only", wavPath, "no video"},
      {"cut in half, index at the end", write("half.mp4", bytes.substr(0, bytes.size() / 2)),
       "cannot open clip"},
      {"pipe", "-", "pipe"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<VideoDecoder> decoder;
    Status s = VideoDecoder::Open(c.path, &decoder);
    EXPECT_FALSE(s.ok());
    EXPECT_FALSE(decoder);
    EXPECT_NE(s.message.find(c.says), std::string::npos) << s.message;
  }
}

// A clip cut short of its index, or with garbage in its body, is refused with a message that
// says so rather than rendered with broken or held pictures in place of the clip's own; the
// pictures served before the damage is met are whole.
TEST(VideoDecoderTest, DamagedClipsAreRefusedWithAReason) {
  ClipRecipe fast = Mp4Clip();
  fast.name = "faststart.mp4";
  fast.extra = {"-movflags", "+faststart"};
  std::string path = MakeClip(fast);
  ASSERT_FALSE(path.empty());
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 20000u);
  const std::string dir = testing::TestDir();

  std::string garbled = bytes;
  std::mt19937 rng(99);
  for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 4000; ++i) {
    garbled[i] = static_cast<char>(rng());
  }
  struct Case {
    std::string name;
    std::string data;
    std::string reason;
  };
  const Case cases[] = {
      // Cut inside a picture: the last packet is damaged before the index runs out.
      {"cut.mp4", bytes.substr(0, bytes.size() * 2 / 3), "damaged"},
      {"garbled.mp4", garbled, "damaged"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(dir + "/" + c.name, std::ios::binary) << c.data;
    std::unique_ptr<VideoDecoder> decoder;
    Status s = VideoDecoder::Open(dir + "/" + c.name, &decoder);
    std::string refusal = s.ok() ? "" : s.message;
    for (int64_t n = 0; s.ok() && n < decoder->info().frameCount; ++n) {
      Picture picture;
      s = decoder->Frame(n, &picture);
      if (s.ok()) {
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->width, decoder->info().width);
      } else {
        refusal = s.message;
      }
    }
    EXPECT_NE(refusal.find(c.reason), std::string::npos) << "refusal: " << refusal;
    EXPECT_NE(refusal.find(c.name), std::string::npos) << "refusal: " << refusal;
  }
}

}  // namespace
}  // namespace titlefx::studio

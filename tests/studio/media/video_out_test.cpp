// Encoded video out: a picture equal to the one before it, for an encoder that codes each picture
// alone, is written as the packet before it again; the file is the one coding every picture
// gives, and it decodes to the same frames.
#include "studio/media/video_out.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "studio/media/media_libraries.h"
#include "studio/media/video_decoder.h"
#include "tests/studio/support/test_files.h"

namespace titlefx::studio {
namespace {

using testing::ReadAll;

constexpr int kWidth = 96, kHeight = 64;

// A frame with alpha: nothing but a half-transparent box at `x` and a line of solid colour.
std::vector<uint32_t> Frame(int x, uint32_t colour) {
  std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight, 0u);
  for (int y = 30; y < 50; ++y) {
    for (int i = x; i < x + 30 && i < kWidth; ++i) pixels[static_cast<size_t>(y) * kWidth + i] = 0x7F202020u;
  }
  for (int i = 0; i < kWidth; ++i) pixels[static_cast<size_t>(52) * kWidth + i] = colour;
  return pixels;
}

// Writes `frames` with alpha to `path` through prores_ks; answers the frames written as repeats.
int64_t WriteClip(const std::string &path, const std::vector<std::vector<uint32_t>> &frames, bool repeat,
                  int encoderThreads) {
  EncodeOptions options;
  options.target = path;
  options.video = {kWidth, kHeight, 30, 1, true};
  options.encoderThreads = encoderThreads;
  options.repeatIdentical = repeat;
  std::unique_ptr<EncodedOut> out;
  Status s = EncodedOut::Open(options, &out);
  EXPECT_TRUE(s.ok()) << s.message;
  if (!s.ok()) return -1;
  for (size_t i = 0; i < frames.size(); ++i) {
    OutputFrame frame;
    frame.pixels = frames[i].data();
    frame.rowBytes = kWidth * 4;
    frame.width = kWidth;
    frame.height = kHeight;
    frame.index = static_cast<int64_t>(i);
    s = out->Write(frame);
    EXPECT_TRUE(s.ok()) << s.message;
  }
  s = out->Finish();
  EXPECT_TRUE(s.ok()) << s.message;
  return out->framesRepeated();  // those still waiting for a late packet are written by Finish
}

// Every frame of a clip, decoded: its planes' samples, one string a frame.
std::vector<std::string> DecodeAll(const std::string &path, int64_t frames) {
  std::unique_ptr<VideoDecoder> decoder;
  Status s = VideoDecoder::Open(path, &decoder, 1);
  EXPECT_TRUE(s.ok()) << s.message;
  std::vector<std::string> decoded;
  if (!s.ok()) return decoded;
  EXPECT_EQ(decoder->info().frameCount, frames);
  for (int64_t n = 0; n < frames; ++n) {
    Picture picture;
    s = decoder->Frame(n, &picture);
    EXPECT_TRUE(s.ok()) << s.message;
    if (!s.ok()) break;
    const auto format = static_cast<AVPixelFormat>(picture->format);
    std::string samples;
    for (int p = 0; p < av_pix_fmt_count_planes(format); ++p) {
      const int bytes = av_image_get_linesize(format, picture->width, p);
      for (int y = 0; y < picture->height; ++y) {
        samples.append(reinterpret_cast<const char *>(picture->data[p] + static_cast<ptrdiff_t>(y) * picture->linesize[p]),
                       static_cast<size_t>(bytes));
      }
    }
    decoded.push_back(std::move(samples));
  }
  return decoded;
}

class RepeatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RequireMediaLibraries().ok());
    char name[] = "/tmp/titlefx_video_out_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    for (const char *f : {"/coded.mov", "/repeated.mov"}) std::remove((dir_ + f).c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_;
};

TEST_F(RepeatTest, ProResPicturesEqualToTheOneBeforeAreThePacketBeforeAgain) {
  // Empty frames, a hold, a change, a hold again, and the first picture back after others.
  const std::vector<uint32_t> empty(static_cast<size_t>(kWidth) * kHeight, 0u);
  const auto a = Frame(10, 0xFFFFCC00u), b = Frame(40, 0xFFFFCC00u), c = Frame(40, 0x80FF0000u);
  const std::vector<std::vector<uint32_t>> frames = {empty, empty, a, a, a, b, c, c, a, empty};
  const int64_t repeats = 4;  // frames 1, 3, 4 and 7
  // One encoder thread, and several (whose packets come out some frames late).
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    const std::string coded = dir_ + "/coded.mov", repeated = dir_ + "/repeated.mov";
    EXPECT_EQ(WriteClip(coded, frames, false, threads), 0);
    EXPECT_EQ(WriteClip(repeated, frames, true, threads), repeats);
    // The very packets the encoder gives, in the same file.
    const std::string codedBytes = ReadAll(coded);
    ASSERT_FALSE(codedBytes.empty());
    EXPECT_TRUE(codedBytes == ReadAll(repeated)) << "the files differ";
    // And decoded: the same frames, frame for frame, each hold a copy of its first picture.
    const auto fromCoded = DecodeAll(coded, static_cast<int64_t>(frames.size()));
    const auto fromRepeated = DecodeAll(repeated, static_cast<int64_t>(frames.size()));
    ASSERT_EQ(fromCoded.size(), frames.size());
    ASSERT_EQ(fromRepeated.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_TRUE(fromCoded[i] == fromRepeated[i]) << "frame " << i;
    EXPECT_TRUE(fromRepeated[0] == fromRepeated[1]);
    EXPECT_TRUE(fromRepeated[2] == fromRepeated[4]);
    EXPECT_FALSE(fromRepeated[4] == fromRepeated[5]);
    EXPECT_FALSE(fromRepeated[5] == fromRepeated[6]);  // only alpha and colour of a line differ
  }
}

}  // namespace
}  // namespace titlefx::studio

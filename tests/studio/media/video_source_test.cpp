// The clip as the host's GetFrame, MixAudio and ReleaseFrame: the same pictures whatever the
// order of requests, the frame's own sound at the bundle's volume, every lent frame accounted.
#include "studio/media/video_source.h"

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "studio/media/media_input.h"
#include "tests/studio/support/video_test_clips.h"

namespace titlefx::studio {
namespace {

using testing::ClipRecipe;
using testing::MakeClip;

class QuietFfmpeg : public ::testing::Environment {
 public:
  void SetUp() override { av_log_set_level(AV_LOG_QUIET); }
};
const auto *const kQuiet = ::testing::AddGlobalTestEnvironment(new QuietFfmpeg);

const std::string &Clip() {
  static const std::string path = [] {
    ClipRecipe recipe;
    recipe.name = "source-clip.mp4";
    recipe.seconds = 3.0;
    return MakeClip(recipe);
  }();
  return path;
}

std::unique_ptr<ClipFrameSource> Open(const ClipSourceOptions &options = {}) {
  std::unique_ptr<ClipFrameSource> source;
  Status s = ClipFrameSource::Open(Clip(), options, &source);
  EXPECT_TRUE(s.ok()) << s.message;
  return source;
}

// The pixels of a lent world, row by row.
std::vector<uint32_t> Pixels(GWorldPtr world) {
  Rect bounds{};
  GetPortBounds(world, &bounds);
  const int w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
  PixMapHandle map = GetGWorldPixMap(world);
  const auto *base = static_cast<const uint8_t *>(GetPixBaseAddr(map));
  const int32_t rowBytes = GetPixRowBytes(map);
  std::vector<uint32_t> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) std::memcpy(&out[static_cast<size_t>(y) * w], base + y * rowBytes, w * 4);
  return out;
}

std::vector<uint32_t> LendAndReturn(ClipFrameSource &source, int32_t frame, int w, int h) {
  LentFrame lent;
  Status s = source.Lend(frame, w, h, &lent);
  EXPECT_TRUE(s.ok()) << s.message;
  if (!s.ok()) return {};
  EXPECT_EQ(lent.volume, 256);
  Rect bounds{};
  GetPortBounds(lent.world, &bounds);
  EXPECT_EQ(bounds.right - bounds.left, w);
  EXPECT_EQ(bounds.bottom - bounds.top, h);
  auto pixels = Pixels(lent.world);
  EXPECT_TRUE(source.Return(lent.cookie).ok());
  return pixels;
}

TEST(ClipFrameSourceTest, SeekHeavyOrderGivesTheForwardPassFrames) {
  auto forward = Open();
  ASSERT_TRUE(forward);
  const int64_t count = forward->frameCount();
  ASSERT_EQ(count, 75);
  std::vector<std::vector<uint32_t>> pass;
  for (int32_t n = 0; n < count; ++n) pass.push_back(LendAndReturn(*forward, n, 160, 120));
  EXPECT_EQ(forward->seeks(), 0);

  std::vector<int32_t> order = {74, 3, 60, 59, 10, 9, 11, 40, 0, 74, 20, 21, 5, 66};
  std::mt19937 rng(5);
  for (int i = 0; i < 30; ++i) order.push_back(std::uniform_int_distribution<int32_t>(0, 74)(rng));
  auto seeking = Open();
  ASSERT_TRUE(seeking);
  for (int32_t n : order) {
    SCOPED_TRACE("frame " + std::to_string(n));
    EXPECT_TRUE(LendAndReturn(*seeking, n, 160, 120) == pass[n]);
  }
  EXPECT_GT(seeking->seeks(), 5);
  // Past the end the last picture holds; before the start the first.
  EXPECT_TRUE(LendAndReturn(*seeking, 500, 160, 120) == pass[74]);
  EXPECT_TRUE(LendAndReturn(*seeking, -3, 160, 120) == pass[0]);
  EXPECT_EQ(seeking->Outstanding(), 0);
}

// MixAudio adds the lent frame's own samples at volume/256 into the output frame's slot.
// A clip's bytes served from memory read as the file does: the same length, pictures and sound,
// with no file behind them; each reader of the bytes keeps its own place, and they outlive
// their withdrawal for the handles already open.
TEST(ClipFrameSourceTest, AClipServedFromMemoryReadsAsItsFile) {
  std::ifstream in(Clip(), std::ios::binary);
  auto bytes = std::make_shared<std::vector<uint8_t>>((std::istreambuf_iterator<char>(in)),
                                                      std::istreambuf_iterator<char>());
  ASSERT_GT(bytes->size(), 1000u);
  const std::string name = std::string(kMemoryClipPrefix) + "source-clip.mp4";
  ServeClipFromMemory(name, bytes);
  std::unique_ptr<ClipFrameSource> fromMemory;
  Status s = ClipFrameSource::Open(name, {}, &fromMemory);
  ServeClipFromMemory(name, nullptr);
  ASSERT_TRUE(s.ok()) << s.message;
  auto fromFile = Open();
  ASSERT_TRUE(fromFile);
  EXPECT_EQ(fromMemory->frameCount(), fromFile->frameCount());
  EXPECT_EQ(fromMemory->clip().width, fromFile->clip().width);
  EXPECT_EQ(fromMemory->hasAudio(), fromFile->hasAudio());
  for (int32_t frame : {0, 37, 5, 74}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    EXPECT_EQ(LendAndReturn(*fromMemory, frame, 80, 60), LendAndReturn(*fromFile, frame, 80, 60));
    AudioMix a, b;
    a.samples.assign(1920 * 2, 0.0f);
    b.samples.assign(1920 * 2, 0.0f);
    for (auto [source, slot] : {std::pair{fromMemory.get(), &a}, std::pair{fromFile.get(), &b}}) {
      LentFrame lent;
      ASSERT_TRUE(source->Lend(frame, 80, 60, &lent).ok());
      ASSERT_TRUE(source->Mix(lent.cookie, 256, slot).ok());
      ASSERT_TRUE(source->Return(lent.cookie).ok());
    }
    EXPECT_EQ(a.samples, b.samples);
  }
  // Withdrawn: the name is a file nobody has.
  std::unique_ptr<ClipFrameSource> gone;
  EXPECT_FALSE(ClipFrameSource::Open(name, {}, &gone).ok());
  // Bytes that are no clip: refused in words, like a file.
  ServeClipFromMemory(name, std::make_shared<std::vector<uint8_t>>(bytes->begin(), bytes->begin() + 200));
  s = ClipFrameSource::Open(name, {}, &gone);
  ServeClipFromMemory(name, nullptr);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message.find(name), std::string::npos) << s.message;
}

TEST(ClipFrameSourceTest, MixesTheLentFramesSoundAtTheVolumeAsked) {
  auto source = Open();
  ASSERT_TRUE(source);
  ASSERT_TRUE(source->hasAudio());
  ASSERT_EQ(source->sampleRate(), 48000);
  std::unique_ptr<AudioReader> reader;
  ASSERT_TRUE(AudioReader::Open(Clip(), 48000, 2, source->clip().startSeconds, &reader).ok());
  struct Case {
    int32_t frame;
    int volume;
    float gain;
  };
  const Case cases[] = {{10, 256, 1.0f}, {11, 128, 0.5f}, {40, 512, 2.0f}, {41, 0, 0.0f}, {2, 64, 0.25f}};
  for (const Case &c : cases) {
    SCOPED_TRACE("frame " + std::to_string(c.frame) + " volume " + std::to_string(c.volume));
    const int count = source->clock().SampleCount(c.frame);
    ASSERT_EQ(count, 1920);  // 48000 / 25
    std::vector<float> expected(static_cast<size_t>(count) * 2);
    ASSERT_TRUE(reader->Read(source->clock().FirstSample(c.frame), count, expected.data()).ok());
    AudioMix slot;
    slot.samples.assign(expected.size(), 0.0f);
    LentFrame lent;
    ASSERT_TRUE(source->Lend(c.frame, 80, 60, &lent).ok());
    ASSERT_TRUE(source->Mix(lent.cookie, c.volume, &slot).ok());
    ASSERT_TRUE(source->Mix(lent.cookie, c.volume, nullptr).ok());  // no output track: nothing
    ASSERT_TRUE(source->Return(lent.cookie).ok());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(slot.samples[i], expected[i] * c.gain) << i;
  }
}

TEST(ClipFrameSourceTest, AccountsForEveryLentFrame) {
  auto source = Open();
  ASSERT_TRUE(source);
  LentFrame a, b;
  ASSERT_TRUE(source->Lend(5, 160, 120, &a).ok());
  ASSERT_TRUE(source->Lend(6, 64, 48, &b).ok());
  EXPECT_EQ(source->Outstanding(), 2);
  AudioMix slot;
  int stranger = 0;
  EXPECT_EQ(source->Return(&stranger).code, kHostParamError);
  EXPECT_EQ(source->Mix(&stranger, 256, &slot).code, kHostParamError);
  EXPECT_TRUE(source->Return(a.cookie).ok());
  EXPECT_EQ(source->Return(a.cookie).code, kHostParamError);  // twice
  EXPECT_TRUE(source->Return(b.cookie).ok());
  EXPECT_EQ(source->Outstanding(), 0);
  struct Bad {
    int width, height;
  };
  for (const Bad &bad : {Bad{0, 10}, Bad{10, 0}, Bad{-4, 4}, Bad{40000, 10}}) {
    LentFrame lent;
    EXPECT_EQ(source->Lend(1, bad.width, bad.height, &lent).code, kHostParamError);
  }
  EXPECT_EQ(source->Lend(1, 16, 16, nullptr).code, kHostParamError);
  EXPECT_EQ(source->Outstanding(), 0);
}

// A provided frame is lent without decoding or seeking; once withdrawn, it is decoded again.
TEST(ClipFrameSourceTest, LendsProvidedFramesWithoutDecoding) {
  auto source = Open();
  ASSERT_TRUE(source);
  auto other = Open();
  ASSERT_TRUE(other);
  ClipFrameSource::Fetched fetched;
  ASSERT_TRUE(other->Fetch(70, &fetched).ok());
  ASSERT_TRUE(fetched.picture != nullptr && fetched.audio != nullptr);
  EXPECT_EQ(fetched.audio->count, 1920);
  source->Provide(70, fetched);
  const int64_t decoded = source->picturesDecoded();
  auto pixels = LendAndReturn(*source, 70, 160, 120);
  EXPECT_EQ(source->picturesDecoded(), decoded);
  EXPECT_EQ(source->seeks(), 0);
  EXPECT_EQ(source->Withdraw(70), nullptr);  // nothing kept without keepLent
  EXPECT_TRUE(LendAndReturn(*source, 70, 160, 120) == pixels);
  EXPECT_GT(source->picturesDecoded(), decoded);
  EXPECT_EQ(source->Withdraw(70), nullptr);  // twice: nothing
  // Kept: the picture lent comes back with the withdrawal, as the bundle saw it.
  source->Provide(70, fetched, true);
  EXPECT_TRUE(LendAndReturn(*source, 70, 160, 120) == pixels);
  std::unique_ptr<ArgbImage> kept = source->Withdraw(70);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->width(), 160);
  EXPECT_EQ(std::memcmp(kept->pixels(), pixels.data(), 160 * 4), 0);
  source->Recycle(std::move(kept));
  EXPECT_EQ(source->Outstanding(), 0);
}

// At another frame rate the host's frame N is the clip's picture on screen at N / rate.
TEST(ClipFrameSourceTest, MapsAnotherRateOntoTheClipsFrames) {
  struct Case {
    int num, den;
    int64_t frames;
    std::vector<std::pair<int64_t, int64_t>> hostToClip;
  };
  const Case cases[] = {
      {25, 1, 75, {{0, 0}, {1, 1}, {74, 74}}},
      {50, 1, 150, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {149, 75}}},
      {30000, 1001, 90, {{0, 0}, {6, 5}, {30, 25}, {89, 74}}},
      {10, 1, 30, {{0, 0}, {1, 3}, {2, 5}, {29, 73}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den));
    ClipSourceOptions options;
    options.fpsNum = c.num;
    options.fpsDen = c.den;
    auto source = Open(options);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->frameCount(), c.frames);
    for (auto [host, clip] : c.hostToClip) EXPECT_EQ(source->ClipFrameOf(host), clip) << host;
    EXPECT_EQ(source->clock().SampleCount(0), static_cast<int>(48000LL * c.den / c.num));
  }
}

}  // namespace
}  // namespace titlefx::studio

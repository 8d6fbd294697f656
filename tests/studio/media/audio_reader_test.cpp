// A clip's sound read by frame slots against FFmpeg's own decode of the same clip: the same
// samples read through, by jumps, resampled, delayed, mono; silence where there is none.
#include "studio/media/audio_reader.h"

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>

#include "studio/media/audio_track.h"
#include "studio/media/video_decoder.h"
#include "tests/studio/support/video_test_clips.h"

namespace titlefx::studio {
namespace {

using testing::ClipRecipe;
using testing::MakeClip;
using testing::ReferenceAudio;

class QuietFfmpeg : public ::testing::Environment {
 public:
  void SetUp() override { av_log_set_level(AV_LOG_QUIET); }
};
const auto *const kQuiet = ::testing::AddGlobalTestEnvironment(new QuietFfmpeg);

std::unique_ptr<AudioReader> OpenReader(const std::string &path, int rate, int channels) {
  std::unique_ptr<VideoDecoder> decoder;
  Status s = VideoDecoder::Open(path, &decoder);
  EXPECT_TRUE(s.ok()) << s.message;
  if (!s.ok()) return nullptr;
  std::unique_ptr<AudioReader> reader;
  s = AudioReader::Open(path, rate, channels, decoder->info().startSeconds, &reader);
  EXPECT_TRUE(s.ok()) << s.message;
  return reader;
}

// The whole timeline read frame slot by frame slot, `extra` slots past the clip's end.
std::vector<float> ReadBySlots(AudioReader &reader, const FrameClock &clock, int64_t frames) {
  std::vector<float> all;
  for (int64_t n = 0; n < frames; ++n) {
    std::vector<float> slot(static_cast<size_t>(clock.SampleCount(n)) * reader.channels());
    Status s = reader.Read(clock.FirstSample(n), clock.SampleCount(n), slot.data());
    EXPECT_TRUE(s.ok()) << s.message;
    all.insert(all.end(), slot.begin(), slot.end());
  }
  return all;
}

float MaxDifference(const std::vector<float> &a, const std::vector<float> &b, size_t from,
                    size_t to) {
  float worst = 0;
  for (size_t i = from; i < to && i < a.size() && i < b.size(); ++i) {
    worst = std::max(worst, std::fabs(a[i] - b[i]));
  }
  return worst;
}

double Rms(const std::vector<float> &a, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(a[i]) * a[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0;
}

TEST(AudioReaderTest, ChoosesAWorkingRateAacCarries) {
  struct Case {
    int clip, working;
  };
  const Case cases[] = {{48000, 48000}, {44100, 44100}, {96000, 96000}, {22050, 22050},
                        {8000, 8000},   {11025, 11025}, {192000, 48000}, {37800, 48000},
                        {0, 48000},     {-1, 48000}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.clip);
    EXPECT_EQ(WorkingSampleRate(c.clip), c.working);
  }
}

// Read through by frame slots, the samples are FFmpeg's own, lined up with the first picture
// (in Matroska the sound's clock starts a little before the first picture: the encoder's
// priming), then silence past the end.
TEST(AudioReaderTest, ReadingThroughGivesFfmpegsDecode) {
  struct Case {
    ClipRecipe recipe;
    int fpsNum, fpsDen;
  };
  ClipRecipe mp4;
  mp4.name = "sound.mp4";
  ClipRecipe ntsc;
  ntsc.name = "sound-ntsc.mkv";
  ntsc.rate = "30000/1001";
  ntsc.sampleRate = 44100;
  ntsc.seconds = 2.0;
  const Case cases[] = {{mp4, 25, 1}, {ntsc, 30000, 1001}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.recipe.name);
    std::string path = MakeClip(c.recipe);
    ASSERT_FALSE(path.empty());
    std::unique_ptr<VideoDecoder> decoder;
    ASSERT_TRUE(VideoDecoder::Open(path, &decoder).ok());
    // The generated sound's clock starts at 0: the reader's sample 0 is FFmpeg's `lag`.
    const size_t lag =
        static_cast<size_t>(std::llround(decoder->info().startSeconds * c.recipe.sampleRate)) * 2;
    auto reader = OpenReader(path, c.recipe.sampleRate, 2);
    ASSERT_TRUE(reader);
    FrameClock clock(c.recipe.sampleRate, c.fpsNum, c.fpsDen);
    const int64_t frames = static_cast<int64_t>(c.recipe.seconds * c.fpsNum / c.fpsDen) + 10;
    std::vector<float> mine = ReadBySlots(*reader, clock, frames);
    std::vector<float> reference = ReferenceAudio(path, c.recipe.sampleRate, 2);
    ASSERT_GT(reference.size(), static_cast<size_t>(c.recipe.sampleRate));
    ASSERT_GT(mine.size() + lag, reference.size());
    reference.erase(reference.begin(), reference.begin() + lag);
    EXPECT_LT(MaxDifference(mine, reference, 0, reference.size()), 1e-6f);
    EXPECT_GT(Rms(mine, 0, reference.size()), 0.05);  // the tone (at 1/8 of full scale)
    EXPECT_EQ(Rms(mine, reference.size(), mine.size()), 0.0);  // silence past the end
    EXPECT_EQ(reader->seeks(), 0);
  }
}

TEST(AudioReaderTest, JumpsGiveTheSameSamplesAsReadingThrough) {
  ClipRecipe recipe;
  recipe.name = "sound-jumps.mp4";
  recipe.seconds = 6.0;
  std::string path = MakeClip(recipe);
  ASSERT_FALSE(path.empty());
  FrameClock clock(48000, 25, 1);
  const int64_t frames = 150;
  auto through = OpenReader(path, 48000, 2);
  ASSERT_TRUE(through);
  std::vector<float> all = ReadBySlots(*through, clock, frames + 5);

  std::vector<int64_t> order = {149, 0, 148, 75, 10, 11, 9, 120, 60, 61, 62, 140, 3, 154, 2};
  std::mt19937 rng(7);
  for (int i = 0; i < 30; ++i) order.push_back(std::uniform_int_distribution<int64_t>(0, 154)(rng));
  auto jumping = OpenReader(path, 48000, 2);
  ASSERT_TRUE(jumping);
  for (int64_t n : order) {
    SCOPED_TRACE("frame " + std::to_string(n));
    const int count = clock.SampleCount(n);
    std::vector<float> slot(static_cast<size_t>(count) * 2);
    ASSERT_TRUE(jumping->Read(clock.FirstSample(n), count, slot.data()).ok());
    size_t at = static_cast<size_t>(clock.FirstSample(n)) * 2;
    std::vector<float> expected(all.begin() + at, all.begin() + at + slot.size());
    EXPECT_LT(MaxDifference(slot, expected, 0, slot.size()), 1e-6f);
  }
  EXPECT_GT(jumping->seeks(), 5);
}

// Sound that starts late is silence until it starts; a mono clip reaches both channels at
// unity; a clip at a rate the output does not use is resampled.
TEST(AudioReaderTest, PlacesConvertsAndResamples) {
  ClipRecipe late;
  late.name = "sound-late.mp4";
  late.audioDelaySeconds = 0.5;
  ClipRecipe mono;
  mono.name = "sound-mono.mp4";
  mono.channels = 1;
  ClipRecipe cd;
  cd.name = "sound-44k.mp4";
  cd.sampleRate = 44100;
  struct Case {
    ClipRecipe recipe;
    int rate;          // read at
    int referenceChannels;
    float tolerance;   // against FFmpeg's decode at the same rate
  };
  const Case cases[] = {{late, 48000, 2, 1e-6f}, {mono, 48000, 1, 1e-6f}, {cd, 48000, 2, 2e-3f}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.recipe.name);
    std::string path = MakeClip(c.recipe);
    ASSERT_FALSE(path.empty());
    auto reader = OpenReader(path, c.rate, 2);
    ASSERT_TRUE(reader);
    FrameClock clock(c.rate, 25, 1);
    std::vector<float> mine = ReadBySlots(*reader, clock, 75);
    std::vector<float> reference = ReferenceAudio(path, c.rate, c.referenceChannels);
    ASSERT_FALSE(reference.empty());
    const size_t frames = std::min(mine.size() / 2, reference.size() / c.referenceChannels);
    ASSERT_GT(frames, static_cast<size_t>(c.rate * 2));
    float worst = 0;
    for (size_t i = 0; i < frames; ++i) {
      for (int ch = 0; ch < 2; ++ch) {
        float ref = reference[i * c.referenceChannels + (c.referenceChannels == 1 ? 0 : ch)];
        worst = std::max(worst, std::fabs(mine[i * 2 + ch] - ref));
      }
    }
    EXPECT_LT(worst, c.tolerance);
    if (c.recipe.audioDelaySeconds > 0) {
      size_t silentUntil = static_cast<size_t>(c.recipe.audioDelaySeconds * c.rate * 0.9) * 2;
      EXPECT_EQ(Rms(mine, 0, silentUntil), 0.0);
      EXPECT_GT(Rms(mine, static_cast<size_t>(c.rate) * 2, static_cast<size_t>(c.rate) * 4), 0.05);
    }
  }
}

TEST(AudioReaderTest, RefusesClipsWithoutSound) {
  ClipRecipe silent;
  silent.name = "no-sound.mp4";
  silent.audio = false;
  std::string path = MakeClip(silent);
  ASSERT_FALSE(path.empty());
  struct Case {
    std::string path;
    int rate, channels;
    std::string says;
  };
  const Case cases[] = {
      {path, 48000, 2, "no sound"},
      {testing::TestDir() + "/missing.mp4", 48000, 2, "cannot open"},
      {path, 0, 2, "cannot be read at"},
      {path, 48000, 0, "cannot be read at"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.says);
    std::unique_ptr<AudioReader> reader;
    Status s = AudioReader::Open(c.path, c.rate, c.channels, 0.0, &reader);
    EXPECT_FALSE(s.ok());
    EXPECT_FALSE(reader);
    EXPECT_NE(s.message.find(c.says), std::string::npos) << s.message;
  }
}

// A sound header that claims a rate no sound has (here a WAV file's, as a damaged clip can) is
// refused in words when the sound is read, not after the resampler has tried to build a filter
// for it and run out of memory.
TEST(AudioReaderTest, RefusesSoundAtARateNoSoundHas) {
  auto le32 = [](std::string &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto le16 = [](std::string &b, uint16_t v) {
    b.push_back(static_cast<char>(v & 0xFF));
    b.push_back(static_cast<char>(v >> 8));
  };
  struct Case {
    uint32_t rate;
    bool readable;
  };
  const Case cases[] = {{44100, true}, {524288001u, false}, {2000000, false}, {500, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz");
    const std::string pcm(4000 * 2 * 2, '\x10');  // 4000 frames of 16-bit stereo
    std::string wav = "RIFF";
    le32(wav, static_cast<uint32_t>(36 + pcm.size()));
    wav += "WAVEfmt ";
    le32(wav, 16);
    le16(wav, 1);  // PCM
    le16(wav, 2);
    le32(wav, c.rate);
    le32(wav, c.rate * 4u);
    le16(wav, 4);
    le16(wav, 16);
    wav += "data";
    le32(wav, static_cast<uint32_t>(pcm.size()));
    wav += pcm;
    const std::string path = testing::TestDir() + "/rate-" + std::to_string(c.rate) + ".wav";
    {
      std::ofstream out(path, std::ios::binary);
      out.write(wav.data(), static_cast<std::streamsize>(wav.size()));
    }
    std::unique_ptr<AudioReader> reader;
    Status s = AudioReader::Open(path, 48000, 2, 0.0, &reader);
    if (s.ok()) {
      std::vector<float> slot(1600 * 2);
      s = reader->Read(0, 1600, slot.data());
    }
    EXPECT_EQ(s.ok(), c.readable) << s.message;
    if (!c.readable) {
      EXPECT_NE(s.message.find("claims a rate of " + std::to_string(c.rate) + " Hz"), std::string::npos)
          << s.message;
    }
  }
}

}  // namespace
}  // namespace titlefx::studio

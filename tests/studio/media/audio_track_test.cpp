// Which samples belong to which frame, and mixing a frame's sound into its slot.
#include "studio/media/audio_track.h"

#include <gtest/gtest.h>

#include <string>

namespace titlefx::studio {
namespace {

// Adds up the sample counts slot by slot and requires each slot to start exactly at the running
// sum, so rounding may move a sample between neighbours but not lose one. At 48000 Hz and
// 30000/1001 a frame lasts 1601.6 samples: the counts are 1601 or 1602, and 30000 frames span
// exactly 48048000.
TEST(FrameClockTest, SlotsTileTheTrackAtAnyRate) {
  struct Case {
    int rate, fpsNum, fpsDen;
    int64_t frames;     // frames checked from 0
    int64_t total;      // samples they span
    int minCount, maxCount;
  };
  const Case cases[] = {
      {48000, 30, 1, 300, 480000, 1600, 1600},
      {48000, 25, 1, 250, 480000, 1920, 1920},
      {44100, 25, 1, 100, 176400, 1764, 1764},
      {48000, 30000, 1001, 30000, 48048000, 1601, 1602},
      {44100, 24000, 1001, 24000, 44144100, 1839, 1840},
      {8000, 60, 1, 60, 8000, 133, 134},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz at " + std::to_string(c.fpsNum) + "/" +
                 std::to_string(c.fpsDen));
    FrameClock clock(c.rate, c.fpsNum, c.fpsDen);
    EXPECT_EQ(clock.FirstSample(0), 0);
    EXPECT_EQ(clock.FirstSample(c.frames), c.total);
    int64_t sum = 0;
    for (int64_t n = 0; n < c.frames; ++n) {
      int count = clock.SampleCount(n);
      ASSERT_GE(count, c.minCount);
      ASSERT_LE(count, c.maxCount);
      ASSERT_EQ(clock.FirstSample(n), sum);  // no gap, no overlap
      sum += count;
    }
    EXPECT_EQ(sum, c.total);
  }
}

// Asks about the first sample of a frame, its last, and the one just after it, since an off-by-one
// in the inverse shows at those edges. At 1601.6 samples a frame, four boundaries in five are
// rounded, so the inverse has to agree with that rounding, for negative frames too.
TEST(FrameClockTest, FindsTheFrameOfASample) {
  FrameClock clock(48000, 30000, 1001);
  const int64_t frames[] = {0, 1, 2, 4, 5, 999, 1000, 29999, 30000, 1234567, -1, -2, -1000};
  for (int64_t frame : frames) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    int64_t first = clock.FirstSample(frame);
    int64_t count = clock.SampleCount(frame);
    EXPECT_EQ(clock.FrameOfSample(first), frame);
    EXPECT_EQ(clock.FrameOfSample(first + count - 1), frame);
    EXPECT_EQ(clock.FrameOfSample(first + count), frame + 1);
  }
  // Frames before 0 come before sample 0.
  EXPECT_LT(clock.FirstSample(-1), 0);
  EXPECT_EQ(clock.FirstSample(-1) + clock.SampleCount(-1), 0);
}

AudioMix Slot(int frames, int channels, float fill) {
  AudioMix mix;
  mix.channels = channels;
  mix.samples.assign(static_cast<size_t>(frames) * channels, fill);
  return mix;
}

// Every interleaved sample gets its own nonzero value, 0.001, 0.002 and so on, so a swapped
// channel, a shifted frame or a sample left out changes the result.
ClipAudio Ramp(int frames, int channels) {
  ClipAudio clip;
  clip.count = frames;
  clip.channels = channels;
  for (int i = 0; i < frames * channels; ++i) clip.samples.push_back(0.001f * (i + 1));
  return clip;
}

TEST(MixIntoTest, AddsTheFramesSoundAtVolumeOver256) {
  struct Case {
    int volume;
    float gain;
  };
  // Gain is volume / 256, so 64 gives 0.25 and 512 doubles the sound; a negative volume counts as
  // silence and does not invert the samples.
  const Case cases[] = {{256, 1.0f}, {128, 0.5f}, {255, 255.0f / 256.0f}, {64, 0.25f},
                        {512, 2.0f}, {0, 0.0f},  {-20, 0.0f}};
  const ClipAudio clip = Ramp(100, 2);
  for (const Case &c : cases) {
    SCOPED_TRACE("volume " + std::to_string(c.volume));
    AudioMix slot = Slot(100, 2, 0.0f);
    MixInto(clip, c.volume, &slot);
    for (size_t i = 0; i < slot.samples.size(); ++i) {
      ASSERT_FLOAT_EQ(slot.samples[i], clip.samples[i] * c.gain) << "sample " << i;
    }
  }
  // At unity the sound passes bit for bit.
  AudioMix slot = Slot(100, 2, 0.0f);
  MixInto(clip, kUnityVolume, &slot);
  EXPECT_EQ(slot.samples, clip.samples);
}

TEST(MixIntoTest, MixesOnTopAndStaysInsideBothBuffers) {
  // Two mixes add; what is already in the slot stays under them.
  AudioMix slot = Slot(10, 2, 0.25f);
  ClipAudio clip = Ramp(10, 2);
  MixInto(clip, 256, &slot);
  MixInto(clip, 128, &slot);
  for (size_t i = 0; i < slot.samples.size(); ++i) {
    // The gains add to 1 + 0.5: the first sample, 0.001, ends as 0.25 + 0.001 + 0.0005 = 0.2515.
    EXPECT_FLOAT_EQ(slot.samples[i], 0.25f + clip.samples[i] * 1.5f);
  }

  struct Case {
    const char *name;
    int slotFrames, slotChannels, clipFrames, clipChannels, clipCount;
  };
  const Case cases[] = {
      {"clip shorter", 10, 2, 6, 2, 6},
      {"clip longer", 6, 2, 10, 2, 10},
      {"mono clip into stereo", 10, 2, 10, 1, 10},
      {"stereo clip into mono", 10, 1, 10, 2, 10},
      {"count beyond the samples", 10, 2, 4, 2, 9},
      {"empty slot", 0, 2, 10, 2, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    AudioMix s = Slot(c.slotFrames, c.slotChannels, 0.0f);
    ClipAudio a = Ramp(c.clipFrames, c.clipChannels);
    // Overrides the count Ramp set, so that one case claims 9 frames while its buffer holds 4.
    a.count = c.clipCount;
    MixInto(a, 256, &s);
    const int frames = std::min({c.slotFrames, c.clipFrames, c.clipCount});
    // Channels are matched by index, with no spreading or downmix: a mono clip fills only channel
    // 0 of a stereo slot, and a mono slot takes only channel 0 of a stereo clip.
    const int channels = std::min(c.slotChannels, c.clipChannels);
    for (int i = 0; i < c.slotFrames; ++i) {
      for (int ch = 0; ch < c.slotChannels; ++ch) {
        float expected = (i < frames && ch < channels) ? a.samples[i * c.clipChannels + ch] : 0.0f;
        ASSERT_EQ(s.samples[i * c.slotChannels + ch], expected) << i << "/" << ch;
      }
    }
    // Mixing must not resize the slot, even for a longer clip.
    EXPECT_EQ(s.samples.size(), static_cast<size_t>(c.slotFrames) * c.slotChannels);
  }
  MixInto(clip, 256, nullptr);  // nothing to mix into: nothing happens
}

}  // namespace
}  // namespace titlefx::studio

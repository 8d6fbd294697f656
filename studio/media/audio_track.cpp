#include "studio/media/audio_track.h"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <algorithm>

namespace titlefx::studio {

FrameClock::FrameClock(int sampleRate, int fpsNum, int fpsDen)
    : sampleRate_(std::max(1, sampleRate)), fpsNum_(std::max(1, fpsNum)),
      fpsDen_(std::max(1, fpsDen)) {}

int64_t FrameClock::FirstSample(int64_t frame) const {
  // frame * rate * fpsDen / fpsNum, rounded towards minus infinity (exact in 128 bits).
  return av_rescale_rnd(frame, static_cast<int64_t>(sampleRate_) * fpsDen_, fpsNum_,
                        AV_ROUND_DOWN);
}

int FrameClock::SampleCount(int64_t frame) const {
  return static_cast<int>(FirstSample(frame + 1) - FirstSample(frame));
}

int64_t FrameClock::FrameOfSample(int64_t sample) const {
  // The largest frame whose first sample is at or before `sample`.
  int64_t frame = av_rescale_rnd(sample, fpsNum_, static_cast<int64_t>(sampleRate_) * fpsDen_,
                                 AV_ROUND_DOWN);
  while (FirstSample(frame + 1) <= sample) ++frame;
  while (FirstSample(frame) > sample) --frame;
  return frame;
}

void MixInto(const ClipAudio &clip, int volume, AudioMix *into) {
  if (into == nullptr || volume <= 0 || into->channels < 1 || clip.channels < 1) return;
  const float gain = static_cast<float>(volume) / static_cast<float>(kUnityVolume);
  const int channels = std::min(clip.channels, into->channels);
  const size_t intoFrames = into->samples.size() / static_cast<size_t>(into->channels);
  const size_t clipFrames = std::min(static_cast<size_t>(std::max(clip.count, 0)),
                                     clip.samples.size() / static_cast<size_t>(clip.channels));
  const size_t frames = std::min(intoFrames, clipFrames);
  for (size_t i = 0; i < frames; ++i) {
    const float *src = clip.samples.data() + i * clip.channels;
    float *dst = into->samples.data() + i * into->channels;
    for (int c = 0; c < channels; ++c) dst[c] += src[c] * gain;
  }
}

}  // namespace titlefx::studio

/*
 * audio_track.h: which samples belong to which video frame, and mixing a frame's sound.
 *
 * The output track is cut into one slot a video frame (studio/hosting/frame_source.h's AudioMix): frame
 * N owns the samples from FirstSample(N) up to FirstSample(N + 1), where FirstSample(N) is
 * N * rate / fps rounded down. The slots tile the track with no gap and no overlap whatever the
 * rates (29.97 fps at 48 kHz alternates 1601 and 1602 samples), so frames may be rendered and
 * mixed on several threads at once, each into its own slot, and written in order.
 *
 * A frame's slot starts silent; the host adds the clip's sound of the frame into it at the
 * volume the bundle asks (MixAudio, volume/256), or at unity for frames outside the title that
 * pass unchanged. A frame the bundle mixes nothing into stays silent.
 */
#ifndef TITLEFX_STUDIO_AUDIO_TRACK_H
#define TITLEFX_STUDIO_AUDIO_TRACK_H

#include <cstdint>
#include <vector>

#include "studio/hosting/frame_source.h"

namespace titlefx::studio {

class FrameClock {
 public:
  FrameClock(int sampleRate, int fpsNum, int fpsDen);

  // The first sample of frame `frame` (any integer; negative frames come before sample 0).
  int64_t FirstSample(int64_t frame) const;
  // The samples that frame `frame` owns.
  int SampleCount(int64_t frame) const;
  // The frame that owns sample `sample`.
  int64_t FrameOfSample(int64_t sample) const;

  int sampleRate() const { return sampleRate_; }

 private:
  int sampleRate_;
  int fpsNum_;
  int fpsDen_;
};

// The clip's sound under one frame, in the working format (interleaved float).
struct ClipAudio {
  int64_t firstSample = 0;  // its position on the clip's timeline
  int count = 0;            // sample frames
  int channels = 2;
  std::vector<float> samples;  // count * channels
};

// Unity gain for MixInto: the bundle's full volume.
constexpr int kUnityVolume = 256;

// Adds `clip` at volume/256 into `into`, sample for sample from the start of both (a slot and
// the clip's sound of the same frame span the same time); channels beyond the narrower of the
// two and samples beyond the shorter are left alone. A negative volume mixes nothing.
void MixInto(const ClipAudio &clip, int volume, AudioMix *into);

}  // namespace titlefx::studio

#endif

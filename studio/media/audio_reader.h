/*
 * audio_reader.h: a clip's sound on the video's timeline, in the host's one working format.
 *
 * An AudioReader decodes a clip's audio with libavcodec and converts it with libswresample to
 * interleaved 32-bit float samples at one rate and channel count (the working format), and
 * answers any run of samples by its position on the video's timeline: sample 0 is the sound at
 * the time of the clip's first picture (ClipInfo::startSeconds). Where the clip has no sound
 * (before its audio starts, in a gap, after it ends) the answer is silence.
 *
 * Reading forward streams: only the samples from the last read onwards are kept, so memory
 * stays flat in the clip's length. A read behind that point, or far ahead of the decoder, seeks
 * (with a little pre-roll so that the decoder's state is complete at the target) and gives the
 * same samples as reading through.
 *
 * Mono clips reach both channels at unity; other layouts go through libswresample's downmix.
 *
 * Threads: one caller at a time.
 */
#ifndef TITLEFX_STUDIO_AUDIO_READER_H
#define TITLEFX_STUDIO_AUDIO_READER_H

#include <cstdint>
#include <memory>
#include <string>

#include "studio/hosting/status.h"

namespace titlefx::studio {

// The working rate for a clip sounding at `clipRate`: the clip's own when AAC can carry it
// (no resampling), 48000 otherwise.
int WorkingSampleRate(int clipRate);

class AudioReader {
 public:
  // Opens the best audio stream of `path` (the one that goes with its video), to be read at
  // `sampleRate` with `channels` channels; `originSeconds` is the time of timeline sample 0
  // in the file's clock. Fails with a message when the file has no audio or cannot be decoded.
  // `streamIndex` (when not -1) names the file's stream to read instead.
  static Status Open(const std::string &path, int sampleRate, int channels, double originSeconds,
                     std::unique_ptr<AudioReader> *out, int streamIndex = -1);
  ~AudioReader();
  AudioReader(const AudioReader &) = delete;
  AudioReader &operator=(const AudioReader &) = delete;

  int sampleRate() const;
  int channels() const;

  // Writes `count` sample frames (count * channels floats, interleaved) of the timeline from
  // sample `first` into `out`; silence where the clip has none. Fails only when the file can
  // no longer be read or seeked.
  Status Read(int64_t first, int count, float *out);

  int64_t seeks() const;

 private:
  struct Impl;
  explicit AudioReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace titlefx::studio

#endif

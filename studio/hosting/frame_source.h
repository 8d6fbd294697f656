/*
 * frame_source.h: where the video under a title comes from.
 *
 * The host's GetFrame, MixAudio and ReleaseFrame callbacks are served by one FrameSource per
 * session. A source lends, for a host frame number, a graphics world of exactly the size asked
 * holding that frame of the video under the title, with the frame's audio volume (256 is unity)
 * and a cookie; the cookie comes back through Mix (the frame's audio, at volume/256, added into
 * the output frame's AudioMix) and through Return, which takes the frame back. The host pairs
 * every Lend with one Return; a frame the bundle never handed back is returned by the host
 * itself when the call ends, and reported.
 *
 * Threads: frames may be drawn on several threads at once, so Lend, Mix and Return may be called
 * concurrently, each thread with its own frames. A source answers frames in any order.
 *
 * Plugging in a new source (a decoded clip, an adapter's input frame): derive from FrameSource,
 * answer Lend with a world made by NewGWorld or NewGWorldFromPtr (a decoded buffer wrapped with
 * no copy), keep whatever the cookie needs until Return, and hand the source to the Session
 * (session.h) through SessionOptions::frameSource. FilledFrameSource below is the simplest
 * complete example.
 */
#ifndef TITLEFX_STUDIO_FRAME_SOURCE_H
#define TITLEFX_STUDIO_FRAME_SOURCE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "draw/draw.h"
#include "studio/hosting/status.h"

namespace titlefx::studio {

// Audio of one output frame: interleaved float samples at the output's rate and channel count.
// The session sets the rate, channels and the number of sample frames (samples per channel)
// that the output frame spans; sources add into `samples`, which starts as silence.
struct AudioMix {
  int sampleRate = 48000;
  int channels = 2;
  int64_t firstSample = 0;  // position of this output frame's first sample in the output track
  std::vector<float> samples;
};

struct LentFrame {
  GWorldPtr world = nullptr;  // valid until Return
  int16_t volume = 256;       // the frame's audio volume, 256 is unity
  void *cookie = nullptr;     // the source's handle for Mix and Return
};

class FrameSource {
 public:
  virtual ~FrameSource() = default;

  // One line naming the source, for messages ("black frames", "clip.mp4").
  virtual std::string Describe() const = 0;

  // Lends host frame `hostFrame` scaled to width x height (both at least 1).
  virtual Status Lend(int32_t hostFrame, int width, int height, LentFrame *out) = 0;

  // Adds the lent frame's audio at volume/256 into `into` (null when the output has no audio).
  virtual Status Mix(void *cookie, int volume, AudioMix *into) = 0;

  // Takes a lent frame back; the world and the cookie are invalid afterwards.
  virtual Status Return(void *cookie) = 0;

  // Frames lent and not yet returned, for the host's checks.
  virtual int Outstanding() const = 0;
};

// A pool of frames each filled once when made, and silence: the video under a title when there is
// no clip. `fill` paints a new frame (nobody draws into a lent frame, so it keeps what it was
// given); a returned frame is kept for the next request of its size. `describe` is the source's
// one-line name and `label` starts its error messages ("solid frames: ...").
class FilledFrameSource : public FrameSource {
 public:
  using Fill = std::function<void(GWorldPtr world)>;
  FilledFrameSource(std::string describe, std::string label, Fill fill);
  ~FilledFrameSource() override;
  FilledFrameSource(const FilledFrameSource &) = delete;
  FilledFrameSource &operator=(const FilledFrameSource &) = delete;

  std::string Describe() const override { return describe_; }
  Status Lend(int32_t hostFrame, int width, int height, LentFrame *out) override;
  Status Mix(void *cookie, int volume, AudioMix *into) override;
  Status Return(void *cookie) override;
  int Outstanding() const override;

 private:
  struct Frame;
  const std::string describe_;
  const std::string label_;
  const Fill fill_;
  mutable std::mutex mutex_;
  std::vector<Frame *> lent_;
  std::vector<Frame *> spare_;  // returned frames kept for reuse, any size
};

// Frames of one opaque colour and silence (black unless the user asks for another colour).
class SolidFrameSource : public FilledFrameSource {
 public:
  explicit SolidFrameSource(RGBColor color = {0, 0, 0});
};

// Black frames and silence: the source of a title without a clip.
class BlackFrameSource final : public SolidFrameSource {
 public:
  BlackFrameSource() : SolidFrameSource({0, 0, 0}) {}
};

}  // namespace titlefx::studio

#endif

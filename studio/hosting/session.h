/*
 * session.h: one title effect driven through the bundle, as an editor drives it.
 *
 * Open loads the bundle, builds the title information from the settings and asks for the
 * information reply (selector 1), which fixes the effect's length. Begin (selector 2) lets the
 * bundle create its instance record; DrawFrame (selector 6) renders one frame of the effect into
 * a worker's frame buffer, after clearing it to black when the title stands over black; End
 * (selector 8) releases the instance. DrawPlaceholder (selector 5) renders the still, on its own,
 * with or without a begun effect.
 *
 * Threads: between Begin and End, DrawFrame may run on several threads at once, each with its own
 * FrameWorker (a frame buffer, a text engine and the frame's audio). Open, Begin, End and the
 * destructor run on one thread while no frame is being drawn.
 *
 * Every call into the bundle runs inside a CallScope; a non-zero result, or anything the bundle
 * kept lent, becomes an error that names the selector, the frame and the result, followed by the
 * problems the callbacks reported.
 */
#ifndef TITLEFX_STUDIO_SESSION_H
#define TITLEFX_STUDIO_SESSION_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bundle/host/host_records.h"
#include "studio/hosting/bundle.h"
#include "studio/hosting/frame_source.h"
#include "studio/hosting/graphics_colour.h"
#include "studio/hosting/host_context.h"
#include "studio/hosting/settings.h"
#include "studio/hosting/status.h"
#include "studio/hosting/text_engine.h"

namespace titlefx::studio {

struct SessionOptions {
  std::string bundlePath;              // empty: DefaultBundlePath()
  FrameSource *frameSource = nullptr;  // null: frames of the settings' background colour
  // The host's number of the frame where the effect's first frame stands (the record's
  // startFrame): GetFrame asks for startFrame + renderFrame, and each frame's sound slot is
  // that host frame's span of the track.
  int32_t startFrame = 0;
  // How the frame source's pictures encode colour (a clip's transfer and primaries).
  PictureColour pictureColour;
};

// A drawing thread's own state: its frame buffer, its text engine, the audio of its frame.
class FrameWorker {
 public:
  FrameWorker() = default;
  ~FrameWorker();
  FrameWorker(const FrameWorker &) = delete;
  FrameWorker &operator=(const FrameWorker &) = delete;

  GWorldPtr frame() const { return frame_; }
  AudioMix &audio() { return audio_; }
  TextEngine &text() { return text_; }

 private:
  friend class Session;
  GWorldPtr frame_ = nullptr;
  TextEngine text_;
  AudioMix audio_;
};

// The information reply as the host keeps it.
struct InfoReply {
  QNPluginGetInfo getInfo{};
  QN2PluginGetInfo getInfo2{};
};

class Session {
 public:
  static Status Open(const SessionOptions &options, const Settings &settings,
                     std::unique_ptr<Session> *out);
  ~Session();  // ends a begun effect
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  const Settings &settings() const { return settings_; }
  const InfoReply &info() const { return info_; }
  int32_t frameCount() const { return info_.getInfo.framesToBeRendered; }
  int32_t startFrame() const { return record_.startFrame; }
  const Bundle &bundle() const { return *bundle_; }
  // Things worth telling the user that did not stop anything (a font that fell back); read it
  // while no frame is being drawn.
  const std::vector<std::string> &warnings() const { return warnings_; }
  // The families of the faces the texts are drawn from, the font's own first, in the order the
  // texts first use them.
  const std::vector<std::string> &fonts() const { return fonts_; }

  Status Begin();
  Status End();
  bool begun() const { return begun_; }

  // A worker with a frame buffer of the session's size.
  Status NewWorker(std::unique_ptr<FrameWorker> *out);

  // Renders frame `renderFrame` (0 is the effect's first) into the worker's frame buffer.
  Status DrawFrame(FrameWorker &worker, int32_t renderFrame);
  // The draw call alone, on whatever the frame buffer holds (DrawFrame clears it first when the
  // title stands over black).
  Status CallDraw(FrameWorker &worker, int32_t renderFrame);
  // The same into `frame`, a world the caller owns of the session's size (an adapter's buffer
  // wrapped with NewGWorldFromPtr), with the worker's text engine and audio.
  Status DrawFrameInto(FrameWorker &worker, GWorldPtr frame, int32_t renderFrame);

  // Renders the still into the worker's frame buffer. `thumbFrame` below 0 keeps the frame the
  // bundle chose (its bestThumbOffset); otherwise the placeholder shows that frame.
  Status DrawPlaceholder(FrameWorker &worker, int32_t thumbFrame = -1);

  // The words for a result code: "3 (error)", "-50 (host: refused call)".
  static std::string DescribeResult(int32_t result);

 private:
  Session() = default;
  Status CallBundle(const char *what, QNPluginParams *params, FrameWorker *worker);
  void PreparePort(GWorldPtr frame);
  Status CallDrawOn(FrameWorker &worker, GWorldPtr frame, int32_t renderFrame);

  Settings settings_;
  std::unique_ptr<Bundle> bundle_;
  std::unique_ptr<FrameSource> ownSource_;  // solid colour, or nothing with --transparent
  HostContext host_;
  QNPluginParams record_{};  // the record as the host keeps it between calls
  InfoReply info_;
  bool begun_ = false;
  std::mutex warningsMutex_;  // frames drawn on several threads add warnings at once
  std::vector<std::string> warnings_;
  std::vector<std::string> fonts_;
  std::unique_ptr<FrameWorker> control_;  // text engine for the calls that draw nothing
};

}  // namespace titlefx::studio

#endif

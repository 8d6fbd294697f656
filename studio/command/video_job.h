/*
 * video_job.h: what the titlefx command does with a clip and with encoded video outputs.
 *
 * OpenClipForSettings opens the clip the settings name (--input), gives the settings the clip's
 * size and frame rate where the user chose none, and finds the host frame where the effect
 * starts (--at seconds or HH:MM:SS.mmm, --at-frame N); a start past the clip's end is refused.
 * RenderEncoded writes a session to any encoded video target (a container by name or --format,
 * standard output) through the frame-parallel render.
 */
#ifndef TITLEFX_STUDIO_VIDEO_JOB_H
#define TITLEFX_STUDIO_VIDEO_JOB_H

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "studio/command/parallel_render.h"
#include "studio/hosting/session.h"
#include "studio/hosting/settings.h"
#include "studio/hosting/status.h"
#include "studio/hosting/title_list.h"
#include "studio/media/video_source.h"

namespace titlefx::studio {

struct ClipPlacement {
  std::unique_ptr<ClipFrameSource> clip;  // null without --input
  int32_t startFrame = 0;
  std::vector<std::string> warnings;  // for the user, nothing that stops the render
};

// Opens settings->input (if any) and places the effect; call before Session::Open, then hand
// the clip and startFrame to SessionOptions. `effectFrames` is not known yet then, so the check
// that the effect fits comes from CheckPlacement once the session has its length.
Status OpenClipForSettings(Settings *settings, ClipPlacement *placement);
// `withSound`: the output plays the clip's sound (a still has none to speak of).
void CheckPlacement(const Session &session, ClipPlacement *placement, bool withSound);

// Whether an output name (with --format) asks for encoded video rather than PNG.
bool IsEncodedVideoTarget(const std::string &output, const std::string &format);

struct EncodedJob {
  std::string output;
  std::string format;
  const volatile std::sig_atomic_t *cancel = nullptr;
  std::function<void(const RenderCounts &)> progress;
  std::function<void(const std::string &)> note;  // what the output leaves out, in one line
  // With a clip: whether only the frames the titles touch are re-encoded (splice_render.h), and
  // the one line that says what was done (or why the whole clip was re-encoded).
  bool reencode = false;  // --reencode: the whole clip, always
  bool verify = true;     // --no-verify: the joins are not checked
  std::function<void(const std::string &)> said;
};

// How a render of these titles over the clip will be made: the plan, for titlefx info too.
struct SpliceRequest;
struct SplicePlan;
Status PlanRender(const Settings &settings, ClipFrameSource *clip, const std::vector<TitleSpan> &titles,
                  const std::string &output, const std::string &format, bool reencode, SplicePlan *plan);
// The plan in one line: the spans re-encoded (frames and times) or why the whole clip is.
std::string DescribePlan(const SplicePlan &plan);

Status RenderEncoded(Session &session, ClipFrameSource *clip, const EncodedJob &job,
                     RenderCounts *counts);

// Many titles in one pass (parallel_render.h): `output` holds what the whole output shares (the
// size, the frame rate, the background, the encoding), each item its own title. The titles'
// warnings (once each) come back in `warnings`.
Status RenderTitleList(const TitleList &list, const Settings &output, const std::string &bundlePath,
                       ClipFrameSource *clip, const EncodedJob &job, RenderCounts *counts,
                       std::vector<std::string> *warnings);
// A list item's session over `source`, at its start.
Status OpenTitleSession(const std::string &bundlePath, const TitleItem &item, FrameSource *source,
                        std::unique_ptr<Session> *out);
// The lengths the bundle announces, each from a session of its own.
LengthProbe BundleLengthProbe(const std::string &bundlePath);

// Threads the settings ask for: their number, or one a core for 0.
int ThreadsFor(const Settings &settings);

}  // namespace titlefx::studio

#endif

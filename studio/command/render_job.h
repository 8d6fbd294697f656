/*
 * render_job.h: a whole effect from a session into a media output.
 *
 * RenderEffect begins the effect, draws frames `first` to `last` (the whole effect by default),
 * hands them to the output in order and ends the effect; the output is finished only when every
 * frame made it, and aborted (its temporary files removed) on any failure or when `cancel` turns
 * true. With threads above 1, frames are drawn on that many threads at once, each with its own
 * FrameWorker, and still written in order.
 */
#ifndef TITLEFX_STUDIO_RENDER_JOB_H
#define TITLEFX_STUDIO_RENDER_JOB_H

#include <csignal>
#include <cstdint>
#include <functional>

#include "studio/hosting/frame_source.h"
#include "studio/media/media_out.h"
#include "studio/hosting/session.h"
#include "studio/hosting/status.h"

namespace titlefx::studio {

struct RenderJobOptions {
  int32_t first = 0;
  int32_t last = -1;  // -1: the effect's last frame
  int threads = 1;
  const volatile std::sig_atomic_t *cancel = nullptr;  // non-zero: stop, keep nothing
  std::function<void(int64_t done, int64_t total)> progress;
};

// Hands one frame buffer to an output as frame `index`.
Status WriteWorkerFrame(FrameWorker &worker, int64_t index, MediaOut &out);

Status RenderEffect(Session &session, MediaOut &out, const RenderJobOptions &options);

// The whole clip under the session's effect, frame by frame from the clip's first (or the
// effect's end, where it runs past the clip): the clip's own pictures at the session's size
// before and after the effect, the effect's frames drawn over it. Output frames are numbered as
// the clip counts them, from 0; `first` and `last` of the options are not used.
Status RenderWholeClip(Session &session, FrameSource &clip, int64_t clipFrames, MediaOut &out,
                       const RenderJobOptions &options);

// kInterrupted is the code of the Status RenderEffect answers when cancelled.
constexpr int32_t kInterrupted = -202;

}  // namespace titlefx::studio

#endif

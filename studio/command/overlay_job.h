/*
 * overlay_job.h: a transparent title (--transparent) to video with alpha.
 *
 * RenderOverlayVideo draws the session's frames (over the transparent frames the session lends
 * with --transparent) frame-parallel on `threads` threads, as opaque video is drawn
 * (parallel_render.h, over a fully transparent base), and writes them, in order, to video that keeps
 * their alpha: ProRes 4444 (prores_ks, yuva444p10le) in .mov, .mkv or .nut unless --codec names
 * another encoder with alpha (qtrle, QuickTime Animation, argb), VP9 with alpha (libvpx-vp9,
 * yuva420p) in .webm. Those take straight alpha, as the frames hold it. An encoder or container
 * without alpha is refused in one line naming those with it; the output is written through a
 * temporary file and renamed into place when complete, and nothing is left on any failure.
 */
#ifndef TITLEFX_STUDIO_OVERLAY_JOB_H
#define TITLEFX_STUDIO_OVERLAY_JOB_H

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>

#include "studio/hosting/session.h"
#include "studio/hosting/status.h"

namespace titlefx::studio {

struct OverlayJob {
  std::string output;
  std::string format;        // FFmpeg muxer; empty: from the name
  int threads = 1;           // frames drawn at once
  int encoderThreads = 0;    // 0: the encoder's choice
  const volatile std::sig_atomic_t *cancel = nullptr;
  std::function<void(int64_t done, int64_t total)> progress;
};

Status RenderOverlayVideo(Session &session, const OverlayJob &job);

}  // namespace titlefx::studio

#endif

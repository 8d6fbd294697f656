/*
 * parallel_render.h: a title over a whole clip, or over black, drawn frame-parallel into an
 * encoded output.
 *
 * RenderClip writes, in order:
 * - with a clip, the whole clip: its frames before and after the effect go to the encoder as
 *   decoded (scaled only when the output's size differs), with their sound unchanged; the effect's
 *   frames (host frames startFrame to startFrame + length - 1) are drawn by the bundle over the
 *   clip's picture, with the sound the bundle mixes (none over black). An effect that runs past
 *   the clip's end holds its last picture over silence. With onlyEffect, just the effect's frames.
 * - without a clip, the effect's frames over the settings' background, or, when the output keeps
 *   alpha (--transparent), over nothing: a fully transparent base, converted as EncodedOut::Write
 *   converts a whole frame.
 *
 * Frames are decoded in order on one thread, drawn on `threads` threads at once (each with its
 * own frame buffer and text engine, under one begin and one end), converted back for the encoder
 * on the drawing threads, and handed to the encoder in order; at most a few frames a thread are
 * in flight, so memory stays flat in the clip's length. Each frame's result depends only on the
 * frame, so the output is the same, frame for frame, whatever the number of threads. With one
 * thread everything runs on the calling thread. The output opens while the frame buffers are made
 * (and, with no clip and no sound, while each draws its first frame), since opening may wait for
 * FFmpeg's libraries to load.
 *
 * The session must have been opened with the clip as its frame source and the same startFrame.
 * On any failure, or when `cancel` turns non-zero, the output is aborted and nothing is left; so it
 * is when the clip's file was written to while it was read.
 */
#ifndef TITLEFX_STUDIO_PARALLEL_RENDER_H
#define TITLEFX_STUDIO_PARALLEL_RENDER_H

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "studio/hosting/session.h"
#include "studio/hosting/status.h"
#include "studio/media/video_out.h"
#include "studio/media/video_source.h"

namespace titlefx::studio {

struct RenderCounts {
  int64_t decoded = 0;  // frames read from the clip (or made, without one)
  int64_t drawn = 0;    // frames finished: drawn by the bundle or passed through, converted
  int64_t written = 0;  // frames handed to the encoder
  int64_t total = 0;
  int64_t copied = 0;   // bytes of the clip copied as they are (a partial re-encode)
};

struct ClipRenderOptions {
  bool onlyEffect = false;
  int threads = 1;
  int window = 0;  // frames in flight between decoding and the encoder; 0: two more than threads
  const volatile std::sig_atomic_t *cancel = nullptr;
  std::function<void(const RenderCounts &)> progress;  // from the calling thread
  // Only host frames [first, end) written, when first >= 0 (a span of a partial re-encode).
  int64_t first = -1;
  int64_t end = -1;
  // Each picture as it goes to the encoder, with its host frame (the calling thread).
  std::function<void(int64_t hostFrame, const AVFrame &picture)> handed;
};

// Opens `encode` (on a thread of its own: opening may wait for FFmpeg's libraries to finish
// loading, and the frame buffers are made meanwhile) and renders into it.
Status RenderClip(Session &session, ClipFrameSource *clip, const EncodeOptions &encode,
                  const ClipRenderOptions &options, RenderCounts *counts = nullptr);

// Many titles over one clip (or over the settings' background without one), in one pass: each
// output frame is decoded once, every title that covers it drawn in list order (each over the
// picture with the titles before it on it: its frame source lends that picture), and encoded
// once. Frames no title covers go to the encoder as decoded. The output runs over the whole
// clip (with onlyEffect, from the first title's start), and without a clip from frame 0 to the
// last title's end. A title's session is opened when the render reaches its first frame and
// ended once its last frame is written, so memory stays flat in the number of titles.
struct TitleSpan {
  int64_t start = 0;  // output frames [start, start + length)
  int64_t length = 0;
};
struct TitleRender {
  std::vector<TitleSpan> titles;  // in list order
  // Opens title `index` as a session over `source`, placed at its start.
  std::function<Status(size_t index, FrameSource *source, std::unique_ptr<Session> *out)> open;
  std::vector<std::string> warnings;  // the sessions' warnings, once each, after the render
};
Status RenderTitles(TitleRender &titles, const Settings &output, ClipFrameSource *clip,
                    const EncodeOptions &encode, const ClipRenderOptions &options, RenderCounts *counts = nullptr);

// The Status code of a cancelled render.
constexpr int32_t kRenderInterrupted = -202;

}  // namespace titlefx::studio

#endif

/*
 * Drives a session frame by frame into a media output and settles how that output ends. Workers
 * are made first, then the session begins, frames are drawn and handed on through
 * WriteWorkerFrame, and EndRender closes both sides. One Status runs through each render: the
 * first failure stops the loop and is the one reported. Cancellation is polled between batches or
 * frames, so a draw under way is completed first. RenderEffect numbers its output from 0 whatever
 * frame it starts at.
 */
#include "studio/command/render_job.h"

#include <algorithm>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

namespace titlefx::studio {

Status WriteWorkerFrame(FrameWorker &worker, int64_t index, MediaOut &out) {
  Rect bounds{};
  GetPortBounds(worker.frame(), &bounds);
  OutputFrame frame;
  frame.pixels = TitlefxGetPixels(worker.frame(), &frame.rowBytes);
  frame.pixelFormat = TitlefxGetPixelFormat(worker.frame());
  frame.width = bounds.right - bounds.left;
  frame.height = bounds.bottom - bounds.top;
  frame.index = index;
  // Sound is attached only for an output that asks for it. The pointer is to the worker's own
  // audio, so the write comes before that worker draws again.
  frame.audio = out.WantsAudio() ? &worker.audio() : nullptr;
  return out.Write(frame);
}

namespace {

// Ends the session and the output after a render's frames: finished when all went well, else
// aborted (nothing left behind) with the first failure, or as interrupted.
Status EndRender(Session &session, Status status, bool cancelled, MediaOut &out) {
  // A session that began is ended even after a failure; its own error counts only when nothing
  // failed earlier.
  Status ended = session.begun() ? session.End() : Status::Ok();
  if (status.ok()) status = ended;
  if (status.ok() && cancelled) status = Status::Error("interrupted", kInterrupted);
  if (!status.ok()) {
    out.Abort();
    return status;
  }
  return out.Finish();
}

}  // namespace

Status RenderEffect(Session &session, MediaOut &out, const RenderJobOptions &options) {
  const int32_t total = session.frameCount();
  const int32_t first = options.first;
  const int32_t last = options.last < 0 ? total - 1 : options.last;
  if (first < 0 || last >= total || first > last) {
    out.Abort();
    return Status::Error("frames " + std::to_string(first) + " to " + std::to_string(last) +
                             " lie outside the effect, which has frames 0 to " + std::to_string(total - 1),
                         kHostParamError);
  }
  const int threads = std::max(1, std::min(options.threads, 64));
  std::vector<std::unique_ptr<FrameWorker>> workers(static_cast<size_t>(threads));
  // The workers come before Begin, so a failure here has only the output to abort.
  for (auto &worker : workers) {
    Status status = session.NewWorker(&worker);
    if (!status.ok()) {
      out.Abort();
      return status;
    }
  }
  auto cancelled = [&] { return options.cancel != nullptr && *options.cancel != 0; };
  Status status = session.Begin();
  const int64_t count = static_cast<int64_t>(last) - first + 1;
  int64_t done = 0;
  for (int32_t frame = first; status.ok() && frame <= last;) {
    if (cancelled()) {
      status = Status::Error("interrupted", kInterrupted);
      break;
    }
    // The last batch shrinks to what is left: ten frames on four threads go as 4, 4 and 2. The
    // subtraction is done in 64 bits so that it cannot overflow.
    const int batch = static_cast<int>(std::min<int64_t>(threads, static_cast<int64_t>(last) - frame + 1));
    std::vector<Status> results(static_cast<size_t>(batch));
    if (batch == 1) {
      results[0] = session.DrawFrame(*workers[0], frame);
    } else {
      std::vector<std::thread> running;
      for (int i = 0; i < batch; ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run; each thread writes to its own result slot.
        running.emplace_back([&, i] { results[i] = session.DrawFrame(*workers[i], frame + i); });
      }
      for (auto &t : running) t.join();
    }
    // Results are taken in frame order, so after a failure the later frames of the batch are
    // dropped although they were drawn.
    for (int i = 0; i < batch && status.ok(); ++i) {
      status = results[i];
      if (status.ok()) status = WriteWorkerFrame(*workers[i], frame + i - first, out);
      if (status.ok() && options.progress) options.progress(++done, count);
    }
    frame += batch;
  }
  return EndRender(session, status, cancelled(), out);
}

Status RenderWholeClip(Session &session, FrameSource &clip, int64_t clipFrames, MediaOut &out,
                       const RenderJobOptions &options) {
  const int64_t start = session.startFrame();
  const int64_t length = session.frameCount();
  // A clip of 100 frames under an effect that starts at 90 and lasts 30 gives max(100, 120) = 120
  // output frames.
  const int64_t total = std::max(clipFrames, start + length);
  const Settings &settings = session.settings();
  std::unique_ptr<FrameWorker> worker;
  Status status = session.NewWorker(&worker);
  if (status.ok()) status = session.Begin();
  auto cancelled = [&] { return options.cancel != nullptr && *options.cancel != 0; };
  for (int64_t frame = 0; status.ok() && frame < total; ++frame) {
    if (cancelled()) {
      status = Status::Error("interrupted", kInterrupted);
      break;
    }
    if (frame >= start && frame < start + length) {
      status = session.DrawFrame(*worker, static_cast<int32_t>(frame - start));
      if (status.ok()) status = WriteWorkerFrame(*worker, frame, out);
    } else {
      // The clip's own picture, lent as the bundle is lent it.
      LentFrame lent;
      status = clip.Lend(static_cast<int32_t>(frame), settings.width, settings.height, &lent);
      if (!status.ok()) break;
      OutputFrame picture;
      picture.pixels = TitlefxGetPixels(lent.world, &picture.rowBytes);
      picture.pixelFormat = TitlefxGetPixelFormat(lent.world);
      picture.width = settings.width;
      picture.height = settings.height;
      picture.index = frame;
      status = out.Write(picture);
      // The lent picture goes back even when the write failed, and then the write's error is the
      // one kept.
      Status returned = clip.Return(lent.cookie);
      if (status.ok()) status = returned;
    }
    if (status.ok() && options.progress) options.progress(frame + 1, total);
  }
  return EndRender(session, status, cancelled(), out);
}

}  // namespace titlefx::studio

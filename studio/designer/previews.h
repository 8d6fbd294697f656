/*
 * previews.h: frames for the page, drawn by the bundle through the same session the command uses.
 *
 * Opening a session costs a bundle load and the information reply, so the designer keeps the
 * sessions of the last few distinct settings open and begun, each with a pool of frame workers:
 * dragging the timeline reuses one session, and a new value for a slider opens one more. A
 * session's frames may be drawn on several threads at once; over a clip, one at a time (the clip
 * is read in order). A session leaves the cache only when nobody draws with it any longer.
 * Frame workers (a frame buffer and a text engine, which takes its fonts up once) are shared
 * by every session of one frame size, so a new value for a slider costs no new worker.
 */
#ifndef TITLEFX_STUDIO_DESIGNER_PREVIEWS_H
#define TITLEFX_STUDIO_DESIGNER_PREVIEWS_H

#include <cstdint>
#include <list>
#include <map>
#include <utility>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "studio/command/video_job.h"
#include "studio/hosting/session.h"
#include "studio/hosting/settings.h"
#include "studio/hosting/status.h"

namespace titlefx::studio {

class PreviewCache;

class PreviewSession {
 public:
  const Session &session() const { return *session_; }
  // Draws frame `frame` into a pooled worker and hands `use` its frame buffer.
  template <typename Use>
  Status Draw(int32_t frame, bool placeholder, Use &&use);

 private:
  friend class PreviewCache;
  Status TakeWorker(std::unique_ptr<FrameWorker> *worker);
  void GiveBack(std::unique_ptr<FrameWorker> worker);

  std::string key_;
  PreviewCache *cache_ = nullptr;
  ClipPlacement placement_;  // outlives session_
  std::unique_ptr<Session> session_;
  std::mutex clipMutex_;  // draws over a clip, one at a time
};

class PreviewCache {
 public:
  PreviewCache(std::string bundlePath, size_t capacity) : bundlePath_(std::move(bundlePath)), capacity_(capacity) {}

  // The begun session for these settings (already checked), opened when none is cached.
  Status Get(const Settings &settings, std::shared_ptr<PreviewSession> *out);

 private:
  friend class PreviewSession;
  std::mutex poolMutex_;
  std::map<std::pair<int, int>, std::vector<std::unique_ptr<FrameWorker>>> idle_;  // by frame size

  std::string bundlePath_;
  size_t capacity_;
  std::mutex mutex_;
  std::list<std::shared_ptr<PreviewSession>> entries_;  // most recently used first
};

template <typename Use>
Status PreviewSession::Draw(int32_t frame, bool placeholder, Use &&use) {
  std::unique_ptr<FrameWorker> worker;
  Status status = TakeWorker(&worker);
  if (!status.ok()) return status;
  {
    std::unique_lock<std::mutex> clipLock(clipMutex_, std::defer_lock);
    if (placement_.clip) clipLock.lock();
    status = placeholder ? session_->DrawPlaceholder(*worker, frame) : session_->DrawFrame(*worker, frame);
  }
  if (status.ok()) use(worker->frame());
  GiveBack(std::move(worker));
  return status;
}

}  // namespace titlefx::studio

#endif

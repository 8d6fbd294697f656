#include "studio/designer/previews.h"

#include <nlohmann/json.hpp>

namespace titlefx::studio {

namespace {
constexpr size_t kMaxIdleWorkers = 8;
}

Status PreviewSession::TakeWorker(std::unique_ptr<FrameWorker> *worker) {
  {
    std::lock_guard<std::mutex> lock(poolMutex_);
    if (!idle_.empty()) {
      *worker = std::move(idle_.back());
      idle_.pop_back();
      return Status::Ok();
    }
  }
  return session_->NewWorker(worker);
}

void PreviewSession::GiveBack(std::unique_ptr<FrameWorker> worker) {
  std::lock_guard<std::mutex> lock(poolMutex_);
  if (idle_.size() < kMaxIdleWorkers) idle_.push_back(std::move(worker));
}

Status PreviewCache::Get(const Settings &settings, std::shared_ptr<PreviewSession> *out) {
  const std::string key = SettingsToJson(settings).dump();
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if ((*it)->key_ == key) {
      entries_.splice(entries_.begin(), entries_, it);
      *out = entries_.front();
      return Status::Ok();
    }
  }
  auto entry = std::make_shared<PreviewSession>();
  entry->key_ = key;
  Settings placed = settings;
  Status status = OpenClipForSettings(&placed, &entry->placement_);
  if (!status.ok()) return status;
  SessionOptions options;
  options.bundlePath = bundlePath_;
  options.frameSource = entry->placement_.clip.get();
  options.startFrame = entry->placement_.startFrame;
  status = Session::Open(options, placed, &entry->session_);
  if (status.ok()) CheckPlacement(*entry->session_, &entry->placement_);
  if (status.ok()) status = entry->session_->Begin();
  if (!status.ok()) return status;
  entries_.push_front(entry);
  // An entry still drawn elsewhere lives on in its holders' hands until they let it go.
  while (entries_.size() > capacity_) entries_.pop_back();
  *out = std::move(entry);
  return Status::Ok();
}

}  // namespace titlefx::studio

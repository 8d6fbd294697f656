#include "studio/designer/previews.h"

#include <nlohmann/json.hpp>

namespace titlefx::studio {

namespace {
constexpr size_t kMaxIdleWorkers = 8;
constexpr size_t kMaxWorkerSizes = 3;
}

Status PreviewSession::TakeWorker(std::unique_ptr<FrameWorker> *worker) {
  {
    std::lock_guard<std::mutex> lock(cache_->poolMutex_);
    auto &idle = cache_->idle_[{session_->settings().width, session_->settings().height}];
    if (!idle.empty()) {
      *worker = std::move(idle.back());
      idle.pop_back();
      return Status::Ok();
    }
  }
  return session_->NewWorker(worker);
}

void PreviewSession::GiveBack(std::unique_ptr<FrameWorker> worker) {
  std::lock_guard<std::mutex> lock(cache_->poolMutex_);
  const std::pair<int, int> size{session_->settings().width, session_->settings().height};
  // Workers of sizes nobody asks for any longer go.
  if (cache_->idle_.size() > kMaxWorkerSizes) {
    for (auto it = cache_->idle_.begin(); it != cache_->idle_.end();) {
      it = it->first == size ? std::next(it) : cache_->idle_.erase(it);
    }
  }
  auto &idle = cache_->idle_[size];
  if (idle.size() < kMaxIdleWorkers) idle.push_back(std::move(worker));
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
  entry->cache_ = this;
  Settings placed = settings;
  Status status = OpenClipForSettings(&placed, &entry->placement_);
  if (!status.ok()) return status;
  SessionOptions options;
  options.bundlePath = bundlePath_;
  options.frameSource = entry->placement_.clip.get();
  options.startFrame = entry->placement_.startFrame;
  status = Session::Open(options, placed, &entry->session_);
  if (status.ok()) CheckPlacement(*entry->session_, &entry->placement_, false);
  if (status.ok()) status = entry->session_->Begin();
  if (!status.ok()) return status;
  entries_.push_front(entry);
  // An entry still drawn elsewhere lives on in its holders' hands until they let it go.
  while (entries_.size() > capacity_) entries_.pop_back();
  *out = std::move(entry);
  return Status::Ok();
}

}  // namespace titlefx::studio

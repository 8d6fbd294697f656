/*
 * Keeps what one effect instance borrows from the host: title texts, heap blocks and a list of
 * problems. Blocks and problems are guarded by the mutex, while the title information is rebuilt
 * without it. Each block is recorded on allocation and struck off on disposal, so whatever remains
 * can be counted, and is freed with the context.
 */
#include "studio/hosting/host_context.h"

#include <cstdlib>
#include <cstring>

#include "studio/hosting/callbacks.h"

namespace titlefx::studio {

HostContext::HostContext() { FillCallbackTable(&procs_); }

HostContext::~HostContext() {
  for (auto &block : blocks_) std::free(block.first);
}

void HostContext::SetTitleInfo(const Settings &settings, int16_t fontNumber) {
  // The strings and pairs lent earlier are freed here, so pointers taken from the previous title
  // information dangle from now on.
  texts_.clear();
  pairs_.clear();
  auto keep = [this](const std::string &text) {
    auto copy = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(copy.get(), text.data(), text.size());
    copy[text.size()] = '\0';
    char *pointer = copy.get();
    // Moving the owner leaves the characters where they are, so the pointer survives growth of
    // texts_.
    texts_.push_back(std::move(copy));
    return pointer;
  };
  for (const TextPair &pair : settings.pairs) {
    pairs_.push_back({keep(pair.title), keep(pair.subtitle)});
  }
  QNPluginTitleInfo info{};
  info.foreColor = settings.color;
  info.shadowColor = settings.shadow;
  info.overBlack = settings.overBlack ? 1 : 0;
  info.tvSafe = settings.tvSafe ? 1 : 0;
  info.fontID = fontNumber;
  info.speed = settings.speed;
  info.direction = 3;
  info.pairCount = static_cast<int16_t>(pairs_.size());
  // Taken after the last push_back, since growth would move the array. Copies of the record share
  // this array and its strings.
  info.pairs = pairs_.data();
  info.ver2.fontSizeScale = settings.fontSize;
  info.ver2.hangTime = settings.hang;
  // The record starts zeroed and the last byte is never written, so a longer name is cut but still
  // terminated.
  std::strncpy(info.ver4.fontName, settings.fontFamily.c_str(), sizeof info.ver4.fontName - 1);
  info_ = info;
}

Ptr HostContext::Allocate(int32_t size, bool clear) {
  if (size < 0 || size > kMaxBlock) return nullptr;
  // A request for 0 bytes gets 1, so that a null answer always means failure.
  const size_t bytes = size == 0 ? 1 : static_cast<size_t>(size);
  Ptr block = static_cast<Ptr>(clear ? std::calloc(1, bytes) : std::malloc(bytes));
  if (block == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  blocks_[block] = size;
  return block;
}

bool HostContext::Dispose(Ptr block) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Lookup and removal share one lock, so of two threads disposing the same block only one frees
  // it.
  auto it = blocks_.find(block);
  if (it == blocks_.end()) return false;
  blocks_.erase(it);
  std::free(block);
  return true;
}

size_t HostContext::BlocksOutstanding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocks_.size();
}

void HostContext::Report(const std::string &problem) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Beyond 100 waiting reports, new ones are dropped until TakeReports empties the list.
  if (reports_.size() < 100) reports_.push_back(problem);
}

std::vector<std::string> HostContext::TakeReports() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  out.swap(reports_);
  return out;
}

}  // namespace titlefx::studio

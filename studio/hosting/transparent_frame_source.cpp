/*
 * Lends zeroed frames and recycles them by size. Each frame sits in the lent list from Lend until
 * Return, then in the spare list, where a later Lend of the same size finds it. One mutex guards
 * both lists, and the frame's address is the cookie that Mix and Return look up.
 */
#include "studio/hosting/transparent_frame_source.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace titlefx::studio {

// Frees lent frames as well as spare ones, so no borrower may use a frame after the source is
// gone. Spares are released only here.
TransparentFrameSource::~TransparentFrameSource() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Frame *f : lent_) {
    DisposeGWorld(f->world);
    delete f;
  }
  for (Frame *f : spare_) {
    DisposeGWorld(f->world);
    delete f;
  }
}

void TransparentFrameSource::Clear(GWorldPtr world) {
  if (world == nullptr) return;
  int32_t rowBytes = 0;
  auto *base = static_cast<uint8_t *>(TitlefxGetPixels(world, &rowBytes));
  Rect bounds{};
  GetPortBounds(world, &bounds);
  const int width = bounds.right - bounds.left;
  const int height = bounds.bottom - bounds.top;
  // A row stride shorter than the pixels would make the clearing below write outside its row, so
  // such a world is left untouched.
  if (base == nullptr || width <= 0 || height <= 0 || rowBytes < width * 4) return;
  TitlefxAddDamage(world, bounds.top, bounds.bottom);
  // Zero in either pixel format: every channel, alpha included, is 0.
  for (int y = 0; y < height; ++y) std::memset(base + static_cast<size_t>(y) * rowBytes, 0, static_cast<size_t>(width) * 4);
}

// The frame number is ignored because all frames look alike. The size limit comes from Rect, whose
// 16-bit coordinates cannot hold more than 32767.
Status TransparentFrameSource::Lend(int32_t /*hostFrame*/, int width, int height, LentFrame *out) {
  if (out == nullptr || width < 1 || height < 1 || width > 32767 || height > 32767) {
    return Status::Error("transparent frames: a frame of " + std::to_string(width) + "x" + std::to_string(height) +
                             " cannot be made",
                         kHostParamError);
  }
  Frame *frame = nullptr;
  {
    // The lock covers only the search. A frame taken out here, or made below, is in neither list
    // until it is lent, so no other thread can reach it while allocation and clearing run
    // unlocked.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(spare_.begin(), spare_.end(),
                           [&](Frame *f) { return f->width == width && f->height == height; });
    if (it != spare_.end()) {
      frame = *it;
      spare_.erase(it);
    }
  }
  if (frame == nullptr) {
    frame = new (std::nothrow) Frame;
    if (frame == nullptr) return Status::Error("transparent frames: out of memory", kHostMemoryError);
    Rect bounds = {0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
    if (NewGWorld(&frame->world, 32, &bounds, nullptr, nullptr, 0) != noErr || frame->world == nullptr) {
      delete frame;
      return Status::Error("transparent frames: out of memory for a frame", kHostMemoryError);
    }
    frame->width = width;
    frame->height = height;
    Clear(frame->world);  // once: nobody draws into a lent frame
  }
  std::lock_guard<std::mutex> lock(mutex_);
  lent_.push_back(frame);
  out->world = frame->world;
  out->volume = 256;
  out->cookie = frame;
  return Status::Ok();
}

Status TransparentFrameSource::Mix(void *cookie, int /*volume*/, AudioMix * /*into*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The cookie is only compared as a pointer, never dereferenced, so a stale or null one yields an
  // error.
  if (std::find(lent_.begin(), lent_.end(), cookie) == lent_.end()) {
    return Status::Error("transparent frames: audio asked for a frame that is not lent", kHostParamError);
  }
  return Status::Ok();  // silence adds nothing
}

Status TransparentFrameSource::Return(void *cookie) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(lent_.begin(), lent_.end(), cookie);
  if (it == lent_.end()) {
    return Status::Error("transparent frames: a frame handed back that was not lent", kHostParamError);
  }
  // The pointer is copied to the spares before the erase invalidates `it`. Returning the same
  // cookie again then fails, unless the frame has been lent anew in between.
  spare_.push_back(*it);
  lent_.erase(it);
  return Status::Ok();
}

int TransparentFrameSource::Outstanding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(lent_.size());
}

}  // namespace titlefx::studio

/*
 * Keeps a pool of graphics worlds that are painted once and then lent out again and again. Lend
 * moves a frame from the spare list, or a newly made one, to the lent list; Return moves it back,
 * and Mix just checks that the cookie is lent. One mutex guards both lists, and the cookie is the
 * frame's own address.
 */
#include "studio/hosting/frame_source.h"

#include "studio/hosting/canvas.h"
#include "studio/hosting/settings.h"

#include <algorithm>
#include <new>
#include <utility>

namespace titlefx::studio {

// A frame kept by the source; reused for any later request of the same size.
struct FilledFrameSource::Frame {
  GWorldPtr world = nullptr;
  int width = 0;
  int height = 0;
};

FilledFrameSource::FilledFrameSource(std::string describe, std::string label, Fill fill)
    : describe_(std::move(describe)), label_(std::move(label)), fill_(std::move(fill)) {}

// Lent frames are freed too, so a world still borrowed becomes invalid once the source is
// destroyed.
FilledFrameSource::~FilledFrameSource() {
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

Status FilledFrameSource::Lend(int32_t /*hostFrame*/, int width, int height, LentFrame *out) {
  // The upper limit is what the 16-bit fields of Rect can hold; a larger size would be cut by the
  // casts below.
  if (out == nullptr || width < 1 || height < 1 || width > 32767 || height > 32767) {
    return Status::Error(label_ + ": a frame of " + std::to_string(width) + "x" + std::to_string(height) +
                             " cannot be made",
                         kHostParamError);
  }
  Frame *frame = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find_if(spare_.begin(), spare_.end(),
                           [&](Frame *f) { return f->width == width && f->height == height; });
    if (it != spare_.end()) {
      frame = *it;
      // Once erased, the frame is in neither list until it is added to lent_, so no other thread
      // can pick it.
      spare_.erase(it);
    }
  }
  if (frame == nullptr) {
    // Making and filling run outside the lock, so other threads are not held up; fill_ may
    // therefore run on several threads at once, each with its own world.
    frame = new (std::nothrow) Frame;
    if (frame == nullptr) return Status::Error(label_ + ": out of memory", kHostMemoryError);
    Rect bounds = {0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
    if (NewGWorld(&frame->world, 32, &bounds, nullptr, nullptr, 0) != noErr || frame->world == nullptr) {
      delete frame;
      return Status::Error(label_ + ": out of memory for a frame", kHostMemoryError);
    }
    frame->width = width;
    frame->height = height;
    fill_(frame->world);  // once: nobody draws into a lent frame
  }
  std::lock_guard<std::mutex> lock(mutex_);
  lent_.push_back(frame);
  out->world = frame->world;
  out->volume = 256;
  out->cookie = frame;
  return Status::Ok();
}

Status FilledFrameSource::Mix(void *cookie, int /*volume*/, AudioMix * /*into*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The cookie is compared as an address and not dereferenced, so an unknown or null one gives an
  // error.
  if (std::find(lent_.begin(), lent_.end(), cookie) == lent_.end()) {
    return Status::Error(label_ + ": audio asked for a frame that is not lent", kHostParamError);
  }
  return Status::Ok();  // silence adds nothing
}

Status FilledFrameSource::Return(void *cookie) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(lent_.begin(), lent_.end(), cookie);
  // Handing the same frame back twice ends here, because the first Return took it off the lent
  // list.
  if (it == lent_.end()) {
    return Status::Error(label_ + ": a frame handed back that was not lent", kHostParamError);
  }
  Frame *frame = *it;
  lent_.erase(it);
  // The world is kept, not disposed: the pool shrinks only in the destructor, and holds as many
  // frames of a size as were ever lent at once.
  spare_.push_back(frame);
  return Status::Ok();
}

int FilledFrameSource::Outstanding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(lent_.size());
}

// The lambda copies the colour because it runs later, whenever Lend makes a frame.
SolidFrameSource::SolidFrameSource(RGBColor color)
    : FilledFrameSource(color.red == 0 && color.green == 0 && color.blue == 0 ? "black frames"
                                                                               : "frames of " + FormatColor(color),
                        "solid frames", [color](GWorldPtr world) { Canvas(world).Clear(Rgb8::From(color)); }) {}

}  // namespace titlefx::studio

/*
 * transparent_frame_source.h: frames of nothing, for a title rendered to lay over footage later.
 *
 * A TransparentFrameSource lends, where a clip or black would be lent, frames whose every pixel
 * is fully transparent (alpha 0, colour 0), and silence. The bundle draws over them as over any
 * frame; the host's own drawing (text, shadow, filled boxes: canvas.h) writes its coverage into
 * the alpha channel with straight colour, so the finished frame is 0 where nothing was drawn,
 * the text's coverage at its edges, the shadow's under it and a box's own alpha under a lower
 * third. Lent frames are never drawn into; a returned frame is kept for the next of its size.
 *
 * Threads: Lend, Mix and Return from any thread, as FrameSource allows.
 */
#ifndef TITLEFX_STUDIO_TRANSPARENT_FRAME_SOURCE_H
#define TITLEFX_STUDIO_TRANSPARENT_FRAME_SOURCE_H

#include <mutex>
#include <string>
#include <vector>

#include "studio/hosting/frame_source.h"

namespace titlefx::studio {

class TransparentFrameSource final : public FrameSource {
 public:
  TransparentFrameSource() = default;
  ~TransparentFrameSource() override;
  TransparentFrameSource(const TransparentFrameSource &) = delete;
  TransparentFrameSource &operator=(const TransparentFrameSource &) = delete;

  std::string Describe() const override { return "transparent frames"; }
  Status Lend(int32_t hostFrame, int width, int height, LentFrame *out) override;
  Status Mix(void *cookie, int volume, AudioMix *into) override;
  Status Return(void *cookie) override;
  int Outstanding() const override;

  // Makes every pixel of `world` fully transparent: what a frame drawn over nothing starts as.
  static void Clear(GWorldPtr world);

 private:
  struct Frame {
    GWorldPtr world = nullptr;
    int width = 0;
    int height = 0;
  };
  mutable std::mutex mutex_;
  std::vector<Frame *> lent_;
  std::vector<Frame *> spare_;
};

}  // namespace titlefx::studio

#endif

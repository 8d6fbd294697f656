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

#include "studio/hosting/frame_source.h"

namespace titlefx::studio {

class TransparentFrameSource final : public FilledFrameSource {
 public:
  TransparentFrameSource();

  // Makes every pixel of `world` fully transparent: what a frame drawn over nothing starts as.
  static void Clear(GWorldPtr world);
};

}  // namespace titlefx::studio

#endif

/*
 * Supplies Clear to the base class as the fill routine for its frames; being static, Clear needs
 * no source object to wipe a world.
 */
#include "studio/hosting/transparent_frame_source.h"

#include <cstring>

namespace titlefx::studio {

TransparentFrameSource::TransparentFrameSource()
    : FilledFrameSource("transparent frames", "transparent frames", Clear) {}

void TransparentFrameSource::Clear(GWorldPtr world) {
  if (world == nullptr) return;
  int32_t rowBytes = 0;
  auto *base = static_cast<uint8_t *>(TitlefxGetPixels(world, &rowBytes));
  Rect bounds{};
  GetPortBounds(world, &bounds);
  const int width = bounds.right - bounds.left;
  const int height = bounds.bottom - bounds.top;
  // Four bytes a pixel: a 1920-wide world needs rows of at least 7680 bytes, or the last row's
  // memset could overrun. Negative strides are refused too.
  if (base == nullptr || width <= 0 || height <= 0 || rowBytes < width * 4) return;
  TitlefxAddDamage(world, bounds.top, bounds.bottom);
  // Zero in either pixel format: every channel, alpha included, is 0.
  for (int y = 0; y < height; ++y) std::memset(base + static_cast<size_t>(y) * rowBytes, 0, static_cast<size_t>(width) * 4);
}

}  // namespace titlefx::studio

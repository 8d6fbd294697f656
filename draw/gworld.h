/*
 * gworld.h: the graphics world record behind GWorldPtr, private to the drawing layer.
 *
 * A world is one pixel buffer (owned, or borrowed from the caller) plus its port state. The
 * pixel map and bit map records that the C interface hands out live inside the world and point
 * back to it, so a PixMapHandle or a BitMap pointer is valid exactly as long as its world.
 * The port state is touched only by the thread the world is current on.
 */
#ifndef TITLEFX_DRAW_GWORLD_H
#define TITLEFX_DRAW_GWORLD_H

#include "draw/draw.h"

#include <cstddef>
#include <cstdint>

struct PixMap {
  void *baseAddr;
  int32_t rowBytes;
  OpaqueGWorld *world;
};

struct BitMap {
  OpaqueGWorld *world;
};

struct OpaqueGWorld {
  uint32_t magic;
  Rect bounds;
  int32_t widthPx;
  int32_t heightPx;
  uint32_t pixelFormat;
  uint8_t *pixels;
  int32_t rowBytes;
  bool ownsPixels;

  PixMap pixMap;
  PixMap *pixMapPtr;
  BitMap bitMap;

  // Rows of the buffer ([damageTop, damageBottom), buffer coordinates) that the drawing calls
  // or the host may have changed since the last TitlefxTakeDamage; all of them once the
  // buffer's address has been handed out to code that does not report what it writes.
  int32_t damageTop;
  int32_t damageBottom;
  bool rawAccess;

  // Port state.
  RGBColor foreColor;
  RGBColor backColor;
  int16_t font;
  int16_t textSize;

  // The metrics of (metricsFont, metricsSize), kept so that a repeated GetFontInfo on one port
  // costs a compare and a copy; metricsGeneration is the font registry's generation they
  // belong to.
  bool metricsValid;
  uint32_t metricsGeneration;
  int16_t metricsFont;
  int16_t metricsSize;
  FontInfo metrics;
};

namespace titlefx::draw {

inline constexpr uint32_t kWorldMagic = 0x67576c64;  // "gWld"

// The world behind a pointer the interface was given, or null when it is null or not a live
// world (a disposed one, or a pointer to something else that happens to be readable).
inline OpaqueGWorld *LiveWorld(GWorldPtr world) {
  return world != nullptr && world->magic == kWorldMagic ? world : nullptr;
}

inline OpaqueGWorld *WorldOfBitMap(const BitMap *map) {
  return map != nullptr ? LiveWorld(map->world) : nullptr;
}

// Address of pixel (x, y) in buffer coordinates; the caller has clipped.
inline uint32_t *PixelAt(const OpaqueGWorld *world, int32_t x, int32_t y) {
  return reinterpret_cast<uint32_t *>(world->pixels + static_cast<ptrdiff_t>(y) * world->rowBytes +
                                      static_cast<ptrdiff_t>(x) * 4);
}

// Records that rows [top, bottom) of the buffer (buffer coordinates, clipped here) may have
// changed.
inline void AddDamageRows(OpaqueGWorld *world, int32_t top, int32_t bottom) {
  if (top < 0) top = 0;
  if (bottom > world->heightPx) bottom = world->heightPx;
  if (top >= bottom) return;
  if (world->damageTop >= world->damageBottom) {
    world->damageTop = top;
    world->damageBottom = bottom;
    return;
  }
  if (top < world->damageTop) world->damageTop = top;
  if (bottom > world->damageBottom) world->damageBottom = bottom;
}

// The 32-bit word of a colour in a world's format: the high byte of each 16-bit channel,
// alpha 255.
uint32_t PackColor(uint32_t pixelFormat, const RGBColor &color);

}  // namespace titlefx::draw

#endif

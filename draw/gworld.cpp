/*
 * gworld.cpp: creating, wrapping and disposing of graphics worlds, and access to their pixels.
 *
 * Limits: a world's buffer spans less than 2 GiB (rowBytes × height below 2^31), so that every
 * offset inside it fits the 32-bit strides of pixman. A larger NewGWorld answers memFullErr, a
 * larger NewGWorldFromPtr paramErr. A wrapped buffer is addressed in whole 32-bit words, so its
 * address and rowBytes must be multiples of 4 (paramErr otherwise).
 */
#include "draw/gworld.h"

#include "draw/picture_memory.h"
#include "draw/port.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace titlefx::draw {

uint32_t PackColor(uint32_t pixelFormat, const RGBColor &color) {
  const uint32_t r = color.red >> 8;
  const uint32_t g = color.green >> 8;
  const uint32_t b = color.blue >> 8;
  if (pixelFormat == k32RGBAPixelFormat) {
    const uint8_t bytes[4] = {static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                              static_cast<uint8_t>(b), 0xFF};
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
  }
  return 0xFF000000u | (r << 16) | (g << 8) | b;
}

namespace {

constexpr RGBColor kBlack = {0, 0, 0};
constexpr RGBColor kWhite = {0xFFFF, 0xFFFF, 0xFFFF};

bool IsSupportedFormat(uint32_t pixelFormat) {
  return pixelFormat == k32ARGBPixelFormat || pixelFormat == k32RGBAPixelFormat;
}

// Width and height of a bounds rectangle, or false when it is empty or inverted.
bool BoundsSize(const Rect *bounds, int32_t *widthPx, int32_t *heightPx) {
  if (bounds == nullptr) return false;
  *widthPx = int32_t{bounds->right} - bounds->left;
  *heightPx = int32_t{bounds->bottom} - bounds->top;
  return *widthPx > 0 && *heightPx > 0;
}

bool FitsInBuffer(int32_t rowBytes, int32_t heightPx) {
  return int64_t{rowBytes} * heightPx <= std::numeric_limits<int32_t>::max();
}

OpaqueGWorld *MakeWorld(uint32_t pixelFormat, const Rect &bounds, int32_t widthPx,
                        int32_t heightPx, uint8_t *pixels, int32_t rowBytes, bool ownsPixels) {
  auto *world = new (std::nothrow) OpaqueGWorld{};
  if (world == nullptr) return nullptr;
  world->magic = kWorldMagic;
  world->bounds = bounds;
  world->widthPx = widthPx;
  world->heightPx = heightPx;
  world->pixelFormat = pixelFormat;
  world->pixels = pixels;
  world->rowBytes = rowBytes;
  world->ownsPixels = ownsPixels;
  world->pixMap = PixMap{pixels, rowBytes, world};
  world->pixMapPtr = &world->pixMap;
  world->bitMap = BitMap{world};
  world->foreColor = kBlack;
  world->backColor = kWhite;
  world->font = 0;
  world->textSize = 0;
  world->metricsValid = false;
  // What a new world holds has not been reported to anyone: all of it counts as changed.
  world->damageTop = 0;
  world->damageBottom = heightPx;
  world->rawAccess = false;
  return world;
}

}  // namespace
}  // namespace titlefx::draw

using namespace titlefx::draw;

extern "C" {

int16_t NewGWorld(GWorldPtr *out, int16_t pixelDepth, const Rect *bounds, void *, GDHandle,
                  uint32_t) {
  if (out == nullptr) return paramErr;
  *out = nullptr;
  int32_t widthPx = 0;
  int32_t heightPx = 0;
  if (pixelDepth != 32 || !BoundsSize(bounds, &widthPx, &heightPx)) return paramErr;
  const int32_t rowBytes = (widthPx * 4 + 15) & ~15;
  if (!FitsInBuffer(rowBytes, heightPx)) return memFullErr;
  const size_t sizeBytes = static_cast<size_t>(rowBytes) * static_cast<size_t>(heightPx);
  auto *pixels = static_cast<uint8_t *>(titlefx::AllocatePictureMemory(sizeBytes));
  if (pixels == nullptr) return memFullErr;
  OpaqueGWorld *world =
      MakeWorld(k32ARGBPixelFormat, *bounds, widthPx, heightPx, pixels, rowBytes, true);
  if (world == nullptr) {
    std::free(pixels);
    return memFullErr;
  }
  const uint32_t black = PackColor(k32ARGBPixelFormat, kBlack);
  auto *words = reinterpret_cast<uint32_t *>(pixels);
  const size_t wordCount = sizeBytes / 4;
  for (size_t i = 0; i < wordCount; ++i) words[i] = black;
  *out = world;
  return noErr;
}

int16_t NewGWorldFromPtr(GWorldPtr *out, uint32_t pixelFormat, const Rect *bounds, void *,
                         GDHandle, uint32_t, void *buffer, int32_t rowBytes) {
  if (out == nullptr) return paramErr;
  *out = nullptr;
  int32_t widthPx = 0;
  int32_t heightPx = 0;
  if (!IsSupportedFormat(pixelFormat) || !BoundsSize(bounds, &widthPx, &heightPx) ||
      buffer == nullptr || int64_t{rowBytes} < int64_t{widthPx} * 4 || rowBytes % 4 != 0 ||
      reinterpret_cast<uintptr_t>(buffer) % 4 != 0 || !FitsInBuffer(rowBytes, heightPx)) {
    return paramErr;
  }
  OpaqueGWorld *world = MakeWorld(pixelFormat, *bounds, widthPx, heightPx,
                                  static_cast<uint8_t *>(buffer), rowBytes, false);
  if (world == nullptr) return memFullErr;
  *out = world;
  return noErr;
}

void DisposeGWorld(GWorldPtr world) {
  OpaqueGWorld *live = LiveWorld(world);
  if (live == nullptr) return;
  ForgetCurrentPortIf(live);
  live->magic = 0;
  if (live->ownsPixels) std::free(live->pixels);
  delete live;
}

// The pixel map holds the buffer's address where the platform's own record keeps it, so whoever
// holds the map can write anywhere in the buffer, now or later: from then on every take of the
// world's damage answers all of it.
PixMapHandle GetGWorldPixMap(GWorldPtr world) {
  OpaqueGWorld *live = LiveWorld(world);
  if (live == nullptr) return nullptr;
  live->rawAccess = true;
  return &live->pixMapPtr;
}

void *GetPixBaseAddr(PixMapHandle pixMap) {
  if (pixMap == nullptr || *pixMap == nullptr) return nullptr;
  if (OpaqueGWorld *live = LiveWorld((*pixMap)->world)) live->rawAccess = true;
  return (*pixMap)->baseAddr;
}

void *TitlefxGetPixels(GWorldPtr world, int32_t *rowBytes) {
  if (rowBytes != nullptr) *rowBytes = 0;
  OpaqueGWorld *live = LiveWorld(world);
  if (live == nullptr) return nullptr;
  if (rowBytes != nullptr) *rowBytes = live->rowBytes;
  return live->pixels;
}

void TitlefxAddDamage(GWorldPtr world, int32_t top, int32_t bottom) {
  OpaqueGWorld *live = LiveWorld(world);
  if (live == nullptr) return;
  // In 64 bits: a hostile row near the 32-bit limits cannot wrap into the buffer's range.
  const int64_t origin = live->bounds.top;
  const int64_t from = std::clamp<int64_t>(int64_t{top} - origin, 0, live->heightPx);
  const int64_t to = std::clamp<int64_t>(int64_t{bottom} - origin, 0, live->heightPx);
  AddDamageRows(live, static_cast<int32_t>(from), static_cast<int32_t>(to));
}

int TitlefxTakeDamage(GWorldPtr world, int32_t *top, int32_t *bottom) {
  if (top != nullptr) *top = 0;
  if (bottom != nullptr) *bottom = 0;
  OpaqueGWorld *live = LiveWorld(world);
  if (live == nullptr) return 0;
  int32_t from = live->damageTop;
  int32_t to = live->damageBottom;
  if (live->rawAccess) {
    from = 0;
    to = live->heightPx;
  }
  live->damageTop = live->damageBottom = 0;
  if (from >= to) return 0;
  if (top != nullptr) *top = live->bounds.top + from;
  if (bottom != nullptr) *bottom = live->bounds.top + to;
  return 1;
}

int32_t GetPixRowBytes(PixMapHandle pixMap) {
  return pixMap != nullptr && *pixMap != nullptr ? (*pixMap)->rowBytes : 0;
}

uint32_t TitlefxGetPixelFormat(GWorldPtr world) {
  OpaqueGWorld *live = LiveWorld(world);
  return live != nullptr ? live->pixelFormat : 0;
}

}  // extern "C"

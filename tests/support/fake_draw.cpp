// fake_draw.cpp: the recording fake of the drawing layer; see fake_draw.h.
#include "tests/support/fake_draw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

struct PixMap {
  OpaqueGWorld *world;
};

struct BitMap {
  OpaqueGWorld *world;
};

struct OpaqueGWorld {
  Rect bounds;
  uint32_t format;
  std::vector<uint8_t> owned;
  uint8_t *base;
  int32_t rowBytes;
  RGBColor foreColor;
  RGBColor backColor;
  int16_t font;
  int16_t size;
  PixMap pixMap;
  PixMap *pixMapPointer;
  BitMap bitMap;
  bool madeByBundle;
};

namespace titlefx_test {
namespace {

using Kind = CallSource;

struct Registry {
  std::mutex mutex;
  std::set<OpaqueGWorld *> live;
  std::vector<std::string> misuses;
  FakeDraw::FontInfoFunction fontInfo;
  std::map<std::string, int16_t> families;
  std::map<int16_t, std::string> fontFiles;
};

Registry &TheRegistry() {
  static Registry *registry = new Registry();
  return *registry;
}

thread_local OpaqueGWorld *currentPort = nullptr;
thread_local GDHandle currentDevice = nullptr;

void Misuse(const std::string &what) {
  Registry &registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.misuses.push_back(what);
}

bool Live(const OpaqueGWorld *world) {
  if (world == nullptr) {
    return false;
  }
  Registry &registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.live.count(const_cast<OpaqueGWorld *>(world)) != 0;
}

// A live world, or null with a misuse recorded (a null world is no misuse).
OpaqueGWorld *Checked(OpaqueGWorld *world, const char *call) {
  if (world == nullptr) {
    return nullptr;
  }
  if (!Live(world)) {
    std::ostringstream out;
    out << call << " on a world that does not exist (" << static_cast<const void *>(world) << ")";
    Misuse(out.str());
    return nullptr;
  }
  return world;
}

OpaqueGWorld *FromPixMap(PixMapHandle pixMap, const char *call) {
  if (pixMap == nullptr) {
    return nullptr;
  }
  Registry &registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (OpaqueGWorld *world : registry.live) {
    if (&world->pixMapPointer == pixMap) {
      return world;
    }
  }
  registry.misuses.push_back(std::string(call) + " on a pixel map of no live world");
  return nullptr;
}

OpaqueGWorld *FromBitMap(const BitMap *bitMap, const char *call) {
  if (bitMap == nullptr) {
    return nullptr;
  }
  Registry &registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (OpaqueGWorld *world : registry.live) {
    if (&world->bitMap == bitMap) {
      return world;
    }
  }
  registry.misuses.push_back(std::string(call) + " on a bit map of no live world");
  return nullptr;
}

int32_t Width(const Rect &r) { return static_cast<int32_t>(r.right) - r.left; }
int32_t Height(const Rect &r) { return static_cast<int32_t>(r.bottom) - r.top; }
bool Empty(const Rect &r) { return Width(r) <= 0 || Height(r) <= 0; }

// Worlds of the fake hold at most this many bytes: a test never needs more, and a hostile size
// must answer memFullErr rather than exhaust the machine (or overflow a 32-bit size).
constexpr uint64_t kMaxWorldBytes = 64ull << 20;

OpaqueGWorld *Create(const Rect &bounds, uint32_t format, void *buffer, int32_t rowBytes,
                     bool madeByBundle) {
  auto world = std::make_unique<OpaqueGWorld>();
  world->bounds = bounds;
  world->format = format;
  if (buffer == nullptr) {
    world->rowBytes = (Width(bounds) * 4 + 15) / 16 * 16;
    const uint64_t bytes = static_cast<uint64_t>(world->rowBytes) * Height(bounds);
    if (bytes > kMaxWorldBytes) {
      return nullptr;
    }
    world->owned.assign(static_cast<size_t>(bytes), 0);
    world->base = world->owned.data();
  } else {
    world->base = static_cast<uint8_t *>(buffer);
    world->rowBytes = rowBytes;
  }
  world->foreColor = {0, 0, 0};
  world->backColor = {0xFFFF, 0xFFFF, 0xFFFF};
  world->font = 0;
  world->size = 0;
  world->pixMap.world = world.get();
  world->pixMapPointer = &world->pixMap;
  world->bitMap.world = world.get();
  world->madeByBundle = madeByBundle;
  Registry &registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.live.insert(world.get());
  return world.release();
}

void Destroy(OpaqueGWorld *world) {
  {
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (registry.live.erase(world) == 0) {
      return;
    }
  }
  if (currentPort == world) {
    currentPort = nullptr;
    currentDevice = nullptr;
  }
  delete world;
}

uint8_t *PixelAddress(OpaqueGWorld *world, int h, int v) {
  if (h < world->bounds.left || h >= world->bounds.right || v < world->bounds.top ||
      v >= world->bounds.bottom) {
    return nullptr;
  }
  return world->base + static_cast<ptrdiff_t>(v - world->bounds.top) * world->rowBytes +
         static_cast<ptrdiff_t>(h - world->bounds.left) * 4;
}

uint32_t ReadPixel(OpaqueGWorld *world, int h, int v) {
  const uint8_t *at = PixelAddress(world, h, v);
  if (at == nullptr) {
    return 0;
  }
  if (world->format == k32RGBAPixelFormat) {
    return static_cast<uint32_t>(at[3]) << 24 | static_cast<uint32_t>(at[0]) << 16 |
           static_cast<uint32_t>(at[1]) << 8 | at[2];
  }
  uint32_t argb;
  std::memcpy(&argb, at, 4);
  return argb;
}

void WritePixel(OpaqueGWorld *world, int h, int v, uint32_t argb) {
  uint8_t *at = PixelAddress(world, h, v);
  if (at == nullptr) {
    return;
  }
  if (world->format == k32RGBAPixelFormat) {
    at[0] = static_cast<uint8_t>(argb >> 16);
    at[1] = static_cast<uint8_t>(argb >> 8);
    at[2] = static_cast<uint8_t>(argb);
    at[3] = static_cast<uint8_t>(argb >> 24);
    return;
  }
  std::memcpy(at, &argb, 4);
}

void FillWorld(OpaqueGWorld *world, const Rect &r, uint32_t argb) {
  int top = std::max<int>(r.top, world->bounds.top);
  int left = std::max<int>(r.left, world->bounds.left);
  int bottom = std::min<int>(r.bottom, world->bounds.bottom);
  int right = std::min<int>(r.right, world->bounds.right);
  for (int v = top; v < bottom; ++v) {
    for (int h = left; h < right; ++h) {
      WritePixel(world, h, v, argb);
    }
  }
}

FontInfo DefaultFontInfo(int16_t /*font*/, int16_t size) {
  int s = size == 0 ? 12 : size;
  FontInfo info;
  info.ascent = static_cast<int16_t>((3 * s + 3) / 4);
  info.descent = static_cast<int16_t>((s + 3) / 4);
  info.widMax = static_cast<int16_t>(s);
  info.leading = 0;
  return info;
}

void Log(CallRecord &record) { CallLog::Get().Append(std::move(record.call())); }

}  // namespace

namespace fakedraw {

GWorldPtr CreateWorld(const Rect &bounds, uint32_t argb) {
  if (Empty(bounds)) {
    return nullptr;
  }
  OpaqueGWorld *world = Create(bounds, k32ARGBPixelFormat, nullptr, 0, false);
  if (world != nullptr) {
    FillWorld(world, bounds, argb);
  }
  return world;
}

void DestroyWorld(GWorldPtr world) { Destroy(world); }

uint32_t ToArgb(const RGBColor &color) {
  return 0xFF000000u | static_cast<uint32_t>(color.red >> 8) << 16 |
         static_cast<uint32_t>(color.green >> 8) << 8 | static_cast<uint32_t>(color.blue >> 8);
}

}  // namespace fakedraw

FakeDraw::FakeDraw() {
  Registry &registry = TheRegistry();
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.misuses.clear();
    registry.fontInfo = nullptr;
  }
  currentPort = nullptr;
  currentDevice = nullptr;
}

FakeDraw::~FakeDraw() {
  for (GWorldPtr world : worlds_) {
    Destroy(world);
  }
  Registry &registry = TheRegistry();
  std::vector<OpaqueGWorld *> leaked;
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (OpaqueGWorld *world : registry.live) {
      if (world->madeByBundle) {
        leaked.push_back(world);
      }
    }
  }
  for (OpaqueGWorld *world : leaked) {
    Misuse("a world made by the bundle was never disposed");
    Destroy(world);
  }
  std::vector<std::string> misuses = Misuses();
  if (expectNoMisuse_ && !misuses.empty()) {
    std::ostringstream out;
    for (const std::string &misuse : misuses) {
      out << "\n  " << misuse;
    }
    ADD_FAILURE() << "drawing layer misused:" << out.str();
  }
  {
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.misuses.clear();
    registry.fontInfo = nullptr;
  }
  currentPort = nullptr;
  currentDevice = nullptr;
}

GWorldPtr FakeDraw::NewWorld(const Rect &bounds, uint32_t argb) {
  GWorldPtr world = fakedraw::CreateWorld(bounds, argb);
  if (world == nullptr) {
    ADD_FAILURE() << "FakeDraw::NewWorld needs a non-empty rectangle";
    return nullptr;
  }
  worlds_.push_back(world);
  return world;
}

void FakeDraw::DisposeWorld(GWorldPtr world) {
  worlds_.erase(std::remove(worlds_.begin(), worlds_.end(), world), worlds_.end());
  Destroy(world);
}

uint32_t FakeDraw::Pixel(GWorldPtr world, int h, int v) {
  return Live(world) ? ReadPixel(world, h, v) : 0;
}

void FakeDraw::Fill(GWorldPtr world, uint32_t argb) {
  if (Live(world)) {
    FillWorld(world, world->bounds, argb);
  }
}

void FakeDraw::SetPixel(GWorldPtr world, int h, int v, uint32_t argb) {
  if (Live(world)) {
    WritePixel(world, h, v, argb);
  }
}

bool FakeDraw::IsLive(GWorldPtr world) { return Live(world); }

PortState FakeDraw::State(GWorldPtr world) {
  PortState state = {{0, 0, 0, 0}, 0, 0, {0, 0, 0}, {0xFFFF, 0xFFFF, 0xFFFF}};
  if (Live(world)) {
    state = {world->bounds, world->font, world->size, world->foreColor, world->backColor};
  }
  return state;
}

CGrafPtr FakeDraw::CurrentPort() { return currentPort; }
GDHandle FakeDraw::CurrentDevice() { return currentDevice; }

void FakeDraw::SetCurrentPort(CGrafPtr port, GDHandle device) {
  currentPort = port;
  currentDevice = device;
}

void FakeDraw::SetFontInfo(const FontInfo &fixed) {
  SetFontInfoFunction([fixed](int16_t, int16_t) { return fixed; });
}

void FakeDraw::SetFontInfoFunction(FontInfoFunction answer) {
  Registry &registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  registry.fontInfo = std::move(answer);
}

std::vector<std::string> FakeDraw::Misuses() const {
  Registry &registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.misuses;
}

}  // namespace titlefx_test

using titlefx_test::CallRecord;
using titlefx_test::CallSource;
using namespace titlefx_test;  // NOLINT: the draw.h functions below are the fake's own

extern "C" {

int16_t NewGWorld(GWorldPtr *out, int16_t pixelDepth, const Rect *bounds, void *colorTable,
                  GDHandle device, uint32_t flags) {
  CallRecord record(CallSource::kDraw, "NewGWorld");
  record.Pointer("out", out).Int("pixelDepth", pixelDepth).RectArg("bounds", bounds)
      .Pointer("colorTable", colorTable).Pointer("device", device).Int("flags", flags);
  size_t index = CallLog::Get().Append(std::move(record.call()));
  int16_t err = noErr;
  if (out == nullptr || bounds == nullptr || pixelDepth != 32 || Empty(*bounds)) {
    err = paramErr;
  }
  if (out != nullptr) {
    *out = err == noErr ? Create(*bounds, k32ARGBPixelFormat, nullptr, 0, true) : nullptr;
    if (*out != nullptr) {
      FillWorld(*out, *bounds, 0xFF000000u);
    } else if (err == noErr) {
      err = memFullErr;
    }
  }
  CallLog::Get().SetResult(index, err);
  return err;
}

int16_t NewGWorldFromPtr(GWorldPtr *out, uint32_t pixelFormat, const Rect *bounds,
                         void *colorTable, GDHandle device, uint32_t flags, void *buffer,
                         int32_t rowBytes) {
  CallRecord record(CallSource::kDraw, "NewGWorldFromPtr");
  record.Pointer("out", out).Int("pixelFormat", pixelFormat).RectArg("bounds", bounds)
      .Pointer("colorTable", colorTable).Pointer("device", device).Int("flags", flags)
      .Pointer("buffer", buffer).Int("rowBytes", rowBytes);
  size_t index = CallLog::Get().Append(std::move(record.call()));
  int16_t err = noErr;
  if (out == nullptr || bounds == nullptr || buffer == nullptr || Empty(*bounds) ||
      (pixelFormat != k32ARGBPixelFormat && pixelFormat != k32RGBAPixelFormat) ||
      rowBytes < Width(*bounds) * 4) {
    err = paramErr;
  }
  if (out != nullptr) {
    *out = err == noErr ? Create(*bounds, pixelFormat, buffer, rowBytes, true) : nullptr;
    if (*out == nullptr && err == noErr) {
      err = memFullErr;
    }
  }
  CallLog::Get().SetResult(index, err);
  return err;
}

void DisposeGWorld(GWorldPtr world) {
  CallRecord record(CallSource::kDraw, "DisposeGWorld");
  record.Pointer("world", world);
  Log(record);
  if (world == nullptr) {
    return;
  }
  if (!Live(world)) {
    Misuse("DisposeGWorld of a world that does not exist");
    return;
  }
  if (!world->madeByBundle) {
    Misuse("DisposeGWorld of a world the bundle did not make");
    return;
  }
  Destroy(world);
}

PixMapHandle GetGWorldPixMap(GWorldPtr world) {
  CallRecord record(CallSource::kDraw, "GetGWorldPixMap");
  record.Pointer("world", world);
  Log(record);
  OpaqueGWorld *live = Checked(world, "GetGWorldPixMap");
  return live != nullptr ? &live->pixMapPointer : nullptr;
}

void *GetPixBaseAddr(PixMapHandle pixMap) {
  CallRecord record(CallSource::kDraw, "GetPixBaseAddr");
  record.Pointer("pixMap", pixMap);
  Log(record);
  OpaqueGWorld *world = FromPixMap(pixMap, "GetPixBaseAddr");
  return world != nullptr ? world->base : nullptr;
}

int32_t GetPixRowBytes(PixMapHandle pixMap) {
  CallRecord record(CallSource::kDraw, "GetPixRowBytes");
  record.Pointer("pixMap", pixMap);
  Log(record);
  OpaqueGWorld *world = FromPixMap(pixMap, "GetPixRowBytes");
  return world != nullptr ? world->rowBytes : 0;
}

uint32_t TitlefxGetPixelFormat(GWorldPtr world) {
  CallRecord record(CallSource::kDraw, "TitlefxGetPixelFormat");
  record.Pointer("world", world);
  Log(record);
  OpaqueGWorld *live = Checked(world, "TitlefxGetPixelFormat");
  return live != nullptr ? live->format : 0;
}

void GetGWorld(CGrafPtr *port, GDHandle *device) {
  CallRecord record(CallSource::kDraw, "GetGWorld");
  record.Pointer("port", port).Pointer("device", device)
      .Pointer("currentPort", currentPort).Pointer("currentDevice", currentDevice);
  Log(record);
  if (port != nullptr) {
    *port = currentPort;
  }
  if (device != nullptr) {
    *device = currentDevice;
  }
}

void SetGWorld(CGrafPtr port, GDHandle device) {
  CallRecord record(CallSource::kDraw, "SetGWorld");
  record.Pointer("port", port).Pointer("device", device);
  Log(record);
  if (port != nullptr && !Live(port)) {
    Misuse("SetGWorld to a world that does not exist");
    return;
  }
  currentPort = port;
  currentDevice = device;
}

void TextFont(int16_t font) {
  CallRecord record(CallSource::kDraw, "TextFont");
  record.Int("font", font).Pointer("currentPort", currentPort);
  Log(record);
  if (OpaqueGWorld *port = Checked(currentPort, "TextFont")) {
    port->font = font;
  }
}

void TextSize(int16_t size) {
  CallRecord record(CallSource::kDraw, "TextSize");
  record.Int("size", size).Pointer("currentPort", currentPort);
  Log(record);
  if (OpaqueGWorld *port = Checked(currentPort, "TextSize")) {
    port->size = size;
  }
}

void GetFontInfo(FontInfo *info) {
  CallRecord record(CallSource::kDraw, "GetFontInfo");
  record.Pointer("info", info).Pointer("currentPort", currentPort);
  OpaqueGWorld *port = Checked(currentPort, "GetFontInfo");
  FontInfo answer = {0, 0, 0, 0};
  if (port != nullptr) {
    FakeDraw::FontInfoFunction function;
    {
      Registry &registry = TheRegistry();
      std::lock_guard<std::mutex> lock(registry.mutex);
      function = registry.fontInfo;
    }
    answer = function ? function(port->font, port->size) : DefaultFontInfo(port->font, port->size);
    record.Int("font", port->font).Int("size", port->size);
  }
  record.Int("ascent", answer.ascent).Int("descent", answer.descent)
      .Int("widMax", answer.widMax).Int("leading", answer.leading);
  Log(record);
  if (info != nullptr) {
    *info = answer;
  }
}

void RGBForeColor(const RGBColor *color) {
  CallRecord record(CallSource::kDraw, "RGBForeColor");
  record.Color("color", color).Pointer("currentPort", currentPort);
  Log(record);
  if (OpaqueGWorld *port = Checked(currentPort, "RGBForeColor"); port != nullptr && color) {
    port->foreColor = *color;
  }
}

void RGBBackColor(const RGBColor *color) {
  CallRecord record(CallSource::kDraw, "RGBBackColor");
  record.Color("color", color).Pointer("currentPort", currentPort);
  Log(record);
  if (OpaqueGWorld *port = Checked(currentPort, "RGBBackColor"); port != nullptr && color) {
    port->backColor = *color;
  }
}

int16_t TitlefxGetPortFont(CGrafPtr port) {
  CallRecord record(CallSource::kDraw, "TitlefxGetPortFont");
  record.Pointer("port", port);
  Log(record);
  OpaqueGWorld *live = Checked(port, "TitlefxGetPortFont");
  return live != nullptr ? live->font : 0;
}

int16_t TitlefxGetPortTextSize(CGrafPtr port) {
  CallRecord record(CallSource::kDraw, "TitlefxGetPortTextSize");
  record.Pointer("port", port);
  Log(record);
  OpaqueGWorld *live = Checked(port, "TitlefxGetPortTextSize");
  return live != nullptr ? live->size : 0;
}

void TitlefxGetPortForeColor(CGrafPtr port, RGBColor *color) {
  CallRecord record(CallSource::kDraw, "TitlefxGetPortForeColor");
  record.Pointer("port", port).Pointer("color", color);
  Log(record);
  OpaqueGWorld *live = Checked(port, "TitlefxGetPortForeColor");
  if (color != nullptr) {
    *color = live != nullptr ? live->foreColor : RGBColor{0, 0, 0};
  }
}

void TitlefxGetPortBackColor(CGrafPtr port, RGBColor *color) {
  CallRecord record(CallSource::kDraw, "TitlefxGetPortBackColor");
  record.Pointer("port", port).Pointer("color", color);
  Log(record);
  OpaqueGWorld *live = Checked(port, "TitlefxGetPortBackColor");
  if (color != nullptr) {
    *color = live != nullptr ? live->backColor : RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
  }
}

void EraseRect(const Rect *r) {
  CallRecord record(CallSource::kDraw, "EraseRect");
  record.RectArg("r", r).Pointer("currentPort", currentPort);
  Log(record);
  if (OpaqueGWorld *port = Checked(currentPort, "EraseRect"); port != nullptr && r != nullptr) {
    FillWorld(port, *r, fakedraw::ToArgb(port->backColor));
  }
}

void OffsetRect(Rect *r, int16_t dh, int16_t dv) {
  CallRecord record(CallSource::kDraw, "OffsetRect");
  record.RectArg("r", r).Int("dh", dh).Int("dv", dv);
  Log(record);
  if (r != nullptr) {
    r->left = static_cast<int16_t>(r->left + dh);
    r->right = static_cast<int16_t>(r->right + dh);
    r->top = static_cast<int16_t>(r->top + dv);
    r->bottom = static_cast<int16_t>(r->bottom + dv);
  }
}

Rect *GetPortBounds(CGrafPtr port, Rect *bounds) {
  CallRecord record(CallSource::kDraw, "GetPortBounds");
  record.Pointer("port", port).Pointer("bounds", bounds);
  OpaqueGWorld *live = Checked(port, "GetPortBounds");
  Rect answer = live != nullptr ? live->bounds : Rect{0, 0, 0, 0};
  record.RectArg("answer", &answer);
  Log(record);
  if (bounds != nullptr) {
    *bounds = answer;
  }
  return bounds;
}

const BitMap *GetPortBitMapForCopyBits(CGrafPtr port) {
  CallRecord record(CallSource::kDraw, "GetPortBitMapForCopyBits");
  record.Pointer("port", port);
  Log(record);
  OpaqueGWorld *live = Checked(port, "GetPortBitMapForCopyBits");
  return live != nullptr ? &live->bitMap : nullptr;
}

void CopyBits(const BitMap *src, const BitMap *dst, const Rect *srcRect, const Rect *dstRect,
              int16_t mode, void *maskRgn) {
  OpaqueGWorld *from = FromBitMap(src, "CopyBits");
  OpaqueGWorld *to = FromBitMap(dst, "CopyBits");
  CallRecord record(CallSource::kDraw, "CopyBits");
  record.Pointer("src", src).Pointer("dst", dst).Pointer("srcWorld", from)
      .Pointer("dstWorld", to).RectArg("srcRect", srcRect).RectArg("dstRect", dstRect)
      .Int("mode", mode).Pointer("maskRgn", maskRgn);
  Log(record);
  if (from == nullptr || to == nullptr || srcRect == nullptr || dstRect == nullptr ||
      mode != 0 || Empty(*srcRect) || Empty(*dstRect)) {
    return;
  }
  const int32_t srcW = Width(*srcRect), srcH = Height(*srcRect);
  const int32_t dstW = Width(*dstRect), dstH = Height(*dstRect);
  // Only the part of dstRect inside the destination port is visited.
  const int32_t top = std::max<int32_t>(dstRect->top, to->bounds.top);
  const int32_t left = std::max<int32_t>(dstRect->left, to->bounds.left);
  const int32_t bottom = std::min<int32_t>(dstRect->bottom, to->bounds.bottom);
  const int32_t right = std::min<int32_t>(dstRect->right, to->bounds.right);
  if (top >= bottom || left >= right) {
    return;
  }
  const int32_t w = right - left;
  // Read everything first, so a copy within one world sees the source as it was.
  std::vector<uint32_t> out(static_cast<size_t>(w) * (bottom - top), 0);
  std::vector<uint8_t> have(out.size(), 0);
  for (int32_t v = top; v < bottom; ++v) {
    const int64_t y = v - dstRect->top;
    const int32_t sy = srcRect->top + static_cast<int32_t>((2 * y + 1) * srcH / (2LL * dstH));
    for (int32_t h = left; h < right; ++h) {
      const int64_t x = h - dstRect->left;
      const int32_t sx = srcRect->left + static_cast<int32_t>((2 * x + 1) * srcW / (2LL * dstW));
      const size_t at = static_cast<size_t>(v - top) * w + (h - left);
      if (PixelAddress(from, sx, sy) != nullptr) {
        out[at] = ReadPixel(from, sx, sy);
        have[at] = 1;
      }
    }
  }
  for (int32_t v = top; v < bottom; ++v) {
    for (int32_t h = left; h < right; ++h) {
      const size_t at = static_cast<size_t>(v - top) * w + (h - left);
      if (have[at]) {
        WritePixel(to, h, v, out[at]);
      }
    }
  }
}

int16_t TitlefxRegisterFontFamily(const char *family, int *fellBack) {
  CallRecord record(CallSource::kDraw, "TitlefxRegisterFontFamily");
  record.CText("family", family).Pointer("fellBack", fellBack);
  size_t index = CallLog::Get().Append(std::move(record.call()));
  int16_t font = -1;
  if (family != nullptr && family[0] != '\0') {
    Registry &registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto found = registry.families.find(family);
    if (found == registry.families.end()) {
      font = static_cast<int16_t>(1024 + registry.families.size());
      registry.families.emplace(family, font);
    } else {
      font = found->second;
    }
    if (fellBack != nullptr) {
      *fellBack = 0;
    }
  }
  CallLog::Get().SetResult(index, font);
  return font;
}

const char *TitlefxFontFile(int16_t font, int *faceIndex) {
  CallRecord record(CallSource::kDraw, "TitlefxFontFile");
  record.Int("font", font).Pointer("faceIndex", faceIndex);
  Log(record);
  if (faceIndex != nullptr) {
    *faceIndex = 0;
  }
  Registry &registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  auto found = registry.fontFiles.find(font);
  if (found == registry.fontFiles.end()) {
    found = registry.fontFiles.emplace(font, "/nonexistent/fake-font-" + std::to_string(font) +
                                                 ".ttf").first;
  }
  return found->second.c_str();  // map nodes are stable; the registry lives forever
}

// The fake has no fonts to fall back to.
const char *TitlefxFontFallbackFile(int16_t font, const uint32_t *chars, int count, int presentation,
                                    int *faceIndex) {
  CallRecord record(CallSource::kDraw, "TitlefxFontFallbackFile");
  record.Int("font", font).Pointer("chars", chars).Int("count", count).Int("presentation", presentation);
  Log(record);
  if (faceIndex != nullptr) {
    *faceIndex = 0;
  }
  return nullptr;
}

}  // extern "C"

/*
 * port.cpp: the current port of each thread and the port state calls.
 *
 * The current port is thread-local: a host may render several frames on several threads at
 * once, each thread with its own world current. The port state (colours, font, size) lives in
 * the world itself, so it follows the world from call to call, and a world is current on one
 * thread at a time. Every state call on a thread with no current port does nothing.
 */
#include "draw/port.h"

namespace titlefx::draw {
namespace {

thread_local OpaqueGWorld *currentPort = nullptr;
thread_local GDHandle currentDevice = nullptr;

constexpr RGBColor kDefaultFore = {0, 0, 0};
constexpr RGBColor kDefaultBack = {0xFFFF, 0xFFFF, 0xFFFF};

}  // namespace

OpaqueGWorld *CurrentPort() { return currentPort; }

void ForgetCurrentPortIf(const OpaqueGWorld *world) {
  if (currentPort == world) {
    currentPort = nullptr;
    currentDevice = nullptr;
  }
}

}  // namespace titlefx::draw

using namespace titlefx::draw;

extern "C" {

void GetGWorld(CGrafPtr *port, GDHandle *device) {
  if (port != nullptr) *port = currentPort;
  if (device != nullptr) *device = currentPort != nullptr ? currentDevice : nullptr;
}

void SetGWorld(CGrafPtr port, GDHandle device) {
  currentPort = LiveWorld(port);
  currentDevice = currentPort != nullptr ? device : nullptr;
}

void TextFont(int16_t font) {
  if (OpaqueGWorld *port = currentPort) port->font = font;
}

void TextSize(int16_t size) {
  if (OpaqueGWorld *port = currentPort) port->textSize = size;
}

void RGBForeColor(const RGBColor *color) {
  OpaqueGWorld *port = currentPort;
  if (port != nullptr && color != nullptr) port->foreColor = *color;
}

void RGBBackColor(const RGBColor *color) {
  OpaqueGWorld *port = currentPort;
  if (port != nullptr && color != nullptr) port->backColor = *color;
}

int16_t TitlefxGetPortFont(CGrafPtr port) {
  OpaqueGWorld *live = LiveWorld(port);
  return live != nullptr ? live->font : 0;
}

int16_t TitlefxGetPortTextSize(CGrafPtr port) {
  OpaqueGWorld *live = LiveWorld(port);
  return live != nullptr ? live->textSize : 0;
}

void TitlefxGetPortForeColor(CGrafPtr port, RGBColor *color) {
  if (color == nullptr) return;
  OpaqueGWorld *live = LiveWorld(port);
  *color = live != nullptr ? live->foreColor : kDefaultFore;
}

void TitlefxGetPortBackColor(CGrafPtr port, RGBColor *color) {
  if (color == nullptr) return;
  OpaqueGWorld *live = LiveWorld(port);
  *color = live != nullptr ? live->backColor : kDefaultBack;
}

Rect *GetPortBounds(CGrafPtr port, Rect *bounds) {
  if (bounds == nullptr) return nullptr;
  OpaqueGWorld *live = LiveWorld(port);
  *bounds = live != nullptr ? live->bounds : Rect{0, 0, 0, 0};
  return bounds;
}

const BitMap *GetPortBitMapForCopyBits(CGrafPtr port) {
  OpaqueGWorld *live = LiveWorld(port);
  return live != nullptr ? &live->bitMap : nullptr;
}

}  // extern "C"

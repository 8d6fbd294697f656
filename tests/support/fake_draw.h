/*
 * fake_draw.h: a recording fake of the drawing layer (every function of draw/draw.h), for the
 * bundle's unit tests natively and on the PowerPC target.
 *
 * Usage
 *   titlefx_test::FakeDraw draw;                        // one per test (a fixture member)
 *   GWorldPtr frame = draw.NewWorld({0, 0, 480, 720});  // a real 32-bit buffer, opaque black
 *   draw.SetFontInfo({24, 6, 30, 0});                   // every GetFontInfo answers this
 *   ... run the bundle ...
 *   EXPECT_EQ(FakeDraw::Pixel(frame, 10, 10), 0xFF000000u);
 *   EXPECT_EQ(FakeDraw::CurrentPort(), nullptr);        // the bundle restored the port
 *
 * What it does
 * - Every draw.h call is appended to the shared CallLog (call_log.h) with its arguments, in the
 *   order made, interleaved with the fake host's calls. Calls the fixture itself makes through
 *   this class (NewWorld, Pixel, SetCurrentPort...) are not logged.
 * - The current port and device are per thread, as in the real layer; with no current port the
 *   port calls do nothing (still logged).
 * - Worlds hold real pixel buffers (one ARGB word a pixel, or RGBA bytes for worlds from
 *   NewGWorldFromPtr with k32RGBAPixelFormat). EraseRect fills with the background colour;
 *   CopyBits copies with nearest-neighbour sampling (an exact row copy when the rectangles have
 *   the same size), clipped to the destination port and sampled only inside the source port.
 *   It does not filter like the real layer: tests of scaled pixels should expect nearest
 *   samples. Text is never rasterised here (the host draws text). A world needing more than
 *   64 MiB of pixels is refused (NewGWorld answers memFullErr), whatever size a test asks for.
 * - GetFontInfo answers a scriptable function of the port's font and size; by default
 *   ascent = ceil(0.75 size), descent = ceil(0.25 size), widMax = size, leading 0, with size 0
 *   meaning 12.
 * - Misuse is recorded instead of crashing: a call on a world that does not exist (never made or
 *   already disposed), DisposeGWorld of a world that the bundle did not make with NewGWorld or
 *   NewGWorldFromPtr, and a world made by the bundle and not disposed when the FakeDraw ends.
 *   A FakeDraw that ends with misuses fails the current test (ExpectNoMisuse(false) to opt
 *   out, for tests that provoke misuse on purpose).
 * - Destroying the FakeDraw disposes of the worlds it made and clears the scripted answers and
 *   the calling thread's current port.
 */
#ifndef TITLEFX_TESTS_SUPPORT_FAKE_DRAW_H
#define TITLEFX_TESTS_SUPPORT_FAKE_DRAW_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "draw/draw.h"
#include "tests/support/call_log.h"

namespace titlefx_test {

struct PortState {
  Rect bounds;
  int16_t font;
  int16_t size;
  RGBColor foreColor;
  RGBColor backColor;
};

class FakeDraw {
 public:
  using FontInfoFunction = std::function<FontInfo(int16_t font, int16_t size)>;

  FakeDraw();
  ~FakeDraw();
  FakeDraw(const FakeDraw &) = delete;
  FakeDraw &operator=(const FakeDraw &) = delete;

  // A world with its own pixels, every pixel `argb`; owned by this FakeDraw. Not logged.
  GWorldPtr NewWorld(const Rect &bounds, uint32_t argb = 0xFF000000u);
  // Disposes of a world from NewWorld early (for tests of what happens to a dead world).
  void DisposeWorld(GWorldPtr world);

  // Pixel (h, v) in the world's own coordinates as an ARGB word; 0 outside or for no world.
  static uint32_t Pixel(GWorldPtr world, int h, int v);
  static void Fill(GWorldPtr world, uint32_t argb);
  static void SetPixel(GWorldPtr world, int h, int v, uint32_t argb);
  static bool IsLive(GWorldPtr world);
  static PortState State(GWorldPtr world);
  // The calling thread's current port and device, read or set without logging.
  static CGrafPtr CurrentPort();
  static GDHandle CurrentDevice();
  static void SetCurrentPort(CGrafPtr port, GDHandle device);

  void SetFontInfo(const FontInfo &fixed);
  void SetFontInfoFunction(FontInfoFunction answer);

  std::vector<std::string> Misuses() const;
  void ExpectNoMisuse(bool expect) { expectNoMisuse_ = expect; }

 private:
  FakeScope scope_;
  std::vector<GWorldPtr> worlds_;
  bool expectNoMisuse_ = true;
};

namespace fakedraw {
// Worlds for other fakes (the fake host's lent video frames): not logged, not owned by a
// FakeDraw, and not reported as leaks of the bundle.
GWorldPtr CreateWorld(const Rect &bounds, uint32_t argb);
void DestroyWorld(GWorldPtr world);
// ARGB word of an RGBColor (8 bits a channel, the high byte of each 16-bit channel), opaque.
uint32_t ToArgb(const RGBColor &color);
}  // namespace fakedraw

}  // namespace titlefx_test

#endif

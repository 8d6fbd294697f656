// Graphics worlds: creation, wrapping, pixel access, disposal.
#include "tests/draw/draw_test_support.h"

#include <gtest/gtest.h>

#include <climits>

namespace titlefx::drawtest {
namespace {

TEST(NewGWorld, RefusesWhatItCannotBuild) {
  struct Case {
    const char *name;
    int16_t depth;
    Rect bounds;
    int16_t expected;
  };
  const Case cases[] = {
      {"depth 16", 16, {0, 0, 10, 10}, paramErr},
      {"depth 0", 0, {0, 0, 10, 10}, paramErr},
      {"empty", 32, {5, 5, 5, 5}, paramErr},
      {"no height", 32, {5, 0, 5, 10}, paramErr},
      {"inverted", 32, {10, 10, 0, 0}, paramErr},
      {"more than 2 GiB", 32, {INT16_MIN, INT16_MIN, INT16_MAX, INT16_MAX}, memFullErr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GWorldPtr world = reinterpret_cast<GWorldPtr>(1);
    EXPECT_EQ(NewGWorld(&world, c.depth, &c.bounds, nullptr, nullptr, 0), c.expected);
    EXPECT_EQ(world, nullptr);
  }
  const Rect bounds{0, 0, 4, 4};
  EXPECT_EQ(NewGWorld(nullptr, 32, &bounds, nullptr, nullptr, 0), paramErr);
  GWorldPtr world = nullptr;
  EXPECT_EQ(NewGWorld(&world, 32, nullptr, nullptr, nullptr, 0), paramErr);
}

TEST(NewGWorld, StartsOpaqueBlackWithDefaultPortState) {
  const Rect boundsList[] = {{0, 0, 1, 1}, {0, 0, 3, 5}, {-20, 10, 7, 33}, {100, 200, 101, 1921}};
  for (const Rect &bounds : boundsList) {
    SCOPED_TRACE(RectText(bounds));
    GWorldPtr world = nullptr;
    ASSERT_EQ(NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), noErr);
    ASSERT_NE(world, nullptr);
    const int width = bounds.right - bounds.left;
    PixMapHandle map = GetGWorldPixMap(world);
    ASSERT_NE(GetPixBaseAddr(map), nullptr);
    EXPECT_EQ(GetPixRowBytes(map) % 16, 0);
    EXPECT_GE(GetPixRowBytes(map), width * 4);
    EXPECT_EQ(TitlefxGetPixelFormat(world), uint32_t{k32ARGBPixelFormat});
    Rect got;
    EXPECT_EQ(GetPortBounds(world, &got), &got);
    EXPECT_EQ(RectText(got), RectText(bounds));
    for (const Rgba &px : Snapshot(world).pixels) ASSERT_EQ(px, (Rgba{0, 0, 0, 255}));
    // The ARGB word in the machine's order: alpha in the top byte of each word.
    EXPECT_EQ(*static_cast<uint32_t *>(GetPixBaseAddr(map)), 0xFF000000u);
    RGBColor fore, back;
    TitlefxGetPortForeColor(world, &fore);
    TitlefxGetPortBackColor(world, &back);
    EXPECT_EQ(fore.red | fore.green | fore.blue, 0);
    EXPECT_EQ(back.red & back.green & back.blue, 0xFFFF);
    EXPECT_EQ(TitlefxGetPortFont(world), 0);
    EXPECT_EQ(TitlefxGetPortTextSize(world), 0);
    DisposeGWorld(world);
  }
}

TEST(NewGWorldFromPtr, RefusesWhatItCannotWrap) {
  alignas(16) static uint32_t buffer[64];
  struct Case {
    const char *name;
    uint32_t format;
    Rect bounds;
    void *buffer;
    int32_t rowBytes;
  };
  const Case cases[] = {
      {"unknown format", 0x12345678, {0, 0, 4, 4}, buffer, 16},
      {"format zero", 0, {0, 0, 4, 4}, buffer, 16},
      {"null buffer", k32ARGBPixelFormat, {0, 0, 4, 4}, nullptr, 16},
      {"rowBytes short of a row", k32ARGBPixelFormat, {0, 0, 4, 4}, buffer, 15},
      {"negative rowBytes", k32RGBAPixelFormat, {0, 0, 4, 4}, buffer, -16},
      {"rowBytes not whole pixels", k32ARGBPixelFormat, {0, 0, 4, 4}, buffer, 18},
      {"misaligned buffer", k32ARGBPixelFormat, {0, 0, 2, 2},
       reinterpret_cast<uint8_t *>(buffer) + 1, 8},
      {"empty bounds", k32ARGBPixelFormat, {0, 0, 0, 4}, buffer, 16},
      {"inverted bounds", k32ARGBPixelFormat, {4, 4, 0, 0}, buffer, 16},
      {"more than 2 GiB", k32ARGBPixelFormat, {INT16_MIN, 0, INT16_MAX, 4}, buffer, 1 << 16},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    GWorldPtr world = reinterpret_cast<GWorldPtr>(1);
    EXPECT_EQ(NewGWorldFromPtr(&world, c.format, &c.bounds, nullptr, nullptr, 0, c.buffer,
                               c.rowBytes),
              paramErr);
    EXPECT_EQ(world, nullptr);
  }
  const Rect bounds{0, 0, 4, 4};
  EXPECT_EQ(NewGWorldFromPtr(nullptr, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0, buffer, 16),
            paramErr);
}

TEST(NewGWorldFromPtr, WrapsTheCallersBufferWithoutACopy) {
  for (const uint32_t format : {uint32_t{k32ARGBPixelFormat}, uint32_t{k32RGBAPixelFormat}}) {
    SCOPED_TRACE(format);
    std::vector<uint32_t> buffer(6 * 5, 0x11223344u);  // rowBytes 24: a row of 5 plus padding
    const Rect bounds{20, 10, 25, 15};
    GWorldPtr world = nullptr;
    ASSERT_EQ(NewGWorldFromPtr(&world, format, &bounds, nullptr, nullptr, 0, buffer.data(), 24),
              noErr);
    PixMapHandle map = GetGWorldPixMap(world);
    EXPECT_EQ(GetPixBaseAddr(map), buffer.data());
    EXPECT_EQ(GetPixRowBytes(map), 24);
    EXPECT_EQ(TitlefxGetPixelFormat(world), format);
    // The existing pixels are kept, and writes on either side are seen on the other.
    EXPECT_EQ(buffer[0], 0x11223344u);
    buffer[6 + 1] = 0;
    EXPECT_EQ(GetPixel(world, 1, 1), (Rgba{0, 0, 0, 0}));
    SetPixel(world, 2, 3, Rgba{10, 20, 30, 255});
    const auto *bytes = reinterpret_cast<const uint8_t *>(&buffer[3 * 6 + 2]);
    if (format == k32RGBAPixelFormat) {
      EXPECT_EQ(bytes[0], 10);
      EXPECT_EQ(bytes[1], 20);
      EXPECT_EQ(bytes[2], 30);
      EXPECT_EQ(bytes[3], 255);
    } else {
      EXPECT_EQ(buffer[3 * 6 + 2], 0xFF0A141Eu);
    }
    DisposeGWorld(world);
    // The buffer belongs to the caller and outlives the world.
    EXPECT_EQ(buffer[0], 0x11223344u);
  }
}

TEST(DisposeGWorld, OfTheCurrentPortLeavesTheThreadWithNone) {
  GWorldPtr world = nullptr;
  const Rect bounds{0, 0, 2, 2};
  ASSERT_EQ(NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0), noErr);
  SetGWorld(world, nullptr);
  DisposeGWorld(world);
  CGrafPtr port = reinterpret_cast<CGrafPtr>(1);
  GDHandle device = reinterpret_cast<GDHandle>(1);
  GetGWorld(&port, &device);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(device, nullptr);
  // And drawing after that is harmless.
  const Rect r{0, 0, 2, 2};
  EraseRect(&r);
  DisposeGWorld(nullptr);
}

TEST(DisposeGWorld, OfAnotherWorldKeepsTheCurrentPort) {
  GWorldPtr a = nullptr, b = nullptr;
  const Rect bounds{0, 0, 2, 2};
  ASSERT_EQ(NewGWorld(&a, 32, &bounds, nullptr, nullptr, 0), noErr);
  ASSERT_EQ(NewGWorld(&b, 32, &bounds, nullptr, nullptr, 0), noErr);
  SetGWorld(a, nullptr);
  DisposeGWorld(b);
  CGrafPtr port = nullptr;
  GetGWorld(&port, nullptr);
  EXPECT_EQ(port, a);
  SetGWorld(nullptr, nullptr);
  DisposeGWorld(a);
}

TEST(PixelAccess, NullWorldsAnswerNothing) {
  EXPECT_EQ(GetGWorldPixMap(nullptr), nullptr);
  EXPECT_EQ(GetPixBaseAddr(nullptr), nullptr);
  EXPECT_EQ(GetPixRowBytes(nullptr), 0);
  EXPECT_EQ(TitlefxGetPixelFormat(nullptr), 0u);
  EXPECT_EQ(GetPortBitMapForCopyBits(nullptr), nullptr);
  Rect r{1, 2, 3, 4};
  EXPECT_EQ(GetPortBounds(nullptr, &r), &r);
  EXPECT_EQ(RectText(r), RectText(Rect{0, 0, 0, 0}));
  EXPECT_EQ(GetPortBounds(nullptr, nullptr), nullptr);
}

}  // namespace
}  // namespace titlefx::drawtest

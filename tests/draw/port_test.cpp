// The current port: per thread, its state kept in the world, harmless when there is none.
#include "tests/draw/draw_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

namespace titlefx::drawtest {
namespace {

bool SameColor(const RGBColor &a, const RGBColor &b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

TEST(Port, WithNoCurrentPortEveryCallIsHarmless) {
  SetGWorld(nullptr, nullptr);
  CGrafPtr port = reinterpret_cast<CGrafPtr>(1);
  GDHandle device = reinterpret_cast<GDHandle>(1);
  GetGWorld(&port, &device);
  EXPECT_EQ(port, nullptr);
  EXPECT_EQ(device, nullptr);
  const RGBColor red{0xFFFF, 0, 0};
  TextFont(2);
  TextSize(40);
  RGBForeColor(&red);
  RGBBackColor(&red);
  const Rect r{0, 0, 10, 10};
  EraseRect(&r);
  FontInfo info{1, 2, 3, 4};
  GetFontInfo(&info);
  EXPECT_EQ(info.ascent, 0);
  EXPECT_EQ(info.descent, 0);
  EXPECT_EQ(info.widMax, 0);
  EXPECT_EQ(info.leading, 0);
  GetFontInfo(nullptr);
  GetGWorld(nullptr, nullptr);
}

TEST(Port, StateLivesInTheWorldAndFollowsItAcrossSwitches) {
  GuardedWorld a(k32ARGBPixelFormat, Rect{0, 0, 4, 4});
  GuardedWorld b(k32RGBAPixelFormat, Rect{0, 0, 4, 4});
  const RGBColor red{0xFFFF, 0, 0}, green{0, 0xFFFF, 0}, blue{0, 0, 0xFFFF};
  GDHandle someDevice = reinterpret_cast<GDHandle>(0x1234);
  SetGWorld(a.get(), someDevice);
  TextFont(4);
  TextSize(31);
  RGBForeColor(&red);
  RGBBackColor(&green);
  SetGWorld(b.get(), nullptr);
  TextFont(2);
  RGBBackColor(&blue);

  CGrafPtr port = nullptr;
  GDHandle device = reinterpret_cast<GDHandle>(1);
  GetGWorld(&port, &device);
  EXPECT_EQ(port, b.get());
  EXPECT_EQ(device, nullptr);
  SetGWorld(a.get(), someDevice);
  GetGWorld(&port, &device);
  EXPECT_EQ(port, a.get());
  EXPECT_EQ(device, someDevice);

  EXPECT_EQ(TitlefxGetPortFont(a.get()), 4);
  EXPECT_EQ(TitlefxGetPortTextSize(a.get()), 31);
  RGBColor c;
  TitlefxGetPortForeColor(a.get(), &c);
  EXPECT_TRUE(SameColor(c, red));
  TitlefxGetPortBackColor(a.get(), &c);
  EXPECT_TRUE(SameColor(c, green));
  EXPECT_EQ(TitlefxGetPortFont(b.get()), 2);
  EXPECT_EQ(TitlefxGetPortTextSize(b.get()), 0);
  TitlefxGetPortForeColor(b.get(), &c);
  EXPECT_TRUE(SameColor(c, (RGBColor{0, 0, 0})));
  TitlefxGetPortBackColor(b.get(), &c);
  EXPECT_TRUE(SameColor(c, blue));

  // A null port answers the defaults.
  EXPECT_EQ(TitlefxGetPortFont(nullptr), 0);
  EXPECT_EQ(TitlefxGetPortTextSize(nullptr), 0);
  TitlefxGetPortBackColor(nullptr, &c);
  EXPECT_TRUE(SameColor(c, (RGBColor{0xFFFF, 0xFFFF, 0xFFFF})));
  TitlefxGetPortForeColor(nullptr, &c);
  EXPECT_TRUE(SameColor(c, (RGBColor{0, 0, 0})));
  TitlefxGetPortForeColor(nullptr, nullptr);
  RGBForeColor(nullptr);  // ignored
  TitlefxGetPortForeColor(a.get(), &c);
  EXPECT_TRUE(SameColor(c, red));
  SetGWorld(nullptr, nullptr);
}

// Threads drawing at once, each into its own world with its own colours, font and size, over
// and over: each must only ever see its own port, its own state and its own pixels.
TEST(Port, IsPerThreadWhileThreadsDrawAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  struct Own {
    int16_t font;
    int16_t size;
    RGBColor back;
    FontInfo metrics;  // measured alone, before the threads start
  };
  Own own[kThreads] = {
      {0, 12, {0xFFFF, 0, 0}, {}},
      {2, 30, {0, 0xFFFF, 0}, {}},
      {4, 9, {0, 0, 0xFFFF}, {}},
      {20, 64, {0x8000, 0x8000, 0}, {}},
  };
  for (Own &o : own) {
    GuardedWorld w(k32ARGBPixelFormat, Rect{0, 0, 1, 1});
    SetGWorld(w.get(), nullptr);
    TextFont(o.font);
    TextSize(o.size);
    GetFontInfo(&o.metrics);
    SetGWorld(nullptr, nullptr);
  }

  std::barrier start(kThreads);
  std::atomic<int> failures{0};
  auto body = [&](int t) {
    GuardedWorld world(t % 2 ? k32RGBAPixelFormat : k32ARGBPixelFormat, Rect{0, 0, 16, 16});
    const Own &o = own[t];
    const Rgba expected{uint8_t(o.back.red >> 8), uint8_t(o.back.green >> 8),
                        uint8_t(o.back.blue >> 8), 255};
    start.arrive_and_wait();
    for (int round = 0; round < kRounds; ++round) {
      SetGWorld(world.get(), nullptr);
      TextFont(o.font);
      TextSize(o.size);
      RGBBackColor(&o.back);
      std::this_thread::yield();
      const Rect r{int16_t(round % 16), 0, int16_t(round % 16 + 1), 16};
      EraseRect(&r);
      FontInfo info;
      GetFontInfo(&info);
      CGrafPtr port = nullptr;
      GetGWorld(&port, nullptr);
      if (port != world.get() || info.ascent != o.metrics.ascent ||
          info.descent != o.metrics.descent || info.widMax != o.metrics.widMax ||
          GetPixel(world.get(), round % 16, round % 16) != expected) {
        failures.fetch_add(1);
      }
      if (round % 7 == 0) SetGWorld(nullptr, nullptr);  // drop the port now and then
    }
    SetGWorld(nullptr, nullptr);
    if (!world.GuardsIntact()) failures.fetch_add(1);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(Port, ANewThreadStartsWithNoCurrentPort) {
  GuardedWorld world(k32ARGBPixelFormat, Rect{0, 0, 2, 2});
  SetGWorld(world.get(), nullptr);
  CGrafPtr seen = reinterpret_cast<CGrafPtr>(1);
  std::thread([&] { GetGWorld(&seen, nullptr); }).join();
  EXPECT_EQ(seen, nullptr);
  CGrafPtr mine = nullptr;
  GetGWorld(&mine, nullptr);
  EXPECT_EQ(mine, world.get());
  SetGWorld(nullptr, nullptr);
}

}  // namespace
}  // namespace titlefx::drawtest

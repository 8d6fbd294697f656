// The drawing layer's speed, each figure beside the plain memory operation it competes with,
// measured in the same run on the same buffers:
// - CopyBits of a 1920x1080 frame at equal size against memcpy of its bytes;
// - EraseRect of a 1920x1080 frame against memset of its bytes (and a fill of a non-uniform
//   colour, which memset cannot do);
// - CopyBits scaling 1280x720 onto 1920x1080 (and other video sizes), one frame per iteration;
//   a shrink beyond 2 takes the area average instead of bilinear;
// - GetFontInfo once a font and size have been asked for.
#include "draw/draw.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct World {
  GWorldPtr world = nullptr;
  Rect bounds{};
  World(int width, int height) {
    bounds = Rect{0, 0, int16_t(height), int16_t(width)};
    if (NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != noErr) std::abort();
    auto *p = static_cast<uint32_t *>(GetPixBaseAddr(GetGWorldPixMap(world)));
    const size_t words = size_t(GetPixRowBytes(GetGWorldPixMap(world))) / 4 * height;
    for (size_t i = 0; i < words; ++i) p[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  }
  ~World() { DisposeGWorld(world); }
  const BitMap *map() const { return GetPortBitMapForCopyBits(world); }
  size_t bytes() const {
    return size_t(GetPixRowBytes(GetGWorldPixMap(world))) * size_t(bounds.bottom - bounds.top);
  }
  void *pixels() const { return GetPixBaseAddr(GetGWorldPixMap(world)); }
};

void BM_Memcpy1080p(benchmark::State &state) {
  World src(1920, 1080), dst(1920, 1080);
  for (auto _ : state) {
    std::memcpy(dst.pixels(), src.pixels(), src.bytes());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.bytes()));
}
BENCHMARK(BM_Memcpy1080p);

void BM_CopyBitsSameSize1080p(benchmark::State &state) {
  World src(1920, 1080), dst(1920, 1080);
  for (auto _ : state) {
    CopyBits(src.map(), dst.map(), &src.bounds, &dst.bounds, 0, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.bytes()));
}
BENCHMARK(BM_CopyBitsSameSize1080p);

void BM_Memset1080p(benchmark::State &state) {
  World dst(1920, 1080);
  for (auto _ : state) {
    std::memset(dst.pixels(), 0xFF, dst.bytes());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.bytes()));
}
BENCHMARK(BM_Memset1080p);

// White (the default back colour: every byte 0xFF) and TV black (0xFF000000).
void BM_EraseRect1080p(benchmark::State &state) {
  World dst(1920, 1080);
  SetGWorld(dst.world, nullptr);
  const RGBColor colour = state.range(0) ? RGBColor{0xFFFF, 0xFFFF, 0xFFFF} : RGBColor{0, 0, 0};
  RGBBackColor(&colour);
  for (auto _ : state) {
    EraseRect(&dst.bounds);
    benchmark::ClobberMemory();
  }
  SetGWorld(nullptr, nullptr);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(dst.bytes()));
  state.SetLabel(state.range(0) ? "white" : "black");
}
BENCHMARK(BM_EraseRect1080p)->Arg(1)->Arg(0);

void BM_CopyBitsScaled(benchmark::State &state) {
  World src(int(state.range(0)), int(state.range(1)));
  World dst(int(state.range(2)), int(state.range(3)));
  for (auto _ : state) {
    CopyBits(src.map(), dst.map(), &src.bounds, &dst.bounds, 0, nullptr);
    benchmark::ClobberMemory();
  }
  state.counters["frames/s"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CopyBitsScaled)
    ->Args({1280, 720, 1920, 1080})
    ->Args({720, 480, 1920, 1080})
    ->Args({1920, 1080, 1280, 720})
    ->Args({3840, 2160, 1280, 720})  // shrinking by 3: the area average
    ->Unit(benchmark::kMillisecond);

// After the first call for a font and size: the port's own memory of its last answer.
void BM_GetFontInfoSamePort(benchmark::State &state) {
  World port(8, 8);
  SetGWorld(port.world, nullptr);
  TextFont(0);
  TextSize(36);
  FontInfo info;
  GetFontInfo(&info);
  for (auto _ : state) {
    GetFontInfo(&info);
    benchmark::DoNotOptimize(info);
  }
  SetGWorld(nullptr, nullptr);
}
BENCHMARK(BM_GetFontInfoSamePort);

// Sizes that change between calls (as a renderer sizing a title and a subtitle does): the
// shared table of metrics.
void BM_GetFontInfoChangingSize(benchmark::State &state) {
  World port(8, 8);
  SetGWorld(port.world, nullptr);
  TextFont(2);
  FontInfo info;
  for (int16_t size = 10; size < 74; ++size) {
    TextSize(size);
    GetFontInfo(&info);
  }
  int16_t size = 10;
  for (auto _ : state) {
    TextSize(size);
    GetFontInfo(&info);
    benchmark::DoNotOptimize(info);
    size = size == 73 ? 10 : size + 1;
  }
  SetGWorld(nullptr, nullptr);
}
BENCHMARK(BM_GetFontInfoChangingSize)->ThreadRange(1, 8);

}  // namespace

BENCHMARK_MAIN();

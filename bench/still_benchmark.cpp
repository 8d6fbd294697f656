// A 1920x1080 lower third as a transparent PNG still: the rows with nothing in them written as
// deflate segments made once, against the same picture with something in every row.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "studio/media/media_out.h"

namespace {

using titlefx::studio::EncodePng;
using titlefx::studio::OutputFrame;

constexpr int kWidth = 1920, kHeight = 1080;

// A half-dark box with lighter "text" strokes in rows [top, bottom), nothing elsewhere.
std::vector<uint32_t> LowerThird(int top, int bottom) {
  std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight, 0u);
  for (int y = top; y < bottom; ++y) {
    for (int x = 96; x < 900; ++x) {
      const bool stroke = (x / 7 + y / 5) % 4 == 0;
      pixels[static_cast<size_t>(y) * kWidth + x] = stroke ? 0xFFEAEAEAu : 0x7F000000u;
    }
  }
  return pixels;
}

void Encode(benchmark::State &state, const std::vector<uint32_t> &pixels) {
  OutputFrame frame;
  frame.pixels = pixels.data();
  frame.rowBytes = kWidth * 4;
  frame.width = kWidth;
  frame.height = kHeight;
  std::vector<uint8_t> bytes;
  for (auto _ : state) {
    if (!EncodePng(frame, true, &bytes).ok()) state.SkipWithError("EncodePng failed");
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}

void BM_LowerThirdStill(benchmark::State &state) { Encode(state, LowerThird(820, 1000)); }
BENCHMARK(BM_LowerThirdStill)->Unit(benchmark::kMillisecond);

void BM_EveryRowDrawn(benchmark::State &state) { Encode(state, LowerThird(0, kHeight)); }
BENCHMARK(BM_EveryRowDrawn)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

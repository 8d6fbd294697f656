// The host canvas's blends on a 1920x1080 frame, each over an opaque frame (a clip or black) and
// over a transparent one (a title rendered to lay over footage later):
// - BlendRect: a lower third's half-dark box, 1600x300 at alpha 128;
// - BlendCoverage: a line of text as its 8-bit coverage, 1600x200, at full opacity and fading;
// - BlendCoveragePair: the same text over its shadow as one layer, at full opacity and fading;
// - BlendPremultiplied: the same as a premultiplied colour layer, at full opacity and fading.
// The coverage is seeded noise with text's proportions: most pixels empty, a quarter fully
// covered, the rest edges. Over a transparent frame the frame is made transparent again
// before each iteration (outside the timing), so that every iteration blends over nothing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "studio/hosting/canvas.h"
#include "studio/hosting/transparent_frame_source.h"

namespace titlefx::studio {
namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kLeft = 160, kTop = 700, kAreaWidth = 1600, kAreaHeight = 200;

struct Frame {
  GWorldPtr world = nullptr;
  explicit Frame(bool transparent) {
    Rect bounds = {0, 0, kHeight, kWidth};
    if (NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != noErr || world == nullptr) std::abort();
    Reset(transparent);
  }
  ~Frame() { DisposeGWorld(world); }
  Frame(const Frame &) = delete;
  Frame &operator=(const Frame &) = delete;
  void Reset(bool transparent) {
    if (transparent) TransparentFrameSource::Clear(world);
    else Canvas(world).Clear({20, 40, 60});
  }
};

// Text-like coverage: 60% empty, 25% full, 15% an edge value.
std::vector<uint8_t> Coverage(unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> kind(0, 99), edge(1, 254);
  std::vector<uint8_t> plane(static_cast<size_t>(kAreaWidth) * kAreaHeight);
  for (uint8_t &c : plane) {
    const int k = kind(random);
    c = k < 60 ? 0 : k < 85 ? 255 : static_cast<uint8_t>(edge(random));
  }
  return plane;
}

// The text over its shadow as a premultiplied layer, as the text engine composes one.
std::vector<uint8_t> Premultiplied() {
  const std::vector<uint8_t> text = Coverage(1), shadow = Coverage(2);
  std::vector<uint8_t> rgba(text.size() * 4);
  for (size_t i = 0; i < text.size(); ++i) {
    const int t = text[i], u = shadow[i] * (255 - t) / 255;
    const int a = t + u;
    rgba[i * 4 + 0] = static_cast<uint8_t>((235 * t + 80 * u) / 255);
    rgba[i * 4 + 1] = static_cast<uint8_t>((235 * t + 80 * u) / 255);
    rgba[i * 4 + 2] = static_cast<uint8_t>((235 * t + 80 * u) / 255);
    rgba[i * 4 + 3] = static_cast<uint8_t>(a);
  }
  return rgba;
}

// Runs `blend(canvas)` once an iteration over an opaque (range 0 = 0) or a transparent frame;
// `pixels` is the area it blends.
template <typename Blend>
void Run(benchmark::State &state, Blend blend, int64_t pixels = int64_t{kAreaWidth} * kAreaHeight) {
  const bool transparent = state.range(0) != 0;
  Frame frame(transparent);
  Canvas canvas(frame.world);
  for (auto _ : state) {
    if (transparent) {
      state.PauseTiming();
      frame.Reset(true);
      state.ResumeTiming();
    }
    blend(canvas);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * pixels);
}

void BM_BlendRect(benchmark::State &state) {
  Run(
      state, [](Canvas &canvas) { canvas.BlendRect(kLeft, kTop - 50, kLeft + kAreaWidth, kTop + 250, {0, 0, 0}, 128); },
      int64_t{kAreaWidth} * 300);
}
BENCHMARK(BM_BlendRect)->ArgName("transparent")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The coverage blends' cases: over an opaque and a transparent frame, at full opacity and fading.
void OverBothAtTwoOpacities(benchmark::internal::Benchmark *b) {
  b->ArgNames({"transparent", "opacity"})->Args({0, 255})->Args({0, 128})->Args({1, 255})->Args({1, 128});
  b->Unit(benchmark::kMicrosecond);
}

void BM_BlendCoverage(benchmark::State &state) {
  const std::vector<uint8_t> text = Coverage(1);
  const int opacity = static_cast<int>(state.range(1));
  Run(state, [&](Canvas &canvas) {
    canvas.BlendCoverage(kLeft, kTop, text.data(), kAreaWidth, kAreaHeight, kAreaWidth, {235, 235, 235}, opacity);
  });
}
BENCHMARK(BM_BlendCoverage)->Apply(OverBothAtTwoOpacities);

void BM_BlendCoveragePair(benchmark::State &state) {
  const std::vector<uint8_t> text = Coverage(1), shadow = Coverage(2);
  const int opacity = static_cast<int>(state.range(1));
  Run(state, [&](Canvas &canvas) {
    canvas.BlendCoveragePair(kLeft, kTop, text.data(), shadow.data(), kAreaWidth, kAreaHeight, kAreaWidth,
                             {235, 235, 235}, {80, 80, 80}, opacity);
  });
}
BENCHMARK(BM_BlendCoveragePair)->Apply(OverBothAtTwoOpacities);

void BM_BlendPremultiplied(benchmark::State &state) {
  const std::vector<uint8_t> rgba = Premultiplied();
  const int opacity = static_cast<int>(state.range(1));
  Run(state, [&](Canvas &canvas) {
    canvas.BlendPremultiplied(kLeft, kTop, rgba.data(), kAreaWidth, kAreaHeight, kAreaWidth * 4, opacity);
  });
}
BENCHMARK(BM_BlendPremultiplied)->Apply(OverBothAtTwoOpacities);

}  // namespace
}  // namespace titlefx::studio

BENCHMARK_MAIN();

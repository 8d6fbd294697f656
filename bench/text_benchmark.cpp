// The text engine on a 1920x1080 frame: a 40-character title all in Latin against one mixing
// Latin, Chinese and three colour emoji. After the first frame (faces chosen, runs shaped,
// glyphs rasterised) the mixed title should cost within 1.2x of the Latin one; the first frame
// itself, faces and shaping included, under 5 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "studio/hosting/canvas.h"
#include "studio/hosting/session.h"
#include "studio/hosting/text_engine.h"

namespace titlefx::studio {
namespace {

// 40 characters each.
const char *const kLatin = "Launch of the grand opening in Tokyo now";
const char *const kMixed = "Launch \xF0\x9F\x9A\x80 \xE6\x96\xB0\xE4\xBA\xA7\xE5\x93\x81 grand "
                           "\xF0\x9F\x8E\xAC opening \xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x8E\x89 Tokyo!";
constexpr float kSizePx = 64.0f;

const char *TitleOf(const benchmark::State &state) { return state.range(0) ? kMixed : kLatin; }

struct Frame {
  GWorldPtr world = nullptr;
  Frame() {
    Rect bounds = {0, 0, 1080, 1920};
    NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0);
  }
  ~Frame() { DisposeGWorld(world); }
};

// A frame after the first: the title drawn at full opacity, or fading with its shadow.
void BM_TextFrame(benchmark::State &state) {
  Frame frame;
  Canvas canvas(frame.world);
  TextEngine engine;
  const char *title = TitleOf(state);
  const int opacity = static_cast<int>(state.range(1));
  canvas.Clear({0, 0, 0});
  engine.DrawShadowed(canvas, 0, title, kSizePx, {235, 235, 235}, {80, 80, 80}, 3, 3, opacity, 100, 600);
  // The pixels the title inks, its shadow's included: what a frame's cost follows.
  int inked = 0;
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x) {
      const Rgb8 p = canvas.PixelAt(x, y);
      inked += p.r || p.g || p.b;
    }
  state.counters["inked_px"] = inked;
  for (auto _ : state) {
    const float width = engine.Width(0, title, kSizePx);
    benchmark::DoNotOptimize(width);
    Status status = engine.DrawShadowed(canvas, 0, title, kSizePx, {235, 235, 235}, {0, 0, 0}, 3, 3, opacity,
                                        960 - width / 2, 600);
    if (!status.ok()) state.SkipWithError(status.message.c_str());
  }
}
BENCHMARK(BM_TextFrame)
    ->ArgNames({"mixed", "opacity"})
    ->Args({0, 255})
    ->Args({1, 255})
    ->Args({0, 128})
    ->Args({1, 128})
    ->Unit(benchmark::kMicrosecond);

// The first frame of a new engine (a new drawing thread or a new session): faces opened and
// chosen, the title shaped and its glyphs rasterised, then drawn. The drawing layer's ordered
// lists of faces are built once a process, on the warm-up call before timing.
void BM_FirstFrame(benchmark::State &state) {
  Frame frame;
  Canvas canvas(frame.world);
  const char *title = TitleOf(state);
  {
    // The process's first text of this kind: the drawing layer sorts its faces for the family.
    const auto start = std::chrono::steady_clock::now();
    TextEngine warm;
    warm.Draw(canvas, 0, title, kSizePx, {235, 235, 235}, 255, 100, 600);
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    state.counters["first_in_process_ms"] = spent.count();
  }
  for (auto _ : state) {
    TextEngine engine;
    const float width = engine.Width(0, title, kSizePx);
    const TextBox box = engine.Bounds(0, title, kSizePx);
    benchmark::DoNotOptimize(box);
    Status status = engine.DrawShadowed(canvas, 0, title, kSizePx, {235, 235, 235}, {0, 0, 0}, 3, 3, 255,
                                        960 - width / 2, 600);
    if (!status.ok()) state.SkipWithError(status.message.c_str());
  }
}
BENCHMARK(BM_FirstFrame)->ArgName("mixed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The bundle's draw call for a frame in the hold, with the title and a subtitle, through the
// real bundle.
void BM_BundleDrawCall(benchmark::State &state) {
  Settings settings;
  settings.style = 2;
  settings.overBlack = true;
  settings.pairs = {{TitleOf(state), "titles for video"}};
  std::unique_ptr<Session> session;
  std::unique_ptr<FrameWorker> worker;
  Status status = Session::Open(SessionOptions{}, settings, &session);
  if (status.ok()) status = session->NewWorker(&worker);
  if (status.ok()) status = session->Begin();
  if (status.ok()) status = session->DrawFrame(*worker, 75);
  if (!status.ok()) {
    state.SkipWithError(status.message.c_str());
    return;
  }
  for (auto _ : state) {
    status = session->CallDraw(*worker, 75);
    if (!status.ok()) state.SkipWithError(status.message.c_str());
  }
}
BENCHMARK(BM_BundleDrawCall)->ArgName("mixed")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace titlefx::studio

BENCHMARK_MAIN();

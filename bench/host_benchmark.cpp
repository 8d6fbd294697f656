// The reference host drawing a title through the real bundle: one over-black 1920x1080 frame of
// a centred title with a subtitle, after the first frame (glyphs cached). The goal for the draw
// call is under 1 ms on one core.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "studio/hosting/session.h"

namespace titlefx::studio {
namespace {

struct Fixture {
  std::unique_ptr<Session> session;
  std::unique_ptr<FrameWorker> worker;
  bool ok = false;

  explicit Fixture(int style) {
    Settings settings;
    settings.style = style;
    settings.overBlack = true;
    settings.pairs = {{"titlefx", "titles for video"}};
    Status status = Session::Open(SessionOptions{}, settings, &session);
    if (status.ok()) status = session->NewWorker(&worker);
    if (status.ok()) status = session->Begin();
    if (status.ok()) status = session->DrawFrame(*worker, 75);  // the first frame fills the caches
    if (!status.ok()) std::fprintf(stderr, "host benchmark: %s\n", status.message.c_str());
    ok = status.ok();
  }
};

// The bundle's draw call alone (selector 6), in the middle of the hold (opacity 255).
void BM_DrawCall(benchmark::State &state) {
  Fixture f(static_cast<int>(state.range(0)));
  if (!f.ok) {
    state.SkipWithError("cannot start a session");
    return;
  }
  for (auto _ : state) {
    Status status = f.session->CallDraw(*f.worker, 75);
    if (!status.ok()) state.SkipWithError(status.message.c_str());
  }
}
BENCHMARK(BM_DrawCall)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

// The same during the fade-in (frame 17, opacity 123), where text and shadow fade as one layer.
void BM_DrawCallFading(benchmark::State &state) {
  Fixture f(2);
  if (!f.ok) {
    state.SkipWithError("cannot start a session");
    return;
  }
  for (auto _ : state) {
    Status status = f.session->CallDraw(*f.worker, 17);
    if (!status.ok()) state.SkipWithError(status.message.c_str());
  }
}
BENCHMARK(BM_DrawCallFading)->Unit(benchmark::kMicrosecond);

// A whole frame as the host renders it over black: clearing the frame buffer, then the draw call.
void BM_Frame(benchmark::State &state) {
  Fixture f(2);
  if (!f.ok) {
    state.SkipWithError("cannot start a session");
    return;
  }
  int32_t frame = 0;
  for (auto _ : state) {
    Status status = f.session->DrawFrame(*f.worker, frame);
    frame = (frame + 1) % f.session->frameCount();
    if (!status.ok()) state.SkipWithError(status.message.c_str());
  }
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace titlefx::studio

BENCHMARK_MAIN();

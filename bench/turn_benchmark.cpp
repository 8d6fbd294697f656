// Turning a 1920x1080 4:2:0 picture upright, as a portrait phone clip's every picture is turned
// while it is decoded: a quarter turn (the phone's case) and a half turn, against copying the
// same picture (the least any turn costs).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/frame.h>
}

#include "studio/media/picture_turn.h"

namespace {

using titlefx::studio::PictureTurn;

AVFrame *Picture() {
  AVFrame *f = av_frame_alloc();
  f->format = AV_PIX_FMT_YUV420P;
  f->width = 1920;
  f->height = 1080;
  av_frame_get_buffer(f, 0);
  for (int p = 0; p < 3; ++p) {
    for (int i = 0; i < f->linesize[p] * (p == 0 ? 1080 : 540); ++i) f->data[p][i] = static_cast<uint8_t>(i * 7);
  }
  return f;
}

void Turn(benchmark::State &state, PictureTurn turn) {
  AVFrame *in = Picture();
  for (auto _ : state) {
    AVFrame *out = nullptr;
    titlefx::studio::TurnPicture(*in, turn, &out);
    benchmark::DoNotOptimize(out->data[0]);
    av_frame_free(&out);
  }
  av_frame_free(&in);
}

void BM_QuarterTurn1080p(benchmark::State &state) {
  PictureTurn turn;
  turn.xx = 0, turn.xy = -1, turn.yx = 1, turn.yy = 0, turn.swapsSides = true;
  Turn(state, turn);
}
BENCHMARK(BM_QuarterTurn1080p)->Unit(benchmark::kMillisecond);

void BM_HalfTurn1080p(benchmark::State &state) {
  PictureTurn turn;
  turn.xx = -1, turn.yy = -1;
  Turn(state, turn);
}
BENCHMARK(BM_HalfTurn1080p)->Unit(benchmark::kMillisecond);

void BM_Copy1080p(benchmark::State &state) {
  AVFrame *in = Picture();
  for (auto _ : state) {
    AVFrame *out = av_frame_alloc();
    out->format = in->format, out->width = in->width, out->height = in->height;
    av_frame_get_buffer(out, 0);
    av_frame_copy(out, in);
    benchmark::DoNotOptimize(out->data[0]);
    av_frame_free(&out);
  }
  av_frame_free(&in);
}
BENCHMARK(BM_Copy1080p)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

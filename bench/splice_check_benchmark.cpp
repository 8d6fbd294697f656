// The check of a spliced output's joins on the 1080p30 clips of compare_drawtext.sh (made there):
// the clip standing for its own output, one span where a 5-second title at 4:00 puts it (frames
// 7200 to 7450 of the 10-minute clip, between its key frames at 4:00 and 4:08.333), and at 0:03
// on the 10-second clip (frames 0 to 250). What it costs is what the smart render's check adds
// to re-encoding the span: the groups of pictures around both joins decoded in both files.
//   TITLEFX_BENCH_MEDIA=...  the folder with the clips (default: build/bench-media)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "studio/media/splice_check.h"

namespace titlefx::studio {
namespace {

std::string MediaFolder() {
  const char *folder = std::getenv("TITLEFX_BENCH_MEDIA");
  return folder != nullptr ? folder : "build/bench-media";
}

void BM_CheckSplices(benchmark::State &state, const char *clipName, int64_t first, int64_t end) {
  const std::string clip = MediaFolder() + "/" + clipName;
  struct stat st {};
  if (stat(clip.c_str(), &st) != 0) {
    state.SkipWithError((clip + " is missing: run bench/compare_drawtext.sh first").c_str());
    return;
  }
  SpliceCheck check;
  check.clip = clip;
  check.output = clip;
  check.spans = {{first, end}};
  int64_t decoded = 0;
  check.picturesDecoded = &decoded;
  for (auto _ : state) {
    const std::string why = CheckSplices(check);
    if (!why.empty()) {
      state.SkipWithError(why.c_str());
      return;
    }
  }
  state.counters["pictures"] = static_cast<double>(decoded);
}

BENCHMARK_CAPTURE(BM_CheckSplices, ten_minutes_at_4m, "clip-10min-1080p30.mp4", 7200, 7450)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_CheckSplices, ten_seconds_at_3s, "clip-10s-1080p30.mp4", 0, 250)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace titlefx::studio

BENCHMARK_MAIN();

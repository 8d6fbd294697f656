// media_fuzzer.cpp: the libFuzzer entry for the reference host's media path. Each input is a few
// bytes of settings (MediaHeader below) and then a clip's bytes, served to FFmpeg from memory
// (memory://clip, media_input.h: no file is written). The titlefx command's whole-clip render runs
// on it as `titlefx render --input CLIP ... --format null -o -` would: the clip opened and placed,
// the real bundle's session over it, the frame-parallel render (decoding, conversion both ways,
// the clip's sound, the title) into FFmpeg's null muxer at a small size. Whatever the bytes, the
// render must end in success or a Status: a crash, a sanitizer's report, a hang or memory past the
// fuzzer's limits is a fault of the host's (damage that FFmpeg itself reports is a refusal).
//
// Set TITLEFX_FUZZ_TRACE=1 to see what each replayed input rendered or why it was refused.
// fuzz/make_media_seeds.sh writes the seeds: tiny clips of every container and codec the tests
// use, with and without sound, each behind a header.
#include <dlfcn.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "studio/command/video_job.h"
#include "studio/hosting/session.h"
#include "studio/hosting/settings.h"
#include "studio/media/media_input.h"

namespace {

namespace ts = titlefx::studio;

// The settings bytes at the head of every input.
//   0  style: 1 + byte % 8
//   1  flags: 1 only the effect, 2 over black, 4 --fps given (byte 3), 8 --size given (byte 2),
//      16 --at given (byte 4), 32 --at in seconds (else a frame), 64 two drawing threads,
//      128 three drawing threads
//   2  the size, one of kSizes (without flag 8: the clip's, when it is small enough)
//   3  the frame rate, one of kRates
//   4  where the title starts: a frame number, or tenths of a second
//   5  the speed and hang sliders: low nibble, high nibble, each / 30 (short fades and holds)
//   6  pairs of texts (1 + byte % 3; styles 5 to 8 play them in turn) and the encoder: byte / 64
//      indexes kCodecs
//   7  reserved (0)
constexpr size_t kHeaderBytes = 8;

struct Size {
  int width, height;
};
constexpr Size kSizes[] = {{16, 16}, {32, 24}, {48, 32}, {64, 36}, {24, 16}, {18, 18}, {34, 20}, {17, 15}};
constexpr const char *kRates[] = {"25", "30000/1001", "60", "12", "24000/1001", "1", "50", "120"};
constexpr const char *kCodecs[] = {"", "rawvideo", "libx264", ""};

// The clip's own size is taken only up to this many pixels; bigger clips render at a chosen size.
constexpr int64_t kMaxClipPixels = 64 * 48;
// Whole clips longer than this render only the effect's frames, to keep every input quick.
constexpr int64_t kMaxClipFrames = 90;

const char *const kClipName = "memory://clip";

}  // namespace

// The bundle stays loaded for the whole run: an instrumented library that came and went with
// every session would take its coverage counters with it.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  av_log_set_level(AV_LOG_QUIET);
  dlopen(TITLEFX_FUZZ_BUNDLE, RTLD_NOW | RTLD_NODELETE);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < kHeaderBytes) return 0;
  const uint8_t *h = data;
  ts::Settings settings;
  settings.style = 1 + h[0] % 8;
  const uint8_t flags = h[1];
  settings.onlyEffect = (flags & 1) != 0;
  settings.overBlack = (flags & 2) != 0;
  if (flags & 4) {
    if (!ts::ParseFrameRate(kRates[h[3] % 8], &settings.fps).ok()) return 0;
    settings.fpsGiven = true;
  }
  const Size chosen = kSizes[h[2] % 8];
  settings.width = chosen.width;
  settings.height = chosen.height;
  settings.sizeGiven = (flags & 8) != 0;
  if (flags & 16) {
    if (flags & 32) {
      settings.atSeconds = h[4] / 10.0;
    } else {
      settings.atFrame = h[4];
    }
  }
  settings.speed = static_cast<float>(h[5] & 15) / 30.0f;
  settings.hang = static_cast<float>(h[5] >> 4) / 30.0f;
  const int pairs = 1 + h[6] % 3;
  settings.pairs.clear();
  for (int i = 0; i < pairs; ++i) settings.pairs.push_back({"Title " + std::to_string(i + 1), "subtitle"});
  settings.codec = kCodecs[h[6] / 64];
  settings.preset = "ultrafast";
  settings.threads = (flags & 128) ? 3 : (flags & 64) ? 2 : 1;
  settings.input = kClipName;
  if (!ts::CheckSettings(settings).ok()) return 0;

  ts::ServeClipFromMemory(kClipName,
                          std::make_shared<const std::vector<uint8_t>>(data + kHeaderBytes, data + size));
  {
    // The clip outlives the session over it.
    ts::ClipPlacement placement;
    std::unique_ptr<ts::Session> session;
    ts::Status status = ts::OpenClipForSettings(&settings, &placement);
    if (status.ok() && !(flags & 8)) {
      const ts::ClipInfo &clip = placement.clip->clip();
      if (static_cast<int64_t>(clip.width) * clip.height > kMaxClipPixels) {
        settings.width = chosen.width;
        settings.height = chosen.height;
      }
    }
    if (status.ok() && placement.clip->frameCount() > kMaxClipFrames) settings.onlyEffect = true;
    if (status.ok()) {
      ts::SessionOptions options;
      options.bundlePath = TITLEFX_FUZZ_BUNDLE;
      options.frameSource = placement.clip.get();
      options.startFrame = placement.startFrame;
      status = ts::Session::Open(options, settings, &session);
    }
    if (status.ok()) {
      ts::CheckPlacement(*session, &placement, true);
      ts::EncodedJob job;
      job.output = "-";
      job.format = "null";
      ts::RenderCounts counts;
      status = ts::RenderEncoded(*session, placement.clip.get(), job, &counts);
      // A render that succeeds has handed the encoder every frame it announced.
      if (status.ok() && counts.written != counts.total) std::abort();
    }
    // Every refusal says something.
    if (!status.ok() && status.message.empty()) std::abort();
    static const bool trace = std::getenv("TITLEFX_FUZZ_TRACE") != nullptr;
    if (trace) {
      std::fprintf(stderr, "style %d, %dx%d at %s fps, %s (%lld frames): %s\n", settings.style, settings.width,
                   settings.height, settings.fps.text().c_str(), settings.onlyEffect ? "the effect" : "the clip",
                   session ? static_cast<long long>(session->frameCount()) : -1LL,
                   status.ok() ? "rendered" : status.message.c_str());
    }
  }
  ts::ServeClipFromMemory(kClipName, nullptr);
  return 0;
}

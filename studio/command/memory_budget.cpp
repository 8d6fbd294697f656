#include "studio/command/memory_budget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace titlefx::studio {

namespace {

constexpr int64_t kMiB = 1024 * 1024;

// What the process holds at any size: the libraries, the bundle and its fonts, the text engines'
// tables; and FFmpeg's own command beside it.
constexpr int64_t kProcessBytes = 48 * kMiB;
constexpr int64_t kFfmpegProcessBytes = 60 * kMiB;

// The encoders' presets: reference frames, B-frames, look-ahead (libx264; libx265's look-ahead).
struct Preset {
  const char *name;
  int refs, bframes, lookahead, x265Lookahead;
};
constexpr Preset kPresets[] = {
    {"ultrafast", 1, 0, 0, 5},   {"superfast", 1, 3, 0, 10}, {"veryfast", 1, 3, 10, 15},
    {"faster", 2, 3, 20, 15},    {"fast", 2, 3, 30, 15},     {"medium", 3, 3, 40, 20},
    {"slow", 5, 3, 50, 25},      {"slower", 8, 3, 60, 40},   {"veryslow", 16, 8, 60, 40},
    {"placebo", 16, 16, 60, 60},
};

const Preset &PresetOf(const std::string &name) {
  for (const Preset &p : kPresets)
    if (name == p.name) return p;
  return kPresets[5];
}

bool IsX264(const MemoryJob &job) { return job.encoder == "libx264" || job.encoder == "libx264rgb"; }
bool IsX265(const MemoryJob &job) { return job.encoder == "libx265"; }

int64_t Pixels(int width, int height) { return static_cast<int64_t>(std::max(width, 0)) * std::max(height, 0); }

// One picture for the encoder: 8-bit 4:2:0, or up to twice that for deeper or fuller sampling.
int64_t PictureBytes(const MemoryJob &job) {
  const int64_t p = Pixels(job.width, job.height);
  return job.tenBit ? 3 * p : p * 3 / 2;
}
int64_t ClipPictureBytes(const MemoryJob &job) {
  const int64_t p = Pixels(job.clipWidth, job.clipHeight);
  return job.tenBit ? 3 * p : p * 3 / 2;
}

// The encoder's threads and look-ahead at its defaults.
int DefaultEncoderThreads(const MemoryJob &job) {
  if (IsX264(job)) return std::max(1, job.cores * 3 / 2);
  if (IsX265(job)) {
    if (job.cores >= 32) return 6;
    if (job.cores >= 16) return 5;
    if (job.cores >= 8) return 3;
    if (job.cores >= 4) return 2;
    return 1;
  }
  return std::max(1, std::min(job.cores, 16));
}
int DefaultLookahead(const MemoryJob &job) {
  if (IsX264(job)) return PresetOf(job.preset).lookahead;
  if (IsX265(job)) return PresetOf(job.preset).x265Lookahead;
  return 0;
}
// The least look-ahead the encoder takes: libx265 wants more than its B-frames.
int LeastLookahead(const MemoryJob &job) {
  if (IsX265(job)) return 5;
  return 0;
}

// The encoder's pictures, measured for libx264 and libx265 at 1080p and 4K (bytes a pixel, with
// the picture it is handed): reference frames and B-frames, a frame thread each past the first,
// a few bytes a pixel of look-ahead.
int64_t EncoderBytes(const MemoryJob &job, int threads, int lookahead) {
  const int64_t p = Pixels(job.width, job.height);
  const double deep = job.tenBit ? 2.0 : 1.0;
  double perPixel = 0;
  int64_t fixed = 0;
  if (job.encoder.empty()) return 0;
  if (IsX264(job)) {
    const Preset &preset = PresetOf(job.preset);
    const bool fullpel = job.preset == "ultrafast";
    perPixel = (fullpel ? 10 : 16) + 7.0 * (preset.refs + preset.bframes) +
               (fullpel ? 3.0 : 6.0) * (threads - 1) + 2.5 * lookahead;
    fixed = 30 * kMiB;
  } else if (IsX265(job)) {
    perPixel = 100 + 22.0 * (threads - 1) + 2.5 * lookahead;
    fixed = 80 * kMiB;
  } else {
    // A few pictures a thread (frame threads, slices), as FFmpeg's own encoders keep.
    perPixel = 1.5 * (2 + threads);
    fixed = 10 * kMiB;
  }
  return fixed + static_cast<int64_t>(perPixel * deep * static_cast<double>(p));
}

// The clip's decoder: its threads' pictures and the pictures it refers to.
int64_t DecoderBytes(const MemoryJob &job, int threads) {
  if (!job.clip) return 0;
  return static_cast<int64_t>(threads + 6) * ClipPictureBytes(job);
}

// One drawing thread: its frame buffer (ARGB) and its text engine, whose glyphs grow with the
// picture's height.
int64_t DrawingBytes(const MemoryJob &job) {
  const int64_t p = Pixels(job.width, job.height);
  return 4 * p + 6 * kMiB + static_cast<int64_t>(job.height) * 4096;
}

int64_t Estimate(const MemoryJob &job, int draw, int encoderThreads, int lookahead) {
  // Besides the pictures counted here, a render holds some ten bytes a pixel whatever its
  // threads (the session's own pictures, the spare ones), as measured beside FFmpeg's.
  return kProcessBytes + 10 * Pixels(job.width, job.height) + DecoderBytes(job, job.decoderThreads) +
         EncoderBytes(job, encoderThreads, lookahead) +
         static_cast<int64_t>(draw) * DrawingBytes(job) +
         // In flight: the window's pictures, and the solid base under a title without a clip.
         static_cast<int64_t>(draw + 2 + 1) * PictureBytes(job);
}

// The most drawing threads (up to the job's) that fit beside the encoder; 0 when none does.
int MostDrawing(const MemoryJob &job, int64_t budget, int encoderThreads, int lookahead) {
  const int64_t base = Estimate(job, 0, encoderThreads, lookahead);
  const int64_t each = DrawingBytes(job) + PictureBytes(job);
  if (base + each > budget) return 0;
  return static_cast<int>(std::min<int64_t>(std::max(job.threads, 1), (budget - base) / each));
}

}  // namespace

int64_t FfmpegPeakEstimate(const MemoryJob &job) {
  // FFmpeg decodes with a thread a core and one more (up to 16), runs the filter in place and
  // keeps a few pictures between the filters and the encoder.
  const int decoders = std::min(job.cores + 1, 16);
  return kFfmpegProcessBytes + DecoderBytes(job, decoders) +
         EncoderBytes(job, DefaultEncoderThreads(job), DefaultLookahead(job)) + 3 * PictureBytes(job);
}

MemoryPlan PlanMemory(const MemoryJob &job, int64_t budget) {
  MemoryPlan plan;
  plan.budget = budget > 0 ? budget : FfmpegPeakEstimate(job);
  const int threads0 = DefaultEncoderThreads(job);
  const int lookahead0 = DefaultLookahead(job);
  const bool tunable = IsX264(job) || IsX265(job);
  int threads = threads0, lookahead = lookahead0;
  int draw = MostDrawing(job, plan.budget, threads, lookahead);
  // A few frames drawn at once (six over a clip up to 1080p, where each is converted both ways)
  // are worth more than the encoder's last threads (which it has more of than cores): those go
  // first, down to half of them.
  const bool hdClip = job.clip && Pixels(job.width, job.height) <= 1920 * 1080;
  const int wanted = std::min(std::max(job.threads, 1), hdClip ? 6 : 3);
  const int fewest = tunable ? std::max(1, (threads0 + 1) / 2) : threads0;
  while (draw < wanted && threads > fewest) {
    --threads;
    draw = MostDrawing(job, plan.budget, threads, lookahead);
  }
  // Not one frame yet, under a budget of the user's: the look-ahead and the threads, a little at
  // a time, until one fits (or nothing is left to give). FFmpeg's own budget keeps the
  // encoder's look-ahead, and so its output, as FFmpeg's.
  while (draw == 0 && tunable && budget > 0 && (threads > 1 || lookahead > LeastLookahead(job))) {
    if (lookahead > LeastLookahead(job) && (lookahead >= threads || threads == 1)) {
      lookahead = std::max(LeastLookahead(job), lookahead - std::max(1, lookahead / 8));
    } else {
      --threads;
    }
    draw = MostDrawing(job, plan.budget, threads, lookahead);
  }
  plan.fits = draw > 0;
  // At FFmpeg's budget a render still draws a few frames at once, for its speed, where the clip's
  // decoder (whose threads are chosen as the clip opens) or an encoder with no threads to give
  // leaves no room for them; and a render with nothing to encode, up to 1080p, as many as asked
  // (drawing is all it does, and its frame buffers are small beside any encoder's).
  if (budget <= 0) {
    if (job.clip || !tunable) draw = std::max(draw, wanted);
    if (job.encoder.empty() && Pixels(job.width, job.height) <= 1920 * 1080) draw = std::max(draw, job.threads);
  }
  plan.drawThreads = std::max(draw, 1);
  plan.window = plan.drawThreads + 2;
  if (threads != threads0 || lookahead != lookahead0) {
    plan.encoderThreads = threads;
    plan.lookahead = lookahead;
  }
  plan.bytes = Estimate(job, plan.drawThreads, threads, lookahead);
  return plan;
}

std::string MemoryText(int64_t bytes) {
  char buffer[64];
  const double mib = static_cast<double>(bytes) / kMiB;
  if (mib >= 1024) std::snprintf(buffer, sizeof buffer, "%.1f GB", mib / 1024);
  else std::snprintf(buffer, sizeof buffer, "%.0f MB", std::max(mib, 1.0));
  return buffer;
}

std::string DescribePlan(const MemoryJob &job, const MemoryPlan &plan) {
  std::string text = std::to_string(plan.drawThreads) + (plan.drawThreads == 1 ? " frame" : " frames") +
                     " drawn at once";
  if (!job.encoder.empty()) {
    text += ", " + job.encoder;
    if (plan.encoderThreads > 0) {
      text += " with " + std::to_string(plan.encoderThreads) +
              (plan.encoderThreads == 1 ? " thread" : " threads") + " and a look-ahead of " +
              std::to_string(plan.lookahead) + (plan.lookahead == 1 ? " frame" : " frames");
    } else {
      text += " at its own threads and look-ahead";
    }
  }
  return text + " (about " + MemoryText(plan.bytes) + " at the peak, within " + MemoryText(plan.budget) + ")";
}

}  // namespace titlefx::studio

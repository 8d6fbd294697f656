/*
 * memory_budget.h: what a render holds in memory at its peak, and the drawing threads, frames in
 * flight and encoder threads and look-ahead that keep it under a budget.
 *
 * A render holds, besides what the process needs whatever the size (the libraries, the bundle,
 * its fonts): the clip's decoder and the pictures it keeps; one frame buffer a drawing thread;
 * the pictures in flight between decoding and the encoder (drawn, converted, waiting their turn);
 * and the encoder's own pictures, which libx264 and libx265 keep a frame thread each and a
 * look-ahead of. All of these grow with the picture's size, so the budget is in bytes. A plan
 * draws as many frames at once as the budget holds beside the encoder, giving up first the
 * encoder's frame threads beyond half of its own choice (it takes more than there are cores) for
 * up to three frames drawn at once (six over a clip up to 1080p); and, under a budget of the
 * user's, when not even one frame fits, its look-ahead and threads a little at a time, down to
 * one thread and none. The encoder's part is an estimate from its settings (measured for libx264
 * and libx265 at 1080p and 4K); other encoders hold a few pictures a thread.
 *
 * Without a budget of the user's, the budget is what FFmpeg's own command holds for the same job
 * (its decoder, and the same encoder at its defaults); the encoder keeps its look-ahead, and so
 * its output's quality. For speed, the render still draws three frames at once (six over a clip
 * up to 1080p) where the clip's decoder (whose threads are fixed when the clip opens) or an
 * encoder without threads to give leaves no room for them, and, with nothing to encode (FFmpeg's
 * null muxer) up to 1080p, as many as asked: there it may hold more than FFmpeg's own command.
 */
#ifndef TITLEFX_STUDIO_MEMORY_BUDGET_H
#define TITLEFX_STUDIO_MEMORY_BUDGET_H

#include <cstdint>
#include <string>

namespace titlefx::studio {

struct MemoryJob {
  int width = 0;  // the output's size
  int height = 0;
  int threads = 1;         // frames drawn at once, as asked (1 or more)
  int cores = 1;           // cores the process may run on: what the encoders' defaults follow
  std::string encoder;     // the video encoder's name; "" when frames go unencoded (null muxer)
  std::string preset = "medium";
  bool tenBit = false;     // the pictures have more than 8 bits a sample, or 4:2:2/4:4:4
  // The clip, if any: its size and the decoder's threads.
  bool clip = false;
  int clipWidth = 0;
  int clipHeight = 0;
  int decoderThreads = 1;
};

struct MemoryPlan {
  int drawThreads = 1;     // frames drawn at once
  int window = 3;          // frames in flight between decoding and the encoder
  int encoderThreads = 0;  // 0: the encoder's choice
  int lookahead = -1;      // the encoder's look-ahead in frames; -1: its preset's
  int64_t bytes = 0;       // the estimated peak
  int64_t budget = 0;      // what it was fitted to
  bool fits = true;        // false: not even one frame's pipeline fits the budget
};

// The peak FFmpeg's own command holds for the job (decoding the clip, the encoder at its
// defaults): the budget when the user gives none.
int64_t FfmpegPeakEstimate(const MemoryJob &job);

// The plan for `budget` bytes (0: FfmpegPeakEstimate). A budget too small for one frame's
// pipeline gives the smallest plan with fits false.
MemoryPlan PlanMemory(const MemoryJob &job, int64_t budget);

// Bytes as people read them: "512 MB", "3.7 GB" (powers of 1024, as the flag takes them).
std::string MemoryText(int64_t bytes);

// The note a render with --memory gives: what it chose, in one line.
std::string DescribePlan(const MemoryJob &job, const MemoryPlan &plan);

}  // namespace titlefx::studio

#endif

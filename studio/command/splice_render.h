/*
 * splice_render.h: a title over a clip by re-encoding only the pictures it touches.
 *
 * When the output keeps the clip's video stream (its codec, size, frame rate and pixel format,
 * which a render with --input chooses unless told otherwise), the video is cut at clean
 * random-access points: every packet outside the re-encoded spans is copied as it is (its bytes,
 * timestamps and flags), and each span, from the last clean random-access point at or before a
 * title's first frame to the first one after its last frame, is decoded, drawn and encoded again
 * with the clip's coding. Intra-only codecs (ProRes, DNxHD/HR, MJPEG, FFV1, ...) re-encode just
 * the title's frames. The clip's sound and other tracks are copied.
 *
 * PlanSplice says whether a render can be made this way and, when it cannot, why in one line;
 * RenderSpliced writes it, spans first (each through the frame-parallel render), then the whole
 * output through a temporary file, checked (splice_check.h) before it is renamed into place.
 */
#ifndef TITLEFX_STUDIO_SPLICE_RENDER_H
#define TITLEFX_STUDIO_SPLICE_RENDER_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "studio/command/parallel_render.h"
#include "studio/hosting/settings.h"
#include "studio/hosting/status.h"
#include "studio/media/splice_check.h"
#include "studio/media/video_out.h"
#include "studio/media/video_source.h"

namespace titlefx::studio {

// Ways to spoil a join on purpose, for the tests of the check that finds them.
enum class SpliceSpoil { kNone, kDropPacket, kReorderDepth };

struct SpliceRequest {
  const Settings *settings = nullptr;  // the output's
  ClipFrameSource *clip = nullptr;
  std::vector<TitleSpan> titles;       // host frames
  std::string output;
  std::string format;
  bool reencode = false;               // --reencode: the whole clip, always
  SpliceSpoil spoil = SpliceSpoil::kNone;
};

struct SplicePlan {
  bool splice = false;
  std::string reason;    // without splice: why the whole clip is re-encoded
  std::string method;    // with it: how the spans join ("intra", "avcC", "in-band")
  std::vector<SplicedSpan> spans;  // output frames, in order, not overlapping
  int64_t clipFrames = 0;
  int fpsNum = 30, fpsDen = 1;
  int crf = 18;          // the spans' quality
  struct Detail;
  std::shared_ptr<const Detail> detail;  // what the writing needs of the clip
  int64_t ReencodedFrames() const;
};

// Looks the clip over (its packets, not its pictures) and plans the render. Fails only when the
// clip cannot be read; a clip that cannot be spliced answers splice = false with the reason.
Status PlanSplice(const SpliceRequest &request, SplicePlan *plan);

// Renders host frames [render.first, render.end) into `encode`, drawn as the whole render would.
using SpanRenderer = std::function<Status(const EncodeOptions &encode, const ClipRenderOptions &render)>;

struct SpliceJob {
  EncodeOptions encode;       // the whole-clip render's options
  ClipRenderOptions render;   // threads, cancel, progress
  bool verify = true;         // --no-verify: no check of the joins
  SpliceSpoil spoil = SpliceSpoil::kNone;
};

// Writes the planned output. A splice that cannot be made after all (the spans' coding does not
// match the clip's, the check finds a join that does not hold) answers Ok with `fellBack` saying
// why in one line, and leaves nothing: the caller then renders the whole clip.
Status RenderSpliced(const SplicePlan &plan, const SpliceJob &job, const SpanRenderer &render,
                     std::string *fellBack, RenderCounts *counts);

// The test hook: TITLEFX_TEST_SPOIL_JOIN=drop-packet or reorder-depth in the environment.
SpliceSpoil SpoilFromEnvironment();

}  // namespace titlefx::studio

#endif

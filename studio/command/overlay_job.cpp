#include "studio/command/overlay_job.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "studio/command/parallel_render.h"
#include "studio/media/video_out.h"

namespace titlefx::studio {

Status RenderOverlayVideo(Session &session, const OverlayJob &job) {
  const Settings &settings = session.settings();
  EncodeOptions options;
  options.target = job.output;
  options.format = job.format;
  options.codec = settings.codec;
  options.crf = settings.crf;
  options.preset = settings.preset;
  options.encoderThreads = job.encoderThreads;
  options.video = {settings.width, settings.height, settings.fps.num, settings.fps.den, true};
  options.colorimetry = {AVCOL_SPC_BT709, AVCOL_RANGE_MPEG};
  options.tagSpace = AVCOL_SPC_BT709;
  options.tagPrimaries = AVCOL_PRI_BT709;
  options.tagTransfer = AVCOL_TRC_BT709;
  options.tagRange = AVCOL_RANGE_MPEG;
  // Frame-parallel, as opaque video: drawn and converted on `threads` threads over a fully
  // transparent base, encoded in order.
  ClipRenderOptions render;
  render.threads = job.threads;
  render.cancel = job.cancel;
  if (job.progress) render.progress = [&](const RenderCounts &c) { job.progress(c.written, c.total); };
  return RenderClip(session, nullptr, options, render);  // finishes the output, or aborts it
}

}  // namespace titlefx::studio

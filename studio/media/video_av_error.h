/*
 * video_av_error.h: FFmpeg's words for an FFmpeg error code, for the host's messages.
 */
#ifndef TITLEFX_STUDIO_VIDEO_AV_ERROR_H
#define TITLEFX_STUDIO_VIDEO_AV_ERROR_H

extern "C" {
#include <libavutil/error.h>
}

#include <string>

namespace titlefx::studio {

inline std::string AvErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  if (av_strerror(code, text, sizeof text) < 0) return "error " + std::to_string(code);
  return text;
}

}  // namespace titlefx::studio

#endif

/*
 * ffmpeg_log.h: what FFmpeg's libraries say, sorted for the command's one-line manners.
 *
 * The encoders' own warnings and errors reach the user as one line each ("titlefx: libx264:
 * ..."), quiet or not; everything else FFmpeg says is kept back, since the step that failed says
 * what went wrong. The last error line said on each thread is kept, so that a failed call's
 * message can carry FFmpeg's reason beside its error code.
 */
#ifndef TITLEFX_STUDIO_FFMPEG_LOG_H
#define TITLEFX_STUDIO_FFMPEG_LOG_H

#include <string>

namespace titlefx::studio {

// Installs the sorting; call once, before FFmpeg is used.
void RouteFfmpegLog();

// The last error line FFmpeg said on this thread since the last call, or "" (and forgets it).
std::string TakeFfmpegError();

}  // namespace titlefx::studio

#endif

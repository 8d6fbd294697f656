/*
 * host_time.h: from the time a frei0r host passes to the effect's frame number.
 *
 * frei0r's time is "the application time in seconds". MLT passes seconds (the frame's position
 * in the filter, or in the producer, over the profile's frame rate). FFmpeg's frei0r filter and
 * frei0r_src pass milliseconds (the frame's timestamp times 1000; the source's rounded to a
 * whole millisecond). So the adapter asks who called it: when the caller's code lies in FFmpeg's
 * libavfilter (a library named libavfilter, or any object exporting avfilter_version, as a
 * static FFmpeg build would), the time is in milliseconds; from anyone else it is in seconds.
 *
 * The effect's frame is round((seconds - start) x fps): the nearest frame, so that times rounded
 * to the millisecond, or computed in floating point as position / fps, land on their frame.
 */
#ifndef TITLEFX_ADAPTERS_FREI0R_HOST_TIME_H
#define TITLEFX_ADAPTERS_FREI0R_HOST_TIME_H

#include <cstdint>

#include "studio/hosting/settings.h"

namespace titlefx::frei0r {

enum class TimeUnit { kSeconds, kMilliseconds };

// The unit of the time passed by the code at `callerAddress` (a return address in the caller).
TimeUnit TimeUnitOfCaller(const void *callerAddress);

// The version of FFmpeg's libavfilter that holds the code at `callerAddress`, as
// avfilter_version() answers it (major << 16 | minor << 8 | micro); 0 when the caller is not
// libavfilter.
unsigned AvfilterVersionOfCaller(const void *callerAddress);

// Whether a time is FFmpeg's "no timestamp" (its AV_NOPTS_VALUE, the most negative 64-bit count of
// time-base units, turned into milliseconds): below -1e11 ms (three years before zero) or not a
// number. FFmpeg 5.1's frei0r filter passes it when it copied the incoming frame into a frame of
// its own, which it does whenever the incoming frame's rows are not as far apart as those of the
// frame it draws into, and both are padded where a row of width x 4 bytes is not a multiple of
// 256 bytes; see the README.
bool IsLostTimestamp(double hostTime, TimeUnit unit);

// The effect's frame number for a host time, or false when the time is not a number or the
// frame lies beyond what a frame number can hold.
bool EffectFrameAt(double hostTime, TimeUnit unit, double startSeconds, const studio::FrameRate &fps,
                   int64_t *frame);

}  // namespace titlefx::frei0r

#endif

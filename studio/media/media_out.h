/*
 * media_out.h: where rendered frames go.
 *
 * A MediaOut takes the session's frames in order (0, 1, 2, ...) and writes them to one target:
 * H.264 video (yuv420p) in an .mp4, .mov or .mkv file, a numbered PNG sequence (a pattern with
 * %d or %0Nd ending in .png), or one PNG still. Nothing is written to the target itself until
 * Finish: every file goes to a temporary name beside its target and is renamed into place when
 * complete, so a failed or interrupted render leaves no partial file and never replaces a good
 * one. Abort (and the destructor of an unfinished output) removes every temporary file.
 *
 * Frames arrive as graphics-world pixels: native ARGB words (k32ARGBPixelFormat) or RGBA bytes
 * (k32RGBAPixelFormat), opaque. An output that carries sound says so with WantsAudio and gets
 * each frame's mixed audio beside its pixels.
 *
 * Adding an output kind: derive from MediaOut and teach OpenMediaOut the target's name.
 */
#ifndef TITLEFX_STUDIO_MEDIA_OUT_H
#define TITLEFX_STUDIO_MEDIA_OUT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "studio/hosting/frame_source.h"
#include "studio/hosting/status.h"

namespace titlefx::studio {

struct VideoFormat {
  int width = 1920;
  int height = 1080;
  int fpsNum = 30;  // frames a second as a fraction: 30000/1001 for 29.97
  int fpsDen = 1;
  // The frames' alpha kept (straight, as every format here holds it): RGBA PNG; for encoded video
  // (video_out.h), ProRes 4444, QuickTime Animation or VP9 with alpha, and any other refused.
  bool alpha = false;
};

struct OutputFrame {
  const void *pixels = nullptr;
  int32_t rowBytes = 0;
  uint32_t pixelFormat = k32ARGBPixelFormat;
  int width = 0;
  int height = 0;
  int64_t index = 0;               // the frame's position in the output, from 0
  const AudioMix *audio = nullptr;  // this frame's sound, when the output wants audio
};


enum class MediaKind { kVideo, kPngSequence, kPngStill };

class MediaOut {
 public:
  virtual ~MediaOut() = default;
  virtual std::string Describe() const = 0;
  virtual bool WantsAudio() const { return false; }
  virtual Status Write(const OutputFrame &frame) = 0;
  // Completes every file and renames it into place; after a failure nothing is left behind.
  virtual Status Finish() = 0;
  // Removes every temporary file; the targets keep whatever they held before.
  virtual void Abort() = 0;
};

// One PNG image of a frame: 8-bit RGBA with the frame's straight alpha, or RGB, lossless, its
// rows unfiltered and deflated by zlib at kPngDeflateLevel, its fastest, with runs of empty rows
// (every byte 0) written as deflate segments made once. (FFmpeg's PNG encoder and libpng deflate
// at zlib's default level, 6, FFmpeg with no filter, libpng choosing a filter a row: the files
// here are somewhat larger and many times faster to write.) Any thread.
constexpr int kPngDeflateLevel = 1;
Status EncodePng(const OutputFrame &frame, bool alpha, std::vector<uint8_t> *bytes);

// What kind of output a target name asks for, or an error saying which names are understood.
Status ClassifyTarget(const std::string &path, MediaKind *kind);

// Opens a PNG output for `path`: a still, or a numbered sequence (ClassifyTarget). Encoded video
// names are refused here: the clip render writes them (video_out.h), with the sound.
Status OpenMediaOut(const std::string &path, const VideoFormat &format, std::unique_ptr<MediaOut> *out);

// The file name of frame `number` of a PNG sequence (frames are numbered as the effect counts
// them, from 0). The pattern's file name holds exactly one %d or %0Nd (N from 1 to 9) and may
// hold %% for a percent sign; any other % is refused, so that a name can never act as a format.
Status ExpandSequencePattern(const std::string &pattern, int64_t number, std::string *name);

}  // namespace titlefx::studio

#endif

/*
 * video_decoder.h: the pictures of a clip, by frame number, streamed from the file.
 *
 * A VideoDecoder opens any clip FFmpeg reads and answers clip frame N (counted from 0 at the
 * clip's first picture, on the clip's own frame rate) as a decoded picture in the clip's own
 * pixel format. Frame N is the picture on screen at time N / rate: the decoded picture with the
 * latest timestamp at or before that time, found by timestamps, never by counting packets.
 * Sequential requests decode forward; a jump backwards, or far enough forwards that a key frame
 * lies between, seeks to the key frame before the target and decodes up to it. Numbers before
 * the first frame answer the first picture, numbers past the end the last picture (an editor
 * holds the last picture), never garbage.
 *
 * Memory stays flat in the clip's length: the decoder keeps the picture it last answered and at
 * most one picture decoded ahead; pictures it hands out are shared references that keep their
 * buffers alive until the last holder lets go.
 *
 * A PictureConverter turns a picture into the drawing layer's pixels (one 32-bit ARGB word a
 * pixel in the machine's byte order: FFmpeg's AV_PIX_FMT_RGB32, k32ARGBPixelFormat), converted
 * and scaled in one pass, into a buffer that NewGWorldFromPtr wraps with no copy, and back into
 * a picture for an encoder, with the clip's colour matrix both ways.
 *
 * Threads: a VideoDecoder serves one caller at a time (the caller serialises); a converter is
 * one per thread, and any number of converters may work on one shared picture at once.
 */
#ifndef TITLEFX_STUDIO_VIDEO_DECODER_H
#define TITLEFX_STUDIO_VIDEO_DECODER_H

#include <cstdint>
#include <memory>
#include <string>

#include "studio/status.h"

struct AVFrame;
struct SwsContext;

namespace titlefx::studio {

// What a clip holds, as far as the host needs it.
struct ClipInfo {
  std::string path;
  int width = 0;   // coded picture size in pixels
  int height = 0;
  int fpsNum = 0;  // the clip's frame rate as a fraction (30000/1001 for 29.97)
  int fpsDen = 1;
  int sarNum = 1;  // sample (pixel) aspect ratio, 1:1 when the clip says nothing
  int sarDen = 1;
  int64_t frameCount = 0;       // pictures in the clip, at least 1
  double durationSeconds = 0;   // frameCount at the frame rate
  std::string videoCodec;       // decoder name ("h264")
  int pixelFormat = -1;         // AVPixelFormat of the decoded pictures
  int colorSpace = 2;           // AVColorSpace the pictures declare (2: unspecified)
  int colorRange = 0;           // AVColorRange (0 unspecified, 1 limited, 2 full)
  bool hasAudio = false;
  int audioSampleRate = 0;
  int audioChannels = 0;
  std::string audioCodec;
  double startSeconds = 0;  // the time of frame 0 in the file's clock; audio lines up to it
};

// A decoded picture, shared: the buffers live until the last holder lets go.
using Picture = std::shared_ptr<const AVFrame>;

class VideoDecoder {
 public:
  // Opens and probes `path`. Fails with a message naming the file and the cause: missing,
  // unreadable, not a media file, truncated, corrupt, no video stream, no decoder, no picture.
  static Status Open(const std::string &path, std::unique_ptr<VideoDecoder> *out);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder &) = delete;
  VideoDecoder &operator=(const VideoDecoder &) = delete;

  const ClipInfo &info() const;

  // The picture of clip frame `frame`, clamped to the clip. Fails only when the file cannot be
  // read or decoded at all any more; damaged packets are skipped.
  Status Frame(int64_t frame, Picture *out);

  // The clip frame number a picture stands for (its timestamp on the clip's frame rate).
  int64_t FrameNumberOf(const AVFrame &picture) const;

  // Counters for tests and progress: pictures decoded and seeks made so far.
  int64_t picturesDecoded() const;
  int64_t seeks() const;

 private:
  struct Impl;
  explicit VideoDecoder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The colour matrix and range that turn a clip's pictures into RGB and back. Pictures that
// declare nothing are read as FFmpeg reads them (BT.601, limited range).
struct Colorimetry {
  int colorSpace = 2;  // AVColorSpace
  int colorRange = 0;  // AVColorRange
};

// An ARGB pixel buffer owned by the host and lent to a graphics world with NewGWorldFromPtr.
// Rows start on 64-byte boundaries; rowBytes is a multiple of 64.
class ArgbImage {
 public:
  ArgbImage() = default;
  ~ArgbImage();
  ArgbImage(const ArgbImage &) = delete;
  ArgbImage &operator=(const ArgbImage &) = delete;

  // (Re)allocates for width x height (1 to 32767 each); keeps the buffer when it already fits.
  Status Allocate(int width, int height);
  uint8_t *pixels() const { return pixels_; }
  int32_t rowBytes() const { return rowBytes_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  uint8_t *pixels_ = nullptr;
  size_t capacity_ = 0;
  int32_t rowBytes_ = 0;
  int width_ = 0;
  int height_ = 0;
};

class PictureConverter {
 public:
  PictureConverter() = default;
  ~PictureConverter();
  PictureConverter(const PictureConverter &) = delete;
  PictureConverter &operator=(const PictureConverter &) = delete;

  // Converts and scales `picture` to width x height ARGB words in one pass, into `pixels`
  // (rowBytes a row, at least width * 4). Opaque: alpha is 255 even for clips with alpha.
  Status ToArgb(const AVFrame &picture, int width, int height, uint8_t *pixels,
                int32_t rowBytes);

  // Converts width x height ARGB words back into `picture`, whose format, size and buffers
  // the caller has set (av_frame_get_buffer), with the colour matrix `colorimetry`.
  Status FromArgb(const uint8_t *pixels, int32_t rowBytes, int width, int height,
                  const Colorimetry &colorimetry, AVFrame *picture);

 private:
  SwsContext *toArgb_ = nullptr;
  SwsContext *fromArgb_ = nullptr;
  struct Key {
    int srcW = 0, srcH = 0, srcFormat = -1, dstW = 0, dstH = 0, dstFormat = -1;
    int colorSpace = -1, colorRange = -1;
    bool operator==(const Key &) const = default;
  };
  Key toKey_;
  Key fromKey_;
};

// The colour matrix a picture declares, as PictureConverter reads it.
Colorimetry ColorimetryOf(const AVFrame &picture);

}  // namespace titlefx::studio

#endif

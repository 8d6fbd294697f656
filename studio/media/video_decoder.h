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
 * Threads: a VideoDecoder serves one caller at a time (the caller serialises). Pictures it has
 * handed out may be read on any thread (video_convert.h turns them into pixels).
 */
#ifndef TITLEFX_STUDIO_VIDEO_DECODER_H
#define TITLEFX_STUDIO_VIDEO_DECODER_H

#include <cstdint>
#include <memory>
#include <string>

#include "studio/hosting/status.h"

struct AVFrame;

namespace titlefx::studio {

// What a clip holds, as far as the host needs it.
struct ClipInfo {
  std::string path;
  int width = 0;   // picture size in pixels, as shown: turned upright (picture_turn.h)
  int height = 0;
  std::string turn;  // how the stored pictures are turned to show upright; empty for none
  int fpsNum = 0;  // the clip's frame rate as a fraction (30000/1001 for 29.97)
  int fpsDen = 1;
  int sarNum = 1;  // sample (pixel) aspect ratio, 1:1 when the clip says nothing
  int sarDen = 1;
  int64_t frameCount = 0;       // pictures in the clip, at least 1
  double durationSeconds = 0;   // frameCount at the frame rate
  std::string videoCodec;       // decoder name ("h264")
  int videoProfile = -99;       // the codec's profile (FF_PROFILE_*; -99 when it says none)
  int pixelFormat = -1;         // AVPixelFormat of the decoded pictures
  int fieldOrder = 0;           // AVFieldOrder the stream declares (above 1: interlaced)
  int colorSpace = 2;           // AVColorSpace the pictures declare (2: unspecified)
  int colorRange = 0;           // AVColorRange (0 unspecified, 1 limited, 2 full)
  int colorPrimaries = 2;       // AVColorPrimaries, AVColorTransferCharacteristic (2: unspecified)
  int colorTransfer = 2;
  bool hasAudio = false;
  int audioSampleRate = 0;
  int audioChannels = 0;
  std::string audioCodec;
  double startSeconds = 0;  // the time of frame 0 in the file's clock; audio lines up to it
  int videoStreamIndex = -1;  // the file's streams the pictures and the sound come from
  int audioStreamIndex = -1;
};

// A decoded picture, shared: the buffers live until the last holder lets go.
using Picture = std::shared_ptr<const AVFrame>;

class VideoDecoder {
 public:
  // Opens and probes `path`. Fails with a message naming the file and the cause: missing,
  // unreadable, not a media file, truncated, corrupt, no video stream, no decoder, no picture.
  // `threads` decoding threads; 0 for one a core, up to twelve.
  // `audioTrack` names the sound track the info describes: 0 for the one that goes with the
  // video, N for the file's Nth (from 1); a clip with fewer is refused in one line.
  static Status Open(const std::string &path, std::unique_ptr<VideoDecoder> *out,
                     int threads = 0, int audioTrack = 0);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder &) = delete;
  VideoDecoder &operator=(const VideoDecoder &) = delete;

  const ClipInfo &info() const;

  // The picture of clip frame `frame`, clamped to the clip. Fails only when the file cannot be
  // read or decoded at all any more; damaged packets are skipped.
  Status Frame(int64_t frame, Picture *out);

  // Fails, saying so, when the file has been written to or cut short in place since it was
  // opened: pictures read before and after would come from different clips, even when every one
  // decodes. (A file renamed over the name is another file: this one reads on unchanged.) Any
  // thread.
  Status CheckUnchanged() const;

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

}  // namespace titlefx::studio

#endif

/*
 * video_out.h: encoded video with its sound, to any FFmpeg muxer, a file or standard output.
 *
 * An EncodedOut writes frames in order to one target: a file whose container FFmpeg picks from
 * the name (.mp4, .mov, .mkv, .nut, .ts, ...) or names with `format` (an FFmpeg muxer: nut,
 * matroska, mpegts, null, ...), or standard output ("-", with a format). Video goes through
 * libx264 by default (yuv420p, `crf` and `preset`), or through any FFmpeg encoder by name; a
 * muxer that cannot hold H.264 gets its own default encoder, FFmpeg's null muxer gets finished
 * frames unencoded (as FFmpeg's own -f null). Sound, when asked for, is AAC (or the muxer's own
 * default where AAC cannot go) from the frames' AudioMix slots, written sample for sample in
 * frame order. The null format with neither an encoder named nor sound has nothing for FFmpeg to
 * do: the finished frames are checked and counted here, and FFmpeg's format and codec libraries
 * are not loaded for it.
 *
 * With video.alpha (--transparent), the frames' alpha is kept: ProRes 4444 (prores_ks, by default
 * in .mov, .mkv and .nut, profile 4444), QuickTime Animation (qtrle) or VP9 with alpha
 * (libvpx-vp9, by default in .webm), each in its format with alpha, from pixels given to Write;
 * any other container or encoder is refused with those named.
 *
 * ProRes codes each picture alone: a picture equal to the one before it (the hold of a title, the
 * empty frames around it), told by a 128-bit digest of its samples, is written as the packet
 * before it again instead of being coded again (repeatIdentical).
 *
 * Frames come either as graphics-world pixels (Write, converted here), or already as pictures
 * in the encoder's format and size (WritePicture): a frame-parallel render converts on its
 * drawing threads, and frames of a clip that pass unchanged go to the encoder as decoded.
 *
 * Files are written beside their target under a temporary name and renamed into place by Finish;
 * a failed or aborted output leaves nothing behind and never replaces a good file. Standard
 * output and the null muxer have no file to protect.
 *
 * Threads: Write, WritePicture, Finish and Abort from one thread; the accessors from any.
 */
#ifndef TITLEFX_STUDIO_VIDEO_OUT_H
#define TITLEFX_STUDIO_VIDEO_OUT_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "studio/media/carried_streams.h"
#include "studio/media/media_out.h"
#include "studio/hosting/status.h"
#include "studio/media/video_convert.h"
#include "studio/media/video_decoder.h"

struct AVFrame;

namespace titlefx::studio {

struct EncodeOptions {
  std::string target;   // a file, or "-" for standard output
  std::string format;   // FFmpeg muxer name; empty: chosen from the target's name
  std::string codec;    // video encoder name; empty: the clip's codec's or libx264 (KeptEncoder)
  // The clip's video as decoded, kept where the encoder and container can: its codec (decoder
  // name, "hevc"), profile (FF_PROFILE_*) and pixel format (AVPixelFormat); empty and -1 for none.
  std::string sourceCodec;
  int sourceProfile = -99;
  int sourcePixelFormat = -1;
  int fieldOrder = 0;  // AVFieldOrder: 0 unknown, 1 progressive, above it interlaced
  int crf = 18;         // libx264/libx265 quality; ignored by encoders without it
  std::string preset = "medium";
  int encoderThreads = 0;  // 0: the encoder's choice (its output then never depends on ours)
  int lookahead = -1;      // libx264's and libx265's look-ahead in frames; -1: the preset's
  VideoFormat video;
  // The size is the clip's own, not asked for: where the encoder's pixel format needs even sizes
  // (4:2:0 in H.264 and HEVC, whose cropping counts in pairs of pixels there), the nearest it
  // takes, the even one below, with a note naming both; otherwise such a size is refused.
  bool nearestSize = false;
  int sarNum = 1;
  int sarDen = 1;
  Colorimetry colorimetry;  // the matrix pixels are converted with
  // Tags written into the stream (AVColorSpace, AVColorRange, AVColorPrimaries,
  // AVColorTransferCharacteristic); 2 means unspecified, as a clip that says nothing.
  int tagSpace = 1, tagRange = 1, tagPrimaries = 1, tagTransfer = 1;
  int sampleRate = 0;  // sound at this rate; 0 for none
  int channels = 2;
  // Told, in one line, what the output leaves out that the user did not ask to leave out.
  std::function<void(const std::string &)> note;
  // The clip's other tracks, chapters and metadata to keep (its `note` is this one).
  CarryOptions carry;
  // The encoder's own options (name, value), set last: a re-encoded span matches the clip's
  // coding (profile, level, reorder depth, parameter set ids) through them.
  std::vector<std::pair<std::string, std::string>> encoderOptions;
  // With an encoder that codes each picture alone and the same way (ProRes, prores_ks), a
  // picture equal to the one before it is not coded again: the packet before is written again,
  // the very packet the encoder would give. False codes every picture.
  bool repeatIdentical = true;
};

// The pixel format an output keeps a clip's pictures in (AVPixelFormat): the clip's own where
// the conversions take it, else 8-bit 4:2:0.
int KeptPixelFormatOf(int source);

class EncodedOut final : public MediaOut {
 public:
  // Opens the target and the encoders. Refuses, with a message, an unknown muxer or encoder,
  // a container that cannot hold the encoder's video, standard output without a format, an odd
  // size for a 4:2:0 encoder.
  static Status Open(const EncodeOptions &options, std::unique_ptr<EncodedOut> *out);
  // Whether a file of this name, with this encoder (empty: the default), can hold video with
  // alpha: the refusal Open would give, without opening anything.
  static Status CheckAlpha(const std::string &target, const std::string &codec);
  // Whether an output of these options writes its frames nowhere without FFmpeg's help.
  static bool DiscardsFrames(const EncodeOptions &options);
  ~EncodedOut() override;
  EncodedOut(const EncodedOut &) = delete;
  EncodedOut &operator=(const EncodedOut &) = delete;

  std::string Describe() const override;
  bool WantsAudio() const override;

  // The pictures WritePicture takes: this AVPixelFormat, the options' size.
  int pixelFormat() const;
  const EncodeOptions &options() const { return options_; }
  // A picture of that format and size with its own buffers; null when memory runs out.
  AVFrame *NewPicture() const;

  // Faults in the memory of one 8-bit 4:2:0 picture of width x height (what H.264 and most
  // encoders take) for a NewPicture to come: the first touch of fresh memory is the slowest part
  // of a new picture, and this can run before the output has opened. Any thread.
  static void ReservePictureMemory(int width, int height);
  // Frees the reserved memory no picture took.
  static void ReleasePictureMemory();

  // The next frame, as a picture of pixelFormat() and the output's size (its buffers are
  // referenced, not copied), and its sound slot (null adds no sound: a caller writing sound gives
  // every frame its slot, silent or not).
  Status WritePicture(const AVFrame &picture, const AudioMix *audio);
  // A frame slot whose picture is the one before, still on screen (a clip of variable rate, in
  // a pause): its sound is written and its moment passes with no picture of its own, so that the
  // pictures keep the clip's own timing.
  Status HoldPicture(const AudioMix *audio);
  Status Write(const OutputFrame &frame) override;
  Status Finish() override;
  void Abort() override;

  int64_t framesWritten() const { return framesWritten_; }
  // Of those, the frames written as the packet before them again (repeatIdentical).
  int64_t framesRepeated() const;

 private:
  EncodedOut() = default;
  struct Impl;
  EncodeOptions options_;
  std::unique_ptr<Impl> impl_;
  int64_t framesWritten_ = 0;
};

}  // namespace titlefx::studio

#endif

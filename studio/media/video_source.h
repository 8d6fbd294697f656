/*
 * video_source.h: a clip as the video under a title (the host's GetFrame, MixAudio, ReleaseFrame).
 *
 * A ClipFrameSource answers host frame N (on the host's frame rate, 0 at the clip's first
 * picture) with the clip's picture on screen at that time, converted and scaled once to the size
 * asked into ARGB words that a graphics world wraps with no copy (NewGWorldFromPtr), and the
 * clip's sound under that frame (the samples FrameClock gives the frame), mixed at volume/256
 * into the output frame's slot by Mix. Numbers past the clip's end hold its last picture over
 * silence; numbers before 0 hold its first.
 *
 * Two ways to be driven:
 * - On its own: Lend decodes what it is asked (forward, or seeking), under a lock; fine for one
 *   drawing thread.
 * - By a frame-parallel render: one thread Fetches the frames in order (the only decoding) and
 *   Provides each to the source before the frame is drawn; Lend of a provided frame converts on
 *   the drawing thread, so that several frames convert and draw at once.
 *
 * A lent picture lives from Lend to Return only (the bundle hands it back before it draws its
 * texts), so that frames drawn at once hold few of them.
 *
 * Threads: every call may come from any thread.
 */
#ifndef TITLEFX_STUDIO_VIDEO_SOURCE_H
#define TITLEFX_STUDIO_VIDEO_SOURCE_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "studio/media/audio_reader.h"
#include "studio/media/audio_track.h"
#include "studio/hosting/frame_source.h"
#include "studio/hosting/status.h"
#include "studio/media/video_convert.h"
#include "studio/media/video_decoder.h"

namespace titlefx::studio {

struct ClipSourceOptions {
  int fpsNum = 0;  // the host's frame rate; 0: the clip's own
  int fpsDen = 1;
  bool audio = true;    // read the clip's sound (when it has any)
  int sampleRate = 0;   // 0: WorkingSampleRate of the clip's rate
  int channels = 0;        // 0: the clip's own (mono stays mono, 5.1 stays 5.1), up to 8
  int decoderThreads = 0;  // 0: one a core
  int audioTrack = 0;      // the sound track (from 1) read; 0: the one that goes with the video
};

class ClipFrameSource final : public FrameSource {
 public:
  static Status Open(const std::string &path, const ClipSourceOptions &options,
                     std::unique_ptr<ClipFrameSource> *out);
  ~ClipFrameSource() override;
  ClipFrameSource(const ClipFrameSource &) = delete;
  ClipFrameSource &operator=(const ClipFrameSource &) = delete;

  const ClipInfo &clip() const { return decoder_->info(); }
  // Whether the file is still as it was opened (VideoDecoder::CheckUnchanged).
  Status CheckUnchanged() const { return decoder_->CheckUnchanged(); }
  int fpsNum() const { return fpsNum_; }
  int fpsDen() const { return fpsDen_; }
  // The clip's length in host frames.
  int64_t frameCount() const { return frameCount_; }
  // The clip frame on screen at host frame `hostFrame`.
  int64_t ClipFrameOf(int64_t hostFrame) const;
  bool hasAudio() const { return reader_ != nullptr; }
  int sampleRate() const { return clock_.sampleRate(); }
  int channels() const { return channels_; }
  const FrameClock &clock() const { return clock_; }
  // The matrix that turns the clip's pictures into RGB and back.
  Colorimetry colorimetry() const { return colorimetry_; }

  // A host frame's picture (in the clip's format) and sound (silence without audio).
  struct Fetched {
    Picture picture;
    std::shared_ptr<const ClipAudio> audio;
  };
  Status Fetch(int64_t hostFrame, Fetched *out);
  // With `keepLent`, the picture last lent for the frame stays with the provision after Return
  // and Withdraw hands it over (one drawing thread can afford that; many would hold too much);
  // Recycle takes it back when done.
  void Provide(int64_t hostFrame, const Fetched &fetched, bool keepLent = false);
  std::unique_ptr<ArgbImage> Withdraw(int64_t hostFrame);
  void Recycle(std::unique_ptr<ArgbImage> picture);

  std::string Describe() const override;
  Status Lend(int32_t hostFrame, int width, int height, LentFrame *out) override;
  Status Mix(void *cookie, int volume, AudioMix *into) override;
  Status Return(void *cookie) override;
  int Outstanding() const override;

  // Decoder counters, for tests.
  int64_t picturesDecoded() const;
  int64_t seeks() const;

 private:
  ClipFrameSource() : clock_(48000, 25, 1) {}
  struct Provision;
  struct Loan;
  Status FetchLocked(int64_t hostFrame, Fetched *out);
  std::unique_ptr<PictureConverter> TakeConverter();
  void GiveConverter(std::unique_ptr<PictureConverter> converter);

  std::unique_ptr<VideoDecoder> decoder_;
  std::unique_ptr<AudioReader> reader_;
  int fpsNum_ = 25;
  int fpsDen_ = 1;
  int64_t frameCount_ = 1;
  int channels_ = 2;
  FrameClock clock_;
  Colorimetry colorimetry_;

  std::mutex decodeMutex_;  // the decoder and the reader: one caller at a time
  mutable std::mutex mutex_;  // everything below
  std::map<int64_t, std::shared_ptr<Provision>> provided_;
  std::vector<Loan *> lent_;
  std::vector<std::unique_ptr<ArgbImage>> spareImages_;
  std::vector<std::unique_ptr<PictureConverter>> spareConverters_;
};

}  // namespace titlefx::studio

#endif

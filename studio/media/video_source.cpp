/*
 * Serves a clip's pictures and sound to a host that asks by frame number at its own rate. A host
 * frame is mapped to a clip frame, decoded with its stretch of sound, converted to ARGB and lent
 * as a graphics world until its cookie comes back. Work can be done ahead: Fetch decodes, Provide
 * stores the result, and Lend then converts it without touching the decoder. decodeMutex_
 * serializes decoding, while mutex_ guards the loans, provisions and spare pools; Lend takes them
 * one after the other, never nested, so a slow decode does not hold up Mix or Return.
 */
#include "studio/media/video_source.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <new>

namespace titlefx::studio {

namespace {

// Converted pictures kept for reuse once handed back; more are freed.
constexpr size_t kSpareImages = 16;

}  // namespace

// Shared with no loan: Lend copies `fetched` out of it, so withdrawing a frame while it is on loan
// leaves the loan's picture and sound intact.
struct ClipFrameSource::Provision {
  Fetched fetched;
  bool keepLent = false;
  std::unique_ptr<ArgbImage> lent;  // with keepLent: the picture last lent, back from its loan
};

// Its address is the cookie the host holds. The world draws straight into the image's memory, so
// the image must outlive the world.
struct ClipFrameSource::Loan {
  GWorldPtr world = nullptr;
  std::unique_ptr<ArgbImage> image;  // the picture converted for this loan
  std::shared_ptr<const ClipAudio> audio;
  // Lets Return find the provision that may want the picture back.
  int64_t hostFrame = 0;
};

// Loans still out are ended here, each world before the image under it; their worlds and cookies
// are invalid afterwards.
ClipFrameSource::~ClipFrameSource() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Loan *loan : lent_) {
    DisposeGWorld(loan->world);
    delete loan;
  }
  lent_.clear();
}

Status ClipFrameSource::Open(const std::string &path, const ClipSourceOptions &options,
                             std::unique_ptr<ClipFrameSource> *out) {
  // Cleared first, so that every failure below leaves the caller with null.
  out->reset();
  std::unique_ptr<ClipFrameSource> source(new (std::nothrow) ClipFrameSource);
  if (!source) return Status::Error("out of memory opening clip " + path, kHostMemoryError);
  Status s = VideoDecoder::Open(path, &source->decoder_, options.decoderThreads, options.audioTrack);
  if (!s.ok()) return s;
  const ClipInfo &clip = source->decoder_->info();
  // The host's rate counts only when both parts are positive; otherwise the clip's own rate is
  // used. Example: 250 clip frames at 25/1 on a 30000/1001 host are 250 * 30000 / 25025 = 299.7,
  // so 300 host frames. The result is at least 1, even for a clip that rounds to nothing.
  if (options.fpsNum > 0 && options.fpsDen > 0) {
    source->fpsNum_ = options.fpsNum;
    source->fpsDen_ = options.fpsDen;
  } else {
    source->fpsNum_ = clip.fpsNum;
    source->fpsDen_ = clip.fpsDen;
  }
  // The clip's length on the host's rate: its duration in host frames, to the nearest.
  source->frameCount_ = std::max<int64_t>(
      1, av_rescale_rnd(clip.frameCount, static_cast<int64_t>(source->fpsNum_) * clip.fpsDen,
                        static_cast<int64_t>(source->fpsDen_) * clip.fpsNum, AV_ROUND_NEAR_INF));
  // An explicit count wins, then the clip's own, then stereo for a silent clip; the clamp turns 12
  // into 8.
  const int wanted = options.channels > 0 ? options.channels : clip.hasAudio ? clip.audioChannels : 2;
  source->channels_ = std::clamp(wanted, 1, 8);
  int rate = options.sampleRate > 0 ? options.sampleRate : WorkingSampleRate(clip.audioSampleRate);
  if (options.audio && clip.hasAudio) {
    s = AudioReader::Open(path, rate, source->channels_, clip.startSeconds, &source->reader_,
                          options.audioTrack > 0 ? clip.audioStreamIndex : -1);
    if (!s.ok()) return s;
  }
  // Set even without a reader, since FetchLocked places silent frames on the sample line too.
  source->clock_ = FrameClock(rate, source->fpsNum_, source->fpsDen_);
  // Decoding the first picture makes a clip that cannot be decoded fail here instead of at the
  // first loan, and supplies the colorimetry.
  Picture first;
  s = source->decoder_->Frame(0, &first);
  if (!s.ok()) return s;
  source->colorimetry_ = ColorimetryOf(*first);
  *out = std::move(source);
  return Status::Ok();
}

// Picks the nearest clip frame, halves away from zero. A 24/1 clip on a 30/1 host gives clip
// frames 0, 1, 2, 2, 3, 4 for host frames 0 to 5: one is shown twice. Equal rates written
// differently, such as 50/2 and 25/1, miss the shortcut but map to the same number.
int64_t ClipFrameSource::ClipFrameOf(int64_t hostFrame) const {
  const ClipInfo &clip = decoder_->info();
  if (clip.fpsNum == fpsNum_ && clip.fpsDen == fpsDen_) return hostFrame;
  return av_rescale_rnd(hostFrame, static_cast<int64_t>(clip.fpsNum) * fpsDen_,
                        static_cast<int64_t>(clip.fpsDen) * fpsNum_,
                        static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

std::string ClipFrameSource::Describe() const { return "clip " + decoder_->info().path; }

int64_t ClipFrameSource::picturesDecoded() const { return decoder_->picturesDecoded(); }
int64_t ClipFrameSource::seeks() const { return decoder_->seeks(); }

// The caller must hold decodeMutex_, as the decoder and the reader are shared. When reading sound
// fails, the picture is already set but the sound is not, so go by the status and not by the
// contents.
Status ClipFrameSource::FetchLocked(int64_t hostFrame, Fetched *out) {
  Status s = decoder_->Frame(ClipFrameOf(hostFrame), &out->picture);
  if (!s.ok()) return s;
  auto audio = std::make_shared<ClipAudio>();
  audio->channels = channels_;
  audio->firstSample = clock_.FirstSample(hostFrame);
  if (reader_ != nullptr) {
    audio->count = clock_.SampleCount(hostFrame);
    // The count is per channel: 1600 samples in stereo need 3200 values.
    audio->samples.resize(static_cast<size_t>(audio->count) * channels_);
    s = reader_->Read(audio->firstSample, audio->count, audio->samples.data());
    if (!s.ok()) return s;
  }
  out->audio = std::move(audio);
  return Status::Ok();
}

Status ClipFrameSource::Fetch(int64_t hostFrame, Fetched *out) {
  if (out == nullptr) return Status::Error("ClipFrameSource::Fetch: no output", kHostParamError);
  std::lock_guard<std::mutex> lock(decodeMutex_);
  return FetchLocked(hostFrame, out);
}

// Replaces an earlier provision for the same frame, along with a picture it had kept.
void ClipFrameSource::Provide(int64_t hostFrame, const Fetched &fetched, bool keepLent) {
  auto provision = std::make_shared<Provision>();
  provision->fetched = fetched;
  provision->keepLent = keepLent;
  std::lock_guard<std::mutex> lock(mutex_);
  provided_[hostFrame] = std::move(provision);
}

// Gives back the picture kept from a finished loan, or null when the frame was not provided, did
// not ask to keep it, or is still on loan. In the last case Return finds no provision and sends
// the picture to the spares.
std::unique_ptr<ArgbImage> ClipFrameSource::Withdraw(int64_t hostFrame) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = provided_.find(hostFrame);
  if (it == provided_.end()) return nullptr;
  std::unique_ptr<ArgbImage> lent = std::move(it->second->lent);
  provided_.erase(it);
  return lent;
}

void ClipFrameSource::Recycle(std::unique_ptr<ArgbImage> picture) {
  if (!picture) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (spareImages_.size() < kSpareImages) spareImages_.push_back(std::move(picture));
}

// Each conversion has a converter to itself, so several threads can convert at once. The pool
// grows to the number in use together. Null means memory ran out.
std::unique_ptr<PictureConverter> ClipFrameSource::TakeConverter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!spareConverters_.empty()) {
      auto converter = std::move(spareConverters_.back());
      spareConverters_.pop_back();
      return converter;
    }
  }
  return std::unique_ptr<PictureConverter>(new (std::nothrow) PictureConverter);
}

void ClipFrameSource::GiveConverter(std::unique_ptr<PictureConverter> converter) {
  if (!converter) return;
  std::lock_guard<std::mutex> lock(mutex_);
  spareConverters_.push_back(std::move(converter));
}

Status ClipFrameSource::Lend(int32_t hostFrame, int width, int height, LentFrame *out) {
  // The upper limit comes from the 16-bit sides of the Rect below.
  if (out == nullptr || width < 1 || height < 1 || width > 32767 || height > 32767) {
    return Status::Error(Describe() + ": a frame of " + std::to_string(width) + "x" +
                             std::to_string(height) + " cannot be lent",
                         kHostParamError);
  }
  auto loan = std::unique_ptr<Loan>(new (std::nothrow) Loan);
  if (!loan) return Status::Error(Describe() + ": out of memory", kHostMemoryError);

  // The picture to convert: the one provided for the frame, or one decoded now.
  Fetched fetched;
  bool provided = false;
  {
    // Copied under the lock, because Withdraw may remove the provision during the conversion. The
    // provision stays in place, so the same frame can be lent again.
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = provided_.find(hostFrame);
    if (it != provided_.end()) {
      fetched = it->second->fetched;
      provided = true;
    }
  }
  if (!provided) {
    Status s = Fetch(hostFrame, &fetched);
    if (!s.ok()) return s;
  }
  loan->audio = fetched.audio;
  loan->hostFrame = hostFrame;

  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!spareImages_.empty()) {
      loan->image = std::move(spareImages_.back());
      spareImages_.pop_back();
    }
  }
  if (!loan->image) loan->image.reset(new (std::nothrow) ArgbImage);
  if (!loan->image) return Status::Error(Describe() + ": out of memory", kHostMemoryError);
  // A spare may come from a loan of another size, so it is allocated for this one every time.
  Status s = loan->image->Allocate(width, height);
  std::unique_ptr<PictureConverter> converter;
  if (s.ok()) {
    converter = TakeConverter();
    if (!converter) s = Status::Error("out of memory", kHostMemoryError);
  }
  if (s.ok()) {
    s = converter->ToArgb(*fetched.picture, width, height, loan->image->pixels(),
                          loan->image->rowBytes());
  }
  // Reached on failure too: a converter goes back to the pool whatever the outcome, and null is
  // ignored.
  GiveConverter(std::move(converter));
  if (!s.ok()) return Status::Error(Describe() + ": " + s.message, s.code);

  // A Rect is ordered top, left, bottom, right, hence the height before the width.
  Rect bounds = {0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
  if (NewGWorldFromPtr(&loan->world, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0,
                       loan->image->pixels(), loan->image->rowBytes()) != noErr ||
      loan->world == nullptr) {
    return Status::Error(Describe() + ": out of memory for a graphics world", kHostMemoryError);
  }
  out->world = loan->world;
  out->volume = 256;
  out->cookie = loan.get();
  std::lock_guard<std::mutex> lock(mutex_);
  // Until here the loan frees itself on an error; from now on lent_ owns it, until Return or the
  // destructor.
  lent_.push_back(loan.release());
  return Status::Ok();
}

// The sound is held by its own reference and mixed outside the lock, so a Return meanwhile cannot
// free it. A null `into` only checks the cookie.
Status ClipFrameSource::Mix(void *cookie, int volume, AudioMix *into) {
  std::shared_ptr<const ClipAudio> audio;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(lent_.begin(), lent_.end(), static_cast<Loan *>(cookie));
    if (it == lent_.end()) {
      return Status::Error(Describe() + ": sound asked for a frame that is not lent",
                           kHostParamError);
    }
    audio = (*it)->audio;
  }
  if (into != nullptr && audio != nullptr) MixInto(*audio, volume, into);
  return Status::Ok();
}

Status ClipFrameSource::Return(void *cookie) {
  Loan *loan = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The cookie is compared as an address and not read until it is found among the loans, so an
    // unknown one gives an error.
    auto it = std::find(lent_.begin(), lent_.end(), static_cast<Loan *>(cookie));
    if (it == lent_.end()) {
      return Status::Error(Describe() + ": a frame handed back that was not lent",
                           kHostParamError);
    }
    loan = *it;
    lent_.erase(it);
  }
  // Must come before the image is passed on: once in the pool, another thread may take it and
  // write to the memory this world points at.
  DisposeGWorld(loan->world);
  if (loan->image) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = provided_.find(loan->hostFrame);
    if (it != provided_.end() && it->second->keepLent) {
      // When one frame was lent more than once, the picture returned last is kept for Withdraw and
      // the earlier one moves to the spares, or is freed if they are full.
      if (it->second->lent && spareImages_.size() < kSpareImages) {
        spareImages_.push_back(std::move(it->second->lent));
      }
      it->second->lent = std::move(loan->image);
    } else if (spareImages_.size() < kSpareImages) {
      spareImages_.push_back(std::move(loan->image));
    }
  }
  delete loan;
  return Status::Ok();
}

int ClipFrameSource::Outstanding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(lent_.size());
}

}  // namespace titlefx::studio

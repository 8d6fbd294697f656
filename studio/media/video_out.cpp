#include "studio/media/video_out.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "draw/picture_memory.h"
#include "studio/media/ffmpeg_log.h"
#include "studio/media/media_libraries.h"
#include "studio/media/output_file.h"
#include "studio/media/video_av_error.h"

namespace titlefx::studio {

namespace {

// What --transparent can write, for the refusal of anything else.
constexpr const char *kAlphaOutputs =
    "with --transparent write ProRes 4444 (.mov, --codec prores_ks, the default), QuickTime Animation (.mov, "
    "--codec qtrle), VP9 with alpha (.webm, --codec libvpx-vp9) or PNG";

// The encoder for video with alpha where none is named: the editors' usual ProRes 4444 where
// QuickTime-like containers hold it, VP9 in WebM.
Status AlphaEncoderFor(const AVOutputFormat *muxer, const AVCodec **codec) {
  const std::string name = muxer->name;
  const char *wanted = name.find("webm") != std::string::npos ? "libvpx-vp9"
                       : name.find("mov") != std::string::npos || name.find("matroska") != std::string::npos ||
                               name == "nut"
                           ? "prores_ks"
                           : nullptr;
  if (wanted == nullptr || (*codec = avcodec_find_encoder_by_name(wanted)) == nullptr) {
    return Status::Error(std::string("the ") + muxer->name + " container holds no video with alpha here: " +
                             kAlphaOutputs,
                         kHostParamError);
  }
  return Status::Ok();
}

// The encoder's picture format with alpha, the fullest first (ProRes 4444's yuva444p10le).
Status AlphaFormatOf(const AVCodec *codec, AVPixelFormat *format) {
  *format = AV_PIX_FMT_NONE;
  for (const AVPixelFormat *f = codec->pix_fmts; f != nullptr && *f != AV_PIX_FMT_NONE; ++f) {
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(*f);
    if (desc == nullptr || !(desc->flags & AV_PIX_FMT_FLAG_ALPHA)) continue;
    if (*format == AV_PIX_FMT_NONE || *f == AV_PIX_FMT_YUVA444P10LE) *format = *f;
  }
  if (*format == AV_PIX_FMT_NONE) {
    return Status::Error(std::string(codec->name) + " video cannot carry alpha: " + kAlphaOutputs, kHostParamError);
  }
  return Status::Ok();
}

// Whether a container takes codec `id`: its own answer, or, for one that gives none (MPEG-TS,
// MPEG-PS), whether its default codec is of the same family.
bool TakesCodec(const AVOutputFormat *muxer, AVCodecID id, AVCodecID defaultId,
                std::initializer_list<AVCodecID> family) {
  const int answer = avformat_query_codec(muxer, id, FF_COMPLIANCE_NORMAL);
  if (answer >= 0) return answer > 0;
  for (AVCodecID member : family)
    if (member == defaultId) return true;
  return false;
}

// The encoder that writes a clip's own codec again, where FFmpeg has one and the container
// takes it: the clip is then kept in its codec, as it came.
const AVCodec *KeptEncoder(const std::string &decoder, const AVOutputFormat *muxer) {
  static const struct {
    const char *decoder, *encoder;
  } kKept[] = {{"h264", "libx264"},        {"hevc", "libx265"},   {"prores", "prores_ks"},
               {"vp9", "libvpx-vp9"},      {"vp8", "libvpx"},     {"ffv1", "ffv1"},
               {"dnxhd", "dnxhd"},         {"mpeg2video", "mpeg2video"}, {"mpeg4", "mpeg4"},
               {"mjpeg", "mjpeg"},         {"utvideo", "utvideo"}};
  for (const auto &k : kKept) {
    if (decoder != k.decoder) continue;
    const AVCodec *codec = avcodec_find_encoder_by_name(k.encoder);
    if (codec == nullptr || avformat_query_codec(muxer, codec->id, FF_COMPLIANCE_NORMAL) != 1) return nullptr;
    return codec;
  }
  return nullptr;
}

// The clip's pixel format when the pictures are kept in it: planar formats whose every plane
// holds whole samples of 8 to 16 bits (YUV at any sampling, with or without alpha, gray, planar
// RGB), which the conversions read and write band by band. Others (packed, palette, bit-packed,
// Bayer, hardware) are written as 8-bit 4:2:0.
int KeptPixelFormat(int source) {
  const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(source));
  if (desc == nullptr) return AV_PIX_FMT_YUV420P;
  const uint64_t refused = AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                           AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_FLOAT;
  const bool planar = (desc->flags & AV_PIX_FMT_FLAG_PLANAR) || desc->nb_components == 1;
  if ((desc->flags & refused) || !planar) return AV_PIX_FMT_YUV420P;
  for (int i = 0; i < desc->nb_components; ++i) {
    if (desc->comp[i].depth < 8 || desc->comp[i].depth > 16 || desc->comp[i].shift != 0) return AV_PIX_FMT_YUV420P;
  }
  return source;
}

bool IsStandardOutput(const std::string &target) { return target == "-" || target == "pipe:1"; }

// Encoders whose packet depends only on its picture: each picture coded alone (intra only), with
// no rate control or other state carried from one picture to the next. A picture equal to the one
// before it codes to the packet before it, which is written again instead of coding it again.
bool CodesEachPictureAlone(const AVCodec *codec) {
  return std::strcmp(codec->name, "prores_ks") == 0;
}

// A picture's digest: every plane's samples, row by row, without the padding after each row.
XXH128_hash_t PictureDigest(const AVFrame &picture) {
  const auto format = static_cast<AVPixelFormat>(picture.format);
  const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
  XXH3_state_t state;
  XXH3_128bits_reset(&state);
  for (int p = 0; p < av_pix_fmt_count_planes(format); ++p) {
    const bool chroma = (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
    const int shift = chroma ? desc->log2_chroma_h : 0;
    const int rows = (picture.height + (1 << shift) - 1) >> shift;
    const int bytes = av_image_get_linesize(format, picture.width, p);
    for (int r = 0; r < rows; ++r) {
      XXH3_128bits_update(&state, picture.data[p] + static_cast<ptrdiff_t>(r) * picture.linesize[p],
                          static_cast<size_t>(bytes));
    }
  }
  return XXH3_128bits_digest(&state);
}

// The sound encoder's frames: its own size, or this for encoders that take any.
constexpr int kDefaultAudioFrame = 1024;
// Frames' sound the sound thread may fall behind by before the video waits for it.
constexpr size_t kAudioQueue = 64;

}  // namespace

int KeptPixelFormatOf(int source) { return KeptPixelFormat(source); }

struct EncodedOut::Impl {
  std::string name;  // for messages: the target as the user named it
  std::string temp;  // the file written until Finish; empty for no file of ours
  OutputFile target;  // what Finish renames `temp` over
  AVFormatContext *mux = nullptr;
  bool headerWritten = false;
  bool discard = false;  // frames written nowhere, with no FFmpeg muxer or encoder

  AVCodecContext *video = nullptr;
  AVStream *videoStream = nullptr;
  int64_t nextPts = 0;

  AVCodecContext *audio = nullptr;
  AVStream *audioStream = nullptr;
  SwrContext *swr = nullptr;
  AVAudioFifo *fifo = nullptr;
  int audioFrameSize = kDefaultAudioFrame;
  int64_t samplesSent = 0;
  std::vector<float> silence;

  CarriedStreams carried;  // the clip's other tracks, copied beside the video
  AVPacket *packet = nullptr;       // the video encoder's
  AVPacket *audioPacket = nullptr;  // the sound encoder's
  AVFrame *audioFrame = nullptr;
  AVFrame *argbPicture = nullptr;  // Write's conversion target
  PictureConverter converter;

  // Pictures equal to the one before them, for an encoder that codes each picture alone: the
  // packet before is written again in their place. `order` holds, in order, the frames sent on
  // and not yet written: coded by the encoder, or repeats at their own times.
  struct Pending {
    bool repeat = false;
    int64_t pts = 0;  // in the encoder's time base
  };
  bool repeatIdentical = false;
  bool havePrevious = false;
  XXH128_hash_t previous{};
  std::deque<Pending> order;
  AVPacket *lastPacket = nullptr;  // the last packet coded, in the encoder's time base
  int64_t repeated = 0;

  // The sound is encoded on a thread of its own, so that the video encoder never waits for it;
  // the muxer takes one packet at a time from either.
  std::thread audioThread;
  std::mutex audioMutex;
  std::condition_variable audioChanged;
  std::deque<std::vector<float>> audioQueue;  // frames' sound not yet encoded, in order
  bool audioClosing = false;
  Status audioStatus;  // the sound thread's first failure
  std::mutex muxMutex;

  ~Impl() { Release(); }

  void StartAudio() {
    audioThread = std::thread([this] {
      for (;;) {
        std::vector<float> samples;
        {
          std::unique_lock<std::mutex> lock(audioMutex);
          audioChanged.wait(lock, [&] { return audioClosing || !audioQueue.empty(); });
          if (audioQueue.empty()) return;
          samples = std::move(audioQueue.front());
          audioQueue.pop_front();
        }
        audioChanged.notify_all();
        Status s = QueueAudio(samples.data(), static_cast<int>(samples.size() / audio->ch_layout.nb_channels));
        if (!s.ok()) {
          std::lock_guard<std::mutex> lock(audioMutex);
          if (audioStatus.ok()) audioStatus = s;
        }
      }
    });
  }

  // Hands one frame's sound to the sound thread (waiting while it is far behind).
  Status PostAudio(std::vector<float> samples) {
    std::unique_lock<std::mutex> lock(audioMutex);
    audioChanged.wait(lock, [&] { return audioQueue.size() < kAudioQueue || !audioStatus.ok(); });
    if (!audioStatus.ok()) return audioStatus;
    audioQueue.push_back(std::move(samples));
    lock.unlock();
    audioChanged.notify_all();
    return Status::Ok();
  }

  // Lets the sound thread finish what it holds and stop; answers its failure, if any.
  Status StopAudio() {
    if (audioThread.joinable()) {
      {
        std::lock_guard<std::mutex> lock(audioMutex);
        audioClosing = true;
      }
      audioChanged.notify_all();
      audioThread.join();
    }
    std::lock_guard<std::mutex> lock(audioMutex);
    return audioStatus;
  }

  void Release() {
    headerWritten = false;
    if (discard) return;  // nothing of FFmpeg's was made
    StopAudio();
    if (mux != nullptr) {
      if (mux->pb != nullptr && !(mux->oformat->flags & AVFMT_NOFILE)) avio_closep(&mux->pb);
      avformat_free_context(mux);
      mux = nullptr;
    }
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    swr_free(&swr);
    if (fifo != nullptr) av_audio_fifo_free(fifo);
    fifo = nullptr;
    av_packet_free(&packet);
    av_packet_free(&audioPacket);
    av_packet_free(&lastPacket);
    av_frame_free(&audioFrame);
    av_frame_free(&argbPicture);
  }

  Status Error(const std::string &what, int code = 0) const {
    // FFmpeg's own reason, where it gave one, says more than its error code.
    const std::string reason = TakeFfmpegError();
    return Status::Error(name + ": " + what + (code != 0 ? ": " + AvErrorText(code) : "") +
                         (reason.empty() ? "" : " (" + reason + ")"));
  }

  Status Drain(AVCodecContext *codec, AVStream *stream) {
    AVPacket *out = codec == audio ? audioPacket : packet;
    for (;;) {
      int r = avcodec_receive_packet(codec, out);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return Status::Ok();
      if (r < 0) return Error(std::string("the ") + codec->codec->name + " encoder failed", r);
      if (codec == video && repeatIdentical) {
        // A copy of its own size: the encoder's packet sits in a buffer of the largest picture
        // it could code (megabytes), which would be kept whole.
        av_packet_unref(lastPacket);
        if (av_new_packet(lastPacket, out->size) < 0 || av_packet_copy_props(lastPacket, out) < 0) {
          av_packet_unref(out);
          return Status::Error(name + ": out of memory for a packet", kHostMemoryError);
        }
        if (out->size > 0) std::memcpy(lastPacket->data, out->data, static_cast<size_t>(out->size));
        if (!order.empty()) order.pop_front();
      }
      Status s = WritePacket(codec, stream, out);
      if (!s.ok()) return s;
      if (codec == video && repeatIdentical) {
        s = WriteRepeats();
        if (!s.ok()) return s;
      }
    }
  }

  // The repeated pictures now first in line: the last packet again at each one's time.
  Status WriteRepeats() {
    while (!order.empty() && order.front().repeat && lastPacket->data != nullptr) {
      const int64_t pts = order.front().pts;
      order.pop_front();
      ++repeated;
      if (av_packet_ref(packet, lastPacket) < 0) return Status::Error(name + ": out of memory for a packet", kHostMemoryError);
      packet->pts = pts;
      packet->dts = pts;
      Status s = WritePacket(video, videoStream, packet);
      if (!s.ok()) return s;
    }
    return Status::Ok();
  }

  // One packet of the encoder's, in its time base, to the muxer (and unreferenced).
  Status WritePacket(AVCodecContext *codec, AVStream *stream, AVPacket *out) {
    int r = 0;
    av_packet_rescale_ts(out, codec->time_base, stream->time_base);
    out->stream_index = stream->index;
    Status carriedStatus;
    {
      std::lock_guard<std::mutex> lock(muxMutex);
      if (codec == video && out->dts != AV_NOPTS_VALUE) {
        // The clip's other tracks, as far as this picture: they stay interleaved, and held
        // in memory no longer than the video takes to reach them.
        carriedStatus = carried.WriteUpTo(out->dts * av_q2d(stream->time_base), mux);
      }
      r = carriedStatus.ok() ? av_interleaved_write_frame(mux, out) : 0;
    }
    av_packet_unref(out);
    if (!carriedStatus.ok()) return Status::Error(name + ": " + carriedStatus.message);
    if (r < 0) return Error("cannot write", r);
    return Status::Ok();
  }

  // Sends the sound held in the FIFO in whole encoder frames (and, at the end, the rest).
  Status SendAudio(bool last) {
    for (;;) {
      int available = av_audio_fifo_size(fifo);
      if (available == 0 || (!last && available < audioFrameSize)) return Status::Ok();
      int count = std::min(available, audioFrameSize);
      bool padded = count < audioFrameSize &&
                    !(audio->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME |
                                                    AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
      av_frame_unref(audioFrame);
      audioFrame->format = audio->sample_fmt;
      audioFrame->sample_rate = audio->sample_rate;
      int r = av_channel_layout_copy(&audioFrame->ch_layout, &audio->ch_layout);
      audioFrame->nb_samples = padded ? audioFrameSize : count;
      if (r >= 0) r = av_frame_get_buffer(audioFrame, 0);
      if (r < 0) return Status::Error(name + ": out of memory for sound", kHostMemoryError);
      if (padded) {
        av_samples_set_silence(audioFrame->extended_data, 0, audioFrameSize,
                               audio->ch_layout.nb_channels, audio->sample_fmt);
      }
      if (av_audio_fifo_read(fifo, reinterpret_cast<void **>(audioFrame->extended_data), count) !=
          count) {
        return Error("the sound buffer failed");
      }
      audioFrame->pts = samplesSent;
      samplesSent += count;
      r = avcodec_send_frame(audio, audioFrame);
      if (r < 0) return Error(std::string("the ") + audio->codec->name + " encoder failed", r);
      Status s = Drain(audio, audioStream);
      if (!s.ok()) return s;
    }
  }

  // Converts interleaved float sound into the encoder's format and queues it.
  Status QueueAudio(const float *samples, int count) {
    if (count <= 0) return Status::Ok();
    std::vector<uint8_t *> planes(8, nullptr);
    std::vector<uint8_t> converted;
    int linesize = 0;
    int channels = audio->ch_layout.nb_channels;
    if (av_samples_get_buffer_size(&linesize, channels, count, audio->sample_fmt, 0) < 0) {
      return Error("cannot hold the sound");
    }
    converted.resize(static_cast<size_t>(linesize) *
                     (av_sample_fmt_is_planar(audio->sample_fmt) ? channels : 1));
    av_samples_fill_arrays(planes.data(), &linesize, converted.data(), channels, count,
                           audio->sample_fmt, 0);
    const uint8_t *in[1] = {reinterpret_cast<const uint8_t *>(samples)};
    int n = swr_convert(swr, planes.data(), count, in, count);
    if (n < 0) return Error("cannot convert the sound", n);
    if (av_audio_fifo_write(fifo, reinterpret_cast<void **>(planes.data()), n) < n) {
      return Status::Error(name + ": out of memory for sound", kHostMemoryError);
    }
    return SendAudio(false);
  }
};

EncodedOut::~EncodedOut() { Abort(); }

int64_t EncodedOut::framesRepeated() const { return impl_ ? impl_->repeated : 0; }

std::string EncodedOut::Describe() const {
  if (!impl_ || impl_->video == nullptr) return options_.target;
  return std::string(impl_->video->codec->name) + " video " +
         (IsStandardOutput(options_.target) ? std::string("to standard output") : options_.target);
}

bool EncodedOut::WantsAudio() const { return impl_ && impl_->audio != nullptr; }

int EncodedOut::pixelFormat() const {
  if (!impl_) return -1;
  if (impl_->discard) {
    // The clip's own pictures, as FFmpeg's null muxer would take them; 8-bit 4:2:0 over black.
    return options_.sourcePixelFormat >= 0 ? KeptPixelFormat(options_.sourcePixelFormat) : AV_PIX_FMT_YUV420P;
  }
  return impl_->video != nullptr ? impl_->video->pix_fmt : -1;
}

bool EncodedOut::DiscardsFrames(const EncodeOptions &options) {
  return options.format == "null" && options.codec.empty() && options.sampleRate <= 0;
}

namespace {

void FreePictureMemory(void *, uint8_t *data) { std::free(data); }

constexpr int kPictureAlign = 64;

// Bytes of one picture's buffer as AllocatePicturePlanes lays it out; 0 for no such picture.
size_t PictureBytes(AVPixelFormat format, int width, int height) {
  const int size = av_image_get_buffer_size(format, width, height, kPictureAlign);
  return size > 0 ? static_cast<size_t>(size) + 2 * kPictureAlign : 0;
}

// Picture memory faulted in ahead of need.
class PictureReserve {
 public:
  static PictureReserve &Get() {
    static PictureReserve reserve;
    return reserve;
  }
  ~PictureReserve() { Release(); }

  void Add(size_t bytes) {
    auto *memory = static_cast<uint8_t *>(AllocatePictureMemory(bytes));
    if (memory == nullptr) return;
    // A write to every page faults it in (a huge page at its first).
    for (size_t at = 0; at < bytes; at += 4096) static_cast<volatile uint8_t *>(memory)[at] = 0;
    std::lock_guard<std::mutex> lock(mutex_);
    blocks_.push_back({memory, bytes});
  }
  // A reserved block of at least `bytes`, or null.
  uint8_t *Take(size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
      if (it->bytes < bytes) continue;
      uint8_t *memory = it->memory;
      blocks_.erase(it);
      return memory;
    }
    return nullptr;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Block &b : blocks_) std::free(b.memory);
    blocks_.clear();
  }

 private:
  struct Block {
    uint8_t *memory;
    size_t bytes;
  };
  std::mutex mutex_;
  std::vector<Block> blocks_;
};

// The planes of a `format` picture in one buffer of picture memory, laid out as
// av_frame_get_buffer lays them out (rows aligned to 64 bytes, slack after the last plane for
// SIMD reads past the end).
bool AllocatePicturePlanes(AVFrame *picture) {
  const auto format = static_cast<AVPixelFormat>(picture->format);
  const size_t bytes = PictureBytes(format, picture->width, picture->height);
  if (bytes == 0 || bytes > static_cast<size_t>(INT32_MAX)) return false;
  uint8_t *memory = PictureReserve::Get().Take(bytes);
  if (memory == nullptr) memory = static_cast<uint8_t *>(AllocatePictureMemory(bytes));
  if (memory == nullptr) return false;
  picture->buf[0] = av_buffer_create(memory, static_cast<int>(bytes), FreePictureMemory, nullptr, 0);
  if (picture->buf[0] == nullptr) {
    std::free(memory);
    return false;
  }
  return av_image_fill_arrays(picture->data, picture->linesize, memory, format, picture->width,
                              picture->height, kPictureAlign) >= 0;
}

}  // namespace

void EncodedOut::ReservePictureMemory(int width, int height) {
  const size_t bytes = PictureBytes(AV_PIX_FMT_YUV420P, width, height);
  if (bytes > 0) PictureReserve::Get().Add(bytes);
}

void EncodedOut::ReleasePictureMemory() { PictureReserve::Get().Release(); }

AVFrame *EncodedOut::NewPicture() const {
  AVFrame *picture = av_frame_alloc();
  if (picture == nullptr) return nullptr;
  picture->format = pixelFormat();
  picture->width = options_.video.width;
  picture->height = options_.video.height;
  if (!AllocatePicturePlanes(picture)) av_frame_free(&picture);
  return picture;
}

namespace {

// The refusal of a size that a 4:2:0 (or other subsampled) picture cannot have; OK otherwise.
// Encoders that code subsampled pictures of any size (the last chroma sample covering what is
// left): FFV1, raw video, and the null muxer's unencoded pictures.
bool TakesAnySize(const char *encoder) {
  return std::strcmp(encoder, "ffv1") == 0 || std::strcmp(encoder, "rawvideo") == 0 ||
         std::strcmp(encoder, "null") == 0;
}

// A size that a 4:2:0 (or other subsampled) picture of this encoder cannot have is refused, or,
// for `nearest`, rounded down to one it can, with a note naming both sizes.
Status FitSubsampledSize(const char *encoder, AVPixelFormat format, bool nearest,
                         const std::function<void(const std::string &)> &note, VideoFormat *v) {
  const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
  if (desc == nullptr || TakesAnySize(encoder)) return Status::Ok();
  const int wide = (1 << desc->log2_chroma_w) - 1, tall = (1 << desc->log2_chroma_h) - 1;
  if ((v->width & wide) == 0 && (v->height & tall) == 0) return Status::Ok();
  const int width = v->width, height = v->height;
  const std::string given = std::to_string(width) + "x" + std::to_string(height);
  if (!nearest || width <= wide || height <= tall) {
    return Status::Error(std::string(encoder) + " video in " + desc->name + " needs an even width and height (got " +
                             given + "); choose another --size",
                         kHostParamError);
  }
  v->width &= ~wide;
  v->height &= ~tall;
  if (note) {
    const char *left = v->width != width && v->height != height ? "column and row" : v->width != width ? "column" : "row";
    note(std::string(encoder) + " video in " + desc->name + " takes no odd sizes: the clip's " + given +
         " is written as " + std::to_string(v->width) + "x" + std::to_string(v->height) + ", its last " + left +
         " left out (--size or --codec ffv1 choose otherwise)");
  }
  return Status::Ok();
}

}  // namespace

Status EncodedOut::CheckAlpha(const std::string &target, const std::string &codecName) {
  Status s = RequireMediaLibraries();
  if (!s.ok()) return s;
  const AVOutputFormat *muxer = av_guess_format(nullptr, target.c_str(), nullptr);
  if (muxer == nullptr || muxer->video_codec == AV_CODEC_ID_NONE) {
    return Status::Error("cannot tell a video container from the name " + target + ": " + kAlphaOutputs,
                         kHostParamError);
  }
  const AVCodec *codec = nullptr;
  if (codecName.empty()) {
    s = AlphaEncoderFor(muxer, &codec);
    if (!s.ok()) return s;
  } else if ((codec = avcodec_find_encoder_by_name(codecName.c_str())) == nullptr || codec->type != AVMEDIA_TYPE_VIDEO) {
    return Status::Error("--codec " + codecName + ": FFmpeg has no video encoder of that name (ffmpeg -encoders lists them)",
                         kHostParamError);
  }
  if (avformat_query_codec(muxer, codec->id, FF_COMPLIANCE_NORMAL) == 0) {
    return Status::Error(std::string("the ") + muxer->name + " container cannot hold " + codec->name + " video",
                         kHostParamError);
  }
  AVPixelFormat format = AV_PIX_FMT_NONE;
  return AlphaFormatOf(codec, &format);
}

Status EncodedOut::Open(const EncodeOptions &options, std::unique_ptr<EncodedOut> *out) {
  out->reset();
  const bool discard = DiscardsFrames(options);
  if (!discard) {
    Status loaded = RequireMediaLibraries();
    if (!loaded.ok()) return loaded;
  }
  std::unique_ptr<EncodedOut> self(new (std::nothrow) EncodedOut);
  if (!self) return Status::Error("out of memory for the output", kHostMemoryError);
  self->options_ = options;
  self->impl_.reset(new (std::nothrow) Impl);
  if (!self->impl_) return Status::Error("out of memory for the output", kHostMemoryError);
  Impl &impl = *self->impl_;
  const bool toStdout = IsStandardOutput(options.target);
  impl.name = toStdout ? "standard output" : options.target;
  if (options.target.empty()) return Status::Error("no output named (-o FILE)", kHostParamError);
  impl.discard = discard;
  if (discard) {
    // Finished pictures, as FFmpeg's null muxer would take them unencoded.
    Status s = FitSubsampledSize("null", static_cast<AVPixelFormat>(self->pixelFormat()), options.nearestSize,
                                 options.note, &self->options_.video);
    if (!s.ok()) return s;
    impl.headerWritten = true;
    *out = std::move(self);
    return Status::Ok();
  }

  // The container.
  const AVOutputFormat *muxer = nullptr;
  if (!options.format.empty()) {
    muxer = av_guess_format(options.format.c_str(), nullptr, nullptr);
    if (muxer == nullptr) {
      return Status::Error("--format " + options.format +
                               ": FFmpeg has no muxer of that name (ffmpeg -muxers lists them)",
                           kHostParamError);
    }
  } else if (toStdout) {
    return Status::Error("writing to standard output needs --format NAME (nut, matroska, mpegts, ...)",
                         kHostParamError);
  } else {
    muxer = av_guess_format(nullptr, options.target.c_str(), nullptr);
    if (muxer == nullptr) {
      return Status::Error("cannot tell a container from the name " + options.target +
                               ": give --format NAME (mp4, matroska, nut, ...)",
                           kHostParamError);
    }
  }
  if (muxer->video_codec == AV_CODEC_ID_NONE) {
    return Status::Error(std::string("the ") + muxer->name + " container holds no video",
                         kHostParamError);
  }

  // The video encoder.
  const AVCodec *codec = nullptr;
  if (!options.codec.empty()) {
    codec = avcodec_find_encoder_by_name(options.codec.c_str());
    if (codec == nullptr || codec->type != AVMEDIA_TYPE_VIDEO) {
      return Status::Error("--codec " + options.codec +
                               ": FFmpeg has no video encoder of that name (ffmpeg -encoders lists them)",
                           kHostParamError);
    }
  } else if (options.video.alpha) {
    Status s = AlphaEncoderFor(muxer, &codec);
    if (!s.ok()) return s;
  } else if (muxer->video_codec == AV_CODEC_ID_WRAPPED_AVFRAME) {
    codec = avcodec_find_encoder(AV_CODEC_ID_WRAPPED_AVFRAME);
  } else if ((codec = KeptEncoder(options.sourceCodec, muxer)) != nullptr) {
  } else if (TakesCodec(muxer, AV_CODEC_ID_H264, muxer->video_codec,
                        {AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MPEG4, AV_CODEC_ID_H264}) &&
             (codec = avcodec_find_encoder_by_name("libx264")) != nullptr) {
  } else {
    codec = avcodec_find_encoder(muxer->video_codec);
  }
  if (codec == nullptr) {
    const char *wanted = avcodec_get_name(muxer->video_codec);
    return Status::Error(std::string("the ") + muxer->name + " container's video (" + wanted +
                             ") has no encoder in this FFmpeg: name one with --codec, or write .mp4, .mkv, "
                             ".mov or .webm",
                         kHostParamError);
  }
  if (avformat_query_codec(muxer, codec->id, FF_COMPLIANCE_NORMAL) == 0) {
    return Status::Error(std::string("the ") + muxer->name + " container cannot hold " +
                             codec->name + " video",
                         kHostParamError);
  }

  // The file: ours, beside the target, until Finish (a muxer may reopen it by this name); a
  // device or a pipe that exists is written in place, as a stream.
  std::string url = "pipe:1";
  bool streamed = toStdout;
  if (!(muxer->flags & AVFMT_NOFILE) && !toStdout) {
    Status s = InspectOutput(options.target, &impl.target);
    if (!s.ok()) return s;
    if (impl.target.stream) {
      url = "file:" + impl.target.replaced;
      streamed = true;
    } else {
      s = MakeTempBeside(impl.target, &impl.temp);
      if (!s.ok()) return s;
      // By protocol, so that no name (one holding a colon) can stand for another protocol.
      url = "file:" + impl.temp;
    }
  } else if (muxer->flags & AVFMT_NOFILE) {
    url = options.target;
  }
  int r = avformat_alloc_output_context2(&impl.mux, muxer, nullptr, url.c_str());
  if (r < 0 || impl.mux == nullptr) return impl.Error("cannot start the muxer", r);
  impl.packet = av_packet_alloc();
  impl.audioPacket = av_packet_alloc();
  impl.audioFrame = av_frame_alloc();
  impl.video = avcodec_alloc_context3(codec);
  impl.videoStream = avformat_new_stream(impl.mux, nullptr);
  if (impl.packet == nullptr || impl.audioPacket == nullptr || impl.audioFrame == nullptr ||
      impl.video == nullptr ||
      impl.videoStream == nullptr) {
    return Status::Error("out of memory for the output", kHostMemoryError);
  }
  // The clip's own pixel format (bit depth, chroma sampling, range) where the encoder takes it,
  // else the nearest it takes, with a note; 8-bit 4:2:0 without a clip. With alpha, the
  // encoder's format with alpha.
  const AVPixelFormat wanted = options.sourcePixelFormat >= 0
                                   ? static_cast<AVPixelFormat>(KeptPixelFormat(options.sourcePixelFormat))
                                   : AV_PIX_FMT_YUV420P;
  AVPixelFormat format = wanted;
  if (options.video.alpha) {
    Status s = AlphaFormatOf(codec, &format);
    if (!s.ok()) return s;
  } else if (codec->pix_fmts != nullptr) {
    format = avcodec_find_best_pix_fmt_of_list(codec->pix_fmts, wanted, 0, nullptr);
  }
  if (!options.video.alpha && format != wanted && options.sourcePixelFormat >= 0 && options.note) {
    options.note(std::string(codec->name) + " takes no " + av_get_pix_fmt_name(wanted) + ": the video is written as " +
                 av_get_pix_fmt_name(format) + ", the nearest it takes");
  }
  Status sized = FitSubsampledSize(codec->name, format, options.nearestSize, options.note, &self->options_.video);
  if (!sized.ok()) return sized;
  const VideoFormat &v = self->options_.video;
  AVCodecContext *enc = impl.video;
  enc->width = v.width;
  enc->height = v.height;
  enc->pix_fmt = format;
  enc->time_base = {v.fpsDen, v.fpsNum};
  enc->framerate = {v.fpsNum, v.fpsDen};
  enc->sample_aspect_ratio = {options.sarNum, options.sarDen};
  // The clip's field order; interlaced material coded as fields (interlaced DCT and motion
  // estimation).
  if (options.fieldOrder > AV_FIELD_UNKNOWN) enc->field_order = static_cast<AVFieldOrder>(options.fieldOrder);
  if (options.fieldOrder > AV_FIELD_PROGRESSIVE) enc->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
  enc->colorspace = static_cast<AVColorSpace>(options.tagSpace);
  enc->color_range = static_cast<AVColorRange>(options.tagRange);
  enc->color_primaries = static_cast<AVColorPrimaries>(options.tagPrimaries);
  enc->color_trc = static_cast<AVColorTransferCharacteristic>(options.tagTransfer);
  enc->thread_count = options.encoderThreads;
  if (impl.mux->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary *codecOptions = nullptr;
  if (enc->priv_data != nullptr && av_opt_find(enc->priv_data, "crf", nullptr, 0, 0) != nullptr) {
    av_dict_set(&codecOptions, "crf", std::to_string(options.crf).c_str(), 0);
  }
  if (enc->priv_data != nullptr && av_opt_find(enc->priv_data, "preset", nullptr, 0, 0) != nullptr) {
    // libx264 reports an unknown preset on standard error itself, before FFmpeg answers: check
    // the name first, so that the refusal is titlefx's one line.
    static const char *const kX264Presets[] = {"ultrafast", "superfast", "veryfast", "faster", "fast",
                                               "medium",    "slow",      "slower",   "veryslow", "placebo"};
    if (std::strcmp(codec->name, "libx264") == 0 &&
        std::find(std::begin(kX264Presets), std::end(kX264Presets), options.preset) == std::end(kX264Presets)) {
      av_dict_free(&codecOptions);
      return Status::Error("--preset " + options.preset +
                               " is not one of libx264's (ultrafast, superfast, veryfast, faster, fast, "
                               "medium, slow, slower, veryslow, placebo)",
                           kHostParamError);
    }
    av_dict_set(&codecOptions, "preset", options.preset.c_str(), 0);
  }
  if (std::strcmp(codec->name, "prores_ks") == 0 && options.sourceProfile >= 0 && options.sourceProfile <= 5 &&
      options.sourceCodec == "prores") {
    // The clip's ProRes profile (proxy, LT, standard, HQ, 4444, 4444 XQ): the same numbers.
    av_dict_set(&codecOptions, "profile", std::to_string(options.sourceProfile).c_str(), 0);
  }
  if (std::strcmp(codec->name, "libx264") == 0 && options.fieldOrder > AV_FIELD_PROGRESSIVE) {
    av_dict_set(&codecOptions, "weightp", "none", 0);  // x264 codes no weighted P-frames in fields
  }
  if (std::strncmp(codec->name, "libx264", 7) == 0 && options.lookahead >= 0) {
    av_dict_set(&codecOptions, "rc-lookahead", std::to_string(options.lookahead).c_str(), 0);
    // Macroblock-tree rate control looks ahead: without a look-ahead, none.
    if (options.lookahead == 0) av_dict_set(&codecOptions, "mbtree", "0", 0);
  }
  if (std::strcmp(codec->name, "libx265") == 0) {
    // libx265 writes to standard error itself, past FFmpeg's log: its banner and statistics
    // are kept back; its warnings and errors still show, a line each. Its frame threads and
    // look-ahead are its own parameters.
    std::string params = "log-level=warning";
    if (options.encoderThreads > 0) params += ":frame-threads=" + std::to_string(options.encoderThreads);
    if (options.lookahead >= 0) params += ":rc-lookahead=" + std::to_string(options.lookahead);
    av_dict_set(&codecOptions, "x265-params", params.c_str(), 0);
  }
  if (options.video.alpha && std::strcmp(codec->name, "prores_ks") == 0) {
    av_dict_set(&codecOptions, "profile", "4444", 0);
  }
  for (const auto &[name, value] : options.encoderOptions) av_dict_set(&codecOptions, name.c_str(), value.c_str(), 0);
  r = avcodec_open2(enc, codec, &codecOptions);
  av_dict_free(&codecOptions);
  if (r < 0) {
    return Status::Error(std::string("cannot start the ") + codec->name + " encoder" +
                             (r == AVERROR(EINVAL) ? " (is --preset " + options.preset + " one it knows?)" : "") +
                             ": " + AvErrorText(r),
                         kHostParamError);
  }
  if (options.repeatIdentical && CodesEachPictureAlone(codec)) {
    impl.lastPacket = av_packet_alloc();
    if (impl.lastPacket == nullptr) return Status::Error("out of memory for the output", kHostMemoryError);
    impl.repeatIdentical = true;
  }
  r = avcodec_parameters_from_context(impl.videoStream->codecpar, enc);
  if (r < 0) return impl.Error("cannot describe the video", r);
  impl.videoStream->time_base = enc->time_base;
  impl.videoStream->avg_frame_rate = enc->framerate;
  impl.videoStream->sample_aspect_ratio = enc->sample_aspect_ratio;

  // The sound encoder: AAC unless the container refuses it. The picture is what was asked for:
  // a container without sound (or without an encoder for its sound) gets the picture alone,
  // and the user is told.
  const AVCodec *acodec = nullptr;
  if (options.sampleRate > 0) {
    if (TakesCodec(muxer, AV_CODEC_ID_AAC, muxer->audio_codec,
                   {AV_CODEC_ID_MP2, AV_CODEC_ID_MP3, AV_CODEC_ID_AAC, AV_CODEC_ID_AC3}) &&
        muxer->audio_codec != AV_CODEC_ID_PCM_S16LE) {
      acodec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    }
    if (acodec == nullptr && muxer->audio_codec != AV_CODEC_ID_NONE) {
      acodec = avcodec_find_encoder(muxer->audio_codec);
    }
    if (acodec == nullptr && options.note) {
      options.note(muxer->audio_codec == AV_CODEC_ID_NONE
                       ? std::string("the ") + muxer->name + " container holds no sound: the clip's sound is left out"
                       : std::string("no encoder for the ") + muxer->name + " container's sound (" +
                             avcodec_get_name(muxer->audio_codec) + "): the clip's sound is left out");
    }
  }
  if (acodec != nullptr) {
    impl.audio = avcodec_alloc_context3(acodec);
    impl.audioStream = avformat_new_stream(impl.mux, nullptr);
    if (impl.audio == nullptr || impl.audioStream == nullptr) {
      return Status::Error("out of memory for the output", kHostMemoryError);
    }
    AVCodecContext *a = impl.audio;
    a->sample_fmt = acodec->sample_fmts != nullptr ? acodec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    for (const AVSampleFormat *f = acodec->sample_fmts; f != nullptr && *f != AV_SAMPLE_FMT_NONE; ++f) {
      if (*f == AV_SAMPLE_FMT_FLTP) a->sample_fmt = *f;
    }
    a->sample_rate = options.sampleRate;
    av_channel_layout_default(&a->ch_layout, options.channels);
    a->time_base = {1, options.sampleRate};
    if (acodec->id == AV_CODEC_ID_AAC) a->bit_rate = 96000 * options.channels;
    if (impl.mux->oformat->flags & AVFMT_GLOBALHEADER) a->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    r = avcodec_open2(a, acodec, nullptr);
    if (r < 0) return impl.Error(std::string("cannot start the ") + acodec->name + " encoder", r);
    if (a->frame_size > 0 && !(acodec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE)) {
      impl.audioFrameSize = a->frame_size;
    }
    r = avcodec_parameters_from_context(impl.audioStream->codecpar, a);
    if (r < 0) return impl.Error("cannot describe the sound", r);
    impl.audioStream->time_base = a->time_base;
    AVChannelLayout in = {};
    av_channel_layout_default(&in, options.channels);
    r = swr_alloc_set_opts2(&impl.swr, &a->ch_layout, a->sample_fmt, a->sample_rate, &in,
                            AV_SAMPLE_FMT_FLT, options.sampleRate, 0, nullptr);
    if (r >= 0) r = swr_init(impl.swr);
    av_channel_layout_uninit(&in);
    if (r < 0) return impl.Error("cannot convert the sound", r);
    impl.fifo = av_audio_fifo_alloc(a->sample_fmt, options.channels, impl.audioFrameSize * 4);
    if (impl.fifo == nullptr) return Status::Error("out of memory for sound", kHostMemoryError);
  }

  if (!options.carry.clip.empty()) {
    CarryOptions carry = options.carry;
    carry.note = options.note;
    Status kept = impl.carried.Open(carry, impl.mux, impl.videoStream, impl.audioStream);
    if (!kept.ok()) return Status::Error(impl.name + ": " + kept.message, kept.code);
  }

  AVDictionary *muxOptions = nullptr;
  const bool movFamily = std::strcmp(muxer->name, "mp4") == 0 || std::strcmp(muxer->name, "mov") == 0 ||
                         std::strcmp(muxer->name, "ipod") == 0;
  if (!(muxer->flags & AVFMT_NOFILE)) {
    r = avio_open(&impl.mux->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) return impl.Error("cannot write", r);
    if (movFamily) {
      // A pipe cannot be rewound for the index: write it in fragments as the frames go.
      av_dict_set(&muxOptions, "movflags", streamed ? "frag_keyframe+empty_moov" : "+faststart", 0);
    }
  }
  r = avformat_write_header(impl.mux, &muxOptions);
  av_dict_free(&muxOptions);
  if (r < 0) return impl.Error("cannot start", r);
  impl.headerWritten = true;
  if (impl.audio != nullptr) impl.StartAudio();
  *out = std::move(self);
  return Status::Ok();
}

Status EncodedOut::WritePicture(const AVFrame &picture, const AudioMix *audio) {
  if (!impl_ || !impl_->headerWritten) {
    return Status::Error("the output is not open", kHostInternalError);
  }
  Impl &impl = *impl_;
  if (picture.format != pixelFormat() || picture.width != options_.video.width ||
      picture.height != options_.video.height) {
    return Status::Error("a frame of the wrong size or format reached the output", kHostInternalError);
  }
  if (impl.discard) {
    ++framesWritten_;
    return Status::Ok();
  }
  if (impl.audio != nullptr && audio != nullptr && !audio->samples.empty()) {
    Status s = impl.PostAudio(audio->samples);
    if (!s.ok()) return s;
  }
  if (impl.repeatIdentical) {
    const XXH128_hash_t digest = PictureDigest(picture);
    const bool same = impl.havePrevious && XXH128_isEqual(digest, impl.previous) != 0;
    impl.previous = digest;
    impl.havePrevious = true;
    if (same) {
      impl.order.push_back({true, impl.nextPts++});
      ++framesWritten_;
      return impl.WriteRepeats();
    }
    impl.order.push_back({false, impl.nextPts});
  }
  // A reference to the picture's buffers, numbered here, with nothing of the source's coding.
  AVFrame *frame = av_frame_alloc();
  if (frame == nullptr || av_frame_ref(frame, &picture) < 0) {
    av_frame_free(&frame);
    return Status::Error("out of memory for a frame", kHostMemoryError);
  }
  while (frame->nb_side_data > 0) av_frame_remove_side_data(frame, frame->side_data[0]->type);
  frame->pict_type = AV_PICTURE_TYPE_NONE;
  frame->key_frame = 0;
  const int64_t pts = impl.nextPts++;
  frame->pts = pts;
  frame->pkt_dts = AV_NOPTS_VALUE;
  frame->colorspace = impl.video->colorspace;
  frame->color_range = impl.video->color_range;
  frame->sample_aspect_ratio = impl.video->sample_aspect_ratio;
  if (impl.video->field_order != AV_FIELD_UNKNOWN && impl.video->field_order != AV_FIELD_PROGRESSIVE) {
    // Interlaced material stays interlaced, drawn frames as the clip's own.
    frame->interlaced_frame = 1;
    frame->top_field_first = impl.video->field_order == AV_FIELD_TT || impl.video->field_order == AV_FIELD_TB;
  }
  int r = avcodec_send_frame(impl.video, frame);
  av_frame_free(&frame);
  if (r < 0) return impl.Error(std::string("the ") + impl.video->codec->name + " encoder failed", r);
  ++framesWritten_;
  return impl.Drain(impl.video, impl.videoStream);
}

Status EncodedOut::HoldPicture(const AudioMix *audio) {
  if (!impl_ || !impl_->headerWritten) {
    return Status::Error("the output is not open", kHostInternalError);
  }
  Impl &impl = *impl_;
  if (impl.discard) return Status::Ok();
  if (impl.audio != nullptr && audio != nullptr && !audio->samples.empty()) {
    Status s = impl.PostAudio(audio->samples);
    if (!s.ok()) return s;
  }
  ++impl.nextPts;
  return Status::Ok();
}

Status EncodedOut::Write(const OutputFrame &frame) {
  if (!impl_ || !impl_->headerWritten) return Status::Error("the output is not open", kHostInternalError);
  Impl &impl = *impl_;
  if (frame.pixels == nullptr || frame.width != options_.video.width ||
      frame.height != options_.video.height || frame.pixelFormat != k32ARGBPixelFormat) {
    return Status::Error("a frame of the wrong size or format reached the output", kHostInternalError);
  }
  if (impl.argbPicture == nullptr) impl.argbPicture = NewPicture();
  if (impl.argbPicture == nullptr) return Status::Error("out of memory for a frame", kHostMemoryError);
  if (av_frame_make_writable(impl.argbPicture) < 0) {
    return Status::Error("out of memory for a frame", kHostMemoryError);
  }
  Status s = impl.converter.FromArgb(static_cast<const uint8_t *>(frame.pixels), frame.rowBytes,
                                     frame.width, frame.height, options_.colorimetry,
                                     impl.argbPicture);
  if (!s.ok()) return s;
  return WritePicture(*impl.argbPicture, frame.audio);
}

Status EncodedOut::Finish() {
  if (!impl_ || !impl_->headerWritten) return Status::Error("the output was never started", kHostInternalError);
  Impl &impl = *impl_;
  if (impl.discard) {
    impl.Release();
    return Status::Ok();
  }
  Status s = Status::Ok();
  int r = 0;
  if (impl.audio != nullptr) {
    s = impl.StopAudio();
    if (s.ok()) s = impl.SendAudio(true);
    if (s.ok() && (r = avcodec_send_frame(impl.audio, nullptr)) < 0) s = impl.Error("the sound encoder failed", r);
    if (s.ok()) s = impl.Drain(impl.audio, impl.audioStream);
  }
  if (s.ok() && (r = avcodec_send_frame(impl.video, nullptr)) < 0) s = impl.Error("the video encoder failed", r);
  if (s.ok()) s = impl.Drain(impl.video, impl.videoStream);
  if (s.ok()) {
    std::lock_guard<std::mutex> lock(impl.muxMutex);
    Status rest = impl.carried.WriteUpTo(-1, impl.mux);
    if (!rest.ok()) s = Status::Error(impl.name + ": " + rest.message);
  }
  if (s.ok() && (r = av_write_trailer(impl.mux)) < 0) s = impl.Error("cannot finish", r);
  impl.headerWritten = false;
  if (s.ok() && impl.mux->pb != nullptr && !(impl.mux->oformat->flags & AVFMT_NOFILE)) {
    if ((r = avio_closep(&impl.mux->pb)) < 0) s = impl.Error("cannot finish", r);
  }
  if (!s.ok()) {
    Abort();
    return ExplainMissingFolder(options_.target, s);
  }
  impl.Release();
  if (!impl.temp.empty()) {
    s = ExplainMissingFolder(options_.target, MoveIntoPlace(impl.temp, impl.target));
    impl.temp.clear();
  }
  return s;
}

void EncodedOut::Abort() {
  if (!impl_) return;
  impl_->Release();
  if (!impl_->temp.empty()) std::remove(impl_->temp.c_str());
  impl_->temp.clear();
}

}  // namespace titlefx::studio

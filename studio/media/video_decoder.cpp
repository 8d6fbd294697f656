#include "studio/media/video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "studio/media/media_input.h"
#include "studio/media/media_libraries.h"
#include "studio/media/picture_turn.h"
#include "studio/media/video_av_error.h"
#include "studio/media/video_convert.h"

namespace titlefx::studio {
namespace {

struct FrameDeleter {
  void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using OwnedFrame = std::unique_ptr<AVFrame, FrameDeleter>;

Picture Share(OwnedFrame frame) {
  AVFrame *raw = frame.release();
  return Picture(raw, [](const AVFrame *f) {
    AVFrame *mut = const_cast<AVFrame *>(f);
    av_frame_free(&mut);
  });
}

// Requests this many frames ahead decode forward without looking for a key frame between.
constexpr int64_t kForwardWindow = 12;
// Seeks that land after their target try again this much earlier each time (seconds, doubled).
constexpr double kSeekBackoffSeconds = 1.0;
constexpr int kSeekAttempts = 4;
// Decoding failures with no new packet between them before the decoder is given up.
constexpr int kMaxFailuresInARow = 64;

// A clear message for a path that cannot even be opened, before FFmpeg's own words.
Status CheckReadable(const std::string &path) {
  if (path.empty()) return Status::Error("no clip given (the input path is empty)", kHostParamError);
  if (path == "-" || path.rfind("pipe:", 0) == 0) {
    return Status::Error("clip " + path + ": a clip must be a file that can be seeked, not a pipe",
                         kHostParamError);
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (path.find("://") != std::string::npos) return Status::Ok();  // a URL FFmpeg may read
    return Status::Error("cannot open clip " + path + ": " + std::strerror(errno));
  }
  if (S_ISDIR(st.st_mode)) return Status::Error("cannot open clip " + path + ": it is a folder");
  if (S_ISREG(st.st_mode) && st.st_size == 0) {
    return Status::Error("cannot open clip " + path + ": the file is empty");
  }
  return Status::Ok();
}

}  // namespace

struct VideoDecoder::Impl {
  ClipInfo info;
  AVFormatContext *format = nullptr;
  AVCodecContext *codec = nullptr;
  AVPacket *packet = nullptr;
  AVStream *stream = nullptr;
  int streamIndex = -1;
  AVRational frameDuration = {1, 25};  // 1 / frame rate
  int64_t startPts = 0;                // timestamp of frame 0, in the stream's time base

  PictureTurn turn;             // from the display matrix: applied to every picture decoded
  Picture current;              // the picture last answered: frame `currentIndex`
  int64_t currentIndex = -1;
  Picture pending;              // decoded past the last request, answered next
  int64_t pendingIndex = -1;
  int64_t lastIndex = -1;       // frame number of the last picture decoded
  int64_t lastPacketDts = AV_NOPTS_VALUE;
  bool demuxEnded = false;      // the demuxer is drained and the decoder told so
  bool readFailed = false;      // a read failed or came short, not at the file's end (a file cut short)
  bool decoderEnded = false;    // the decoder has given its last picture
  int64_t picturesDecoded = 0;
  int64_t seeks = 0;
  int64_t damagedPackets = 0;

  ~Impl() {
    current.reset();
    pending.reset();
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    CloseClipInput(&format);
  }

  std::string Name() const { return "clip " + info.path; }

  // The file as it was opened: a failure once it has been written to in place (cut short, or
  // copied over) says so instead of blaming the data. A file renamed over the name is another
  // file; this one reads on unchanged.
  struct stat opened {};
  bool openedKnown = false;

  bool ChangedInPlace() const {
    struct stat now {};
    if (!openedKnown || stat(info.path.c_str(), &now) != 0) return false;
    const bool sameFile = now.st_dev == opened.st_dev && now.st_ino == opened.st_ino;
    return sameFile && (now.st_size != opened.st_size || now.st_mtim.tv_sec != opened.st_mtim.tv_sec ||
                        now.st_mtim.tv_nsec != opened.st_mtim.tv_nsec);
  }

  Status ChangedError() const {
    return Status::Error(Name() + " changed while it was being read (written to or cut short); render again "
                         "once it is complete");
  }

  Status ExplainChange(Status failure) const {
    if (failure.ok() || !ChangedInPlace()) return failure;
    Status explained = ChangedError();
    explained.code = failure.code;
    return explained;
  }

  int64_t TimestampOf(int64_t frame) const {
    return startPts + av_rescale_q(frame, frameDuration, stream->time_base);
  }

  int64_t IndexOf(const AVFrame &f) const {
    int64_t ts = f.best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = f.pts;
    if (ts == AV_NOPTS_VALUE) return lastIndex + 1;
    return av_rescale_q_rnd(ts - startPts, stream->time_base, frameDuration,
                            static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
  }

  // The next picture in decoding order's output (display order), or null at the end.
  Status Receive(Picture *out) {
    out->reset();
    if (decoderEnded) return Status::Ok();
    OwnedFrame frame(av_frame_alloc());
    if (!frame) return Status::Error(Name() + ": out of memory", kHostMemoryError);
    int failures = 0;
    for (;;) {
      int r = avcodec_receive_frame(codec, frame.get());
      if (r == 0) {
        ++picturesDecoded;
        const bool damaged = frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0;
        if (!turn.identity()) {
          AVFrame *turned = nullptr;
          Status s = TurnPicture(*frame, turn, &turned);
          if (!s.ok()) return Status::Error(Name() + ": " + s.message, s.code);
          frame.reset(turned);
        }
        *out = Share(std::move(frame));
        lastIndex = IndexOf(**out);
        if (damaged || damagedPackets > 0) {
          // A damaged clip would put broken pictures (or held ones) into the output: refuse
          // it rather than render something other than the clip.
          return Status::Error(Name() + ": the video data is damaged near frame " +
                               std::to_string(std::max<int64_t>(lastIndex, 0)));
        }
        return Status::Ok();
      }
      if (r == AVERROR_EOF) {
        decoderEnded = true;
        return Status::Ok();
      }
      if (r == AVERROR(ENOMEM)) return Status::Error(Name() + ": out of memory", kHostMemoryError);
      if (r != AVERROR(EAGAIN)) {
        // A picture that failed to decode (frame threads report it here): skip it.
        ++damagedPackets;
        if (++failures > kMaxFailuresInARow) {
          return Status::Error(Name() + ": the video cannot be decoded: " + AvErrorText(r));
        }
        continue;
      }
      if (demuxEnded) {
        // Drained and flushed, yet the decoder wants more: nothing more will come.
        decoderEnded = true;
        return Status::Ok();
      }
      r = av_read_frame(format, packet);
      if (r < 0) {
        // The end, or a file cut short: whatever was read still plays; then flush.
        demuxEnded = true;
        if (r != AVERROR_EOF) readFailed = true;
        avcodec_send_packet(codec, nullptr);
        continue;
      }
      if (packet->stream_index != streamIndex) {
        av_packet_unref(packet);
        continue;
      }
      if (packet->dts != AV_NOPTS_VALUE) lastPacketDts = packet->dts;
      if (packet->flags & AV_PKT_FLAG_CORRUPT) readFailed = true;  // read short: the file ends inside it
      failures = 0;
      r = avcodec_send_packet(codec, packet);
      av_packet_unref(packet);
      if (r == AVERROR(ENOMEM)) return Status::Error(Name() + ": out of memory", kHostMemoryError);
      if (r < 0 && r != AVERROR(EAGAIN)) ++damagedPackets;  // a damaged packet: skip it
    }
  }

  Status Seek(int64_t frame, double earlierSeconds) {
    int64_t target = TimestampOf(frame);
    if (earlierSeconds > 0) {
      target -= av_rescale_q(static_cast<int64_t>(earlierSeconds * 1000), {1, 1000},
                             stream->time_base);
    }
    int r = av_seek_frame(format, streamIndex, target, AVSEEK_FLAG_BACKWARD);
    if (r < 0) r = avformat_seek_file(format, streamIndex, INT64_MIN, target, target, 0);
    if (r < 0) {
      // Some files cannot seek by time; by bytes to the very start still works for a rewind.
      r = avformat_seek_file(format, -1, INT64_MIN, format->start_time == AV_NOPTS_VALUE
                                                           ? 0
                                                           : format->start_time,
                             INT64_MAX, 0);
    }
    if (r < 0) return Status::Error(Name() + ": cannot seek: " + AvErrorText(r));
    avcodec_flush_buffers(codec);
    current.reset();
    pending.reset();
    currentIndex = pendingIndex = -1;
    lastPacketDts = AV_NOPTS_VALUE;
    demuxEnded = decoderEnded = readFailed = false;
    ++seeks;
    return Status::Ok();
  }

  bool NeedsSeek(int64_t frame) const {
    if (current == nullptr) return false;
    if (frame < currentIndex) return true;
    int64_t decoded = std::max(currentIndex, pendingIndex);
    if (frame - decoded <= kForwardWindow) return false;
    if (decoderEnded) return true;
    // A key frame between the decoder's position and the target makes the seek cheaper.
    const AVIndexEntry *key =
        avformat_index_get_entry_from_timestamp(stream, TimestampOf(frame), AVSEEK_FLAG_BACKWARD);
    if (key != nullptr) {
      return lastPacketDts == AV_NOPTS_VALUE || key->timestamp > lastPacketDts;
    }
    // Without an index: seek for jumps beyond two seconds.
    return frame - decoded > 2 * av_rescale_q(1, {1, 1}, frameDuration);
  }

  // Decodes forward until the picture of `frame`. *late is set when the first picture decoded
  // (after a seek) already stands for a later frame, or when there was none at all (a seek
  // into a part of the file that is cut off or damaged).
  Status DecodeTo(int64_t frame, bool *late) {
    *late = false;
    for (;;) {
      Picture next;
      int64_t index;
      if (pending != nullptr) {
        next = std::move(pending);
        index = pendingIndex;
        pending.reset();
        pendingIndex = -1;
      } else {
        Status s = Receive(&next);
        if (!s.ok()) return s;
        if (next == nullptr) {
          if (current == nullptr) *late = true;
          if (damagedPackets > 0) {
            return Status::Error(Name() + ": the video data is damaged near its end");
          }
          // The file could not be read to its end while its index lists this frame: cut short,
          // whatever the last picture's time (a reordered picture may be shown late).
          if (readFailed && frame + std::max<int64_t>(2, info.frameCount / 100) < info.frameCount) {
            return Status::Error(Name() + ": the file is cut short: its pictures end before frame " +
                                 std::to_string(frame) + " of the " + std::to_string(info.frameCount) +
                                 " its index lists");
          }
          // The pictures end before the last one the file's index lists: the file is cut short.
          // (A frame or two of slack for timestamps that round to a neighbour.)
          const int64_t slack = std::max<int64_t>(2, info.frameCount / 100);
          if (current != nullptr && frame - currentIndex > slack) {
            return Status::Error(Name() + ": the file is cut short: its pictures end at frame " +
                                 std::to_string(currentIndex) + " of the " +
                                 std::to_string(info.frameCount) + " its index lists");
          }
          return Status::Ok();  // past the end: hold the last picture
        }
        index = lastIndex;
      }
      if (index <= frame) {
        current = std::move(next);
        currentIndex = index;
        if (index == frame) return Status::Ok();
        continue;
      }
      if (current == nullptr) {
        *late = true;
        current = std::move(next);
        currentIndex = index;
        return Status::Ok();
      }
      // The next picture is later than asked: the one before it stays on screen until then.
      pending = std::move(next);
      pendingIndex = index;
      return Status::Ok();
    }
  }

  Status FrameAt(int64_t frame, Picture *out) {
    out->reset();
    frame = std::clamp<int64_t>(frame, 0, info.frameCount - 1);
    if (current != nullptr && frame >= currentIndex) {
      bool held = frame == currentIndex || (pending != nullptr && frame < pendingIndex) ||
                  (pending == nullptr && decoderEnded);
      if (held) {
        *out = current;
        return Status::Ok();
      }
    }
    bool late = false;
    if (NeedsSeek(frame) || current == nullptr) {
      // Seek to the key frame before the target; when the demuxer lands after it, try from
      // further back, and at last from the start.
      for (int attempt = 0;; ++attempt) {
        Status s = attempt < kSeekAttempts
                       ? Seek(frame, attempt == 0 ? 0 : kSeekBackoffSeconds * (1 << (attempt - 1)))
                       : Seek(0, 0);
        if (!s.ok()) return s;
        s = DecodeTo(frame, &late);
        if (!s.ok()) return s;
        if (!late || attempt >= kSeekAttempts) break;
      }
      if (current == nullptr) {
        return Status::Error(Name() + ": no picture could be decoded" +
                             (damagedPackets > 0 ? " (the video data is damaged)" : ""));
      }
    } else {
      Status s = DecodeTo(frame, &late);
      if (!s.ok()) return s;
    }
    *out = current;
    return Status::Ok();
  }
};

VideoDecoder::VideoDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoDecoder::~VideoDecoder() = default;

const ClipInfo &VideoDecoder::info() const { return impl_->info; }
int64_t VideoDecoder::picturesDecoded() const { return impl_->picturesDecoded; }
int64_t VideoDecoder::seeks() const { return impl_->seeks; }

int64_t VideoDecoder::FrameNumberOf(const AVFrame &picture) const {
  return impl_->IndexOf(picture);
}

Status VideoDecoder::CheckUnchanged() const { return impl_->ChangedInPlace() ? impl_->ChangedError() : Status::Ok(); }

Status VideoDecoder::Frame(int64_t frame, Picture *out) {
  if (out == nullptr) return Status::Error("VideoDecoder::Frame: no output", kHostParamError);
  return impl_->ExplainChange(impl_->FrameAt(frame, out));
}

namespace {

// Counts the clip's pictures by their timestamps when the container does not say, reading
// packets only (no decoding) through a second handle on the file.
Status CountByScanning(const std::string &path, int streamIndex, AVRational timeBase,
                       int64_t startPts, AVRational frameDuration, int64_t *count) {
  AVFormatContext *fmt = nullptr;
  int r = OpenClipInput(&fmt, path);
  if (r < 0) return Status::Error("cannot open clip " + path + ": " + AvErrorText(r));
  for (unsigned i = 0; i < fmt->nb_streams; ++i) {
    if (static_cast<int>(i) != streamIndex) fmt->streams[i]->discard = AVDISCARD_ALL;
  }
  AVPacket *pkt = av_packet_alloc();
  int64_t packets = 0;
  int64_t last = -1;
  while (pkt != nullptr && av_read_frame(fmt, pkt) >= 0) {
    if (pkt->stream_index == streamIndex) {
      ++packets;
      if (pkt->pts != AV_NOPTS_VALUE) {
        int64_t index = av_rescale_q_rnd(pkt->pts - startPts, timeBase, frameDuration,
                                         static_cast<AVRounding>(AV_ROUND_NEAR_INF |
                                                                 AV_ROUND_PASS_MINMAX));
        last = std::max(last, index);
      }
    }
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  CloseClipInput(&fmt);
  *count = std::max<int64_t>({last + 1, packets > 0 && last < 0 ? packets : 0, 1});
  return Status::Ok();
}

}  // namespace

Status VideoDecoder::Open(const std::string &path, std::unique_ptr<VideoDecoder> *out,
                          int threads, int audioTrack) {
  if (out == nullptr) return Status::Error("VideoDecoder::Open: no output", kHostParamError);
  out->reset();
  Status s = CheckReadable(path);
  if (!s.ok()) return s;
  s = RequireMediaLibraries();
  if (!s.ok()) return s;

  auto impl = std::unique_ptr<Impl>(new (std::nothrow) Impl);
  if (!impl) return Status::Error("out of memory opening clip " + path, kHostMemoryError);
  impl->info.path = path;
  impl->openedKnown = stat(path.c_str(), &impl->opened) == 0 && S_ISREG(impl->opened.st_mode);
  const std::string name = impl->Name();

  int r = OpenClipInput(&impl->format, path);
  if (r < 0) return Status::Error("cannot open clip " + path + ": " + AvErrorText(r));
  r = avformat_find_stream_info(impl->format, nullptr);
  if (r < 0) return Status::Error(name + ": cannot read its streams: " + AvErrorText(r));

  // The best video stream that is a moving picture, not a cover image.
  int best = av_find_best_stream(impl->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (best >= 0 && (impl->format->streams[best]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    best = -1;
    for (unsigned i = 0; i < impl->format->nb_streams; ++i) {
      const AVStream *st = impl->format->streams[i];
      if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
          !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        best = static_cast<int>(i);
        break;
      }
    }
  }
  if (best < 0) return Status::Error(name + ": it holds no video stream");
  const AVCodec *decoder = avcodec_find_decoder(impl->format->streams[best]->codecpar->codec_id);
  if (decoder == nullptr) {
    return Status::Error(name + ": no decoder for its video (" +
                         avcodec_get_name(impl->format->streams[best]->codecpar->codec_id) + ")");
  }
  impl->streamIndex = best;
  impl->stream = impl->format->streams[best];
  // Pictures shown turned (a phone's portrait video) are turned upright as they are decoded.
  size_t matrixSize = 0;
  const uint8_t *matrix = av_stream_get_side_data(impl->stream, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize);
  if (matrix != nullptr && matrixSize >= 9 * sizeof(int32_t)) {
    int32_t entries[9];
    std::memcpy(entries, matrix, sizeof entries);
    s = TurnFromDisplayMatrix(entries, &impl->turn);
    if (!s.ok()) return Status::Error(name + ": " + s.message, s.code);
    if (!impl->turn.identity()) {
      if (!CanTurn(impl->stream->codecpar->format, impl->turn)) {
        // A stream may name no pixel format FFmpeg knows (none at all, before its first picture).
        const char *format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(impl->stream->codecpar->format));
        return Status::Error(name + ": its pictures are shown with " + impl->turn.Describe() +
                                 ", which titlefx cannot apply to pictures of " +
                                 (format != nullptr ? std::string("pixel format ") + format
                                                    : std::string("a pixel format it does not name")),
                             kHostParamError);
      }
      impl->info.turn = impl->turn.Describe();
    }
  }
  for (unsigned i = 0; i < impl->format->nb_streams; ++i) {
    if (static_cast<int>(i) != best) impl->format->streams[i]->discard = AVDISCARD_ALL;
  }

  impl->codec = avcodec_alloc_context3(decoder);
  impl->packet = av_packet_alloc();
  if (impl->codec == nullptr || impl->packet == nullptr) {
    return Status::Error("out of memory opening clip " + path, kHostMemoryError);
  }
  r = avcodec_parameters_to_context(impl->codec, impl->stream->codecpar);
  if (r < 0) return Status::Error(name + ": " + AvErrorText(r));
  impl->codec->pkt_timebase = impl->stream->time_base;
  // One thread a core, up to twelve: at HD sizes more frame threads add memory (each holds
  // pictures in flight) and delay, not speed.
  impl->codec->thread_count =
      threads > 0 ? threads : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 12u));
  impl->codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  r = avcodec_open2(impl->codec, decoder, nullptr);
  if (r < 0) return Status::Error(name + ": cannot open its " + decoder->name +
                                  " decoder: " + AvErrorText(r));

  AVRational rate = av_guess_frame_rate(impl->format, impl->stream, nullptr);
  if (rate.num <= 0 || rate.den <= 0) rate = {25, 1};  // a clip that says nothing: PAL's rate
  av_reduce(&rate.num, &rate.den, rate.num, rate.den, 1 << 30);
  impl->frameDuration = {rate.den, rate.num};

  // The first picture fixes frame 0, the picture's format and proves the clip decodes.
  impl->startPts = 0;
  Picture first;
  s = impl->Receive(&first);
  if (!s.ok()) return s;
  if (first == nullptr) {
    return Status::Error(name + ": no picture could be decoded" +
                         (impl->damagedPackets > 0 ? " (the video data is damaged)"
                                                   : " (the file may be truncated)"));
  }
  int64_t firstTs = first->best_effort_timestamp != AV_NOPTS_VALUE ? first->best_effort_timestamp
                                                                   : first->pts;
  if (firstTs == AV_NOPTS_VALUE) {
    firstTs = impl->stream->start_time != AV_NOPTS_VALUE ? impl->stream->start_time : 0;
  }
  impl->startPts = firstTs;
  impl->current = first;
  impl->currentIndex = impl->lastIndex = 0;

  ClipInfo &info = impl->info;
  info.width = first->width;
  info.height = first->height;
  if (info.width < 1 || info.height < 1 || info.width > 32767 || info.height > 32767) {
    return Status::Error(name + ": its pictures are " + std::to_string(info.width) + "x" +
                         std::to_string(info.height) + ", outside 1 to 32767 pixels a side");
  }
  info.fpsNum = rate.num;
  info.fpsDen = rate.den;
  AVRational sar = av_guess_sample_aspect_ratio(impl->format, impl->stream, nullptr);
  if (sar.num > 0 && sar.den > 0) {
    av_reduce(&info.sarNum, &info.sarDen, sar.num, sar.den, 1 << 30);
    // Pictures turned a quarter: their pixels are as tall as they were wide.
    if (impl->turn.swapsSides) std::swap(info.sarNum, info.sarDen);
  }
  info.videoCodec = decoder->name;
  info.videoStreamIndex = best;
  info.videoProfile = impl->stream->codecpar->profile;
  info.fieldOrder = impl->stream->codecpar->field_order;
  info.pixelFormat = first->format;
  info.colorSpace = ColorSpaceOf(*first);
  info.colorRange = ColorRangeOf(*first);
  info.colorPrimaries = ColorPrimariesOf(*first);
  info.colorTransfer = ColorTransferOf(*first);
  info.startSeconds = static_cast<double>(firstTs) * av_q2d(impl->stream->time_base);

  // QuickTime and MP4 files count their pictures exactly in their sample tables; other
  // containers' counts (AVI's header, a Matroska duration) can be off, so they are counted.
  bool exactCount = std::strstr(impl->format->iformat->name, "mov") != nullptr;
  if (exactCount && impl->stream->nb_frames > 0) {
    info.frameCount = impl->stream->nb_frames;
    // A clip of variable rate (a phone's, with a pause) has fewer pictures than frames of its
    // length: its length counts, so that its tail is never cut, and a frame with no picture of
    // its own shows the one before.
    if (impl->stream->duration != AV_NOPTS_VALUE && impl->stream->duration > 0) {
      const int64_t slots = av_rescale_q_rnd(impl->stream->duration, impl->stream->time_base, impl->frameDuration,
                                             static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
      info.frameCount = std::max(info.frameCount, slots);
    }
  } else {
    s = CountByScanning(path, best, impl->stream->time_base, impl->startPts,
                        impl->frameDuration, &info.frameCount);
    if (!s.ok()) return s;
  }
  info.frameCount = std::max<int64_t>(info.frameCount, 1);
  info.durationSeconds = static_cast<double>(info.frameCount) * rate.den / rate.num;

  const AVCodec *audioDecoder = nullptr;
  int audio = av_find_best_stream(impl->format, AVMEDIA_TYPE_AUDIO, -1, best, &audioDecoder, 0);
  if (audioTrack > 0) {
    int tracks = 0;
    audio = -1;
    for (unsigned i = 0; i < impl->format->nb_streams; ++i) {
      if (impl->format->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      if (++tracks == audioTrack) audio = static_cast<int>(i);
    }
    if (audio < 0) {
      return Status::Error(name + " has " + (tracks == 0 ? std::string("no sound track") : tracks == 1 ? std::string("one sound track") : std::to_string(tracks) + " sound tracks") +
                               ": there is no --audio-track " + std::to_string(audioTrack),
                           kHostParamError);
    }
    audioDecoder = avcodec_find_decoder(impl->format->streams[audio]->codecpar->codec_id);
    if (audioDecoder == nullptr) {
      return Status::Error(name + ": no decoder for its sound track " + std::to_string(audioTrack) + " (" +
                               avcodec_get_name(impl->format->streams[audio]->codecpar->codec_id) + ")",
                           kHostParamError);
    }
  }
  if (audio >= 0) {
    const AVCodecParameters *par = impl->format->streams[audio]->codecpar;
    info.hasAudio = par->sample_rate > 0 && par->ch_layout.nb_channels > 0;
    info.audioStreamIndex = audio;
    info.audioSampleRate = par->sample_rate;
    info.audioChannels = par->ch_layout.nb_channels;
    info.audioCodec = audioDecoder->name;
  }

  out->reset(new (std::nothrow) VideoDecoder(std::move(impl)));
  if (*out == nullptr) return Status::Error("out of memory opening clip " + path, kHostMemoryError);
  return Status::Ok();
}

}  // namespace titlefx::studio

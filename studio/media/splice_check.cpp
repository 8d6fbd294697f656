#include "studio/media/splice_check.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include "studio/media/media_input.h"
#include "studio/media/media_libraries.h"
#include "studio/media/video_av_error.h"

namespace titlefx::studio {
namespace {

struct FrameDeleter {
  void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using OwnedFrame = std::unique_ptr<AVFrame, FrameDeleter>;

// Seeks that land after their target try again this much earlier each time (seconds, doubled),
// and at last from the start.
constexpr double kSeekBackoffSeconds = 1.0;
constexpr int kSeekAttempts = 4;
// Decoding failures with no new packet between them before a decoder is given up.
constexpr int kMaxFailuresInARow = 64;

// The video stream VideoDecoder would show: the best one that is a moving picture, not a cover.
int PickVideoStream(AVFormatContext *format) {
  int best = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (best >= 0 && (format->streams[best]->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
    best = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVStream *st = format->streams[i];
      if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
        return static_cast<int>(i);
      }
    }
  }
  return best;
}

// "m:ss.mmm" (or "h:mm:ss.mmm") for a time from the clip's first picture.
std::string Clock(double seconds) {
  const bool negative = seconds < 0;
  const int64_t ms = std::llround(std::fabs(seconds) * 1000);
  const int64_t h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, f = ms % 1000;
  char text[64];
  if (h > 0) {
    std::snprintf(text, sizeof text, "%s%" PRId64 ":%02" PRId64 ":%02" PRId64 ".%03" PRId64, negative ? "-" : "", h,
                  m, s, f);
  } else {
    std::snprintf(text, sizeof text, "%s%" PRId64 ":%02" PRId64 ".%03" PRId64, negative ? "-" : "", m, s, f);
  }
  return text;
}

// One file's video stream, read packet by packet and decoded picture by picture in display order.
class StreamReader {
 public:
  StreamReader(std::string path, std::string role) : path_(std::move(path)), role_(std::move(role)) {}
  ~StreamReader() {
    av_packet_free(&peeked_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    CloseClipInput(&format_);
  }
  StreamReader(const StreamReader &) = delete;
  StreamReader &operator=(const StreamReader &) = delete;

  const std::string &role() const { return role_; }

  // Opens the file and its video stream (`stream`, or -1 for the one VideoDecoder picks); with
  // `decode`, a decoder for it with `threads` threads.
  Status Open(int stream, bool decode, int threads) {
    int r = OpenClipInput(&format_, path_);
    if (r < 0) return Status::Error("cannot open the " + role_ + " " + path_ + ": " + AvErrorText(r));
    r = avformat_find_stream_info(format_, nullptr);
    if (r < 0) return Status::Error("the " + role_ + " " + path_ + ": cannot read its streams: " + AvErrorText(r));
    index_ = stream >= 0 ? stream : PickVideoStream(format_);
    if (index_ < 0 || index_ >= static_cast<int>(format_->nb_streams) ||
        format_->streams[index_]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
      return Status::Error("the " + role_ + " " + path_ + " holds no video stream" +
                           (stream >= 0 ? " " + std::to_string(stream) : std::string()));
    }
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
      if (static_cast<int>(i) != index_) format_->streams[i]->discard = AVDISCARD_ALL;
    }
    stream_ = format_->streams[index_];
    timeBase_ = av_q2d(stream_->time_base);
    packet_ = av_packet_alloc();
    peeked_ = av_packet_alloc();
    if (packet_ == nullptr || peeked_ == nullptr) return Status::Error("out of memory", kHostMemoryError);
    if (!decode) return Status::Ok();
    const AVCodec *decoder = avcodec_find_decoder(stream_->codecpar->codec_id);
    if (decoder == nullptr) {
      return Status::Error("the " + role_ + " " + path_ + ": no decoder for its video (" +
                           avcodec_get_name(stream_->codecpar->codec_id) + ")");
    }
    codec_ = avcodec_alloc_context3(decoder);
    if (codec_ == nullptr) return Status::Error("out of memory", kHostMemoryError);
    r = avcodec_parameters_to_context(codec_, stream_->codecpar);
    if (r < 0) return Status::Error("the " + role_ + " " + path_ + ": " + AvErrorText(r));
    codec_->pkt_timebase = stream_->time_base;
    codec_->thread_count =
        threads > 0 ? threads : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    codec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    r = avcodec_open2(codec_, decoder, nullptr);
    if (r < 0) {
      return Status::Error("the " + role_ + " " + path_ + ": cannot open its " + decoder->name +
                           " decoder: " + AvErrorText(r));
    }
    return Status::Ok();
  }

  AVFormatContext *format() const { return format_; }
  AVStream *stream() const { return stream_; }
  double timeBase() const { return timeBase_; }  // seconds a tick
  // The file's timeline runs this much later than the clip's: every time it answers is moved back.
  void SetOffset(double seconds) { offset_ = seconds; }

  // A packet's presentation time in seconds (its decoding time when it has none); false when it
  // has neither.
  bool PacketSeconds(const AVPacket &p, double *seconds) const {
    const int64_t ts = p.pts != AV_NOPTS_VALUE ? p.pts : p.dts;
    if (ts == AV_NOPTS_VALUE) return false;
    *seconds = static_cast<double>(ts) * timeBase_ - offset_;
    return true;
  }
  bool DecodeSeconds(const AVPacket &p, double *seconds) const {
    const int64_t ts = p.dts != AV_NOPTS_VALUE ? p.dts : p.pts;
    if (ts == AV_NOPTS_VALUE) return false;
    *seconds = static_cast<double>(ts) * timeBase_ - offset_;
    return true;
  }

  // The next packet of the video stream, the reader's until the next call; null at the end or on
  // a read error (*error, when given, says which: AVERROR_EOF at the end).
  AVPacket *NextPacket(int *error = nullptr) {
    av_packet_unref(packet_);
    if (havePeeked_) {
      havePeeked_ = false;
      std::swap(packet_, peeked_);
      return packet_;
    }
    for (;;) {
      const int r = av_read_frame(format_, packet_);
      if (r < 0) {
        if (error != nullptr) *error = r;
        return nullptr;
      }
      if (packet_->stream_index == index_) return packet_;
      av_packet_unref(packet_);
    }
  }

  // Positions the file so that the next packet read is a key packet shown at or before `seconds`
  // (the file's own clock): a seek, tried earlier when it lands late, at last from the start.
  Status SeekBefore(double seconds) {
    for (int attempt = 0; attempt <= kSeekAttempts; ++attempt) {
      int r;
      if (attempt < kSeekAttempts) {
        const double back = attempt == 0 ? 0 : kSeekBackoffSeconds * (1 << (attempt - 1));
        const int64_t target = static_cast<int64_t>(std::floor((seconds + offset_ - back) / timeBase_));
        r = av_seek_frame(format_, index_, target, AVSEEK_FLAG_BACKWARD);
        if (r < 0) r = avformat_seek_file(format_, index_, INT64_MIN, target, target, 0);
        if (r < 0) {
          attempt = kSeekAttempts - 1;  // nothing that early: from the start
          continue;
        }
      } else {
        // The very start: forwards from well before the first timestamp (a search backwards from
        // the start time may land past the first key packet), else by bytes.
        const int64_t early = (stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : 0) -
                              static_cast<int64_t>(10 / timeBase_);
        r = avformat_seek_file(format_, index_, early, early, INT64_MAX, 0);
        if (r < 0 && !(format_->iformat->flags & AVFMT_NO_BYTE_SEEK)) {
          r = av_seek_frame(format_, -1, 0, AVSEEK_FLAG_BYTE);
        }
        if (r < 0) return Status::Error("the " + role_ + " " + path_ + ": cannot seek: " + AvErrorText(r));
      }
      if (codec_ != nullptr) avcodec_flush_buffers(codec_);
      havePeeked_ = false;
      av_packet_unref(peeked_);
      demuxEnded_ = decoderEnded_ = false;
      // A demuxer may land on any packet: decoding starts at the next key packet.
      AVPacket *key = nullptr;
      while ((key = NextPacket()) != nullptr && !(key->flags & AV_PKT_FLAG_KEY)) {
      }
      if (key == nullptr) {
        if (attempt < kSeekAttempts) continue;
        demuxEnded_ = true;  // no key packet at all from the start: nothing decodes
        return Status::Ok();
      }
      std::swap(packet_, peeked_);  // read again first
      havePeeked_ = true;
      double at = 0;
      if (attempt == kSeekAttempts || !PacketSeconds(*peeked_, &at) || at <= seconds + timeBase_) {
        return Status::Ok();
      }
    }
    return Status::Ok();
  }

  // The next picture in display order into `frame`; *end at the end of the stream. A packet or
  // picture the decoder rejects is noted (decodeError) and skipped: the caller decides whether it
  // matters by what comes out.
  Status NextFrame(AVFrame *frame, bool *end) {
    *end = false;
    int failures = 0;  // in a row, with no packet sent between
    for (;;) {
      if (decoderEnded_) {
        *end = true;
        return Status::Ok();
      }
      int r = avcodec_receive_frame(codec_, frame);
      if (r == 0) {
        ++picturesDecoded_;
        return Status::Ok();
      }
      if (r == AVERROR_EOF) {
        decoderEnded_ = true;
        continue;
      }
      if (r == AVERROR(ENOMEM)) return Status::Error("out of memory", kHostMemoryError);
      if (r != AVERROR(EAGAIN)) {
        NoteError(r);
        if (++failures > kMaxFailuresInARow) {
          return Status::Error("the " + role_ + " " + path_ + " cannot be decoded: " + AvErrorText(r));
        }
        continue;
      }
      failures = 0;
      if (demuxEnded_) {
        decoderEnded_ = true;
        continue;
      }
      int error = AVERROR_EOF;
      AVPacket *packet = NextPacket(&error);
      if (packet == nullptr) {
        if (error != AVERROR_EOF) NoteError(error);
        demuxEnded_ = true;
        avcodec_send_packet(codec_, nullptr);
        continue;
      }
      r = avcodec_send_packet(codec_, packet);
      if (r == AVERROR(ENOMEM)) return Status::Error("out of memory", kHostMemoryError);
      if (r < 0 && r != AVERROR(EAGAIN)) NoteError(r);
    }
  }

  // A picture's time in seconds; false when it carries none.
  bool FrameSeconds(const AVFrame &f, double *seconds) const {
    const int64_t ts = f.best_effort_timestamp != AV_NOPTS_VALUE ? f.best_effort_timestamp : f.pts;
    if (ts == AV_NOPTS_VALUE) return false;
    *seconds = static_cast<double>(ts) * timeBase_ - offset_;
    return true;
  }

  // The decoder's first complaint since the last ClearError, in FFmpeg's words; empty for none.
  const std::string &decodeError() const { return decodeError_; }
  void ClearError() { decodeError_.clear(); }
  int64_t picturesDecoded() const { return picturesDecoded_; }

 private:
  void NoteError(int code) {
    if (!decodeError_.empty()) return;
    decodeError_ = AvErrorText(code);
  }

  std::string path_;
  std::string role_;
  AVFormatContext *format_ = nullptr;
  AVCodecContext *codec_ = nullptr;
  AVStream *stream_ = nullptr;
  AVPacket *packet_ = nullptr;
  AVPacket *peeked_ = nullptr;
  bool havePeeked_ = false;
  int index_ = -1;
  double timeBase_ = 1;
  double offset_ = 0;
  bool demuxEnded_ = false;
  bool decoderEnded_ = false;
  std::string decodeError_;
  int64_t picturesDecoded_ = 0;
};

// The clip's frame numbers: frame 0 at the first decoded picture's time, one a frame duration on
// from there, as VideoDecoder counts them.
struct FrameClock {
  double startSeconds = 0;
  double frameSeconds = 1.0 / 25;

  int64_t Index(double seconds) const { return std::llround((seconds - startSeconds) / frameSeconds); }
  double Time(int64_t index) const { return startSeconds + static_cast<double>(index) * frameSeconds; }
  // From the clip's first picture, for people.
  std::string At(int64_t index) const { return Clock(static_cast<double>(index) * frameSeconds); }
  std::string AtSeconds(double seconds) const { return Clock(seconds - startSeconds); }
};

// Sets the clock from the reader's first picture (the reader is left anywhere).
Status ReadClock(StreamReader &reader, FrameClock *clock) {
  AVRational rate = av_guess_frame_rate(reader.format(), reader.stream(), nullptr);
  if (rate.num <= 0 || rate.den <= 0) rate = {25, 1};
  clock->frameSeconds = static_cast<double>(rate.den) / rate.num;
  OwnedFrame frame(av_frame_alloc());
  if (!frame) return Status::Error("out of memory", kHostMemoryError);
  bool end = false;
  Status s = reader.NextFrame(frame.get(), &end);
  if (!s.ok()) return s;
  double first = 0;
  if (end || !reader.FrameSeconds(*frame, &first)) {
    if (end) return Status::Error("the " + reader.role() + " holds no picture that decodes");
    first = reader.stream()->start_time != AV_NOPTS_VALUE
                ? static_cast<double>(reader.stream()->start_time) * reader.timeBase()
                : 0;
  }
  clock->startSeconds = first;
  return Status::Ok();
}

// Same size and format, and every sample of every plane equal.
bool SamePicture(const AVFrame &a, const AVFrame &b) {
  if (a.width != b.width || a.height != b.height || a.format != b.format) return false;
  const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(a.format));
  if (desc == nullptr || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) return false;
  const int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(a.format));
  for (int p = 0; p < planes; ++p) {
    const int rowBytes = av_image_get_linesize(static_cast<AVPixelFormat>(a.format), a.width, p);
    if (rowBytes <= 0 || a.data[p] == nullptr || b.data[p] == nullptr) return false;
    const bool chroma = (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
    const int rows = chroma ? AV_CEIL_RSHIFT(a.height, desc->log2_chroma_h) : a.height;
    for (int y = 0; y < rows; ++y) {
      if (std::memcmp(a.data[p] + static_cast<ptrdiff_t>(y) * a.linesize[p],
                      b.data[p] + static_cast<ptrdiff_t>(y) * b.linesize[p], static_cast<size_t>(rowBytes)) != 0) {
        return false;
      }
    }
  }
  return true;
}

// Peak signal to noise ratio over every sample of every plane, in dB (infinite when equal);
// NaN when the pictures differ in size or format.
double PicturePsnr(const AVFrame &a, const AVFrame &b) {
  if (a.width != b.width || a.height != b.height || a.format != b.format) return std::nan("");
  const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(a.format));
  if (desc == nullptr || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) || desc->nb_components < 1) return std::nan("");
  // Samples of up to 16 bits, as integers; wider ones (floats) are compared byte by byte.
  const int depth = desc->comp[0].depth > 16 ? 8 : std::max(desc->comp[0].depth, 1);
  const bool wide = depth > 8;
  const double peak = static_cast<double>((1 << depth) - 1);
  const int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(a.format));
  double squares = 0;
  double samples = 0;
  for (int p = 0; p < planes; ++p) {
    const int rowBytes = av_image_get_linesize(static_cast<AVPixelFormat>(a.format), a.width, p);
    if (rowBytes <= 0 || a.data[p] == nullptr || b.data[p] == nullptr) return std::nan("");
    const bool chroma = (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
    const int rows = chroma ? AV_CEIL_RSHIFT(a.height, desc->log2_chroma_h) : a.height;
    for (int y = 0; y < rows; ++y) {
      const uint8_t *ra = a.data[p] + static_cast<ptrdiff_t>(y) * a.linesize[p];
      const uint8_t *rb = b.data[p] + static_cast<ptrdiff_t>(y) * b.linesize[p];
      if (wide) {
        for (int x = 0; x + 1 < rowBytes; x += 2) {
          uint16_t va, vb;
          std::memcpy(&va, ra + x, 2);
          std::memcpy(&vb, rb + x, 2);
          const double d = static_cast<double>(va) - vb;
          squares += d * d;
        }
        samples += rowBytes / 2;
      } else {
        for (int x = 0; x < rowBytes; ++x) {
          const double d = static_cast<double>(ra[x]) - rb[x];
          squares += d * d;
        }
        samples += rowBytes;
      }
    }
  }
  if (samples == 0) return std::nan("");
  if (squares == 0) return std::numeric_limits<double>::infinity();
  return 10.0 * std::log10(peak * peak / (squares / samples));
}

std::string Decibels(double db) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dB", db);
  return text;
}

std::string Milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", std::fabs(seconds) * 1000);
  return text;
}

// A stretch of clip frames [first, last] decoded in both files and compared (last open-ended
// when toEnd: up to the clip's last picture).
struct Window {
  int64_t first = 0;
  int64_t last = 0;
  bool toEnd = false;
};

class Checker {
 public:
  explicit Checker(const SpliceCheck &check)
      : check_(check), clip_(check.clip, "clip"), output_(check.output, "output") {}

  std::string Run() {
    std::string why = Checked();
    if (check_.picturesDecoded != nullptr) *check_.picturesDecoded = clip_.picturesDecoded() + output_.picturesDecoded();
    return why;
  }

 private:
  std::string Checked() {
    if (check_.spans.empty()) return "";
    for (size_t i = 0; i < check_.spans.size(); ++i) {
      const SplicedSpan &s = check_.spans[i];
      if (s.first < 0 || s.end <= s.first || (i > 0 && s.first < check_.spans[i - 1].end)) {
        return "the spans to check are not in order (span " + std::to_string(i + 1) + " is frames " +
               std::to_string(s.first) + " to " + std::to_string(s.end) + ")";
      }
    }
    Status s = RequireMediaLibraries();
    if (!s.ok()) return s.message;
    s = clip_.Open(check_.clipStream, true, check_.threads);
    if (!s.ok()) return s.message;
    s = output_.Open(check_.outputStream, true, check_.threads);
    if (!s.ok()) return s.message;
    s = ReadClock(clip_, &clock_);
    if (!s.ok()) return s.message;
    if (check_.alignFirstPictures) {
      FrameClock outputClock;
      s = ReadClock(output_, &outputClock);
      if (!s.ok()) return s.message;
      output_.SetOffset(outputClock.startSeconds - clock_.startSeconds);
    } else {
      output_.SetOffset(check_.outputOffsetSeconds);
    }
    half_ = clock_.frameSeconds / 2;
    tolerance_ = std::max(clip_.timeBase(), output_.timeBase()) / 2 + 1e-9;

    std::vector<Window> windows;
    struct Middle {
      const SplicedSpan *span;
      int64_t first, last;
    };
    std::vector<Middle> middles;
    for (const SplicedSpan &span : check_.spans) {
      Window before, after;
      std::string why = WindowsOf(span, &before, &after);
      if (!why.empty()) return why;
      windows.push_back(before);
      windows.push_back(after);
      if (after.first > before.last + 1) middles.push_back({&span, before.last + 1, after.first - 1});
    }
    std::sort(windows.begin(), windows.end(), [](const Window &a, const Window &b) { return a.first < b.first; });
    std::vector<Window> merged;
    for (const Window &w : windows) {
      if (!merged.empty() && (merged.back().toEnd || w.first <= merged.back().last + 1)) {
        Window &m = merged.back();
        m.toEnd = m.toEnd || w.toEnd;
        m.last = std::max(m.last, w.last);
      } else {
        merged.push_back(w);
      }
    }
    // In the order of the frames, so that the reason is the first thing wrong.
    size_t m = 0;
    for (const Window &w : merged) {
      for (; m < middles.size() && middles[m].first < w.first; ++m) {
        std::string why = CheckMiddle(*middles[m].span, middles[m].first, middles[m].last);
        if (!why.empty()) return why;
      }
      std::string why = CompareWindow(w);
      if (!why.empty()) return why;
    }
    for (; m < middles.size(); ++m) {
      std::string why = CheckMiddle(*middles[m].span, middles[m].first, middles[m].last);
      if (!why.empty()) return why;
    }
    return "";
  }

  bool Cancelled() const { return check_.cancel != nullptr && check_.cancel->load(std::memory_order_relaxed); }

  // "the join at 0:04.000 (frame 120), where the re-encoded span begins, does not hold: "
  std::string JoinNear(int64_t frame) const {
    int64_t best = 0;
    bool begins = true;
    int64_t distance = std::numeric_limits<int64_t>::max();
    for (const SplicedSpan &s : check_.spans) {
      const int64_t toFirst = frame > s.first ? frame - s.first : s.first - frame;
      const int64_t toEnd = frame > s.end ? frame - s.end : s.end - frame;
      if (toFirst < distance) {
        distance = toFirst;
        best = s.first;
        begins = true;
      }
      if (toEnd < distance) {
        distance = toEnd;
        best = s.end;
        begins = false;
      }
    }
    return "the join at " + clock_.At(best) + " (frame " + std::to_string(best) + "), where the re-encoded span " +
           (begins ? "begins" : "ends") + ", does not hold: ";
  }

  std::string FrameAt(int64_t frame) const { return "frame " + std::to_string(frame) + " (" + clock_.At(frame) + ")"; }

  // The windows around a span's joins, in the clip's groups of pictures: from the key frame before
  // the span to its first frame, and from its last frame to the last frame before the key frame
  // after it.
  std::string WindowsOf(const SplicedSpan &span, Window *before, Window *after) {
    before->first = before->last = span.first;
    if (span.first > 0) {
      Status s = clip_.SeekBefore(clock_.Time(span.first - 1));
      if (!s.ok()) return s.message;
      int64_t key = -1;
      for (AVPacket *p; (p = clip_.NextPacket()) != nullptr;) {
        double at = 0, dts = 0;
        if (!clip_.PacketSeconds(*p, &at) || !clip_.DecodeSeconds(*p, &dts)) continue;
        const int64_t index = clock_.Index(at);
        if ((p->flags & AV_PKT_FLAG_KEY) && index < span.first) key = std::max(key, index);
        if (dts > clock_.Time(span.first) + half_) break;
      }
      before->first = key >= 0 ? key : 0;
    }
    after->first = span.end - 1;
    after->last = span.end - 1;
    Status s = clip_.SeekBefore(clock_.Time(span.end));
    if (!s.ok()) return s.message;
    int64_t key = -1;
    for (AVPacket *p; (p = clip_.NextPacket()) != nullptr;) {
      double at = 0;
      if (clip_.PacketSeconds(*p, &at) && (p->flags & AV_PKT_FLAG_KEY) && clock_.Index(at) > span.end) {
        key = clock_.Index(at);
        break;
      }
    }
    if (key >= 0) {
      after->last = key - 1;
    } else {
      after->toEnd = true;
    }
    return "";
  }

  // The presentation times of the packets shown in clip frames [first, last], sorted.
  Status PacketTimes(StreamReader &reader, int64_t first, int64_t last, std::vector<double> *times,
                     bool *ended = nullptr) {
    times->clear();
    if (ended != nullptr) *ended = true;
    const double from = clock_.Time(first) - half_, to = clock_.Time(last) + half_;
    // To the key packet at or before the first frame itself: one a little before it would seek a
    // whole group of pictures further back.
    Status s = reader.SeekBefore(clock_.Time(first));
    if (!s.ok()) return s;
    for (AVPacket *p; (p = reader.NextPacket()) != nullptr;) {
      double at = 0, dts = 0;
      if (!reader.PacketSeconds(*p, &at) || !reader.DecodeSeconds(*p, &dts)) continue;
      if (at >= from && at < to) times->push_back(at);
      if (dts >= to) {
        if (ended != nullptr) *ended = false;
        break;
      }
    }
    std::sort(times->begin(), times->end());
    return Status::Ok();
  }

  // The middle of a span, frames [first, last], by its packets' timestamps (read, not decoded).
  std::string CheckMiddle(const SplicedSpan &span, int64_t first, int64_t last) {
    std::vector<double> expected, got;
    bool clipEnded = false;
    Status s = PacketTimes(clip_, first, last, &expected, &clipEnded);
    if (s.ok()) s = PacketTimes(output_, first, last, &got);
    if (!s.ok()) return s.message;
    // A span that runs past the clip's end holds the clip's last picture: one a frame from there.
    if (clipEnded) {
      for (int64_t k = expected.empty() ? first : clock_.Index(expected.back()) + 1; k <= last; ++k) {
        expected.push_back(clock_.Time(k));
      }
    }
    const std::string where = "the re-encoded span from " + FrameAt(span.first) + " to " + FrameAt(span.end) + " ";
    if (got.size() != expected.size()) {
      return where + "holds " + std::to_string(got.size() + 2) + " pictures where the clip has " +
             std::to_string(expected.size() + 2);
    }
    for (size_t i = 0; i < got.size(); ++i) {
      if (std::fabs(got[i] - expected[i]) > tolerance_) {
        const int64_t frame = clock_.Index(expected[i]);
        return where + "does not keep the clip's timestamps: " + FrameAt(frame) + " is at " +
               clock_.AtSeconds(got[i]) + " in the output (" + Milliseconds(got[i] - expected[i]) +
               (got[i] > expected[i] ? " late)" : " early)");
      }
    }
    return "";
  }

  // The reason a picture is wrong, or "" when it is as it must be.
  // `clipPicture` null for a frame inside a span known from the clip's packets only.
  std::string Compare(int64_t frame, const AVFrame *clipPicture, const AVFrame &outputPicture) {
    if (outputPicture.decode_error_flags != 0 || (outputPicture.flags & AV_FRAME_FLAG_CORRUPT)) {
      return JoinNear(frame) + "the output does not decode at " + FrameAt(frame) + " (the decoder reports damage)";
    }
    const SplicedSpan *inside = nullptr;
    for (const SplicedSpan &s : check_.spans) {
      if (frame >= s.first && frame < s.end) inside = &s;
    }
    if (inside == nullptr) {
      if (clipPicture == nullptr || !SamePicture(*clipPicture, outputPicture)) {
        return JoinNear(frame) + FrameAt(frame) + " differs from the clip's";
      }
      return "";
    }
    if ((frame != inside->first && frame != inside->end - 1) || !check_.drawn) return "";
    const AVFrame *drawn = check_.drawn(frame);
    if (drawn == nullptr) return "";
    const double db = PicturePsnr(*drawn, outputPicture);
    const std::string which = frame == inside->first ? "the re-encoded span's first" : "the re-encoded span's last";
    if (std::isnan(db)) {
      return JoinNear(frame) + FrameAt(frame) + ", " + which + ", comes out at " + std::to_string(outputPicture.width) +
             "x" + std::to_string(outputPicture.height) + " " +
             NameOf(outputPicture.format) + " where the picture drawn is " + std::to_string(drawn->width) + "x" +
             std::to_string(drawn->height) + " " + NameOf(drawn->format);
    }
    if (db < check_.minInsidePsnr) {
      return JoinNear(frame) + FrameAt(frame) + ", " + which + ", is " + Decibels(db) +
             " from the picture drawn, under " + Decibels(check_.minInsidePsnr);
    }
    return "";
  }

  static std::string NameOf(int format) {
    const char *name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return name != nullptr ? name : "?";
  }

  // Both files decoded over the window side by side, picture against picture.
  std::string CompareWindow(const Window &w) {
    // The clip's pictures are only compared outside the spans: re-encoded frames at the window's
    // start (a span's last before the group after it) are known from the clip's packets, and its
    // decoding starts at the first copied frame, a key frame, rather than at the span's start.
    int64_t copiedFrom = w.first;
    for (const SplicedSpan &span : check_.spans) {
      if (copiedFrom >= span.first && copiedFrom < span.end) copiedFrom = span.end;
    }
    std::vector<double> early;
    const bool packetsFirst = copiedFrom > w.first && (w.toEnd || copiedFrom <= w.last);
    if (packetsFirst) {
      Status s = PacketTimes(clip_, w.first, copiedFrom - 1, &early);
      if (!s.ok()) return s.message;
    } else {
      copiedFrom = w.first;
    }
    size_t nextEarly = 0;
    // The output is sought to where the clip's first picture of the window is shown.
    const double outStart = clock_.Time(w.first) - half_;
    Status s = clip_.SeekBefore(clock_.Time(copiedFrom));
    if (s.ok()) s = output_.SeekBefore(clock_.Time(w.first));
    if (!s.ok()) return s.message;
    clip_.ClearError();
    output_.ClearError();
    OwnedFrame in(av_frame_alloc()), out(av_frame_alloc());
    if (!in || !out) return "out of memory";

    bool haveIn = false, haveOut = false, inEnded = false, outEnded = false;
    // Complaints before the window's first picture come from leading pictures of the group sought
    // into, which are not in the window: they only explain what follows, if anything fails.
    bool inStarted = false, outStarted = false;
    std::string earlyError;
    double inAt = 0, outAt = 0;
    int64_t inIndex = 0;
    bool inPicture = false;  // the clip's frame is decoded, not only known from its packet
    double afterWindow = std::numeric_limits<double>::infinity();  // the clip's next picture after it
    for (;;) {
      if (Cancelled()) return "the check of the joins was stopped";
      if (!haveIn && nextEarly < early.size()) {
        inAt = early[nextEarly++];
        inIndex = clock_.Index(inAt);
        inPicture = false;
        haveIn = true;
      }
      while (!haveIn && !inEnded) {
        inPicture = true;
        av_frame_unref(in.get());
        bool end = false;
        s = clip_.NextFrame(in.get(), &end);
        if (!s.ok()) return s.message;
        if (end) {
          inEnded = true;
          break;
        }
        if (!clip_.FrameSeconds(*in, &inAt)) continue;
        inIndex = clock_.Index(inAt);
        if (inIndex < copiedFrom) continue;
        if (!w.toEnd && inIndex > w.last) {
          afterWindow = inAt;
          inEnded = true;
          break;
        }
        if (!inStarted) {
          inStarted = true;
          clip_.ClearError();
        }
        if (!clip_.decodeError().empty() || in->decode_error_flags != 0 || (in->flags & AV_FRAME_FLAG_CORRUPT)) {
          return "the clip does not decode near " + FrameAt(inIndex) +
                 (clip_.decodeError().empty() ? std::string() : ": " + clip_.decodeError());
        }
        haveIn = true;
      }
      while (!haveOut && !outEnded) {
        av_frame_unref(out.get());
        bool end = false;
        s = output_.NextFrame(out.get(), &end);
        if (!s.ok()) return s.message;
        if (end) {
          outEnded = true;
          break;
        }
        if (!output_.FrameSeconds(*out, &outAt)) {
          const int64_t near = haveIn ? inIndex : w.first;
          return JoinNear(near) + "a picture of the output near " + FrameAt(near) + " has no timestamp";
        }
        if (outAt < outStart) continue;
        if (!outStarted) {
          outStarted = true;
          earlyError = output_.decodeError();
          output_.ClearError();
        }
        haveOut = true;
      }
      const std::string &decodeError = output_.decodeError();
      const std::string reported = !decodeError.empty() ? " (the decoder reports: " + decodeError + ")"
                                   : !earlyError.empty() ? " (the decoder reports: " + earlyError + ")"
                                                         : std::string();
      if (!haveIn) {
        // Past the clip's end, a span that runs on holds the clip's last picture a frame at a time:
        // each on its frame's time, the span's last one the picture drawn.
        if (haveOut && std::isinf(afterWindow)) {
          const int64_t index = clock_.Index(outAt);
          const bool held = std::any_of(check_.spans.begin(), check_.spans.end(), [&](const SplicedSpan &span) {
            return index >= span.first && index < span.end;
          });
          if (held && std::fabs(outAt - clock_.Time(index)) <= tolerance_) {
            std::string why = Compare(index, nullptr, *out);
            if (!why.empty()) return why + reported;
            haveOut = false;
            continue;
          }
        }
        // The window is done in the clip: the output must show nothing more before the clip's next.
        if (haveOut && outAt < afterWindow - tolerance_) {
          if (!std::isinf(afterWindow) && afterWindow - outAt < half_) {
            const int64_t next = clock_.Index(afterWindow);
            return JoinNear(next) + FrameAt(next) + " is at " + clock_.AtSeconds(outAt) + " in the output (" +
                   Milliseconds(afterWindow - outAt) + " early)" + reported;
          }
          const int64_t near = clock_.Index(outAt);
          return JoinNear(near) + "the output has a picture at " + clock_.AtSeconds(outAt) +
                 " that the clip has not (near " + FrameAt(near) + ")" + reported;
        }
        return "";
      }
      if (!haveOut) {
        if (!decodeError.empty()) {
          return JoinNear(inIndex) + "the output does not decode near " + FrameAt(inIndex) + ": " + decodeError;
        }
        return JoinNear(inIndex) + FrameAt(inIndex) + " is missing from the output (its pictures end before)" +
               reported;
      }
      const double d = outAt - inAt;
      if (std::fabs(d) > tolerance_) {
        if (std::fabs(d) < half_) {
          return JoinNear(inIndex) + FrameAt(inIndex) + " is at " + clock_.AtSeconds(outAt) + " in the output (" +
                 Milliseconds(d) + (d > 0 ? " late)" : " early)") + reported;
        }
        if (d < 0) {
          const int64_t near = clock_.Index(outAt);
          return JoinNear(near) + "the output has a picture at " + clock_.AtSeconds(outAt) +
                 " that the clip has not (before " + FrameAt(inIndex) + ")" + reported;
        }
        return JoinNear(inIndex) + FrameAt(inIndex) + " is missing from the output (its next picture is at " +
               clock_.AtSeconds(outAt) + ")" + reported;
      }
      if (!decodeError.empty()) {
        return JoinNear(inIndex) + "the output does not decode near " + FrameAt(inIndex) + ": " + decodeError;
      }
      std::string why = Compare(inIndex, inPicture ? in.get() : nullptr, *out);
      if (!why.empty()) return why + reported;
      haveIn = haveOut = false;
    }
  }

  const SpliceCheck &check_;
  StreamReader clip_;
  StreamReader output_;
  FrameClock clock_;
  double half_ = 0.02;       // half a frame, in seconds
  double tolerance_ = 1e-6;  // timestamps this close are the same (half the coarser tick)
};

// The NAL unit types in an H.264 or HEVC packet, length-prefixed (`lengthSize` 1 to 4) or, with
// lengthSize 0, after start codes.
std::vector<int> NalTypes(const uint8_t *data, size_t size, int lengthSize, bool hevc) {
  std::vector<int> types;
  auto typeOf = [hevc](uint8_t header) { return hevc ? (header >> 1) & 0x3f : header & 0x1f; };
  if (lengthSize > 0) {
    size_t at = 0;
    while (at + static_cast<size_t>(lengthSize) <= size) {
      size_t length = 0;
      for (int i = 0; i < lengthSize; ++i) length = (length << 8) | data[at + static_cast<size_t>(i)];
      at += static_cast<size_t>(lengthSize);
      if (length == 0 || length > size - at) break;
      types.push_back(typeOf(data[at]));
      at += length;
    }
    return types;
  }
  for (size_t i = 0; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      types.push_back(typeOf(data[i + 3]));
      i += 2;
    }
  }
  return types;
}

}  // namespace

std::string CheckSplices(const SpliceCheck &check) {
  Checker checker(check);
  return checker.Run();
}

Status FindCleanRandomAccessFrames(const std::string &clip, std::vector<int64_t> *frames, int stream) {
  if (frames == nullptr) return Status::Error("FindCleanRandomAccessFrames: no output", kHostParamError);
  frames->clear();
  Status s = RequireMediaLibraries();
  if (!s.ok()) return s;
  FrameClock clock;
  {
    StreamReader first(clip, "clip");
    s = first.Open(stream, true, 1);
    if (s.ok()) s = ReadClock(first, &clock);
    if (!s.ok()) return s;
  }
  StreamReader reader(clip, "clip");
  s = reader.Open(stream, false, 0);
  if (!s.ok()) return s;
  const AVCodecParameters *par = reader.stream()->codecpar;
  const bool h264 = par->codec_id == AV_CODEC_ID_H264, hevc = par->codec_id == AV_CODEC_ID_HEVC;
  // Length-prefixed NAL units when the stream's header is an avcC or hvcC record.
  int lengthSize = 0;
  if (h264 && par->extradata_size >= 7 && par->extradata[0] == 1) lengthSize = (par->extradata[4] & 3) + 1;
  if (hevc && par->extradata_size >= 23 &&
      (par->extradata[0] != 0 || par->extradata[1] != 0 || par->extradata[2] > 1)) {
    lengthSize = (par->extradata[21] & 3) + 1;
  }

  struct Packet {
    double at;
    bool randomAccess;
  };
  std::vector<Packet> packets;
  for (AVPacket *p; (p = reader.NextPacket()) != nullptr;) {
    double at = 0;
    if (!reader.PacketSeconds(*p, &at)) continue;
    bool randomAccess = (p->flags & AV_PKT_FLAG_KEY) != 0;
    if (h264 || hevc) {
      randomAccess = false;
      for (int type : NalTypes(p->data, static_cast<size_t>(p->size), lengthSize, hevc)) {
        if (h264 ? type == 5 : (type >= 16 && type <= 21)) randomAccess = true;
      }
    }
    packets.push_back({at, randomAccess});
  }
  // A cut before packet i is clean when everything before it in decoding order is shown before
  // it and everything from it on is shown from it on.
  std::vector<double> laterMin(packets.size() + 1, std::numeric_limits<double>::infinity());
  for (size_t i = packets.size(); i-- > 0;) laterMin[i] = std::min(laterMin[i + 1], packets[i].at);
  double earlierMax = -std::numeric_limits<double>::infinity();
  const double tolerance = reader.timeBase() / 2;
  for (size_t i = 0; i < packets.size(); ++i) {
    if (packets[i].randomAccess && earlierMax < packets[i].at - tolerance &&
        laterMin[i + 1] > packets[i].at + tolerance) {
      const int64_t index = clock.Index(packets[i].at);
      if (index >= 0 && (frames->empty() || frames->back() < index)) frames->push_back(index);
    }
    earlierMax = std::max(earlierMax, packets[i].at);
  }
  return Status::Ok();
}

std::vector<int64_t> CleanRandomAccessFrames(const std::string &clip) {
  std::vector<int64_t> frames;
  if (!FindCleanRandomAccessFrames(clip, &frames).ok()) frames.clear();
  return frames;
}

}  // namespace titlefx::studio

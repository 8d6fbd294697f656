#include "studio/media/audio_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "studio/media/media_input.h"
#include "studio/media/media_libraries.h"
#include "studio/media/video_av_error.h"

namespace titlefx::studio {
namespace {

// Decoding starts this long before a seek's target, so that the decoder's overlap state is
// complete at the target and the samples match a straight read.
constexpr double kPrerollSeconds = 0.25;
// A read further ahead of the decoder than this seeks instead of decoding through.
constexpr double kSkipAheadSeconds = 2.0;
// Decoding failures with no new packet between them before the decoder is given up.
constexpr int kMaxFailuresInARow = 64;

}  // namespace

// The rates sound is read from and at.
constexpr int kMinSampleRate = 1000;
constexpr int kMaxSampleRate = 384000;

int WorkingSampleRate(int clipRate) {
  static const int kAacRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                  22050, 16000, 12000, 11025, 8000,  7350};
  for (int r : kAacRates) {
    if (r == clipRate) return clipRate;
  }
  return 48000;
}

struct AudioReader::Impl {
  std::string path;
  AVFormatContext *format = nullptr;
  AVCodecContext *codec = nullptr;
  AVStream *stream = nullptr;
  int streamIndex = -1;
  AVPacket *packet = nullptr;
  AVFrame *frame = nullptr;
  SwrContext *swr = nullptr;
  AVChannelLayout swrInLayout = {};
  int swrInFormat = -1;
  int swrInRate = 0;

  int sampleRate = 48000;
  int channels = 2;
  int64_t originSamples = 0;  // the file's clock at timeline sample 0, in output samples

  // Converted sound, each run with its timeline position; runs are in order.
  struct Run {
    int64_t start = 0;
    int count = 0;
    std::vector<float> samples;
  };
  std::deque<Run> runs;
  int64_t decodedEnd = 0;       // timeline position just after the last run
  bool positioned = false;      // decodedEnd is known (a picture of the clock has been seen)
  int64_t seekTarget = 0;       // where the last seek aimed, for streams without timestamps
  int64_t keptFrom = INT64_MIN;  // everything from here on is still held or still to come
  bool demuxEnded = false;
  bool ended = false;
  int64_t seeks = 0;

  ~Impl() {
    runs.clear();
    swr_free(&swr);
    av_channel_layout_uninit(&swrInLayout);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    CloseClipInput(&format);
  }

  std::string Name() const { return "audio of clip " + path; }

  Status SetUpResampler(const AVFrame &in) {
    // A rate no sound has (a damaged header) would have the resampler build a filter of
    // gigabytes for seconds before it fails.
    if (in.sample_rate < kMinSampleRate || in.sample_rate > kMaxSampleRate) {
      return Status::Error(Name() + ": it claims a rate of " + std::to_string(in.sample_rate) + " Hz, outside " +
                           std::to_string(kMinSampleRate) + " to " + std::to_string(kMaxSampleRate) +
                           " Hz (the file may be damaged)");
    }
    AVChannelLayout inLayout = {};
    if (in.ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && in.ch_layout.nb_channels > 0) {
      av_channel_layout_copy(&inLayout, &in.ch_layout);
    } else {
      av_channel_layout_default(&inLayout, std::max(1, in.ch_layout.nb_channels));
    }
    bool same = swr != nullptr && swrInFormat == in.format && swrInRate == in.sample_rate &&
                av_channel_layout_compare(&swrInLayout, &inLayout) == 0;
    if (same) {
      av_channel_layout_uninit(&inLayout);
      return Status::Ok();
    }
    swr_free(&swr);
    AVChannelLayout outLayout = {};
    av_channel_layout_default(&outLayout, channels);
    int r = swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLT, sampleRate, &inLayout,
                                static_cast<AVSampleFormat>(in.format), in.sample_rate, 0,
                                nullptr);
    if (r >= 0 && inLayout.nb_channels == 1) {
      // Mono goes to every channel at unity, not at the downmix's -3 dB.
      std::vector<double> matrix(static_cast<size_t>(channels), 1.0);
      r = swr_set_matrix(swr, matrix.data(), 1);
    }
    if (r >= 0) r = swr_init(swr);
    av_channel_layout_uninit(&outLayout);
    av_channel_layout_uninit(&swrInLayout);
    swrInLayout = inLayout;
    swrInFormat = in.format;
    swrInRate = in.sample_rate;
    if (r < 0) {
      swr_free(&swr);
      return Status::Error(Name() + ": cannot convert its sound: " + AvErrorText(r));
    }
    return Status::Ok();
  }

  // Converts `in` (or, with null, what the resampler still holds) into a run at its place.
  Status Append(const AVFrame *in) {
    if (in != nullptr) {
      Status s = SetUpResampler(*in);
      if (!s.ok()) return s;
    }
    if (swr == nullptr) return Status::Ok();
    int64_t delay = swr_get_delay(swr, sampleRate);
    int capacity = swr_get_out_samples(swr, in != nullptr ? in->nb_samples : 0);
    if (capacity <= 0) return Status::Ok();
    Run run;
    run.samples.resize(static_cast<size_t>(capacity) * channels);
    uint8_t *outPlanes[1] = {reinterpret_cast<uint8_t *>(run.samples.data())};
    int n = swr_convert(swr, outPlanes, capacity,
                        in != nullptr ? const_cast<const uint8_t **>(in->extended_data) : nullptr,
                        in != nullptr ? in->nb_samples : 0);
    if (n < 0) return Status::Error(Name() + ": cannot convert its sound: " + AvErrorText(n));
    if (n == 0) return Status::Ok();
    run.count = n;
    run.samples.resize(static_cast<size_t>(n) * channels);

    // Place the run: contiguous with the last, unless the clock says there is a real gap or
    // overlap (a rounding of the container's clock is not one).
    int64_t start = decodedEnd;
    int64_t ts = in != nullptr ? in->best_effort_timestamp : AV_NOPTS_VALUE;
    if (ts != AV_NOPTS_VALUE) {
      int64_t clock = av_rescale_q(ts, stream->time_base, {1, sampleRate}) - originSamples - delay;
      int64_t tolerance = std::max<int64_t>(
          sampleRate / 50, 2 * av_rescale_q(1, stream->time_base, {1, sampleRate}));
      if (!positioned || std::llabs(clock - decodedEnd) > tolerance) start = clock;
    } else if (!positioned) {
      start = seekTarget;
    }
    positioned = true;
    run.start = start;
    decodedEnd = start + n;
    runs.push_back(std::move(run));
    return Status::Ok();
  }

  // Decodes one more piece of sound; sets `ended` when there is no more.
  Status DecodeMore() {
    int failures = 0;
    for (;;) {
      int r = avcodec_receive_frame(codec, frame);
      if (r == 0) {
        Status s = Append(frame);
        av_frame_unref(frame);
        return s;
      }
      if (r == AVERROR_EOF) {
        Status s = Append(nullptr);  // the resampler's tail
        ended = true;
        return s;
      }
      if (r == AVERROR(ENOMEM)) return Status::Error(Name() + ": out of memory", kHostMemoryError);
      if (r != AVERROR(EAGAIN)) {
        if (++failures > kMaxFailuresInARow) {
          return Status::Error(Name() + ": the sound cannot be decoded: " + AvErrorText(r));
        }
        continue;  // a damaged packet: skip it
      }
      if (demuxEnded) {
        ended = true;
        return Status::Ok();
      }
      r = av_read_frame(format, packet);
      if (r < 0) {
        demuxEnded = true;  // the end, or a file cut short: flush what was read
        avcodec_send_packet(codec, nullptr);
        continue;
      }
      if (packet->stream_index != streamIndex) {
        av_packet_unref(packet);
        continue;
      }
      failures = 0;
      r = avcodec_send_packet(codec, packet);
      av_packet_unref(packet);
      if (r == AVERROR(ENOMEM)) return Status::Error(Name() + ": out of memory", kHostMemoryError);
    }
  }

  Status Seek(int64_t first) {
    int64_t preroll = static_cast<int64_t>(kPrerollSeconds * sampleRate);
    int64_t target = av_rescale_q(first - preroll + originSamples, {1, sampleRate},
                                  stream->time_base);
    int r = av_seek_frame(format, streamIndex, target, AVSEEK_FLAG_BACKWARD);
    if (r < 0) r = avformat_seek_file(format, streamIndex, INT64_MIN, target, target, 0);
    if (r < 0) {
      r = avformat_seek_file(format, -1, INT64_MIN,
                             format->start_time == AV_NOPTS_VALUE ? 0 : format->start_time,
                             INT64_MAX, 0);
    }
    if (r < 0) return Status::Error(Name() + ": cannot seek: " + AvErrorText(r));
    avcodec_flush_buffers(codec);
    swr_free(&swr);
    av_channel_layout_uninit(&swrInLayout);
    swrInFormat = -1;
    runs.clear();
    positioned = false;
    seekTarget = first - preroll;
    decodedEnd = seekTarget;
    keptFrom = first;
    demuxEnded = ended = false;
    ++seeks;
    return Status::Ok();
  }

  Status ReadAt(int64_t first, int count, float *out) {
    std::fill(out, out + static_cast<size_t>(count) * channels, 0.0f);
    int64_t end = first + count;
    bool behind = first < keptFrom;
    bool farAhead =
        !ended && first > decodedEnd + static_cast<int64_t>(kSkipAheadSeconds * sampleRate);
    if (behind || farAhead) {
      Status s = Seek(first);
      if (!s.ok()) return s;
    }
    while (!ended && (!positioned || decodedEnd < end)) {
      Status s = DecodeMore();
      if (!s.ok()) return s;
      DropBefore(first);
    }
    for (const Run &run : runs) {
      int64_t from = std::max(first, run.start);
      int64_t to = std::min(end, run.start + run.count);
      if (from >= to) continue;
      std::memcpy(out + (from - first) * channels, run.samples.data() + (from - run.start) * channels,
                  static_cast<size_t>(to - from) * channels * sizeof(float));
    }
    // Sound before this read is not needed again when reading forward.
    keptFrom = std::max(keptFrom, first);
    DropBefore(keptFrom);
    return Status::Ok();
  }

  void DropBefore(int64_t position) {
    while (!runs.empty() && runs.front().start + runs.front().count <= position) runs.pop_front();
  }
};

AudioReader::AudioReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioReader::~AudioReader() = default;
int AudioReader::sampleRate() const { return impl_->sampleRate; }
int AudioReader::channels() const { return impl_->channels; }
int64_t AudioReader::seeks() const { return impl_->seeks; }

Status AudioReader::Read(int64_t first, int count, float *out) {
  if (count < 0 || (count > 0 && out == nullptr)) {
    return Status::Error("AudioReader::Read: bad buffer", kHostParamError);
  }
  if (count == 0) return Status::Ok();
  return impl_->ReadAt(first, count, out);
}

Status AudioReader::Open(const std::string &path, int sampleRate, int channels,
                         double originSeconds, std::unique_ptr<AudioReader> *out, int streamIndex) {
  if (out == nullptr) return Status::Error("AudioReader::Open: no output", kHostParamError);
  out->reset();
  Status loaded = RequireMediaLibraries();
  if (!loaded.ok()) return loaded;
  if (sampleRate < kMinSampleRate || sampleRate > kMaxSampleRate || channels < 1 || channels > 8) {
    return Status::Error("audio of clip " + path + ": cannot be read at " +
                             std::to_string(sampleRate) + " Hz with " + std::to_string(channels) +
                             " channels",
                         kHostParamError);
  }
  auto impl = std::unique_ptr<Impl>(new (std::nothrow) Impl);
  if (!impl) return Status::Error("out of memory opening clip " + path, kHostMemoryError);
  impl->path = path;
  impl->sampleRate = sampleRate;
  impl->channels = channels;
  impl->originSamples = std::llround(originSeconds * sampleRate);
  const std::string name = impl->Name();

  int r = OpenClipInput(&impl->format, path);
  if (r < 0) return Status::Error("cannot open clip " + path + ": " + AvErrorText(r));
  // Containers with a header that describes the sound fully (MP4, QuickTime, Matroska) need no
  // probing, which would decode pictures too; the others are probed as usual.
  int video = av_find_best_stream(impl->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  int best = av_find_best_stream(impl->format, AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);
  const AVCodecParameters *described =
      best >= 0 ? impl->format->streams[best]->codecpar : nullptr;
  if (described == nullptr || described->codec_id == AV_CODEC_ID_NONE ||
      described->sample_rate <= 0 || described->ch_layout.nb_channels <= 0) {
    r = avformat_find_stream_info(impl->format, nullptr);
    if (r < 0) return Status::Error(name + ": cannot read its streams: " + AvErrorText(r));
    video = av_find_best_stream(impl->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    best = av_find_best_stream(impl->format, AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0);
  }
  if (streamIndex >= 0) {
    best = streamIndex < static_cast<int>(impl->format->nb_streams) &&
                   impl->format->streams[streamIndex]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO
               ? streamIndex
               : -1;
  }
  if (best < 0) return Status::Error("clip " + path + " has no sound");
  impl->streamIndex = best;
  impl->stream = impl->format->streams[best];
  for (unsigned i = 0; i < impl->format->nb_streams; ++i) {
    if (static_cast<int>(i) != best) impl->format->streams[i]->discard = AVDISCARD_ALL;
  }
  const AVCodec *decoder = avcodec_find_decoder(impl->stream->codecpar->codec_id);
  if (decoder == nullptr) {
    return Status::Error(name + ": no decoder for " +
                         avcodec_get_name(impl->stream->codecpar->codec_id));
  }
  impl->codec = avcodec_alloc_context3(decoder);
  impl->packet = av_packet_alloc();
  impl->frame = av_frame_alloc();
  if (impl->codec == nullptr || impl->packet == nullptr || impl->frame == nullptr) {
    return Status::Error("out of memory opening clip " + path, kHostMemoryError);
  }
  r = avcodec_parameters_to_context(impl->codec, impl->stream->codecpar);
  if (r >= 0) {
    impl->codec->pkt_timebase = impl->stream->time_base;
    r = avcodec_open2(impl->codec, decoder, nullptr);
  }
  if (r < 0) return Status::Error(name + ": cannot open its decoder: " + AvErrorText(r));

  out->reset(new (std::nothrow) AudioReader(std::move(impl)));
  if (*out == nullptr) return Status::Error("out of memory opening clip " + path, kHostMemoryError);
  return Status::Ok();
}

}  // namespace titlefx::studio

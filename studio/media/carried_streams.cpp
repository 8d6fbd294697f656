#include "studio/media/carried_streams.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <string>

#include "studio/media/video_av_error.h"

namespace titlefx::studio {

namespace {

const char *KindOf(AVMediaType type) {
  switch (type) {
    case AVMEDIA_TYPE_AUDIO: return "audio";
    case AVMEDIA_TYPE_SUBTITLE: return "subtitle";
    case AVMEDIA_TYPE_DATA: return "data";
    case AVMEDIA_TYPE_ATTACHMENT: return "attachment";
    case AVMEDIA_TYPE_VIDEO: return "video";
    default: return "other";
  }
}

// Whether a container holds packets of `id` as they are. MPEG-TS answers nothing (below 0) for
// the codecs it takes; its sound codecs are known.
bool Holds(const AVOutputFormat *muxer, AVCodecID id) {
  const int answer = avformat_query_codec(muxer, id, FF_COMPLIANCE_NORMAL);
  if (answer >= 0) return answer == 1;
  return std::string(muxer->name) == "mpegts" &&
         (id == AV_CODEC_ID_AAC || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_AC3 ||
          id == AV_CODEC_ID_EAC3 || id == AV_CODEC_ID_OPUS);
}

}  // namespace

CarriedStreams::~CarriedStreams() {
  // Nothing of FFmpeg's was made unless Open ran: an output that writes nowhere never loads it.
  if (pending_ != nullptr) av_packet_free(&pending_);
  if (clip_ != nullptr) avformat_close_input(&clip_);
}

Status CarriedStreams::Open(const CarryOptions &options, AVFormatContext *mux, AVStream *videoOut,
                            AVStream *audioOut, AVFormatContext *opened) {
  if (options.clip.empty()) {
    if (opened != nullptr) avformat_close_input(&opened);
    return Status::Ok();
  }
  startSeconds_ = options.startSeconds;
  int r = 0;
  if (opened != nullptr) {
    clip_ = opened;
  } else {
    r = avformat_open_input(&clip_, options.clip.c_str(), nullptr, nullptr);
    if (r < 0) return Status::Error("cannot open clip " + options.clip + " again: " + AvErrorText(r));
  }
  if ((r = avformat_find_stream_info(clip_, nullptr)) < 0) {
    return Status::Error("cannot read the streams of " + options.clip + ": " + AvErrorText(r));
  }
  pending_ = av_packet_alloc();
  if (pending_ == nullptr) return Status::Error("out of memory for the clip's other tracks", kHostMemoryError);

  av_dict_copy(&mux->metadata, clip_->metadata, 0);
  av_dict_set(&mux->metadata, "encoder", nullptr, 0);  // the muxer names itself
  auto streamOf = [&](int index) -> AVStream * {
    return index >= 0 && index < static_cast<int>(clip_->nb_streams) ? clip_->streams[index] : nullptr;
  };
  if (AVStream *v = streamOf(options.videoStream); v != nullptr && videoOut != nullptr) {
    av_dict_copy(&videoOut->metadata, v->metadata, 0);
    av_dict_set(&videoOut->metadata, "encoder", nullptr, 0);
    av_dict_set(&videoOut->metadata, "rotate", nullptr, 0);  // the pictures come upright
  }
  if (AVStream *a = streamOf(options.audioStream); a != nullptr && audioOut != nullptr) {
    av_dict_copy(&audioOut->metadata, a->metadata, 0);
    av_dict_set(&audioOut->metadata, "encoder", nullptr, 0);
    audioOut->disposition = a->disposition;
  }

  outputOf_.assign(clip_->nb_streams, -1);
  std::vector<std::string> leftOut;
  for (unsigned i = 0; i < clip_->nb_streams; ++i) {
    AVStream *in = clip_->streams[i];
    const AVCodecParameters *par = in->codecpar;
    if (static_cast<int>(i) == options.videoStream || static_cast<int>(i) == options.audioStream) {
      in->discard = AVDISCARD_ALL;  // made anew: this reading never needs their packets
      continue;
    }
    const bool cover = par->codec_type == AVMEDIA_TYPE_VIDEO && (in->disposition & AV_DISPOSITION_ATTACHED_PIC);
    if (par->codec_type == AVMEDIA_TYPE_VIDEO && !cover) {
      leftOut.push_back(std::string("second video track (") + avcodec_get_name(par->codec_id) + ")");
      in->discard = AVDISCARD_ALL;
      continue;
    }
    if (!Holds(mux->oformat, par->codec_id)) {
      leftOut.push_back(std::string(KindOf(par->codec_type)) + " track (" + avcodec_get_name(par->codec_id) + ")");
      in->discard = AVDISCARD_ALL;
      continue;
    }
    AVStream *out = avformat_new_stream(mux, nullptr);
    if (out == nullptr || avcodec_parameters_copy(out->codecpar, par) < 0) {
      return Status::Error("out of memory for the clip's other tracks", kHostMemoryError);
    }
    out->codecpar->codec_tag = 0;  // the output container's own tag for the codec
    out->time_base = in->time_base;
    out->disposition = in->disposition;
    av_dict_copy(&out->metadata, in->metadata, 0);
    outputOf_[i] = out->index;  // a cover picture comes as the stream's one packet
  }
  for (const std::string &what : leftOut) {
    if (options.note) {
      options.note(std::string("the ") + mux->oformat->name + " container cannot hold the clip's " + what + ": left out");
    }
  }

  // Chapters, moved to the output's clock.
  for (unsigned c = 0; c < clip_->nb_chapters; ++c) {
    const AVChapter *in = clip_->chapters[c];
    const int64_t shift = std::llround(startSeconds_ / av_q2d(in->time_base));
    if (in->end - shift <= 0) continue;
    AVChapter **grown = static_cast<AVChapter **>(av_realloc_array(mux->chapters, mux->nb_chapters + 1, sizeof(AVChapter *)));
    if (grown == nullptr) return Status::Error("out of memory for the clip's chapters", kHostMemoryError);
    mux->chapters = grown;
    AVChapter *out = static_cast<AVChapter *>(av_mallocz(sizeof(AVChapter)));
    if (out == nullptr) return Status::Error("out of memory for the clip's chapters", kHostMemoryError);
    out->id = in->id;
    out->time_base = in->time_base;
    out->start = std::max<int64_t>(in->start - shift, 0);
    out->end = in->end - shift;
    av_dict_copy(&out->metadata, in->metadata, 0);
    mux->chapters[mux->nb_chapters++] = out;
  }
  return Status::Ok();
}

Status CarriedStreams::WriteUpTo(double seconds, AVFormatContext *mux) {
  if (clip_ == nullptr || empty()) return Status::Ok();
  for (;;) {
    if (pending_->data == nullptr && pending_->side_data_elems == 0) {
      if (ended_) return Status::Ok();
      const int r = av_read_frame(clip_, pending_);
      if (r == AVERROR_EOF) {
        ended_ = true;
        return Status::Ok();
      }
      if (r < 0) return Status::Error("cannot read the clip's other tracks: " + AvErrorText(r));
      if (pending_->stream_index < 0 || pending_->stream_index >= static_cast<int>(outputOf_.size()) ||
          outputOf_[pending_->stream_index] < 0) {
        av_packet_unref(pending_);
        continue;
      }
    }
    const AVStream *in = clip_->streams[pending_->stream_index];
    const int64_t ts = pending_->dts != AV_NOPTS_VALUE ? pending_->dts : pending_->pts;
    const double at = ts == AV_NOPTS_VALUE ? 0 : ts * av_q2d(in->time_base) - startSeconds_;
    if (seconds >= 0 && at > seconds) return Status::Ok();
    const int64_t shift = std::llround(startSeconds_ / av_q2d(in->time_base));
    AVStream *out = mux->streams[outputOf_[pending_->stream_index]];
    if (pending_->pts != AV_NOPTS_VALUE) pending_->pts -= shift;
    if (pending_->dts != AV_NOPTS_VALUE) pending_->dts -= shift;
    if ((pending_->pts != AV_NOPTS_VALUE && pending_->pts < 0) || (pending_->dts != AV_NOPTS_VALUE && pending_->dts < 0)) {
      av_packet_unref(pending_);  // before the clip's first picture: nothing of the output
      continue;
    }
    av_packet_rescale_ts(pending_, in->time_base, out->time_base);
    pending_->stream_index = out->index;
    pending_->pos = -1;
    const int r = av_interleaved_write_frame(mux, pending_);  // takes the packet
    av_packet_unref(pending_);
    if (r < 0) return Status::Error("cannot write the clip's other tracks: " + AvErrorText(r));
  }
}

}  // namespace titlefx::studio

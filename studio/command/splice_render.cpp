/*
 * Puts titles into a clip by re-encoding only the stretches they touch and copying the clip's
 * other video packets as they are. PlanSplice checks the request, indexes the packets, finds where
 * the stream may be cut and widens each title to those cuts; what it learns travels in
 * SplicePlan::Detail. RenderSpliced needs a plan with that detail: it encodes the spans to
 * temporary files, muxes them between copied packets, checks the joins and moves the result into
 * place. A clip or span that does not fit the scheme is no error: the answer is Ok with a reason,
 * and the target is left alone.
 */
#include "studio/command/splice_render.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "studio/media/h264_syntax.h"
#include "studio/media/media_input.h"
#include "studio/media/media_libraries.h"
#include "studio/media/output_file.h"
#include "studio/media/video_av_error.h"

namespace titlefx::studio {

namespace {

// One video packet as IndexPackets met it. Only the cleanCut flag is filled later, by OrderFrames,
// because it depends on the packets both before and after this one.
struct PacketEntry {
  int64_t pts = 0;
  int64_t dts = 0;
  int size = 0;
  bool key = false;
  bool idr = false;       // H.264: holds an IDR picture
  bool cleanCut = false;  // the stream may be cut before it
};

// Lets a unique_ptr close a clip input on whichever return path is taken. The pointer handed to
// CloseClipInput is the functor's own copy, so what happens to it there does not reach the
// unique_ptr.
struct FormatCloser {
  void operator()(AVFormatContext *f) const {
    if (f != nullptr) CloseClipInput(&f);
  }
};
using InputPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
struct PacketFree {
  void operator()(AVPacket *p) const { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
struct FrameFree {
  void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

bool EndsWith(const std::string &s, const char *tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// The codecs admitted to splicing besides H.264. The name alone is not relied on: PlanSplice still
// refuses such a clip when one of its packets is not a key frame.
bool IsIntraCodec(const std::string &name) {
  return name == "prores" || name == "dnxhd" || name == "mjpeg" || name == "ffv1";
}

// Looks a value up in libx264's list of space-separated name=value pairs, answering an empty
// string when the name is absent. For "ref" in "cabac=1 ref=3 deblock=1:0:0" the key is found at
// 8, the value starts at 12 and the next space is at 13, which gives "3". For the last pair there
// is no space, and substr stops at the end of the string.
std::string X264Value(const std::string &options, const std::string &name) {
  const std::string key = name + "=";
  size_t at = 0;
  while ((at = options.find(key, at)) != std::string::npos) {
    // A match inside a longer name does not count: the key must open the string or follow a space.
    if (at == 0 || options[at - 1] == ' ') {
      const size_t from = at + key.size();
      return options.substr(from, options.find(' ', from) - from);
    }
    // Step past the rejected match; searching again from the same place would find it for ever.
    at += key.size();
  }
  return {};
}

// Whether a QuickTime or MP4 file holds its index (moov) before its media (mdat), as a file
// made for playing while it downloads does.
bool IndexComesFirst(const std::string &path) {
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  bool first = false;
  // The walk goes from box to box at the top level without reading their contents, and gives up
  // after 64 of them.
  for (int boxes = 0; boxes < 64; ++boxes) {
    unsigned char head[16];
    if (std::fread(head, 1, 8, f) != 8) break;
    // A box opens with a big-endian 32-bit size that includes its header, then a four-letter type.
    // Bytes 00 00 00 20 give 32, so with an 8-byte header the seek below skips 24.
    uint64_t size = (uint64_t{head[0]} << 24) | (uint64_t{head[1]} << 16) | (uint64_t{head[2]} << 8) | head[3];
    const std::string type(reinterpret_cast<const char *>(head + 4), 4);
    uint64_t header = 8;
    // A size of 1 says that the real size follows as 64 bits, which makes the header 16 bytes
    // long.
    if (size == 1) {
      if (std::fread(head + 8, 1, 8, f) != 8) break;
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | head[i];
      header = 16;
    }
    if (type == "moov") first = true;
    // A size below the header's covers 0, which stands for a box running to the end of the file,
    // and keeps the unsigned subtraction below from wrapping.
    if (type == "moov" || type == "mdat" || size < header) break;
    if (std::fseek(f, static_cast<long>(size - header), SEEK_CUR) != 0) break;
  }
  std::fclose(f);
  return first;
}

}  // namespace

// What planning learned about the clip and rendering needs again. IndexPackets fills the stream
// facts and the packets, OrderFrames the frame tables and the step, and PlanSplice the rest. Times
// are in ticks of timeBase, as the clip stores them, before its start is moved to 0.
struct SplicePlan::Detail {
  std::string clip;
  int videoStream = -1;
  AVRational timeBase{1, 1};
  std::vector<PacketEntry> packets;  // decode order
  std::vector<int64_t> framePts;     // presentation order
  // Indexed by decode position, giving the number of the frame in presentation order; the two
  // differ where pictures are reordered.
  std::vector<int64_t> frameOfPacket;
  double step = 1;                   // ticks a frame
  // How many pictures the decoder holds back for reordering; H.264 spans must match it.
  int videoDelay = 0;
  Bytes extradata;
  AVCodecID codecId = AV_CODEC_ID_NONE;
  std::string codecName;
  bool h264 = false;
  bool avcc = false;  // length-prefixed NAL units, avcC extradata
  AvcConfig avc;
  SpsFields sps;
  // A parameter set id the clip does not use, or -1 when none was found.
  int spanSpsId = 0;
  std::string x264;   // the clip's libx264 options, when it says them
  std::string muxer;  // the output's
  std::string target;
  bool sound = false;
  // Decode positions of each span: [firstPacket, endPacket).
  std::vector<std::pair<size_t, size_t>> packetSpans;
  int64_t bytes = 0;
  double seconds = 0;

  // The clip's own time for a frame inside it, and an even continuation outside. With 100 frames
  // 512 ticks apart from 0, the last is at 50688, so frame 100 gets 50688 + 1 * 512 = 51200. The
  // frame table must not be empty.
  int64_t PtsOfFrame(int64_t frame) const {
    const int64_t n = static_cast<int64_t>(framePts.size());
    if (frame >= 0 && frame < n) return framePts[frame];
    if (frame < 0) return framePts.front() + std::llround(static_cast<double>(frame) * step);
    return framePts.back() + std::llround(static_cast<double>(frame - n + 1) * step);
  }
};

// Spans are half open, so [50, 100) counts 50 frames.
int64_t SplicePlan::ReencodedFrames() const {
  int64_t n = 0;
  for (const SplicedSpan &s : spans) n += s.end - s.first;
  return n;
}

// A hook for tests that damages a join on purpose, to see that it is noticed. An unset or unknown
// value leaves the render as it is.
SpliceSpoil SpoilFromEnvironment() {
  const char *v = std::getenv("TITLEFX_TEST_SPOIL_JOIN");
  if (v == nullptr) return SpliceSpoil::kNone;
  if (std::strcmp(v, "drop-packet") == 0) return SpliceSpoil::kDropPacket;
  if (std::strcmp(v, "reorder-depth") == 0) return SpliceSpoil::kReorderDepth;
  return SpliceSpoil::kNone;
}

namespace {

// The whole clip re-encoded, for this reason.
Status Whole(SplicePlan *plan, const std::string &reason) {
  // Ok is the answer because re-encoding everything is a valid outcome; callers tell it by the
  // splice flag and the reason. The spans are cleared so that a half-made plan is not taken for a
  // real one.
  plan->splice = false;
  plan->reason = reason;
  plan->spans.clear();
  return Status::Ok();
}

// Reads the clip's video packets into `d`.
Status IndexPackets(SplicePlan::Detail *d, std::string *refusal) {
  // Two kinds of bad news leave this function. An error Status means that the clip could not be
  // read; Ok with a text in refusal means that it was read but cannot be spliced. The caller has
  // to look at both before it uses the packets.
  AVFormatContext *raw = nullptr;
  int r = OpenClipInput(&raw, d->clip);
  // Ownership is taken before the result is looked at, so the early returns below need no closing
  // of their own.
  InputPtr in(raw);
  if (r < 0) return Status::Error("cannot open clip " + d->clip + " again: " + AvErrorText(r));
  if ((r = avformat_find_stream_info(in.get(), nullptr)) < 0) {
    return Status::Error("cannot read the streams of " + d->clip + ": " + AvErrorText(r));
  }
  if (d->videoStream < 0 || d->videoStream >= static_cast<int>(in->nb_streams)) {
    return Status::Error("the clip's video stream went missing", kHostInternalError);
  }
  // The demuxer may skip the packets of the other streams; those that still arrive are passed over
  // in the loop.
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    if (static_cast<int>(i) != d->videoStream) in->streams[i]->discard = AVDISCARD_ALL;
  }
  AVStream *st = in->streams[d->videoStream];
  const AVCodecParameters *par = st->codecpar;
  d->timeBase = st->time_base;
  d->videoDelay = par->video_delay;
  d->codecId = par->codec_id;
  d->codecName = avcodec_get_name(par->codec_id);
  if (par->extradata != nullptr && par->extradata_size > 0) {
    d->extradata.assign(par->extradata, par->extradata + par->extradata_size);
  }
  d->h264 = par->codec_id == AV_CODEC_ID_H264;
  if (d->h264) {
    // An avcC record starts with its version byte, 1, while a stream with start codes has
    // extradata that begins with zero bytes.
    d->avcc = !d->extradata.empty() && d->extradata[0] == 1;
    if (d->avcc && !ParseAvcConfig(d->extradata.data(), d->extradata.size(), &d->avc)) {
      *refusal = "the clip's H.264 parameter sets (avcC) do not parse";
      return Status::Ok();
    }
  }
  PacketPtr pkt(av_packet_alloc());
  if (!pkt) return Status::Error("out of memory for the clip's packets", kHostMemoryError);
  // Parameter sets met inside packets, each distinct one kept once, so that a set merely repeated
  // at every key frame does not look like a change.
  std::vector<Bytes> inbandSps, inbandPps;
  std::vector<NalUnit> units;
  while ((r = av_read_frame(in.get(), pkt.get())) >= 0) {
    if (pkt->stream_index != d->videoStream) {
      av_packet_unref(pkt.get());
      continue;
    }
    PacketEntry e;
    e.pts = pkt->pts;
    e.dts = pkt->dts;
    e.size = pkt->size;
    e.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
    // Without a presentation time a packet has no place in the frame order. Packets flagged for
    // discard are not shown, which would break the match between packets and frames.
    if (pkt->pts == AV_NOPTS_VALUE) {
      *refusal = "a video packet of the clip has no presentation time";
    } else if (pkt->flags & (AV_PKT_FLAG_DISCARD | AV_PKT_FLAG_CORRUPT)) {
      *refusal = (pkt->flags & AV_PKT_FLAG_DISCARD)
                     ? "the clip's edit list starts inside a group of pictures"
                     : "a video packet of the clip is damaged";
    }
    if (d->h264 && refusal->empty()) {
      // A length size of 0 stands for units separated by start codes.
      if (!SplitNalUnits(pkt->data, static_cast<size_t>(pkt->size), d->avcc ? d->avc.lengthSize : 0, &units)) {
        *refusal = "a video packet of the clip does not parse as H.264";
      }
      for (const NalUnit &u : units) {
        // In H.264, unit type 5 is a slice of an IDR picture, 7 is an SPS and 8 is a PPS.
        if (u.type == 5) e.idr = true;
        if (u.type == 7 || u.type == 8) {
          auto &list = u.type == 7 ? inbandSps : inbandPps;
          Bytes unit(u.data, u.data + u.size);
          if (std::find(list.begin(), list.end(), unit) == list.end()) list.push_back(std::move(unit));
        }
      }
      // libx264 writes its options into the stream with the first picture, so only the first
      // packet is searched.
      if (d->packets.empty()) d->x264 = X264OptionsOf(pkt->data, static_cast<size_t>(pkt->size), d->avcc ? d->avc.lengthSize : 0);
    }
    d->bytes += pkt->size;
    d->packets.push_back(e);
    av_packet_unref(pkt.get());
    // One refusal settles the matter, so the rest of the clip is not read.
    if (!refusal->empty()) return Status::Ok();
  }
  // The end of the file is the only good way out of the loop; a read error must not pass for a
  // shorter clip.
  if (r != AVERROR_EOF) return Status::Error("cannot read " + d->clip + ": " + AvErrorText(r));
  if (d->packets.empty()) {
    *refusal = "the clip has no video packets";
    return Status::Ok();
  }
  if (d->h264) {
    // The parameter sets: those of the avcC and any sent in band must be one set, unchanged.
    std::vector<Bytes> sps = d->avc.sps, pps = d->avc.pps;
    for (const Bytes &u : inbandSps)
      if (std::find(sps.begin(), sps.end(), u) == sps.end()) sps.push_back(u);
    for (const Bytes &u : inbandPps)
      if (std::find(pps.begin(), pps.end(), u) == pps.end()) pps.push_back(u);
    // Exactly one SPS and one PPS are accepted. The spans bring one more pair under another id,
    // and the checks on profile, level and reordering compare against a single set.
    if (sps.size() != 1 || pps.size() != 1) {
      *refusal = sps.empty() || pps.empty() ? "the clip's H.264 stream carries no parameter sets"
                                            : "the clip's H.264 parameters change mid-stream";
      return Status::Ok();
    }
    int ppsId = 0, ppsSps = 0;
    if (!ParseSps(sps[0].data(), sps[0].size(), &d->sps) || !ParsePpsIds(pps[0].data(), pps[0].size(), &ppsId, &ppsSps)) {
      *refusal = "the clip's H.264 parameter sets do not parse";
      return Status::Ok();
    }
    // libx264 gives its PPS the id of its SPS: one free for both.
    d->spanSpsId = -1;
    // Tries the ids after the clip's own, wrapping at 32, and passes over the PPS id too. With SPS
    // 0 and PPS 0 the result is 1; with SPS 0 and PPS 1 it is 2. Sharing an id would let the
    // span's set replace the clip's in the decoder, and the copied pictures after it would be
    // decoded with the wrong one.
    for (int id = 1; id < 32 && d->spanSpsId < 0; ++id) {
      const int candidate = (d->sps.id + id) % 32;
      if (candidate != d->sps.id && candidate != ppsId) d->spanSpsId = candidate;
    }
    if (!d->avcc) {
      d->avc.sps = sps;
      d->avc.pps = pps;
    }
  }
  return Status::Ok();
}

// Frames in presentation order, and the points the stream may be cut at.
std::string OrderFrames(SplicePlan::Detail *d, const ClipFrameSource &clip, int fpsNum, int fpsDen) {
  // Answers an empty string when the clip's frames are usable, else the reason to refuse it. The
  // caller must have made sure that there is at least one packet.
  const size_t n = d->packets.size();
  std::vector<std::pair<int64_t, size_t>> order;
  order.reserve(n);
  for (size_t i = 0; i < n; ++i) order.push_back({d->packets[i].pts, i});
  // Pairs sort by time first, so equal times end up as neighbours and the next loop finds them by
  // comparing adjacent entries.
  std::sort(order.begin(), order.end());
  for (size_t i = 1; i < n; ++i) {
    if (order[i].first == order[i - 1].first) return "two video packets of the clip share a presentation time";
  }
  // Titles are placed by the clip source's frame numbers, so packets and pictures must match one
  // to one before a frame number can be turned into a packet.
  if (static_cast<int64_t>(n) != clip.frameCount()) {
    return "the clip's packets (" + std::to_string(n) + ") are not its pictures (" + std::to_string(clip.frameCount()) +
           ")";
  }
  // Ticks a frame: 25 frames a second in a 1/12800 time base give 12800 / 25 = 512, and 30000/1001
  // in 1/90000 gives 3003.
  d->step = static_cast<double>(fpsDen) * d->timeBase.den / (static_cast<double>(fpsNum) * d->timeBase.num);
  d->framePts.resize(n);
  d->frameOfPacket.resize(n);
  const int64_t first = order[0].first;
  for (size_t i = 0; i < n; ++i) {
    d->framePts[i] = order[i].first;
    d->frameOfPacket[order[i].second] = static_cast<int64_t>(i);
    const double expected = static_cast<double>(first) + static_cast<double>(i) * d->step;
    // A frame may stray by a tenth of a step, but by at least one tick, which leaves room for
    // rounding in coarse time bases. A step of 512 allows 51.2 ticks; a step of 5 allows 1. The
    // distance is taken from the first frame, so small errors that add up are caught as well.
    if (std::fabs(static_cast<double>(order[i].first) - expected) > std::max(1.0, d->step * 0.1)) {
      return "the clip's frames are not evenly spaced (frame " + std::to_string(i) + ")";
    }
  }
  // A clean cut before packet i: a key frame (an IDR picture in H.264) that no packet after it
  // shows before, and that shows after every packet before it.
  std::vector<int64_t> minFrom(n + 1, INT64_MAX);
  // Filled from the back: entry i is the earliest time among packet i and those after it.
  for (size_t i = n; i-- > 0;) minFrom[i] = std::min(minFrom[i + 1], d->packets[i].pts);
  int64_t maxBefore = INT64_MIN;
  for (size_t i = 0; i < n; ++i) {
    PacketEntry &e = d->packets[i];
    const bool random = d->h264 ? e.key && e.idr : e.key;
    // Take decode order 0 3 1 2 4: at 4 the latest time before is 3 and the earliest from there on
    // is 4, so the stream may be cut. In 0 3 1 2 6 4 5 the key frame at 6 is followed by pictures
    // shown earlier, its minimum is 4, and it is no cut.
    e.cleanCut = random && maxBefore < e.pts && minFrom[i] == e.pts;
    maxBefore = std::max(maxBefore, e.pts);
  }
  // PlanSplice widens a title back to the nearest cut, and a cut at frame 0 guarantees that there
  // is one.
  if (!d->packets[0].cleanCut) return "the clip does not start with a clean random-access picture";
  return {};
}

}  // namespace

// Decides between splicing and re-encoding the whole clip. The tests on the request come first,
// since they need no file; then the container, the packets and the frame timing are examined. A
// clip that cannot be spliced still gives Ok, with the reason in the plan, and an error Status is
// kept for failures such as an unreadable clip. The request's settings must be set, because they
// are read before any check.
Status PlanSplice(const SpliceRequest &request, SplicePlan *plan) {
  *plan = SplicePlan{};
  const Settings &s = *request.settings;
  ClipFrameSource *clip = request.clip;
  if (clip == nullptr) return Whole(plan, "no clip");
  const ClipInfo &info = clip->clip();
  plan->clipFrames = clip->frameCount();
  plan->fpsNum = s.fps.num;
  plan->fpsDen = s.fps.den;
  plan->crf = s.crf;
  if (request.reencode) return Whole(plan, "--reencode asks for the whole clip");
  if (s.onlyEffect) return Whole(plan, "--only-effect writes the title's frames alone");
  if (s.strip) return Whole(plan, "--strip leaves out the clip's other tracks");
  if (s.fpsGiven || s.sizeGiven) return Whole(plan, std::string(s.fpsGiven ? "--fps" : "--size") + " changes the clip's pictures");
  if (!s.codec.empty()) return Whole(plan, "--codec names an encoder of its own");
  if (s.transparent) return Whole(plan, "a transparent output keeps no clip");
  if (s.overBlack) return Whole(plan, "--over-black shows no clip under the title");
  if (request.output == "-" || request.output == "pipe:1") return Whole(plan, "standard output is written as one stream");
  if (request.titles.empty()) return Whole(plan, "no title");
  if (info.path.rfind(kMemoryClipPrefix, 0) == 0) return Whole(plan, "a clip held in memory is read as pictures only");
  if (!info.turn.empty()) return Whole(plan, "the clip's pictures are stored turned (" + info.turn + ") and are written upright");
  Status loaded = RequireMediaLibraries();
  if (!loaded.ok()) return loaded;
  // A format that was named wins over the ending of the output's name.
  const AVOutputFormat *muxer = request.format.empty() ? av_guess_format(nullptr, request.output.c_str(), nullptr)
                                                       : av_guess_format(request.format.c_str(), nullptr, nullptr);
  if (muxer == nullptr) return Whole(plan, "the output's container is not known");
  const std::string mux = muxer->name;
  const bool mp4 = mux == "mp4" || mux == "mov";
  const bool mkv = mux == "matroska";
  const bool ts = mux == "mpegts";
  if (!mp4 && !mkv && !ts) return Whole(plan, "the " + mux + " container is not one a clip is spliced into (MP4, MOV, Matroska, MPEG-TS)");
  if (EndsWith(request.output, ".png")) return Whole(plan, "PNG outputs hold pictures");

  // Built on the side and given to the plan only at the end, after the last check has passed.
  auto detail = std::make_shared<SplicePlan::Detail>();
  SplicePlan::Detail &d = *detail;
  d.clip = info.path;
  d.videoStream = info.videoStreamIndex;
  d.muxer = mux;
  d.target = request.output;
  const bool intraName = IsIntraCodec(info.videoCodec);
  if (info.videoCodec != "h264" && !intraName) {
    return Whole(plan, info.videoCodec == "hevc" ? "HEVC clips are re-encoded whole (no HEVC splicing yet)"
                                                 : info.videoCodec + " video is not spliced");
  }
  // Spans must come out in the clip's own pixel format to share one stream with its copied
  // packets, so a format the encoder would convert rules splicing out.
  if (KeptPixelFormatOf(info.pixelFormat) != info.pixelFormat) return Whole(plan, "the clip's pixel format is not one the encoder keeps");
  std::string refusal;
  Status st = IndexPackets(&d, &refusal);
  if (!st.ok()) return st;
  if (!refusal.empty()) return Whole(plan, refusal);
  // MPEG-TS gives no answer (below 0) for the codecs it takes.
  auto holds = [&](AVCodecID id) {
    // The query answers 1 for yes, 0 for no and a negative number when the muxer does not say.
    const int answer = avformat_query_codec(muxer, id, FF_COMPLIANCE_NORMAL);
    return answer == 1 || (ts && answer < 0 && (id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_AAC || id == AV_CODEC_ID_MP2 ||
                                                 id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_AC3));
  };
  if (!holds(d.codecId)) {
    return Whole(plan, "the " + mux + " container cannot hold the clip's " + d.codecName + " video as it is");
  }
  if (d.h264) {
    // The clip's packets are copied byte for byte, with no step that turns start codes into
    // lengths or back, so the clip must already have the form that the container takes.
    if (ts && d.avcc) return Whole(plan, "the clip's H.264 is length-prefixed (MP4, Matroska); MPEG-TS takes start codes");
    if (!ts && !d.avcc) return Whole(plan, "the clip's H.264 has start codes (MPEG-TS); " + mux + " takes it length-prefixed");
    // One avcC states one length size for the whole stream, so the clip's and the spans' units
    // must agree on it.
    if (d.avcc && d.avc.lengthSize != 4) return Whole(plan, "the clip's H.264 NAL units have " + std::to_string(d.avc.lengthSize) + "-byte lengths");
    if (!d.sps.frameMbsOnly) return Whole(plan, "the clip's H.264 is coded as fields");
    if (d.spanSpsId < 0) return Whole(plan, "the clip leaves no parameter set id free");
    if (X264Value(d.x264, "open_gop") == "1") return Whole(plan, "the clip is coded with open groups of pictures");
    // The deepest reordering H264Options asks for, B-frames with a normal pyramid, holds back two
    // pictures.
    if (d.videoDelay > 2) return Whole(plan, "the clip reorders more than two pictures");
    if (s.crfGiven && s.crf == 0 && d.sps.profile != 244) {
      return Whole(plan, "--crf 0 (lossless) takes the High 4:4:4 profile, which the clip is not coded in");
    }
  } else {
    // With key frames alone, any frame may start or end a span, and nothing outside the title
    // needs encoding again.
    for (const PacketEntry &e : d.packets) {
      if (!e.key) return Whole(plan, "the clip's " + d.codecName + " video has pictures that are not key frames");
    }
  }
  // The sound, copied: the container must hold it as it is.
  d.sound = info.hasAudio;
  if (info.hasAudio) {
    AVCodecID audio = AV_CODEC_ID_NONE;
    // The clip's sound codec by its decoder's name.
    const AVCodecDescriptor *desc = avcodec_descriptor_get_by_name(info.audioCodec.c_str());
    // A name that matches no codec leaves the id at none, which counts as sound the container
    // cannot hold.
    if (desc != nullptr) audio = desc->id;
    if (audio == AV_CODEC_ID_NONE || !holds(audio)) {
      return Whole(plan, "the " + mux + " container cannot hold the clip's " + info.audioCodec + " sound as it is");
    }
  }
  refusal = OrderFrames(&d, *clip, s.fps.num, s.fps.den);
  if (!refusal.empty()) return Whole(plan, refusal);

  // The spans: each title's frames, widened to clean cuts for codecs that predict.
  const int64_t n = static_cast<int64_t>(d.packets.size());
  std::vector<int64_t> cutFrames;  // frames a clean cut starts, ascending
  std::vector<size_t> cutPackets;
  for (size_t i = 0; i < d.packets.size(); ++i) {
    if (d.packets[i].cleanCut) {
      cutFrames.push_back(d.frameOfPacket[i]);
      cutPackets.push_back(i);
    }
  }
  std::vector<SplicedSpan> spans;
  // Example with cuts at 0, 50 and 100 in a clip of 150 frames: a title at 60 lasting 20 covers 60
  // to 79. The last cut at or before 60 is 50 and the first one after 79 is 100, so the span is
  // [50, 100).
  for (const TitleSpan &t : request.titles) {
    if (t.length <= 0) continue;
    // A title that starts beyond the clip takes in the clip's last group of pictures, so that the
    // span still begins at a cut.
    const int64_t start = std::clamp<int64_t>(t.start, 0, n - 1);
    const int64_t last = t.start + t.length - 1;
    auto at = std::upper_bound(cutFrames.begin(), cutFrames.end(), start);
    SplicedSpan span;
    span.first = *(at - 1);
    auto after = std::upper_bound(cutFrames.begin(), cutFrames.end(), last);
    // With no cut after the title, the span runs to the end of the clip or of the title, whichever
    // is later. In the same clip, a title over frames 140 to 169 gives [100, 170).
    span.end = after == cutFrames.end() ? std::max(n, last + 1) : *after;
    spans.push_back(span);
  }
  std::sort(spans.begin(), spans.end(), [](const SplicedSpan &a, const SplicedSpan &b) { return a.first < b.first; });
  for (const SplicedSpan &span : spans) {
    // Spans that overlap or just touch become one, so [50, 100) and [100, 150) are encoded
    // together as [50, 150). The sort above makes comparing with the last span enough.
    if (!plan->spans.empty() && span.first <= plan->spans.back().end) {
      plan->spans.back().end = std::max(plan->spans.back().end, span.end);
    } else {
      plan->spans.push_back(span);
    }
  }
  for (const SplicedSpan &span : plan->spans) {
    // A span starts at a cut by construction, so the search hits it exactly. At a cut, packets
    // before it show earlier and packets from it on show later; the packets between two cuts are
    // therefore just the frames between them, although their order inside differs.
    const size_t firstPacket = cutPackets[static_cast<size_t>(
        std::lower_bound(cutFrames.begin(), cutFrames.end(), span.first) - cutFrames.begin())];
    auto endAt = std::lower_bound(cutFrames.begin(), cutFrames.end(), span.end);
    // A span that ends past the last cut replaces the clip's packets to the end.
    const size_t endPacket = endAt == cutFrames.end() ? d.packets.size() : cutPackets[endAt - cutFrames.begin()];
    d.packetSpans.push_back({firstPacket, endPacket});
  }
  d.seconds = static_cast<double>(n) * s.fps.den / s.fps.num;
  // The spans' quality: the clip's, from its bit rate where it is, unless --crf says.
  if (!s.crfGiven && d.h264) {
    int64_t bytes = 0, frames = 0;
    for (size_t k = 0; k < plan->spans.size(); ++k) {
      for (size_t i = d.packetSpans[k].first; i < d.packetSpans[k].second; ++i) bytes += d.packets[i].size;
      frames += static_cast<int64_t>(d.packetSpans[k].second - d.packetSpans[k].first);
    }
    // With no packets in the spans to measure, the whole clip's average is taken, which also
    // avoids dividing by zero.
    if (frames == 0) {
      bytes = d.bytes;
      frames = n;
    }
    // libx264 at CRF 23 spends about 0.08 bits a pixel; six steps of CRF halve or double it.
    const double bitsPerPixel = 8.0 * static_cast<double>(bytes) / (static_cast<double>(frames) * info.width * info.height);
    // At 0.16 bits a pixel, log2(0.16 / 0.08) is 1 and the CRF is 17; at 0.04 it is 29. The floor
    // of 1e-6 keeps the logarithm finite, and the result is held between 10 and 35.
    const double crf = 23.0 - 6.0 * std::log2(std::max(bitsPerPixel, 1e-6) / 0.08);
    plan->crf = static_cast<int>(std::lround(std::clamp(crf, 10.0, 35.0)));
  }
  plan->method = d.h264 ? (mp4 ? "avcC" : "in-band") : "intra";
  plan->splice = true;
  plan->detail = detail;
  return Status::Ok();
}

namespace {

// Removes the temporary files on whichever path RenderSpliced leaves by. It is declared there
// before the inputs and the muxer, so it is destroyed after they have closed their files.
struct TempFiles {
  std::vector<std::string> names;
  ~TempFiles() {
    for (const std::string &n : names) unlink(n.c_str());
  }
};

// What libx264 needs to code a span the clip's way.
void H264Options(const SplicePlan::Detail &d, const SplicePlan &plan, SpliceSpoil spoil, EncodeOptions *e) {
  // Turns the profile number of the clip's SPS into libx264's name for it. A number outside this
  // list ends up as high444; for length-prefixed clips RenderSpliced later compares the span's
  // profile with the clip's and falls back if they differ.
  const char *profile = d.sps.profile == 66 ? "baseline" : d.sps.profile == 77 ? "main"
                      : d.sps.profile == 100 ? "high" : d.sps.profile == 110 ? "high10"
                      : d.sps.profile == 122 ? "high422" : "high444";
  e->encoderOptions.push_back({"profile", profile});
  char level[16];
  // The SPS holds the level times ten, so 31 becomes "3.1".
  std::snprintf(level, sizeof level, "%d.%d", d.sps.level / 10, d.sps.level % 10);
  e->encoderOptions.push_back({"level", level});
  int bframes = 0;
  std::string pyramid = "none";
  const std::string b = X264Value(d.x264, "bframes"), p = X264Value(d.x264, "b_pyramid");
  // The clip's recorded options say best how it reorders pictures. Without them the reordering
  // depth has to do: one picture held back suggests plain B-frames, two suggest B-frames used as
  // references.
  if (!b.empty()) {
    bframes = std::atoi(b.c_str());
    pyramid = p == "2" ? "normal" : p == "1" ? "strict" : "none";
  } else if (d.videoDelay >= 1) {
    bframes = 3;
    pyramid = d.videoDelay >= 2 ? "normal" : "none";
  }
  // The test hook turns reordering off where the clip has it and on where it has none.
  if (spoil == SpliceSpoil::kReorderDepth) {
    bframes = bframes > 0 ? 0 : 3;
    pyramid = bframes > 0 ? "normal" : "none";
  }
  // The separate id keeps both parameter sets valid side by side, and closed groups keep the
  // span's pictures from referring across its ends.
  std::string params = "sps-id=" + std::to_string(d.spanSpsId) + ":bframes=" + std::to_string(bframes) +
                       ":b-pyramid=" + pyramid + ":open-gop=0";
  if (!d.x264.empty()) {
    // These two tools are on by default at higher profiles, so they are named only when the clip
    // went without them.
    const std::string cabac = X264Value(d.x264, "cabac"), dct = X264Value(d.x264, "8x8dct");
    if (cabac == "0") params += ":no-cabac=1";
    if (dct == "0") params += ":no-8x8dct=1";
    const std::string keyint = X264Value(d.x264, "keyint");
    if (!keyint.empty() && keyint != "infinite") params += ":keyint=" + keyint;
  }
  e->encoderOptions.push_back({"x264-params", params});
  e->crf = plan.crf;
}

// A span's packets as encoded, read back from its file.
struct SpanFile {
  InputPtr in;
  // Belongs to the input above and is valid only as long as that is open.
  AVStream *stream = nullptr;
  Bytes extradata;
};

Status OpenSpanFile(const std::string &name, SpanFile *out) {
  AVFormatContext *raw = nullptr;
  int r = OpenClipInput(&raw, name);
  out->in.reset(raw);
  if (r < 0) return Status::Error("cannot read the re-encoded span back: " + AvErrorText(r));
  if ((r = avformat_find_stream_info(raw, nullptr)) < 0) return Status::Error("cannot read the re-encoded span back: " + AvErrorText(r));
  for (unsigned i = 0; i < raw->nb_streams; ++i) {
    // The first video stream is the span; anything else in the file is skipped.
    if (raw->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && out->stream == nullptr) {
      out->stream = raw->streams[i];
    } else {
      raw->streams[i]->discard = AVDISCARD_ALL;
    }
  }
  if (out->stream == nullptr) return Status::Error("the re-encoded span has no video", kHostInternalError);
  const AVCodecParameters *par = out->stream->codecpar;
  if (par->extradata != nullptr) out->extradata.assign(par->extradata, par->extradata + par->extradata_size);
  return Status::Ok();
}

}  // namespace

// There are three outcomes. An error Status is a real failure. Ok with a text in fellBack means
// that the splice did not work out and the clip has to be rendered whole. Ok with fellBack empty
// means that the output is in place. The output is built under a temporary name, so the first two
// leave the target as it was.
Status RenderSpliced(const SplicePlan &plan, const SpliceJob &job, const SpanRenderer &render,
                     std::string *fellBack, RenderCounts *countsOut) {
  fellBack->clear();
  RenderCounts counts;
  counts.total = plan.ReencodedFrames();
  const SplicePlan::Detail &d = *plan.detail;
  OutputFile target;
  Status s = InspectOutput(d.target, &target);
  if (!s.ok()) return s;
  TempFiles temps;
  std::string output;
  s = MakeTempBeside(target, &output);
  if (!s.ok()) return s;
  temps.names.push_back(output);
  auto interrupted = [&] { return job.render.cancel != nullptr && *job.render.cancel != 0; };

  // The clip, opened now for its packets and its other tracks: a clip renamed over meanwhile is
  // still read as it was, as the spans' pictures are.
  AVFormatContext *rawClip = nullptr;
  int r = OpenClipInput(&rawClip, d.clip);
  InputPtr clipIn(rawClip);
  if (r < 0) return Status::Error("cannot open clip " + d.clip + " again: " + AvErrorText(r));
  if ((r = avformat_find_stream_info(rawClip, nullptr)) < 0) return Status::Error("cannot read the streams of " + d.clip + ": " + AvErrorText(r));
  // The other tracks get a reader of their own, since they are read at a different pace from the
  // video packets.
  AVFormatContext *rawOthers = nullptr;
  r = avformat_open_input(&rawOthers, d.clip.c_str(), nullptr, nullptr);
  std::unique_ptr<AVFormatContext, FormatCloser> others(rawOthers);
  if (r < 0) return Status::Error("cannot open clip " + d.clip + " again: " + AvErrorText(r));

  // 1. Each span drawn and encoded on its own, into a file beside the output.
  // Each in a container that takes its packets as the output does: QuickTime for ProRes and
  // DNxHD (Matroska gives them a header of its own), MP4 for length-prefixed H.264, MPEG-TS for
  // H.264 with start codes, Matroska for the rest.
  const bool quickTime = d.codecName == "prores" || d.codecName == "dnxhd";
  const char *spanFormat = !d.h264 ? (quickTime ? "mov" : "matroska") : d.avcc ? "mp4" : "mpegts";
  const char *spanExt = !d.h264 ? (quickTime ? ".mov" : ".mkv") : d.avcc ? ".mp4" : ".ts";
  std::map<int64_t, FramePtr> drawn;  // the first and last picture of each span
  std::vector<std::string> spanFiles;
  for (size_t k = 0; k < plan.spans.size(); ++k) {
    const SplicedSpan &span = plan.spans[k];
    EncodeOptions e = job.encode;
    e.target = output + "." + std::to_string(k) + spanExt;
    e.format = spanFormat;
    e.sampleRate = 0;
    // A span's file takes none of the clip's other tracks; they are copied once, when the output
    // is put together.
    e.carry = CarryOptions{};
    e.carry.note = nullptr;
    if (d.h264) H264Options(d, plan, job.spoil, &e);
    if (d.codecName == "dnxhd" || d.codecName == "mjpeg") {
      // Their quality by bit rate: the clip's.
      const int64_t rate = std::llround(8.0 * static_cast<double>(d.bytes) / std::max(d.seconds, 1e-3));
      e.encoderOptions.push_back({"b", std::to_string(rate)});
    }
    // Listed before the encoder runs, so that a file left half written by a failure is removed
    // too.
    temps.names.push_back(e.target);
    ClipRenderOptions spanRender = job.render;
    spanRender.first = span.first;
    spanRender.end = span.end;
    // Each span counts its own frames from zero. Adding what earlier spans wrote keeps the
    // reported totals rising over the whole render.
    const int64_t before = counts.written;
    spanRender.progress = [&](const RenderCounts &c) {
      counts.decoded = before + c.decoded;
      counts.drawn = before + c.drawn;
      counts.written = before + c.written;
      if (job.render.progress) job.render.progress(counts);
    };
    spanRender.handed = [&](int64_t host, const AVFrame &picture) {
      // Only the pictures next to the joins are kept, for the check at the end. Cloning takes a
      // reference to the picture's buffers, so it outlives this call without its pixels being
      // copied.
      if (host != span.first && host != span.end - 1) return;
      FramePtr copy(av_frame_clone(&picture));
      if (copy) drawn[host] = std::move(copy);
    };
    s = render(e, spanRender);
    if (s.code == kHostParamError) {
      // The encoder refused the clip's coding (a level too low for it, say): the whole clip then.
      *fellBack = "the span's encoder does not take the clip's coding: " + s.message;
      return Status::Ok();
    }
    if (!s.ok()) {
      // Told of the output the user named, not of the span's file beside it.
      for (size_t at; (at = s.message.find(e.target)) != std::string::npos;) s.message.replace(at, e.target.size(), d.target);
      return s;
    }
    counts.written = before + (span.end - span.first);
    spanFiles.push_back(e.target);
  }

  // 2. The output: the clip's packets, the spans' in their place.
  for (unsigned i = 0; i < rawClip->nb_streams; ++i) {
    if (static_cast<int>(i) != d.videoStream) rawClip->streams[i]->discard = AVDISCARD_ALL;
  }
  AVStream *clipVideo = rawClip->streams[d.videoStream];

  AVFormatContext *mux = nullptr;
  // The prefix keeps a file name with a colon in it from being read as a protocol.
  const std::string url = "file:" + output;
  r = avformat_alloc_output_context2(&mux, nullptr, d.muxer.c_str(), url.c_str());
  // Refers to the muxer variable itself, so it sees later changes: once the file has been closed
  // by hand below, its pointer is null and it is not closed twice.
  struct MuxCloser {
    AVFormatContext *&mux;
    ~MuxCloser() {
      if (mux == nullptr) return;
      if (mux->pb != nullptr) avio_closep(&mux->pb);
      avformat_free_context(mux);
    }
  } muxCloser{mux};
  if (r < 0 || mux == nullptr) return Status::Error("cannot start the muxer: " + AvErrorText(r));
  AVStream *video = avformat_new_stream(mux, nullptr);
  if (video == nullptr || avcodec_parameters_copy(video->codecpar, clipVideo->codecpar) < 0) {
    return Status::Error("out of memory for the output", kHostMemoryError);
  }
  // QuickTime to QuickTime keeps the clip's sample description tag (ProRes names its profile
  // by it); elsewhere the container's own tag for the codec.
  const bool quickTimeToQuickTime = std::strstr(rawClip->iformat->name, "mov") != nullptr &&
                                    (d.muxer == "mov" || d.muxer == "mp4");
  // A tag of 0 lets the muxer pick its own.
  if (!quickTimeToQuickTime || d.h264) video->codecpar->codec_tag = 0;
  // This is only a wish. The muxer may settle on another time base when it writes the header,
  // which is why writeVideo rescales its packets.
  video->time_base = d.timeBase;
  video->avg_frame_rate = clipVideo->avg_frame_rate;
  video->sample_aspect_ratio = clipVideo->sample_aspect_ratio;
  video->disposition = clipVideo->disposition;

  // The spans' parameter sets, and the coding they must share with the clip.
  std::vector<SpanFile> spans(spanFiles.size());
  Bytes spanSps, spanPps;
  for (size_t k = 0; k < spanFiles.size(); ++k) {
    s = OpenSpanFile(spanFiles[k], &spans[k]);
    if (!s.ok()) return s;
    const AVCodecParameters *par = spans[k].stream->codecpar;
    if (par->codec_id != d.codecId || par->width != clipVideo->codecpar->width ||
        par->height != clipVideo->codecpar->height || par->format != clipVideo->codecpar->format) {
      *fellBack = "the re-encoded span is not coded as the clip (codec, size or pixel format)";
      return Status::Ok();
    }
    if (!d.h264) {
      // These codecs have one header for the whole stream, with no room for a second one, so the
      // span's must equal the clip's byte for byte.
      if (spans[k].extradata != d.extradata) {
        *fellBack = "the re-encoded frames need other " + d.codecName + " parameters than the clip's";
        return Status::Ok();
      }
      continue;
    }
    // A different depth would shift decoding times against presentation times at the joins. The
    // test hook changes the depth on purpose and so has to get past this point.
    if (job.spoil != SpliceSpoil::kReorderDepth && par->video_delay != d.videoDelay) {
      *fellBack = "the re-encoded span reorders " + std::to_string(par->video_delay) + " pictures, the clip " +
                  std::to_string(d.videoDelay);
      return Status::Ok();
    }
    // The span's SPS and PPS: from its avcC, or in band in its first packet.
    AvcConfig config;
    std::vector<Bytes> sps, pps;
    // With start codes the sets stay inside the span's packets and these lists stay empty, so the
    // comparisons below apply to length-prefixed spans.
    if (d.avcc) {
      if (!ParseAvcConfig(spans[k].extradata.data(), spans[k].extradata.size(), &config) || config.sps.size() != 1 ||
          config.pps.size() != 1) {
        *fellBack = "the re-encoded span's parameter sets do not parse";
        return Status::Ok();
      }
      sps = config.sps;
      pps = config.pps;
    }
    SpsFields f;
    if (!sps.empty() && !ParseSps(sps[0].data(), sps[0].size(), &f)) {
      *fellBack = "the re-encoded span's parameter sets do not parse";
      return Status::Ok();
    }
    // The id is compared as well: a span that came back under another id than the one set aside
    // could replace the clip's parameter set.
    if (!sps.empty() && (f.profile != d.sps.profile || f.level != d.sps.level || f.chromaFormat != d.sps.chromaFormat ||
                         f.bitDepthLuma != d.sps.bitDepthLuma || f.id != d.spanSpsId)) {
      *fellBack = "the re-encoded span's H.264 profile, level, chroma format or bit depth is not the clip's";
      return Status::Ok();
    }
    // The first span's sets speak for all of them, because the output carries just one pair beside
    // the clip's.
    if (k == 0) {
      if (!sps.empty()) {
        spanSps = sps[0];
        spanPps = pps[0];
      }
    } else if (!sps.empty() && (sps[0] != spanSps || pps[0] != spanPps)) {
      *fellBack = "the re-encoded spans' parameter sets differ from one another";
      return Status::Ok();
    }
  }
  if (d.h264 && d.avcc && !spanSps.empty() && d.muxer != "matroska") {
    // MP4 and MOV: the stream's avcC lists the clip's parameter sets and the spans'.
    AvcConfig merged = d.avc;
    merged.sps.push_back(spanSps);
    merged.pps.push_back(spanPps);
    const Bytes avcc = WriteAvcConfig(merged);
    // The copy made from the clip is replaced. The new block comes from FFmpeg's allocator, since
    // FFmpeg frees it along with the stream, and its zeroed padding is what the parsers expect
    // after the data.
    av_freep(&video->codecpar->extradata);
    video->codecpar->extradata = static_cast<uint8_t *>(av_mallocz(avcc.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (video->codecpar->extradata == nullptr) return Status::Error("out of memory for the output", kHostMemoryError);
    std::memcpy(video->codecpar->extradata, avcc.data(), avcc.size());
    video->codecpar->extradata_size = static_cast<int>(avcc.size());
  }

  CarriedStreams carried;
  CarryOptions carry = job.encode.carry;
  carry.clip = d.clip;
  carry.videoStream = d.videoStream;
  carry.audioStream = -1;  // the sound is copied with the other tracks
  carry.note = job.encode.note;
  // The time of the first frame shown is taken off the video times, so the output starts at 0. The
  // other tracks get the same start in seconds to stay in step with the picture.
  const int64_t shift = d.framePts.front();
  carry.startSeconds = static_cast<double>(shift) * av_q2d(d.timeBase);
  // Releasing the reader hands it over: from here on this function no longer closes it.
  s = carried.Open(carry, mux, video, nullptr, others.release());
  if (!s.ok()) return s;
  if (!(mux->oformat->flags & AVFMT_NOFILE)) {
    r = avio_open(&mux->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) return ExplainMissingFolder(d.target, Status::Error("cannot write " + d.target + ": " + AvErrorText(r)));
  }
  AVDictionary *muxOptions = nullptr;
  // The index where the clip had it: first for a clip made to play while it downloads (which
  // costs writing the file twice), else after the media, as copying it needs.
  if ((d.muxer == "mp4" || d.muxer == "mov") && IndexComesFirst(d.clip)) av_dict_set(&muxOptions, "movflags", "+faststart", 0);
  r = avformat_write_header(mux, &muxOptions);
  // The muxer leaves the options it did not use in the dictionary, so it is freed whether or not
  // the header was written.
  av_dict_free(&muxOptions);
  if (r < 0) return Status::Error("cannot start " + d.target + ": " + AvErrorText(r));

  PacketPtr pkt(av_packet_alloc());
  if (!pkt) return Status::Error("out of memory for a packet", kHostMemoryError);
  // Shared by copied and re-encoded packets, so that the order is checked across the joins and not
  // only within one source.
  int64_t lastDts = INT64_MIN;
  // The one way for a video packet into the output. It checks the decoding order, lets the other
  // tracks catch up, converts the times and hands the packet over. Status code 1 is a private sign
  // between this lambda and the next for a splice that does not work, as opposed to a failure to
  // write.
  auto writeVideo = [&](AVPacket *p, bool copied) -> Status {
    if (p->dts != AV_NOPTS_VALUE && lastDts != INT64_MIN && p->dts <= lastDts) {
      return Status::Error("decoding times would not increase across a join", 1);
    }
    if (!copied && p->dts != AV_NOPTS_VALUE && p->pts < p->dts) return Status::Error("a re-encoded picture would show before it is decoded", 1);
    if (p->dts != AV_NOPTS_VALUE) lastDts = p->dts;
    const double at = static_cast<double>(p->dts != AV_NOPTS_VALUE ? p->dts : p->pts) * av_q2d(d.timeBase);
    // The other tracks are brought up to this packet's time first, which keeps sound and picture
    // interleaved in the file.
    Status c = carried.WriteUpTo(at, mux);
    if (!c.ok()) return c;
    // Counted before the write, because the muxer takes the packet's contents and leaves it blank.
    if (copied) counts.copied += p->size;
    av_packet_rescale_ts(p, d.timeBase, video->time_base);
    p->stream_index = video->index;
    p->pos = -1;
    const int w = av_interleaved_write_frame(mux, p);
    av_packet_unref(p);
    if (w < 0) return Status::Error("cannot write " + d.target + ": " + AvErrorText(w));
    return Status::Ok();
  };
  auto fail = [&](const Status &why) -> Status {
    if (why.code == 1) {
      *fellBack = why.message;
      return Status::Ok();
    }
    return why;
  };

  size_t position = 0;  // in the clip's video packets, decode order
  size_t spanIndex = 0;
  bool dropped = false;
  // Walks the clip's video packets in decode order. At the first packet of a span the span's file
  // is played in, the clip's packets for it are read and thrown away, and copying goes on after
  // them. The clip's reader and the position move together throughout.
  while (position < d.packets.size() || spanIndex < d.packetSpans.size()) {
    if (interrupted()) return Status::Error("interrupted", kRenderInterrupted);
    if (spanIndex < d.packetSpans.size() && position == d.packetSpans[spanIndex].first) {
      // The span's packets, on the clip's clock.
      SpanFile &span = spans[spanIndex];
      const SplicedSpan &frames = plan.spans[spanIndex];
      const AVRational tb = span.stream->time_base;
      // The span's file has a time base of its own, so times are turned into frame counts here and
      // then back into the clip's ticks.
      const double spanStep = static_cast<double>(plan.fpsDen) * tb.den / (static_cast<double>(plan.fpsNum) * tb.num);
      int64_t zero = AV_NOPTS_VALUE;
      bool firstPacket = true;
      int64_t count = 0;
      while ((r = av_read_frame(span.in.get(), pkt.get())) >= 0) {
        if (pkt->stream_index != span.stream->index) {
          av_packet_unref(pkt.get());
          continue;
        }
        if (zero == AV_NOPTS_VALUE) zero = pkt->pts;  // the span's first packet shows first
        const double ptsFrames = static_cast<double>(pkt->pts - zero) / spanStep;
        const double dtsFrames = pkt->dts == AV_NOPTS_VALUE ? ptsFrames : static_cast<double>(pkt->dts - zero) / spanStep;
        // Half a frame either way is the reach of the rounding below: for a span of 50 frames,
        // values from -0.5 to 49.5 are let through.
        if (ptsFrames < -0.5 || ptsFrames > static_cast<double>(frames.end - frames.first) - 0.5) {
          *fellBack = "a re-encoded picture falls outside its span";
          return Status::Ok();
        }
        const int64_t frame = frames.first + std::llround(ptsFrames);
        // Each picture takes the stored time of the clip's frame it replaces, with whatever
        // rounding that has, so no drift builds up towards the join.
        pkt->pts = d.PtsOfFrame(frame) - shift;
        // Decoding times count from the span's first frame and may lie before it. With that frame
        // at 25600, a step of 512 and a packet decoded two frames early, the result is 25600 -
        // 1024 = 24576.
        pkt->dts = d.PtsOfFrame(frames.first) - shift + std::llround(dtsFrames * d.step);
        if (firstPacket && d.h264 && d.muxer == "matroska" && !spanSps.empty()) {
          // Matroska: the span's parameter sets in band, before its first picture.
          const Bytes head = LengthPrefixed({spanSps, spanPps}, d.avc.lengthSize);
          // The sets go in front of the picture data, so a larger packet is made and the times,
          // flags and duration are carried over by hand.
          PacketPtr joined(av_packet_alloc());
          if (!joined || av_new_packet(joined.get(), static_cast<int>(head.size()) + pkt->size) < 0) {
            return Status::Error("out of memory for a packet", kHostMemoryError);
          }
          std::memcpy(joined->data, head.data(), head.size());
          std::memcpy(joined->data + head.size(), pkt->data, static_cast<size_t>(pkt->size));
          joined->pts = pkt->pts;
          joined->dts = pkt->dts;
          joined->flags = pkt->flags;
          joined->duration = pkt->duration;
          av_packet_unref(pkt.get());
          av_packet_move_ref(pkt.get(), joined.get());
        }
        firstPacket = false;
        ++count;
        pkt->duration = std::llround(d.step);
        if (job.spoil == SpliceSpoil::kDropPacket && !dropped && count == (frames.end - frames.first) / 2 + 1) {
          dropped = true;  // the test hook: a picture of the span lost on purpose
          av_packet_unref(pkt.get());
          continue;
        }
        s = writeVideo(pkt.get(), false);
        if (!s.ok()) return fail(s);
      }
      if (r != AVERROR_EOF) return Status::Error("cannot read the re-encoded span back: " + AvErrorText(r));
      // A picture dropped by the test hook was counted already, so it passes here and is left for
      // the check of the joins.
      if (count != frames.end - frames.first) {
        *fellBack = "the re-encoded span holds " + std::to_string(count) + " pictures, not " +
                    std::to_string(frames.end - frames.first);
        return Status::Ok();
      }
      // Skip the clip's packets the span stands for.
      const size_t end = d.packetSpans[spanIndex].second;
      // Only video packets move the position; those of other streams that still turn up are thrown
      // away without being counted.
      while (position < end) {
        r = av_read_frame(clipIn.get(), pkt.get());
        if (r < 0) return Status::Error("cannot read " + d.clip + ": " + AvErrorText(r));
        if (pkt->stream_index == d.videoStream) ++position;
        av_packet_unref(pkt.get());
      }
      ++spanIndex;
      continue;
    }
    if (position >= d.packets.size()) break;
    r = av_read_frame(clipIn.get(), pkt.get());
    if (r < 0) return Status::Error("cannot read " + d.clip + ": " + AvErrorText(r));
    if (pkt->stream_index != d.videoStream) {
      av_packet_unref(pkt.get());
      continue;
    }
    // The sizes were noted during planning, and a packet that differs shows that the file is no
    // longer the one the plan was made for.
    if (pkt->size != d.packets[position].size) return Status::Error(d.clip + " changed while it was read");
    ++position;
    if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= shift;
    if (pkt->dts != AV_NOPTS_VALUE) pkt->dts -= shift;
    s = writeVideo(pkt.get(), true);
    if (!s.ok()) return fail(s);
    // Copying is quick, so progress is reported once every 64 packets.
    if (job.render.progress && (position & 63) == 0) job.render.progress(counts);
  }
  // Nothing can follow the trailer, so this is the last call for the other tracks.
  s = carried.WriteUpTo(-1, mux);
  if (!s.ok()) return s;
  r = av_write_trailer(mux);
  if (r < 0) return Status::Error("cannot finish " + d.target + ": " + AvErrorText(r));
  // Closing writes out what is still buffered, so the check and the move below work with the
  // finished file.
  if (mux->pb != nullptr) avio_closep(&mux->pb);
  if (job.render.progress) job.render.progress(counts);

  // 3. The joins checked, then the output into place.
  if (job.verify) {
    SpliceCheck check;
    check.clip = d.clip;
    // The check reads the temporary file, so an output with a bad join does not get as far as the
    // target.
    check.output = output;
    check.spans = plan.spans;
    check.alignFirstPictures = true;  // the output starts at 0, and a muxer may delay it further
    check.drawn = [&](int64_t index) -> const AVFrame * {
      auto it = drawn.find(index);
      return it == drawn.end() ? nullptr : it->second.get();
    };
    const std::string why = CheckSplices(check);
    if (!why.empty()) {
      *fellBack = why;
      return Status::Ok();
    }
  }
  s = MoveIntoPlace(output, target);
  if (!s.ok()) return s;
  // The output was the first name listed. It now has its final name and is no longer ours to
  // remove, while the span files stay listed and are deleted on return.
  temps.names.erase(temps.names.begin());
  // The summary speaks of the output's frames.
  counts.written = std::max(static_cast<int64_t>(d.packets.size()), plan.spans.back().end);
  if (countsOut != nullptr) *countsOut = counts;
  return Status::Ok();
}

}  // namespace titlefx::studio

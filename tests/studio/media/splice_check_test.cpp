// The check of a spliced output's joins, on splices made here from clips FFmpeg's encoders make:
// correct splices (copied groups of pictures around a span taken from an encode of the drawn
// pictures at the same settings) hold; outputs spoiled on purpose give the reason and the place.
// And the clean cut points of clips with closed and open groups of pictures.
#include "studio/media/splice_check.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "studio/media/media_input.h"
#include "studio/media/media_libraries.h"
#include "studio/media/video_decoder.h"
#include "tests/studio/support/video_test_clips.h"

namespace titlefx::studio {
namespace {

using testing::ClipRecipe;
using testing::MakeClip;
using testing::RunProgram;
using testing::TestDir;

class QuietFfmpeg : public ::testing::Environment {
 public:
  void SetUp() override { av_log_set_level(AV_LOG_QUIET); }
};
const auto *const kQuiet = ::testing::AddGlobalTestEnvironment(new QuietFfmpeg);

constexpr int kFrames = 100;  // 4 s at 25 fps
constexpr int kGop = 25;

// The encoder settings every file of one kind shares, so that a span from one splices into another.
std::vector<std::string> EncoderArgs(const std::string &kind) {
  if (kind == "mjpeg") return {"-c:v", "mjpeg", "-q:v", "2", "-pix_fmt", "yuvj420p"};
  return {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", std::to_string(kGop), "-bf", "2", "-preset", "veryfast",
          "-crf", "20", "-x264-params", "scenecut=0"};
}

std::string Extension(const std::string &kind) { return kind == "mjpeg" ? ".mov" : ".mp4"; }

// The clip of a kind: testsrc2, 128x96, 25 fps, kFrames frames, no sound; "h264-long" is a minute
// of it at 64x48.
std::string Clip(const std::string &kind) {
  ClipRecipe recipe;
  const bool longer = kind == "h264-long";
  recipe.name = kind + "-clip" + Extension(kind);
  recipe.width = longer ? 64 : 128;
  recipe.height = longer ? 48 : 96;
  recipe.seconds = longer ? 60 : kFrames / 25.0;
  recipe.audio = false;
  recipe.gop = kGop;
  recipe.videoCodec = kind == "mjpeg" ? "mjpeg" : "libx264";
  recipe.pixelFormat = kind == "mjpeg" ? "yuvj420p" : "yuv420p";
  if (kind == "mjpeg") recipe.extra = {"-q:v", "2"};
  return MakeClip(recipe);
}

// An encode of the clip's decoded pictures through `filter` at the clip's settings (once).
std::string Derived(const std::string &kind, const std::string &name, const std::string &filter,
                    const std::vector<std::string> &more = {}) {
  static std::mutex mutex;
  static std::map<std::string, std::string> made;
  const std::string clip = Clip(kind);
  std::lock_guard<std::mutex> lock(mutex);
  const std::string path = TestDir() + "/" + kind + "-" + name + Extension(kind);
  if (made.count(path)) return made[path];
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", clip, "-vf", filter};
  argv.insert(argv.end(), more.begin(), more.end());
  for (const std::string &a : EncoderArgs(kind)) argv.push_back(a);
  argv.push_back(path);
  std::string ignored;
  made[path] = RunProgram(argv, &ignored) == 0 ? path : "";
  return made[path];
}

// The pictures drawn over the span: the clip's, upside down (what `vflip` hands the encoder).
std::string Flipped(const std::string &kind) { return Derived(kind, "flipped", "vflip"); }
// Another picture altogether, at the same settings.
std::string Other(const std::string &kind) { return Derived(kind, "other", "negate"); }

struct FormatCloser {
  void operator()(AVFormatContext *f) const { CloseClipInput(&f); }
};

struct Packet {
  std::vector<uint8_t> data;
  int64_t pts = 0;
  int64_t dts = 0;
  int64_t duration = 0;
  int flags = 0;
};

// A file's video packets in decoding order, with the file kept open for its stream's header.
struct Track {
  std::unique_ptr<AVFormatContext, FormatCloser> format;
  AVStream *stream = nullptr;
  std::vector<Packet> packets;
  int64_t ticksPerFrame = 0;
  int64_t firstPts = 0;
};

bool ReadTrack(const std::string &path, Track *track) {
  if (!RequireMediaLibraries().ok()) return false;
  AVFormatContext *format = nullptr;
  if (OpenClipInput(&format, path) < 0) return false;
  track->format.reset(format);
  if (avformat_find_stream_info(format, nullptr) < 0) return false;
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return false;
  track->stream = format->streams[index];
  track->packets.clear();
  AVPacket *p = av_packet_alloc();
  while (p != nullptr && av_read_frame(format, p) >= 0) {
    if (p->stream_index == index) {
      Packet k;
      k.data.assign(p->data, p->data + p->size);
      k.pts = p->pts;
      k.dts = p->dts;
      k.duration = p->duration;
      k.flags = p->flags;
      track->packets.push_back(std::move(k));
    }
    av_packet_unref(p);
  }
  av_packet_free(&p);
  track->ticksPerFrame = av_rescale_q(1, {1, 25}, track->stream->time_base);
  track->firstPts = INT64_MAX;
  for (const Packet &k : track->packets) track->firstPts = std::min(track->firstPts, k.pts);
  return !track->packets.empty();
}

// Writes `packets` (timestamps in `header`'s time base) as the video of a new file whose stream
// header is `header`'s.
bool WriteTrack(const std::string &path, const Track &header, const std::vector<Packet> &packets) {
  AVFormatContext *out = nullptr;
  if (avformat_alloc_output_context2(&out, nullptr, nullptr, path.c_str()) < 0) return false;
  bool ok = false;
  AVStream *st = avformat_new_stream(out, nullptr);
  if (st != nullptr && avcodec_parameters_copy(st->codecpar, header.stream->codecpar) >= 0) {
    st->codecpar->codec_tag = 0;
    st->time_base = header.stream->time_base;
    if (avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0) {
      ok = avformat_write_header(out, nullptr) >= 0;
      AVPacket *p = av_packet_alloc();
      for (size_t i = 0; ok && p != nullptr && i < packets.size(); ++i) {
        const Packet &k = packets[i];
        AVBufferRef *buffer = av_buffer_alloc(k.data.size() + AV_INPUT_BUFFER_PADDING_SIZE);
        if (buffer == nullptr) {
          ok = false;
          break;
        }
        std::memcpy(buffer->data, k.data.data(), k.data.size());
        std::memset(buffer->data + k.data.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
        p->buf = buffer;
        p->data = buffer->data;
        p->size = static_cast<int>(k.data.size());
        p->pts = k.pts;
        p->dts = k.dts;
        p->duration = k.duration;
        p->flags = k.flags;
        p->stream_index = 0;
        av_packet_rescale_ts(p, header.stream->time_base, st->time_base);
        ok = av_interleaved_write_frame(out, p) >= 0;
        av_packet_unref(p);
      }
      av_packet_free(&p);
      if (av_write_trailer(out) < 0) ok = false;
      avio_closep(&out->pb);
    }
  }
  avformat_free_context(out);
  return ok;
}

// The packets of the groups of pictures (runs from a key packet, in decoding order) whose key
// frame lies in clip frames [first, end), counted on the clip's clock.
std::vector<Packet> Groups(const Track &track, const Track &clip, int64_t first, int64_t end) {
  std::vector<Packet> taken;
  bool in = false;
  for (const Packet &k : track.packets) {
    if (k.flags & AV_PKT_FLAG_KEY) {
      const int64_t frame = (k.pts - clip.firstPts) / clip.ticksPerFrame;
      in = frame >= first && frame < end;
    }
    if (in) taken.push_back(k);
  }
  return taken;
}

struct Replacement {
  std::string source;  // a file on the clip's timeline (same time base and start)
  int64_t first, end;  // the clip frames whose groups of pictures come from it
};

// The clip's packets with the groups of pictures of each replacement taken from its source.
std::vector<Packet> Splice(const Track &clip, const std::vector<Replacement> &replacements) {
  std::vector<Packet> out;
  size_t next = 0;
  bool inside = false;
  for (const Packet &k : clip.packets) {
    if (k.flags & AV_PKT_FLAG_KEY) {
      const int64_t frame = (k.pts - clip.firstPts) / clip.ticksPerFrame;
      inside = false;
      for (const Replacement &r : replacements) inside = inside || (frame >= r.first && frame < r.end);
      if (inside && next < replacements.size() && frame >= replacements[next].first) {
        Track source;
        EXPECT_TRUE(ReadTrack(replacements[next].source, &source)) << replacements[next].source;
        EXPECT_EQ(source.stream->time_base.den, clip.stream->time_base.den);
        for (Packet &p : Groups(source, clip, replacements[next].first, replacements[next].end)) out.push_back(p);
        ++next;
      }
    }
    if (!inside) out.push_back(k);
  }
  return out;
}

// Where a spoiling step acts: the positions (in decoding order) of the packets shown in frames.
int64_t PacketOf(const std::vector<Packet> &packets, const Track &clip, int64_t frame) {
  for (size_t i = 0; i < packets.size(); ++i) {
    if (packets[i].pts == clip.firstPts + frame * clip.ticksPerFrame) return static_cast<int64_t>(i);
  }
  ADD_FAILURE() << "no packet shows frame " << frame;
  return 0;
}

// The pictures drawn, as the encoder was given them: the clip's decoded pictures upside down.
class DrawnPictures {
 public:
  explicit DrawnPictures(const std::string &clip) {
    Status s = VideoDecoder::Open(clip, &decoder_, 1);
    EXPECT_TRUE(s.ok()) << s.message;
  }
  ~DrawnPictures() {
    for (auto &entry : pictures_) av_frame_free(&entry.second);
  }
  const AVFrame *operator()(int64_t index) {
    asked_.push_back(index);
    if (decoder_ == nullptr) return nullptr;
    AVFrame *&flipped = pictures_[index];
    if (flipped != nullptr) return flipped;
    Picture picture;
    if (!decoder_->Frame(index, &picture).ok()) return nullptr;
    flipped = av_frame_alloc();
    flipped->format = picture->format;
    flipped->width = picture->width;
    flipped->height = picture->height;
    if (av_frame_get_buffer(flipped, 0) < 0) return nullptr;
    // Planes 1 and 2 are chroma at half height for the 4:2:0 clips here.
    for (int p = 0; p < 3; ++p) {
      const int rows = p == 0 ? picture->height : (picture->height + 1) / 2;
      const int bytes = p == 0 ? picture->width : (picture->width + 1) / 2;
      for (int y = 0; y < rows; ++y) {
        std::memcpy(flipped->data[p] + static_cast<ptrdiff_t>(y) * flipped->linesize[p],
                    picture->data[p] + static_cast<ptrdiff_t>(rows - 1 - y) * picture->linesize[p],
                    static_cast<size_t>(bytes));
      }
    }
    return flipped;
  }
  const std::vector<int64_t> &asked() const { return asked_; }

 private:
  std::unique_ptr<VideoDecoder> decoder_;
  std::map<int64_t, AVFrame *> pictures_;
  std::vector<int64_t> asked_;
};

std::string Check(const std::string &kind, const std::string &output, const std::vector<SplicedSpan> &spans,
                  std::vector<int64_t> *asked = nullptr) {
  DrawnPictures drawn(Clip(kind));
  SpliceCheck check;
  check.clip = Clip(kind);
  check.output = output;
  check.spans = spans;
  check.drawn = [&drawn](int64_t index) { return drawn(index); };
  std::string why = CheckSplices(check);
  if (asked != nullptr) *asked = drawn.asked();
  return why;
}

struct Case {
  const char *name;
  std::string kind;            // "h264" or "mjpeg"
  std::string container;       // the output's extension
  std::vector<SplicedSpan> spans;
};

std::vector<Replacement> FlippedSpans(const Case &c) {
  std::vector<Replacement> out;
  for (const SplicedSpan &s : c.spans) out.push_back({Flipped(c.kind), s.first, s.end});
  return out;
}

TEST(SpliceCheckTest, CorrectSplicesHold) {
  const Case cases[] = {
      {"one group of pictures in the middle", "h264", ".mp4", {{25, 50}}},
      {"at the start, and two groups at the end", "h264", ".mp4", {{0, 25}, {50, 100}}},
      {"two spans, one group between them", "h264", ".mp4", {{25, 50}, {75, 100}}},
      {"into Matroska's millisecond clock", "h264", ".mkv", {{25, 75}}},
      {"intra-only, a few frames", "mjpeg", ".mov", {{10, 15}}},
      {"intra-only, the first and the last frame", "mjpeg", ".mov", {{0, 1}, {99, 100}}},
      {"intra-only, adjacent to each other's groups", "mjpeg", ".mov", {{10, 12}, {13, 14}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(Clip(c.kind).empty());
    ASSERT_FALSE(Flipped(c.kind).empty());
    Track clip;
    ASSERT_TRUE(ReadTrack(Clip(c.kind), &clip));
    const std::string output = TestDir() + "/good-" + std::to_string(&c - cases) + c.container;
    ASSERT_TRUE(WriteTrack(output, clip, Splice(clip, FlippedSpans(c))));
    std::vector<int64_t> asked;
    EXPECT_EQ(Check(c.kind, output, c.spans, &asked), "");
    // The pictures drawn it compared with: each span's first and last.
    for (const SplicedSpan &s : c.spans) {
      EXPECT_NE(std::find(asked.begin(), asked.end(), s.first), asked.end()) << s.first;
      EXPECT_NE(std::find(asked.begin(), asked.end(), s.end - 1), asked.end()) << s.end - 1;
    }
  }
}

TEST(SpliceCheckTest, SeeksToTheJoinsRatherThanDecodingTheClip) {
  // A minute (1500 frames) with a span of one group of pictures in the middle: the check decodes
  // the groups around the joins in both files, not the whole of either.
  const std::string kind = "h264-long";
  ASSERT_FALSE(Clip(kind).empty());
  ASSERT_FALSE(Flipped(kind).empty());
  Track clip;
  ASSERT_TRUE(ReadTrack(Clip(kind), &clip));
  const std::string output = TestDir() + "/good-long.mp4";
  ASSERT_TRUE(WriteTrack(output, clip, Splice(clip, {{Flipped(kind), 750, 775}})));
  DrawnPictures drawn(Clip(kind));
  SpliceCheck check;
  check.clip = Clip(kind);
  check.output = output;
  check.spans = {{750, 775}};
  check.drawn = [&drawn](int64_t index) { return drawn(index); };
  int64_t decoded = 0;
  check.picturesDecoded = &decoded;
  EXPECT_EQ(CheckSplices(check), "");
  // The groups before and after the span in both files, and the span's own group in the output
  // (for its last picture): five groups' worth, of 3000 pictures in the two files. A seek that
  // lands a group early, or a clip decoded through the span, costs one more.
  EXPECT_GT(decoded, 5 * kGop) << decoded;
  EXPECT_LT(decoded, 6 * kGop) << decoded;
}

TEST(SpliceCheckTest, AnOutputWhoseMuxerMovedItsTimelineHoldsWhenTold) {
  // MPEG-TS makes decoding times non-negative: the muxer moves every timestamp by the B-frame
  // delay (two frames here), which the caller states.
  Track clip;
  ASSERT_TRUE(ReadTrack(Clip("h264"), &clip));
  ASSERT_FALSE(Flipped("h264").empty());
  const std::string output = TestDir() + "/good-moved.ts";
  ASSERT_TRUE(WriteTrack(output, clip, Splice(clip, {{Flipped("h264"), 25, 50}})));
  Track written;
  ASSERT_TRUE(ReadTrack(output, &written));
  const double moved = static_cast<double>(written.firstPts) * av_q2d(written.stream->time_base) -
                       static_cast<double>(clip.firstPts) * av_q2d(clip.stream->time_base);
  ASSERT_NEAR(moved, 0.08, 1e-6);

  DrawnPictures drawn(Clip("h264"));
  SpliceCheck check;
  check.clip = Clip("h264");
  check.output = output;
  check.spans = {{25, 50}};
  check.drawn = [&drawn](int64_t index) { return drawn(index); };
  const std::string unmoved = CheckSplices(check);
  EXPECT_NE(unmoved.find("frame 0 (0:00.000) is missing from the output"), std::string::npos) << unmoved;
  check.outputOffsetSeconds = moved;
  EXPECT_EQ(CheckSplices(check), "");
}

TEST(SpliceCheckTest, TheClipItselfHoldsWithoutDrawnPictures) {
  // A span copied rather than re-encoded, nothing drawn kept: the copied frames still compare.
  SpliceCheck check;
  check.clip = Clip("h264");
  check.output = Clip("h264");
  check.spans = {{25, 50}};
  EXPECT_EQ(CheckSplices(check), "");
}

// A spoiling step: changes the spliced packets in place.
using Spoil = std::function<void(std::vector<Packet> &packets, const Track &clip)>;

struct SpoiledCase {
  const char *name;
  std::string kind;
  std::vector<SplicedSpan> spans;
  std::vector<Replacement> replacements;  // empty: the spans from the flipped encode
  Spoil spoil;
  std::vector<std::string> reason;  // words the reason must hold
};

TEST(SpliceCheckTest, SpoiledJoinsAreNamed) {
  const std::string h264 = "h264", mjpeg = "mjpeg";
  const SpoiledCase cases[] = {
      {"a packet dropped after the span", h264, {{25, 50}}, {},
       [](std::vector<Packet> &p, const Track &clip) { p.erase(p.begin() + PacketOf(p, clip, 50) + 1); },
       {"the join at 0:02.000 (frame 50), where the re-encoded span ends, does not hold: ", "frame 5"}},
      {"an intra-only frame dropped at the join", mjpeg, {{10, 15}}, {},
       [](std::vector<Packet> &p, const Track &clip) { p.erase(p.begin() + PacketOf(p, clip, 15)); },
       {"where the re-encoded span ends", "frame 15 (0:00.600) is missing from the output"}},
      {"the group after the span from another encode", h264, {{25, 50}},
       {{Flipped(h264), 25, 50}, {Other(h264), 50, 75}}, nullptr,
       {"where the re-encoded span ends", "frame 50 (0:02.000) differs from the clip's"}},
      {"one intra-only frame before the span from another encode", mjpeg, {{10, 15}},
       {{Other(mjpeg), 9, 10}, {Flipped(mjpeg), 10, 15}}, nullptr,
       {"the join at 0:00.400 (frame 10), where the re-encoded span begins", "frame 9 (0:00.360) differs"}},
      {"the group after the span shifted by a fifth of a frame", h264, {{25, 50}}, {},
       [](std::vector<Packet> &p, const Track &clip) {
         for (size_t i = static_cast<size_t>(PacketOf(p, clip, 50)); i < p.size(); ++i) {
           p[i].pts += clip.ticksPerFrame / 5;
           p[i].dts += clip.ticksPerFrame / 5;
         }
       },
       {"frame 50 (0:02.000) is at 0:02.008 in the output (7.969 ms late)"}},
      {"one picture before the span a single tick early", h264, {{25, 50}}, {},
       [](std::vector<Packet> &p, const Track &clip) { p[static_cast<size_t>(PacketOf(p, clip, 23))].pts -= 1; },
       {"frame 23 (0:00.920) is at", "early"}},
      {"a span one picture short", h264, {{25, 50}},
       {{Derived(h264, "short", "trim=start_frame=25:end_frame=50,select=not(eq(n\\,5)),vflip",
                 {"-fps_mode", "passthrough"}),
         25, 50}},
       nullptr,
       {"the re-encoded span from frame 25 (0:01.000) to frame 50 (0:02.000) holds 24 pictures where the clip has "
        "25"}},
      {"a span that is not the picture drawn", h264, {{25, 50}}, {{Other(h264), 25, 50}}, nullptr,
       {"frame 25 (0:01.000), the re-encoded span's first, is", "dB from the picture drawn, under 35.0 dB"}},
      {"a span whose first picture does not decode", h264, {{25, 50}}, {},
       [](std::vector<Packet> &p, const Track &clip) {
         std::vector<uint8_t> &data = p[static_cast<size_t>(PacketOf(p, clip, 25))].data;
         for (size_t i = data.size() / 4; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37);
       },
       {"where the re-encoded span begins, does not hold: ", "frame 25 (0:01.000)"}},
      {"an output cut short after the span", h264, {{25, 50}}, {},
       [](std::vector<Packet> &p, const Track &clip) { p.resize(static_cast<size_t>(PacketOf(p, clip, 50))); },
       {"frame 50 (0:02.000) is missing from the output"}},
      {"an intra-only picture the clip does not have", mjpeg, {{10, 15}}, {},
       [](std::vector<Packet> &p, const Track &clip) {
         Packet extra = p[static_cast<size_t>(PacketOf(p, clip, 15))];
         extra.pts += clip.ticksPerFrame / 3;
         extra.dts += clip.ticksPerFrame / 3;
         p.insert(p.begin() + PacketOf(p, clip, 16), extra);
       },
       {"the output has a picture at 0:00.613 that the clip has not"}},
  };
  for (const SpoiledCase &c : cases) {
    SCOPED_TRACE(c.name);
    Track clip;
    ASSERT_TRUE(ReadTrack(Clip(c.kind), &clip));
    std::vector<Replacement> replacements = c.replacements;
    if (replacements.empty()) {
      for (const SplicedSpan &s : c.spans) replacements.push_back({Flipped(c.kind), s.first, s.end});
    }
    for (const Replacement &r : replacements) ASSERT_FALSE(r.source.empty());
    std::vector<Packet> packets = Splice(clip, replacements);
    if (c.spoil) c.spoil(packets, clip);
    const std::string output = TestDir() + "/spoiled-" + std::to_string(&c - cases) + Extension(c.kind);
    ASSERT_TRUE(WriteTrack(output, clip, packets));
    const std::string why = Check(c.kind, output, c.spans);
    if (std::getenv("TITLEFX_SHOW_REASONS") != nullptr) std::printf("%s: %s\n", c.name, why.c_str());
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    for (const std::string &words : c.reason) EXPECT_NE(why.find(words), std::string::npos) << why;
  }
}

TEST(SpliceCheckTest, FilesThatCannotBeReadAreReasons) {
  SpliceCheck check;
  check.clip = Clip("h264");
  check.output = TestDir() + "/no-such-output.mp4";
  check.spans = {{25, 50}};
  EXPECT_NE(CheckSplices(check).find("cannot open the output"), std::string::npos);
  check.output = Clip("h264");
  check.spans = {{25, 50}, {40, 60}};
  EXPECT_NE(CheckSplices(check).find("not in order"), std::string::npos);
  check.spans = {};
  EXPECT_EQ(CheckSplices(check), "");  // no joins: nothing to hold
}

TEST(SpliceCheckTest, StopsWhenCancelled) {
  std::atomic<bool> cancel{true};
  SpliceCheck check;
  check.clip = Clip("h264");
  check.output = Clip("h264");
  check.spans = {{25, 50}};
  check.cancel = &cancel;
  EXPECT_NE(CheckSplices(check).find("stopped"), std::string::npos);
}

struct CutCase {
  const char *name;
  ClipRecipe recipe;
  std::vector<int64_t> frames;
  bool keyPacketsBetween;  // the clip flags more key packets than it has clean cuts
};

ClipRecipe CutClip(const std::string &name, const std::string &codec, std::vector<std::string> extra,
                 int bframes = 2) {
  ClipRecipe recipe;
  recipe.name = name;
  recipe.width = 96;
  recipe.height = 64;
  recipe.seconds = 4;
  recipe.audio = false;
  recipe.gop = kGop;
  recipe.bframes = bframes;
  recipe.videoCodec = codec;
  recipe.extra = std::move(extra);
  return recipe;
}

TEST(CleanRandomAccessFramesTest, FindsCutsThatNothingReachesAcross) {
  const std::vector<int64_t> everyGroup = {0, 25, 50, 75};
  std::vector<int64_t> everyFrame;
  for (int64_t i = 0; i < kFrames; ++i) everyFrame.push_back(i);
  const CutCase cases[] = {
      {"H.264, closed groups, in MP4", CutClip("cut-closed.mp4", "libx264", {}), everyGroup, false},
      {"H.264, closed groups, in MPEG-TS (start codes)", CutClip("cut-closed.ts", "libx264", {}), everyGroup, false},
      // x264's open groups: key pictures that are no IDR, with B-frames before them that refer
      // back across; the demuxer flags them key all the same.
      {"H.264, open groups", CutClip("cut-open.mp4", "libx264", {"-x264-params", "scenecut=0:open-gop=1"}, 3),
       {0}, true},
      {"HEVC, closed groups", CutClip("cut-closed-hevc.mp4", "libx265",
                                      {"-x265-params", "keyint=25:min-keyint=25:scenecut=0:open-gop=0:log-level=0"}),
       everyGroup, false},
      {"HEVC, open groups (CRA with leading pictures)",
       CutClip("cut-open-hevc.mkv", "libx265",
               {"-x265-params", "keyint=25:min-keyint=25:scenecut=0:open-gop=1:bframes=3:log-level=0"}),
       {0}, true},
      {"MJPEG, every frame", CutClip("cut-mjpeg.mov", "mjpeg", {}), everyFrame, false},
  };
  for (const CutCase &c : cases) {
    SCOPED_TRACE(c.name);
    ClipRecipe recipe = c.recipe;
    if (recipe.videoCodec == "mjpeg") recipe.pixelFormat = "yuvj420p";
    const std::string clip = MakeClip(recipe);
    ASSERT_FALSE(clip.empty());
    std::vector<int64_t> frames;
    Status s = FindCleanRandomAccessFrames(clip, &frames);
    ASSERT_TRUE(s.ok()) << s.message;
    EXPECT_EQ(frames, c.frames);
    EXPECT_EQ(CleanRandomAccessFrames(clip), c.frames);
    Track track;
    ASSERT_TRUE(ReadTrack(clip, &track));
    size_t keys = 0;
    for (const Packet &p : track.packets) keys += (p.flags & AV_PKT_FLAG_KEY) ? 1 : 0;
    if (c.keyPacketsBetween) {
      EXPECT_GT(keys, c.frames.size());
    } else {
      EXPECT_EQ(keys, c.frames.size());
    }
  }
}

TEST(CleanRandomAccessFramesTest, AClipThatCannotBeReadHasNone) {
  std::vector<int64_t> frames = {1};
  Status s = FindCleanRandomAccessFrames(TestDir() + "/no-such-clip.mp4", &frames);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message.find("no-such-clip.mp4"), std::string::npos) << s.message;
  EXPECT_TRUE(frames.empty());
  EXPECT_TRUE(CleanRandomAccessFrames(TestDir() + "/no-such-clip.mp4").empty());
}

}  // namespace
}  // namespace titlefx::studio

#include "studio/command/video_job.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <sched.h>

#include "studio/command/memory_budget.h"
#include "studio/media/media_libraries.h"
#include "studio/media/media_out.h"
#include "studio/command/splice_render.h"

namespace titlefx::studio {

namespace {

std::string SecondsText(double seconds) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f s", seconds);
  return buffer;
}

// The pixel aspect that shows a width x height picture of the clip as wide as the clip shows.
void PictureAspect(const ClipInfo &info, int width, int height, int *sarNum, int *sarDen) {
  av_reduce(sarNum, sarDen, static_cast<int64_t>(info.width) * info.sarNum * height,
            static_cast<int64_t>(info.height) * info.sarDen * width, 1 << 20);
}

// Lowers ASCII letters by hand, so "OUT.PNG" matches whatever the locale.
bool EndsWithPng(const std::string &name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char &c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".png";
}

}  // namespace

int ThreadsFor(const Settings &settings) {
  if (settings.threads > 0) return settings.threads;
  // The cores this process may run on (taskset, a container's or a batch system's share), not
  // every core of the machine: threads beyond them only hold frames.
  unsigned cores = std::thread::hardware_concurrency();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    cores = static_cast<unsigned>(CPU_COUNT(&allowed));
  }
  return cores == 0 ? 1 : static_cast<int>(std::min(cores, 256u));
}

Status OpenClipForSettings(Settings *settings, ClipPlacement *placement) {
  placement->clip.reset();
  placement->startFrame = 0;
  placement->warnings.clear();
  if (settings->input.empty()) {
    if (settings->atSeconds >= 0 || settings->atFrame >= 0) {
      return Status::Error("--at and --at-frame place the title on a clip: give it with --input",
                           kHostParamError);
    }
    if (settings->audioTrack > 0) {
      return Status::Error("--audio-track chooses a sound track of a clip: give it with --input", kHostParamError);
    }
    return Status::Ok();
  }
  ClipSourceOptions options;
  if (settings->fpsGiven) {
    options.fpsNum = settings->fps.num;
    options.fpsDen = settings->fps.den;
  }
  // As many decoding threads as drawing threads, up to the twelve that decoding gains from.
  options.decoderThreads = std::min(ThreadsFor(*settings), 12);  // one a core we may use, up to twelve
  options.audioTrack = settings->audioTrack;
  Status s = ClipFrameSource::Open(settings->input, options, &placement->clip);
  if (!s.ok()) return s;
  ClipFrameSource &clip = *placement->clip;
  const ClipInfo &info = clip.clip();
  if (!settings->sizeGiven) {
    settings->width = info.width;
    settings->height = info.height;
  }
  // Pixels that are not square: the output keeps its picture (and the pixels' shape), and the
  // title is laid out and drawn on the picture as displayed, wider (or taller) than it is stored,
  // so that its letters have their own shape on screen.
  settings->pictureWidth = settings->pictureHeight = 0;
  int sarNum = 1, sarDen = 1;
  PictureAspect(info, settings->width, settings->height, &sarNum, &sarDen);
  if (sarNum != sarDen) {
    const int64_t wide = (static_cast<int64_t>(settings->width) * sarNum + sarDen / 2) / sarDen;
    const int64_t tall = (static_cast<int64_t>(settings->height) * sarDen + sarNum / 2) / sarNum;
    const int64_t shownWidth = sarNum > sarDen ? wide : settings->width;
    const int64_t shownHeight = sarNum > sarDen ? settings->height : tall;
    if (shownWidth > 8192 || shownHeight > 8192) {
      return Status::Error(info.path + ": its pictures are shown " + std::to_string(shownWidth) + "x" +
                               std::to_string(shownHeight) +
                               " (pixels of aspect " + std::to_string(sarNum) + ":" + std::to_string(sarDen) +
                               "), larger than the 8192x8192 a title is drawn on: choose a smaller --size",
                           kHostParamError);
    }
    settings->pictureWidth = settings->width;
    settings->pictureHeight = settings->height;
    settings->width = static_cast<int>(shownWidth);
    settings->height = static_cast<int>(shownHeight);
  }
  if (!settings->fpsGiven) {
    settings->fps.num = clip.fpsNum();
    settings->fps.den = clip.fpsDen();
  }
  int64_t start = 0;
  if (settings->atFrame >= 0) {
    start = settings->atFrame;
  } else if (settings->atSeconds >= 0) {
    // The frame on screen at that time.
    start = static_cast<int64_t>(
        std::floor(settings->atSeconds * settings->fps.num / settings->fps.den + 1e-6));
  }
  const int64_t frames = clip.frameCount();
  if (start >= frames) {
    const double at = settings->atFrame >= 0
                          ? static_cast<double>(start) * settings->fps.den / settings->fps.num
                          : settings->atSeconds;
    return Status::Error("the title would start at " + SecondsText(at) + " (frame " +
                             std::to_string(start) + "), past the end of " + info.path +
                             ", which has " + std::to_string(frames) + " frames (" +
                             SecondsText(static_cast<double>(frames) * settings->fps.den /
                                         settings->fps.num) +
                             ")",
                         kHostParamError);
  }
  placement->startFrame = static_cast<int32_t>(start);
  return Status::Ok();
}

// Adds a warning and lets the render go on. A title of 30 frames at frame 90 of a 100-frame clip
// ends at 120, 20 past the end; one ending exactly at 100 gives no warning. withSound changes just
// the wording.
void CheckPlacement(const Session &session, ClipPlacement *placement, bool withSound) {
  if (!placement->clip) return;
  const int64_t end = static_cast<int64_t>(placement->startFrame) + session.frameCount();
  const int64_t frames = placement->clip->frameCount();
  if (end > frames) {
    placement->warnings.push_back("the title runs " + std::to_string(end - frames) +
                                  " frames past the end of the clip; its last picture is held "
                                  "under them" + (withSound ? ", over silence" : ""));
  }
}

// Decides from the names alone, without opening the output. An explicit format or standard output
// counts as encoded, and ".png" is ruled out before FFmpeg's libraries are needed.
bool IsEncodedVideoTarget(const std::string &output, const std::string &format) {
  if (!format.empty() || output == "-") return true;
  if (EndsWithPng(output)) return false;
  // Without FFmpeg's libraries, encoded video is the output that reports it.
  if (!RequireMediaLibraries().ok()) return true;
  // FFmpeg's image-sequence muxers also have a video codec, so names such as "out.jpg" must be
  // excluded by the muxer's name. A null muxer means that no format fits the file name.
  const AVOutputFormat *muxer = av_guess_format(nullptr, output.c_str(), nullptr);
  return muxer != nullptr && muxer->video_codec != AV_CODEC_ID_NONE &&
         std::string(muxer->name).find("image2") == std::string::npos;
}

namespace {

EncodeOptions EncodeOptionsFor(const Settings &settings, ClipFrameSource *clip, const EncodedJob &job) {
  EncodeOptions options;
  options.target = job.output;
  options.format = job.format;
  options.codec = settings.codec;
  options.crf = settings.crf;
  options.preset = settings.preset;
  options.note = job.note;
  options.video = {settings.width, settings.height, settings.fps.num, settings.fps.den};
  if (settings.pictureWidth > 0 && settings.pictureHeight > 0) {
    options.video.width = settings.pictureWidth;
    options.video.height = settings.pictureHeight;
  }
  if (clip != nullptr) {
    const ClipInfo &info = clip->clip();
    PictureAspect(info, options.video.width, options.video.height, &options.sarNum, &options.sarDen);
    options.nearestSize = !settings.sizeGiven;
    // The clip as it came: its codec, profile, pixel format, colour tags and range; a clip that
    // says nothing of its range is limited range, as video is.
    options.sourceCodec = info.videoCodec;
    options.sourceProfile = info.videoProfile;
    options.sourcePixelFormat = info.pixelFormat;
    options.fieldOrder = info.fieldOrder;
    const int range = info.colorRange == AVCOL_RANGE_JPEG ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    options.colorimetry = clip->colorimetry();
    options.colorimetry.colorRange = range;
    options.tagSpace = info.colorSpace;
    options.tagPrimaries = info.colorPrimaries;
    options.tagTransfer = info.colorTransfer;
    options.tagRange = range;
    if (clip->hasAudio()) {
      options.sampleRate = clip->sampleRate();
      options.channels = clip->channels();
    }
    if (!settings.onlyEffect && !settings.strip) {
      options.carry.clip = info.path;
      options.carry.startSeconds = info.startSeconds;
      options.carry.videoStream = info.videoStreamIndex;
      options.carry.audioStream = clip->hasAudio() ? info.audioStreamIndex : -1;
    }
  } else {
    options.colorimetry = {AVCOL_SPC_BT709, AVCOL_RANGE_MPEG};
    options.tagSpace = AVCOL_SPC_BT709;
    options.tagPrimaries = AVCOL_PRI_BT709;
    options.tagTransfer = AVCOL_TRC_BT709;
    options.tagRange = AVCOL_RANGE_MPEG;
  }
  return options;
}

// The cores this process may run on (what the encoders' own thread counts follow).
int AvailableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

// The encoder EncodedOut::Open is to choose for these options, as far as memory goes: the one
// named, else the clip's own codec's where it keeps it, else libx264; none for FFmpeg's null
// muxer taking frames unencoded.
std::string LikelyEncoder(const EncodeOptions &options) {
  if (!options.codec.empty()) return options.codec;
  if (EncodedOut::DiscardsFrames(options) || options.format == "null") return "";
  if (options.video.alpha) return "alpha";
  const std::string &target = options.target;
  if (options.format == "webm" || (target.size() > 5 && target.compare(target.size() - 5, 5, ".webm") == 0)) {
    return "libvpx-vp9";
  }
  if (options.sourceCodec == "hevc") return "libx265";
  if (options.sourceCodec.empty() || options.sourceCodec == "h264") return "libx264";
  return options.sourceCodec;
}

// Fits the render to the memory budget (--memory, else FFmpeg's own peak for the job): the
// frames drawn at once and in flight, the encoder's threads and look-ahead. A budget of the
// user's is said in one line, or refused in one when not even one frame's pipeline fits.
Status FitMemory(const Settings &settings, ClipFrameSource *clip, const EncodedJob &job,
                 EncodeOptions *encode, ClipRenderOptions *render) {
  MemoryJob m;
  m.width = encode->video.width;
  m.height = encode->video.height;
  m.threads = std::max(render->threads, 1);
  m.cores = AvailableCores();
  m.encoder = LikelyEncoder(*encode);
  m.preset = settings.preset;
  m.tenBit = encode->video.alpha;
  if (clip != nullptr) {
    const ClipInfo &info = clip->clip();
    m.clip = true;
    m.clipWidth = info.width;
    m.clipHeight = info.height;
    m.decoderThreads = std::min(settings.threads > 0 ? settings.threads : m.cores, 12);
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(info.pixelFormat));
    if (d != nullptr && (d->comp[0].depth > 8 || d->log2_chroma_w == 0 || d->log2_chroma_h == 0)) m.tenBit = true;
  }
  const MemoryPlan plan = PlanMemory(m, settings.memory);
  if (settings.memory > 0 && !plan.fits) {
    return Status::Error("--memory " + MemoryText(settings.memory) + " cannot hold even one frame's pipeline at " +
                             std::to_string(m.width) + "x" + std::to_string(m.height) +
                             (m.encoder.empty() ? std::string() : " with " + m.encoder) + ": it needs about " +
                             MemoryText(plan.bytes),
                         kHostParamError);
  }
  render->threads = plan.drawThreads;
  render->window = plan.window;
  if (plan.encoderThreads > 0) {
    encode->encoderThreads = plan.encoderThreads;
    encode->lookahead = plan.lookahead;
  }
  if (settings.memory > 0 && job.note) job.note("--memory " + MemoryText(settings.memory) + ": " + DescribePlan(m, plan));
  return Status::Ok();
}

}  // namespace

Status PlanRender(const Settings &settings, ClipFrameSource *clip, const std::vector<TitleSpan> &titles,
                  const std::string &output, const std::string &format, bool reencode, SplicePlan *plan) {
  SpliceRequest request;
  request.settings = &settings;
  request.clip = clip;
  request.titles = titles;
  request.output = output;
  request.format = format;
  request.reencode = reencode;
  return PlanSplice(request, plan);
}

std::string DescribePlan(const SplicePlan &plan) {
  if (!plan.splice) return "re-encoding the whole clip: " + plan.reason;
  auto at = [&](int64_t frame) { return SecondsText(static_cast<double>(frame) * plan.fpsDen / plan.fpsNum); };
  std::string spans;
  for (const SplicedSpan &span : plan.spans) {
    if (!spans.empty()) spans += ", ";
    spans += "frames " + std::to_string(span.first) + " to " + std::to_string(span.end - 1) + " (" + at(span.first) +
             " to " + at(span.end) + ")";
  }
  const int64_t total = std::max(plan.clipFrames, plan.spans.empty() ? 0 : plan.spans.back().end);
  // A title over every group of pictures leaves no picture to copy, only the other tracks.
  const char *rest = plan.ReencodedFrames() < total ? "; copying the rest of the clip as it is"
                                                    : "; copying the clip's sound and other tracks as they are";
  return "re-encoding " + std::to_string(plan.ReencodedFrames()) + " of " + std::to_string(total) + " frames, " +
         spans + rest;
}

namespace {

// With a clip, the frames the titles touch re-encoded and the rest copied where the clip allows;
// else, or when the splice does not hold, the whole clip through `whole`.
Status RenderWithPlan(const Settings &settings, ClipFrameSource *clip, const std::vector<TitleSpan> &titles,
                      const EncodedJob &job, const EncodeOptions &options, const ClipRenderOptions &render,
                      const SpanRenderer &span, const std::function<Status()> &whole, RenderCounts *counts) {
  if (clip == nullptr) return whole();
  SplicePlan plan;
  Status s = PlanRender(settings, clip, titles, job.output, job.format, job.reencode, &plan);
  if (!s.ok()) return s;
  if (job.said) job.said(DescribePlan(plan));
  if (!plan.splice) return whole();
  SpliceJob splice;
  splice.encode = options;
  splice.render = render;
  splice.verify = job.verify;
  splice.spoil = SpoilFromEnvironment();
  std::string fellBack;
  s = RenderSpliced(plan, splice, span, &fellBack, counts);
  if (!s.ok() && s.code != kRenderInterrupted) {
    // A clip cut short or written over while its packets were read says so, not what it broke.
    Status changed = clip->CheckUnchanged();
    if (!changed.ok()) return changed;
  }
  if (!s.ok() || fellBack.empty()) return s;
  if (job.said) job.said("re-encoding the whole clip: " + fellBack);
  return whole();
}

}  // namespace

Status RenderEncoded(Session &session, ClipFrameSource *clip, const EncodedJob &job,
                     RenderCounts *counts) {
  const Settings &settings = session.settings();
  EncodeOptions options = EncodeOptionsFor(settings, clip, job);
  ClipRenderOptions render;
  render.onlyEffect = settings.onlyEffect;
  render.threads = ThreadsFor(settings);
  render.cancel = job.cancel;
  render.progress = job.progress;
  Status fitted = FitMemory(settings, clip, job, &options, &render);
  if (!fitted.ok()) return fitted;
  const std::vector<TitleSpan> titles = {{session.startFrame(), session.frameCount()}};
  return RenderWithPlan(
      settings, clip, titles, job, options, render,
      [&](const EncodeOptions &e, const ClipRenderOptions &r) { return RenderClip(session, clip, e, r); },
      [&] { return RenderClip(session, clip, options, render, counts); }, counts);
}

Status OpenTitleSession(const std::string &bundlePath, const TitleItem &item, FrameSource *source,
                        std::unique_ptr<Session> *out) {
  SessionOptions options;
  options.bundlePath = bundlePath;
  options.frameSource = source;
  options.startFrame = static_cast<int32_t>(item.start);
  Status s = Session::Open(options, item.settings, out);
  // Puts the item's origin in front, so that the user can tell which title of the list failed.
  if (!s.ok()) s.message = item.origin + ": " + s.message;
  return s;
}

// Learns a title's length by opening a session without a frame source, which closes again on
// return. The path is captured by value because the probe outlives this call. On failure *frames
// is left untouched.
LengthProbe BundleLengthProbe(const std::string &bundlePath) {
  return [bundlePath](const Settings &settings, int32_t *frames) {
    SessionOptions options;
    options.bundlePath = bundlePath;
    std::unique_ptr<Session> session;
    Status s = Session::Open(options, settings, &session);
    if (s.ok()) *frames = session->frameCount();
    return s;
  };
}

Status RenderTitleList(const TitleList &list, const Settings &output, const std::string &bundlePath,
                       ClipFrameSource *clip, const EncodedJob &job, RenderCounts *counts,
                       std::vector<std::string> *warnings) {
  TitleRender render;
  for (const TitleItem &item : list.items) render.titles.push_back({item.start, item.length});
  render.open = [&](size_t index, FrameSource *source, std::unique_ptr<Session> *out) {
    return OpenTitleSession(bundlePath, list.items[index], source, out);
  };
  ClipRenderOptions options;
  options.onlyEffect = output.onlyEffect;
  options.threads = ThreadsFor(output);
  options.cancel = job.cancel;
  options.progress = job.progress;
  EncodeOptions encode = EncodeOptionsFor(output, clip, job);
  Status s = FitMemory(output, clip, job, &encode, &options);
  if (!s.ok()) return s;
  s = RenderWithPlan(
      output, clip, render.titles, job, encode, options,
      [&](const EncodeOptions &e, const ClipRenderOptions &r) { return RenderTitles(render, output, clip, e, r); },
      [&] { return RenderTitles(render, output, clip, encode, options, counts); }, counts);
  if (warnings != nullptr) *warnings = render.warnings;
  return s;
}

}  // namespace titlefx::studio

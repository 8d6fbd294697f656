#include "studio/command/batch_job.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "studio/command/batch_table.h"
#include "studio/command/progress.h"
#include "studio/command/overlay_job.h"
#include "studio/command/parallel_render.h"
#include "studio/command/render_job.h"
#include "studio/command/video_job.h"
#include "studio/hosting/canvas.h"
#include "studio/hosting/session.h"
#include "studio/hosting/settings.h"
#include "studio/hosting/transparent_frame_source.h"
#include "studio/media/media_libraries.h"
#include "studio/media/media_out.h"
#include "studio/media/output_file.h"
#include "studio/media/video_out.h"

namespace titlefx::studio {

namespace {

using nlohmann::json;

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSignalBase = 128;
// The memory the video rows running at once may hold by default (RunBatch).
constexpr int64_t kBatchVideoMemory = int64_t{800} << 20;

enum class RowKind { kVideo, kSequence, kStill };

struct RowWork {
  const BatchRow *row = nullptr;
  Settings settings;
  std::string output;
  RowKind kind = RowKind::kVideo;
  std::string refused;  // the row's values were refused: it fails without rendering
};

enum class RowOutcome { kDone, kSkipped, kFailed, kInterrupted };

int Refuse(const std::string &message) {
  std::fprintf(stderr, "titlefx: %s\n", message.c_str());
  return kExitUsage;
}

std::string Plural(int64_t n, const char *word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// A name as the duplicate check compares it: absolute and lexically normal.
std::string ComparedName(const std::string &path) {
  std::error_code error;
  std::filesystem::path p = std::filesystem::absolute(path, error);
  if (error) p = path;
  return p.lexically_normal().string();
}

// Whether a PNG file is whole: the signature first and the closing IEND chunk last, as only a
// finished writer leaves them.
bool PngComplete(const std::string &path) {
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  static const unsigned char kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  unsigned char head[8], tail[12];
  const bool whole = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 20 &&
                     pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
                     pread(fd, tail, sizeof tail, info.st_size - 12) == static_cast<ssize_t>(sizeof tail) &&
                     std::memcmp(head, kSignature, sizeof head) == 0 && std::memcmp(tail, kEnd, sizeof tail) == 0;
  close(fd);
  return whole;
}

// Whether a video file is whole: FFmpeg opens it, and every frame of its video can be read, as
// many as the container counts and `expected` says (below 0: any number). A file cut short
// keeps the index at its head (a faststart MP4) but not the frames the index points past.
bool VideoComplete(const std::string &path, int64_t expected) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) return false;
  if (!RequireMediaLibraries().ok()) return false;
  AVFormatContext *context = nullptr;
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return false;
  bool whole = avformat_find_stream_info(context, nullptr) >= 0;
  int video = -1;
  for (unsigned i = 0; whole && i < context->nb_streams; ++i) {
    if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      video = static_cast<int>(i);
      break;
    }
  }
  whole = whole && video >= 0;
  AVPacket *packet = whole ? av_packet_alloc() : nullptr;
  int64_t frames = 0;
  int result = 0;
  while (packet != nullptr && (result = av_read_frame(context, packet)) >= 0) {
    if (packet->stream_index == video) {
      ++frames;
      if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0) whole = false;
    }
    av_packet_unref(packet);
  }
  if (packet == nullptr || result != AVERROR_EOF) whole = false;
  if (whole) {
    const int64_t counted = context->streams[video]->nb_frames;
    if ((counted > 0 && frames != counted) || (expected >= 0 && frames != expected)) whole = false;
  }
  av_packet_free(&packet);
  avformat_close_input(&context);
  return whole;
}

// What the rows share while they run: the counts, the one progress line, and the lines told.
class BatchState {
 public:
  BatchState(int rows, bool quiet) : bar_("titlefx batch", quiet), rows_(rows) {}

  void Tell(const std::string &line) {
    std::lock_guard<std::mutex> lock(mutex_);
    bar_.Done();
    std::fprintf(stderr, "titlefx: %s\n", line.c_str());
  }
  // A row begins to render `frames` frames.
  void Began(int64_t frames) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++began_;
    framesKnown_ += frames;
  }
  void Frames(int64_t more) {
    std::lock_guard<std::mutex> lock(mutex_);
    framesDone_ += more;
    Draw();
  }
  // A row is over; `began` says whether it had begun to render.
  void Finished(RowOutcome outcome, bool began) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_[static_cast<int>(outcome)];
    ++finished_;
    if (!began) ++neverBegan_;
    Draw();
  }
  // Warnings and notes: each told once, after the batch, with the rows it came from.
  void Warn(const std::string &message, int row) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto &rows = warnings_[message];
    if (rows.empty()) warningOrder_.push_back(message);
    rows.push_back(row);
  }
  void Done() {
    std::lock_guard<std::mutex> lock(mutex_);
    bar_.Done();
  }
  int count(RowOutcome outcome) const { return counts_[static_cast<int>(outcome)]; }
  void TellWarnings(bool quiet) const {
    if (quiet) return;
    for (const std::string &message : warningOrder_) {
      std::vector<int> rows = warnings_.at(message);
      std::sort(rows.begin(), rows.end());
      std::string where = "row " + std::to_string(rows.front());
      if (rows.size() > 1) where = "rows " + std::to_string(rows.front()) + " and " + Plural(static_cast<int64_t>(rows.size()) - 1, "other");
      std::fprintf(stderr, "titlefx: warning: %s: %s\n", where.c_str(), message.c_str());
    }
  }

 private:
  void Draw() {
    // Frames not yet known are guessed from the rows begun.
    const int64_t waiting = std::max<int64_t>(0, rows_ - began_ - neverBegan_);
    const int64_t guess = began_ > 0 ? framesKnown_ * waiting / began_ : 0;
    const std::string label = "titlefx batch " + std::to_string(finished_) + "/" + std::to_string(rows_) + " rows";
    bar_.Update(framesDone_, std::max<int64_t>(framesKnown_ + guess, 1), label);
  }

  std::mutex mutex_;
  ProgressBar bar_;
  int rows_;
  int64_t began_ = 0, finished_ = 0, neverBegan_ = 0;
  int64_t framesKnown_ = 0, framesDone_ = 0;
  int counts_[4] = {0, 0, 0, 0};
  std::map<std::string, std::vector<int>> warnings_;
  std::vector<std::string> warningOrder_;
};

// What the render command's encoded output (RenderEncoded) sets for a title with no clip under
// it: BT.709 pictures. The encoder's threads are the batch's.
EncodeOptions EncodeOptionsOverNoClip(const Settings &settings, const std::string &output, int encoderThreads) {
  EncodeOptions options;
  options.target = output;
  options.codec = settings.codec;
  options.crf = settings.crf;
  options.preset = settings.preset;
  options.encoderThreads = encoderThreads;
  options.video = {settings.width, settings.height, settings.fps.num, settings.fps.den};
  options.colorimetry = {AVCOL_SPC_BT709, AVCOL_RANGE_MPEG};
  options.tagSpace = AVCOL_SPC_BT709;
  options.tagPrimaries = AVCOL_PRI_BT709;
  options.tagTransfer = AVCOL_TRC_BT709;
  options.tagRange = AVCOL_RANGE_MPEG;
  return options;
}

bool Cancelled(const BatchRequest &request) { return request.cancel != nullptr && *request.cancel != 0; }

// The cores this process may run on (as nproc counts them: a process pinned to eight cores of
// fifteen has eight).
int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// What the rows share, and what a thread running rows keeps from one row to the next.
struct BatchShared {
  // Where a row with --transparent and no clip draws over: one source of transparent frames,
  // whose frames (never drawn into) every row borrows in turn, instead of one set a row.
  TransparentFrameSource nothing;
};
struct RowTools {
  // A still's frame buffer with its warm text engine, from the last still of this size.
  std::unique_ptr<FrameWorker> still;
};

// Renders one row (or finds it complete), answering how it went; `why` says why it failed.
RowOutcome RenderRow(RowWork &work, const BatchRequest &request, int encoderThreads, BatchState &state,
                     BatchShared &shared, RowTools &tools, std::string *why, bool *began) {
  const int number = work.row->number;
  Settings &settings = work.settings;
  ClipPlacement placement;  // outlives the session
  std::unique_ptr<Session> session;
  Status status = OpenClipForSettings(&settings, &placement);
  if (status.ok()) {
    SessionOptions options;
    options.bundlePath = request.bundle;
    options.frameSource = placement.clip ? static_cast<FrameSource *>(placement.clip.get())
                          : settings.transparent ? &shared.nothing
                                                 : nullptr;
    options.startFrame = placement.startFrame;
    status = Session::Open(options, settings, &session);
  }
  if (status.ok()) CheckPlacement(*session, &placement, work.kind == RowKind::kVideo);
  if (!status.ok()) {
    *why = status.message;
    return RowOutcome::kFailed;
  }
  const int64_t frames = work.kind == RowKind::kStill ? 1 : session->frameCount();
  if (request.resume) {
    bool whole = false;
    if (work.kind == RowKind::kStill) {
      whole = PngComplete(work.output);
    } else if (work.kind == RowKind::kSequence) {
      whole = true;
      for (int64_t i = 0; whole && i < frames; ++i) {
        std::string name;
        whole = ExpandSequencePattern(work.output, i, &name).ok() && PngComplete(name);
      }
    } else {
      whole = VideoComplete(work.output, settings.input.empty() || settings.onlyEffect ? frames : -1);
    }
    if (whole) return RowOutcome::kSkipped;
  }
  for (const std::string &w : placement.warnings) state.Warn(w, number);
  state.Began(frames);
  *began = true;
  int64_t told = 0;
  auto tell = [&](int64_t done) {
    if (done > told) state.Frames(done - told);
    told = std::max(told, done);
  };
  if (work.kind == RowKind::kVideo && settings.transparent) {
    OverlayJob job;
    job.output = work.output;
    job.threads = ThreadsFor(settings);
    job.encoderThreads = encoderThreads;
    job.cancel = request.cancel;
    job.progress = [&](int64_t done, int64_t) { tell(done); };
    status = RenderOverlayVideo(*session, job);
  } else if (work.kind == RowKind::kVideo && placement.clip) {
    // Over a clip, exactly as render writes it: the clip's codec, format, tags, tracks and sound
    // kept (RenderEncoded), the encoder on its own choice of threads.
    EncodedJob job;
    job.output = work.output;
    job.cancel = request.cancel;
    job.progress = [&](const RenderCounts &c) { tell(c.written); };
    job.note = [&](const std::string &note) { state.Warn(note, number); };
    RenderCounts counts;
    status = RenderEncoded(*session, placement.clip.get(), job, &counts);
  } else if (work.kind == RowKind::kVideo) {
    ClipRenderOptions render;
    render.threads = ThreadsFor(settings);
    render.cancel = request.cancel;
    render.progress = [&](const RenderCounts &c) { tell(c.written); };
    EncodeOptions encode = EncodeOptionsOverNoClip(settings, work.output, encoderThreads);
    encode.note = [&](const std::string &note) { state.Warn(note, number); };
    RenderCounts counts;
    status = RenderClip(*session, nullptr, encode, render, &counts);
  } else if (work.kind == RowKind::kSequence) {
    std::unique_ptr<MediaOut> out;
    status = OpenMediaOut(work.output, {settings.width, settings.height, settings.fps.num, settings.fps.den, settings.transparent}, &out);
    if (status.ok()) {
      RenderJobOptions job;
      job.threads = ThreadsFor(settings);
      job.cancel = request.cancel;
      job.progress = [&](int64_t done, int64_t) { tell(done); };
      status = RenderEffect(*session, *out, job);
    }
  } else {
    if (request.frame >= session->frameCount()) {
      *why = "--frame " + std::to_string(request.frame) + " lies past the effect's last frame, " +
             std::to_string(session->frameCount() - 1);
      return RowOutcome::kFailed;
    }
    // The last still's frame buffer when it has this size, put back as a new one comes (opaque
    // black): only the first still of a size on a thread makes one and warms its text engine.
    std::unique_ptr<FrameWorker> &worker = tools.still;
    Rect bounds{};
    if (worker) GetPortBounds(worker->frame(), &bounds);
    if (worker && bounds.right - bounds.left == settings.width && bounds.bottom - bounds.top == settings.height) {
      Canvas(worker->frame()).Clear(Rgb8{});
    } else {
      worker.reset();
      status = session->NewWorker(&worker);
    }
    std::unique_ptr<MediaOut> out;
    if (status.ok()) status = session->DrawPlaceholder(*worker, request.frame);
    if (status.ok()) {
      status = OpenMediaOut(work.output, {settings.width, settings.height, settings.fps.num, settings.fps.den, settings.transparent}, &out);
    }
    if (status.ok()) status = WriteWorkerFrame(*worker, 0, *out);
    if (status.ok()) status = out->Finish();
    if (!status.ok() && out) out->Abort();
    if (status.ok()) tell(1);
  }
  for (const std::string &w : session->warnings()) state.Warn(w, number);
  if (status.code == kInterrupted || (!status.ok() && Cancelled(request))) return RowOutcome::kInterrupted;
  if (!status.ok()) {
    *why = status.message;
    return RowOutcome::kFailed;
  }
  return RowOutcome::kDone;
}

// The kind of output a row's name asks for, or why it names none.
Status KindOf(const std::string &name, bool sequencePattern, RowKind *kind) {
  MediaKind media = MediaKind::kVideo;
  const std::string file = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
  const bool png = file.size() >= 4 && (file.substr(file.size() - 4) == ".png" || file.substr(file.size() - 4) == ".PNG");
  if (png && !sequencePattern && file.find('%') != std::string::npos) {
    return Status::Error("the PNG still " + name + " may not hold a % in its name", kHostParamError);
  }
  if (png) {
    Status status = ClassifyTarget(name, &media);
    if (!status.ok()) return status;
    *kind = media == MediaKind::kPngSequence ? RowKind::kSequence : RowKind::kStill;
    return Status::Ok();
  }
  if (IsEncodedVideoTarget(name, "")) {
    *kind = RowKind::kVideo;
    return Status::Ok();
  }
  return ClassifyTarget(name, &media);  // its refusal lists the names understood
}

}  // namespace

int RunBatch(const BatchRequest &request) {
  Shard shard;
  if (!request.shard.empty()) {
    Status status = ParseShard(request.shard, &shard);
    if (!status.ok()) return Refuse(status.message);
  }
  if (request.table.empty()) return Refuse("name the table to render: titlefx batch TABLE -o PATTERN");
  // The shared settings; every row's are checked whole once its values are over them.
  Settings shared;
  Status status;
  if (!request.project.empty()) status = ApplyProjectFile(request.project, &shared);
  if (status.ok()) status = ApplySettingsLayer(request.flagLayer, "the command line", true, &shared);
  if (!status.ok()) return Refuse(status.message);

  BatchTable table;
  status = ReadBatchTable(request.table, &table);
  if (!status.ok()) return Refuse(status.message);
  StartLoadingMediaLibraries();
  OutputPattern pattern;
  status = OutputPattern::Parse(request.pattern, table, &pattern);
  if (!status.ok()) return Refuse(status.message);
  if (request.pattern.empty() && !table.HasColumn("output")) {
    return Refuse("name the outputs: -o PATTERN (such as out/{row:04}.mov), or an \"output\" column in " + table.name);
  }

  // Every row's name, made and compared for the whole table, whichever shard this is.
  std::vector<RowWork> work;
  std::map<std::string, int> names;
  std::set<std::string> inputs;
  int64_t largestVideoFrame = 0;  // bytes of the largest frame a video row of the table draws
  for (const BatchRow &row : table.rows) {
    RowWork w;
    w.row = &row;
    std::string own;
    status = RowSettings(table, row, shared, &w.settings, &own);
    if (!status.ok()) {
      w.refused = status.message;
      json layer;
      (void)RowLayer(table, row, &layer, &own);
    }
    status = pattern.Fill(row, own, &w.output);
    if (!status.ok()) return Refuse(table.name + " " + status.message);
    auto [seen, fresh] = names.emplace(ComparedName(w.output), row.number);
    if (!fresh) {
      return Refuse(table.name + " rows " + std::to_string(seen->second) + " and " + std::to_string(row.number) +
                    " would both write " + w.output + "; give each row its own name");
    }
    if (w.refused.empty() && !w.settings.input.empty()) inputs.insert(w.settings.input);
    RowKind kind = RowKind::kStill;
    if (w.refused.empty() && KindOf(w.output, pattern.sequence(), &kind).ok() && kind == RowKind::kVideo) {
      largestVideoFrame = std::max(largestVideoFrame, int64_t{w.settings.width} * w.settings.height * 4);
    }
    if (shard.Takes(row)) work.push_back(std::move(w));
  }
  // This shard's outputs: of a kind the name tells, writable, and none of the inputs.
  std::vector<NamedInput> read = {{request.table, "the table"}, {request.project, "the project file"}};
  for (const std::string &input : inputs) read.push_back({input, "an input clip"});
  for (RowWork &w : work) {
    const std::string where = table.name + " row " + std::to_string(w.row->number) + ": ";
    status = KindOf(w.output, pattern.sequence(), &w.kind);
    if (status.ok() && w.refused.empty() && w.settings.transparent && w.kind == RowKind::kVideo) {
      status = EncodedOut::CheckAlpha(w.output, w.settings.codec);
    }
    if (status.ok() && request.frame >= 0 && w.kind != RowKind::kStill) {
      status = Status::Error("--frame chooses the frame of PNG stills, and " + w.output + " is not one", kHostParamError);
    }
    OutputFile file;
    if (status.ok()) status = InspectOutput(w.output, &file);
    if (status.ok()) status = CheckOutputIsNoInput(w.output, "the output", read);
    if (!status.ok()) return Refuse(where + status.message);
  }

  // The cores, shared among the rows running at once. Drawing threads never change a frame, so
  // a row draws on its share of the cores. An encoder's threads can change its output (libx264's
  // do), and so never depend on the rows this shard holds: they are the cores over --jobs (by
  // default the smaller of the cores and the whole table's rows, the same in every shard), so
  // that a row comes out the same from any shard. Few encoder threads a row also keep memory
  // flat: each thread of a 1080p libx264 holds frames of its own.
  // Video rows on one thread each hold some twelve frames' worth of memory (the frame buffer, the
  // encoder's pictures, the base they are drawn over, the encoder's own): by default no more of
  // them run at once than kBatchVideoMemory holds (eight of 1080p), so that a batch on many
  // cores stays within a gigabyte. This depends on the whole table, not the shard.
  const int cores = UsableCores();
  const int rows = static_cast<int>(work.size());
  int byMemory = cores;
  if (largestVideoFrame > 0) {
    byMemory = static_cast<int>(std::clamp<int64_t>(kBatchVideoMemory / (12 * largestVideoFrame), 1, cores));
  }
  const int jobsAsked =
      request.jobs > 0 ? request.jobs
                       : std::max(1, std::min({cores, byMemory, static_cast<int>(table.rows.size())}));
  const int jobs = std::max(1, std::min(jobsAsked, std::max(rows, 1)));
  const int threadsPerRow = std::max(1, cores / jobs);
  const int encoderThreads = std::max(1, cores / jobsAsked);
  for (RowWork &w : work) {
    if (w.refused.empty() && w.settings.threads == 0) w.settings.threads = threadsPerRow;
  }

  BatchState state(rows, request.quiet);
  for (const RowWork &w : work) {
    if (!w.refused.empty()) {
      state.Tell(w.refused);
      state.Finished(RowOutcome::kFailed, false);
    }
  }
  std::atomic<size_t> next{0};
  BatchShared sharedTools;
  auto runRows = [&] {
    RowTools tools;
    for (;;) {
      const size_t i = next.fetch_add(1);
      if (i >= work.size() || Cancelled(request)) return;
      RowWork &w = work[i];
      if (!w.refused.empty()) continue;
      std::string why;
      bool began = false;
      const RowOutcome outcome = RenderRow(w, request, encoderThreads, state, sharedTools, tools, &why, &began);
      if (outcome == RowOutcome::kFailed) {
        state.Tell(table.name + " row " + std::to_string(w.row->number) + " (" + w.output + ") failed: " + why);
      }
      state.Finished(outcome, began);
    }
  };
  std::vector<std::thread> running;
  for (int j = 1; j < jobs; ++j) running.emplace_back(runRows);
  runRows();
  for (std::thread &t : running) t.join();
  state.Done();
  state.TellWarnings(request.quiet);

  const int done = state.count(RowOutcome::kDone);
  const int skipped = state.count(RowOutcome::kSkipped);
  const int failed = state.count(RowOutcome::kFailed);
  const int stopped = rows - done - skipped - failed;
  if (!request.quiet || failed > 0 || Cancelled(request)) {
    std::string line = "batch " + table.name;
    if (shard.count > 1) line += " shard " + std::to_string(shard.index) + "/" + std::to_string(shard.count);
    line += ": " + Plural(rows, "row") + ", " + std::to_string(done) + " done, " + std::to_string(skipped) +
            " skipped, " + std::to_string(failed) + " failed";
    if (stopped > 0) line += ", " + std::to_string(stopped) + " not finished";
    std::fprintf(stderr, "titlefx: %s\n", line.c_str());
  }
  if (Cancelled(request)) return kExitSignalBase + *request.cancel;
  return failed > 0 ? kExitFailed : 0;
}

}  // namespace titlefx::studio

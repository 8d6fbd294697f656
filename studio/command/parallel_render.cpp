#include "studio/command/parallel_render.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "studio/media/audio_track.h"
#include "studio/media/media_libraries.h"
#include "studio/media/video_convert.h"

namespace titlefx::studio {

namespace {

struct FrameDeleter {
  void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using OwnedFrame = std::unique_ptr<AVFrame, FrameDeleter>;

// Pictures for the encoder, reused once the encoder has let go of them, so that frames in flight
// never cost fresh memory (and its page faults) frame after frame.
class PicturePool {
 public:
  explicit PicturePool(EncodedOut *out) : out_(out) {}
  // A picture, and the bands of it that may not hold the solid base (empty: all of them).
  OwnedFrame Take(std::vector<uint8_t> *stale = nullptr) {
    if (stale != nullptr) stale->clear();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      while (!spare_.empty()) {
        Spare spare = std::move(spare_.back());
        spare_.pop_back();
        if (av_frame_is_writable(spare.frame.get())) {
          if (stale != nullptr) *stale = std::move(spare.stale);
          return std::move(spare.frame);
        }
      }
    }
    return OwnedFrame(out_->NewPicture());
  }
  void Give(OwnedFrame f, std::vector<uint8_t> stale = {}) {
    if (!f || f->buf[0] == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.size() < kKept) spare_.push_back({std::move(f), std::move(stale)});
  }

 private:
  static constexpr size_t kKept = 32;
  struct Spare {
    OwnedFrame frame;
    std::vector<uint8_t> stale;
  };
  EncodedOut *out_;
  std::mutex mutex_;
  std::vector<Spare> spare_;
};

// One output frame on its way from the clip to the encoder.
struct Job {
  int64_t hostFrame = 0;
  bool inEffect = false;
  ClipFrameSource::Fetched fetched;  // the clip's picture and sound, with a clip
  OwnedFrame picture;                // what the encoder gets
  bool pooled = false;               // `picture` came from the pool (not the decoder's own)
  bool repeat = false;               // the clip's picture of the frame before, untitled: held, not written
  std::vector<uint8_t> stale;        // over a solid base: the bands of `picture` not the base's
  AudioMix audio;                    // the frame's slot of the output's sound
  struct Drawn *early = nullptr;     // drawn before the output opened: only its conversion is left
  std::vector<struct OpenTitle *> covering;  // many titles: those over this frame, in list order
};

class WorkerPool;
class TitleSet;

// What every drawing thread reads; fixed before the first frame.
struct Plan {
  Session *session = nullptr;
  ClipFrameSource *clip = nullptr;
  EncodedOut *out = nullptr;
  PicturePool *pictures = nullptr;
  WorkerPool *workers = nullptr;
  TitleSet *titles = nullptr;  // many titles (session and workers above are then unused)
  int width = 0;  // what the title is drawn on: the picture as displayed
  int height = 0;
  int pictureWidth = 0;  // the encoder's pictures: the same, or stored in non-square pixels
  int pictureHeight = 0;
  // The encoder's pictures are the drawing's with its last odd column or row left out (a clip
  // of odd size, for an encoder that takes even sizes only): converted as the drawing's top left.
  bool cropped() const {
    return (pictureWidth != width || pictureHeight != height) && width - pictureWidth <= 1 &&
           height - pictureHeight <= 1 && pictureWidth <= width && pictureHeight <= height;
  }
  // Otherwise pictures of another size: stored in non-square pixels, drawn on as displayed.
  bool scaled() const { return (pictureWidth != width || pictureHeight != height) && !cropped(); }
  int pixelFormat = -1;
  Colorimetry colorimetry;
  int64_t start = 0;  // host frames of the effect: [start, start + length)
  int64_t length = 0;
  int64_t first = 0;  // host frames written: [first, end)
  int64_t end = 0;
  bool audio = false;
  int sampleRate = 48000;
  int channels = 2;
  FrameClock clock{48000, 30, 1};
  // The base under a title with no clip to show: one row of its ARGB words and its picture.
  bool solidBase = false;
  bool overBlack = false;
  bool keepLent = false;  // keep lent pictures to compare against
  bool keepTiming = false;  // pictures keep the clip's timing: a slot that only holds one is not written
  // Over nothing, with alpha, in a format whose chroma rows each cover several picture rows: a
  // band converted alone would filter its chroma otherwise than the whole frame, so frames are
  // converted whole.
  bool wholeFrames = false;
  std::vector<uint32_t> solidRow;
  OwnedFrame solidPicture;
};

// A drawing thread's own tools.
struct Drawer {
  PictureConverter converter;
};

// Frame buffers with their text engines, each used by one drawing thread at a time. A title
// frame takes a free one; when none is free it makes one, unless another is being made (making
// one costs a frame buffer and a cold text engine), in which case it waits for the first to come
// free. So the pool grows to the frames drawn at once (a few while decoding sets the pace, one a
// thread when drawing does), not to a burst of the moment.
class WorkerPool {
 public:
  struct Entry {
    std::unique_ptr<FrameWorker> worker;
    bool holdsSolidBase = false;  // the frame buffer holds nothing but the solid base
  };
  WorkerPool(Session *session, int limit) : session_(session), limit_(limit) {}

  // Makes one entry ahead of need (from any thread; several at once make several).
  Status MakeOne() {
    Entry made;
    made.holdsSolidBase = FreshHoldsSolidBase();
    Status s = session_->NewWorker(&made.worker);
    if (!s.ok()) return s;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (total_ >= limit_) return Status::Ok();
      free_.push_back(std::move(made));
      ++total_;
    }
    freed_.notify_one();
    return Status::Ok();
  }

  Status Take(Entry *out) {
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [&] { return !free_.empty() || (!making_ && total_ < limit_); });
    if (!free_.empty()) {
      *out = std::move(free_.back());
      free_.pop_back();
      return Status::Ok();
    }
    making_ = true;
    lock.unlock();
    out->holdsSolidBase = FreshHoldsSolidBase();
    Status s = session_->NewWorker(&out->worker);
    lock.lock();
    making_ = false;
    if (s.ok()) ++total_;
    freed_.notify_all();
    return s;
  }

  // A new frame buffer is opaque black: over black, the solid base already.
  bool FreshHoldsSolidBase() const { return session_->settings().overBlack; }

  void Give(Entry entry) {
    if (!entry.worker) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      free_.push_back(std::move(entry));
    }
    freed_.notify_one();
  }

 private:
  Session *session_;
  const int limit_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<Entry> free_;
  int total_ = 0;
  bool making_ = false;
};

// The clip's picture as the encoder takes it: the decoded picture itself when it already has the
// encoder's format and size, else converted once.
Status ForEncoder(const Plan &plan, Drawer &drawer, const AVFrame &decoded, OwnedFrame *out,
                  bool *pooled) {
  // A clip of odd size for an encoder of even sizes: its picture less the last column or row.
  const bool crop = plan.cropped() && decoded.width == plan.width && decoded.height == plan.height;
  if (decoded.format == plan.pixelFormat &&
      ((decoded.width == plan.pictureWidth && decoded.height == plan.pictureHeight) || crop)) {
    out->reset(av_frame_clone(&decoded));
    *pooled = false;
    if (!*out) return Status::Error("out of memory for a frame", kHostMemoryError);
    (*out)->width = plan.pictureWidth;
    (*out)->height = plan.pictureHeight;
    return Status::Ok();
  }
  *out = plan.pictures->Take();
  *pooled = true;
  if (!*out) return Status::Error("out of memory for a frame", kHostMemoryError);
  if (!crop) return drawer.converter.ToPicture(decoded, plan.colorimetry, out->get());
  OwnedFrame view(av_frame_clone(&decoded));
  if (!view) return Status::Error("out of memory for a frame", kHostMemoryError);
  view->width = plan.pictureWidth;
  view->height = plan.pictureHeight;
  return drawer.converter.ToPicture(*view, plan.colorimetry, out->get());
}

// A frame of the effect drawn by the bundle into a frame buffer, waiting to be converted.
struct Drawn {
  WorkerPool::Entry entry;
  Status status;                    // the draw's
  bool heldBase = false;            // the frame buffer held the solid base before the draw
  RowSpan damage;                   // then: the rows the draw may have changed
  std::unique_ptr<ArgbImage> kept;  // with one drawing thread: the picture the bundle was lent
};

// The sound slot of the job's frame.
void PrepareSlot(const Plan &plan, Job &job) {
  AudioMix &slot = job.audio;
  slot.sampleRate = plan.sampleRate;
  slot.channels = plan.channels;
  slot.firstSample = plan.clock.FirstSample(job.hostFrame);
}

// The bundle draws the job's frame into a frame buffer of the pool. False when there was no
// frame buffer to draw into (drawn->status says why); otherwise drawn->entry holds it.
bool DrawEffectFrame(const Plan &plan, Job &job, Drawn *drawn) {
  drawn->status = plan.workers->Take(&drawn->entry);
  if (!drawn->status.ok()) return false;
  WorkerPool::Entry &entry = drawn->entry;
  FrameWorker &worker = *entry.worker;
  worker.audio().sampleRate = plan.sampleRate;
  worker.audio().channels = plan.channels;
  if (plan.clip != nullptr) plan.clip->Provide(job.hostFrame, job.fetched, plan.keepLent);
  // Over black, a frame buffer put back to black after its last frame needs no clearing, and
  // only the rows the drawing damaged can differ from black.
  const int32_t renderFrame = static_cast<int32_t>(job.hostFrame - plan.start);
  drawn->heldBase = plan.overBlack && entry.holdsSolidBase;
  if (drawn->heldBase) TitlefxTakeDamage(worker.frame(), nullptr, nullptr);
  drawn->status = drawn->heldBase ? plan.session->CallDraw(worker, renderFrame)
                                  : plan.session->DrawFrame(worker, renderFrame);
  entry.holdsSolidBase = false;
  if (drawn->heldBase) {
    Rect bounds{};
    GetPortBounds(worker.frame(), &bounds);
    int32_t top = 0, bottom = 0;
    if (TitlefxTakeDamage(worker.frame(), &top, &bottom) != 0) {
      drawn->damage = {top - bounds.top, bottom - bounds.top};
    }
  }
  // With one drawing thread the picture the bundle was lent is kept to compare against;
  // with many, each band of the base is converted again instead (memory over time).
  if (plan.clip != nullptr) drawn->kept = plan.clip->Withdraw(job.hostFrame);
  return true;
}

// The drawn frame into the encoder's picture; the frame buffer goes back to the pool.
Status ConvertEffectFrame(const Plan &plan, Drawer &drawer, Job &job, Drawn &drawn) {
  struct GiveBack {
    WorkerPool *pool;
    WorkerPool::Entry *entry;
    ~GiveBack() { pool->Give(std::move(*entry)); }
  } giveBack{plan.workers, &drawn.entry};
  WorkerPool::Entry &entry = drawn.entry;
  FrameWorker &worker = *entry.worker;
  AudioMix &slot = job.audio;
  Status s = drawn.status;
  const bool heldBase = drawn.heldBase;
  const RowSpan &damage = drawn.damage;
  std::unique_ptr<ArgbImage> kept = std::move(drawn.kept);
  OwnedFrame base;  // the clip's picture as the encoder takes it: what the title is drawn over
  bool basePooled = false;
  const ArgbImage *lent = kept && kept->width() == plan.width && kept->height() == plan.height
                              ? kept.get()
                              : nullptr;
  // Drawn as displayed over non-square pixels: the clip's picture as the drawing was lent it.
  Picture shown = plan.scaled() && !plan.solidBase ? job.fetched.picture : nullptr;
  if (s.ok() && !plan.solidBase) {
    s = ForEncoder(plan, drawer, *job.fetched.picture, &base, &basePooled);
    job.fetched.picture.reset();
  }
  if (s.ok() && base && av_frame_is_writable(base.get())) {
    // The decoder is done with the clip's picture: the title goes straight into it.
    job.picture = std::move(base);
    job.pooled = basePooled;
  } else if (s.ok()) {
    job.picture = plan.pictures->Take(plan.solidBase ? &job.stale : nullptr);
    job.pooled = true;
    if (!job.picture) s = Status::Error("out of memory for a frame", kHostMemoryError);
  }
  if (s.ok()) {
    int32_t rowBytes = 0;
    auto *rows = static_cast<uint8_t *>(TitlefxGetPixels(worker.frame(), &rowBytes));
    const uint8_t *pixels = rows;
    if (plan.wholeFrames) {
      s = drawer.converter.FromArgb(pixels, rowBytes, plan.width, plan.height, plan.colorimetry, job.picture.get());
      job.stale.clear();  // every band may differ from the base
    } else if (plan.scaled()) {
      s = shown ? drawer.converter.FromArgbScaledOver(pixels, rowBytes, plan.width, plan.height, *shown,
                                                      base ? *base : *job.picture, plan.colorimetry,
                                                      job.picture.get())
                : drawer.converter.FromArgb(pixels, rowBytes, plan.width, plan.height, plan.colorimetry,
                                            job.picture.get());
      job.stale.clear();
    } else if (plan.solidBase) {
      s = drawer.converter.FromArgbOver(
          pixels, rowBytes, plan.pictureWidth, plan.pictureHeight,
          reinterpret_cast<const uint8_t *>(plan.solidRow.data()), 0, *plan.solidPicture,
          plan.colorimetry, job.picture.get(), job.stale.empty() ? nullptr : &job.stale,
          heldBase ? &damage : nullptr);
      job.stale = drawer.converter.touchedBands();
      if (s.ok() && plan.overBlack) {
        // Put the bands the title touched back to black, for the next frame.
        const std::vector<uint8_t> &touched = drawer.converter.touchedBands();
        for (size_t band = 0; band < touched.size(); ++band) {
          if (!touched[band]) continue;
          const int y0 = static_cast<int>(band) * PictureConverter::kBandRows;
          const int y1 = std::min(plan.pictureHeight, y0 + PictureConverter::kBandRows);
          for (int y = y0; y < y1; ++y) {
            std::memcpy(rows + static_cast<size_t>(y) * rowBytes, plan.solidRow.data(),
                        static_cast<size_t>(plan.width) * 4);
          }
        }
        entry.holdsSolidBase = true;
      }
    } else if (lent != nullptr) {
      s = drawer.converter.FromArgbOver(pixels, rowBytes, plan.pictureWidth, plan.pictureHeight, lent->pixels(),
                                        lent->rowBytes(), base ? *base : *job.picture,
                                        plan.colorimetry, job.picture.get());
    } else {
      s = drawer.converter.FromArgbOverPicture(pixels, rowBytes, plan.pictureWidth, plan.pictureHeight,
                                               base ? *base : *job.picture, plan.colorimetry,
                                               job.picture.get());
    }
  }
  if (plan.clip != nullptr) plan.clip->Recycle(std::move(kept));
  if (basePooled) plan.pictures->Give(std::move(base));
  slot.samples.swap(worker.audio().samples);
  return s;
}


// ---- Many titles ----

// The frame source of a title in a list: for a frame where a title before it in the list is
// drawn too, the picture with that title on it (and that picture's sound); for the others, the
// clip's or the background's frame.
class LayerSource final : public FrameSource {
 public:
  explicit LayerSource(FrameSource *base) : base_(base) {}
  ~LayerSource() override {
    for (GWorldPtr w : spare_) DisposeGWorld(w);
  }

  // The picture under this title at `hostFrame`: valid until Withdraw.
  void Provide(int64_t hostFrame, const uint8_t *pixels, int32_t rowBytes, int width, int height,
               const AudioMix *audio) {
    std::lock_guard<std::mutex> lock(mutex_);
    provided_[hostFrame] = Layer{pixels, rowBytes, width, height, audio};
  }
  void Withdraw(int64_t hostFrame) {
    std::lock_guard<std::mutex> lock(mutex_);
    provided_.erase(hostFrame);
  }

  std::string Describe() const override { return base_->Describe(); }

  Status Lend(int32_t hostFrame, int width, int height, LentFrame *out) override {
    if (out == nullptr || width < 1 || height < 1 || width > 32767 || height > 32767) {
      return Status::Error(Describe() + ": a frame of " + std::to_string(width) + "x" + std::to_string(height) +
                               " cannot be lent",
                           kHostParamError);
    }
    Layer layer;
    bool layered = false;
    GWorldPtr world = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = provided_.find(hostFrame);
      if (it != provided_.end()) {
        layer = it->second;
        layered = true;
        for (auto w = spare_.begin(); w != spare_.end(); ++w) {
          Rect b{};
          GetPortBounds(*w, &b);
          if (b.right - b.left == width && b.bottom - b.top == height) {
            world = *w;
            spare_.erase(w);
            break;
          }
        }
      }
    }
    auto loan = std::make_unique<Loan>();
    if (!layered) {
      LentFrame inner;
      Status s = base_->Lend(hostFrame, width, height, &inner);
      if (!s.ok()) return s;
      loan->inner = inner.cookie;
      out->world = inner.world;
      out->volume = inner.volume;
    } else {
      if (world == nullptr) {
        Rect bounds = {0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
        if (NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != noErr || world == nullptr) {
          return Status::Error(Describe() + ": out of memory for a frame", kHostMemoryError);
        }
      }
      // The picture below, scaled (nearest pixel) when another size is asked for.
      int32_t toRowBytes = 0;
      auto *to = static_cast<uint8_t *>(TitlefxGetPixels(world, &toRowBytes));
      for (int y = 0; y < height; ++y) {
        const int sy = static_cast<int>(static_cast<int64_t>(y) * layer.height / height);
        const uint8_t *from = layer.pixels + static_cast<ptrdiff_t>(sy) * layer.rowBytes;
        uint8_t *row = to + static_cast<ptrdiff_t>(y) * toRowBytes;
        if (width == layer.width) {
          std::memcpy(row, from, static_cast<size_t>(width) * 4);
        } else {
          for (int x = 0; x < width; ++x) {
            const int sx = static_cast<int>(static_cast<int64_t>(x) * layer.width / width);
            std::memcpy(row + x * 4, from + sx * 4, 4);
          }
        }
      }
      TitlefxAddDamage(world, 0, static_cast<int32_t>(height));
      loan->world = world;
      loan->audio = layer.audio;
      out->world = world;
      out->volume = 256;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    out->cookie = loan.get();
    lent_.push_back(std::move(loan));
    return Status::Ok();
  }

  Status Mix(void *cookie, int volume, AudioMix *into) override {
    const AudioMix *audio = nullptr;
    void *inner = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Loan *loan = Find(cookie);
      if (loan == nullptr) return Status::Error(Describe() + ": audio asked for a frame that is not lent", kHostParamError);
      if (loan->world == nullptr) inner = loan->inner;
      audio = loan->audio;
    }
    if (inner != nullptr) return base_->Mix(inner, volume, into);
    if (audio == nullptr || into == nullptr || audio->channels != into->channels) return Status::Ok();
    // The sound below, over the same span of the track.
    const float gain = static_cast<float>(volume) / 256.0f;
    const int64_t offset = (audio->firstSample - into->firstSample) * into->channels;
    for (size_t i = 0; i < audio->samples.size(); ++i) {
      const int64_t at = static_cast<int64_t>(i) + offset;
      if (at >= 0 && at < static_cast<int64_t>(into->samples.size())) into->samples[at] += audio->samples[i] * gain;
    }
    return Status::Ok();
  }

  Status Return(void *cookie) override {
    std::unique_ptr<Loan> loan;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = lent_.begin(); it != lent_.end(); ++it) {
        if (it->get() == cookie) {
          loan = std::move(*it);
          lent_.erase(it);
          break;
        }
      }
      if (!loan) return Status::Error(Describe() + ": a frame handed back that was not lent", kHostParamError);
      if (loan->world != nullptr) {
        if (spare_.size() < kSpare) {
          spare_.push_back(loan->world);
        } else {
          DisposeGWorld(loan->world);
        }
        return Status::Ok();
      }
    }
    return base_->Return(loan->inner);
  }

  int Outstanding() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(lent_.size());
  }

 private:
  static constexpr size_t kSpare = 4;
  struct Layer {
    const uint8_t *pixels = nullptr;
    int32_t rowBytes = 0;
    int width = 0;
    int height = 0;
    const AudioMix *audio = nullptr;
  };
  struct Loan {
    GWorldPtr world = nullptr;  // a copy of the layer below; null: lent by the base
    const AudioMix *audio = nullptr;
    void *inner = nullptr;
  };
  Loan *Find(void *cookie) {
    for (auto &l : lent_)
      if (l.get() == cookie) return l.get();
    return nullptr;
  }
  FrameSource *base_;
  mutable std::mutex mutex_;
  std::map<int64_t, Layer> provided_;
  std::vector<std::unique_ptr<Loan>> lent_;
  std::vector<GWorldPtr> spare_;
};

// A title of the list while the render is over it.
struct OpenTitle {
  size_t index = 0;
  int64_t start = 0;
  int64_t end = 0;
  std::unique_ptr<LayerSource> source;
  std::unique_ptr<Session> session;
};

// Frame buffers (with their warm text engines) shared by every title: a frame covered by several
// titles holds two at a time (the picture below and the one being drawn), so two a thread
// always suffice. As in WorkerPool, one is made at a time: while one is being made, a frame
// waits for the first to come free, so the pool grows to the frames drawn at once.
class StackWorkers {
 public:
  explicit StackWorkers(int limit) : limit_(limit) {}
  Status Take(Session &session, std::unique_ptr<FrameWorker> *out) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      freed_.wait(lock, [&] { return !free_.empty() || (!making_ && total_ < limit_); });
      if (!free_.empty()) {
        *out = std::move(free_.back());
        free_.pop_back();
        return Status::Ok();
      }
      making_ = true;
    }
    Status s = session.NewWorker(out);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      making_ = false;
      if (s.ok()) ++total_;
    }
    freed_.notify_all();
    return s;
  }
  void Give(std::unique_ptr<FrameWorker> worker) {
    if (!worker) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      free_.push_back(std::move(worker));
    }
    freed_.notify_one();
  }

 private:
  const int limit_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<FrameWorker>> free_;
  int total_ = 0;
  bool making_ = false;
};

// The titles of the list: opened in order of their starts as the decoding reaches them, ended
// as the writing passes their last frames.
class TitleSet {
 public:
  TitleSet(TitleRender &render, FrameSource *base, int threads)
      : render_(render), base_(base), workers_(2 * threads) {
    for (size_t i = 0; i < render.titles.size(); ++i) order_.push_back(i);
    std::stable_sort(order_.begin(), order_.end(),
                     [&](size_t a, size_t b) { return render.titles[a].start < render.titles[b].start; });
  }
  ~TitleSet() { CloseAll(); }

  StackWorkers &workers() { return workers_; }

  // The titles over `hostFrame`, in list order, opening those that start there (frames come in
  // order).
  Status Cover(int64_t hostFrame, std::vector<OpenTitle *> *covering) {
    covering->clear();
    std::lock_guard<std::mutex> lock(mutex_);
    while (next_ < order_.size() && render_.titles[order_[next_]].start <= hostFrame) {
      const size_t index = order_[next_++];
      const TitleSpan &span = render_.titles[index];
      if (span.start + span.length <= hostFrame) continue;  // before the first frame written
      auto title = std::make_unique<OpenTitle>();
      title->index = index;
      title->start = span.start;
      title->end = span.start + span.length;
      title->source = std::make_unique<LayerSource>(base_);
      Status s = render_.open(index, title->source.get(), &title->session);
      if (s.ok() && title->session->frameCount() != span.length) {
        s = Status::Error("title " + std::to_string(index) + " changed its length", kHostInternalError);
      }
      if (s.ok()) s = title->session->Begin();
      if (!s.ok()) return s;
      open_.push_back(std::move(title));
    }
    for (auto &t : open_) {
      if (t->start <= hostFrame && hostFrame < t->end) covering->push_back(t.get());
    }
    std::sort(covering->begin(), covering->end(), [](OpenTitle *a, OpenTitle *b) { return a->index < b->index; });
    return Status::Ok();
  }

  // After `hostFrame` was written: every title that ended there ends.
  Status Written(int64_t hostFrame) {
    std::lock_guard<std::mutex> lock(mutex_);
    Status status;
    for (auto it = open_.begin(); it != open_.end();) {
      if ((*it)->end - 1 <= hostFrame) {
        Status s = Close(**it);
        if (status.ok()) status = s;
        it = open_.erase(it);
      } else {
        ++it;
      }
    }
    return status;
  }

  Status CloseAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    Status status;
    for (auto &t : open_) {
      Status s = Close(*t);
      if (status.ok()) status = s;
    }
    open_.clear();
    return status;
  }

 private:
  Status Close(OpenTitle &title) {
    if (!title.session) return Status::Ok();
    Status s = title.session->begun() ? title.session->End() : Status::Ok();
    for (const std::string &w : title.session->warnings()) {
      auto &all = render_.warnings;
      if (all.size() < 50 && std::find(all.begin(), all.end(), w) == all.end()) all.push_back(w);
    }
    title.session.reset();
    return s;
  }

  TitleRender &render_;
  FrameSource *base_;
  StackWorkers workers_;
  std::mutex mutex_;
  std::vector<size_t> order_;  // indices by start
  size_t next_ = 0;            // in order_: the next to open
  std::vector<std::unique_ptr<OpenTitle>> open_;
};

// A frame of a list: every title over it drawn in list order, each over the picture below.
Status ProcessStack(const Plan &plan, Drawer &drawer, Job &job) {
  PrepareSlot(plan, job);
  AudioMix &slot = job.audio;
  if (job.covering.empty()) {
    slot.samples.assign(static_cast<size_t>(plan.clock.SampleCount(job.hostFrame)) * plan.channels, 0.0f);
    if (plan.clip == nullptr) {
      job.picture.reset(av_frame_clone(plan.solidPicture.get()));
      job.pooled = false;
      return job.picture ? Status::Ok() : Status::Error("out of memory for a frame", kHostMemoryError);
    }
    if (job.fetched.audio != nullptr) MixInto(*job.fetched.audio, kUnityVolume, &slot);
    return ForEncoder(plan, drawer, *job.fetched.picture, &job.picture, &job.pooled);
  }
  StackWorkers &workers = plan.titles->workers();
  std::unique_ptr<FrameWorker> below, drawing;
  struct GiveBack {
    StackWorkers &workers;
    std::unique_ptr<FrameWorker> &a, &b;
    ~GiveBack() {
      workers.Give(std::move(a));
      workers.Give(std::move(b));
    }
  } giveBack{workers, below, drawing};
  for (size_t k = 0; k < job.covering.size(); ++k) {
    OpenTitle &title = *job.covering[k];
    Status s = workers.Take(*title.session, &drawing);
    if (!s.ok()) return s;
    drawing->audio().sampleRate = plan.sampleRate;
    drawing->audio().channels = plan.channels;
    if (k == 0 && plan.clip != nullptr) plan.clip->Provide(job.hostFrame, job.fetched, false);
    if (k > 0) {
      int32_t rowBytes = 0;
      auto *pixels = static_cast<const uint8_t *>(TitlefxGetPixels(below->frame(), &rowBytes));
      title.source->Provide(job.hostFrame, pixels, rowBytes, plan.width, plan.height, &below->audio());
    }
    s = title.session->DrawFrame(*drawing, static_cast<int32_t>(job.hostFrame - title.start));
    if (k == 0 && plan.clip != nullptr) plan.clip->Recycle(plan.clip->Withdraw(job.hostFrame));
    if (k > 0) title.source->Withdraw(job.hostFrame);
    workers.Give(std::move(below));
    below = std::move(drawing);
    if (!s.ok()) return s;
  }
  OwnedFrame base;
  bool basePooled = false;
  Status s;
  Picture shown = plan.scaled() && plan.clip != nullptr ? job.fetched.picture : nullptr;
  if (plan.clip != nullptr) {
    s = ForEncoder(plan, drawer, *job.fetched.picture, &base, &basePooled);
    job.fetched.picture.reset();
    if (!s.ok()) return s;
  }
  if (base && av_frame_is_writable(base.get())) {
    job.picture = std::move(base);
    job.pooled = basePooled;
  } else {
    job.picture = plan.pictures->Take();
    job.pooled = true;
    if (!job.picture) s = Status::Error("out of memory for a frame", kHostMemoryError);
  }
  if (s.ok()) {
    int32_t rowBytes = 0;
    auto *pixels = static_cast<const uint8_t *>(TitlefxGetPixels(below->frame(), &rowBytes));
    if (shown) {
      s = drawer.converter.FromArgbScaledOver(pixels, rowBytes, plan.width, plan.height, *shown,
                                              base ? *base : *job.picture, plan.colorimetry, job.picture.get());
    } else if (plan.scaled()) {
      s = drawer.converter.FromArgb(pixels, rowBytes, plan.width, plan.height, plan.colorimetry, job.picture.get());
    } else if (plan.clip == nullptr) {
      s = drawer.converter.FromArgbOver(pixels, rowBytes, plan.pictureWidth, plan.pictureHeight,
                                        reinterpret_cast<const uint8_t *>(plan.solidRow.data()), 0,
                                        *plan.solidPicture, plan.colorimetry, job.picture.get());
    } else {
      s = drawer.converter.FromArgbOverPicture(pixels, rowBytes, plan.pictureWidth, plan.pictureHeight,
                                               base ? *base : *job.picture,
                                               plan.colorimetry, job.picture.get());
    }
  }
  if (basePooled) plan.pictures->Give(std::move(base));
  slot.samples.swap(below->audio().samples);
  return s;
}

// The last frame fetched, to tell a frame that only holds its picture (a slot with no picture of
// its own, in a pause of a clip of variable rate).
struct LastFetched {
  const AVFrame *picture = nullptr;
  int64_t pts = 0;
  bool titled = true;
};

void MarkRepeat(const Plan &plan, Job &job, LastFetched *last) {
  const AVFrame *picture = job.fetched.picture.get();
  const bool titled = job.inEffect || !job.covering.empty();
  // The last slot is always written, so that the pictures last as long as the clip.
  job.repeat = plan.keepTiming && picture != nullptr && !titled && !last->titled && picture == last->picture &&
               picture->pts == last->pts && job.hostFrame + 1 < plan.end;
  last->picture = picture;
  last->pts = picture != nullptr ? picture->pts : 0;
  last->titled = titled;
}

// Writes a processed frame: its picture, or, for a frame that only holds the one before, its sound.
Status WriteJob(const Plan &plan, Job &job) {
  const AudioMix *audio = plan.audio ? &job.audio : nullptr;
  return job.repeat ? plan.out->HoldPicture(audio) : plan.out->WritePicture(*job.picture, audio);
}

Status Process(const Plan &plan, Drawer &drawer, Job &job) {
  if (job.repeat) {
    PrepareSlot(plan, job);
    AudioMix &slot = job.audio;
    slot.samples.assign(static_cast<size_t>(plan.clock.SampleCount(job.hostFrame)) * plan.channels, 0.0f);
    if (job.fetched.audio != nullptr) MixInto(*job.fetched.audio, kUnityVolume, &slot);
    return Status::Ok();
  }
  if (plan.titles != nullptr) return ProcessStack(plan, drawer, job);
  PrepareSlot(plan, job);
  if (job.early != nullptr) return ConvertEffectFrame(plan, drawer, job, *job.early);
  if (!job.inEffect) {
    // A frame of the clip outside the effect: passed through unchanged, with its sound.
    AudioMix &slot = job.audio;
    slot.samples.assign(static_cast<size_t>(plan.clock.SampleCount(job.hostFrame)) * plan.channels,
                        0.0f);
    if (job.fetched.audio != nullptr) MixInto(*job.fetched.audio, kUnityVolume, &slot);
    return ForEncoder(plan, drawer, *job.fetched.picture, &job.picture, &job.pooled);
  }
  Drawn drawn;
  if (!DrawEffectFrame(plan, job, &drawn)) return drawn.status;
  return ConvertEffectFrame(plan, drawer, job, drawn);
}

// The base as one ARGB word: an opaque colour.
uint32_t OpaqueWord(const RGBColor &color) {
  return 0xFF000000u | (static_cast<uint32_t>(color.red >> 8) << 16) |
         (static_cast<uint32_t>(color.green >> 8) << 8) | (color.blue >> 8);
}

// Over nothing (--transparent) the base is fully transparent: every channel 0, as the frames the
// session lends then hold it.
constexpr uint32_t kTransparentWord = 0;

Status MakeSolidBase(Plan *plan, uint32_t word) {
  plan->solidRow.assign(static_cast<size_t>(plan->width), word);
  // One band of the colour converted, its first row repeated down every plane.
  const int bandRows = PictureConverter::kBandRows;
  OwnedFrame band(av_frame_alloc());
  plan->solidPicture.reset(plan->out->NewPicture());
  if (!band || !plan->solidPicture) return Status::Error("out of memory for a frame", kHostMemoryError);
  const int width = plan->pictureWidth;
  band->format = plan->pixelFormat;
  band->width = width;
  band->height = bandRows;
  if (av_frame_get_buffer(band.get(), 0) < 0) return Status::Error("out of memory for a frame", kHostMemoryError);
  std::vector<uint32_t> argb(static_cast<size_t>(width) * bandRows, word);
  PictureConverter converter;
  Status s = converter.FromArgb(reinterpret_cast<const uint8_t *>(argb.data()), width * 4,
                                width, bandRows, plan->colorimetry, band.get());
  if (!s.ok()) return s;
  const AVPixelFormat format = static_cast<AVPixelFormat>(plan->pixelFormat);
  const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(format);
  for (int p = 0; p < av_pix_fmt_count_planes(format); ++p) {
    const int shift = (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB) ? desc->log2_chroma_h : 0;
    const int rows = (plan->pictureHeight + (1 << shift) - 1) >> shift;
    const int bytes = av_image_get_linesize(format, width, p);
    for (int r = 0; r < rows; ++r) {
      std::memcpy(plan->solidPicture->data[p] + static_cast<ptrdiff_t>(r) * plan->solidPicture->linesize[p],
                  band->data[p], static_cast<size_t>(bytes));
    }
  }
  return Status::Ok();
}

// Whether the encoder's pictures are those the settings ask for: the drawing's size, or the
// stored size of a picture drawn as displayed, each less an odd column or row where the encoder
// takes even sizes only.
bool PictureSizeFits(const Plan &plan, const Settings &settings) {
  const int width = settings.pictureWidth > 0 ? settings.pictureWidth : settings.width;
  const int height = settings.pictureHeight > 0 ? settings.pictureHeight : settings.height;
  return (plan.pictureWidth == width || plan.pictureWidth == (width & ~1)) &&
         (plan.pictureHeight == height || plan.pictureHeight == (height & ~1)) && plan.pictureWidth <= plan.width &&
         plan.pictureHeight <= plan.height;
}

bool Cancelled(const ClipRenderOptions &options) {
  return options.cancel != nullptr && *options.cancel != 0;
}

Status Interrupted() { return Status::Error("interrupted", kRenderInterrupted); }

// Everything on the calling thread, one frame after the other.
Status RunSerial(const Plan &plan, Drawer &drawer, const ClipRenderOptions &options,
                 RenderCounts *counts) {
  LastFetched last;
  for (int64_t host = plan.first; host < plan.end; ++host) {
    if (Cancelled(options)) return Interrupted();
    Job job;
    job.hostFrame = host;
    job.inEffect = host >= plan.start && host < plan.start + plan.length;
    if (plan.titles != nullptr) {
      Status s = plan.titles->Cover(host, &job.covering);
      if (!s.ok()) return s;
    }
    if (plan.clip != nullptr) {
      Status s = plan.clip->Fetch(host, &job.fetched);
      if (!s.ok()) return s;
      MarkRepeat(plan, job, &last);
    }
    ++counts->decoded;
    Status s = Process(plan, drawer, job);
    if (!s.ok()) return s;
    job.fetched = {};
    ++counts->drawn;
    if (options.handed && !job.repeat) options.handed(host, *job.picture);
    s = WriteJob(plan, job);
    if (!s.ok()) return s;
    if (job.pooled) plan.pictures->Give(std::move(job.picture), std::move(job.stale));
    job.covering.clear();
    if (plan.titles != nullptr) {
      s = plan.titles->Written(host);
      if (!s.ok()) return s;
    }
    ++counts->written;
    if (options.progress) options.progress(*counts);
  }
  return Status::Ok();
}

// One thread decodes in order, `drawers` threads draw, the calling thread writes in order.
// `early` holds the first frames, drawn already; only their conversion is left.
Status RunParallel(const Plan &plan, std::vector<std::unique_ptr<Drawer>> &drawers,
                   std::vector<std::unique_ptr<Job>> early, const ClipRenderOptions &options,
                   RenderCounts *counts) {
  // Frames in flight between decoding and writing: enough to keep every drawer busy while the
  // writer waits for the next frame in order, few enough to keep memory flat: as the memory plan
  // says, or else counted in bytes as well as frames (big pictures, 10-bit 4:2:2, 4:4:4, 4K,
  // hold fewer at once).
  int64_t window = options.window > 0 ? std::max<int64_t>(options.window, static_cast<int64_t>(drawers.size()))
                                      : static_cast<int64_t>(drawers.size()) + 2;
  if (options.window <= 0 && plan.clip != nullptr) {
    const ClipInfo &info = plan.clip->clip();
    const int bytes = av_image_get_buffer_size(static_cast<AVPixelFormat>(info.pixelFormat), info.width,
                                               info.height, 1);
    constexpr int64_t kWindowBytes = int64_t{64} << 20;
    if (bytes > 0) window = std::clamp<int64_t>(kWindowBytes / bytes, 3, window);
  }
  std::mutex mutex;
  std::condition_variable workReady;  // a job to draw, or the end
  std::condition_variable frameDone;  // a drawn frame for the writer, or a failure
  std::condition_variable spaceFree;  // room in the window for the decoder
  std::deque<std::unique_ptr<Job>> ready;
  std::map<int64_t, std::unique_ptr<Job>> done;
  int64_t nextWrite = plan.first;
  bool produced = false;
  bool stop = false;
  Status failure;
  std::atomic<int64_t> decoded{static_cast<int64_t>(early.size())};
  std::atomic<int64_t> drawn{0};
  const int64_t firstToFetch = plan.first + static_cast<int64_t>(early.size());
  for (auto &job : early) ready.push_back(std::move(job));

  auto fail = [&](const Status &s) {
    std::lock_guard<std::mutex> lock(mutex);
    if (failure.ok()) failure = s;
    stop = true;
    workReady.notify_all();
    frameDone.notify_all();
    spaceFree.notify_all();
  };

  std::thread producer([&] {
    LastFetched last;
    for (int64_t host = firstToFetch; host < plan.end; ++host) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        spaceFree.wait(lock, [&] { return stop || host - nextWrite < window; });
        if (stop) break;
      }
      auto job = std::make_unique<Job>();
      job->hostFrame = host;
      job->inEffect = host >= plan.start && host < plan.start + plan.length;
      if (plan.titles != nullptr) {
        Status s = plan.titles->Cover(host, &job->covering);
        if (!s.ok()) {
          fail(s);
          break;
        }
      }
      if (plan.clip != nullptr) {
        Status s = plan.clip->Fetch(host, &job->fetched);
        if (!s.ok()) {
          fail(s);
          break;
        }
        MarkRepeat(plan, *job, &last);
      }
      ++decoded;
      {
        std::lock_guard<std::mutex> lock(mutex);
        ready.push_back(std::move(job));
      }
      workReady.notify_one();
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      produced = true;
    }
    workReady.notify_all();
  });

  std::vector<std::thread> workers;
  for (auto &drawer : drawers) {
    workers.emplace_back([&, d = drawer.get()] {
      for (;;) {
        std::unique_ptr<Job> job;
        {
          std::unique_lock<std::mutex> lock(mutex);
          workReady.wait(lock, [&] { return stop || !ready.empty() || produced; });
          if (stop || ready.empty()) return;
          job = std::move(ready.front());
          ready.pop_front();
        }
        Status s = Process(plan, *d, *job);
        job->fetched = {};
        if (!s.ok()) {
          fail(s);
          return;
        }
        ++drawn;
        bool next = false;
        {
          std::lock_guard<std::mutex> lock(mutex);
          const int64_t host = job->hostFrame;
          next = host == nextWrite;
          done.emplace(host, std::move(job));
        }
        if (next) frameDone.notify_one();
      }
    });
  }

  Status status;
  while (nextWrite < plan.end) {
    std::unique_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(mutex);
      // Woken for the next frame; the timeout only lets an interrupt be seen.
      frameDone.wait_for(lock, std::chrono::milliseconds(100),
                         [&] { return stop || done.count(nextWrite) != 0; });
      if (stop) break;
      auto it = done.find(nextWrite);
      if (it != done.end()) {
        job = std::move(it->second);
        done.erase(it);
      }
    }
    if (Cancelled(options)) {
      fail(Interrupted());
      break;
    }
    if (!job) continue;
    if (options.handed && !job->repeat) options.handed(job->hostFrame, *job->picture);
    status = WriteJob(plan, *job);
    if (!status.ok()) {
      fail(status);
      break;
    }
    if (job->pooled) plan.pictures->Give(std::move(job->picture), std::move(job->stale));
    const int64_t written = job->hostFrame;
    job.reset();
    if (plan.titles != nullptr) {
      status = plan.titles->Written(written);
      if (!status.ok()) {
        fail(status);
        break;
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++nextWrite;
    }
    spaceFree.notify_one();
    ++counts->written;
    counts->decoded = decoded;
    counts->drawn = drawn;
    if (options.progress) options.progress(*counts);
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    stop = true;
  }
  workReady.notify_all();
  frameDone.notify_all();
  spaceFree.notify_all();
  producer.join();
  for (auto &t : workers) t.join();
  counts->decoded = decoded;
  counts->drawn = drawn;
  return failure;
}

// An output that failed to open because the clip went wrong under it (opening reads the clip
// again for its other tracks) is told as the clip's fault, which is the one to mend.
Status WhyTheOutputFailed(ClipFrameSource *clip, Status opened) {
  if (opened.ok() || clip == nullptr) return opened;
  Status changed = clip->CheckUnchanged();
  return changed.ok() ? opened : changed;
}

}  // namespace


Status RenderClip(Session &session, ClipFrameSource *clip, const EncodeOptions &encode,
                  const ClipRenderOptions &options, RenderCounts *countsOut) {
  RenderCounts counts;
  const int threads = std::clamp(options.threads, 1, 256);
  const Settings &settings = session.settings();
  WorkerPool workers(&session, threads);
  Plan plan;
  plan.workers = &workers;
  plan.session = &session;
  plan.clip = clip;
  plan.overBlack = settings.overBlack;
  plan.start = session.startFrame();
  plan.length = session.frameCount();
  if (clip != nullptr && !options.onlyEffect) {
    plan.first = 0;
    plan.end = std::max(clip->frameCount(), plan.start + plan.length);
  } else {
    plan.first = plan.start;
    plan.end = plan.start + plan.length;
  }
  if (options.first >= 0) {
    plan.first = options.first;
    plan.end = options.end;
  }
  counts.total = plan.end - plan.first;
  plan.sampleRate = encode.sampleRate > 0 ? encode.sampleRate : 48000;
  plan.channels = encode.channels;
  plan.clock = FrameClock(plan.sampleRate, settings.fps.num, settings.fps.den);

  // The output opens on a thread of its own while FFmpeg's libraries load, and meanwhile the
  // frame buffers are made, at once: one a thread when drawing sets the pace (no clip), a few
  // when decoding does. With no clip to wait for and no sound to mix, the effect begins and
  // each frame buffer draws its first frame meanwhile too: the slowest frame it draws, with a
  // text engine that has nothing cached yet. These threads all start, idle, before the loading
  // begins: no thread can start while a library loads (the loader holds the lock that
  // thread-local storage is set up under), and a thread that faults in memory meanwhile would
  // slow the starting of the next.
  const int ahead = clip == nullptr || settings.overBlack ? threads : std::min(threads, 4);
  const bool drawAhead = clip == nullptr && threads > 1 && encode.sampleRate <= 0;
  std::vector<std::unique_ptr<Job>> early;
  std::vector<std::unique_ptr<Drawn>> earlyDrawn;
  for (int64_t k = 0; drawAhead && k < std::min<int64_t>(ahead, plan.end - plan.first); ++k) {
    auto job = std::make_unique<Job>();
    job->hostFrame = plan.first + k;
    job->inEffect = true;
    earlyDrawn.push_back(std::make_unique<Drawn>());
    job->early = earlyDrawn.back().get();
    early.push_back(std::move(job));
  }
  std::unique_ptr<EncodedOut> opened;
  Status openStatus;
  std::mutex phaseMutex;
  std::condition_variable phaseChanged;
  int made = 0;
  bool drawNow = false, stopNow = false;
  std::vector<Status> makeStatus(static_cast<size_t>(ahead));
  bool makeNow = false;
  std::vector<std::thread> helpers;
  for (int k = 0; k < ahead; ++k) {
    helpers.emplace_back([&, k] {
      {
        std::unique_lock<std::mutex> lock(phaseMutex);
        phaseChanged.wait(lock, [&] { return makeNow; });
      }
      makeStatus[k] = workers.MakeOne();
      // Drawn ahead, each frame waits for a picture of the encoder's: its memory is faulted in
      // now, with the frame buffer's (and, on the first thread, the solid base's).
      if (drawAhead) {
        EncodedOut::ReservePictureMemory(settings.width, settings.height);
        if (k == 0) EncodedOut::ReservePictureMemory(settings.width, settings.height);
      }
      std::unique_lock<std::mutex> lock(phaseMutex);
      ++made;
      phaseChanged.notify_all();
      phaseChanged.wait(lock, [&] { return drawNow || stopNow; });
      if (stopNow || static_cast<size_t>(k) >= early.size()) return;
      lock.unlock();
      DrawEffectFrame(plan, *early[k], early[k]->early);
    });
  }
  helpers.emplace_back([&] { openStatus = EncodedOut::Open(encode, &opened); });
  if (!EncodedOut::DiscardsFrames(encode)) StartLoadingMediaLibraries();
  {
    std::lock_guard<std::mutex> lock(phaseMutex);
    makeNow = true;
  }
  phaseChanged.notify_all();
  {
    std::unique_lock<std::mutex> lock(phaseMutex);
    phaseChanged.wait(lock, [&] { return made == ahead; });
  }
  Status status;
  for (const Status &m : makeStatus) {
    if (status.ok() && !m.ok()) status = m;
  }
  if (status.ok() && drawAhead) status = session.Begin();
  {
    std::lock_guard<std::mutex> lock(phaseMutex);
    (status.ok() ? drawNow : stopNow) = true;
  }
  phaseChanged.notify_all();
  for (auto &t : helpers) t.join();
  // A frame that found no frame buffer to draw into fails the render here; a failed draw is
  // said when its frame is converted.
  for (size_t k = 0; k < early.size() && status.ok() && drawNow; ++k) {
    if (!early[k]->early->entry.worker) status = early[k]->early->status;
  }
  if (!status.ok()) early.clear();
  if (status.ok()) status = WhyTheOutputFailed(clip, openStatus);
  if (status.ok() && !opened) status = Status::Error("the output did not open", kHostInternalError);

  std::optional<PicturePool> pictures;
  if (opened) {
    EncodedOut &out = *opened;
    pictures.emplace(&out);
    plan.out = &out;
    plan.pictures = &*pictures;
    plan.width = settings.width;
    plan.height = settings.height;
    plan.pictureWidth = out.options().video.width;
    plan.pictureHeight = out.options().video.height;
    plan.pixelFormat = out.pixelFormat();
    plan.colorimetry = out.options().colorimetry;
    plan.audio = out.WantsAudio();
    // Frames drawn ahead had no sound to take (so 48 kHz slots, as here without sound).
    plan.sampleRate = plan.audio ? out.options().sampleRate : 48000;
    plan.channels = out.options().channels;
    plan.clock = FrameClock(plan.sampleRate, settings.fps.num, settings.fps.den);
  }
  if (!status.ok()) {
    // Said already.
  } else if (!PictureSizeFits(plan, settings)) {
    status = Status::Error("the output's size differs from the session's", kHostInternalError);
  } else if (clip != nullptr && (clip->fpsNum() != settings.fps.num || clip->fpsDen() != settings.fps.den)) {
    status = Status::Error("the clip is read at another frame rate than the session's", kHostInternalError);
  } else if (plan.start < 0) {
    status = Status::Error("the effect cannot start before the clip's first frame", kHostParamError);
  }
  if (status.ok() && (clip == nullptr || settings.overBlack)) {
    plan.solidBase = true;
    const bool alpha = encode.video.alpha && clip == nullptr;
    status = MakeSolidBase(&plan, alpha ? kTransparentWord
                                        : OpaqueWord(settings.overBlack ? RGBColor{0, 0, 0} : settings.background));
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(plan.pixelFormat));
    plan.wholeFrames = alpha && desc != nullptr && desc->log2_chroma_h != 0;
  }

  // Keeping the lent picture gives the same output as converting the base again (so that one
  // thread and many agree) only where the lent picture is the clip's own, unscaled. A drawing
  // thread keeps it from its draw to its conversion only, so that no more pictures are alive at
  // once than without, and the base is not converted a second time to compare against.
  // A clip's pictures keep their own timing on its own rate (--fps retimes them to a constant one).
  plan.keepTiming = clip != nullptr && !settings.fpsGiven && !options.onlyEffect;
  plan.keepLent = clip != nullptr && clip->clip().width == plan.width &&
                  clip->clip().height == plan.height && clip->clip().pixelFormat == plan.pixelFormat;
  std::vector<std::unique_ptr<Drawer>> drawers;
  for (int i = 0; i < threads; ++i) drawers.push_back(std::make_unique<Drawer>());
  if (status.ok() && !session.begun()) status = session.Begin();
  if (status.ok()) {
    status = threads == 1 ? RunSerial(plan, *drawers[0], options, &counts)
                          : RunParallel(plan, drawers, std::move(early), options, &counts);
  }
  if (session.begun()) {
    Status ended = session.End();
    if (status.ok()) status = ended;
  }
  if (status.ok() && Cancelled(options)) status = Interrupted();
  // A clip written over while it was read decodes without a fault when the new bytes have the
  // old ones' shape: the output would mix two clips.
  if (status.ok() && clip != nullptr) status = clip->CheckUnchanged();
  if (opened) {
    if (status.ok()) status = opened->Finish();
    if (!status.ok()) opened->Abort();
  }
  EncodedOut::ReleasePictureMemory();
  if (countsOut != nullptr) *countsOut = counts;
  return status;
}

Status RenderTitles(TitleRender &render, const Settings &settings, ClipFrameSource *clip,
                    const EncodeOptions &encode, const ClipRenderOptions &options, RenderCounts *countsOut) {
  RenderCounts counts;
  const int threads = std::clamp(options.threads, 1, 256);
  SolidFrameSource background(settings.background);
  FrameSource *base = clip != nullptr ? static_cast<FrameSource *>(clip) : &background;
  TitleSet titles(render, base, threads);
  Plan plan;
  plan.clip = clip;
  plan.titles = &titles;
  int64_t firstStart = -1, lastEnd = 0;
  for (const TitleSpan &t : render.titles) {
    firstStart = firstStart < 0 ? t.start : std::min(firstStart, t.start);
    lastEnd = std::max(lastEnd, t.start + t.length);
  }
  if (firstStart < 0) return Status::Error("there are no titles to render", kHostParamError);
  if (clip != nullptr && !options.onlyEffect) {
    plan.first = 0;
    plan.end = std::max(clip->frameCount(), lastEnd);
  } else {
    plan.first = clip != nullptr ? firstStart : 0;
    plan.end = lastEnd;
  }
  if (options.first >= 0) {
    plan.first = options.first;
    plan.end = options.end;
  }
  counts.total = plan.end - plan.first;

  if (!EncodedOut::DiscardsFrames(encode)) StartLoadingMediaLibraries();
  std::unique_ptr<EncodedOut> opened;
  Status status = WhyTheOutputFailed(clip, EncodedOut::Open(encode, &opened));
  if (status.ok() && !opened) status = Status::Error("the output did not open", kHostInternalError);
  if (!status.ok()) return status;
  EncodedOut &out = *opened;
  PicturePool pictures(&out);
  plan.out = &out;
  plan.pictures = &pictures;
  plan.width = settings.width;
  plan.height = settings.height;
  plan.pictureWidth = out.options().video.width;
  plan.pictureHeight = out.options().video.height;
  plan.pixelFormat = out.pixelFormat();
  plan.colorimetry = out.options().colorimetry;
  plan.audio = out.WantsAudio();
  plan.sampleRate = plan.audio ? out.options().sampleRate : 48000;
  plan.channels = out.options().channels;
  plan.clock = FrameClock(plan.sampleRate, settings.fps.num, settings.fps.den);
  if (!PictureSizeFits(plan, settings)) {
    status = Status::Error("the output's size differs from the titles'", kHostInternalError);
  } else if (clip != nullptr && (clip->fpsNum() != settings.fps.num || clip->fpsDen() != settings.fps.den)) {
    status = Status::Error("the clip is read at another frame rate than the titles'", kHostInternalError);
  }
  plan.keepTiming = clip != nullptr && !settings.fpsGiven && !options.onlyEffect;
  if (status.ok() && clip == nullptr) status = MakeSolidBase(&plan, OpaqueWord(settings.background));
  std::vector<std::unique_ptr<Drawer>> drawers;
  for (int i = 0; i < threads; ++i) drawers.push_back(std::make_unique<Drawer>());
  if (status.ok()) {
    status = threads == 1 ? RunSerial(plan, *drawers[0], options, &counts)
                          : RunParallel(plan, drawers, {}, options, &counts);
  }
  Status ended = titles.CloseAll();
  if (status.ok()) status = ended;
  if (status.ok() && Cancelled(options)) status = Interrupted();
  if (status.ok()) status = out.Finish();
  if (!status.ok()) out.Abort();
  if (countsOut != nullptr) *countsOut = counts;
  return status;
}

}  // namespace titlefx::studio

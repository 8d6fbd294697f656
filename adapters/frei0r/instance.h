/*
 * instance.h: one frei0r instance of the titlefx filter or source, and how it drives the bundle.
 *
 * An instance is a host of the bundle built from the reference host's parts: a studio Session
 * (the bundle loaded by path, the callback table, the title information built from the
 * parameters, get information, begin, draw, end), a FrameWorker (the text engine and its glyph
 * cache) that lives as long as the instance, and a frame source that lends the bundle the
 * incoming frei0r frame.
 *
 * Each frame: the host's time becomes the effect's frame number (host_time.h). A frame inside
 * the effect is drawn by the bundle straight into the host's output buffer, wrapped as a graphics
 * world of RGBA bytes with no copy; the incoming frame is wrapped the same way and lent to the
 * bundle's background pass. A frame before the start or past the end of the effect is the
 * incoming frame unchanged (filter) or opaque black (source). When a parameter has changed since
 * the last frame, the session is begun again with the new settings before the frame is drawn; the
 * frame drawn is still the one the host's time names, so the effect carries on at the same frame.
 *
 * The bundle is the first that can be read of: titlefx.so one folder above the adapter's real
 * file (symbolic links followed; lib/titlefx.so beside lib/frei0r-1/titlefx.so, in the build tree
 * and after `make install`), titlefx/titlefx.so there (the package's lib/<multiarch>/titlefx/),
 * the package's /usr/lib/<multiarch>/titlefx/titlefx.so, and the file TITLEFX_BUNDLE names.
 *
 * Threads: every call on one instance is serialised by the instance's own lock; instances are
 * independent of each other, on any threads.
 */
#ifndef TITLEFX_ADAPTERS_FREI0R_INSTANCE_H
#define TITLEFX_ADAPTERS_FREI0R_INSTANCE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "adapters/frei0r/host_time.h"
#include "adapters/frei0r/params.h"
#include "studio/hosting/frame_source.h"
#include "studio/hosting/session.h"

namespace titlefx::frei0r {

// Lends the bundle the frame the host passed in, wrapped with no copy when the size asked is
// the frame's own; black where there is no incoming frame (the source).
class InputFrameSource final : public studio::FrameSource {
 public:
  InputFrameSource() = default;
  ~InputFrameSource() override;

  // The incoming frame for the next draw call: RGBA bytes, width x height, rows width x 4
  // bytes apart; null for none.
  void SetInput(const uint32_t *pixels, int width, int height);

  std::string Describe() const override { return "the incoming frei0r frame"; }
  studio::Status Lend(int32_t hostFrame, int width, int height, studio::LentFrame *out) override;
  studio::Status Mix(void *cookie, int volume, studio::AudioMix *into) override;
  studio::Status Return(void *cookie) override;
  int Outstanding() const override;

 private:
  mutable std::mutex mutex_;
  const uint32_t *pixels_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  std::vector<GWorldPtr> lent_;
};

class Instance {
 public:
  enum class Kind { kFilter, kSource };

  // Frames of the sizes the command draws (its settings table's `size`: 16 to 8192 pixels a
  // side) are drawn; an instance made for another size says so once, in the same words whatever
  // the size, and passes the video through (or gives black).
  static unsigned MinSide();
  static unsigned MaxSide();

  // Null for a zero width or height.
  static std::unique_ptr<Instance> Create(Kind kind, unsigned width, unsigned height);
  ~Instance();
  Instance(const Instance &) = delete;
  Instance &operator=(const Instance &) = delete;

  void SetDouble(int index, double value);
  void SetColor(int index, const ParamColor &color);
  void SetString(int index, const char *text);
  double GetDouble(int index) const;
  ParamColor GetColor(int index) const;
  const char *GetString(int index) const;

  // One frame: `in` is null for the source. `caller` is the return address of the host's call.
  void Update(double time, const void *caller, const uint32_t *in, uint32_t *out);

  // The path of the bundle this adapter loads.
  static std::string BundlePath();

 private:
  Instance(Kind kind, int width, int height);

  // (Re)opens and begins the session when the parameters changed; false when there is none.
  bool EnsureSession();
  void PassThrough(const uint32_t *in, uint32_t *out) const;
  // Reports the session's warnings that have not been reported yet.
  void ReportWarnings();
  // Writes a message to standard error, once per distinct message of this instance.
  void Report(const std::string &message);

  const Kind kind_;
  const int width_;
  const int height_;
  const bool drawable_;
  mutable std::mutex mutex_;
  ParamValues params_;
  bool unitKnown_ = false;
  TimeUnit unit_ = TimeUnit::kSeconds;
  InputFrameSource source_;
  std::unique_ptr<studio::FrameWorker> worker_;
  std::unique_ptr<studio::Session> session_;
  bool sessionTried_ = false;
  bool firstFrameSeen_ = false;  // the source's first timed frame, checked against the effect's span
  uint64_t sessionGeneration_ = 0;
  size_t warningsSeen_ = 0;
  std::vector<uint32_t> scratch_;  // a copy of the input when the host draws in place
  std::set<std::string> reported_;
};

}  // namespace titlefx::frei0r

#endif

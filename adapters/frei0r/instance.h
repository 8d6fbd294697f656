/*
 * instance.h: one frei0r instance of the titlefx filter or source, and how it drives the bundle.
 *
 * An instance is a user of the C library (embed/titlefx/titlefx.h), the same host the command
 * and every other program use: it opens the bundle through it, gives it the settings its
 * parameters make (params.h) by the keys of the settings table, and has it draw each frame
 * straight into the host's output buffer, RGBA bytes, over the incoming frame.
 *
 * Each frame: the host's time becomes the effect's frame number (host_time.h). A frame inside
 * the effect is the incoming frame with the title drawn over it (filter), or the title over black
 * (source). A frame before the start or past the end of the effect is the incoming frame
 * unchanged (filter) or opaque black (source). When a parameter has changed since the last frame,
 * the settings that changed are given again and the effect begins again before the frame is
 * drawn; the frame drawn is still the one the host's time names, so the effect carries on at the
 * same frame.
 *
 * The bundle is the first that can be read of (studio::FindBundleFrom, shared with the C
 * library): titlefx.so one folder above the adapter's real file (symbolic links followed;
 * lib/titlefx.so beside lib/frei0r-1/titlefx.so, in the build tree and after `make install`),
 * titlefx/titlefx.so and <multiarch>/titlefx/titlefx.so there (the package's lib/frei0r-1/ and
 * lib/<multiarch>/titlefx/), the package's /usr/lib/<multiarch>/titlefx/titlefx.so, and the file
 * TITLEFX_BUNDLE names.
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

#include <nlohmann/json.hpp>

#include "adapters/frei0r/host_time.h"
#include "adapters/frei0r/params.h"
#include "embed/titlefx/titlefx.h"

namespace titlefx::frei0r {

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
  struct CloseEffect {
    void operator()(titlefx_effect *effect) const { titlefx_close(effect); }
  };

  Instance(Kind kind, int width, int height);

  // Opens the effect if need be and gives it the parameters' settings when they changed since
  // the last frame; false when there is nothing to draw with until a parameter changes.
  bool EnsureEffect();
  // Gives the effect every setting of `layer` that differs from those given before, forgetting
  // those `layer` no longer holds.
  bool SendSettings(const nlohmann::json &layer);
  void PassThrough(const uint32_t *in, uint32_t *out) const;
  // Reports the effect's warnings that have not been reported yet.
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
  std::unique_ptr<titlefx_effect, CloseEffect> effect_;
  nlohmann::json given_ = nlohmann::json::object();  // the settings the effect holds, by key
  bool tried_ = false;           // the effect was made ready for the parameters of `generation_`
  bool ready_ = false;           // and can draw
  uint64_t generation_ = 0;
  int frames_ = 0;               // the effect's length for those parameters
  bool firstFrameSeen_ = false;  // the source's first timed frame, checked against the effect's span
  int warningsSeen_ = 0;
  std::vector<uint32_t> scratch_;  // a copy of the input when the host draws in place
  std::set<std::string> reported_;
};

}  // namespace titlefx::frei0r

#endif

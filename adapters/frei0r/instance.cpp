#include "adapters/frei0r/instance.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "studio/hosting/bundle.h"

namespace titlefx::frei0r {

using studio::Status;

namespace {

constexpr const char *kUntilChanged = "; the video passes unchanged until a parameter changes";

// Writes single bytes rather than 32-bit words, so the order R, G, B, A holds whatever the
// machine's byte order. Alpha is 255 because the frame must be opaque.
void FillBlack(uint32_t *out, size_t pixels) {
  auto *bytes = reinterpret_cast<uint8_t *>(out);
  for (size_t i = 0; i < pixels; ++i) {
    bytes[4 * i + 0] = 0;
    bytes[4 * i + 1] = 0;
    bytes[4 * i + 2] = 0;
    bytes[4 * i + 3] = 255;
  }
}

}  // namespace

std::string Instance::BundlePath() {
  // The plug-in's own folder with every symbolic link followed: a link in another frei0r folder
  // still finds the bundle beside the real file, one folder up (lib/ for lib/frei0r-1/).
  const std::string self = studio::RealFolderOf(reinterpret_cast<const void *>(&Instance::BundlePath));
  return studio::FindBundleFrom(self.empty() ? "" : self + "/..");
}

unsigned Instance::MinSide() {
  const studio::SettingDef *size = studio::FindSettingByKey("size");
  return size != nullptr ? static_cast<unsigned>(size->min) : 16;
}

unsigned Instance::MaxSide() {
  const studio::SettingDef *size = studio::FindSettingByKey("size");
  return size != nullptr ? static_cast<unsigned>(size->max) : 8192;
}

std::unique_ptr<Instance> Instance::Create(Kind kind, unsigned width, unsigned height) {
  if (width == 0 || height == 0) {
    std::fprintf(stderr, "titlefx: an instance for frames of %ux%u cannot draw anything\n", width,
                 height);
    return nullptr;
  }
  // Sizes beyond what a frame can be still get an instance, which passes the video through.
  const int w = static_cast<int>(std::min<unsigned>(width, 1u << 20));
  // Clamping to 1048576 before the cast keeps a huge unsigned size from becoming a negative int.
  const int h = static_cast<int>(std::min<unsigned>(height, 1u << 20));
  std::unique_ptr<Instance> instance(new Instance(kind, w, h));
  if (!instance->drawable_) {
    instance->Report("frames of " + std::to_string(width) + "x" + std::to_string(height) +
                     " are outside the sizes titlefx draws (" + std::to_string(MinSide()) + " to " +
                     std::to_string(MaxSide()) + " pixels a side); the video passes unchanged");
  }
  return instance;
}

Instance::Instance(Kind kind, int width, int height)
    : kind_(kind),
      width_(width),
      height_(height),
      drawable_(width >= static_cast<int>(MinSide()) && height >= static_cast<int>(MinSide()) &&
                width <= static_cast<int>(MaxSide()) && height <= static_cast<int>(MaxSide())) {}

Instance::~Instance() = default;

// The setters store the value and report a refusal; they leave the session alone. EnsureSession
// picks the change up at the next frame, so several changes between two frames cost one rebuild.
void Instance::SetDouble(int index, double value) {
  std::lock_guard<std::mutex> lock(mutex_);
  Status s = params_.SetDouble(index, value);
  if (!s.ok()) Report(s.message);
}

void Instance::SetColor(int index, const ParamColor &color) {
  std::lock_guard<std::mutex> lock(mutex_);
  Status s = params_.SetColor(index, color);
  if (!s.ok()) Report(s.message);
}

void Instance::SetString(int index, const char *text) {
  std::lock_guard<std::mutex> lock(mutex_);
  Status s = params_.SetString(index, text);
  if (!s.ok()) Report(s.message);
}

double Instance::GetDouble(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return params_.GetDouble(index);
}

ParamColor Instance::GetColor(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return params_.GetColor(index);
}

const char *Instance::GetString(int index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return params_.GetString(index);
}

// Takes no lock itself: callers already hold mutex_, which is not recursive, or, in Create, nobody
// else has the instance yet. Messages that differ in a number count as distinct.
void Instance::Report(const std::string &message) {
  if (!reported_.insert(message).second) return;
  std::fprintf(stderr, "titlefx: %s\n", message.c_str());
}

void Instance::ReportWarnings() {
  if (effect_ == nullptr) return;
  for (const char *warning = nullptr; (warning = titlefx_warning(effect_.get(), warningsSeen_)) != nullptr;
       ++warningsSeen_) {
    Report(warning);
  }
}

// A filter called without an input also gets black. When Update has moved the input to scratch_,
// in differs from out and the copy puts the original picture back.
void Instance::PassThrough(const uint32_t *in, uint32_t *out) const {
  const size_t pixels = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  if (kind_ == Kind::kFilter && in != nullptr) {
    if (in != out) std::memcpy(out, in, pixels * 4);
  } else {
    FillBlack(out, pixels);
  }
}

bool Instance::SendSettings(const nlohmann::json &layer) {
  // Forgotten first, so that a choice that replaces another (a font by name for one by number)
  // never meets the one it replaces.
  for (auto it = given_.begin(); it != given_.end();) {
    if (layer.contains(it.key())) {
      ++it;
      continue;
    }
    if (titlefx_set(effect_.get(), it.key().c_str(), "null") != TITLEFX_OK) {
      Report(titlefx_error(effect_.get()) + std::string(kUntilChanged));
      return false;
    }
    it = given_.erase(it);
  }
  for (const auto &[key, value] : layer.items()) {
    auto held = given_.find(key);
    if (held != given_.end() && *held == value) continue;
    if (titlefx_set(effect_.get(), key.c_str(), value.dump().c_str()) != TITLEFX_OK) {
      Report(titlefx_error(effect_.get()) + std::string(kUntilChanged));
      return false;
    }
    given_[key] = value;
  }
  return true;
}

bool Instance::EnsureEffect() {
  if (tried_ && generation_ == params_.generation()) return ready_;
  tried_ = true;
  ready_ = false;
  generation_ = params_.generation();
  if (effect_ == nullptr) {
    const std::string path = BundlePath();
    if (access(path.c_str(), R_OK) != 0) {
      Report("the titlefx bundle is not at " + path +
             " (it belongs in the folder above the plug-in's: lib/titlefx.so for lib/frei0r-1/titlefx.so, or in " +
             studio::InstalledBundleDir() + "; TITLEFX_BUNDLE names one kept elsewhere); the video passes unchanged");
      return false;
    }
    char error[4096] = "";
    effect_.reset(titlefx_open(path.c_str(), error, sizeof error));
    if (effect_ == nullptr) {
      Report(error + std::string(kUntilChanged));
      return false;
    }
    given_ = nlohmann::json::object();
  }
  studio::Settings settings = params_.settings();
  settings.width = width_;
  settings.height = height_;
  settings.fps = params_.fps();
  // The source has no video under the title: the effect clears each frame to black, which gives
  // the same picture as black frames under the title.
  if (kind_ == Kind::kSource) settings.overBlack = true;
  if (!SendSettings(studio::SettingsToJson(settings))) return false;
  // The effect begins again here, for the frame's size, and answers its length.
  warningsSeen_ = 0;
  const int rc = titlefx_length(effect_.get(), &frames_);
  ReportWarnings();
  if (rc != TITLEFX_OK) {
    Report(titlefx_error(effect_.get()) + std::string(kUntilChanged));
    return false;
  }
  ready_ = true;
  return true;
}

void Instance::Update(double time, const void *caller, const uint32_t *in, uint32_t *out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!unitKnown_) {
    unit_ = TimeUnitOfCaller(caller);
    unitKnown_ = true;
    // FFmpeg 5.1's frei0r_src pads the rows of its frames as its filter does, but keeps their
    // time: the plug-in cannot see it happen, so it says once where it may.
    const unsigned version = unit_ == TimeUnit::kMilliseconds ? AvfilterVersionOfCaller(caller) : 0;
    if (kind_ == Kind::kSource && drawable_ && version != 0 && (version >> 16) <= 8 && width_ % 64 != 0) {
      const int padded = (width_ + 63) / 64 * 64;
      Report("this FFmpeg (libavfilter " + std::to_string(version >> 16) + "." +
             std::to_string((version >> 8) & 0xFF) +
             ") may pad the rows of frei0r_src's frames at widths that are not a multiple of 64 pixels, "
             "which shears the title: make the source " +
             std::to_string(padded) + "x" + std::to_string(height_) + " and crop it to " + std::to_string(width_) +
             "x" + std::to_string(height_) + " (crop=" + std::to_string(width_) + ":" + std::to_string(height_) +
             ":" + std::to_string((padded - width_) / 2) + ":0; see the README)");
    }
  }
  const uint32_t *input = kind_ == Kind::kFilter ? in : nullptr;
  const size_t pixels = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  if (input != nullptr && input == out) {
    // The host draws in place: keep the incoming frame apart, so that a frame the bundle fails
    // to draw still passes unchanged.
    scratch_.assign(input, input + pixels);
    input = scratch_.data();
  }

  if (IsLostTimestamp(time, unit_)) {
    Report("FFmpeg passed a frame without its time: its frei0r filter loses the time, and pads the "
           "rows of the frames it passes, at most widths that are not a multiple of 64 pixels (this frame "
           "is " + std::to_string(width_) + " wide); pad the video to a multiple of 64 pixels before "
           "the filter and crop it back after (pad=W:H:X:0,frei0r=...,crop=...: see the README); "
           "the video passes unchanged");
    PassThrough(input, out);
    return;
  }

  int64_t frame = -1;
  const bool timed = drawable_ && EffectFrameAt(time, unit_, params_.startSeconds(), params_.fps(), &frame);
  const bool inEffect = timed && frame >= 0 && EnsureEffect() && frame < frames_;
  if (kind_ == Kind::kSource && timed && !firstFrameSeen_) {
    firstFrameSeen_ = true;
    // MLT hands a source the time of the timeline, not of the clip: a source placed after the
    // start of the timeline whose `start` was left at 0 begins past the effect's end.
    if (!inEffect && frame >= 0 && ready_) {
      Report("the first frame asked for is at " + std::to_string(time) + " s of the host's time, past the "
             "effect's end (" + std::to_string(frames_) + " frames from start " +
             params_.GetString(kParamStart) + " s); MLT gives a source the timeline's time: set start to "
             "where the clip sits on the timeline less its in point, in seconds (see the README)");
    }
  }
  if (!inEffect) {
    PassThrough(input, out);
    return;
  }

  // The filter's title over the incoming frame, straight into the output buffer; the source's
  // over black, which the effect clears the buffer to.
  const ptrdiff_t stride = static_cast<ptrdiff_t>(width_) * 4;
  const int rc = input != nullptr ? titlefx_draw_over(effect_.get(), static_cast<int>(frame), input, stride, out,
                                                      width_, height_, stride, TITLEFX_RGBA)
                                  : titlefx_draw(effect_.get(), static_cast<int>(frame), out, width_, height_, stride,
                                                 TITLEFX_RGBA, TITLEFX_OVER_PICTURE);
  ReportWarnings();
  if (rc != TITLEFX_OK) {
    // A bundle that failed once fails again: say it once, and leave the video alone until a
    // parameter changes and the effect is begun again.
    Report(titlefx_error(effect_.get()) + std::string(kUntilChanged));
    ready_ = false;
    PassThrough(input, out);
  }
}

}  // namespace titlefx::frei0r

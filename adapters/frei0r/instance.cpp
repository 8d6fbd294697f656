/*
 * Turns each host call into a finished frame in the host's buffer: drawn by the bundle when the
 * time falls inside the effect, otherwise the input copied through or opaque black. Update picks
 * the frame number, EnsureSession keeps a session that matches the current parameters, and the
 * session draws while InputFrameSource lends it the incoming pixels. Parameter calls change
 * params_ and no more; its generation number tells the next Update to rebuild the session.
 * Failures end in Report and a passed-through frame, and the failed session is not retried until
 * the generation changes. Public calls on an instance take mutex_, and the private helpers rely on
 * the caller holding it.
 */
#include "adapters/frei0r/instance.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace titlefx::frei0r {

using studio::Status;

namespace {

// Wraps pixels the caller owns, so they must outlive the world. Rect holds 16-bit sides, so both
// sizes have to be at most 32767; Lend checks this for the size asked, and Update gets here only
// when drawable_ is true. On failure *out is null and there is nothing to dispose.
Status WrapRgba(const uint32_t *pixels, int width, int height, GWorldPtr *out) {
  Rect bounds = {0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
  // The world never writes through a lent input: the bundle only copies from it.
  const int16_t err = NewGWorldFromPtr(out, k32RGBAPixelFormat, &bounds, nullptr, nullptr, 0,
                                       const_cast<uint32_t *>(pixels), width * 4);
  if (err != noErr || *out == nullptr) {
    *out = nullptr;
    return Status::Error("cannot wrap a " + std::to_string(width) + "x" + std::to_string(height) +
                             " frame (error " + std::to_string(err) + ")",
                         err == memFullErr ? studio::kHostMemoryError : studio::kHostParamError);
  }
  return Status::Ok();
}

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

// ---------------------------------------------------------------------------------------------
// InputFrameSource

InputFrameSource::~InputFrameSource() {
  // Worlds not handed back are disposed here, so the session that borrowed them has to be gone
  // first; ~Instance resets session_ before its members are destroyed.
  std::lock_guard<std::mutex> lock(mutex_);
  for (GWorldPtr world : lent_) DisposeGWorld(world);
}

// Borrows the pointer without copying. Update sets it just before a draw and clears it just after,
// so it does not outlast the host's call.
void InputFrameSource::SetInput(const uint32_t *pixels, int width, int height) {
  std::lock_guard<std::mutex> lock(mutex_);
  pixels_ = pixels;
  width_ = width;
  height_ = height;
}

// The frame number is ignored: whatever frame is asked for, the input of the current draw is lent.
// Each successful call adds one entry to lent_, which Return must take out again.
Status InputFrameSource::Lend(int32_t /*hostFrame*/, int width, int height, studio::LentFrame *out) {
  // The upper limit is that of Rect's int16_t sides: 40000 would wrap to -25536.
  if (out == nullptr || width < 1 || height < 1 || width > 32767 || height > 32767) {
    return Status::Error("the incoming frame cannot be lent at " + std::to_string(width) + "x" +
                             std::to_string(height),
                         studio::kHostParamError);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  GWorldPtr world = nullptr;
  if (pixels_ != nullptr && width == width_ && height == height_) {
    Status s = WrapRgba(pixels_, width, height, &world);
    if (!s.ok()) return s;
  } else {
    // Another size (or no incoming frame): a world of its own, the input scaled into it.
    Rect bounds = {0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
    if (NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != noErr || world == nullptr) {
      return Status::Error("out of memory for a lent frame", studio::kHostMemoryError);
    }
    // The whole input is stretched over the whole world, so proportions change if the two shapes
    // differ. A 1920x1080 input asked for at 960x540 is halved on both sides.
    if (pixels_ != nullptr) {
      GWorldPtr input = nullptr;
      Status s = WrapRgba(pixels_, width_, height_, &input);
      if (!s.ok()) {
        // The world is not in lent_ yet, so neither Return nor the destructor would release it.
        DisposeGWorld(world);
        return s;
      }
      Rect from = {0, 0, static_cast<int16_t>(height_), static_cast<int16_t>(width_)};
      CopyBits(GetPortBitMapForCopyBits(input), GetPortBitMapForCopyBits(world), &from, &bounds, 0,
               nullptr);
      DisposeGWorld(input);
    }
  }
  // The world's own pointer serves as the cookie, and lent_ is the list Mix and Return check it
  // against.
  lent_.push_back(world);
  out->world = world;
  out->volume = 256;
  out->cookie = world;
  return Status::Ok();
}

Status InputFrameSource::Mix(void *cookie, int /*volume*/, studio::AudioMix * /*into*/) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(lent_.begin(), lent_.end(), cookie) == lent_.end()) {
    return Status::Error("audio asked for a frame that is not lent", studio::kHostParamError);
  }
  return Status::Ok();  // frei0r carries no sound
}

// Taking the entry out of lent_ makes a second return of the same cookie an error instead of a
// second disposal.
Status InputFrameSource::Return(void *cookie) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(lent_.begin(), lent_.end(), cookie);
  if (it == lent_.end()) {
    return Status::Error("a frame handed back that was not lent", studio::kHostParamError);
  }
  DisposeGWorld(*it);
  lent_.erase(it);
  return Status::Ok();
}

int InputFrameSource::Outstanding() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(lent_.size());
}

// ---------------------------------------------------------------------------------------------
// Instance

std::string Instance::BundlePath() {
  std::vector<std::string> candidates;
  Dl_info info{};
  // The address of this very function makes dladdr name the shared object holding this code, not
  // the host program.
  if (dladdr(reinterpret_cast<void *>(&Instance::BundlePath), &info) != 0 && info.dli_fname != nullptr) {
    // The plug-in's own file with every symbolic link followed: a link in another frei0r folder
    // still finds the bundle beside the real file.
    char *real = realpath(info.dli_fname, nullptr);
    // realpath gives null when it fails; the unresolved name is used then, and freeing null does
    // nothing.
    std::string self = real != nullptr ? real : info.dli_fname;
    std::free(real);
    size_t slash = self.rfind('/');
    std::string dir = slash == std::string::npos ? "." : self.substr(0, slash);
    // For /usr/lib/frei0r-1/titlefx.so, dir is /usr/lib/frei0r-1 and this candidate resolves to
    // /usr/lib/titlefx.so.
    candidates.push_back(dir + "/../titlefx.so");          // the build tree, `make install`
    candidates.push_back(dir + "/../titlefx/titlefx.so");  // lib/<multiarch>/{frei0r-1,titlefx}
  }
  candidates.push_back(studio::InstalledBundleDir() + "/titlefx.so");
  // Added last, so the variable counts only when none of the earlier candidates can be read.
  const char *named = std::getenv("TITLEFX_BUNDLE");
  if (named != nullptr && named[0] != '\0') candidates.push_back(named);
  for (const std::string &candidate : candidates) {
    if (access(candidate.c_str(), R_OK) == 0) return candidate;
  }
  // Nothing was readable. The list has at least the installed path, so front() is valid, and
  // EnsureSession repeats the access test and reports this path.
  return candidates.front();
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

// The session is ended and dropped here, while source_, worker_ and reported_ still exist, since
// End may fail and need Report.
Instance::~Instance() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (session_ != nullptr && session_->begun()) {
    Status s = session_->End();
    if (!s.ok()) Report(s.message);
  }
  session_.reset();
}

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

// warningsSeen_ is an index into the current session's list: with 2 seen and 3 in the list, only
// entry 2 is reported. It needs a non-null session_ and goes back to 0 with each new session.
void Instance::ReportWarnings() {
  const std::vector<std::string> &warnings = session_->warnings();
  for (; warningsSeen_ < warnings.size(); ++warningsSeen_) Report(warnings[warningsSeen_]);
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

bool Instance::EnsureSession() {
  // One attempt per generation: a failed one leaves session_ null and answers false here on later
  // frames, without reopening the bundle each time. sessionTried_ covers the first call, when the
  // generations could already be equal.
  if (sessionTried_ && sessionGeneration_ == params_.generation()) return session_ != nullptr;
  // Recorded before the work starts, so that every early return below counts as an attempt.
  sessionTried_ = true;
  sessionGeneration_ = params_.generation();
  if (session_ != nullptr) {
    if (session_->begun()) {
      Status s = session_->End();
      if (!s.ok()) Report(s.message);
    }
    session_.reset();
  }
  // The worker is kept across sessions, so a parameter change does not restart the text engine.
  // One that failed to start is dropped, and the next generation tries again.
  if (worker_ == nullptr) {
    worker_ = std::make_unique<studio::FrameWorker>();
    if (!worker_->text().ok()) {
      Report("FreeType could not start; the video passes unchanged");
      worker_.reset();
      return false;
    }
  }
  // Works on a copy, because the frame size comes from the host and not from the parameters. The
  // rate is the one Update passes to EffectFrameAt, so frame numbers and the effect's length count
  // in the same unit.
  studio::Settings settings = params_.settings();
  settings.width = width_;
  settings.height = height_;
  settings.fps = params_.fps();
  // The source has no video to fetch: the session clears each frame to black instead, which
  // gives the same picture as black frames under the title.
  if (kind_ == Kind::kSource) settings.overBlack = true;
  studio::SessionOptions options;
  options.bundlePath = BundlePath();
  if (access(options.bundlePath.c_str(), R_OK) != 0) {
    Report("the titlefx bundle is not at " + options.bundlePath +
           " (it belongs in the folder above the plug-in's: lib/titlefx.so for lib/frei0r-1/titlefx.so, or in " +
           studio::InstalledBundleDir() + "; TITLEFX_BUNDLE names one kept elsewhere); the video passes unchanged");
    return false;
  }
  options.frameSource = &source_;
  std::unique_ptr<studio::Session> session;
  Status s = studio::Session::Open(options, settings, &session);
  if (s.ok()) {
    s = session->Begin();
  }
  if (!s.ok()) {
    Report(s.message + "; the video passes unchanged until a parameter changes");
    return false;
  }
  // Stored only after both Open and Begin succeeded; a session that failed to begin is destroyed
  // with the local pointer. ReportWarnings reads session_, so it has to follow.
  session_ = std::move(session);
  warningsSeen_ = 0;
  ReportWarnings();
  return true;
}

void Instance::Update(double time, const void *caller, const uint32_t *in, uint32_t *out) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The unit is settled by the first call and kept for the instance's life, which spares later
  // frames the symbol lookup.
  if (!unitKnown_) {
    unit_ = TimeUnitOfCaller(caller);
    unitKnown_ = true;
    // FFmpeg 5.1's frei0r_src pads the rows of its frames as its filter does, but keeps their
    // time: the plug-in cannot see it happen, so it says once where it may.
    const unsigned version = unit_ == TimeUnit::kMilliseconds ? AvfilterVersionOfCaller(caller) : 0;
    if (kind_ == Kind::kSource && drawable_ && version != 0 && (version >> 16) <= 8 && width_ % 64 != 0) {
      // Rounds up to the next multiple of 64: a width of 1000 gives 1063 / 64 * 64 = 1024, and the
      // suggested crop starts at (1024 - 1000) / 2 = 12.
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
    // The host draws in place: keep the incoming frame apart for the background pass.
    scratch_.assign(input, input + pixels);
    input = scratch_.data();
  }

  // Tested before the frame number is worked out: EffectFrameAt would merely answer false for such
  // a time, and the video would pass with no explanation.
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
  // At 25 fps with start at 2 s, an FFmpeg time of 2480 ms gives (2.48 - 2) * 25 = frame 12, and
  // 1960 ms gives -1, before the effect.
  const bool timed = drawable_ && EffectFrameAt(time, unit_, params_.startSeconds(), params_.fps(), &frame);
  // The order matters: EnsureSession must succeed before session_ is read, and frames before the
  // start do not open a session. The last frame drawn is frameCount() - 1.
  const bool inEffect = timed && frame >= 0 && EnsureSession() && frame < session_->frameCount();
  if (kind_ == Kind::kSource && timed && !firstFrameSeen_) {
    firstFrameSeen_ = true;
    // MLT hands a source the time of the timeline, not of the clip: a source placed after the
    // start of the timeline whose `start` was left at 0 begins past the effect's end.
    if (!inEffect && frame >= 0 && session_ != nullptr) {
      // With a session open and a frame number of 0 or more, the one way to be outside the effect
      // is to lie past its end. Only the source's first timed frame is checked, so a clip that
      // simply plays beyond the end stays silent.
      Report("the first frame asked for is at " + std::to_string(time) + " s of the host's time, past the "
             "effect's end (" + std::to_string(session_->frameCount()) + " frames from start " +
             params_.GetString(kParamStart) + " s); MLT gives a source the timeline's time: set start to "
             "where the clip sits on the timeline less its in point, in seconds (see the README)");
    }
  }
  if (!inEffect) {
    PassThrough(input, out);
    return;
  }

  GWorldPtr target = nullptr;
  Status s = WrapRgba(out, width_, height_, &target);
  if (s.ok()) {
    // The session fetches its background through source_ during the draw, so the input has to be
    // set around that call and withdrawn before the host takes its buffer back.
    source_.SetInput(input, width_, height_);
    // The cast cannot overflow: EffectFrameAt refuses positions beyond 2.0e9, below the 32-bit
    // limit of 2147483647.
    s = session_->DrawFrameInto(*worker_, target, static_cast<int32_t>(frame));
    source_.SetInput(nullptr, 0, 0);
    DisposeGWorld(target);
    ReportWarnings();
  }
  if (!s.ok()) {
    // A bundle that failed once fails again: say it once, and leave the video alone until a
    // parameter changes and the session is begun again.
    Report(s.message + "; the video passes unchanged until a parameter changes");
    Status ended = session_->End();
    if (!ended.ok()) Report(ended.message);
    // sessionGeneration_ stays as it is, so with session_ null EnsureSession answers false until a
    // parameter changes.
    session_.reset();
    // Overwrites whatever the failed draw left in the output; input still holds the original
    // picture, even when the host draws in place.
    PassThrough(input, out);
  }
}

}  // namespace titlefx::frei0r

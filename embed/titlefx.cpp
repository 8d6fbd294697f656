// The C API of titlefx/titlefx.h over the host side (studio/hosting): one Session per handle,
// opened again whenever the settings, the picture's size or what lies under the title change,
// and a frame source that lends the caller's own picture as the video under the title.
#include "embed/titlefx/titlefx.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "draw/draw.h"
#include "studio/hosting/bundle.h"
#include "studio/hosting/frame_source.h"
#include "studio/hosting/session.h"
#include "studio/hosting/settings.h"
#include "studio/hosting/status.h"

using titlefx::studio::Status;
namespace studio = titlefx::studio;

namespace {

constexpr const char *kOrigin = "titlefx_set";

uint32_t PixelFormatOf(titlefx_format format) {
  return format == TITLEFX_ARGB ? static_cast<uint32_t>(k32ARGBPixelFormat) : static_cast<uint32_t>(k32RGBAPixelFormat);
}

Status Wrap(const void *pixels, int width, int height, int32_t stride, titlefx_format format, GWorldPtr *out) {
  Rect bounds = {0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
  // A lent picture is only read: the bundle copies from it.
  const int16_t err = NewGWorldFromPtr(out, PixelFormatOf(format), &bounds, nullptr, nullptr, 0,
                                       const_cast<void *>(pixels), stride);
  if (err != noErr || *out == nullptr) {
    *out = nullptr;
    return Status::Error("cannot wrap a " + std::to_string(width) + "x" + std::to_string(height) + " picture (error " +
                             std::to_string(err) + ")",
                         err == memFullErr ? studio::kHostMemoryError : studio::kHostParamError);
  }
  return Status::Ok();
}

// The caller's picture as the video under the title: lent as it is at its own size, scaled into
// a world of its own at any other.
class PictureSource final : public studio::FrameSource {
 public:
  ~PictureSource() override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (GWorldPtr world : lent_) DisposeGWorld(world);
  }

  void SetInput(const void *pixels, int width, int height, int32_t stride, titlefx_format format) {
    std::lock_guard<std::mutex> lock(mutex_);
    pixels_ = pixels;
    width_ = width;
    height_ = height;
    stride_ = stride;
    format_ = format;
  }

  std::string Describe() const override { return "the caller's picture"; }

  Status Lend(int32_t /*hostFrame*/, int width, int height, studio::LentFrame *out) override {
    if (out == nullptr || width < 1 || height < 1 || width > 32767 || height > 32767) {
      return Status::Error("the picture cannot be lent at " + std::to_string(width) + "x" + std::to_string(height),
                           studio::kHostParamError);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    GWorldPtr world = nullptr;
    if (pixels_ != nullptr && width == width_ && height == height_) {
      Status s = Wrap(pixels_, width, height, stride_, format_, &world);
      if (!s.ok()) return s;
    } else {
      Rect bounds = {0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
      if (NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != noErr || world == nullptr) {
        return Status::Error("out of memory for a lent frame", studio::kHostMemoryError);
      }
      if (pixels_ != nullptr) {
        GWorldPtr input = nullptr;
        Status s = Wrap(pixels_, width_, height_, stride_, format_, &input);
        if (!s.ok()) {
          DisposeGWorld(world);
          return s;
        }
        Rect from = {0, 0, static_cast<int16_t>(height_), static_cast<int16_t>(width_)};
        CopyBits(GetPortBitMapForCopyBits(input), GetPortBitMapForCopyBits(world), &from, &bounds, 0, nullptr);
        DisposeGWorld(input);
      }
    }
    lent_.push_back(world);
    out->world = world;
    out->volume = 256;
    out->cookie = world;
    return Status::Ok();
  }

  Status Mix(void *cookie, int /*volume*/, studio::AudioMix * /*into*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(lent_.begin(), lent_.end(), cookie) == lent_.end()) {
      return Status::Error("audio asked for a frame that is not lent", studio::kHostParamError);
    }
    return Status::Ok();  // a picture has no sound
  }

  Status Return(void *cookie) override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(lent_.begin(), lent_.end(), cookie);
    if (it == lent_.end()) return Status::Error("a frame handed back that was not lent", studio::kHostParamError);
    DisposeGWorld(*it);
    lent_.erase(it);
    return Status::Ok();
  }

  int Outstanding() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(lent_.size());
  }

 private:
  mutable std::mutex mutex_;
  const void *pixels_ = nullptr;
  int width_ = 0;
  int height_ = 0;
  int32_t stride_ = 0;
  titlefx_format format_ = TITLEFX_RGBA;
  std::vector<GWorldPtr> lent_;
};

// The bundle installed with this library: beside its real file (the build tree's lib/), in
// titlefx/ there (lib/<multiarch>/titlefx/ beside lib/<multiarch>/libtitlefx.so), in the
// package's folder, or where TITLEFX_BUNDLE says.
std::string DefaultBundle() {
  return studio::FindBundleFrom(studio::RealFolderOf(reinterpret_cast<const void *>(&titlefx_open)));
}

void CopyOut(const std::string &message, char *error, size_t size) {
  if (error == nullptr || size == 0) return;
  std::snprintf(error, size, "%s", message.c_str());
}

}  // namespace

struct titlefx_effect {
  std::mutex mutex;
  std::string bundlePath;
  nlohmann::json given = nlohmann::json::object();  // every setting given, by key
  studio::Settings settings;                        // the defaults with `given` applied
  bool changed = true;                              // settings changed since the session opened
  std::unique_ptr<studio::Session> session;
  std::unique_ptr<studio::FrameWorker> worker;
  PictureSource source;
  int width = 0, height = 0;  // of the open session
  bool overBlack = false;     // of the open session: asked for by titlefx_draw
  bool drawsOverBlack = false;  // the open session clears each frame to black and reads no picture
  std::vector<uint8_t> scratch;
  std::string error;

  int Fail(int code, const std::string &message) {
    error = message;
    return code;
  }
  int Fail(const Status &s) { return Fail(s.code == studio::kHostMemoryError ? TITLEFX_ERROR_MEMORY : TITLEFX_ERROR_BUNDLE, s.message); }

  void CloseSession() {
    worker.reset();
    if (session != nullptr) {
      Status ended = session->End();
      (void)ended;  // nothing more can be done for an effect being thrown away
      session.reset();
    }
  }

  // A begun session for pictures of width x height.
  int Ensure(int w, int h, bool black) {
    if (session != nullptr && !changed && w == width && h == height && black == overBlack) return TITLEFX_OK;
    CloseSession();
    studio::Settings s = settings;
    s.width = w;
    s.height = h;
    s.overBlack = s.overBlack || black;
    // What the settings allow only together (a text to show at all) is told as a setting.
    Status status = studio::CheckSettings(s);
    if (!status.ok()) return Fail(TITLEFX_ERROR_SETTING, status.message);
    studio::SessionOptions options;
    options.bundlePath = bundlePath;
    options.frameSource = &source;
    status = studio::Session::Open(options, s, &session);
    if (status.ok()) status = session->Begin();
    if (status.ok()) status = session->NewWorker(&worker);
    if (!status.ok()) {
      CloseSession();
      return Fail(status);
    }
    width = w;
    height = h;
    overBlack = black;
    drawsOverBlack = s.overBlack;
    changed = false;
    return TITLEFX_OK;
  }

  int Set(const char *key, nlohmann::json value) {
    if (key == nullptr) return Fail(TITLEFX_ERROR_ARGUMENT, "no key given");
    if (studio::FindSettingByKey(key) == nullptr) {
      return Fail(TITLEFX_ERROR_SETTING, std::string(kOrigin) + ": there is no setting \"" + key + "\"");
    }
    nlohmann::json next = given;
    if (value.is_null()) {
      next.erase(key);  // forgotten: the default again
    } else {
      next[key] = std::move(value);
    }
    // All the settings given are one layer over the defaults, as the flags of one command line:
    // a title given after a subtitle keeps the subtitle.
    studio::Settings applied;
    Status s = studio::ApplySettingsLayer(next, kOrigin, false, &applied);
    if (!s.ok()) return Fail(TITLEFX_ERROR_SETTING, s.message);
    given = std::move(next);
    settings = applied;
    changed = true;
    error.clear();
    return TITLEFX_OK;
  }
};

extern "C" {

titlefx_effect *titlefx_open(const char *bundle_path, char *error, size_t error_size) {
  try {
    auto t = std::make_unique<titlefx_effect>();
    t->bundlePath = bundle_path != nullptr ? bundle_path : DefaultBundle();
    // Load it once now, so that a missing or foreign bundle is told at once.
    std::unique_ptr<studio::Bundle> bundle;
    Status s = studio::Bundle::Load(t->bundlePath, &bundle);
    if (!s.ok()) {
      CopyOut(s.message, error, error_size);
      return nullptr;
    }
    CopyOut("", error, error_size);
    return t.release();
  } catch (const std::bad_alloc &) {
    CopyOut("out of memory", error, error_size);
  } catch (const std::exception &e) {
    CopyOut(e.what(), error, error_size);
  } catch (...) {
    CopyOut("titlefx could not open", error, error_size);
  }
  return nullptr;
}

int titlefx_set(titlefx_effect *t, const char *key, const char *json_value) {
  if (t == nullptr) return TITLEFX_ERROR_ARGUMENT;
  std::lock_guard<std::mutex> lock(t->mutex);
  try {
    if (json_value == nullptr) return t->Fail(TITLEFX_ERROR_ARGUMENT, "no value given");
    nlohmann::json value = nlohmann::json::parse(json_value, nullptr, false);
    if (value.is_discarded()) {
      return t->Fail(TITLEFX_ERROR_SETTING, std::string(kOrigin) + ": " + (key != nullptr ? key : "(null)") +
                                                ": not a JSON value: " + json_value);
    }
    return t->Set(key, std::move(value));
  } catch (const std::bad_alloc &) {
    return t->Fail(TITLEFX_ERROR_MEMORY, "out of memory");
  } catch (const std::exception &e) {
    return t->Fail(TITLEFX_ERROR_SETTING, e.what());
  }
}

int titlefx_set_text(titlefx_effect *t, const char *key, const char *text) {
  if (t == nullptr) return TITLEFX_ERROR_ARGUMENT;
  std::lock_guard<std::mutex> lock(t->mutex);
  try {
    if (text == nullptr) return t->Fail(TITLEFX_ERROR_ARGUMENT, "no text given");
    return t->Set(key, nlohmann::json(std::string(text)));
  } catch (const std::bad_alloc &) {
    return t->Fail(TITLEFX_ERROR_MEMORY, "out of memory");
  } catch (const std::exception &e) {
    // Text that is not UTF-8 comes to the settings' checks as it is; anything else ends here.
    return t->Fail(TITLEFX_ERROR_SETTING, e.what());
  }
}

int titlefx_length(titlefx_effect *t, int *frames) {
  if (t == nullptr) return TITLEFX_ERROR_ARGUMENT;
  std::lock_guard<std::mutex> lock(t->mutex);
  if (frames == nullptr) return t->Fail(TITLEFX_ERROR_ARGUMENT, "no place for the length given");
  try {
    const int w = t->session != nullptr ? t->width : t->settings.width;
    const int h = t->session != nullptr ? t->height : t->settings.height;
    const int rc = t->Ensure(w, h, t->session != nullptr && t->overBlack);
    if (rc != TITLEFX_OK) return rc;
    *frames = t->session->frameCount();
    t->error.clear();
    return TITLEFX_OK;
  } catch (const std::bad_alloc &) {
    return t->Fail(TITLEFX_ERROR_MEMORY, "out of memory");
  } catch (const std::exception &e) {
    return t->Fail(TITLEFX_ERROR_BUNDLE, e.what());
  }
}

}  // extern "C"

namespace {

std::string StrideProblem(ptrdiff_t stride, int width) {
  if (stride >= static_cast<ptrdiff_t>(width) * 4 && stride % 4 == 0 && stride <= (1 << 24)) return "";
  return "a stride of " + std::to_string(stride) + " bytes cannot hold rows of " + std::to_string(width) +
         " pixels (at least " + std::to_string(width * 4) + ", a multiple of 4)";
}

// Whether two pictures of `height` rows of `rowBytes` share any byte.
bool Overlap(const void *a, ptrdiff_t strideA, const void *b, ptrdiff_t strideB, int height, size_t rowBytes) {
  const auto startA = reinterpret_cast<uintptr_t>(a);
  const auto startB = reinterpret_cast<uintptr_t>(b);
  const uintptr_t endA = startA + static_cast<uintptr_t>(strideA) * static_cast<uintptr_t>(height - 1) + rowBytes;
  const uintptr_t endB = startB + static_cast<uintptr_t>(strideB) * static_cast<uintptr_t>(height - 1) + rowBytes;
  return startA < endB && startB < endA;
}

// Frame `frame` into `pixels`, over the picture `under` (rows `underStride` bytes apart; it may
// be `pixels` itself), or over black when `under` is null.
int Draw(titlefx_effect *t, int frame, const void *under, ptrdiff_t underStride, void *pixels, int width, int height,
         ptrdiff_t stride, titlefx_format format) {
  std::lock_guard<std::mutex> lock(t->mutex);
  try {
    const studio::SettingDef *size = studio::FindSettingByKey("size");
    if (pixels == nullptr) return t->Fail(TITLEFX_ERROR_ARGUMENT, "no picture given");
    if (width < size->min || width > size->max || height < size->min || height > size->max) {
      return t->Fail(TITLEFX_ERROR_ARGUMENT, "a picture of " + std::to_string(width) + "x" + std::to_string(height) +
                                                 " cannot be drawn: each side must be from 16 to 8192");
    }
    std::string problem = StrideProblem(stride, width);
    if (problem.empty() && under != nullptr) problem = StrideProblem(underStride, width);
    if (!problem.empty()) return t->Fail(TITLEFX_ERROR_ARGUMENT, problem);
    if (format != TITLEFX_RGBA && format != TITLEFX_ARGB) {
      return t->Fail(TITLEFX_ERROR_ARGUMENT, "an unknown pixel format " + std::to_string(format));
    }
    int rc = t->Ensure(width, height, under == nullptr);
    if (rc != TITLEFX_OK) return rc;
    if (frame < 0 || frame >= t->session->frameCount()) {
      return t->Fail(TITLEFX_ERROR_FRAME, "frame " + std::to_string(frame) + " is outside the effect (frames 0 to " +
                                              std::to_string(t->session->frameCount() - 1) + ")");
    }
    // The bundle's background pass reads the picture under the title while the title is drawn:
    // a picture that shares memory with the one drawn into is copied first. Over black the
    // bundle asks for no picture.
    const size_t row = static_cast<size_t>(width) * 4;
    const void *lent = nullptr;
    ptrdiff_t lentStride = 0;
    if (!t->drawsOverBlack && under != nullptr) {
      if (Overlap(under, underStride, pixels, stride, height, row)) {
        t->scratch.resize(row * static_cast<size_t>(height));
        const auto *from = static_cast<const uint8_t *>(under);
        for (int y = 0; y < height; ++y) {
          std::memcpy(t->scratch.data() + row * static_cast<size_t>(y), from + static_cast<size_t>(y) * underStride,
                      row);
        }
        lent = t->scratch.data();
        lentStride = static_cast<ptrdiff_t>(row);
      } else {
        lent = under;
        lentStride = underStride;
      }
    }
    GWorldPtr target = nullptr;
    Status s = Wrap(pixels, width, height, static_cast<int32_t>(stride), format, &target);
    if (s.ok()) {
      if (lent != nullptr) t->source.SetInput(lent, width, height, static_cast<int32_t>(lentStride), format);
      s = t->session->DrawFrameInto(*t->worker, target, frame);
      t->source.SetInput(nullptr, 0, 0, 0, format);
      DisposeGWorld(target);
    }
    if (!s.ok()) {
      // A bundle that failed once is begun again at the next call.
      t->CloseSession();
      return t->Fail(s);
    }
    t->error.clear();
    return TITLEFX_OK;
  } catch (const std::bad_alloc &) {
    t->CloseSession();
    return t->Fail(TITLEFX_ERROR_MEMORY, "out of memory");
  } catch (const std::exception &e) {
    t->CloseSession();
    return t->Fail(TITLEFX_ERROR_BUNDLE, e.what());
  }
}

}  // namespace

extern "C" {

int titlefx_draw(titlefx_effect *t, int frame, void *pixels, int width, int height, ptrdiff_t stride,
                 titlefx_format format, titlefx_under under) {
  if (t == nullptr) return TITLEFX_ERROR_ARGUMENT;
  if (under != TITLEFX_OVER_PICTURE && under != TITLEFX_TRANSPARENT) {
    std::lock_guard<std::mutex> lock(t->mutex);
    return t->Fail(TITLEFX_ERROR_ARGUMENT, "an unknown choice of what lies under the title " + std::to_string(under));
  }
  return Draw(t, frame, under == TITLEFX_OVER_PICTURE ? pixels : nullptr, stride, pixels, width, height, stride,
              format);
}

int titlefx_draw_over(titlefx_effect *t, int frame, const void *under, ptrdiff_t under_stride, void *pixels,
                      int width, int height, ptrdiff_t stride, titlefx_format format) {
  if (t == nullptr) return TITLEFX_ERROR_ARGUMENT;
  if (under == nullptr) {
    std::lock_guard<std::mutex> lock(t->mutex);
    return t->Fail(TITLEFX_ERROR_ARGUMENT, "no picture to draw over given");
  }
  return Draw(t, frame, under, under_stride, pixels, width, height, stride, format);
}

const char *titlefx_warning(titlefx_effect *t, int index) {
  if (t == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(t->mutex);
  if (t->session == nullptr || index < 0) return nullptr;
  const std::vector<std::string> &warnings = t->session->warnings();
  if (static_cast<size_t>(index) >= warnings.size()) return nullptr;
  return warnings[static_cast<size_t>(index)].c_str();
}

const char *titlefx_error(const titlefx_effect *t) {
  if (t == nullptr) return "no titlefx handle given";
  return t->error.c_str();
}

void titlefx_close(titlefx_effect *t) {
  if (t == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(t->mutex);
    t->CloseSession();
  }
  delete t;
}

const char *titlefx_version(void) { return TITLEFX_VERSION; }

}  // extern "C"

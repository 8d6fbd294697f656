/*
 * frei0r_plugin.cpp: the frei0r entry points of the titlefx filter (titlefx.so) and source
 * (titlefx_src.so). The file is built twice: TITLEFX_FREI0R_SOURCE is 0 for the filter, which
 * lays the title over the incoming video, and 1 for the source, which lays it over black.
 *
 * How hosts call these:
 * - MLT opens every plug-in of its frei0r folders when it starts and reads the plug-in
 *   information before (or without) f0r_init; it calls f0r_init for each filter or producer it
 *   creates and f0r_deinit when it closes it, before destroying that service's instances. So
 *   f0r_init and f0r_deinit keep no state, and nothing is loaded until an instance is made.
 * - Both hosts set every parameter again whenever they like (MLT before every frame); a value
 *   equal to the one in use changes nothing, a new one takes effect on the next frame (which is
 *   still the frame the host's time names).
 * - Only one thread at a time calls one instance, except that MLT, when a filter's `threads`
 *   property is set, calls one instance from several threads at once, each on a horizontal slice
 *   of the frame (see the README); every call into an instance is serialised.
 *
 * No exception leaves these functions: a failure becomes a message on standard error (each
 * distinct message once per instance) and a frame passed through (filter) or black (source).
 */
// frei0r.h declares the entry points without C linkage of their own.
extern "C" {
#include <frei0r.h>
}

#include <cstdio>
#include <exception>
#include <memory>

#include "adapters/frei0r/instance.h"
#include "adapters/frei0r/params.h"

#ifndef TITLEFX_FREI0R_SOURCE
#error "TITLEFX_FREI0R_SOURCE must be 0 (filter) or 1 (source)"
#endif

#define TITLEFX_FREI0R_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using titlefx::frei0r::Instance;
using titlefx::frei0r::kParamCount;
using titlefx::frei0r::kParamTable;
using titlefx::frei0r::ParamColor;
using titlefx::frei0r::ParamType;

constexpr bool kIsSource = TITLEFX_FREI0R_SOURCE != 0;

Instance *AsInstance(f0r_instance_t instance) { return static_cast<Instance *>(instance); }

bool ValidIndex(int index) { return index >= 0 && index < kParamCount; }

}  // namespace

TITLEFX_FREI0R_EXPORT int f0r_init(void) { return 1; }

TITLEFX_FREI0R_EXPORT void f0r_deinit(void) {}

TITLEFX_FREI0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t *info) {
  if (info == nullptr) return;
  info->name = kIsSource ? "titlefx_src" : "titlefx";
  info->author = "titlefx";
  info->plugin_type = kIsSource ? F0R_PLUGIN_TYPE_SOURCE : F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = 0;
  info->minor_version = 1;
  info->num_params = kParamCount;
  info->explanation = kIsSource
                          ? "titlefx titles over black: centred fading titles and lower thirds, "
                            "one pair or several in turn"
                          : "titlefx titles over the video: centred fading titles and lower thirds, "
                            "one pair or several in turn";
}

TITLEFX_FREI0R_EXPORT void f0r_get_param_info(f0r_param_info_t *info, int index) {
  if (info == nullptr || !ValidIndex(index)) return;
  info->name = kParamTable[index].name;
  info->type = static_cast<int>(kParamTable[index].type);
  info->explanation = kParamTable[index].explanation;
}

TITLEFX_FREI0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  try {
    std::unique_ptr<Instance> instance = Instance::Create(
        kIsSource ? Instance::Kind::kSource : Instance::Kind::kFilter, width, height);
    return instance.release();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "titlefx: cannot make an instance: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "titlefx: cannot make an instance\n");
  }
  return nullptr;
}

TITLEFX_FREI0R_EXPORT void f0r_destruct(f0r_instance_t instance) {
  try {
    delete AsInstance(instance);
  } catch (...) {
    // Nothing can be reported back from here; the instance's memory is gone either way.
  }
}

TITLEFX_FREI0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  if (instance == nullptr || param == nullptr || !ValidIndex(index)) return;
  try {
    Instance *self = AsInstance(instance);
    switch (kParamTable[index].type) {
      case ParamType::kBool:
      case ParamType::kDouble:
        self->SetDouble(index, *static_cast<const double *>(param));
        break;
      case ParamType::kColor: {
        const auto *c = static_cast<const f0r_param_color_t *>(param);
        self->SetColor(index, ParamColor{c->r, c->g, c->b});
        break;
      }
      case ParamType::kString:
        self->SetString(index, *static_cast<const char *const *>(param));
        break;
      case ParamType::kPosition:
        break;
    }
  } catch (...) {
    std::fprintf(stderr, "titlefx: parameter %s could not be set\n", kParamTable[index].name);
  }
}

TITLEFX_FREI0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  if (instance == nullptr || param == nullptr || !ValidIndex(index)) return;
  try {
    const Instance *self = AsInstance(instance);
    switch (kParamTable[index].type) {
      case ParamType::kBool:
      case ParamType::kDouble:
        *static_cast<double *>(param) = self->GetDouble(index);
        break;
      case ParamType::kColor: {
        ParamColor c = self->GetColor(index);
        *static_cast<f0r_param_color_t *>(param) = f0r_param_color_t{c.r, c.g, c.b};
        break;
      }
      case ParamType::kString:
        *static_cast<const char **>(param) = self->GetString(index);
        break;
      case ParamType::kPosition:
        break;
    }
  } catch (...) {
    std::fprintf(stderr, "titlefx: parameter %s could not be read\n", kParamTable[index].name);
  }
}

// The caller's return address tells FFmpeg (milliseconds) from other hosts (seconds).
TITLEFX_FREI0R_EXPORT __attribute__((noinline)) void f0r_update(f0r_instance_t instance, double time,
                                                                const uint32_t *inframe,
                                                                uint32_t *outframe) {
  const void *caller = __builtin_extract_return_addr(__builtin_return_address(0));
  if (instance == nullptr || outframe == nullptr) return;
  try {
    AsInstance(instance)->Update(time, caller, kIsSource ? nullptr : inframe, outframe);
  } catch (...) {
    std::fprintf(stderr, "titlefx: a frame could not be drawn\n");
  }
}

TITLEFX_FREI0R_EXPORT __attribute__((noinline)) void f0r_update2(f0r_instance_t instance, double time,
                                                                 const uint32_t *inframe1,
                                                                 const uint32_t * /*inframe2*/,
                                                                 const uint32_t * /*inframe3*/,
                                                                 uint32_t *outframe) {
  const void *caller = __builtin_extract_return_addr(__builtin_return_address(0));
  if (instance == nullptr || outframe == nullptr) return;
  try {
    AsInstance(instance)->Update(time, caller, kIsSource ? nullptr : inframe1, outframe);
  } catch (...) {
    std::fprintf(stderr, "titlefx: a frame could not be drawn\n");
  }
}

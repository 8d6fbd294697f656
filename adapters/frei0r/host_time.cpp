#include "adapters/frei0r/host_time.h"

#include <dlfcn.h>

#include <cmath>
#include <cstring>

namespace titlefx::frei0r {

namespace {

bool IsAvfilter(const Dl_info &info) {
  if (info.dli_fname != nullptr) {
    const char *base = std::strrchr(info.dli_fname, '/');
    base = base != nullptr ? base + 1 : info.dli_fname;
    if (std::strncmp(base, "libavfilter", 11) == 0) return true;
  }
  // The object itself, looked up without loading anything: does it export avfilter_version?
  if (info.dli_fname == nullptr || info.dli_fname[0] == '\0') return false;
  void *handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  Dl_info symbolInfo{};
  void *symbol = dlsym(handle, "avfilter_version");
  // dlsym also searches the object's dependencies: the symbol must be the object's own.
  const bool own = symbol != nullptr && dladdr(symbol, &symbolInfo) != 0 &&
                   symbolInfo.dli_fbase == info.dli_fbase;
  dlclose(handle);
  return own;
}

}  // namespace

TimeUnit TimeUnitOfCaller(const void *callerAddress) {
  Dl_info info{};
  if (callerAddress == nullptr || dladdr(callerAddress, &info) == 0) return TimeUnit::kSeconds;
  return IsAvfilter(info) ? TimeUnit::kMilliseconds : TimeUnit::kSeconds;
}

bool IsLostTimestamp(double hostTime, TimeUnit unit) {
  if (unit != TimeUnit::kMilliseconds) return false;
  return std::isnan(hostTime) || hostTime < -1e11;
}

bool EffectFrameAt(double hostTime, TimeUnit unit, double startSeconds, const studio::FrameRate &fps,
                   int64_t *frame) {
  const double seconds = unit == TimeUnit::kMilliseconds ? hostTime / 1000.0 : hostTime;
  const double position = (seconds - startSeconds) * fps.num / fps.den;
  if (!std::isfinite(position) || std::fabs(position) > 2.0e9) return false;
  *frame = static_cast<int64_t>(std::floor(position + 0.5));
  return true;
}

}  // namespace titlefx::frei0r

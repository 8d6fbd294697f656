#include "adapters/frei0r/host_time.h"

#include <dlfcn.h>

#include <cmath>
#include <cstring>

namespace titlefx::frei0r {

namespace {

// The object's own avfilter_version, looked up without loading anything; null for none.
using VersionFunction = unsigned (*)();
VersionFunction OwnAvfilterVersion(const Dl_info &info) {
  if (info.dli_fname == nullptr || info.dli_fname[0] == '\0') return nullptr;
  void *handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  Dl_info symbolInfo{};
  void *symbol = dlsym(handle, "avfilter_version");
  // dlsym also searches the object's dependencies: the symbol must be the object's own.
  const bool own = symbol != nullptr && dladdr(symbol, &symbolInfo) != 0 &&
                   symbolInfo.dli_fbase == info.dli_fbase;
  // The object stays loaded: it holds the caller's code, which called us.
  dlclose(handle);
  return own ? reinterpret_cast<VersionFunction>(symbol) : nullptr;
}

bool IsAvfilter(const Dl_info &info) {
  if (info.dli_fname != nullptr) {
    const char *base = std::strrchr(info.dli_fname, '/');
    base = base != nullptr ? base + 1 : info.dli_fname;
    if (std::strncmp(base, "libavfilter", 11) == 0) return true;
  }
  // Any object exporting avfilter_version of its own, as a static FFmpeg build would.
  return OwnAvfilterVersion(info) != nullptr;
}

}  // namespace

TimeUnit TimeUnitOfCaller(const void *callerAddress) {
  Dl_info info{};
  if (callerAddress == nullptr || dladdr(callerAddress, &info) == 0) return TimeUnit::kSeconds;
  return IsAvfilter(info) ? TimeUnit::kMilliseconds : TimeUnit::kSeconds;
}

unsigned AvfilterVersionOfCaller(const void *callerAddress) {
  Dl_info info{};
  if (callerAddress == nullptr || dladdr(callerAddress, &info) == 0) return 0;
  VersionFunction version = OwnAvfilterVersion(info);
  return version != nullptr ? version() : 0;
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

/*
 * Locates the titlefx bundle on disk and turns it into a loaded object with resolved entry points.
 * DefaultBundlePath searches from the running program, while RealFolderOf gives the folder of a
 * loaded library that FindBundleFrom can search from. Both searches only choose a path, which may
 * not exist; Load then checks, opens and resolves it. The pointers Load stores lead into the
 * mapped library, so they are good only while the owning Bundle lives.
 */
#include "studio/hosting/bundle.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace titlefx::studio {

// A Bundle whose dlopen failed reaches here with a null handle, which must not go to dlclose.
Bundle::~Bundle() {
  if (handle_ != nullptr) dlclose(handle_);
}

Status Bundle::Load(const std::string &path, std::unique_ptr<Bundle> *out) {
  // Cleared before any check, so each error return leaves the caller with null and not an earlier
  // bundle.
  out->reset();
  struct stat info {};
  if (path.empty()) return Status::Error("no bundle path given", kHostParamError);
  if (stat(path.c_str(), &info) != 0) {
    return Status::Error("cannot find the titlefx bundle at " + path + ": " + std::strerror(errno) +
                             " (choose one with --bundle PATH)",
                         kHostParamError);
  }
  if (!S_ISREG(info.st_mode)) {
    return Status::Error("the titlefx bundle " + path + " is not a file", kHostParamError);
  }
  // The constructor is private, which rules out make_unique. From here on an early return destroys
  // this object, and its destructor closes the library if it was opened.
  std::unique_ptr<Bundle> bundle(new Bundle);
  bundle->path_ = path;
  // A path without a slash would send dlopen searching the library path: keep it where it is.
  std::string openPath = path.find('/') == std::string::npos ? "./" + path : path;
  dlerror();
  // RTLD_NOW makes unresolved functions fail here, where they can be reported, instead of at their
  // first call. RTLD_LOCAL keeps exports with common names such as main from serving libraries
  // loaded later.
  bundle->handle_ = dlopen(openPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (bundle->handle_ == nullptr) {
    const char *why = dlerror();
    return Status::Error("cannot load the titlefx bundle " + path + ": " + (why ? why : "unknown error"),
                         kHostParamError);
  }
  std::vector<std::string> missing;
  // Records a missing name and carries on, so that one error can list all the absent exports
  // together.
  auto find = [&](const char *name) -> void * {
    dlerror();
    void *symbol = dlsym(bundle->handle_, name);
    if (symbol == nullptr) missing.push_back(name);
    return symbol;
  };
  bundle->main_ = reinterpret_cast<QNPluginMainProc>(find("main"));
  bundle->duration_ = reinterpret_cast<QNComputeDurationOneTitleProc>(find("ComputeDurationOneTitle"));
  bundle->tvWhite_ = static_cast<const RGBColor *>(find("tvWhite"));
  bundle->tvBlack_ = static_cast<const RGBColor *>(find("tvBlack"));
  bundle->rgbWhite_ = static_cast<const RGBColor *>(find("rgbWhite"));
  if (!missing.empty()) {
    std::string list;
    for (const auto &m : missing) list += (list.empty() ? "" : ", ") + m;
    return Status::Error(path + " is not a titlefx bundle: it does not export " + list,
                         kHostParamError);
  }
  *out = std::move(bundle);
  return Status::Ok();
}

#ifndef TITLEFX_MULTIARCH
#define TITLEFX_MULTIARCH "x86_64-linux-gnu"
#endif

std::string InstalledBundleDir() { return "/usr/lib/" TITLEFX_MULTIARCH "/titlefx"; }

std::string RealFolderOf(const void *address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || info.dli_fname[0] == '\0') return "";
  // With a null second argument realpath allocates the result, hence the free below once it is
  // copied. If it fails, the loader's own name for the file is used.
  char *real = realpath(info.dli_fname, nullptr);
  const std::string self = real != nullptr ? real : info.dli_fname;
  std::free(real);
  const size_t slash = self.rfind('/');
  return slash == std::string::npos ? "." : self.substr(0, slash);
}

std::string FindBundleFrom(const std::string &libraryDir) {
  std::vector<std::string> candidates;
  if (!libraryDir.empty()) {
    candidates.push_back(libraryDir + "/titlefx.so");
    candidates.push_back(libraryDir + "/titlefx/titlefx.so");
    candidates.push_back(libraryDir + "/" TITLEFX_MULTIARCH "/titlefx/titlefx.so");
  }
  candidates.push_back(InstalledBundleDir() + "/titlefx.so");
  const char *named = std::getenv("TITLEFX_BUNDLE");
  if (named != nullptr && named[0] != '\0') candidates.push_back(named);
  for (const std::string &candidate : candidates) {
    if (access(candidate.c_str(), R_OK) == 0) return candidate;
  }
  // Nothing was readable, so the preferred place is returned for Load to name in its error.
  return candidates.front();
}

std::string DefaultBundlePath() {
  std::vector<char> buffer(4096);
  // readlink writes no terminator, so the string below is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  const std::string installed = InstalledBundleDir() + "/titlefx.so";
  if (n <= 0) return installed;
  std::string exe(buffer.data(), static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  std::string dir = slash == std::string::npos ? "." : exe.substr(0, slash);
  // The build tree and `make install` under any prefix but /usr keep the bundle in lib/; the
  // package (and an install under /usr) keeps it in the private lib/<multiarch>/titlefx/.
  const std::string candidates[] = {dir + "/../lib/titlefx.so",
                                    dir + "/../lib/" TITLEFX_MULTIARCH "/titlefx/titlefx.so", installed};
  for (const std::string &candidate : candidates) {
    if (access(candidate.c_str(), R_OK) == 0) return candidate;
  }
  return candidates[0];
}

}  // namespace titlefx::studio

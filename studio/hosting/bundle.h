/*
 * bundle.h: the titlefx bundle, loaded by path as an editor loads it.
 *
 * The host never links the bundle: Bundle::Load opens the file with dlopen and finds the
 * exported `main`, `ComputeDurationOneTitle`, `tvWhite`, `tvBlack` and `rgbWhite` with dlsym. A
 * missing file, a file that is not a loadable library, or one without those symbols is an error
 * that names the path and what is missing. The bundle stays loaded as long as the Bundle lives.
 */
#ifndef TITLEFX_STUDIO_BUNDLE_H
#define TITLEFX_STUDIO_BUNDLE_H

#include <memory>
#include <string>

#include "bundle/host/host_records.h"
#include "studio/hosting/status.h"

namespace titlefx::studio {

class Bundle {
 public:
  ~Bundle();
  Bundle(const Bundle &) = delete;
  Bundle &operator=(const Bundle &) = delete;

  static Status Load(const std::string &path, std::unique_ptr<Bundle> *out);

  // The bundle's entry point; the caller keeps the host context current around the call.
  int Call(short which, QNPluginParams *params) const { return main_(which, params); }

  const std::string &path() const { return path_; }
  const RGBColor &tvWhite() const { return *tvWhite_; }
  const RGBColor &tvBlack() const { return *tvBlack_; }
  QNComputeDurationOneTitleProc computeDurationOneTitle() const { return duration_; }

 private:
  Bundle() = default;
  void *handle_ = nullptr;
  std::string path_;
  QNPluginMainProc main_ = nullptr;
  QNComputeDurationOneTitleProc duration_ = nullptr;
  const RGBColor *tvWhite_ = nullptr;
  const RGBColor *tvBlack_ = nullptr;
  const RGBColor *rgbWhite_ = nullptr;
};

// The bundle beside the running program (/proc/self/exe): the first of ../lib/titlefx.so (the
// build tree, `make install`), ../lib/<multiarch>/titlefx/titlefx.so (installed under /usr) and
// InstalledBundleDir()/titlefx.so that can be read; ../lib/titlefx.so when none can.
std::string DefaultBundlePath();

// Where the Debian package keeps the bundle and the drawing layer: /usr/lib/<multiarch>/titlefx.
std::string InstalledBundleDir();

// The folder of the file of the shared object (or program) that holds `address`, with every
// symbolic link followed, so that a library reached through a link in another folder still
// names its real home; empty when the address is in no loaded file.
std::string RealFolderOf(const void *address);

// The bundle of a library that sits in the folder `libraryDir` (empty: unknown), as the C library
// and the frei0r plug-ins find it: the first that can be read of libraryDir/titlefx.so (the build
// tree, `make install`), libraryDir/titlefx/titlefx.so (the package's private folder beside the
// public libraries, lib/<multiarch>/titlefx/), libraryDir/<multiarch>/titlefx/titlefx.so (the
// same seen from lib/, the parent of the package's lib/frei0r-1/), InstalledBundleDir()/titlefx.so,
// and the file TITLEFX_BUNDLE names, for a bundle kept anywhere else. When none can be read, the
// first of them.
std::string FindBundleFrom(const std::string &libraryDir);

}  // namespace titlefx::studio

#endif

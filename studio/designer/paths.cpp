#include "studio/designer/paths.h"

#include <limits.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>

namespace titlefx::studio {

namespace {

Status Refused(const std::string &relative, const std::string &why) {
  return Status::Error("the path \"" + relative + "\" " + why, kHostParamError);
}

// The same checks for reading and writing: relative, no "..", no zero byte.
Status CheckRelative(const std::string &relative) {
  if (relative.empty()) return Status::Error("no path was given", kHostParamError);
  if (relative.find('\0') != std::string::npos) return Refused("?", "holds a zero byte");
  if (relative.size() > 1024) return Status::Error("a path may be at most 1024 bytes long", kHostParamError);
  if (relative[0] == '/') return Refused(relative, "is absolute; name a file inside the root folder");
  size_t from = 0;
  while (from <= relative.size()) {
    size_t slash = relative.find('/', from);
    if (slash == std::string::npos) slash = relative.size();
    if (relative.compare(from, slash - from, "..") == 0 && slash - from == 2) {
      return Refused(relative, "leaves the root folder (..)");
    }
    from = slash + 1;
  }
  return Status::Ok();
}

bool RealPath(const std::string &path, std::string *out) {
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  if (!real) return false;
  *out = real.get();
  return true;
}

bool Inside(const std::string &root, const std::string &path) {
  if (root == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

}  // namespace

Status ResolveRoot(const std::string &root, std::string *resolved) {
  std::string real;
  struct stat info {};
  if (!RealPath(root.empty() ? "." : root, &real) || stat(real.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return Status::Error("the root folder " + root + " is not a folder that can be read", kHostParamError);
  }
  *resolved = real;
  return Status::Ok();
}

Status ResolveExistingUnder(const std::string &root, const std::string &relative, std::string *resolved) {
  Status status = CheckRelative(relative);
  if (!status.ok()) return status;
  std::string real;
  if (!RealPath(root + "/" + relative, &real)) return Refused(relative, "names no file in the root folder");
  if (!Inside(root, real)) return Refused(relative, "leads outside the root folder");
  struct stat info {};
  if (stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return Refused(relative, "is not a file");
  *resolved = real;
  return Status::Ok();
}

Status ResolveOutputUnder(const std::string &root, const std::string &relative, std::string *resolved) {
  Status status = CheckRelative(relative);
  if (!status.ok()) return status;
  const size_t slash = relative.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
  const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  if (name.empty() || name == ".") return Refused(relative, "names no file");
  std::string realFolder;
  if (!RealPath(folder.empty() ? root : root + "/" + folder, &realFolder)) {
    return Refused(relative, "names a folder that does not exist in the root folder");
  }
  if (realFolder != root && !Inside(root, realFolder)) return Refused(relative, "leads outside the root folder");
  const std::string target = realFolder + "/" + name;
  struct stat info {};
  if (lstat(target.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode)) return Refused(relative, "is a symbolic link; outputs are not written through links");
    if (!S_ISREG(info.st_mode)) return Refused(relative, "is not a file");
  }
  *resolved = target;
  return Status::Ok();
}

}  // namespace titlefx::studio

#include "studio/media/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace titlefx::studio {

namespace {

std::string DirectoryOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a symbolic link leads to, following every link on the way (a link to a link); the
// last one may lead to a file that does not exist yet, which the output then creates.
Status FollowLinks(const std::string &path, std::string *target) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      *target = current;
      return Status::Ok();
    }
    char buffer[PATH_MAX];
    const ssize_t length = readlink(current.c_str(), buffer, sizeof buffer - 1);
    if (length < 0) return Status::Error("cannot follow the link " + path + ": " + std::strerror(errno));
    buffer[length] = '\0';
    const std::string next(buffer);
    current = next.front() == '/' ? next : DirectoryOf(current) + "/" + next;
  }
  return Status::Error("cannot follow the link " + path + ": too many links in a row", kHostParamError);
}

const char *KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISFIFO(mode)) return "a named pipe";
  return "a special file";
}

// An absolute, lexically normal spelling of `path` whose folder part has its links resolved,
// for comparing names of files that do not exist.
std::string Normalised(const std::string &path) {
  std::error_code error;
  std::filesystem::path p = std::filesystem::absolute(path, error);
  if (error) return path;
  p = p.lexically_normal();
  const std::filesystem::path folder = std::filesystem::weakly_canonical(p.parent_path(), error);
  if (!error) p = folder / p.filename();
  return p.lexically_normal().string();
}

}  // namespace

Status InspectOutput(const std::string &path, OutputFile *out) {
  *out = OutputFile{};
  out->named = path;
  if (path.empty()) return Status::Error("no output named (-o FILE)", kHostParamError);
  Status status = FollowLinks(path, &out->replaced);
  if (!status.ok()) return status;
  struct stat info {};
  if (stat(out->replaced.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode) || S_ISSOCK(info.st_mode)) {
      return Status::Error("cannot write " + path + ": it is " + KindOf(info.st_mode), kHostParamError);
    }
    if (!S_ISREG(info.st_mode)) {
      // Devices and pipes are written as they are: replacing /dev/null would harm the system.
      if (access(out->replaced.c_str(), W_OK) != 0) {
        return Status::Error("cannot write " + path + ": " + std::strerror(errno), kHostParamError);
      }
      out->stream = true;
      return Status::Ok();
    }
    if (access(out->replaced.c_str(), W_OK) != 0) {
      return Status::Error(path + " is read-only: titlefx does not replace a file you may not write",
                           kHostParamError);
    }
    out->exists = true;
    out->mode = info.st_mode & 07777;
    out->owner = info.st_uid;
    out->group = info.st_gid;
  } else if (errno != ENOENT && errno != ENOTDIR) {
    return Status::Error("cannot write " + path + ": " + std::strerror(errno), kHostParamError);
  }
  const std::string dir = DirectoryOf(out->replaced);
  struct stat folder {};
  if (stat(dir.c_str(), &folder) != 0) {
    return Status::Error("cannot write " + path + ": the folder " + dir + " does not exist", kHostParamError);
  }
  if (!S_ISDIR(folder.st_mode)) {
    return Status::Error("cannot write " + path + ": " + dir + " is a file, not a folder", kHostParamError);
  }
  return Status::Ok();
}

Status MakeTempBeside(const OutputFile &target, std::string *temp) {
  const std::string &file = target.replaced.empty() ? target.named : target.replaced;
  std::string name = DirectoryOf(file) + "/." + BaseOf(file) + ".titlefx-XXXXXX";
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int fd = mkstemp(buffer.data());
  if (fd < 0) return Status::Error("cannot write beside " + target.named + ": " + std::strerror(errno));
  close(fd);
  *temp = buffer.data();
  return Status::Ok();
}

Status MoveIntoPlace(const std::string &temp, const OutputFile &target) {
  const std::string &file = target.replaced.empty() ? target.named : target.replaced;
  if (target.exists) {
    // The replaced file's owner and group where this process may give them (a group it is in,
    // or any as root), then its mode, set last since changing the owner clears set-id bits.
    if (chown(temp.c_str(), target.owner, target.group) != 0) {
      (void)!chown(temp.c_str(), static_cast<uid_t>(-1), target.group);
    }
    chmod(temp.c_str(), target.mode);
  } else {
    // mkstemp makes files only the owner may read; a new output gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    chmod(temp.c_str(), 0666 & ~mask);
  }
  if (std::rename(temp.c_str(), file.c_str()) != 0) {
    const std::string why = std::strerror(errno);
    std::remove(temp.c_str());
    return Status::Error("cannot move the finished file into place as " + target.named + ": " + why);
  }
  return Status::Ok();
}

Status ExplainMissingFolder(const std::string &target, Status failure) {
  const std::string dir = DirectoryOf(target);
  struct stat info {};
  if (failure.ok() || stat(dir.c_str(), &info) == 0 || errno != ENOENT) return failure;
  failure.message = "cannot write " + target + ": its folder " + dir + " was removed while it was being written";
  return failure;
}

Status CheckOutputIsNoInput(const std::string &output, const std::string &written,
                            const std::vector<NamedInput> &inputs) {
  if (output.empty() || output == "-") return Status::Ok();
  struct stat out {};
  const bool outExists = stat(output.c_str(), &out) == 0;
  // A device or pipe is written as a stream and read by nobody here: /dev/null may be both.
  if (outExists && !S_ISREG(out.st_mode)) return Status::Ok();
  for (const NamedInput &input : inputs) {
    if (input.path.empty() || input.path == "-") continue;
    struct stat in {};
    const bool inExists = stat(input.path.c_str(), &in) == 0;
    const bool same = outExists && inExists ? out.st_dev == in.st_dev && out.st_ino == in.st_ino
                                            : Normalised(output) == Normalised(input.path);
    if (same) {
      return Status::Error(output + " is " + input.what + "; write " + written + " to another file",
                           kHostParamError);
    }
  }
  return Status::Ok();
}

}  // namespace titlefx::studio

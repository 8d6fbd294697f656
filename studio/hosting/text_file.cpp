#include "studio/hosting/text_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace titlefx::studio {

namespace {

// "16 MB", "17.2 MB", "300 KB", "12 bytes".
std::string SizeText(unsigned long long bytes) {
  const double kb = 1024.0, mb = kb * 1024.0;
  char buffer[48];
  if (bytes < 1024) {
    std::snprintf(buffer, sizeof buffer, "%llu byte%s", bytes, bytes == 1 ? "" : "s");
    return buffer;
  }
  const bool inMb = bytes >= static_cast<unsigned long long>(mb);
  const double value = static_cast<double>(bytes) / (inMb ? mb : kb);
  if (value == static_cast<double>(static_cast<unsigned long long>(value))) {
    std::snprintf(buffer, sizeof buffer, "%llu %s", static_cast<unsigned long long>(value), inMb ? "MB" : "KB");
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f %s", value, inMb ? "MB" : "KB");
  }
  return buffer;
}

std::string SystemError(int error) {
  std::string text = std::strerror(error);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// What a file that is not a regular file is, in words.
std::string WhatItIs(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a folder";
  if (S_ISFIFO(mode)) return "it is a named pipe, not a file";
  if (S_ISSOCK(mode)) return "it is a socket, not a file";
  if (S_ISCHR(mode)) return "it is a character device, not a file";
  if (S_ISBLK(mode)) return "it is a block device, not a file";
  return "it is not a regular file";
}

class Reader {
 public:
  Reader(const std::string &path, const TextFileRule &rule)
      : path_(path), rule_(rule), standardInput_(rule.standardInput && path == "-") {}

  Status Read(std::string *text) const { return standardInput_ ? ReadStandardInput(text) : ReadPath(text); }

 private:
  Status Refuse(const std::string &why) const {
    const std::string where = standardInput_ ? std::string(" from standard input") : " " + path_;
    return Status::Error("cannot read " + std::string(rule_.what) + where + ": " + why, kHostParamError);
  }

  Status CheckSize(unsigned long long bytes) const {
    if (bytes <= rule_.maxBytes) return Status::Ok();
    // Just past the limit, rounding would make the two sizes read alike: give the bytes.
    const bool near = bytes - rule_.maxBytes < rule_.maxBytes / 10;
    return Refuse("it is " + (near ? std::to_string(bytes) + " bytes" : SizeText(bytes)) + ", more than the " +
                  SizeText(rule_.maxBytes) + " limit for " + rule_.what);
  }

  // The descriptor's bytes, never more than the limit (a file may grow while it is read).
  Status ReadAll(int fd, size_t expected, std::string *text) const {
    std::string bytes;
    bytes.reserve(expected < rule_.maxBytes ? expected : rule_.maxBytes);
    char chunk[64 * 1024];
    while (true) {
      const ssize_t n = read(fd, chunk, sizeof chunk);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          // Standard input left non-blocking by whoever started us: wait for it.
          struct pollfd wait = {fd, POLLIN, 0};
          if (poll(&wait, 1, -1) < 0 && errno != EINTR) return Refuse(SystemError(errno));
          continue;
        }
        return Refuse(SystemError(errno));
      }
      if (bytes.size() + static_cast<size_t>(n) > rule_.maxBytes) {
        return Refuse("it holds more than the " + SizeText(rule_.maxBytes) + " limit for " + rule_.what);
      }
      bytes.append(chunk, static_cast<size_t>(n));
    }
    *text = std::move(bytes);
    return Status::Ok();
  }

  Status ReadStandardInput(std::string *text) const {
    struct stat info {};
    if (fstat(STDIN_FILENO, &info) != 0) return Refuse(SystemError(errno));
    if (S_ISDIR(info.st_mode)) return Refuse(WhatItIs(info.st_mode));
    if (S_ISREG(info.st_mode)) {
      Status status = CheckSize(static_cast<unsigned long long>(info.st_size));
      if (!status.ok()) return status;
    }
    // A pipe, a terminal or a socket: read until it ends, within the limit.
    return ReadAll(STDIN_FILENO, S_ISREG(info.st_mode) ? static_cast<size_t>(info.st_size) : 0, text);
  }

  Status ReadPath(std::string *text) const {
    // Look before opening: a device is never opened, a pipe never waited on.
    struct stat info {};
    if (stat(path_.c_str(), &info) != 0) return Refuse(SystemError(errno));
    if (!S_ISREG(info.st_mode)) return Refuse(WhatItIs(info.st_mode));
    Status status = CheckSize(static_cast<unsigned long long>(info.st_size));
    if (!status.ok()) return status;
    // The name may have been given to something else since: what was opened is checked again.
    const int fd = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return Refuse(SystemError(errno));
    if (fstat(fd, &info) != 0) {
      status = Refuse(SystemError(errno));
    } else if (!S_ISREG(info.st_mode)) {
      status = Refuse(WhatItIs(info.st_mode));
    } else {
      status = CheckSize(static_cast<unsigned long long>(info.st_size));
    }
    if (status.ok()) status = ReadAll(fd, static_cast<size_t>(info.st_size), text);
    close(fd);
    return status;
  }

  const std::string &path_;
  const TextFileRule &rule_;
  const bool standardInput_;
};

}  // namespace

Status ReadTextFile(const std::string &path, const TextFileRule &rule, std::string *text) {
  if (path.empty()) return Status::Error("cannot read " + std::string(rule.what) + ": no file named", kHostParamError);
  return Reader(path, rule).Read(text);
}

}  // namespace titlefx::studio

#include "adapters/frei0r/project_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

namespace titlefx::frei0r {

using studio::Status;

namespace {

Status CannotRead(const std::string &path, const std::string &why) {
  return Status::Error("cannot read the project file " + path + ": " + why, studio::kHostParamError);
}

std::string Megabytes(size_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

}  // namespace

Status ReadBoundedFile(const std::string &path, size_t limit, std::string *text) {
  // O_NONBLOCK: opening a pipe with no writer must not hang; the file type is checked next.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return CannotRead(path, std::strerror(errno));
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int err = errno;
    close(fd);
    return CannotRead(path, std::strerror(err));
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    return CannotRead(path, S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file");
  }
  if (info.st_size < 0 || static_cast<unsigned long long>(info.st_size) > limit) {
    close(fd);
    return CannotRead(path, "it is larger than " + Megabytes(limit));
  }
  std::string data;
  data.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      close(fd);
      return CannotRead(path, std::strerror(err));
    }
    // A file that grows while it is read is held to the same limit.
    if (data.size() + static_cast<size_t>(got) > limit) {
      close(fd);
      return CannotRead(path, "it is larger than " + Megabytes(limit));
    }
    data.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  *text = std::move(data);
  return Status::Ok();
}

Status LoadProjectSettings(const std::string &path, studio::Settings *settings) {
  std::string text;
  Status s = ReadBoundedFile(path, kMaxProjectBytes, &text);
  if (!s.ok()) return s;
  nlohmann::json project = nlohmann::json::parse(text, nullptr, false);
  if (project.is_discarded()) {
    // Parse again for the position of the fault; this parse never throws out of here.
    std::string why = "not valid JSON";
    try {
      nlohmann::json again = nlohmann::json::parse(text);
      (void)again;
    } catch (const nlohmann::json::exception &e) {
      why = e.what();
    }
    return Status::Error(path + ": " + why, studio::kHostParamError);
  }
  studio::Settings next;
  s = studio::ApplySettingsLayer(project, path, false, &next);
  if (!s.ok()) return s;
  *settings = std::move(next);
  return Status::Ok();
}

}  // namespace titlefx::frei0r

// Running real programs from a test and reading what they leave: the one runner of the tests
// that drive installed or built programs (the frei0r plug-ins inside ffmpeg, melt and
// gst-launch-1.0, the Debian package and its tools, the C library's example).
#ifndef TITLEFX_TESTS_SUPPORT_RUN_PROGRAM_H
#define TITLEFX_TESTS_SUPPORT_RUN_PROGRAM_H

#include <map>
#include <string>
#include <vector>

namespace titlefx::testsupport {

struct RunResult {
  int exitCode = -1;  // 128 + signal when killed, -1 when it could not start or did not finish
  std::string out;    // standard output, unless RunOptions::stdoutPath took it
  std::string err;    // standard error
};

struct RunOptions {
  std::map<std::string, std::string> env;  // added to (or, with cleanEnv, instead of) ours
  bool cleanEnv = false;                   // only PATH=/usr/bin:/bin, HOME and env
  std::string cwd;                         // empty: ours
  std::string stdoutPath;                  // standard output to this file instead of `out`
  int timeoutSeconds = 120;                // then the program is killed and answers -1
};

// Runs argv[0] (looked up in our own PATH, whatever its environment says) with standard input
// from /dev/null, and waits for it; a program that hangs is stopped and reported, so that no test
// waits for ever.
RunResult RunProgram(const std::vector<std::string> &argv, const RunOptions &options = {});

// Whether a program of that name is on PATH.
bool OnPath(const std::string &name);

// A fresh directory under the temporary folder, named from `prefix`, removed with its files on
// destruction.
class TempDir {
 public:
  explicit TempDir(const std::string &prefix = "titlefx-test");
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string File(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file's bytes; empty when it cannot be read.
std::string ReadFile(const std::string &path);
std::vector<std::string> Lines(const std::string &text);

}  // namespace titlefx::testsupport

#endif

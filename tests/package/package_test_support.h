// Running programs and reading files for the tests of what titlefx installs: the Debian package,
// the editors' effect descriptions and the C library's example.
#ifndef TITLEFX_TESTS_PACKAGE_PACKAGE_TEST_SUPPORT_H
#define TITLEFX_TESTS_PACKAGE_PACKAGE_TEST_SUPPORT_H

#include <map>
#include <string>
#include <vector>

namespace titlefx::packagetest {

struct RunResult {
  int exitCode = -1;  // 128 + signal when killed, -1 when it could not start or did not finish
  std::string out;
  std::string err;
};

struct RunOptions {
  std::map<std::string, std::string> env;  // added to (or, with cleanEnv, instead of) ours
  bool cleanEnv = false;                   // only PATH=/usr/bin:/bin, HOME and env
  std::string cwd;
  int timeoutSeconds = 120;
};

// argv[0] is looked up in PATH. Standard input is /dev/null.
RunResult RunProgram(const std::vector<std::string> &argv, const RunOptions &options = {});

// Whether a program of that name is on PATH.
bool OnPath(const std::string &name);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string File(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string &path);
std::vector<std::string> Lines(const std::string &text);

}  // namespace titlefx::packagetest

#endif

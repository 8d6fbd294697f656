// Support for the frei0r adapter's tests: running the real programs (ffmpeg, melt, titlefx) and
// reading the frames they write, and loading the adapter in-process the way a frei0r host does.
#ifndef TITLEFX_TESTS_ADAPTERS_FREI0R_TEST_SUPPORT_H
#define TITLEFX_TESTS_ADAPTERS_FREI0R_TEST_SUPPORT_H

#include <frei0r.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace titlefx::frei0rtest {

// Whether ffmpeg and melt run with the sanitizers' libraries preloaded (a sanitizer build).
bool HostsRunSanitized();

// Where the build put things (set by tests/adapters/CMakeLists.txt).
std::string Frei0rDir();     // build/lib/frei0r-1
std::string CommandPath();   // build/bin/titlefx
std::string FilterPath();    // build/lib/frei0r-1/titlefx.so
std::string SourcePath();    // build/lib/frei0r-1/titlefx_src.so

// Programs run through the tests' one runner (tests/support/run_program.h).
using testsupport::RunOptions;
using testsupport::RunResult;

// Temporary folders named for these tests.
class TempDir : public testsupport::TempDir {
 public:
  TempDir() : testsupport::TempDir("titlefx-frei0r") {}
};

// Runs argv[0] (searched on PATH) with the environment plus `env`, standard output to
// `stdoutPath` (or kept in the result's `out`); one that runs past two minutes is killed and
// answers exit code -1.
RunResult RunProgram(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env = {},
                     const std::string &stdoutPath = "");

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

// One picture of RGBA bytes, rows width x 4 bytes apart.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bytes;
  Rgba At(int x, int y) const;
};

// The frames of a raw RGBA file of width x height frames.
std::vector<Picture> ReadRawFrames(const std::string &path, int width, int height);

// A PNG decoded to RGBA by ffmpeg (PNG to RGBA is lossless).
Picture ReadPng(const std::string &path);

// How two pictures of one size differ.
struct Difference {
  int maxChannel = 0;     // the largest difference of one channel
  long pixelsOver = 0;    // pixels with a channel differing by more than the tolerance
};
Difference Compare(const Picture &a, const Picture &b, int tolerance);

// Pixels whose colour lies within `tolerance` of `color` on every channel, inside the box
// (x0, y0) to (x1, y1), exclusive; the whole picture by default.
long CountNear(const Picture &p, Rgba color, int tolerance, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1);

// The rows that hold at least one pixel differing from `background` by more than `tolerance`.
struct RowSpan {
  int first = -1;
  int last = -1;
};
RowSpan RowsDifferentFrom(const Picture &p, Rgba background, int tolerance);

// A frei0r plug-in loaded with dlopen and called through its entry points, as FFmpeg does.
class Plugin {
 public:
  explicit Plugin(const std::string &path);
  ~Plugin();
  Plugin(const Plugin &) = delete;
  Plugin &operator=(const Plugin &) = delete;

  bool loaded() const { return handle_ != nullptr && construct != nullptr; }
  const std::string &error() const { return error_; }
  int ParamIndex(const std::string &name) const;  // -1 when there is none

  int (*init)() = nullptr;
  void (*deinit)() = nullptr;
  void (*getPluginInfo)(f0r_plugin_info_t *) = nullptr;
  void (*getParamInfo)(f0r_param_info_t *, int) = nullptr;
  f0r_instance_t (*construct)(unsigned, unsigned) = nullptr;
  void (*destruct)(f0r_instance_t) = nullptr;
  void (*setParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*getParam)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*update)(f0r_instance_t, double, const uint32_t *, uint32_t *) = nullptr;

 private:
  void *handle_ = nullptr;
  std::string error_;
};

// An instance of a loaded plug-in with typed setters, destroyed with the object.
class PluginInstance {
 public:
  PluginInstance(Plugin &plugin, int width, int height);
  ~PluginInstance();
  PluginInstance(const PluginInstance &) = delete;
  PluginInstance &operator=(const PluginInstance &) = delete;

  f0r_instance_t get() const { return instance_; }
  void Set(const std::string &name, const std::string &text);
  void Set(const std::string &name, double value);
  void Set(const std::string &name, f0r_param_color_t color);
  std::string GetString(const std::string &name);
  double GetDouble(const std::string &name);
  f0r_param_color_t GetColor(const std::string &name);
  // One frame; the output is a fresh 16-byte aligned buffer.
  Picture Update(double seconds, const Picture *in);

 private:
  int Index(const std::string &name);
  Plugin &plugin_;
  f0r_instance_t instance_ = nullptr;
  int width_, height_;
};

// A picture of one opaque colour.
Picture Solid(int width, int height, Rgba color);

}  // namespace titlefx::frei0rtest

#endif

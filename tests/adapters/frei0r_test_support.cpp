#include "tests/adapters/frei0r_test_support.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

namespace titlefx::frei0rtest {

bool HostsRunSanitized() { return std::string(TITLEFX_TEST_PRELOAD).size() > 0; }

std::string Frei0rDir() { return TITLEFX_TEST_FREI0R_DIR; }
std::string CommandPath() { return std::string(TITLEFX_TEST_BIN_DIR) + "/titlefx"; }
std::string FilterPath() { return Frei0rDir() + "/titlefx.so"; }
std::string SourcePath() { return Frei0rDir() + "/titlefx_src.so"; }

RunResult RunProgram(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
                     const std::string &stdoutPath) {
  RunOptions options;
  options.env = env;
  options.stdoutPath = stdoutPath;
  return testsupport::RunProgram(argv, options);
}

Rgba Picture::At(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return {};
  const uint8_t *p = &bytes[(static_cast<size_t>(y) * width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

std::vector<Picture> ReadRawFrames(const std::string &path, int width, int height) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t frameBytes = static_cast<size_t>(width) * height * 4;
  std::vector<Picture> frames;
  for (size_t at = 0; frameBytes > 0 && at + frameBytes <= all.size(); at += frameBytes) {
    Picture p;
    p.width = width;
    p.height = height;
    p.bytes.assign(all.begin() + static_cast<ptrdiff_t>(at), all.begin() + static_cast<ptrdiff_t>(at + frameBytes));
    frames.push_back(std::move(p));
  }
  return frames;
}

Picture ReadPng(const std::string &path) {
  Picture p;
  TempDir dir;
  const std::string raw = dir.File("png.rgba");
  RunResult probe = RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                         "stream=width,height", "-of", "csv=p=0:s=x", path},
                        {}, dir.File("size.txt"));
  if (probe.exitCode != 0) {
    ADD_FAILURE() << "ffprobe cannot read " << path << ": " << probe.err;
    return p;
  }
  std::ifstream sizeFile(dir.File("size.txt"));
  char x = 0;
  sizeFile >> p.width >> x >> p.height;
  RunResult convert = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt",
                           "rgba", "-y", raw});
  if (convert.exitCode != 0) {
    ADD_FAILURE() << "ffmpeg cannot decode " << path << ": " << convert.err;
    return p;
  }
  std::vector<Picture> frames = ReadRawFrames(raw, p.width, p.height);
  if (frames.size() != 1) {
    ADD_FAILURE() << path << " decoded to " << frames.size() << " pictures of " << p.width << "x" << p.height;
    return p;
  }
  return frames[0];
}

Difference Compare(const Picture &a, const Picture &b, int tolerance) {
  Difference d;
  if (a.width != b.width || a.height != b.height || a.bytes.size() != b.bytes.size()) {
    d.maxChannel = 256;
    d.pixelsOver = static_cast<long>(a.width) * a.height;
    return d;
  }
  for (size_t i = 0; i + 3 < a.bytes.size(); i += 4) {
    int worst = 0;
    for (size_t c = 0; c < 4; ++c) worst = std::max(worst, std::abs(int(a.bytes[i + c]) - int(b.bytes[i + c])));
    d.maxChannel = std::max(d.maxChannel, worst);
    if (worst > tolerance) ++d.pixelsOver;
  }
  return d;
}

namespace {
bool Near(Rgba a, Rgba b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}
}  // namespace

long CountNear(const Picture &p, Rgba color, int tolerance, int x0, int y0, int x1, int y1) {
  if (x1 < 0) x1 = p.width;
  if (y1 < 0) y1 = p.height;
  long n = 0;
  for (int y = std::max(0, y0); y < std::min(p.height, y1); ++y)
    for (int x = std::max(0, x0); x < std::min(p.width, x1); ++x)
      if (Near(p.At(x, y), color, tolerance)) ++n;
  return n;
}

RowSpan RowsDifferentFrom(const Picture &p, Rgba background, int tolerance) {
  RowSpan span;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      if (!Near(p.At(x, y), background, tolerance)) {
        if (span.first < 0) span.first = y;
        span.last = y;
        break;
      }
    }
  }
  return span;
}

Plugin::Plugin(const std::string &path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char *why = dlerror();
    error_ = why != nullptr ? why : "dlopen failed";
    return;
  }
  auto find = [&](const char *name) {
    void *symbol = dlsym(handle_, name);
    if (symbol == nullptr) error_ += std::string(error_.empty() ? "" : ", ") + "no " + name;
    return symbol;
  };
  init = reinterpret_cast<int (*)()>(find("f0r_init"));
  deinit = reinterpret_cast<void (*)()>(find("f0r_deinit"));
  getPluginInfo = reinterpret_cast<void (*)(f0r_plugin_info_t *)>(find("f0r_get_plugin_info"));
  getParamInfo = reinterpret_cast<void (*)(f0r_param_info_t *, int)>(find("f0r_get_param_info"));
  setParam = reinterpret_cast<void (*)(f0r_instance_t, f0r_param_t, int)>(find("f0r_set_param_value"));
  getParam = reinterpret_cast<void (*)(f0r_instance_t, f0r_param_t, int)>(find("f0r_get_param_value"));
  update = reinterpret_cast<void (*)(f0r_instance_t, double, const uint32_t *, uint32_t *)>(find("f0r_update"));
  destruct = reinterpret_cast<void (*)(f0r_instance_t)>(find("f0r_destruct"));
  construct = reinterpret_cast<f0r_instance_t (*)(unsigned, unsigned)>(find("f0r_construct"));
  if (!error_.empty()) {
    construct = nullptr;
    return;
  }
  init();
}

Plugin::~Plugin() {
  if (handle_ != nullptr) {
    if (deinit != nullptr) deinit();
    dlclose(handle_);
  }
}

int Plugin::ParamIndex(const std::string &name) const {
  f0r_plugin_info_t info{};
  getPluginInfo(&info);
  for (int i = 0; i < info.num_params; ++i) {
    f0r_param_info_t p{};
    getParamInfo(&p, i);
    if (p.name != nullptr && name == p.name) return i;
  }
  return -1;
}

PluginInstance::PluginInstance(Plugin &plugin, int width, int height)
    : plugin_(plugin), width_(width), height_(height) {
  instance_ = plugin.construct(static_cast<unsigned>(width), static_cast<unsigned>(height));
}

PluginInstance::~PluginInstance() {
  if (instance_ != nullptr) plugin_.destruct(instance_);
}

int PluginInstance::Index(const std::string &name) {
  int index = plugin_.ParamIndex(name);
  EXPECT_GE(index, 0) << "no parameter " << name;
  return index;
}

void PluginInstance::Set(const std::string &name, const std::string &text) {
  const char *value = text.c_str();
  plugin_.setParam(instance_, &value, Index(name));
}

void PluginInstance::Set(const std::string &name, double value) { plugin_.setParam(instance_, &value, Index(name)); }

void PluginInstance::Set(const std::string &name, f0r_param_color_t color) {
  plugin_.setParam(instance_, &color, Index(name));
}

std::string PluginInstance::GetString(const std::string &name) {
  const char *value = nullptr;
  plugin_.getParam(instance_, &value, Index(name));
  return value != nullptr ? value : "(null)";
}

double PluginInstance::GetDouble(const std::string &name) {
  double value = -1;
  plugin_.getParam(instance_, &value, Index(name));
  return value;
}

f0r_param_color_t PluginInstance::GetColor(const std::string &name) {
  f0r_param_color_t value{-1, -1, -1};
  plugin_.getParam(instance_, &value, Index(name));
  return value;
}

Picture PluginInstance::Update(double seconds, const Picture *in) {
  Picture out;
  out.width = width_;
  out.height = height_;
  const size_t words = static_cast<size_t>(width_) * height_;
  // frei0r frames are 16-byte aligned; a vector of 16-byte blocks is.
  struct alignas(16) Block {
    uint32_t w[4];
  };
  std::vector<Block> inBuffer((words + 3) / 4), outBuffer((words + 3) / 4);
  if (in != nullptr) std::memcpy(inBuffer.data(), in->bytes.data(), words * 4);
  std::memset(outBuffer.data(), 0x5A, outBuffer.size() * sizeof(Block));
  plugin_.update(instance_, seconds, in != nullptr ? inBuffer.data()->w : nullptr, outBuffer.data()->w);
  out.bytes.resize(words * 4);
  std::memcpy(out.bytes.data(), outBuffer.data(), words * 4);
  return out;
}

Picture Solid(int width, int height, Rgba color) {
  Picture p;
  p.width = width;
  p.height = height;
  p.bytes.resize(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < p.bytes.size(); i += 4) {
    p.bytes[i] = color.r;
    p.bytes[i + 1] = color.g;
    p.bytes[i + 2] = color.b;
    p.bytes[i + 3] = color.a;
  }
  return p;
}

}  // namespace titlefx::frei0rtest

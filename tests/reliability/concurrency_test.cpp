// Titles drawn on many threads at once through the real reference host (studio), the real
// bundle (loaded with dlopen) and the real drawing layer must be the very pixels of a serial
// render. Two ways a host uses threads:
// - one instance, frame-parallel: one begin, then the effect's frames drawn on 8 threads at once,
//   each thread with its own frame buffer, then one end;
// - 8 independent instances of the same effect, each on its own thread, each with its own begin,
//   frames, still and end.
// Under ThreadSanitizer (`make test` builds this test with the tsan preset too) any data race in
// the bundle, the drawing layer or the host fails the run. Last, the titlefx command's own
// frame-parallel render over a clip against a render on one thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "draw/draw.h"
#include "studio/hosting/frame_source.h"
#include "studio/hosting/session.h"
#include "studio/hosting/settings.h"

namespace {

using titlefx::studio::AudioMix;
using titlefx::studio::FrameSource;
using titlefx::studio::FrameWorker;
using titlefx::studio::LentFrame;
using titlefx::studio::Session;
using titlefx::studio::SessionOptions;
using titlefx::studio::Settings;
using titlefx::studio::Status;

constexpr int kThreads = 8;

// Video under the title: a pattern that changes with every pixel and every frame, so a frame
// copied from the wrong host frame or with the wrong scale shows.
class PatternSource final : public FrameSource {
 public:
  ~PatternSource() override {
    for (GWorldPtr world : lent_) DisposeGWorld(world);
  }
  std::string Describe() const override { return "test pattern"; }
  Status Lend(int32_t hostFrame, int width, int height, LentFrame *out) override {
    GWorldPtr world = nullptr;
    Rect bounds = {0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
    if (NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != noErr) {
      return Status::Error("no world for the pattern");
    }
    PixMapHandle map = GetGWorldPixMap(world);
    auto *base = static_cast<uint8_t *>(GetPixBaseAddr(map));
    const int32_t rowBytes = GetPixRowBytes(map);
    for (int y = 0; y < height; ++y) {
      auto *row = reinterpret_cast<uint32_t *>(base + static_cast<size_t>(y) * rowBytes);
      for (int x = 0; x < width; ++x) {
        uint32_t f = static_cast<uint32_t>(hostFrame);
        row[x] = 0xFF000000u | (((x * 7 + f * 13) & 0xFF) << 16) | (((y * 5 + f) & 0xFF) << 8) |
                 ((x + y + f * 3) & 0xFF);
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    lent_.push_back(world);
    out->world = world;
    out->volume = 256;
    out->cookie = world;
    return Status::Ok();
  }
  Status Mix(void *, int, AudioMix *) override { return Status::Ok(); }
  Status Return(void *cookie) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < lent_.size(); ++i) {
      if (lent_[i] == cookie) {
        DisposeGWorld(lent_[i]);
        lent_.erase(lent_.begin() + static_cast<long>(i));
        return Status::Ok();
      }
    }
    return Status::Error("a frame returned that was not lent");
  }
  int Outstanding() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(lent_.size());
  }

 private:
  mutable std::mutex mutex_;
  std::vector<GWorldPtr> lent_;
};

using Pixels = std::vector<uint32_t>;

Pixels Grab(GWorldPtr world, int width, int height) {
  PixMapHandle map = GetGWorldPixMap(world);
  const auto *base = static_cast<const uint8_t *>(GetPixBaseAddr(map));
  const int32_t rowBytes = GetPixRowBytes(map);
  Pixels pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    std::memcpy(&pixels[static_cast<size_t>(y) * width], base + static_cast<size_t>(y) * rowBytes,
                sizeof(uint32_t) * width);
  }
  return pixels;
}

struct Case {
  const char *name;
  int style;
  bool overBlack;
  bool tvSafe;
  bool video;
  std::vector<titlefx::studio::TextPair> pairs;
};

Settings SettingsFor(const Case &c) {
  Settings s;
  s.style = c.style;
  s.pairs = c.pairs;
  s.speed = 0.0f;  // short fades and holds keep the effects short: 10 to 60 frames
  s.hang = 0.0f;
  s.fontSize = 1.0f;  // large letters on a small frame: solid strokes to look for
  s.overBlack = c.overBlack;
  s.tvSafe = c.tvSafe;
  s.width = 320;
  s.height = 180;
  return s;
}

// Every frame of the effect and its still, as one instance renders them.
struct Render {
  std::vector<Pixels> frames;
  Pixels still;
  std::vector<std::string> errors;
};

void Check(const Status &status, const std::string &what, std::vector<std::string> *errors) {
  if (!status.ok()) errors->push_back(what + ": " + status.message);
}

std::unique_ptr<Session> OpenSession(const Case &c, PatternSource *source,
                                     std::vector<std::string> *errors) {
  SessionOptions options;
  options.bundlePath = TITLEFX_REAL_BUNDLE;
  options.frameSource = c.video ? source : nullptr;
  std::unique_ptr<Session> session;
  Check(Session::Open(options, SettingsFor(c), &session), "open", errors);
  return session;
}

// One instance, one thread: the reference, and also what each independent instance does.
Render RenderAlone(const Case &c) {
  Render out;
  PatternSource source;
  std::unique_ptr<Session> session = OpenSession(c, &source, &out.errors);
  if (session == nullptr) return out;
  const Settings &s = session->settings();
  std::unique_ptr<FrameWorker> worker;
  Check(session->NewWorker(&worker), "worker", &out.errors);
  if (worker == nullptr) return out;
  Check(session->DrawPlaceholder(*worker), "still", &out.errors);
  out.still = Grab(worker->frame(), s.width, s.height);
  Check(session->Begin(), "begin", &out.errors);
  for (int32_t f = 0; f < session->frameCount(); ++f) {
    Check(session->DrawFrame(*worker, f), "frame " + std::to_string(f), &out.errors);
    out.frames.push_back(Grab(worker->frame(), s.width, s.height));
  }
  Check(session->End(), "end", &out.errors);
  if (source.Outstanding() != 0) out.errors.push_back("frames left on loan");
  return out;
}

// One instance, frame-parallel: one begin, every frame on whichever of 8 threads takes it next.
Render RenderFrameParallel(const Case &c) {
  Render out;
  PatternSource source;
  std::unique_ptr<Session> session = OpenSession(c, &source, &out.errors);
  if (session == nullptr) return out;
  const Settings &s = session->settings();
  const int32_t count = session->frameCount();
  out.frames.resize(static_cast<size_t>(count));
  std::vector<std::unique_ptr<FrameWorker>> workers(kThreads);
  for (auto &worker : workers) Check(session->NewWorker(&worker), "worker", &out.errors);
  if (!out.errors.empty()) return out;
  Check(session->Begin(), "begin", &out.errors);

  std::atomic<int32_t> next{0};
  std::vector<std::vector<std::string>> threadErrors(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int32_t f = next++; f < count; f = next++) {
        Check(session->DrawFrame(*workers[t], f), "frame " + std::to_string(f), &threadErrors[t]);
        out.frames[static_cast<size_t>(f)] = Grab(workers[t]->frame(), s.width, s.height);
      }
    });
  }
  for (auto &thread : threads) thread.join();
  for (auto &errors : threadErrors) out.errors.insert(out.errors.end(), errors.begin(), errors.end());
  Check(session->End(), "end", &out.errors);
  if (source.Outstanding() != 0) out.errors.push_back("frames left on loan");
  return out;
}

// 8 instances of the same effect, each alone on its own thread, all at once.
std::vector<Render> RenderIndependent(const Case &c) {
  std::vector<Render> renders(kThreads);
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      renders[static_cast<size_t>(t)] = RenderAlone(c);
    });
  }
  for (auto &thread : threads) thread.join();
  return renders;
}

// The frames that differ from the reference, as "frame N" lines (the first few).
std::string Differences(const Render &reference, const Render &other) {
  std::string lines;
  int shown = 0;
  if (other.frames.size() != reference.frames.size()) {
    return "frame count " + std::to_string(other.frames.size()) + " instead of " +
           std::to_string(reference.frames.size());
  }
  for (size_t f = 0; f < reference.frames.size(); ++f) {
    if (other.frames[f] != reference.frames[f] && shown++ < 5) {
      size_t pixel = 0;
      while (other.frames[f][pixel] == reference.frames[f][pixel]) ++pixel;
      lines += "frame " + std::to_string(f) + " differs, first at pixel " + std::to_string(pixel) + "\n";
    }
  }
  return lines;
}

const Case kCases[] = {
    {"centred over black", 2, true, false, false, {{"Concurrency", "eight threads at once"}}},
    {"small title over video", 1, false, false, true, {{"\xC3\x89lan vital", "d\xC3\xA9j\xC3\xA0 vu"}}},
    {"multiple over video, TV-safe", 6, false, true, true,
     {{"First pair", "one"}, {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "second pair"}}},
    {"lower third over video", 8, false, false, true, {{"Lower third", "on a box"}, {"Next", "pair"}}},
};

class Concurrency : public ::testing::TestWithParam<Case> {};

TEST_P(Concurrency, FrameParallelAndIndependentInstancesMatchASerialRender) {
  const Case &c = GetParam();
  Render reference = RenderAlone(c);
  ASSERT_TRUE(reference.errors.empty()) << reference.errors.front();
  ASSERT_GE(reference.frames.size(), 10u);
  // The frames are worth comparing: they change over the effect, and the title shows in its
  // own colour (the bundle's default, 0xEA each) at full opacity somewhere.
  bool changes = false;
  size_t titlePixels = 0;
  for (const Pixels &frame : reference.frames) {
    changes = changes || frame != reference.frames[0];
    size_t count = 0;
    for (uint32_t pixel : frame) count += (pixel & 0xFFFFFFu) == 0xEAEAEAu;
    titlePixels = std::max(titlePixels, count);
  }
  EXPECT_TRUE(changes) << "every frame of the serial render is the same";
  EXPECT_GE(titlePixels, 20u) << "the title never shows in the serial render";

  Render parallel = RenderFrameParallel(c);
  for (const std::string &e : parallel.errors) ADD_FAILURE() << "frame-parallel: " << e;
  EXPECT_EQ(Differences(reference, parallel), "") << "frame-parallel render";

  std::vector<Render> independent = RenderIndependent(c);
  for (size_t i = 0; i < independent.size(); ++i) {
    SCOPED_TRACE("instance " + std::to_string(i));
    for (const std::string &e : independent[i].errors) ADD_FAILURE() << e;
    EXPECT_EQ(Differences(reference, independent[i]), "");
    EXPECT_TRUE(independent[i].still == reference.still) << "the still differs";
  }
}

// The titlefx command's own frame-parallel render of a title over a clip: decoding, drawing on 8
// threads and encoding in order, against the same render on one thread, PNG by PNG. Under
// ThreadSanitizer the command is instrumented too, and a race makes it fail.
int RunCommand(const std::string &arguments) {
  // Under ThreadSanitizer the command gets the suppressions for FFmpeg's own threads.
  const char *options = std::getenv("TSAN_OPTIONS");
  const std::string tsan = std::string(options != nullptr ? options : "") +
                           ":suppressions=" TITLEFX_TSAN_SUPPRESSIONS;
  setenv("TSAN_OPTIONS", tsan.c_str(), 1);
  const std::string command = std::string(TITLEFX_COMMAND) + " " + arguments;
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The effect starts past a key frame, so the decoder seeks to it (flushing its frame threads)
// before the first frame is drawn.
TEST(ConcurrencyCommand, EightThreadsOverAClipMatchOneThread) {
  char pattern[] = "/tmp/titlefx-threads-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string d = dir.string();
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=30:duration=3 "
                         "-c:v libx264 -g 10 -pix_fmt yuv420p " + d + "/clip.mp4").c_str()),
            0);
  const std::string common = "render -q --input " + d + "/clip.mp4 --style 6 --pair One pair --pair Two pair "
                             "--speed 0 --hang 0 --at-frame 45 --only-effect ";
  ASSERT_EQ(RunCommand(common + "--threads 1 -o " + d + "/one%03d.png"), 0);
  ASSERT_EQ(RunCommand(common + "--threads 8 -o " + d + "/eight%03d.png"), 0);
  int frames = 0;
  for (int i = 1;; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%03d.png", i);
    const std::filesystem::path one = dir / (std::string("one") + name);
    const std::filesystem::path eight = dir / (std::string("eight") + name);
    if (!std::filesystem::exists(one)) {
      EXPECT_FALSE(std::filesystem::exists(eight)) << "eight threads wrote more frames";
      break;
    }
    ++frames;
    std::ifstream a(one, std::ios::binary), b(eight, std::ios::binary);
    const std::string bytesOne((std::istreambuf_iterator<char>(a)), std::istreambuf_iterator<char>());
    const std::string bytesEight((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(bytesOne == bytesEight) << "frame " << i << " differs";
  }
  EXPECT_GE(frames, 20);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

INSTANTIATE_TEST_SUITE_P(Styles, Concurrency, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &param) {
                           std::string name;
                           for (const char *p = param.param.name; *p != '\0'; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

}  // namespace

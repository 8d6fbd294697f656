/*
 * Runs the ffmpeg program to make test clips and to decode them into memory for comparison. The
 * ffmpeg runs go through RunProgram, which spawns the child, drains its standard output and then
 * reaps it. MakeClip turns a recipe into an argument list and remembers the path; ReferenceFrames
 * and ReferenceAudio have ffmpeg write raw data to standard output and cut that into frames or
 * samples. Clips and captured standard error share the one folder behind TestDir. Psnr only does
 * arithmetic on two pictures already in memory.
 */
#include "tests/studio/support/video_test_clips.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

extern char **environ;

namespace titlefx::testing {
namespace {

// Owns the temporary folder: made by the constructor, removed with its contents by the destructor.
// The path stays empty when mkdtemp fails, and the destructor then removes nothing.
struct Folder {
  std::string path;
  Folder() {
    std::string base = std::filesystem::temp_directory_path() / "titlefx-video-XXXXXX";
    // mkdtemp overwrites the six X's in place, so it needs a writable copy that ends in a zero
    // byte.
    std::vector<char> name(base.begin(), base.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) != nullptr) path = name.data();
  }
  ~Folder() {
    std::error_code ec;
    // Only the variable's presence counts: set to any value, even an empty one, it keeps the files
    // for a look afterwards.
    if (!path.empty() && std::getenv("TITLEFX_KEEP_TEST_FILES") == nullptr) {
      std::filesystem::remove_all(path, ec);
    }
  }
};

}  // namespace

const std::string &TestDir() {
  static Folder folder;
  return folder.path;
}

// Answers -1 when the set-up or the start fails, and also when a signal ended the child. `out` and
// `err` are written only once the child has started, and either may be null.
int RunProgram(const std::vector<std::string> &argv, std::string *out, std::string *err) {
  // Standard error goes to a file, so that neither pipe can fill while the other is read.
  std::string errPath = TestDir() + "/stderr-XXXXXX";
  std::vector<char> errName(errPath.begin(), errPath.end());
  errName.push_back('\0');
  const int errFd = mkstemp(errName.data());
  if (errFd < 0) return -1;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) {
    close(errFd);
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char *> args;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  // Under the leak checker, the libraries' own leftovers are not the program's (lsan.supp).
  std::vector<std::string> environment;
  for (char **e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "LSAN_OPTIONS=", 13) != 0) environment.push_back(*e);
  }
  environment.push_back("LSAN_OPTIONS=suppressions=" TITLEFX_STUDIO_TEST_DIR
                        "/lsan.supp:print_suppressions=0");
  std::vector<char *> envp;
  for (auto &e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to give up its copy of the write end: read reports the end of the data only
  // when no process holds that end open.
  close(pipeFds[1]);
  close(errFd);
  if (rc != 0) {
    close(pipeFds[0]);
    unlink(errName.data());
    return -1;
  }
  std::string data;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  int status = 0;
  // Reaped only after the pipe is drained. Waiting first could hang for good, with the child
  // blocked on a full pipe and this process blocked on the child.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (out != nullptr) *out = std::move(data);
  if (err != nullptr) {
    std::ifstream in(errName.data(), std::ios::binary);
    err->assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  unlink(errName.data());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The recipe's name alone is the key, so clips with different settings need different names. The
// lock is held while ffmpeg runs, so a second thread asking for the same clip waits and then gets
// the finished path.
std::string MakeClip(const ClipRecipe &recipe) {
  static std::mutex mutex;
  static std::map<std::string, std::string> made;
  std::lock_guard<std::mutex> lock(mutex);
  std::string path = TestDir() + "/" + recipe.name;
  if (made.count(recipe.name)) return made[recipe.name];

  char size[64];
  std::snprintf(size, sizeof size, "%dx%d", recipe.width, recipe.height);
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error",
                                   "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=" + std::string(size) + ":rate=" + recipe.rate +
                                       ":duration=" + std::to_string(recipe.seconds)};
  if (recipe.audio) {
    argv.insert(argv.end(), {"-f", "lavfi", "-i",
                             "sine=frequency=" + std::to_string(recipe.toneHz) +
                                 ":sample_rate=" + std::to_string(recipe.sampleRate) +
                                 ":duration=" + std::to_string(recipe.seconds)});
  }
  argv.insert(argv.end(), {"-c:v", recipe.videoCodec, "-pix_fmt", recipe.pixelFormat, "-g",
                           std::to_string(recipe.gop)});
  // With scenecut off, x264 adds no key frames at picture changes, so they stay on the interval: a
  // gop of 10 puts them at frames 0, 10, 20 and so on.
  if (recipe.videoCodec == "libx264") {
    argv.insert(argv.end(), {"-bf", std::to_string(recipe.bframes), "-preset", "veryfast",
                             "-crf", "20", "-x264-params", "scenecut=0"});
  }
  if (recipe.audio) {
    // AAC without noise substitution: its random generator would make a decode after a seek
    // differ (by noise far below hearing) from a decode read through.
    argv.insert(argv.end(), {"-c:a", "aac", "-aac_pns", "0", "-ac", std::to_string(recipe.channels),
                             "-ar", std::to_string(recipe.sampleRate)});
    if (recipe.audioDelaySeconds > 0) {
      // adelay takes whole milliseconds and puts silence in front: 0.25 s becomes 250, and all=1
      // delays every channel alike.
      int ms = static_cast<int>(recipe.audioDelaySeconds * 1000);
      argv.insert(argv.end(), {"-af", "adelay=" + std::to_string(ms) + ":all=1"});
    }
  }
  // ffmpeg applies options to the next file named, so the extra ones must come before the output
  // path.
  argv.insert(argv.end(), recipe.extra.begin(), recipe.extra.end());
  argv.push_back(path);
  std::string ignored;
  if (RunProgram(argv, &ignored) != 0) {
    std::fprintf(stderr, "ffmpeg could not make %s\n", path.c_str());
    path.clear();
  }
  // A failure is remembered too, as an empty path, so later requests for that name do not run
  // ffmpeg again.
  made[recipe.name] = path;
  return path;
}

std::vector<std::vector<uint32_t>> ReferenceFrames(const std::string &path, int width, int height,
                                                   bool constantRate,
                                                   const std::string &scaleFlags) {
  char scale[128];
  std::snprintf(scale, sizeof scale, "scale=%d:%d:flags=%s", width, height, scaleFlags.c_str());
  std::string raw;
  int rc = RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", path,
                       "-map", "0:v:0", "-vf", scale, "-fps_mode", constantRate ? "cfr" : "passthrough", "-f", "rawvideo",
                       "-pix_fmt", "bgra", "-"},
                      &raw);
  std::vector<std::vector<uint32_t>> frames;
  size_t frameBytes = static_cast<size_t>(width) * height * 4;
  if (rc != 0 || frameBytes == 0) return frames;
  // Cuts the stream into whole frames, 160 * 120 * 4 = 76800 bytes each at the default clip size;
  // a shorter remainder at the end is dropped.
  for (size_t at = 0; at + frameBytes <= raw.size(); at += frameBytes) {
    std::vector<uint32_t> f(static_cast<size_t>(width) * height);
    std::memcpy(f.data(), raw.data() + at, frameBytes);
    frames.push_back(std::move(f));
  }
  return frames;
}

std::vector<float> ReferenceAudio(const std::string &path, int rate, int channels) {
  std::string raw;
  int rc = RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", path,
                       "-map", "0:a:0", "-f", "f32le", "-ac", std::to_string(channels), "-ar",
                       std::to_string(rate), "-"},
                      &raw);
  std::vector<float> samples;
  if (rc != 0) return samples;
  // The count covers all channels: one second of stereo at 48000 gives 96000 floats. The division
  // drops the bytes of an incomplete last sample.
  samples.resize(raw.size() / sizeof(float));
  std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
  return samples;
}

// Each picture has its own row stride in bytes, so padded rows can be compared with packed ones;
// the padding is not read.
double Psnr(const uint32_t *a, const uint32_t *b, int width, int height, int32_t rowBytesA,
            int32_t rowBytesB) {
  double sum = 0;
  for (int y = 0; y < height; ++y) {
    const uint32_t *ra = reinterpret_cast<const uint32_t *>(
        reinterpret_cast<const uint8_t *>(a) + static_cast<size_t>(y) * rowBytesA);
    const uint32_t *rb = reinterpret_cast<const uint32_t *>(
        reinterpret_cast<const uint8_t *>(b) + static_cast<size_t>(y) * rowBytesB);
    for (int x = 0; x < width; ++x) {
      // Shifts 0, 8 and 16 pick blue, green and red; alpha, at 24, is left out.
      for (int shift = 0; shift < 24; shift += 8) {
        double d = static_cast<double>((ra[x] >> shift) & 0xFF) -
                   static_cast<double>((rb[x] >> shift) & 0xFF);
        sum += d * d;
      }
    }
  }
  // Averaged over three channels a pixel. If every channel is off by 1, the mean is 1 and the
  // answer 10 * log10(65025), about 48.1 dB.
  double mse = sum / (3.0 * width * height);
  if (mse == 0) return INFINITY;
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace titlefx::testing

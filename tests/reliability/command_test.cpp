// The titlefx command on bad input, run as a user runs it: every row of the table is one
// mistake (a setting out of range, a broken project file, an output folder that is missing or
// unwritable, a disk that fills up, Ctrl-C half way...). Each must end with one clear line on
// standard error that names what is wrong (and nothing else there: no library's own log lines),
// the exit status the row gives, no crash and no hang,
// and the folder exactly as it was: no partial output, no temporary file, and the good file that
// was there before untouched. An unknown font is the one row that succeeds: a warning line, and
// the output written with the default face.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every entry of a folder (recursively) with its contents, to compare before and after.
std::map<std::string, std::string> Snapshot(const fs::path &dir) {
  std::map<std::string, std::string> entries;
  for (const auto &entry : fs::recursive_directory_iterator(dir)) {
    std::string name = fs::relative(entry.path(), dir).string();
    entries[name] = entry.is_regular_file() ? ReadFile(entry.path()) : std::string("<folder>");
  }
  return entries;
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

struct Outcome {
  bool exited = false;
  int exitCode = -1;
  int signal = 0;
  bool timedOut = false;
  bool interruptSent = false;
  std::string err;
};

struct RunOptions {
  long fileSizeLimit = 0;  // bytes; 0: none
  bool interrupt = false;  // Ctrl-C once a temporary file shows in the folder
  int timeoutSeconds = 120;
  const char *standardInput = nullptr;  // a file in the folder to read as standard input; else /dev/null
  // Called every few milliseconds while the command runs until it answers true (its work done).
  std::function<bool(pid_t pid)> during;
};

// Runs the command in `dir` with standard error captured; stdin is /dev/null.
Outcome RunCommand(const std::vector<std::string> &args, const fs::path &dir, const fs::path &errFile,
            const RunOptions &options) {
  Outcome out;
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    int in = open(options.standardInput != nullptr ? options.standardInput : "/dev/null", O_RDONLY);
    int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int devnull = open("/dev/null", O_WRONLY);
    if (in < 0 || err < 0 || devnull < 0) _exit(126);
    dup2(in, 0);
    dup2(devnull, 1);
    dup2(err, 2);
    if (options.fileSizeLimit > 0) {
      // A full disk: writes past the limit fail with EFBIG instead of killing the process.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {static_cast<rlim_t>(options.fileSizeLimit),
                             static_cast<rlim_t>(options.fileSizeLimit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char *> argv;
    std::string command = TITLEFX_COMMAND;
    argv.push_back(command.data());
    std::vector<std::string> copies = args;
    for (std::string &a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(command.c_str(), argv.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  int status = 0;
  while (true) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      out.timedOut = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    if (options.during && !out.interruptSent) out.interruptSent = options.during(pid);
    if (options.interrupt && !out.interruptSent) {
      for (const auto &entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().rfind(".", 0) == 0) {
          kill(pid, SIGINT);
          out.interruptSent = true;
          break;
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) {
    out.exited = true;
    out.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
  }
  out.err = ReadFile(errFile);
  return out;
}

// Clips for the rows that read one, made once per process with FFmpeg's own tool: a good clip
// (2 s of testsrc2 and a tone, H.264 and AAC) and its damaged copies. Arguments name them as
// "@clips/NAME".
class ClipFolder {
 public:
  ClipFolder() {
    char pattern[] = "/tmp/titlefx-clips-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir_ = pattern;
    const std::string d = dir_.string();
    const std::string make =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=320x240:rate=30:duration=2 "
        "-f lavfi -i sine=frequency=440:duration=2 -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest " +
        d + "/clip.mp4 && ffmpeg -nostdin -loglevel error -y -i " + d + "/clip.mp4 -c copy -movflags +faststart " +
        d + "/indexed.mp4 && ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=1 -c:a aac " + d +
        "/audio.m4a && ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=30:duration=10 "
        "-f lavfi -i sine=frequency=440:duration=10 -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac "
        "-shortest " + d + "/long.mp4 && ffmpeg -nostdin -loglevel error -y -f lavfi "
        "-i mandelbrot=size=640x360:rate=30 -f lavfi -i sine=frequency=220:duration=10 -t 10 -c:v libx264 "
        "-preset ultrafast -pix_fmt yuv420p -c:a aac -shortest " + d + "/other.mp4"
        // Two raw clips of one shape: every byte but the pictures' the same.
        " && ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=160x120:rate=30:duration=10 "
        "-c:v rawvideo -pix_fmt yuv420p -fflags +bitexact " + d + "/long.nut && ffmpeg -nostdin -loglevel error "
        "-y -f lavfi -i mandelbrot=size=160x120:rate=30 -t 10 -c:v rawvideo -pix_fmt yuv420p -fflags +bitexact " +
        d + "/other.nut";
    ok_ = std::system(make.c_str()) == 0;
    if (!ok_) return;
    const std::string clip = ReadFile(dir_ / "clip.mp4");      // its index at the end
    const std::string indexed = ReadFile(dir_ / "indexed.mp4");  // its index first
    WriteFile(dir_ / "truncated.mp4", clip.substr(0, clip.size() * 4 / 10));
    WriteFile(dir_ / "cut.mp4", indexed.substr(0, indexed.size() * 6 / 10));
    WriteFile(dir_ / "header.mp4", Scrambled(clip, 0, 4096));
    WriteFile(dir_ / "body.mp4", Scrambled(indexed, indexed.size() * 4 / 10, indexed.size() * 7 / 10));
    WriteFile(dir_ / "text.mp4", "hello, this is not a video\n");
    WriteFile(dir_ / "empty.mp4", "");
  }
  ~ClipFolder() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  const fs::path &dir() const { return dir_; }
  bool ok() const { return ok_; }

 private:
  // `bytes` with [from, to) overwritten by a fixed pseudo-random sequence.
  static std::string Scrambled(std::string bytes, size_t from, size_t to) {
    uint32_t state = 12345;
    for (size_t i = from; i < to && i < bytes.size(); ++i) {
      state = state * 1103515245u + 12345u;
      bytes[i] = static_cast<char>(state >> 24);
    }
    return bytes;
  }
  fs::path dir_;
  bool ok_ = false;
};

const ClipFolder &Clips() {
  static const ClipFolder clips;
  return clips;
}

// Arguments with "@clips" standing for the clip folder.
std::vector<std::string> Expand(const std::vector<std::string> &args, bool *usesClips) {
  std::vector<std::string> out;
  for (const std::string &a : args) {
    if (a.rfind("@clips", 0) == 0) {
      *usesClips = true;
      out.push_back(Clips().dir().string() + a.substr(6));
    } else {
      out.push_back(a);
    }
  }
  return out;
}

constexpr int kUsage = 2;      // a setting or an argument refused
constexpr int kFailed = 1;     // the render could not be done
constexpr int kInterrupt = 130;

struct CommandCase {
  const char *name;
  std::vector<std::string> args;
  int exitCode;
  const char *message;          // the one line on standard error holds this
  const char *project = nullptr;  // written to project.json in the folder first
  RunOptions run;
  const char *creates = nullptr;  // a file the command must leave (the successful rows)
  bool needsUnprivileged = false;  // a permission a superuser would not be stopped by
};

// Small, quick renders: a small frame and short fades and hold, unless the row sets them.
std::vector<std::string> Render(std::vector<std::string> more) {
  std::vector<std::string> args = {"render", "-q"};
  const std::pair<const char *, const char *> quick[] = {{"--size", "160x120"}, {"--speed", "0"}, {"--hang", "0"}};
  for (const auto &[flag, value] : quick) {
    if (std::find(more.begin(), more.end(), flag) == more.end()) {
      args.push_back(flag);
      args.push_back(value);
    }
  }
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

const std::string kLongText(2000, 'a');

const CommandCase kCases[] = {
    // Settings out of range or malformed.
    {"speed_out_of_range", Render({"--speed", "2", "-o", "good.mp4"}), kUsage, "--speed must be from 0 to 1"},
    {"speed_not_a_number", Render({"--speed", "nan", "-o", "good.mp4"}), kUsage, "--speed expects a number"},
    {"speed_infinite", Render({"--speed", "inf", "-o", "good.mp4"}), kUsage, "--speed"},
    {"hang_negative", Render({"--hang", "-0.5", "-o", "good.mp4"}), kUsage, "--hang"},
    {"font_size_out_of_range", Render({"--font-size", "1.5", "-o", "good.mp4"}), kUsage, "--font-size"},
    {"style_out_of_range", Render({"--style", "9", "-o", "good.mp4"}), kUsage, "--style must be from 1 to 8"},
    {"style_not_a_number", Render({"--style", "two", "-o", "good.mp4"}), kUsage, "--style expects a number"},
    {"font_id_out_of_range", Render({"--font-id", "40000", "-o", "good.mp4"}), kUsage, "--font-id"},
    {"crf_out_of_range", Render({"--crf", "52", "-o", "good.mp4"}), kUsage, "--crf must be from 0 to 51"},
    {"colour_malformed", Render({"--color", "#12345", "-o", "good.mp4"}), kUsage, "#RRGGBB"},
    {"frame_rate_zero", Render({"--fps", "0", "-o", "good.mp4"}), kUsage, "--fps"},
    {"frame_rate_over_zero", Render({"--fps", "30/0", "-o", "good.mp4"}), kUsage, "--fps"},
    {"frame_size_zero", Render({"--size", "0x0", "-o", "good.mp4"}), kUsage, "16 to 8192"},
    {"frame_size_beyond_the_encoder", Render({"--size", "8193x8193", "-o", "good.mp4"}), kUsage, "16 to 8192"},
    {"frame_size_malformed", Render({"--size", "1920x", "-o", "good.mp4"}), kUsage, "--size"},
    {"frame_size_odd_for_h264", Render({"--size", "17x17", "-o", "good.mp4"}), kUsage, "even width and height"},
    {"every_text_empty", Render({"--title", "", "--subtitle", "", "-o", "good.mp4"}), kUsage, "nothing to show"},
    {"text_too_long", Render({"--title", kLongText, "-o", "good.mp4"}), kUsage, "1023"},
    {"pair_with_one_text", Render({"--pair", "only one", "-o", "good.mp4"}), kUsage, "--pair"},
    {"unknown_flag", Render({"--bogus", "-o", "good.mp4"}), kUsage, "--bogus"},
    {"flag_without_its_value", Render({"-o", "good.mp4", "--speed"}), kUsage, "--speed"},
    {"frame_past_the_end", Render({"--frame", "100000", "-o", "still.png"}), kUsage, "lies past the effect's last frame"},
    {"unknown_output_kind", Render({"-o", "out.notavideo"}), kUsage, "out.notavideo"},
    // Project files.
    {"project_malformed", Render({"--project", "project.json", "-o", "good.mp4"}), kUsage, "project.json",
     "{ \"style\": 2"},
    {"project_wrong_type", Render({"--project", "project.json", "-o", "good.mp4"}), kUsage,
     "\"style\" expects a number", "{\"style\": \"two\"}"},
    {"project_unknown_key", Render({"--project", "project.json", "-o", "good.mp4"}), kUsage,
     "unknown setting \"colour\"", "{\"colour\": \"#FFFFFF\"}"},
    {"project_empty_pair_list", Render({"--project", "project.json", "-o", "good.mp4"}), kUsage, "pairs",
     "{\"pairs\": []}"},
    {"project_pair_of_one", Render({"--project", "project.json", "-o", "good.mp4"}), kUsage, "pair 1",
     "{\"pairs\": [[\"only one\"]]}"},
    {"project_out_of_range", Render({"--project", "project.json", "-o", "good.mp4"}), kUsage, "speed",
     "{\"speed\": 7}"},
    {"project_number_overflow", Render({"--project", "project.json", "-o", "good.mp4"}), kUsage, "project.json",
     "{\"speed\": 1e400}"},
    {"project_not_an_object", Render({"--project", "project.json", "-o", "good.mp4"}), kUsage,
     "must hold an object", "[1, 2]"},
    {"project_empty_file", Render({"--project", "project.json", "-o", "good.mp4"}), kUsage, "project.json", ""},
    {"project_binary", Render({"--project", "project.json", "-o", "good.mp4"}), kUsage, "project.json",
     "\x89PNG\r\n\x1a\n\x01\x02\xff\xfe"},
    {"project_missing", Render({"--project", "none.json", "-o", "good.mp4"}), kUsage, "cannot read the project file"},
    {"project_is_a_folder", Render({"--project", "folder", "-o", "good.mp4"}), kUsage, "cannot read the project file"},
    // Names that point at no regular file, or at one far too large: refused before a byte is read,
    // never waited on.
    {"project_endless_device", {"render", "-q", "--project", "/dev/zero", "--frame", "3", "-o", "z.png"}, kUsage,
     "cannot read the project file /dev/zero: it is a character device, not a file"},
    {"project_named_pipe_nobody_writes", Render({"--project", "pipe.json", "-o", "good.mp4"}), kUsage,
     "cannot read the project file pipe.json: it is a named pipe, not a file", nullptr, {0, false, 20}},
    {"project_too_large", Render({"--project", "../large.json", "-o", "good.mp4"}), kUsage,
     "more than the 16 MB limit for the project file"},
    // The bundle.
    {"bundle_missing", Render({"--bundle", "/nonexistent/titlefx.so", "-o", "good.mp4"}), kUsage,
     "/nonexistent/titlefx.so"},
    {"bundle_not_a_library", Render({"--bundle", "good.mp4", "-o", "good.mp4"}), kUsage, "bundle"},
    // Where the output goes.
    {"output_folder_missing", Render({"-o", "missing/deeper/out.mp4"}), kUsage, "missing/deeper"},
    {"output_folder_is_a_file", Render({"-o", "good.mp4/out.mp4"}), kUsage, "good.mp4 is a file, not a folder"},
    {"output_is_a_folder", Render({"-o", "folder.mp4"}), kUsage, "folder.mp4"},
    {"output_folder_unwritable", Render({"-o", "/proc/titlefx-out.mp4"}), kFailed, "/proc/titlefx-out.mp4"},
    {"output_folder_read_only", Render({"-o", "readonly/out.mp4"}), kFailed, "readonly/out.mp4", nullptr, {},
     nullptr, true},
    {"disk_full_video", {"render", "-q", "--size", "320x240", "-o", "good.mp4"}, kFailed, "good.mp4", nullptr,
     {2 * 1024}},
    {"disk_full_png_sequence", {"render", "-q", "--size", "640x480", "-o", "seq%03d.png"}, kFailed, "png",
     nullptr, {4 * 1024}},
    {"disk_full_still", {"thumbnail", "-q", "--size", "640x480", "-o", "good.png"}, kFailed, "good.png",
     nullptr, {1024}},
    // Clips under the title.
    {"clip_missing", Render({"--input", "@clips/missing.mp4", "-o", "good.mp4"}), kFailed, "missing.mp4"},
    {"clip_truncated", Render({"--input", "@clips/truncated.mp4", "-o", "good.mp4"}), kFailed, "truncated.mp4"},
    {"clip_cut_short_of_its_index", Render({"--input", "@clips/cut.mp4", "-o", "good.mp4"}), kFailed, "cut.mp4"},
    {"clip_header_corrupt", Render({"--input", "@clips/header.mp4", "-o", "good.mp4"}), kFailed, "header.mp4"},
    {"clip_body_corrupt", Render({"--input", "@clips/body.mp4", "-o", "good.mp4"}), kFailed, "body.mp4"},
    {"clip_not_video", Render({"--input", "@clips/text.mp4", "-o", "good.mp4"}), kFailed, "text.mp4"},
    {"clip_empty", Render({"--input", "@clips/empty.mp4", "-o", "good.mp4"}), kFailed, "empty.mp4"},
    {"clip_sound_only", Render({"--input", "@clips/audio.m4a", "-o", "good.mp4"}), kFailed, "no video stream"},
    {"clip_is_a_folder", Render({"--input", "@clips", "-o", "good.mp4"}), kFailed, "folder"},
    {"clip_endless", Render({"--input", "/dev/zero", "-o", "good.mp4"}), kFailed, "/dev/zero"},
    {"title_past_the_clip", Render({"--input", "@clips/clip.mp4", "--at", "1000", "-o", "good.mp4"}), kUsage,
     "past the end"},
    {"start_time_malformed", Render({"--input", "@clips/clip.mp4", "--at", "99:99", "-o", "good.mp4"}), kUsage,
     "--at"},
    // Encoders.
    {"encoder_unknown", Render({"--codec", "nosuchcodec", "-o", "good.mp4"}), kUsage, "nosuchcodec"},
    {"encoder_preset_unknown", Render({"--preset", "nosuchpreset", "-o", "good.mp4"}), kUsage, "nosuchpreset"},
    {"encoder_not_for_the_container", Render({"--codec", "ffv1", "-o", "good.mp4"}), kUsage, "ffv1"},
    // Ctrl-C half way through a long render.
    {"interrupted", {"render", "-q", "--size", "1920x1080", "--speed", "1", "--hang", "1", "-o", "good.mp4"},
     kInterrupt, "interrupted", nullptr, {0, true}},
    // The one that succeeds: a font that does not exist falls back, with a warning.
    {"unknown_font", {"render", "--size", "160x120", "--speed", "0", "--hang", "0", "--font",
                      "No Such Family Xyzzy", "-o", "font.mp4"},
     0, "no font matches \"No Such Family Xyzzy\"", nullptr, {}, "font.mp4"},
    // "--project -" reads the project from standard input (the unknown font it names shows it did).
    {"project_from_standard_input", {"render", "--size", "160x120", "--speed", "0", "--hang", "0", "--project", "-", "-o", "font.mp4"}, 0,
     "no font matches \"No Such Family Xyzzy\"", "{\"font\": \"No Such Family Xyzzy\"}",
     {0, false, 120, "project.json"}, "font.mp4"},
};

void PrintTo(const CommandCase &c, std::ostream *os) { *os << c.name; }

class BadInput : public ::testing::TestWithParam<CommandCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/titlefx-badinput-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    dir_ = root_ / "work";
    fs::create_directories(dir_ / "folder");
    fs::create_directories(dir_ / "folder.mp4");
    fs::create_directories(dir_ / "readonly");
    // The good files a failed run must never touch.
    WriteFile(dir_ / "good.mp4", "a good video the user wants to keep");
    WriteFile(dir_ / "good.png", "a good picture the user wants to keep");
    if (GetParam().project != nullptr) WriteFile(dir_ / "project.json", GetParam().project);
    // A pipe nobody writes, and (outside the folder, not to be read by the snapshots) a project
    // file just past its limit, sparse.
    ASSERT_EQ(mkfifo((dir_ / "pipe.json").c_str(), 0600), 0);
    WriteFile(root_ / "large.json", "{}");
    fs::resize_file(root_ / "large.json", (size_t{16} << 20) + 4096);
    chmod((dir_ / "readonly").c_str(), 0555);
  }
  void TearDown() override {
    chmod((dir_ / "readonly").c_str(), 0755);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_, dir_;
};

TEST_P(BadInput, OneClearLineAndNothingLost) {
  const CommandCase &c = GetParam();
  if (c.needsUnprivileged && geteuid() == 0) {
    GTEST_SKIP() << "a superuser writes into read-only folders";
  }
  bool usesClips = false;
  const std::vector<std::string> args = Expand(c.args, &usesClips);
  if (usesClips) {
    ASSERT_TRUE(Clips().ok()) << "ffmpeg could not make the test clips";
  }
  const std::map<std::string, std::string> before = Snapshot(dir_);
  Outcome out = RunCommand(args, dir_, root_ / "stderr.txt", c.run);

  ASSERT_FALSE(out.timedOut) << "the command hung";
  ASSERT_TRUE(out.exited) << "the command died of signal " << out.signal << "\n" << out.err;
  if (c.run.interrupt) {
    ASSERT_TRUE(out.interruptSent) << "no temporary file showed up to interrupt";
  }
  EXPECT_EQ(out.exitCode, c.exitCode) << out.err;

  std::vector<std::string> lines = Lines(out.err);
  if (c.exitCode != 0) {
    ASSERT_EQ(lines.size(), 1u) << "standard error:\n" << out.err;
    EXPECT_EQ(lines[0].rfind("titlefx: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << "expected \"" << c.message << "\" in: " << lines[0];
  } else {
    bool warned = false;
    for (const std::string &line : lines) {
      warned = warned || (line.find("warning") != std::string::npos && line.find(c.message) != std::string::npos);
    }
    EXPECT_TRUE(warned) << "expected a warning with \"" << c.message << "\" in:\n" << out.err;
  }

  // The folder: what was there, untouched, plus what a successful run made.
  std::map<std::string, std::string> after = Snapshot(dir_);
  if (c.creates != nullptr) {
    ASSERT_EQ(after.count(c.creates), 1u) << c.creates << " was not written";
    const std::string made = after[c.creates];
    EXPECT_GT(made.size(), 1000u);
    EXPECT_EQ(made.substr(4, 4), "ftyp") << "not an MP4 file";
    after.erase(c.creates);
  }
  for (const auto &[name, contents] : after) {
    EXPECT_EQ(before.count(name), 1u) << "left behind: " << name;
  }
  for (const auto &[name, contents] : before) {
    auto found = after.find(name);
    ASSERT_NE(found, after.end()) << name << " was removed";
    EXPECT_TRUE(found->second == contents) << name << " was changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Command, BadInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CommandCase> &param) {
                           return std::string(param.param.name);
                         });

// Faults that strike once the render is under way: a signal, the output's folder removed, the
// clip cut short or written over, the disk full. The render is slow on purpose (one drawing thread,
// the slowest preset).
enum class Fault { kSignal, kRemoveOutputFolder, kTruncateClip, kOverwriteClip, kRenameOverClip, kNone };
// A copy written over the clip in place: the bytes change, the file stays.
constexpr bool WritesTheClip(Fault f) { return f == Fault::kTruncateClip || f == Fault::kOverwriteClip; }

struct MidRenderCase {
  const char *name;
  Fault fault;
  int signal;               // for kSignal
  const char *output;       // -o, in the folder
  std::vector<std::string> more;  // further flags
  bool succeeds;            // otherwise any non-zero status
  const char *message;      // the one line holds this (failures)
  bool smallDisk = false;   // the output's folder is a filesystem of 2 MB
  const char *clip = "long.mp4";    // of the clips made once; in the folder as clip.EXT
  const char *other = "other.mp4";  // what is written or renamed over it
};

std::string ClipName(const MidRenderCase &c) { return "clip" + fs::path(c.clip).extension().string(); }

// A render of the ten-second clip, in the case's folder as clip.EXT, slowly.
std::vector<std::string> SlowRender(const MidRenderCase &c) {
  std::vector<std::string> args = {"render", "-q", "--input", ClipName(c), "--threads", "1",
                                   "--preset", "veryslow", "-o", c.output};
  args.insert(args.end(), c.more.begin(), c.more.end());
  return args;
}

const MidRenderCase kMidRenderCases[] = {
    // The exit status after signal N is to be 128 + N; for now only a failure is required of all three.
    {"ctrl_c", Fault::kSignal, SIGINT, "out/title.mp4", {}, false, "interrupted"},
    {"terminated", Fault::kSignal, SIGTERM, "out/title.mp4", {}, false, "interrupted"},
    {"hung_up", Fault::kSignal, SIGHUP, "out/title.mp4", {}, false, "interrupted"},
    {"output_folder_removed", Fault::kRemoveOutputFolder, 0, "out/title.mp4", {}, false,
     "cannot write out/title.mp4: its folder out was removed while it was being written"},
    {"clip_truncated", Fault::kTruncateClip, 0, "out/title.mp4", {}, false,
     "clip clip.mp4 changed while it was being read"},
    {"clip_written_over", Fault::kOverwriteClip, 0, "out/title.mp4", {}, false,
     "clip clip.mp4 changed while it was being read"},
    // Written over by a clip of the same shape, the clip decodes to the end without a fault: the
    // video would be half one clip, half the other.
    {"clip_written_over_by_one_of_its_shape", Fault::kOverwriteClip, 0, "out/title.mp4", {"--size", "320x240"},
     false, "clip clip.nut changed while it was being read", false, "long.nut", "other.nut"},
    // A clip replaced by renaming another over its name: the render goes on with the file it
    // opened, and finishes it whole.
    {"clip_replaced_by_rename", Fault::kRenameOverClip, 0, "out/title.mp4", {}, true, ""},
    // A numbered PNG sequence: its frames wait under temporary names until the last is written.
    {"png_sequence_hung_up", Fault::kSignal, SIGHUP, "out/frame%04d.png", {"--size", "640x360"}, false,
     "interrupted"},
    {"png_sequence_folder_removed", Fault::kRemoveOutputFolder, 0, "out/frame%04d.png", {"--size", "640x360"},
     false, "the folder out does not exist"},
    // Lossless video runs past 2 MB within a second.
    {"disk_full", Fault::kNone, 0, "out/title.mkv", {"--codec", "ffv1"}, false, "out/title.mkv", true},
};

void PrintTo(const MidRenderCase &c, std::ostream *os) { *os << c.name; }

class MidRender : public ::testing::TestWithParam<MidRenderCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/titlefx-midrender-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    dir_ = root_ / "work";
    fs::create_directories(dir_ / "out");
    if (GetParam().smallDisk) {
      if (geteuid() != 0) GTEST_SKIP() << "mounting a small filesystem needs a superuser";
      if (mount("titlefx-test", (dir_ / "out").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m") != 0) {
        GTEST_SKIP() << "cannot mount a 2 MB tmpfs here: " << std::strerror(errno);
      }
      mounted_ = true;
    }
    ASSERT_TRUE(Clips().ok()) << "ffmpeg could not make the test clips";
    fs::copy_file(Clips().dir() / GetParam().clip, dir_ / ClipName(GetParam()));
    // The good files a failed run must never touch, beside the output and in the folder above.
    WriteFile(dir_ / "out" / "title.mp4", "a good video the user wants to keep");
    WriteFile(dir_ / "out" / "title.mkv", "a good video the user wants to keep");
    WriteFile(dir_ / "good.mp4", "another good video");
  }
  void TearDown() override {
    if (mounted_) umount2((dir_ / "out").c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // Whether the output's temporary file holds at least `bytes`.
  bool TemporaryHolds(uintmax_t bytes) const {
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(dir_ / "out", error)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".", 0) == 0 && name.find(".titlefx-") != std::string::npos &&
          entry.file_size(error) >= bytes) {
        return true;
      }
    }
    return false;
  }
  void Strike(const MidRenderCase &c, pid_t pid) {
    const std::string clip = (dir_ / ClipName(c)).string();
    switch (c.fault) {
      case Fault::kSignal: kill(pid, c.signal); break;
      case Fault::kRemoveOutputFolder: {
        // Out of the way at once (the command may be making a file in it this moment), then gone.
        std::error_code ignored;
        fs::rename(dir_ / "out", root_ / "removed");
        fs::remove_all(root_ / "removed", ignored);
        break;
      }
      case Fault::kTruncateClip: fs::resize_file(clip, fs::file_size(clip) / 3); break;
      case Fault::kOverwriteClip: {
        // In place (as dd conv=notrunc, or a program saving into the same file): the file stays.
        const std::string bytes = ReadFile(Clips().dir() / c.other);
        std::ofstream(clip, std::ios::binary | std::ios::in | std::ios::out).write(bytes.data(), bytes.size());
        break;
      }
      case Fault::kRenameOverClip:
        fs::copy_file(Clips().dir() / c.other, dir_ / "replacement");
        fs::rename(dir_ / "replacement", clip);
        break;
      case Fault::kNone: break;
    }
  }
  fs::path root_, dir_;
  bool mounted_ = false;
};

TEST_P(MidRender, EndsWithOneLineAndLeavesNothingHalfDone) {
  const MidRenderCase &c = GetParam();
  std::map<std::string, std::string> before = Snapshot(dir_);
  bool struck = false;
  RunOptions run;
  // A fault on the clip strikes as soon as the output has opened, long before the clip is read
  // through (once it has been, a change can no longer reach the output, which is then right); the
  // others once the encoder's output is under way.
  const bool onTheClip = WritesTheClip(c.fault) || c.fault == Fault::kRenameOverClip;
  run.during = [&](pid_t pid) {
    if (c.fault == Fault::kNone || !TemporaryHolds(onTheClip ? 0 : 64 * 1024)) return false;
    Strike(c, pid);
    struck = true;
    return true;
  };
  Outcome out = RunCommand(SlowRender(c), dir_, root_ / "stderr.txt", run);

  ASSERT_FALSE(out.timedOut) << "the command hung";
  ASSERT_TRUE(out.exited) << "the command died of signal " << out.signal << "\n" << out.err;
  if (c.fault != Fault::kNone) {
    ASSERT_TRUE(struck) << "the render ended before the fault could strike";
  }
  const std::vector<std::string> lines = Lines(out.err);
  if (c.succeeds) {
    EXPECT_EQ(out.exitCode, 0) << out.err;
    EXPECT_TRUE(lines.empty()) << out.err;
  } else {
    EXPECT_NE(out.exitCode, 0);
    ASSERT_EQ(lines.size(), 1u) << "standard error:\n" << out.err;
    EXPECT_EQ(lines[0].rfind("titlefx: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.message), std::string::npos) << "expected \"" << c.message << "\" in: " << lines[0];
  }

  // What the fault itself changed aside, the folder is as it was, but for a successful output.
  std::map<std::string, std::string> after = Snapshot(dir_);
  for (std::map<std::string, std::string> *entries : {&before, &after}) {
    std::map<std::string, std::string> &e = *entries;
    if (WritesTheClip(c.fault) || c.fault == Fault::kRenameOverClip) {
      e.erase(ClipName(c));
    }
    if (c.fault == Fault::kRemoveOutputFolder) {
      for (auto it = e.begin(); it != e.end();) it = it->first.rfind("out", 0) == 0 ? e.erase(it) : std::next(it);
    }
  }
  if (c.succeeds) {
    ASSERT_EQ(after.count(c.output), 1u);
    const std::string made = after[c.output];
    EXPECT_GT(made.size(), 100000u) << "not the whole clip";
    EXPECT_EQ(made.substr(4, 4), "ftyp") << "not an MP4 file";
    after[c.output] = before[c.output];
  }
  for (const auto &[name, contents] : after) EXPECT_EQ(before.count(name), 1u) << "left behind: " << name;
  for (const auto &[name, contents] : before) {
    auto found = after.find(name);
    ASSERT_NE(found, after.end()) << name << " was removed";
    EXPECT_TRUE(found->second == contents) << name << " was changed";
  }
}

INSTANTIATE_TEST_SUITE_P(Command, MidRender, ::testing::ValuesIn(kMidRenderCases),
                         [](const ::testing::TestParamInfo<MidRenderCase> &param) {
                           return std::string(param.param.name);
                         });

}  // namespace

// The memory plan: what it chooses for a budget, in-process over a table of jobs; and, with
// TITLEFX_COMMAND, the titlefx command's peak resident size at 1080p, 4K and 8K held to its
// budget, measured by getrusage in a child process that runs it.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "studio/command/memory_budget.h"

extern char **environ;

namespace titlefx::studio {
namespace {

constexpr int64_t kGiB = 1LL << 30;
constexpr int64_t kMiB = 1LL << 20;

MemoryJob Job(int width, int height, const std::string &encoder, const std::string &preset = "medium") {
  MemoryJob job;
  job.width = width;
  job.height = height;
  job.threads = 15;
  job.cores = 15;
  job.encoder = encoder;
  job.preset = preset;
  return job;
}

TEST(MemoryPlan, KeepsToItsBudgetOrSaysItCannot) {
  struct Case {
    int width, height;
    const char *encoder, *preset;
  } jobs[] = {{1920, 1080, "libx264", "medium"}, {3840, 2160, "libx264", "medium"}, {8192, 8192, "libx264", "medium"},
              {8192, 8192, "libx264", "ultrafast"}, {3840, 2160, "libx265", "medium"}, {1920, 1080, "", "medium"},
              {3840, 2160, "ffv1", "medium"}, {640, 360, "libx264", "veryslow"}};
  const int64_t budgets[] = {0, 64 * kMiB, 512 * kMiB, kGiB, 4 * kGiB, 16 * kGiB, 64 * kGiB};
  for (const Case &c : jobs) {
    MemoryJob job = Job(c.width, c.height, c.encoder, c.preset);
    MemoryPlan previous;
    previous.drawThreads = 0;
    for (int64_t budget : budgets) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.encoder + " " + c.preset +
                   " budget " + std::to_string(budget));
      const MemoryPlan plan = PlanMemory(job, budget);
      EXPECT_EQ(plan.budget, budget > 0 ? budget : FfmpegPeakEstimate(job));
      EXPECT_GE(plan.drawThreads, 1);
      EXPECT_LE(plan.drawThreads, job.threads);
      EXPECT_EQ(plan.window, plan.drawThreads + 2);
      if (budget > 0 && plan.fits) {
        EXPECT_LE(plan.bytes, budget);
      }
      // The smallest plan that fits nothing is still reported with what it needs.
      if (!plan.fits) {
        EXPECT_GT(plan.bytes, plan.budget);
      }
      // The encoder is only ever given less than its own choice, and its look-ahead is kept at
      // FFmpeg's budget.
      EXPECT_GE(plan.encoderThreads, 0);
      if (budget == 0) {
        EXPECT_TRUE(plan.encoderThreads == 0 || plan.lookahead == PlanMemory(job, 0).lookahead);
      }
      if (budget > 0 && previous.drawThreads > 0 && previous.fits) {
        // More memory never draws fewer frames at once.
        EXPECT_GE(plan.drawThreads, previous.drawThreads);
        EXPECT_TRUE(plan.fits);
      }
      if (budget > 0) previous = plan;
    }
    // Plenty of memory: everything as asked, the encoder at its own defaults.
    const MemoryPlan roomy = PlanMemory(job, 1000 * kGiB);
    EXPECT_EQ(roomy.drawThreads, job.threads);
    EXPECT_EQ(roomy.encoderThreads, 0);
    EXPECT_EQ(roomy.lookahead, -1);
  }
}

TEST(MemoryPlan, ChoosesForTheSizesUsersRender) {
  // 1080p H.264 fits 4 GB as asked; 8K at libx264's medium preset cannot fit one frame's
  // pipeline in 4 GB, at ultrafast it can with the encoder cut down.
  const MemoryPlan hd = PlanMemory(Job(1920, 1080, "libx264"), 4 * kGiB);
  EXPECT_TRUE(hd.fits);
  EXPECT_EQ(hd.drawThreads, 15);
  EXPECT_EQ(hd.encoderThreads, 0);
  const MemoryPlan big = PlanMemory(Job(8192, 8192, "libx264"), 4 * kGiB);
  EXPECT_FALSE(big.fits);
  const MemoryPlan fast = PlanMemory(Job(8192, 8192, "libx264", "ultrafast"), 4 * kGiB);
  EXPECT_TRUE(fast.fits);
  EXPECT_GT(fast.encoderThreads, 0);
  EXPECT_LE(fast.bytes, 4 * kGiB);
  // libx265 keeps a look-ahead longer than its B-frames.
  const MemoryPlan hevc = PlanMemory(Job(7680, 4320, "libx265"), 6 * kGiB);
  if (hevc.encoderThreads > 0) {
    EXPECT_GE(hevc.lookahead, 5);
  }
  // The note says what was chosen.
  const std::string note = DescribePlan(Job(8192, 8192, "libx264", "ultrafast"), fast);
  EXPECT_NE(note.find("1 frame drawn at once"), std::string::npos) << note;
  EXPECT_NE(note.find("libx264 with"), std::string::npos) << note;
  EXPECT_NE(note.find("within 4.0 GB"), std::string::npos) << note;
  // At FFmpeg's budget a 1080p render still draws frames side by side: no slower than before.
  EXPECT_GE(PlanMemory(Job(1920, 1080, "libx264"), 0).drawThreads, 3);
  EXPECT_EQ(PlanMemory(Job(1920, 1080, ""), 0).drawThreads, 15);
  MemoryJob overClip = Job(3840, 2160, "");
  overClip.clip = true;
  overClip.clipWidth = 3840;
  overClip.clipHeight = 2160;
  overClip.decoderThreads = 12;
  EXPECT_GE(PlanMemory(overClip, 0).drawThreads, 3);
  overClip.width = overClip.clipWidth = 1920;
  overClip.height = overClip.clipHeight = 1080;
  EXPECT_GE(PlanMemory(overClip, 0).drawThreads, 6);
}

TEST(MemoryPlan, SaysSizesAsPeopleRead) {
  EXPECT_EQ(MemoryText(512 * kMiB), "512 MB");
  EXPECT_EQ(MemoryText(4 * kGiB), "4.0 GB");
  EXPECT_EQ(MemoryText(3 * kGiB / 2), "1.5 GB");
  EXPECT_EQ(MemoryText(10), "1 MB");
}

#ifdef TITLEFX_COMMAND

struct Outcome {
  int exitCode = -1;
  int64_t peakBytes = 0;  // the command's peak resident size
  std::string err;
};

std::string ReadFile(const std::string &path) {
  std::string text;
  if (FILE *f = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
  }
  return text;
}

// Runs the command in a child of a child: the middle process waits for it and reports its
// getrusage(RUSAGE_CHILDREN) peak, which then holds that one command alone.
Outcome Measure(const std::vector<std::string> &args, const std::string &errPath) {
  Outcome run;
  int fds[2];
  if (pipe(fds) != 0) return run;
  std::vector<char *> argv;
  for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  const pid_t middle = fork();
  if (middle == 0) {
    close(fds[0]);
    pid_t pid = -1;
    long long report[2] = {-1, 0};
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
      int status = 0;
      if (waitpid(pid, &status, 0) == pid) {
        report[0] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        struct rusage usage {};
        getrusage(RUSAGE_CHILDREN, &usage);
        report[1] = static_cast<long long>(usage.ru_maxrss) * 1024;  // kilobytes
      }
    }
    ssize_t ignored = write(fds[1], report, sizeof report);
    (void)ignored;
    _exit(0);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  long long report[2] = {-1, 0};
  if (middle > 0 && read(fds[0], report, sizeof report) == static_cast<ssize_t>(sizeof report)) {
    run.exitCode = static_cast<int>(report[0]);
    run.peakBytes = report[1];
  }
  close(fds[0]);
  if (middle > 0) waitpid(middle, nullptr, 0);
  run.err = ReadFile(errPath);
  return run;
}

int Cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

class MemoryCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/titlefx_memory_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    for (const char *n : {"/out.mp4", "/err"}) std::remove((dir_ + n).c_str());
    rmdir(dir_.c_str());
  }
  std::string dir_;
};

// Ten frames over black (style 4 with no fades or hold) at each size, libx264's ultrafast preset,
// at FFmpeg's budget and within --memory 4G.
TEST_F(MemoryCommandTest, PeakResidentSizeKeepsToTheBudget) {
  struct Case {
    int width, height;
    const char *memory;  // null: the default budget
  } cases[] = {{1920, 1080, nullptr}, {1920, 1080, "4G"}, {3840, 2160, nullptr},
               {3840, 2160, "4G"},    {8192, 8192, nullptr}, {8192, 8192, "4G"}};
  for (const Case &c : cases) {
    const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
    SCOPED_TRACE(size + (c.memory ? std::string(" --memory ") + c.memory : std::string(" at FFmpeg's budget")));
    std::vector<std::string> args = {TITLEFX_COMMAND, "render", "--over-black", "--style", "4", "--speed", "0",
                                     "--hang", "0", "--tv-safe", "--size", size, "--preset", "ultrafast",
                                     "-o", dir_ + "/out.mp4"};
    if (c.memory != nullptr) args.insert(args.end(), {"--memory", c.memory});
    const Outcome run = Measure(args, dir_ + "/err");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    ASSERT_GT(run.peakBytes, 0);
    MemoryJob job = Job(c.width, c.height, "libx264", "ultrafast");
    job.cores = Cores();
    job.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int64_t budget = c.memory != nullptr ? 4 * kGiB : FfmpegPeakEstimate(job);
    EXPECT_LE(run.peakBytes, budget) << "peak " << MemoryText(run.peakBytes) << " over " << MemoryText(budget);
    if (c.memory != nullptr) {
      // One line says what was chosen.
      EXPECT_NE(run.err.find("--memory 4.0 GB: "), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("drawn at once"), std::string::npos) << run.err;
    }
    std::printf("%s %s: peak %s (budget %s)\n", size.c_str(), c.memory ? c.memory : "default",
                MemoryText(run.peakBytes).c_str(), MemoryText(budget).c_str());
  }
}

TEST_F(MemoryCommandTest, RefusesABudgetThatCannotHoldOneFrame) {
  const Outcome run = Measure({TITLEFX_COMMAND, "render", "--over-black", "--size", "8192x8192", "--memory", "1G",
                           "-o", dir_ + "/out.mp4"},
                          dir_ + "/err");
  EXPECT_NE(run.exitCode, 0);
  EXPECT_NE(run.err.find("--memory 1.0 GB cannot hold even one frame's pipeline at 8192x8192"), std::string::npos)
      << run.err;
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  struct stat st {};
  EXPECT_NE(stat((dir_ + "/out.mp4").c_str(), &st), 0);
  // Quickly: the refusal comes before any frame is drawn.
  EXPECT_LT(run.peakBytes, 1 * kGiB);
}

#endif

}  // namespace
}  // namespace titlefx::studio

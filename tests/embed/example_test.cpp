// examples/example.c built as its reader builds it, against the installed files only: titlefx
// installed under a prefix of its own, then `cc example.c $(pkg-config --cflags --libs titlefx)`
// with PKG_CONFIG_PATH pointing there. The program draws its title and writes a PNG that FFmpeg
// reads back at the example's size.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char **environ;

namespace {

struct RunResult {
  int exitCode = -1;
  std::string out;
};

// sh -c `script`, its standard output and error together.
RunResult Shell(const std::string &script, const std::string &dir) {
  const std::string outPath = dir + "/out.txt";
  std::vector<std::string> args = {"sh", "-c", script};
  std::vector<char *> argp;
  for (auto &a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  RunResult r;
  if (posix_spawnp(&pid, "sh", &actions, nullptr, argp.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  std::ifstream in(outPath);
  std::stringstream text;
  text << in.rdbuf();
  r.out = text.str();
  return r;
}

TEST(ExampleTest, BuildsAndRunsAgainstTheInstalledFiles) {
  std::string base = std::filesystem::temp_directory_path().string() + "/titlefx-example-XXXXXX";
  std::vector<char> buffer(base.begin(), base.end());
  buffer.push_back('\0');
  ASSERT_NE(mkdtemp(buffer.data()), nullptr);
  const std::string dir = buffer.data();
  const std::string prefix = dir + "/prefix";

  RunResult install = Shell(std::string("'") + TITLEFX_TEST_CMAKE + "' --install '" + TITLEFX_TEST_BUILD_DIR +
                          "' --prefix '" + prefix + "' >/dev/null",
                      dir);
  ASSERT_EQ(install.exitCode, 0) << install.out;
  for (const char *file : {"include/titlefx/titlefx.h", "include/titlefx/host_records.h",
                           "include/titlefx/draw/draw.h", "lib/pkgconfig/titlefx.pc", "lib/libtitlefx.so"}) {
    EXPECT_TRUE(std::filesystem::exists(prefix + "/" + file)) << file;
  }
  // Only what was installed: the example is copied out of the source tree, and the compiler
  // sees the prefix's headers and library through pkg-config alone.
  std::filesystem::copy_file(TITLEFX_TEST_EXAMPLE, dir + "/example.c");
  RunResult build = Shell("cd '" + dir + "' && export PKG_CONFIG_PATH='" + prefix +
                        "/lib/pkgconfig' && cc -Wall -Wextra -Werror -std=c11 example.c "
                        "$(pkg-config --cflags --libs titlefx) -o example",
                    dir);
  ASSERT_EQ(build.exitCode, 0) << build.out;
  // A prefix outside the linker's folders: the loader is told where the library is, and
  // nothing else (the library finds its bundle and drawing layer by itself).
  RunResult run = Shell("cd '" + dir + "' && env -i PATH=/usr/bin:/bin LD_LIBRARY_PATH='" + prefix +
                      "/lib' ./example title.png 40",
                  dir);
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_NE(run.out.find("frame 40 of"), std::string::npos) << run.out;
  RunResult probe = Shell("ffprobe -v error -show_entries stream=width,height,pix_fmt -of csv=p=0 '" + dir + "/title.png'", dir);
  EXPECT_EQ(probe.exitCode, 0) << probe.out;
  EXPECT_EQ(probe.out, "640,360,rgba\n");
  // The title is there: more than the gradient's colours in the middle row.
  RunResult raw = Shell("ffmpeg -nostdin -v error -i '" + dir + "/title.png' -f rawvideo -pix_fmt rgba -y '" + dir +
                      "/title.rgba'",
                  dir);
  ASSERT_EQ(raw.exitCode, 0) << raw.out;
  std::ifstream in(dir + "/title.rgba", std::ios::binary);
  std::vector<uint8_t> pixels((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(pixels.size(), 640u * 360u * 4u);
  int bright = 0;
  for (size_t i = 0; i < pixels.size(); i += 4) {
    if (pixels[i] > 200 && pixels[i + 1] > 150) ++bright;  // the yellow text on blue
  }
  EXPECT_GT(bright, 200);
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

}  // namespace

// examples/example.c built as its reader builds it, against the installed files only: titlefx
// installed under a prefix of its own, then `cc example.c $(pkg-config --cflags --libs titlefx)`
// with PKG_CONFIG_PATH pointing there. The program draws its title and writes a PNG that FFmpeg
// reads back at the example's size.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"

namespace {

using titlefx::testsupport::RunProgram;
using titlefx::testsupport::RunResult;

// sh -c `script`, its standard output and error together.
RunResult Shell(const std::string &script, const std::string &dir) {
  titlefx::testsupport::RunOptions options;
  options.cwd = dir;
  return RunProgram({"sh", "-c", "exec 2>&1; " + script}, options);
}

TEST(ExampleTest, BuildsAndRunsAgainstTheInstalledFiles) {
  const titlefx::testsupport::TempDir temp("titlefx-example");
  ASSERT_FALSE(temp.path().empty());
  const std::string dir = temp.path();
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
}

}  // namespace

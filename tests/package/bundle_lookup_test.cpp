// How the frei0r plug-ins and the command find the bundle when they are not where they were
// built: a plug-in reached through a symbolic link from another frei0r folder, a copy told by
// TITLEFX_BUNDLE, a copy with nothing to find, and the command through a link on the PATH.
// Run through Debian's FFmpeg, frame by frame against the plug-in in its own folder.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/package/package_test_support.h"

namespace titlefx::packagetest {
namespace {

const std::string kBuildFrei0rDir = TITLEFX_TEST_FREI0R_DIR;
const std::string kBuildBundle = TITLEFX_TEST_BUNDLE;
const std::string kBuildCommand = TITLEFX_TEST_COMMAND;
const std::string kInstalledBundle = "/usr/lib/" TITLEFX_TEST_MULTIARCH "/titlefx/titlefx.so";

struct Frames {
  int exitCode = -1;
  std::string bytes;
  std::string err;
};

// Two seconds of a navy clip under the filter found in `folder`, as raw RGBA.
Frames Filter(const std::string &folder, const std::map<std::string, std::string> &env, const TempDir &dir) {
  const std::string out = dir.File("out.rgba");
  RunOptions options;
  options.cleanEnv = true;
  options.env = env;
  options.env["FREI0R_PATH"] = folder;
  RunResult r = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                            "color=c=navy:s=320x180:r=30:d=2,format=rgba", "-vf", "frei0r=titlefx:|2|Hello|World", "-f",
                            "rawvideo", "-pix_fmt", "rgba", "-y", out},
                           options);
  return {r.exitCode, ReadFile(out), r.err};
}

class BundleLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OnPath("ffmpeg"));
    reference_ = Filter(kBuildFrei0rDir, {}, dir_);
    ASSERT_EQ(reference_.exitCode, 0) << reference_.err;
    ASSERT_EQ(reference_.bytes.size(), 320u * 180u * 4u * 60u);
  }

  // A folder holding the filter as a copy or as a symbolic link to the built one.
  std::string Folder(const std::string &name, bool link) {
    const std::string folder = dir_.File(name);
    std::filesystem::create_directories(folder);
    const std::string plugin = folder + "/titlefx.so";
    if (link) {
      std::filesystem::create_symlink(kBuildFrei0rDir + "/titlefx.so", plugin);
    } else {
      std::filesystem::copy_file(kBuildFrei0rDir + "/titlefx.so", plugin);
    }
    return folder;
  }

  TempDir dir_;
  Frames reference_;
};

TEST_F(BundleLookupTest, FoundThroughTheBundleOrTheEnvironment) {
  struct Case {
    const char *name;
    bool link;
    std::map<std::string, std::string> env;
  };
  const Case cases[] = {
      {"a symbolic link in another folder", true, {}},
      {"a link, TITLEFX_BUNDLE naming a missing file", true, {{"TITLEFX_BUNDLE", "/nonexistent/titlefx.so"}}},
      {"a copy, TITLEFX_BUNDLE naming the bundle", false, {{"TITLEFX_BUNDLE", kBuildBundle}}},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = Folder("found" + std::to_string(n++), c.link);
    Frames f = Filter(folder, c.env, dir_);
    ASSERT_EQ(f.exitCode, 0) << f.err;
    EXPECT_EQ(f.err, "");
    EXPECT_TRUE(f.bytes == reference_.bytes) << "other frames than the plug-in's in its own folder";
  }
}

// With no bundle anywhere the filter says where it looked, once, and passes the video through.
TEST_F(BundleLookupTest, NoBundleAnywherePassesTheVideoThrough) {
  if (access(kInstalledBundle.c_str(), R_OK) == 0) {
    GTEST_SKIP() << "the package is installed here: " << kInstalledBundle << " is found";
  }
  struct Case {
    const char *name;
    std::map<std::string, std::string> env;
  };
  const Case cases[] = {
      {"no TITLEFX_BUNDLE", {}},
      {"TITLEFX_BUNDLE naming a missing file", {{"TITLEFX_BUNDLE", "/nonexistent/titlefx.so"}}},
      {"TITLEFX_BUNDLE empty", {{"TITLEFX_BUNDLE", ""}}},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = Folder("lost" + std::to_string(n++), false);
    Frames f = Filter(folder, c.env, dir_);
    ASSERT_EQ(f.exitCode, 0) << f.err;
    EXPECT_NE(f.err.find("the titlefx bundle is not at " + folder + "/../titlefx.so"), std::string::npos) << f.err;
    EXPECT_NE(f.err.find("TITLEFX_BUNDLE"), std::string::npos) << f.err;
    // The clip unchanged: every pixel navy.
    ASSERT_EQ(f.bytes.size(), reference_.bytes.size());
    size_t other = 0;
    for (size_t at = 0; at + 4 <= f.bytes.size(); at += 4) {
      if (f.bytes.compare(at, 4, std::string("\x00\x00\x80\xff", 4)) != 0) ++other;
    }
    EXPECT_EQ(other, 0u);
  }
}

// The command through a symbolic link on the PATH still finds the bundle beside its real file.
TEST_F(BundleLookupTest, TheCommandThroughALink) {
  const std::string bin = dir_.File("bin");
  std::filesystem::create_directories(bin);
  std::filesystem::create_symlink(kBuildCommand, bin + "/titlefx");
  RunOptions options;
  options.cleanEnv = true;
  options.env["PATH"] = bin + ":/usr/bin:/bin";
  RunResult linked = RunProgram({bin + "/titlefx", "thumbnail", "--size", "320x180", "-o", dir_.File("linked.png")}, options);
  ASSERT_EQ(linked.exitCode, 0) << linked.err;
  RunResult direct = RunProgram({kBuildCommand, "thumbnail", "--size", "320x180", "-o", dir_.File("direct.png")}, options);
  ASSERT_EQ(direct.exitCode, 0) << direct.err;
  EXPECT_TRUE(ReadFile(dir_.File("linked.png")) == ReadFile(dir_.File("direct.png")));
  EXPECT_GT(ReadFile(dir_.File("linked.png")).size(), 100u);
}

}  // namespace
}  // namespace titlefx::packagetest

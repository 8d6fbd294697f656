// The Debian package, made from the build tree as `make package` makes it (the fixture
// make_package.cmake unpacks it into TITLEFX_TEST_PACKAGE_DIR/root): what it holds, what lintian
// says of it, and that what it holds works from there with no environment variable set.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/package/package_test_support.h"

namespace titlefx::packagetest {
namespace {

const std::string kPackageDir = TITLEFX_TEST_PACKAGE_DIR;
const std::string kRoot = kPackageDir + "/root";
const std::string kLib = "usr/lib/" TITLEFX_TEST_MULTIARCH;
const std::string kBuildCommand = TITLEFX_TEST_COMMAND;
const std::string kBuildFrei0rDir = TITLEFX_TEST_FREI0R_DIR;

std::string DebPath() {
  for (const auto &entry : std::filesystem::directory_iterator(kPackageDir)) {
    if (entry.path().extension() == ".deb") return entry.path().string();
  }
  return "";
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    deb_ = DebPath();
    ASSERT_FALSE(deb_.empty()) << "no package in " << kPackageDir << " (the fixture titlefx_package_make makes it)";
  }
  std::string deb_;
};

TEST_F(PackageTest, IsNamedAsAptExpects) {
  RunResult arch = RunProgram({"dpkg", "--print-architecture"});
  ASSERT_EQ(arch.exitCode, 0) << arch.err;
  arch.out.erase(arch.out.find_last_not_of('\n') + 1);
  EXPECT_EQ(std::filesystem::path(deb_).filename().string(),
            std::string("titlefx_") + TITLEFX_TEST_VERSION + "_" + arch.out + ".deb");
}

// Every file the package must hold, and nothing outside /usr.
TEST_F(PackageTest, HoldsEveryFile) {
  RunResult contents = RunProgram({"dpkg-deb", "--contents", deb_});
  ASSERT_EQ(contents.exitCode, 0) << contents.err;
  std::map<std::string, std::string> files;  // path -> mode
  for (const std::string &line : Lines(contents.out)) {
    std::smatch m;
    static const std::regex row(R"(^(\S+)\s+\S+\s+\d+\s+\S+\s+\S+\s+\./(.*)$)");
    if (!std::regex_match(line, m, row)) continue;
    std::string path = m[2].str();
    const size_t arrow = path.find(" -> ");  // a symbolic link and its target
    if (arrow != std::string::npos) path.resize(arrow);
    files[path] = m[1].str();
  }
  ASSERT_FALSE(files.empty()) << contents.out;
  struct Expected {
    std::string path;
    bool executable;
  };
  const Expected expected[] = {
      {"usr/bin/titlefx", true},
      {kLib + "/titlefx/titlefx.so", false},
      {kLib + "/titlefx/libtitlefx_draw.so", false},
      {"usr/lib/frei0r-1/titlefx.so", false},
      {"usr/lib/frei0r-1/titlefx_src.so", false},
      {kLib + "/libtitlefx.so." TITLEFX_TEST_VERSION, false},
      {kLib + "/pkgconfig/titlefx.pc", false},
      {"usr/include/titlefx/titlefx.h", false},
      {"usr/include/titlefx/host_records.h", false},
      {"usr/include/titlefx/draw/draw.h", false},
      {"usr/share/man/man1/titlefx.1.gz", false},
      {"usr/share/bash-completion/completions/titlefx", false},
      {"usr/share/kdenlive/effects/frei0r_titlefx.xml", false},
      {"usr/share/kdenlive/generators/frei0r_titlefx_src.xml", false},
      {"usr/share/doc/titlefx/README.md", false},
      {"usr/share/doc/titlefx/copyright", false},
      {"usr/share/doc/titlefx/changelog.gz", false},
      {"usr/share/doc/titlefx/examples/example.c", false},
  };
  for (const Expected &e : expected) {
    SCOPED_TRACE(e.path);
    auto it = files.find(e.path);
    ASSERT_NE(it, files.end()) << contents.out;
    EXPECT_EQ(it->second[0], '-') << "a plain file";
    EXPECT_EQ(it->second, e.executable ? "-rwxr-xr-x" : "-rw-r--r--");
  }
  for (const char *link : {"libtitlefx.so.0", "libtitlefx.so"}) {
    auto it = files.find(kLib + "/" + link);
    ASSERT_NE(it, files.end()) << link;
    EXPECT_EQ(it->second[0], 'l') << link << " is a symbolic link";
  }
  for (const auto &[path, mode] : files) {
    EXPECT_EQ(path.rfind("usr/", 0), 0u) << path << " is outside /usr";
  }
}

// The C library from the package: titlefx.pc names /usr, and a program built against the
// package's header and library draws with the bundle of the package's private folder, found by
// the library itself.
TEST_F(PackageTest, TheCLibraryWorksFromThePackagesLayout) {
  const std::string pc = ReadFile(kRoot + "/" + kLib + "/pkgconfig/titlefx.pc");
  EXPECT_NE(pc.find("prefix=/usr\n"), std::string::npos) << pc;
  EXPECT_NE(pc.find("libdir=${prefix}/lib/" TITLEFX_TEST_MULTIARCH "\n"), std::string::npos) << pc;
  ASSERT_TRUE(OnPath("cc"));
  TempDir dir;
  RunOptions build;
  build.cwd = dir.path();
  build.env["PKG_CONFIG_PATH"] = kRoot + "/" + kLib + "/pkgconfig";
  RunResult built = RunProgram({"sh", "-c", "cc -std=c11 '" TITLEFX_TEST_EXAMPLE "' $(pkg-config --define-variable=prefix='" +
                                                kRoot + "/usr' --cflags --libs titlefx) -o example"},
                               build);
  ASSERT_EQ(built.exitCode, 0) << built.err << built.out;
  RunOptions run;
  run.cleanEnv = true;
  run.cwd = dir.path();
  run.env["LD_LIBRARY_PATH"] = kRoot + "/" + kLib;
  RunResult ran = RunProgram({dir.File("example"), dir.File("title.png"), "40"}, run);
  ASSERT_EQ(ran.exitCode, 0) << ran.err;
  EXPECT_NE(ran.out.find("frame 40 of"), std::string::npos) << ran.out;
  EXPECT_GT(ReadFile(dir.File("title.png")).size(), 640u * 360u * 4u) << "an uncompressed PNG of the picture";
}

TEST_F(PackageTest, LintianFindsNoErrors) {
  ASSERT_TRUE(OnPath("lintian")) << "lintian is missing: bash scripts/install-deps.sh";
  RunResult lintian = RunProgram({"lintian", "--tag-display-limit", "0", deb_});
  std::vector<std::string> errors;
  for (const std::string &line : Lines(lintian.out)) {
    if (line.rfind("E: ", 0) == 0) errors.push_back(line);
  }
  EXPECT_TRUE(errors.empty()) << lintian.out;
  EXPECT_EQ(lintian.exitCode, 0) << lintian.out << lintian.err;
}

// The libraries come from dpkg-shlibdeps (the drawing layer's FreeType and pixman among them),
// with FFmpeg's format and codec libraries that the command loads at run time, and the broad
// fonts are recommended, not required.
TEST_F(PackageTest, ControlFields) {
  auto field = [&](const std::string &name) {
    RunResult r = RunProgram({"dpkg-deb", "--field", deb_, name});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
  };
  const std::string depends = field("Depends");
  for (const char *library : {"libc6 ", "libstdc++6 ", "libfreetype6 ", "libpixman-1-0 ", "libfontconfig1 ",
                              "libharfbuzz0b ", "libavutil57 ", "libavformat", "libavcodec"}) {
    EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
  }
  EXPECT_EQ(depends.find("fonts-noto"), std::string::npos) << depends;
  const std::string recommends = field("Recommends");
  for (const char *font : {"fonts-noto-core", "fonts-noto-cjk", "fonts-noto-color-emoji"}) {
    EXPECT_NE(recommends.find(font), std::string::npos) << font << " in " << recommends;
  }
  // The public library's shlibs line and the ldconfig trigger that makes it known once installed.
  TempDir control;
  RunResult extracted = RunProgram({"dpkg-deb", "--control", deb_, control.File("DEBIAN")});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
  EXPECT_EQ(ReadFile(control.File("DEBIAN/shlibs")), std::string("libtitlefx 0 titlefx (>= ") + TITLEFX_TEST_VERSION + ")\n");
  EXPECT_EQ(ReadFile(control.File("DEBIAN/triggers")), "activate-noawait ldconfig\n");
  EXPECT_EQ(field("Package"), "titlefx\n");
  EXPECT_EQ(field("Version"), std::string(TITLEFX_TEST_VERSION) + "\n");
}

// The unpacked command finds its bundle in the package's private folder by itself and draws the
// very frame the build tree's command draws.
TEST_F(PackageTest, TheCommandRendersFromThePackagesLayout) {
  TempDir dir;
  const std::vector<std::string> args = {"render", "--quiet", "--style", "6", "--pair", "Hello", "World", "--pair",
                                         "Second", "pair", "--size", "320x180", "--frame", "40", "-o"};
  RunOptions clean;
  clean.cleanEnv = true;
  std::vector<std::string> packaged = {kRoot + "/usr/bin/titlefx"};
  packaged.insert(packaged.end(), args.begin(), args.end());
  packaged.push_back(dir.File("packaged.png"));
  RunResult a = RunProgram(packaged, clean);
  ASSERT_EQ(a.exitCode, 0) << a.err;
  std::vector<std::string> built = {kBuildCommand};
  built.insert(built.end(), args.begin(), args.end());
  built.push_back(dir.File("built.png"));
  RunResult b = RunProgram(built, clean);
  ASSERT_EQ(b.exitCode, 0) << b.err;
  const std::string packagedPng = ReadFile(dir.File("packaged.png"));
  ASSERT_GT(packagedPng.size(), 100u);
  EXPECT_TRUE(packagedPng == ReadFile(dir.File("built.png"))) << "the packaged command drew another frame";
}

// FFmpeg, told only the package's frei0r folder, runs the packaged filter, which finds the bundle
// and the drawing layer in the package's private folder: its frames are the build tree's.
TEST_F(PackageTest, ThePluginsWorkFromThePackagesLayout) {
  ASSERT_TRUE(OnPath("ffmpeg"));
  TempDir dir;
  struct Case {
    const char *name;
    std::vector<std::string> input;
  };
  const Case cases[] = {
      {"filter", {"-f", "lavfi", "-i", "color=c=navy:s=320x180:r=30:d=2,format=rgba", "-vf", "frei0r=titlefx:|2|Hello|World"}},
      {"source", {"-f", "lavfi", "-i", "frei0r_src=size=320x180:framerate=30:filter_name=titlefx_src:filter_params=|2|Hello|World",
                  "-frames:v", "60"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string outputs[2];
    const std::string folders[2] = {kRoot + "/usr/lib/frei0r-1", kBuildFrei0rDir};
    for (int i = 0; i < 2; ++i) {
      const std::string out = dir.File(std::string(c.name) + std::to_string(i) + ".rgba");
      std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error"};
      argv.insert(argv.end(), c.input.begin(), c.input.end());
      for (const char *a : {"-f", "rawvideo", "-pix_fmt", "rgba", "-y"}) argv.push_back(a);
      argv.push_back(out);
      RunOptions options;
      options.cleanEnv = true;
      options.env["FREI0R_PATH"] = folders[i];
      RunResult r = RunProgram(argv, options);
      ASSERT_EQ(r.exitCode, 0) << folders[i] << ": " << r.err;
      EXPECT_EQ(r.err.find("bundle"), std::string::npos) << r.err;
      outputs[i] = ReadFile(out);
    }
    ASSERT_EQ(outputs[0].size(), 320u * 180u * 4u * 60u);
    EXPECT_TRUE(outputs[0] == outputs[1]) << "the packaged plug-in drew other frames than the build tree's";
    // The title is there: the middle of the effect is not one colour throughout.
    const size_t frame = 320u * 180u * 4u;
    const std::string middle = outputs[0].substr(frame * 45, frame);
    std::set<uint32_t> colours;
    for (size_t at = 0; at + 4 <= middle.size(); at += 4) {
      colours.insert(static_cast<uint32_t>(static_cast<uint8_t>(middle[at])) << 16 |
                     static_cast<uint32_t>(static_cast<uint8_t>(middle[at + 1])) << 8 |
                     static_cast<uint8_t>(middle[at + 2]));
    }
    EXPECT_GT(colours.size(), 2u) << "no title drawn";
  }
}

// The manual is the command's own help: every option of `titlefx --help-all` is in it.
TEST_F(PackageTest, TheManualHoldsEveryOption) {
  RunResult page = RunProgram({"gzip", "-dc", kRoot + "/usr/share/man/man1/titlefx.1.gz"});
  ASSERT_EQ(page.exitCode, 0) << page.err;
  EXPECT_NE(page.out.find(".TH TITLEFX \"1\""), std::string::npos) << page.out.substr(0, 300);
  EXPECT_EQ(page.out.find(TITLEFX_TEST_BUILD_DIR), std::string::npos) << "the build tree's path in the manual";
  RunResult help = RunProgram({kBuildCommand, "--help-all"});
  ASSERT_EQ(help.exitCode, 0) << help.err;
  std::set<std::string> options;
  static const std::regex option(R"(--[a-z][a-z0-9-]+)");
  for (auto it = std::sregex_iterator(help.out.begin(), help.out.end(), option); it != std::sregex_iterator(); ++it) {
    options.insert(it->str());
  }
  ASSERT_GT(options.size(), 20u) << help.out;
  for (const std::string &o : options) {
    std::string groff = std::regex_replace(o, std::regex("-"), "\\-");
    EXPECT_NE(page.out.find(groff), std::string::npos) << o << " is not in the manual";
  }
}

// Bash completes the subcommands and each one's options from the installed command's help.
TEST_F(PackageTest, BashCompletesSubcommandsAndOptions) {
  struct Case {
    std::vector<std::string> words;
    std::string expected;  // the completions, space-separated and sorted
  };
  const Case cases[] = {
      {{"re"}, "render"},
      {{"th"}, "thumbnail"},
      {{"render", "--ti"}, "--title"},
      {{"render", "--over"}, "--over-black"},
      {{"info", "--json"}, "--json"},
      {{"render", "--style", "4"}, "4"},
  };
  const std::string command = kRoot + "/usr/bin/titlefx";
  for (const Case &c : cases) {
    std::string words = "'" + command + "'";
    for (const std::string &w : c.words) words += " '" + w + "'";
    SCOPED_TRACE(words);
    const std::string script = "source '" + kRoot + "/usr/share/bash-completion/completions/titlefx'; COMP_WORDS=(" +
                               words + "); COMP_CWORD=" + std::to_string(c.words.size()) +
                               "; _titlefx; printf '%s\\n' \"${COMPREPLY[@]}\" | sort -u | paste -sd' '";
    RunResult r = RunProgram({"bash", "-c", script});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, c.expected + "\n");
  }
}

}  // namespace
}  // namespace titlefx::packagetest

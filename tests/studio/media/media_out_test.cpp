/*
 * Checks how still images and numbered PNG sequences reach the disk, using real files in a
 * temporary folder. Two tests work on names alone: how a pattern expands to a file name, and which
 * kind of output a target name selects. The fixture tests go through OpenMediaOut and Write, then
 * compare what the folder holds after Finish, after Abort and after destruction without either.
 * Finish keeps the result; the other two endings have to leave the folder as it was before.
 */
#include "studio/media/media_out.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/studio/support/png_reader.h"
#include "tests/studio/support/test_files.h"

namespace titlefx::studio {
namespace {

using testing::ListDir;
using testing::ReadAll;

// A fresh folder for one test, and frames of a given colour to write into it.
class MediaOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X's, so this has to be a writable array and not a
    // pointer to a string literal.
    char name[] = "/tmp/titlefx_media_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    // rmdir removes only an empty folder, so the files go first.
    for (const auto &n : ListDir(dir_)) std::remove((dir_ + "/" + n).c_str());
    rmdir(dir_.c_str());
  }
  // The returned frame points into pixels_, which the next call overwrites, so write each frame
  // before making another. Pixels are packed as 0xAARRGGBB: (10, 200, 30) becomes 0xFF0AC81E, and
  // a 64-pixel row takes 256 bytes.
  OutputFrame Frame(int64_t index, uint8_t r, uint8_t g, uint8_t b) {
    pixels_.assign(static_cast<size_t>(format_.width) * format_.height, 0xFF000000u | (r << 16) | (g << 8) | b);
    OutputFrame f;
    f.pixels = pixels_.data();
    f.rowBytes = format_.width * 4;
    f.width = format_.width;
    f.height = format_.height;
    f.index = index;
    return f;
  }
  std::string dir_;
  VideoFormat format_{64, 48, 25, 1};
  std::vector<uint32_t> pixels_;
};

// Exactly one %d or zero-padded %0Nd is accepted, and %% stands for a literal percent sign. The
// width is a minimum: 12 through %04d gives 0012, while 123456 keeps all its digits.
TEST(SequencePattern, ExpandsOneNumberAndRefusesEverythingElse) {
  struct Case {
    const char *pattern;
    int64_t number;
    const char *expected;  // null: refused
  } cases[] = {
      {"f%d.png", 7, "f7.png"},
      {"out/f%04d.png", 12, "out/f0012.png"},
      {"f%04d.png", 123456, "f123456.png"},
      {"100%%_%02d.png", 3, "100%_03.png"},
      {"f.png", 1, nullptr},
      {"f%d_%d.png", 1, nullptr},
      {"f%s.png", 1, nullptr},
      {"f%n.png", 1, nullptr},
      {"f%x.png", 1, nullptr},
      {"f%4d.png", 1, nullptr},
      {"f%00d.png", 1, nullptr},
      {"f%", 1, nullptr},
      {"dir%d/f%d.png", 1, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    std::string name;
    Status status = ExpandSequencePattern(c.pattern, c.number, &name);
    if (c.expected == nullptr) {
      EXPECT_FALSE(status.ok());
    } else {
      ASSERT_TRUE(status.ok()) << status.message;
      EXPECT_EQ(name, c.expected);
    }
  }
}

// The extension decides, in upper or lower case, and a number pattern separates a sequence from a
// still. In 100%%.png the percent sign is escaped, so the name counts as a still. For refused
// names the kind column is only a filler and is not compared.
TEST(TargetKinds, FollowTheName) {
  struct Case {
    const char *path;
    bool ok;
    MediaKind kind;
  } cases[] = {{"a.mp4", true, MediaKind::kVideo},      {"a.MOV", true, MediaKind::kVideo},
               {"dir/a.mkv", true, MediaKind::kVideo},  {"a%03d.png", true, MediaKind::kPngSequence},
               {"a.png", true, MediaKind::kPngStill},   {"100%%.png", true, MediaKind::kPngStill},
               {"a.avi", false, MediaKind::kVideo},     {"a%s.png", false, MediaKind::kVideo},
               {"", false, MediaKind::kVideo}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    MediaKind kind = MediaKind::kVideo;
    Status status = ClassifyTarget(c.path, &kind);
    EXPECT_EQ(status.ok(), c.ok) << status.message;
    if (c.ok) {
      EXPECT_EQ(kind, c.kind);
    }
  }
}

TEST_F(MediaOutTest, AStillReplacesTheTargetOnlyWhenFinished) {
  const std::string target = dir_ + "/still.png";
  { std::ofstream(target) << "GOOD"; }
  std::unique_ptr<MediaOut> out;
  ASSERT_TRUE(OpenMediaOut(target, format_, &out).ok());
  ASSERT_TRUE(out->Write(Frame(0, 10, 200, 30)).ok());
  EXPECT_EQ(ReadAll(target), "GOOD");  // written beside, not over
  out->Abort();
  EXPECT_EQ(ReadAll(target), "GOOD");
  // Abort also has to remove the file written beside the target.
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"still.png"});

  ASSERT_TRUE(OpenMediaOut(target, format_, &out).ok());
  ASSERT_TRUE(out->Write(Frame(0, 10, 200, 30)).ok());
  ASSERT_TRUE(out->Finish().ok());
  testing::Image image = testing::ReadImage(target);
  ASSERT_EQ(image.width, 64);
  ASSERT_EQ(image.height, 48);
  EXPECT_EQ(image.at(10, 10)[0], 10);
  EXPECT_EQ(image.at(10, 10)[1], 200);
  EXPECT_EQ(image.at(10, 10)[2], 30);
  EXPECT_EQ(ListDir(dir_), std::vector<std::string>{"still.png"});
}

TEST_F(MediaOutTest, AnUnfinishedOutputLeavesNothingBehind) {
  const struct {
    const char *name;
    int frames;
  } cases[] = {{"still.png", 1}, {"s%03d.png", 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<MediaOut> out;
    ASSERT_TRUE(OpenMediaOut(dir_ + "/" + c.name, format_, &out).ok());
    for (int i = 0; i < c.frames; ++i) ASSERT_TRUE(out->Write(Frame(i, 1, 2, 3)).ok());
    // Neither Finish nor Abort was called, so the destructor has to clean up, including both
    // numbered files of the sequence.
    out.reset();  // destroyed unfinished
    EXPECT_TRUE(ListDir(dir_).empty());
  }
}

TEST_F(MediaOutTest, ASequenceNumbersItsFilesAsTheEffectCountsFrames) {
  std::unique_ptr<MediaOut> out;
  ASSERT_TRUE(OpenMediaOut(dir_ + "/f%02d.png", format_, &out).ok());
  // Red is 0, 100, then 200, so the colour read back from f02.png shows which frame went into it.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(out->Write(Frame(i, static_cast<uint8_t>(i * 100), 0, 0)).ok());
  EXPECT_TRUE(ListDir(dir_).size() == 3u);
  ASSERT_TRUE(out->Finish().ok());
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"f00.png", "f01.png", "f02.png"}));
  EXPECT_EQ(testing::ReadImage(dir_ + "/f02.png").at(0, 0)[0], 200);
}

TEST_F(MediaOutTest, RefusesEncodedVideoAMissingFolderAndAFolder) {
  std::unique_ptr<MediaOut> out;
  // Encoded video is the clip render's (video_out.h): refused here rather than half-written.
  Status status = OpenMediaOut(dir_ + "/v.mp4", format_, &out);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(out, nullptr);
  status = OpenMediaOut(dir_ + "/missing/still.png", format_, &out);
  ASSERT_TRUE(status.ok()) << status.message;  // the folder is looked at when the still is written
  status = out->Write(Frame(0, 1, 2, 3));
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.message.find("does not exist"), std::string::npos) << status.message;
  status = OpenMediaOut(dir_, format_, &out);
  EXPECT_FALSE(status.ok());
  // Neither the refusals nor the failed write may leave a file.
  EXPECT_TRUE(ListDir(dir_).empty());
}

}  // namespace
}  // namespace titlefx::studio

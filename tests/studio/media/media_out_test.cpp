/*
 * Drives PNG output end to end in a fresh temporary folder: a target name goes to OpenMediaOut,
 * frames go in through Write, and Finish keeps the result while Abort or destruction discards it.
 * After these steps the tests list the folder and read files back, so leftovers count as failures
 * just as wrong pixels do. The name rules and the encoder are tested without a folder, from tables
 * of cases. Encoder output is decoded by libpng rather than by the project's own code, so an error
 * shared by writer and reader cannot hide.
 */
#include "studio/media/media_out.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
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
    // mkdtemp overwrites the six X's in place, so the name must be a writable array and not a
    // string literal. If it fails, the assertion in SetUp keeps the test body from running with an
    // empty dir_.
    char name[] = "/tmp/titlefx_media_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    // The folder is emptied first because rmdir removes only empty directories. This handles plain
    // files alone: a test that made a subfolder would leave it and the folder behind.
    for (const auto &n : ListDir(dir_)) std::remove((dir_ + "/" + n).c_str());
    rmdir(dir_.c_str());
  }
  // The returned frame borrows pixels_ and owns nothing, so the next call repaints the pixels an
  // earlier frame points to. Write each frame before asking for another. Colours are packed as
  // opaque 32-bit ARGB words: 10, 200, 30 becomes 0xFF0AC81E.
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

// The number's width is a minimum, so 123456 through %04d keeps all six digits. A width needs its
// leading zero (%4d is refused), %% is a literal percent sign, and exactly one number must appear
// in the whole path, folders included.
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

// The extension is matched whatever its case. A PNG name is a sequence only if it holds a number:
// 100%%.png is a still because its percent sign is escaped. A malformed pattern such as a%s.png is
// refused, not taken for a still.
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
    // The kind has no meaning after a refusal, so the kVideo in refused rows is only a filler.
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
  // The whole listing is compared so that a temporary file left beside the target would fail the
  // test.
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
  // In the sequence case both frames have been written in full, yet they must go too: without
  // Finish, a sequence is discarded as a whole.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<MediaOut> out;
    ASSERT_TRUE(OpenMediaOut(dir_ + "/" + c.name, format_, &out).ok());
    for (int i = 0; i < c.frames; ++i) ASSERT_TRUE(out->Write(Frame(i, 1, 2, 3)).ok());
    out.reset();  // destroyed unfinished
    EXPECT_TRUE(ListDir(dir_).empty());
  }
}

TEST_F(MediaOutTest, ASequenceNumbersItsFilesAsTheEffectCountsFrames) {
  std::unique_ptr<MediaOut> out;
  ASSERT_TRUE(OpenMediaOut(dir_ + "/f%02d.png", format_, &out).ok());
  // Reds are 0, 100 and 200, which tells the files apart; a fourth frame's 300 would not fit in
  // the byte.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(out->Write(Frame(i, static_cast<uint8_t>(i * 100), 0, 0)).ok());
  // Before Finish only the number of files is checked; their final names are checked after it.
  EXPECT_TRUE(ListDir(dir_).size() == 3u);
  ASSERT_TRUE(out->Finish().ok());
  EXPECT_EQ(ListDir(dir_), (std::vector<std::string>{"f00.png", "f01.png", "f02.png"}));
  EXPECT_EQ(testing::ReadImage(dir_ + "/f02.png").at(0, 0)[0], 200);
}

// A PNG read back by libpng (which checks every chunk's CRC and the zlib stream's Adler-32) as
// 8-bit RGBA; empty when libpng refuses it.
std::vector<uint8_t> ReadRgba(const std::vector<uint8_t> &bytes, int *width, int *height) {
  // libpng's simplified reader requires a zeroed struct with its version set before the first
  // call. If that call fails, width and height are left untouched, so callers must initialise
  // them.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  std::vector<uint8_t> pixels;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return pixels;
  // The format has to be chosen before the size is computed, since PNG_IMAGE_SIZE derives the
  // bytes per pixel from it.
  image.format = PNG_FORMAT_RGBA;
  pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) pixels.clear();
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  png_image_free(&image);
  return pixels;
}

// PNGs are lossless whatever the rows hold: runs of empty rows of every length (written as
// segments made once), rows with something in them, at the top and the bottom, partial alpha
// kept straight; without alpha, black rows are the empty ones.
TEST(PngEncoding, ReadsBackExactlyWhateverRunsOfEmptyRowsItHolds) {
  struct Case {
    const char *name;
    int width, height;
    bool alpha, rgbaBytes;
    std::vector<int> drawnRows;  // every other row is empty
  };
  // Gaps between drawn rows set the lengths of the empty runs: rows 17 and 82 leave rows 18 to 81,
  // a run of 64.
  const Case cases[] = {
      {"runs of 1, 2, 3, 7, 64 and 100 rows", 37, 190, true, false, {0, 2, 5, 9, 17, 82, 189}},
      {"empty at both ends", 40, 300, true, false, {150, 151, 152}},
      {"nothing drawn", 1920, 40, true, false, {}},
      {"RGBA bytes", 16, 20, true, true, {3, 4, 19}},
      {"without alpha", 33, 70, false, false, {1, 40, 41}},
      {"one pixel", 1, 1, true, false, {0}},
  };
  // The fixed seed gives the same pixels on each run, so a failure can be repeated.
  std::mt19937 random(3);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> pixels(static_cast<size_t>(c.width) * c.height, c.alpha ? 0u : 0xFF000000u);
    for (int y : c.drawnRows) {
      for (int x = 0; x < c.width; ++x) {
        // Every fourth pixel has zero alpha but may keep a random colour, which must survive: an
        // encoder that cleared or premultiplied hidden colours would fail here.
        const uint32_t alpha = c.alpha ? (x % 4 == 0 ? 0u : random() & 0xFFu) : 0xFFu;
        // Every fifth pixel is zero in all four bytes, even without alpha, where the encoder must
        // ignore that byte and the reader must see 255.
        pixels[static_cast<size_t>(y) * c.width + x] = x % 5 == 0 ? 0u : (alpha << 24) | (random() & 0xFFFFFFu);
      }
    }
    OutputFrame frame;
    frame.pixels = pixels.data();
    frame.rowBytes = c.width * 4;
    frame.width = c.width;
    frame.height = c.height;
    frame.pixelFormat = c.rgbaBytes ? k32RGBAPixelFormat : k32ARGBPixelFormat;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(EncodePng(frame, c.alpha, &bytes).ok());
    int width = 0, height = 0;
    const std::vector<uint8_t> read = ReadRgba(bytes, &width, &height);
    // This must stop the test on a mismatch, because the loop below indexes the decoded bytes by
    // the source's pixel count.
    ASSERT_EQ(read.size(), static_cast<size_t>(c.width) * c.height * 4) << "libpng refused it";
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
    size_t wrong = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
      const uint32_t p = pixels[i];
      const auto *b = reinterpret_cast<const uint8_t *>(&p);
      // ARGB channels are taken by shifting the word, RGBA ones by their order in memory, so each
      // format is judged by its own layout.
      const uint8_t want[4] = {
          c.rgbaBytes ? b[0] : static_cast<uint8_t>(p >> 16), c.rgbaBytes ? b[1] : static_cast<uint8_t>(p >> 8),
          c.rgbaBytes ? b[2] : static_cast<uint8_t>(p),
          c.alpha ? (c.rgbaBytes ? b[3] : static_cast<uint8_t>(p >> 24)) : static_cast<uint8_t>(255)};
      // Mismatched pixels are counted, giving one failure per case instead of thousands.
      wrong += std::memcmp(want, &read[i * 4], 4) != 0;
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// A frame of a sequence equal to the one before it is the same file again; the others are their
// own.
TEST_F(MediaOutTest, ASequenceFrameEqualToTheOneBeforeIsTheSameFile) {
  std::unique_ptr<MediaOut> out;
  ASSERT_TRUE(OpenMediaOut(dir_ + "/f%02d.png", format_, &out).ok());
  // Frame 3 equals frame 0 but not frame 2 just before it, so its matching file also shows that
  // encoding the same picture twice gives the same bytes.
  const uint8_t reds[] = {200, 200, 10, 200};
  // Frame refills one buffer of unchanged size, so successive frames share an address. Repeats
  // must be recognised by content: comparing pointers would make frame 2 a copy of frame 1.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(out->Write(Frame(i, reds[i], 0, 0)).ok());
  ASSERT_TRUE(out->Finish().ok());
  const std::string f0 = ReadAll(dir_ + "/f00.png");
  EXPECT_EQ(f0, ReadAll(dir_ + "/f01.png"));
  EXPECT_NE(f0, ReadAll(dir_ + "/f02.png"));
  EXPECT_EQ(f0, ReadAll(dir_ + "/f03.png"));
  for (int i = 0; i < 4; ++i) {
    const std::string name = dir_ + "/f0" + std::to_string(i) + ".png";
    // Equal files could still hold the wrong picture, so the colour is checked as well.
    EXPECT_EQ(testing::ReadImage(name).at(5, 5)[0], reds[i]) << name;
  }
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
  // None of the refusals may leave a file or create the missing folder.
  EXPECT_TRUE(ListDir(dir_).empty());
}

}  // namespace
}  // namespace titlefx::studio

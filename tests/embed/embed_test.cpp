// libtitlefx's C API (embed/titlefx/titlefx.h) from the build tree: the bundle found beside the
// library, settings taken and refused as a project file's, frames equal to the command's, both
// pixel layouts at any stride, the caller's picture under the title, calls that cannot be, and
// handles on several threads.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "titlefx/titlefx.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 180;
const std::string kCommand = TITLEFX_TEST_COMMAND;

using titlefx::testsupport::RunProgram;
using titlefx::testsupport::RunResult;

class TempDir : public titlefx::testsupport::TempDir {
 public:
  TempDir() : titlefx::testsupport::TempDir("titlefx-embed") {}
};

// A handle closed at the end of the scope.
struct Handle {
  Handle() {
    char error[512];
    t = titlefx_open(nullptr, error, sizeof error);
    EXPECT_NE(t, nullptr) << error;
  }
  ~Handle() { titlefx_close(t); }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  titlefx_effect *t = nullptr;
};

std::vector<uint8_t> Solid(uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> p(static_cast<size_t>(kWidth) * kHeight * 4);
  for (size_t i = 0; i < p.size(); i += 4) {
    p[i] = r;
    p[i + 1] = g;
    p[i + 2] = b;
    p[i + 3] = 255;
  }
  return p;
}

// Settings every drawing test uses, as a list of (key, JSON value).
const std::vector<std::pair<const char *, const char *>> kTitle = {
    {"style", "6"}, {"pairs", R"([["Hello", "World"], ["Second", "pair"]])"}, {"color", R"("#FFFF00")"}};

void Apply(titlefx_effect *t, const std::vector<std::pair<const char *, const char *>> &settings) {
  for (const auto &[key, value] : settings) {
    ASSERT_EQ(titlefx_set(t, key, value), TITLEFX_OK) << key << "=" << value << ": " << titlefx_error(t);
  }
}

std::vector<uint8_t> Drawn(titlefx_effect *t, int frame, titlefx_under under,
                           std::vector<uint8_t> picture = Solid(0, 0, 128)) {
  EXPECT_EQ(titlefx_draw(t, frame, picture.data(), kWidth, kHeight, kWidth * 4, TITLEFX_RGBA, under), TITLEFX_OK)
      << titlefx_error(t);
  return picture;
}

TEST(EmbedTest, OpensTheBundleBesideTheLibrary) {
  Handle h;
  ASSERT_NE(h.t, nullptr);
  EXPECT_STREQ(titlefx_version(), TITLEFX_TEST_VERSION);
  EXPECT_STREQ(titlefx_error(h.t), "");
  char error[512];
  titlefx_effect *named = titlefx_open(TITLEFX_TEST_BUNDLE, error, sizeof error);
  EXPECT_NE(named, nullptr) << error;
  titlefx_close(named);
  titlefx_close(nullptr);  // ignored
}

TEST(EmbedTest, ABundleThatCannotBeIsRefusedAtOpen) {
  struct Case {
    const char *path;
    size_t errorSize;
  };
  const Case cases[] = {
      {"/nonexistent/titlefx.so", 512}, {TITLEFX_TEST_NOT_A_BUNDLE, 512}, {"/nonexistent/titlefx.so", 8},
      {"", 512},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.path) + ", " + std::to_string(c.errorSize) + " bytes for the message");
    std::vector<char> error(c.errorSize + 16, 'X');
    titlefx_effect *t = titlefx_open(c.path, error.data(), c.errorSize);
    EXPECT_EQ(t, nullptr);
    titlefx_close(t);
    const std::string message(error.data());
    EXPECT_FALSE(message.empty());
    EXPECT_LT(message.size(), c.errorSize) << "the message ends inside the buffer";
    EXPECT_EQ(error[c.errorSize], 'X') << "nothing written past the buffer";
  }
  EXPECT_EQ(titlefx_open("/nonexistent/titlefx.so", nullptr, 0), nullptr);
}

// What the effect has to say beyond errors: a font family that matches nothing is told once the
// effect begins, and the list begins again with the effect when the settings change.
TEST(EmbedTest, WarningsOfTheEffectAsBegun) {
  Handle h;
  EXPECT_EQ(titlefx_warning(nullptr, 0), nullptr);
  EXPECT_EQ(titlefx_warning(h.t, 0), nullptr) << "nothing begun yet";
  ASSERT_EQ(titlefx_set_text(h.t, "font", "NoSuchFamilyAnywhere"), TITLEFX_OK) << titlefx_error(h.t);
  int frames = 0;
  ASSERT_EQ(titlefx_length(h.t, &frames), TITLEFX_OK) << titlefx_error(h.t);
  const char *first = titlefx_warning(h.t, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(std::string(first).find("NoSuchFamilyAnywhere"), std::string::npos) << first;
  EXPECT_EQ(titlefx_warning(h.t, -1), nullptr);
  EXPECT_EQ(titlefx_warning(h.t, 1000), nullptr);
  ASSERT_EQ(titlefx_set(h.t, "font", "null"), TITLEFX_OK) << titlefx_error(h.t);
  ASSERT_EQ(titlefx_length(h.t, &frames), TITLEFX_OK) << titlefx_error(h.t);
  for (int i = 0; titlefx_warning(h.t, i) != nullptr; ++i) {
    EXPECT_EQ(std::string(titlefx_warning(h.t, i)).find("NoSuchFamilyAnywhere"), std::string::npos)
        << "a warning of the effect before: " << titlefx_warning(h.t, i);
  }
}

// The values a project file takes are taken, and those it refuses are refused, with nothing
// changed: the command, given the same value in a project file, agrees in every row.
TEST(EmbedTest, SettingsAreTakenAndRefusedAsInAProjectFile) {
  struct Case {
    const char *key;
    const char *json;
    bool taken;
  };
  const Case cases[] = {
      {"style", "4", true},
      {"style", "9", false},
      {"style", "2.5", false},
      {"style", R"("two")", false},
      {"speed", "0.25", true},
      {"speed", "2", false},
      {"title", R"("Hello")", true},
      {"title", "42", false},
      {"pairs", R"([["A", "B"], ["C", "D"]])", true},
      {"pairs", "[]", false},
      {"color", R"("#FF8800")", true},
      {"color", R"("red")", false},
      {"tv-safe", "true", true},
      {"tv-safe", R"("yes")", false},
      {"fps", R"("30000/1001")", true},
      {"fps", R"("0")", false},
      {"font", R"("")", false},
      {"no-such-setting", "1", false},
  };
  TempDir dir;
  Handle reference;
  Apply(reference.t, kTitle);
  const std::vector<uint8_t> expected = Drawn(reference.t, 40, TITLEFX_OVER_PICTURE);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + c.json);
    Handle h;
    const int rc = titlefx_set(h.t, c.key, c.json);
    EXPECT_EQ(rc, c.taken ? TITLEFX_OK : TITLEFX_ERROR_SETTING) << titlefx_error(h.t);
    if (!c.taken) {
      EXPECT_NE(std::string(titlefx_error(h.t)), "");
      Apply(h.t, kTitle);
      EXPECT_TRUE(Drawn(h.t, 40, TITLEFX_OVER_PICTURE) == expected) << "a refused value changed the title";
    }
    const std::string project = dir.File("project.json");
    std::ofstream(project) << "{\"" << c.key << "\": " << c.json << "}";
    RunResult info = RunProgram({kCommand, "info", "--project", project});
    EXPECT_EQ(info.exitCode == 0, c.taken) << "the command's word: " << info.err;
  }
  Handle h;
  EXPECT_EQ(titlefx_set(h.t, "style", "not json"), TITLEFX_ERROR_SETTING);
  EXPECT_NE(std::string(titlefx_error(h.t)).find("not a JSON value"), std::string::npos) << titlefx_error(h.t);
  EXPECT_EQ(titlefx_set(h.t, nullptr, "1"), TITLEFX_ERROR_ARGUMENT);
  EXPECT_EQ(titlefx_set(h.t, "style", nullptr), TITLEFX_ERROR_ARGUMENT);
  EXPECT_EQ(titlefx_set_text(h.t, "title", nullptr), TITLEFX_ERROR_ARGUMENT);
  EXPECT_EQ(titlefx_set_text(h.t, "color", "#00FF00"), TITLEFX_OK) << titlefx_error(h.t);
  EXPECT_EQ(titlefx_set_text(h.t, "color", "green"), TITLEFX_ERROR_SETTING);
  // Texts come as a title and a subtitle or as pairs, as in a project file; null forgets a
  // setting given before.
  ASSERT_EQ(titlefx_set(h.t, "pairs", R"([["A", "B"]])"), TITLEFX_OK);
  EXPECT_EQ(titlefx_set_text(h.t, "title", "Hello"), TITLEFX_ERROR_SETTING);
  EXPECT_NE(std::string(titlefx_error(h.t)).find("not both"), std::string::npos) << titlefx_error(h.t);
  ASSERT_EQ(titlefx_set(h.t, "pairs", "null"), TITLEFX_OK) << titlefx_error(h.t);
  EXPECT_EQ(titlefx_set_text(h.t, "title", "Hello"), TITLEFX_OK) << titlefx_error(h.t);
  EXPECT_EQ(titlefx_set(h.t, "no-such-setting", "null"), TITLEFX_ERROR_SETTING);
}

// Over black (no transparency yet), a frame is the frame `titlefx render --frame N` writes, and
// the length is the one `titlefx info` prints.
TEST(EmbedTest, DrawsTheCommandsFrameAndLength) {
  Handle h;
  Apply(h.t, kTitle);
  int frames = 0;
  ASSERT_EQ(titlefx_length(h.t, &frames), TITLEFX_OK) << titlefx_error(h.t);
  EXPECT_EQ(titlefx_length(h.t, nullptr), TITLEFX_ERROR_ARGUMENT);
  TempDir dir;
  const std::vector<std::string> settings = {"--style", "6", "--pair", "Hello", "World", "--pair", "Second", "pair",
                                             "--color", "#FFFF00", "--size", "320x180"};
  const std::string json = dir.File("info.json");
  std::vector<std::string> info = {"sh", "-c", "\"$0\" info --json \"$@\" > " + json, kCommand};
  info.insert(info.end(), settings.begin(), settings.end());
  ASSERT_EQ(RunProgram(info).exitCode, 0);
  std::ifstream in(json);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\"frames\": " + std::to_string(frames)), std::string::npos) << text.str();

  for (int frame : {0, 40, frames / 2, frames - 1}) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const std::vector<uint8_t> drawn = Drawn(h.t, frame, TITLEFX_TRANSPARENT);
    const std::string png = dir.File("frame.png");
    std::vector<std::string> render = {kCommand, "render", "--quiet", "--over-black", "--frame", std::to_string(frame),
                                       "-o", png};
    render.insert(render.end(), settings.begin(), settings.end());
    RunResult r = RunProgram(render);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string raw = dir.File("frame.rgba");
    RunResult convert = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", png, "-f", "rawvideo", "-pix_fmt", "rgba", "-y", raw});
    ASSERT_EQ(convert.exitCode, 0) << convert.err;
    std::ifstream rawIn(raw, std::ios::binary);
    std::vector<uint8_t> command((std::istreambuf_iterator<char>(rawIn)), std::istreambuf_iterator<char>());
    ASSERT_EQ(command.size(), drawn.size());
    EXPECT_TRUE(command == drawn) << "another picture than the command's";
  }
}

// ARGB words at a stride with room to spare draw the same pixels as packed RGBA bytes, and the
// bytes between rows stay as they were.
TEST(EmbedTest, BothLayoutsAtAnyStride) {
  Handle h;
  Apply(h.t, kTitle);
  const std::vector<uint8_t> rgba = Drawn(h.t, 40, TITLEFX_OVER_PICTURE);
  for (int extra : {0, 4, 36}) {
    SCOPED_TRACE("stride " + std::to_string(kWidth * 4 + extra));
    const int stride = kWidth * 4 + extra;
    std::vector<uint8_t> buffer(static_cast<size_t>(stride) * kHeight, 0x5A);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const uint32_t navy = 0xFF000080u;
        std::memcpy(&buffer[static_cast<size_t>(y) * stride + x * 4], &navy, 4);
      }
    }
    ASSERT_EQ(titlefx_draw(h.t, 40, buffer.data(), kWidth, kHeight, stride, TITLEFX_ARGB, TITLEFX_OVER_PICTURE),
              TITLEFX_OK)
        << titlefx_error(h.t);
    size_t differ = 0, padding = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        uint32_t word = 0;
        std::memcpy(&word, &buffer[static_cast<size_t>(y) * stride + x * 4], 4);
        const uint8_t *p = &rgba[(static_cast<size_t>(y) * kWidth + x) * 4];
        const uint32_t expected = static_cast<uint32_t>(p[3]) << 24 | static_cast<uint32_t>(p[0]) << 16 |
                                  static_cast<uint32_t>(p[1]) << 8 | p[2];
        if (word != expected) ++differ;
      }
      for (int i = kWidth * 4; i < stride; ++i) {
        if (buffer[static_cast<size_t>(y) * stride + i] != 0x5A) ++padding;
      }
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(padding, 0u);
  }
}

// The caller's picture is the video under the title: away from the texts it is unchanged.
TEST(EmbedTest, TheTitleOverTheCallersPicture) {
  Handle h;
  Apply(h.t, kTitle);
  const std::vector<uint8_t> picture = Solid(200, 40, 10);
  const std::vector<uint8_t> over = Drawn(h.t, 40, TITLEFX_OVER_PICTURE, picture);
  const std::vector<uint8_t> black = Drawn(h.t, 40, TITLEFX_TRANSPARENT, picture);
  size_t unchanged = 0, changed = 0;
  for (size_t i = 0; i < over.size(); i += 4) {
    if (std::memcmp(&over[i], &picture[i], 4) == 0) ++unchanged;
    else ++changed;
  }
  EXPECT_GT(unchanged, over.size() / 4 * 8 / 10) << "most of the picture stays";
  EXPECT_GT(changed, 100u) << "the title is drawn";
  EXPECT_EQ(std::memcmp(&over[0], &picture[0], 4), 0) << "the corner";
  EXPECT_EQ(black[0], 0);
  EXPECT_EQ(black[3], 255);
  // The "over-black" setting drops the picture as TRANSPARENT does; the picture that was under
  // the title before comes back when it is forgotten.
  ASSERT_EQ(titlefx_set(h.t, "over-black", "true"), TITLEFX_OK) << titlefx_error(h.t);
  EXPECT_TRUE(Drawn(h.t, 40, TITLEFX_OVER_PICTURE, picture) == black);
  ASSERT_EQ(titlefx_set(h.t, "over-black", "null"), TITLEFX_OK) << titlefx_error(h.t);
  EXPECT_TRUE(Drawn(h.t, 40, TITLEFX_OVER_PICTURE, picture) == over);
}

// Calls that cannot be answer an error and leave the picture alone.
// Over a picture kept apart, as a filter draws from its input into its output: the frame is the
// one drawn over that picture in place, the picture stays as it was, at any stride; a picture
// that shares memory with the one drawn into is read as it was before the call.
TEST(EmbedTest, OverAPictureKeptApart) {
  Handle h;
  Apply(h.t, kTitle);
  // A picture with detail, so that a misplaced row shows.
  std::vector<uint8_t> picture = Solid(200, 40, 10);
  for (size_t i = 0; i < picture.size(); i += 4) picture[i + 1] = static_cast<uint8_t>(i / 4 % 251);
  const std::vector<uint8_t> expected = Drawn(h.t, 40, TITLEFX_OVER_PICTURE, picture);
  const ptrdiff_t row = kWidth * 4;
  for (const ptrdiff_t underStride : {row, row + 64}) {
    SCOPED_TRACE("rows of the picture under " + std::to_string(underStride) + " bytes apart");
    std::vector<uint8_t> under(static_cast<size_t>(underStride) * kHeight, 0xEE);
    for (int y = 0; y < kHeight; ++y) {
      std::memcpy(under.data() + underStride * y, picture.data() + row * y, static_cast<size_t>(row));
    }
    const std::vector<uint8_t> before = under;
    std::vector<uint8_t> out(picture.size(), 0x55);
    ASSERT_EQ(titlefx_draw_over(h.t, 40, under.data(), underStride, out.data(), kWidth, kHeight, row, TITLEFX_RGBA),
              TITLEFX_OK)
        << titlefx_error(h.t);
    EXPECT_TRUE(out == expected) << "another frame than the one drawn in place";
    EXPECT_TRUE(under == before) << "the picture under the title was changed";
  }
  // The picture under and the one drawn into the same buffer, and overlapping by a row.
  std::vector<uint8_t> same = picture;
  ASSERT_EQ(titlefx_draw_over(h.t, 40, same.data(), row, same.data(), kWidth, kHeight, row, TITLEFX_RGBA), TITLEFX_OK);
  EXPECT_TRUE(same == expected);
  // Drawn one row below the picture under it, in the same memory.
  std::vector<uint8_t> shared(picture.size() + static_cast<size_t>(row));
  std::memcpy(shared.data(), picture.data(), picture.size());
  ASSERT_EQ(titlefx_draw_over(h.t, 40, shared.data(), row, shared.data() + row, kWidth, kHeight, row, TITLEFX_RGBA),
            TITLEFX_OK);
  EXPECT_EQ(std::memcmp(shared.data() + row, expected.data(), expected.size()), 0);
  // What cannot be: nothing under, rows of the picture under too close.
  std::vector<uint8_t> out(picture.size(), 0x55);
  const std::vector<uint8_t> untouched = out;
  EXPECT_EQ(titlefx_draw_over(h.t, 40, nullptr, row, out.data(), kWidth, kHeight, row, TITLEFX_RGBA),
            TITLEFX_ERROR_ARGUMENT);
  EXPECT_EQ(titlefx_draw_over(h.t, 40, picture.data(), row - 4, out.data(), kWidth, kHeight, row, TITLEFX_RGBA),
            TITLEFX_ERROR_ARGUMENT);
  EXPECT_NE(std::string(titlefx_error(h.t)).find("stride"), std::string::npos) << titlefx_error(h.t);
  EXPECT_EQ(titlefx_draw_over(nullptr, 40, picture.data(), row, out.data(), kWidth, kHeight, row, TITLEFX_RGBA),
            TITLEFX_ERROR_ARGUMENT);
  EXPECT_TRUE(out == untouched);
}

TEST(EmbedTest, CallsThatCannotBeLeaveThePictureAlone) {
  Handle h;
  Apply(h.t, kTitle);
  int frames = 0;
  ASSERT_EQ(titlefx_length(h.t, &frames), TITLEFX_OK);
  std::vector<uint8_t> buffer = Solid(1, 2, 3);
  const std::vector<uint8_t> before = buffer;
  struct Case {
    const char *name;
    int frame;
    void *pixels;
    int width, height;
    ptrdiff_t stride;
    int format, under;
    int expected;
  };
  uint8_t *p = buffer.data();
  const Case cases[] = {
      {"before the first frame", -1, p, kWidth, kHeight, kWidth * 4, TITLEFX_RGBA, TITLEFX_OVER_PICTURE, TITLEFX_ERROR_FRAME},
      {"past the last frame", frames, p, kWidth, kHeight, kWidth * 4, TITLEFX_RGBA, TITLEFX_OVER_PICTURE, TITLEFX_ERROR_FRAME},
      {"no picture", 0, nullptr, kWidth, kHeight, kWidth * 4, TITLEFX_RGBA, TITLEFX_OVER_PICTURE, TITLEFX_ERROR_ARGUMENT},
      {"too narrow", 0, p, 8, kHeight, kWidth * 4, TITLEFX_RGBA, TITLEFX_OVER_PICTURE, TITLEFX_ERROR_ARGUMENT},
      {"too tall", 0, p, kWidth, 9000, kWidth * 4, TITLEFX_RGBA, TITLEFX_OVER_PICTURE, TITLEFX_ERROR_ARGUMENT},
      {"a stride short of a row", 0, p, kWidth, kHeight, kWidth * 4 - 4, TITLEFX_RGBA, TITLEFX_OVER_PICTURE, TITLEFX_ERROR_ARGUMENT},
      {"a stride of odd bytes", 0, p, kWidth, kHeight / 2, kWidth * 4 + 2, TITLEFX_RGBA, TITLEFX_OVER_PICTURE, TITLEFX_ERROR_ARGUMENT},
      {"a negative stride", 0, p, kWidth, kHeight, -kWidth * 4, TITLEFX_RGBA, TITLEFX_OVER_PICTURE, TITLEFX_ERROR_ARGUMENT},
      {"an unknown format", 0, p, kWidth, kHeight, kWidth * 4, 7, TITLEFX_OVER_PICTURE, TITLEFX_ERROR_ARGUMENT},
      {"an unknown under", 0, p, kWidth, kHeight, kWidth * 4, TITLEFX_RGBA, 5, TITLEFX_ERROR_ARGUMENT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(titlefx_draw(h.t, c.frame, c.pixels, c.width, c.height, c.stride, static_cast<titlefx_format>(c.format),
                           static_cast<titlefx_under>(c.under)),
              c.expected);
    EXPECT_NE(std::string(titlefx_error(h.t)), "");
    EXPECT_TRUE(buffer == before);
  }
  EXPECT_EQ(titlefx_draw(nullptr, 0, p, kWidth, kHeight, kWidth * 4, TITLEFX_RGBA, TITLEFX_OVER_PICTURE),
            TITLEFX_ERROR_ARGUMENT);
  EXPECT_EQ(titlefx_length(nullptr, &frames), TITLEFX_ERROR_ARGUMENT);
  EXPECT_EQ(titlefx_set(nullptr, "style", "2"), TITLEFX_ERROR_ARGUMENT);
  EXPECT_NE(std::string(titlefx_error(nullptr)), "");
  // Every title empty: nothing to show, told as a setting.
  Handle empty;
  ASSERT_EQ(titlefx_set(empty.t, "pairs", R"([["", ""]])"), TITLEFX_OK);
  EXPECT_EQ(titlefx_length(empty.t, &frames), TITLEFX_ERROR_SETTING);
  EXPECT_NE(std::string(titlefx_error(empty.t)).find("nothing to show"), std::string::npos) << titlefx_error(empty.t);
  // The handle still draws once the settings are fine again.
  ASSERT_EQ(titlefx_set(empty.t, "pairs", R"([["Back", ""]])"), TITLEFX_OK) << titlefx_error(empty.t);
  EXPECT_EQ(titlefx_length(empty.t, &frames), TITLEFX_OK) << titlefx_error(empty.t);
}

// All the settings given are one layer, as one command line: the order they come in is not
// what decides, and a title given after a subtitle keeps the subtitle.
TEST(EmbedTest, SettingsInAnyOrder) {
  Handle a, b;
  ASSERT_EQ(titlefx_set_text(a.t, "title", "Hello"), TITLEFX_OK);
  ASSERT_EQ(titlefx_set_text(a.t, "subtitle", "World"), TITLEFX_OK);
  ASSERT_EQ(titlefx_set_text(b.t, "subtitle", "World"), TITLEFX_OK);
  ASSERT_EQ(titlefx_set_text(b.t, "title", "Hello"), TITLEFX_OK);
  const std::vector<uint8_t> first = Drawn(a.t, 40, TITLEFX_TRANSPARENT);
  EXPECT_TRUE(first == Drawn(b.t, 40, TITLEFX_TRANSPARENT));
  Handle titleOnly;
  ASSERT_EQ(titlefx_set_text(titleOnly.t, "title", "Hello"), TITLEFX_OK);
  ASSERT_EQ(titlefx_set_text(titleOnly.t, "subtitle", ""), TITLEFX_OK);
  EXPECT_FALSE(first == Drawn(titleOnly.t, 40, TITLEFX_TRANSPARENT)) << "the subtitle is drawn";
}

// Handles on threads of their own draw what one handle draws alone; one handle shared by two
// threads takes turns and draws the same.
TEST(EmbedTest, HandlesOnSeveralThreads) {
  Handle alone;
  Apply(alone.t, kTitle);
  std::vector<std::vector<uint8_t>> expected;
  for (int frame = 20; frame < 60; frame += 10) expected.push_back(Drawn(alone.t, frame, TITLEFX_OVER_PICTURE));

  Handle shared;
  Apply(shared.t, kTitle);
  std::vector<int> wrong(6, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      std::unique_ptr<Handle> own;
      titlefx_effect *t = shared.t;
      if (i < 4) {
        own = std::make_unique<Handle>();
        t = own->t;
        for (const auto &[key, value] : kTitle) titlefx_set(t, key, value);
      }
      for (int round = 0; round < 2; ++round) {
        for (size_t k = 0; k < expected.size(); ++k) {
          std::vector<uint8_t> picture = Solid(0, 0, 128);
          const int rc = titlefx_draw(t, 20 + static_cast<int>(k) * 10, picture.data(), kWidth, kHeight, kWidth * 4,
                                      TITLEFX_RGBA, TITLEFX_OVER_PICTURE);
          if (rc != TITLEFX_OK || picture != expected[k]) ++wrong[i];
        }
      }
    });
  }
  for (std::thread &t : threads) t.join();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(wrong[i], 0) << "thread " << i;
}

}  // namespace

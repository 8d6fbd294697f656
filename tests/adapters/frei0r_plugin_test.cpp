// The built plug-ins loaded with dlopen and called through their frei0r entry points, as a frei0r
// host calls them, on small frames. This program calls f0r_update itself, so the time is seconds.
#include "tests/adapters/frei0r_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// LeakSanitizer of this toolchain misreads the dynamic thread-local storage of libraries that
// arrive with a dlopen after threads have started (the drawing layer's current port, the host's
// current call) and crashes at exit. It is told not to scan thread-local storage; whatever a
// thread-local pointer alone kept would then be reported, never hidden. What glibc and GLib keep
// for each thread is theirs.
extern "C" const char *__lsan_default_options() { return "use_tls=0"; }
extern "C" const char *__lsan_default_suppressions() {
  return "leak:_dl_resize_dtv\n"
         "leak:libglib-2.0.so\n";
}

namespace titlefx::frei0rtest {
namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 96;
constexpr double kFps = 30;
const Rgba kBlue = {0x20, 0x50, 0x80, 0xFF};
const Rgba kBlack = {0, 0, 0, 0xFF};
const Rgba kYellow = {0xFF, 0xFF, 0, 0xFF};  // the text colour the tests choose

double Time(int frame) { return frame / kFps; }

class Frei0rPluginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    filter_ = new Plugin(FilterPath());
    source_ = new Plugin(SourcePath());
  }
  static void TearDownTestSuite() {
    delete filter_;
    delete source_;
    filter_ = source_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(filter_->loaded()) << FilterPath() << ": " << filter_->error();
    ASSERT_TRUE(source_->loaded()) << SourcePath() << ": " << source_->error();
  }

  // A short effect (speed 0, hang 0: 30 frames, fading in over 10, holding, fading out).
  static void Short(PluginInstance &instance) {
    instance.Set("speed", 0.0);
    instance.Set("hang", 0.0);
    instance.Set("font-size", 1.0);
    instance.Set("color", f0r_param_color_t{1.0f, 1.0f, 0.0f});
  }

  static Plugin *filter_;
  static Plugin *source_;
};

Plugin *Frei0rPluginTest::filter_ = nullptr;
Plugin *Frei0rPluginTest::source_ = nullptr;

TEST_F(Frei0rPluginTest, DescribesItselfAsAFilterAndASource) {
  f0r_plugin_info_t info{};
  filter_->getPluginInfo(&info);
  EXPECT_STREQ(info.name, "titlefx");
  EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
  EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
  const int filterParams = info.num_params;
  source_->getPluginInfo(&info);
  EXPECT_STREQ(info.name, "titlefx_src");
  EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_SOURCE);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
  // The same parameters in the same order, so that FFmpeg's positional lists mean the same.
  ASSERT_EQ(info.num_params, filterParams);
  const char *expected[] = {"project", "style", "title", "subtitle", "pairs", "speed", "hang", "font-size",
                            "font", "color", "shadow", "tv-safe", "over-black", "start", "fps"};
  ASSERT_EQ(filterParams, static_cast<int>(std::size(expected)));
  for (int i = 0; i < filterParams; ++i) {
    f0r_param_info_t a{}, b{};
    filter_->getParamInfo(&a, i);
    source_->getParamInfo(&b, i);
    EXPECT_STREQ(a.name, expected[i]);
    EXPECT_STREQ(a.name, b.name);
    EXPECT_EQ(a.type, b.type);
    EXPECT_NE(a.explanation, nullptr);
  }
}

TEST_F(Frei0rPluginTest, ParametersReadBackAsSet) {
  PluginInstance instance(*filter_, kWidth, kHeight);
  ASSERT_NE(instance.get(), nullptr);
  EXPECT_EQ(instance.GetString("style"), "2");
  EXPECT_EQ(instance.GetString("title"), "Title");
  EXPECT_EQ(instance.GetDouble("speed"), 0.5);
  EXPECT_EQ(instance.GetDouble("tv-safe"), 0.0);
  instance.Set("style", std::string("7"));
  instance.Set("title", std::string("Größe ✓"));
  instance.Set("speed", 0.25);
  instance.Set("tv-safe", 1.0);
  instance.Set("shadow", f0r_param_color_t{0.0f, 1.0f, 0.0f});
  EXPECT_EQ(instance.GetString("style"), "7");
  EXPECT_EQ(instance.GetString("title"), "Größe ✓");
  EXPECT_EQ(instance.GetString("subtitle"), "");
  EXPECT_EQ(instance.GetDouble("speed"), 0.25);
  EXPECT_EQ(instance.GetDouble("tv-safe"), 1.0);
  EXPECT_EQ(instance.GetColor("shadow").g, 1.0f);
  // A refused value leaves the one in use.
  instance.Set("style", std::string("12"));
  EXPECT_EQ(instance.GetString("style"), "7");
}

TEST_F(Frei0rPluginTest, FramesOutsideTheEffectPassTheVideoThrough) {
  PluginInstance instance(*filter_, kWidth, kHeight);
  Short(instance);
  instance.Set("start", std::string("1"));
  const Picture in = Solid(kWidth, kHeight, kBlue);
  // Before the start, after the 30 frames, and far away.
  for (double t : {0.0, 0.9, 1.0 + 30 / kFps, 2.5, 1e6, -5.0}) {
    SCOPED_TRACE(t);
    Picture out = instance.Update(t, &in);
    EXPECT_EQ(out.bytes, in.bytes);
  }
  // Inside it the title is drawn.
  Picture inside = instance.Update(1.0 + 15 / kFps, &in);
  EXPECT_GT(Compare(inside, in, 0).pixelsOver, 0);
}

TEST_F(Frei0rPluginTest, TheSourceGivesBlackOutsideTheEffectAndATitleInside) {
  PluginInstance instance(*source_, kWidth, kHeight);
  ASSERT_NE(instance.get(), nullptr);
  Short(instance);
  const Picture black = Solid(kWidth, kHeight, kBlack);
  EXPECT_EQ(instance.Update(Time(45), nullptr).bytes, black.bytes);
  EXPECT_EQ(instance.Update(-1, nullptr).bytes, black.bytes);
  Picture inside = instance.Update(Time(15), nullptr);
  // Yellow text on black, centred: text rows in the middle, the top and bottom rows black.
  EXPECT_GT(CountNear(inside, kYellow, 100), 20);
  RowSpan rows = RowsDifferentFrom(inside, kBlack, 0);
  ASSERT_GE(rows.first, 0);
  EXPECT_GT(rows.first, kHeight / 8);
  EXPECT_LT(rows.last, kHeight - kHeight / 8);
  for (size_t i = 3; i < inside.bytes.size(); i += 4) ASSERT_EQ(inside.bytes[i], 255) << "opaque";
}

TEST_F(Frei0rPluginTest, TheTitleLiesInTheMiddleOverTheVideo) {
  PluginInstance instance(*filter_, kWidth, kHeight);
  Short(instance);
  instance.Set("title", std::string("Hello"));
  instance.Set("subtitle", std::string("World"));
  const Picture in = Solid(kWidth, kHeight, kBlue);
  Picture out = instance.Update(Time(15), &in);
  RowSpan rows = RowsDifferentFrom(out, kBlue, 2);
  ASSERT_GE(rows.first, 0);
  // The title sits above the middle line and the subtitle below it.
  EXPECT_LT(rows.first, kHeight / 2);
  EXPECT_GT(rows.last, kHeight / 2);
  EXPECT_GT(CountNear(out, kYellow, 100, 0, 0, kWidth, kHeight / 2), 10);
  EXPECT_GT(CountNear(out, kYellow, 100, 0, kHeight / 2, kWidth, kHeight), 10);
  // Everything far from the texts is the video's own colour.
  EXPECT_EQ(CountNear(out, kBlue, 0, 0, 0, kWidth, 4), kWidth * 4);
  EXPECT_EQ(CountNear(out, kBlue, 0, 0, kHeight - 4, kWidth, kHeight), kWidth * 4);
  // Over black, the video is gone.
  instance.Set("over-black", 1.0);
  Picture overBlack = instance.Update(Time(15), &in);
  EXPECT_EQ(CountNear(overBlack, kBlue, 0), 0);
  EXPECT_EQ(CountNear(overBlack, kBlack, 0, 0, 0, kWidth, 4), kWidth * 4);
}

TEST_F(Frei0rPluginTest, AChangedParameterTakesEffectOnTheNextFrame) {
  const Picture in = Solid(kWidth, kHeight, kBlue);
  auto fresh = [&](const std::string &title, const std::string &style) {
    PluginInstance one(*filter_, kWidth, kHeight);
    Short(one);
    one.Set("style", style);
    one.Set("title", title);
    return one.Update(Time(15), &in);
  };
  PluginInstance instance(*filter_, kWidth, kHeight);
  Short(instance);
  instance.Set("title", std::string("First"));
  const Picture first = instance.Update(Time(15), &in);
  EXPECT_EQ(first.bytes, fresh("First", "2").bytes);
  instance.Set("title", std::string("Second"));
  const Picture second = instance.Update(Time(15), &in);
  EXPECT_NE(second.bytes, first.bytes);
  EXPECT_EQ(second.bytes, fresh("Second", "2").bytes);
  instance.Set("style", std::string("4"));
  EXPECT_EQ(instance.Update(Time(15), &in).bytes, fresh("Second", "4").bytes);
  // Setting the same values again, as MLT does before every frame, changes nothing.
  instance.Set("style", std::string("4"));
  instance.Set("title", std::string("Second"));
  EXPECT_EQ(instance.Update(Time(15), &in).bytes, fresh("Second", "4").bytes);
}

TEST_F(Frei0rPluginTest, DrawingInPlaceGivesTheSamePicture) {
  PluginInstance a(*filter_, kWidth, kHeight);
  Short(a);
  const Picture in = Solid(kWidth, kHeight, kBlue);
  const Picture apart = a.Update(Time(12), &in);
  std::vector<uint32_t> buffer(static_cast<size_t>(kWidth) * kHeight);
  std::memcpy(buffer.data(), in.bytes.data(), in.bytes.size());
  filter_->update(a.get(), Time(12), buffer.data(), buffer.data());
  EXPECT_EQ(std::memcmp(buffer.data(), apart.bytes.data(), apart.bytes.size()), 0);
}

TEST_F(Frei0rPluginTest, InstancesOnSeveralThreadsDrawAsOneDoes) {
  const Picture in = Solid(kWidth, kHeight, kBlue);
  std::vector<Picture> expected;
  {
    PluginInstance one(*filter_, kWidth, kHeight);
    Short(one);
    for (int f = 0; f < 30; f += 3) expected.push_back(one.Update(Time(f), &in));
  }
  std::vector<std::vector<Picture>> got(4);
  std::vector<std::thread> threads;
  for (auto &pictures : got) {
    threads.emplace_back([&, out = &pictures] {
      PluginInstance mine(*filter_, kWidth, kHeight);
      Short(mine);
      for (int f = 0; f < 30; f += 3) out->push_back(mine.Update(Time(f), &in));
    });
  }
  for (auto &t : threads) t.join();
  for (const auto &pictures : got) {
    ASSERT_EQ(pictures.size(), expected.size());
    for (size_t i = 0; i < pictures.size(); ++i) EXPECT_EQ(pictures[i].bytes, expected[i].bytes) << i;
  }
}

TEST_F(Frei0rPluginTest, SizesItCannotDrawPassTheVideoThrough) {
  EXPECT_EQ(filter_->construct(0, 16), nullptr);
  EXPECT_EQ(filter_->construct(16, 0), nullptr);
  PluginInstance tiny(*filter_, 4, 4);
  ASSERT_NE(tiny.get(), nullptr);
  const Picture in = Solid(4, 4, kBlue);
  EXPECT_EQ(tiny.Update(Time(15), &in).bytes, in.bytes);
}

// Every size outside the command's is refused with the same line, which names the command's
// limits; the sizes at the limits draw.
TEST_F(Frei0rPluginTest, OneSizeLimitOneMessage) {
  struct Case {
    int width, height;
    bool draws;
  };
  const Case cases[] = {
      {7, 7, false},   {8, 8, false},   {15, 176, false}, {320, 15, false},
      {16, 16, true},  {16, 176, true}, {8193, 16, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    testing::internal::CaptureStderr();
    {
      PluginInstance instance(*filter_, c.width, c.height);
      ASSERT_NE(instance.get(), nullptr);
      Short(instance);
      if (c.width * c.height <= 320 * 176) {
        const Picture in = Solid(c.width, c.height, kBlue);
        const Picture out = instance.Update(Time(15), &in);
        EXPECT_EQ(out.bytes == in.bytes, !c.draws);
      }
    }
    const std::string errors = testing::internal::GetCapturedStderr();
    const std::string expected = "titlefx: frames of " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                                 " are outside the sizes titlefx draws (16 to 8192 pixels a side); the video "
                                 "passes unchanged\n";
    if (c.draws) {
      EXPECT_EQ(errors.find("outside the sizes"), std::string::npos) << errors;
    } else {
      EXPECT_EQ(errors, expected);
    }
  }
}

// A plug-in without its bundle beside it says so and leaves the video as it was.
TEST_F(Frei0rPluginTest, WithoutTheBundleTheVideoPassesUnchanged) {
  TempDir dir;
  const std::string folder = dir.File("frei0r-1");
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(FilterPath(), folder + "/titlefx.so");
  Plugin alone(folder + "/titlefx.so");
  ASSERT_TRUE(alone.loaded()) << alone.error();
  PluginInstance instance(alone, kWidth, kHeight);
  ASSERT_NE(instance.get(), nullptr);
  Short(instance);
  const Picture in = Solid(kWidth, kHeight, kBlue);
  testing::internal::CaptureStderr();
  const Picture first = instance.Update(Time(15), &in);
  const Picture second = instance.Update(Time(16), &in);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(first.bytes, in.bytes);
  EXPECT_EQ(second.bytes, in.bytes);
  EXPECT_NE(errors.find("the titlefx bundle is not at " + dir.path()), std::string::npos) << errors;
  // Said once, not on every frame.
  EXPECT_EQ(errors.find("bundle", errors.find("bundle") + 30), std::string::npos) << errors;
}

// Settings the host refuses (no text at all) are said once; the video stays as it was until a
// parameter changes, and the next good settings draw again.
TEST_F(Frei0rPluginTest, NothingToShowPassesTheVideoThroughUntilAChange) {
  PluginInstance instance(*filter_, kWidth, kHeight);
  Short(instance);
  instance.Set("title", std::string(""));
  instance.Set("subtitle", std::string(""));
  const Picture in = Solid(kWidth, kHeight, kBlue);
  testing::internal::CaptureStderr();
  EXPECT_EQ(instance.Update(Time(15), &in).bytes, in.bytes);
  EXPECT_EQ(instance.Update(Time(16), &in).bytes, in.bytes);
  const std::string errors = testing::internal::GetCapturedStderr();
  const size_t at = errors.find("nothing to show");
  EXPECT_NE(at, std::string::npos) << errors;
  EXPECT_EQ(errors.find("nothing to show", at + 1), std::string::npos) << "once: " << errors;
  instance.Set("subtitle", std::string("Back"));
  EXPECT_NE(instance.Update(Time(17), &in).bytes, in.bytes);
}

// A font family that matches nothing is said once, and the default face draws. A font given and
// then cleared leaves no trace: the frame is a fresh instance's.
TEST_F(Frei0rPluginTest, FontsGivenAndClearedAndOneThatMatchesNothing) {
  const Picture in = Solid(kWidth, kHeight, kBlue);
  PluginInstance fresh(*filter_, kWidth, kHeight);
  Short(fresh);
  const Picture plain = fresh.Update(Time(15), &in);

  PluginInstance instance(*filter_, kWidth, kHeight);
  Short(instance);
  instance.Set("font", std::string("NoSuchFamilyAnywhere"));
  testing::internal::CaptureStderr();
  const Picture unmatched = instance.Update(Time(15), &in);
  instance.Update(Time(16), &in);
  const std::string errors = testing::internal::GetCapturedStderr();
  const size_t at = errors.find("no font matches \"NoSuchFamilyAnywhere\"");
  EXPECT_NE(at, std::string::npos) << errors;
  EXPECT_EQ(errors.find("NoSuchFamilyAnywhere", at + 30), std::string::npos) << "once: " << errors;
  EXPECT_EQ(unmatched.bytes, plain.bytes) << "the default face";

  instance.Set("font", std::string("DejaVu Serif"));
  EXPECT_NE(instance.Update(Time(15), &in).bytes, plain.bytes) << "the serif face";
  instance.Set("font", std::string(""));
  EXPECT_EQ(instance.Update(Time(15), &in).bytes, plain.bytes) << "the font cleared";
}

// The in-process host against the command: the same settings and frame give the same picture.
TEST_F(Frei0rPluginTest, FramesMatchTheCommandsRender) {
  struct Case {
    const char *style;
    int frame;
  };
  const Case cases[] = {{"2", 15}, {"1", 5}, {"4", 8}, {"6", 40}};
  TempDir dir;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string("style ") + c.style + " frame " + std::to_string(c.frame));
    const std::string png = dir.File(std::string("s") + c.style + "-" + std::to_string(c.frame) + ".png");
    RunResult r = RunProgram({CommandPath(), "render", "--quiet", "--style", c.style, "--pair", "Hello", "World",
                       "--pair", "Second", "pair", "--speed", "0", "--hang", "0", "--font-size", "1", "--color", "#FFFF00",
                       "--size", std::to_string(kWidth) + "x" + std::to_string(kHeight), "--fps", "30",
                       "--frame", std::to_string(c.frame), "-o", png});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Picture expected = ReadPng(png);
    PluginInstance instance(*filter_, kWidth, kHeight);
    Short(instance);
    instance.Set("style", std::string(c.style));
    instance.Set("title", std::string("Hello"));
    instance.Set("subtitle", std::string("World"));
    instance.Set("pairs", std::string("Second~pair"));
    const Picture black = Solid(kWidth, kHeight, kBlack);
    const Picture got = instance.Update(Time(c.frame), &black);
    Difference d = Compare(got, expected, 2);
    EXPECT_EQ(d.pixelsOver, 0) << "largest difference " << d.maxChannel;
    EXPECT_GT(Compare(got, black, 0).pixelsOver, 0) << "the frame shows a title";
  }
}

}  // namespace
}  // namespace titlefx::frei0rtest

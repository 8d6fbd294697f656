// Drawing over nothing: the canvas's straight-alpha blends against a plain reference, the
// transparent frame source, and the real bundle's title over transparent frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "studio/hosting/canvas.h"
#include "studio/hosting/session.h"
#include "studio/hosting/transparent_frame_source.h"

namespace titlefx::studio {
namespace {

struct Pixel {
  double r = 0, g = 0, b = 0, a = 0;  // straight colour 0..255, alpha 0..1
};

// Porter-Duff "over" in straight alpha, in doubles: the reference the canvas must match.
Pixel Over(const Pixel &d, double r, double g, double b, double a) {
  Pixel out;
  out.a = a + d.a * (1 - a);
  if (out.a <= 0) return d;
  out.r = (r * a + d.r * d.a * (1 - a)) / out.a;
  out.g = (g * a + d.g * d.a * (1 - a)) / out.a;
  out.b = (b * a + d.b * d.a * (1 - a)) / out.a;
  return out;
}

class World {
 public:
  World(int width, int height) {
    Rect bounds = {0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)};
    EXPECT_EQ(NewGWorld(&world_, 32, &bounds, nullptr, nullptr, 0), noErr);
    TransparentFrameSource::Clear(world_);
  }
  ~World() { DisposeGWorld(world_); }
  GWorldPtr get() const { return world_; }
  // The pixel's channels as stored: r, g, b, a.
  void At(int x, int y, int out[4]) const {
    Canvas c(world_);
    const Rgb8 rgb = c.PixelAt(x, y);
    int32_t rowBytes = 0;
    const auto *base = static_cast<const uint8_t *>(TitlefxGetPixels(world_, &rowBytes));
    uint32_t word = 0;
    std::memcpy(&word, base + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) * 4, 4);
    out[0] = rgb.r;
    out[1] = rgb.g;
    out[2] = rgb.b;
    out[3] = static_cast<int>(word >> 24);  // native ARGB word
  }

 private:
  GWorldPtr world_ = nullptr;
};

TEST(AlphaTest, OverNothingTheDrawnColourStandsWithItsCoverageAsAlpha) {
  struct Case {
    const char *what;
    int alpha;  // box alpha, or a coverage at full opacity
    bool box;
  } cases[] = {
      {"a half box", 127, true}, {"a faint box", 3, true}, {"a box", 255, true},
      {"an edge of text", 64, false}, {"the core of text", 255, false}, {"a faint edge", 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    World world(4, 4);
    Canvas canvas(world.get());
    const Rgb8 colour = {200, 100, 50};
    if (c.box) {
      canvas.BlendRect(1, 1, 3, 3, colour, c.alpha);
    } else {
      const uint8_t coverage[4] = {static_cast<uint8_t>(c.alpha), static_cast<uint8_t>(c.alpha),
                                   static_cast<uint8_t>(c.alpha), static_cast<uint8_t>(c.alpha)};
      canvas.BlendCoverage(1, 1, coverage, 2, 2, 2, colour, 255);
    }
    int got[4];
    world.At(2, 2, got);
    EXPECT_EQ(got[0], 200);  // not darkened toward the transparent pixel's black
    EXPECT_EQ(got[1], 100);
    EXPECT_EQ(got[2], 50);
    EXPECT_EQ(got[3], c.alpha);
    world.At(0, 0, got);
    EXPECT_EQ(got[3], 0);  // nothing drawn: nothing there
  }
}

TEST(AlphaTest, EveryBlendMatchesStraightAlphaOverInTheReference) {
  // Seeded sequences of boxes, coverages and text-over-shadow layers on one pixel that starts
  // transparent, each step against the reference in doubles.
  std::mt19937 random(16);
  std::uniform_int_distribution<int> byte(0, 255), kind(0, 3);
  for (int sequence = 0; sequence < 400; ++sequence) {
    World world(1, 1);
    Canvas canvas(world.get());
    Pixel want;
    for (int step = 0; step < 5; ++step) {
      SCOPED_TRACE("sequence " + std::to_string(sequence) + " step " + std::to_string(step));
      const Rgb8 colour = {static_cast<uint8_t>(byte(random)), static_cast<uint8_t>(byte(random)),
                           static_cast<uint8_t>(byte(random))};
      const int k = kind(random);
      if (k == 0) {
        const int alpha = byte(random);
        canvas.BlendRect(0, 0, 1, 1, colour, alpha);
        if (alpha > 0) want = Over(want, colour.r, colour.g, colour.b, alpha / 255.0);
      } else if (k == 1) {
        const uint8_t coverage = static_cast<uint8_t>(byte(random));
        const int opacity = byte(random);
        canvas.BlendCoverage(0, 0, &coverage, 1, 1, 1, colour, opacity);
        const int a = (coverage * opacity + 127) / 255;
        if (coverage > 0 && opacity > 0) want = Over(want, colour.r, colour.g, colour.b, a / 255.0);
      } else if (k == 2) {
        // A premultiplied colour bitmap (a colour glyph), faded.
        const int alpha = byte(random), opacity = byte(random);
        const uint8_t rgba[4] = {static_cast<uint8_t>(colour.r * alpha / 255), static_cast<uint8_t>(colour.g * alpha / 255),
                                 static_cast<uint8_t>(colour.b * alpha / 255), static_cast<uint8_t>(alpha)};
        canvas.BlendPremultiplied(0, 0, rgba, 1, 1, 4, opacity);
        const double a = alpha / 255.0 * opacity / 255.0;
        if (alpha > 0 && opacity > 0) {
          want = Over(want, rgba[0] * 255.0 / alpha, rgba[1] * 255.0 / alpha, rgba[2] * 255.0 / alpha, a);
        }
      } else {
        const Rgb8 shadow = {static_cast<uint8_t>(byte(random)), static_cast<uint8_t>(byte(random)),
                             static_cast<uint8_t>(byte(random))};
        const uint8_t top = static_cast<uint8_t>(byte(random)), under = static_cast<uint8_t>(byte(random));
        const int opacity = byte(random);
        canvas.BlendCoveragePair(0, 0, &top, &under, 1, 1, 1, colour, shadow, opacity);
        // The layer: text over its shadow, then faded and put over the pixel.
        const double t = top / 255.0, u = under / 255.0 * (1 - t), o = opacity / 255.0;
        const double layer = t + u;
        if (layer > 0 && opacity > 0) {
          want = Over(want, (colour.r * t + shadow.r * u) / layer, (colour.g * t + shadow.g * u) / layer,
                      (colour.b * t + shadow.b * u) / layer, o * layer);
        }
      }
      // One rounding a step: the canvas keeps 8 bits a channel, and its coverage pair rounds
      // the shadow's visible share before blending. Colours are checked where alpha is high
      // enough for 8 bits of it to carry them.
      int got[4];
      world.At(0, 0, got);
      ASSERT_NEAR(got[3], want.a * 255, 1);
      if (want.a * 255 >= 32) {
        ASSERT_NEAR(got[0], want.r, 2);
        ASSERT_NEAR(got[1], want.g, 2);
        ASSERT_NEAR(got[2], want.b, 2);
      }
      // Keep the reference on what the canvas holds, so that rounding never accumulates.
      want = {static_cast<double>(got[0]), static_cast<double>(got[1]), static_cast<double>(got[2]), got[3] / 255.0};
    }
  }
}

TEST(AlphaTest, OverAnOpaquePixelTheBlendIsUnchanged) {
  // The blend over video or black is the opaque one, bit for bit: (s * a + d * (255 - a) + 127) / 255.
  for (int alpha : {1, 64, 127, 200, 254}) {
    SCOPED_TRACE(alpha);
    World world(1, 1);
    Canvas canvas(world.get());
    canvas.Clear({10, 20, 30});
    canvas.BlendRect(0, 0, 1, 1, {250, 128, 0}, alpha);
    int got[4];
    world.At(0, 0, got);
    EXPECT_EQ(got[0], (250 * alpha + 10 * (255 - alpha) + 127) / 255);
    EXPECT_EQ(got[1], (128 * alpha + 20 * (255 - alpha) + 127) / 255);
    EXPECT_EQ(got[2], (0 * alpha + 30 * (255 - alpha) + 127) / 255);
    EXPECT_EQ(got[3], 255);
  }
}

TEST(AlphaTest, TheSourceLendsTransparentFramesAndTakesOnlyItsOwnBack) {
  TransparentFrameSource source;
  EXPECT_EQ(source.Describe(), "transparent frames");
  LentFrame a, b;
  ASSERT_TRUE(source.Lend(0, 7, 5, &a).ok());
  ASSERT_TRUE(source.Lend(1, 7, 5, &b).ok());
  EXPECT_NE(a.world, b.world);
  EXPECT_EQ(source.Outstanding(), 2);
  Rect bounds{};
  GetPortBounds(a.world, &bounds);
  EXPECT_EQ(bounds.right - bounds.left, 7);
  EXPECT_EQ(bounds.bottom - bounds.top, 5);
  int32_t rowBytes = 0;
  const auto *base = static_cast<const uint8_t *>(TitlefxGetPixels(a.world, &rowBytes));
  int nonzero = 0;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 28; ++x) nonzero += base[y * rowBytes + x] != 0;
  EXPECT_EQ(nonzero, 0);
  EXPECT_TRUE(source.Mix(a.cookie, 256, nullptr).ok());
  EXPECT_TRUE(source.Return(a.cookie).ok());
  EXPECT_FALSE(source.Return(a.cookie).ok());
  EXPECT_FALSE(source.Mix(a.cookie, 256, nullptr).ok());
  int unlent = 0;
  EXPECT_FALSE(source.Return(&unlent).ok());
  LentFrame none;
  EXPECT_EQ(source.Lend(0, 0, 5, &none).code, kHostParamError);
  EXPECT_TRUE(source.Return(b.cookie).ok());
  EXPECT_EQ(source.Outstanding(), 0);
}

TEST(AlphaTest, TheBundlesLowerThirdOverTransparentFramesCarriesItsCoverage) {
  TransparentFrameSource source;
  Settings settings;
  settings.style = 4;
  settings.width = 320;
  settings.height = 180;
  settings.pairs = {{"Ada Lovelace", "Mathematician"}};
  settings.color = {0xFFFF, 0xCCCC, 0};
  settings.colorGiven = true;
  SessionOptions options;
  options.bundlePath = TITLEFX_REAL_BUNDLE;
  options.frameSource = &source;
  std::unique_ptr<Session> session;
  Status status = Session::Open(options, settings, &session);
  ASSERT_TRUE(status.ok()) << status.message;
  std::unique_ptr<FrameWorker> worker;
  ASSERT_TRUE(session->NewWorker(&worker).ok());
  ASSERT_TRUE(session->Begin().ok());
  status = session->DrawFrame(*worker, session->frameCount() / 2);
  ASSERT_TRUE(status.ok()) << status.message;
  ASSERT_TRUE(session->End().ok());
  EXPECT_EQ(source.Outstanding(), 0);

  int32_t rowBytes = 0;
  const auto *base = static_cast<const uint8_t *>(TitlefxGetPixels(worker->frame(), &rowBytes));
  int clear = 0, half = 0, text = 0, other = 0;
  for (int y = 0; y < 180; ++y) {
    for (int x = 0; x < 320; ++x) {
      uint32_t word = 0;
      std::memcpy(&word, base + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) * 4, 4);
      const int a = static_cast<int>(word >> 24);
      const int r = static_cast<int>(word >> 16 & 0xFF), g = static_cast<int>(word >> 8 & 0xFF);
      if (a == 0) ++clear;
      else if (a >= 120 && a <= 135) ++half;
      else if (a == 255 && r == 0xFF && g == 0xCC) ++text;
      else ++other;
    }
  }
  // Most of the frame holds nothing; the boxes are about half there; the text is wholly there in
  // its own colour.
  EXPECT_GT(clear, 320 * 180 / 2) << half << " " << text << " " << other;
  EXPECT_GT(half, 500);
  EXPECT_GT(text, 50);
}

}  // namespace
}  // namespace titlefx::studio

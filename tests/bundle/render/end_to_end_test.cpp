// Every style drawn into real graphics worlds through the real drawing layer, with a minimal
// host of this test's own: texts are `length x size` pixels wide, TextBounds boxes them from
// 0.75 size above the baseline to 0.25 size below it, DrawText paints that box in the title
// colour blended at the opacity, FillRect blends its colour at alpha / 255, and GetFrame lends
// a solid frame whose colour encodes the host frame number. Each case computes the picture it
// expects pixel for pixel and compares the whole frame buffer with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "draw/draw.h"
#include "bundle/host/host_records.h"
#include "bundle/lifecycle/placeholder.h"
#include "bundle/lifecycle/title_data.h"
#include "bundle/render/renderers.h"

namespace {

constexpr uint32_t kOldPixel = 0xFF405060;   // what the frame buffer holds before a call
constexpr RGBColor kTitleColor = {0xFF00, 0xE000, 0x1000};

uint32_t Pack(const RGBColor &c) {
  return 0xFF000000u | (uint32_t(c.red >> 8) << 16) | (uint32_t(c.green >> 8) << 8) |
         uint32_t(c.blue >> 8);
}

uint32_t VideoPixel(int32_t hostFrame) {
  return 0xFF0000C0u | (uint32_t(hostFrame & 0xFF) << 8) | (uint32_t((hostFrame >> 8) & 0xFF) << 16);
}

uint32_t Blend(uint32_t dst, uint32_t src, int alpha) {
  uint32_t out = 0xFF000000u;
  for (int shift = 0; shift < 24; shift += 8) {
    uint32_t d = (dst >> shift) & 0xFF, s = (src >> shift) & 0xFF;
    out |= ((s * alpha + d * (255 - alpha) + 127) / 255) << shift;
  }
  return out;
}

// A plain picture in buffer coordinates (the frame buffer's bounds start at 0, 0).
struct Picture {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  Picture(int w, int h, uint32_t fill) : width(w), height(h), pixels(size_t(w) * h, fill) {}
  void Fill(int left, int top, int right, int bottom, uint32_t color, int alpha) {
    for (int y = std::max(top, 0); y < std::min(bottom, height); ++y)
      for (int x = std::max(left, 0); x < std::min(right, width); ++x)
        pixels[size_t(y) * width + x] = Blend(pixels[size_t(y) * width + x], color, alpha);
  }
};

// The minimal host's text geometry, shared by the host and by the expected pictures.
float TextWidth(int length, float size) { return float(length) * size; }
int TextAscent(float size) { return int(std::ceil(size * 0.75f)); }
int TextDescent(float size) { return int(std::ceil(size * 0.25f)); }
// The box DrawText paints for a baseline starting at (x, y).
void TextBox(float x, float y, int length, float size, int *l, int *t, int *r, int *b) {
  *l = int(std::floor(x));
  *r = int(std::floor(x + TextWidth(length, size)));
  *t = int(std::floor(y)) - TextAscent(size);
  *b = int(std::floor(y)) + TextDescent(size);
}

struct MiniHost {
  QNPluginTitleInfo info = {};
  std::vector<QNPluginTitlePair> pairs;
  std::vector<std::string> texts;
  int lentFrames = 0, releasedFrames = 0, lentInfos = 0, releasedInfos = 0;
  std::vector<int32_t> fetchedFrames;
} *gHost = nullptr;

// Runs `paint(x, y)` for every pixel of [left, right) x [top, bottom) inside the current port.
template <typename Paint>
void PaintCurrentPort(int left, int top, int right, int bottom, Paint paint) {
  CGrafPtr port = nullptr;
  GDHandle device = nullptr;
  GetGWorld(&port, &device);
  if (port == nullptr) return;
  Rect bounds;
  GetPortBounds(port, &bounds);
  PixMapHandle map = GetGWorldPixMap(port);
  auto *base = static_cast<uint8_t *>(GetPixBaseAddr(map));
  int32_t rowBytes = GetPixRowBytes(map);
  for (int y = std::max(top, int(bounds.top)); y < std::min(bottom, int(bounds.bottom)); ++y) {
    auto *row = reinterpret_cast<uint32_t *>(base + size_t(y - bounds.top) * rowBytes);
    for (int x = std::max(left, int(bounds.left)); x < std::min(right, int(bounds.right)); ++x)
      paint(row[x - bounds.left]);
  }
}

Ptr HostNewPtrClear(int32_t size) { return static_cast<Ptr>(calloc(1, size_t(size))); }
void HostDisposePtr(Ptr block) { free(block); }
char *HostStrcpy(char *dst, const char *src) { return strcpy(dst, src); }
uint32_t HostStrlen(const char *text) { return uint32_t(strlen(text)); }
QNPluginResult HostGetTitleInfo(void *, QNPluginTitleInfo **info) {
  ++gHost->lentInfos;
  *info = &gHost->info;
  return 0;
}
QNPluginResult HostReleaseTitleInfo(void *, QNPluginTitleInfo *info) {
  EXPECT_EQ(info, &gHost->info);
  ++gHost->releasedInfos;
  return 0;
}
float HostCGStringWidth(ConstStr255Param text, float size) { return TextWidth(text[0], size); }
QNPluginResult HostTextBounds(Rect *bounds, ConstStr255Param text, float size, float, float,
                              float, float) {
  bounds->top = int16_t(-TextAscent(size));
  bounds->left = 0;
  bounds->bottom = int16_t(TextDescent(size));
  bounds->right = int16_t(TextWidth(text[0], size));
  return 0;
}
QNPluginResult HostFillRect(const Rect *r, const RGBColor *color, int16_t alpha) {
  uint32_t c = Pack(*color);
  PaintCurrentPort(r->left, r->top, r->right, r->bottom,
                   [&](uint32_t &px) { px = Blend(px, c, alpha); });
  return 0;
}
QNPluginResult HostDrawText(ConstStr255Param text, float size, QNPluginTitleInfo *info,
                            int16_t opacity, int16_t, float x, float y, const RGBColor *, float,
                            float) {
  int l, t, r, b;
  TextBox(x, y, text[0], size, &l, &t, &r, &b);
  uint32_t c = Pack(info->foreColor);
  PaintCurrentPort(l, t, r, b, [&](uint32_t &px) { px = Blend(px, c, opacity); });
  return 0;
}
QNPluginResult HostGetFrame(void *, int32_t frame, GWorldPtr *world, int16_t width,
                            int16_t height, int16_t, int16_t *volume, void **cookie) {
  Rect bounds = {0, 0, height, width};
  if (NewGWorld(world, 32, &bounds, nullptr, nullptr, 0) != noErr) return -1;
  PixMapHandle map = GetGWorldPixMap(*world);
  auto *base = static_cast<uint8_t *>(GetPixBaseAddr(map));
  for (int y = 0; y < height; ++y) {
    auto *row = reinterpret_cast<uint32_t *>(base + size_t(y) * GetPixRowBytes(map));
    for (int x = 0; x < width; ++x) row[x] = VideoPixel(frame);
  }
  ++gHost->lentFrames;
  gHost->fetchedFrames.push_back(frame);
  *volume = 255;
  *cookie = *world;
  return 0;
}
QNPluginResult HostMixAudio(void *, void *, int16_t) { return 0; }
QNPluginResult HostReleaseFrame(void *, void *cookie) {
  DisposeGWorld(static_cast<GWorldPtr>(cookie));
  ++gHost->releasedFrames;
  return 0;
}

QNProcs MakeProcs() {
  QNProcs procs = {};
  procs.NewPtrClear = HostNewPtrClear;
  procs.DisposePtr = HostDisposePtr;
  procs.strcpy = HostStrcpy;
  procs.strlen = HostStrlen;
  procs.GetTitleInfo = HostGetTitleInfo;
  procs.ReleaseTitleInfo = HostReleaseTitleInfo;
  procs.CGStringWidth = HostCGStringWidth;
  procs.TextBounds = HostTextBounds;
  procs.FillRect = HostFillRect;
  procs.DrawText = HostDrawText;
  procs.GetFrame = HostGetFrame;
  procs.MixAudio = HostMixAudio;
  procs.ReleaseFrame = HostReleaseFrame;
  return procs;
}

// The frame buffer is 200 x 150; the frame area inside it is 160 x 120 at (20, 10), so the
// font-size setting 0.5 gives sizes of 76 x 120 / 480 / 2 = 9.5 before a style's adjustment.
constexpr int kBufferWidth = 200, kBufferHeight = 150;
constexpr Rect kFrameRect = {10, 20, 130, 180};
constexpr int32_t kStartFrame = 300;

FontInfo MetricsOf(int16_t font, int16_t size) {
  Rect bounds = {0, 0, 4, 4};
  GWorldPtr scratch = nullptr;
  EXPECT_EQ(NewGWorld(&scratch, 32, &bounds, nullptr, nullptr, 0), noErr);
  CGrafPtr oldPort;
  GDHandle oldDevice;
  GetGWorld(&oldPort, &oldDevice);
  SetGWorld(scratch, nullptr);
  TextFont(font);
  TextSize(size);
  FontInfo info = {};
  GetFontInfo(&info);
  SetGWorld(oldPort, oldDevice);
  DisposeGWorld(scratch);
  return info;
}

struct Expected {
  const char *title;       // texts drawn, nullptr: none
  const char *subtitle;
  float titleSize, subSize;
  int opacity;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    gHost = &host_;
    procs_ = MakeProcs();
    Rect bounds = {0, 0, kBufferHeight, kBufferWidth};
    ASSERT_EQ(NewGWorld(&frame_, 32, &bounds, nullptr, nullptr, 0), noErr);
    ASSERT_EQ(NewGWorld(&hostPort_, 32, &bounds, nullptr, nullptr, 0), noErr);
    SetGWorld(hostPort_, nullptr);
    host_.info.foreColor = kTitleColor;
    host_.info.shadowColor = {0, 0, 0};
    host_.info.fontID = 0;
    host_.info.speed = 0.5f;
    host_.info.ver2.hangTime = 0.5f;
    host_.info.ver2.fontSizeScale = 0.5f;
    memset(&params_, 0, sizeof params_);
    params_.procs = &procs_;
    params_.startFrame = kStartFrame;
    params_.frameRect = kFrameRect;
    params_.frame = frame_;
  }
  void TearDown() override {
    SetGWorld(nullptr, nullptr);
    DisposeGWorld(frame_);
    DisposeGWorld(hostPort_);
    EXPECT_EQ(host_.lentFrames, host_.releasedFrames);
    EXPECT_EQ(host_.lentInfos, host_.releasedInfos);
    gHost = nullptr;
  }

  void SetPairs(std::vector<std::pair<const char *, const char *>> pairs) {
    host_.pairs.clear();
    for (auto &p : pairs)
      host_.pairs.push_back({const_cast<char *>(p.first), const_cast<char *>(p.second)});
    host_.info.pairs = host_.pairs.data();
    host_.info.pairCount = int16_t(host_.pairs.size());
  }

  void FillFrameBuffer(uint32_t color) {
    PixMapHandle map = GetGWorldPixMap(frame_);
    auto *base = static_cast<uint8_t *>(GetPixBaseAddr(map));
    for (int y = 0; y < kBufferHeight; ++y) {
      auto *row = reinterpret_cast<uint32_t *>(base + size_t(y) * GetPixRowBytes(map));
      for (int x = 0; x < kBufferWidth; ++x) row[x] = color;
    }
  }

  // Compares the whole frame buffer with `want`; reports the count and the first mismatch.
  // With TITLEFX_RENDER_DUMP_DIR set, also writes the frame buffer there as a PPM image.
  void ExpectPicture(const Picture &want, const std::string &name) {
    DumpFrameBuffer(name);
    PixMapHandle map = GetGWorldPixMap(frame_);
    auto *base = static_cast<uint8_t *>(GetPixBaseAddr(map));
    int mismatches = 0;
    std::string first;
    for (int y = 0; y < kBufferHeight; ++y) {
      auto *row = reinterpret_cast<uint32_t *>(base + size_t(y) * GetPixRowBytes(map));
      for (int x = 0; x < kBufferWidth; ++x) {
        uint32_t w = want.pixels[size_t(y) * kBufferWidth + x];
        if (row[x] != w) {
          if (mismatches++ == 0) {
            char buf[96];
            snprintf(buf, sizeof buf, "(%d, %d): got %08X, want %08X", x, y, row[x], w);
            first = buf;
          }
        }
      }
    }
    EXPECT_EQ(mismatches, 0) << "first at " << first;
  }

  void DumpFrameBuffer(const std::string &name) {
    const char *dir = getenv("TITLEFX_RENDER_DUMP_DIR");
    if (dir == nullptr || *dir == '\0') return;
    FILE *out = fopen((std::string(dir) + "/" + name + ".ppm").c_str(), "wb");
    if (out == nullptr) return;
    fprintf(out, "P6\n%d %d\n255\n", kBufferWidth, kBufferHeight);
    PixMapHandle map = GetGWorldPixMap(frame_);
    auto *base = static_cast<uint8_t *>(GetPixBaseAddr(map));
    for (int y = 0; y < kBufferHeight; ++y) {
      auto *row = reinterpret_cast<uint32_t *>(base + size_t(y) * GetPixRowBytes(map));
      for (int x = 0; x < kBufferWidth; ++x) {
        unsigned char rgb[3] = {uint8_t(row[x] >> 16), uint8_t(row[x] >> 8), uint8_t(row[x])};
        fwrite(rgb, 1, 3, out);
      }
    }
    fclose(out);
  }

  // The picture a centred frame gives: background, then title and subtitle boxes.
  Picture CentredPicture(uint32_t under, bool video, int32_t renderFrame, const Expected &e,
                         bool eraseFirst = false) {
    Picture pic(kBufferWidth, kBufferHeight, under);
    if (eraseFirst) pic.Fill(kFrameRect.left, kFrameRect.top, kFrameRect.right, kFrameRect.bottom, 0xFF000000u, 255);
    if (video)
      pic.Fill(kFrameRect.left, kFrameRect.top, kFrameRect.right, kFrameRect.bottom,
               VideoPixel(kStartFrame + renderFrame), 255);
    FontInfo fi = MetricsOf(0, int16_t(e.titleSize));
    const int width = 160, height = 120;
    uint32_t ink = Pack(kTitleColor);
    if (e.title) {
      int len = int(strlen(e.title));
      double x = width / 2.0 - TextWidth(len, e.titleSize) / 2.0 + kFrameRect.left;
      double y = height / 2 + kFrameRect.top;
      int l, t, r, b;
      TextBox(float(x), float(y), len, e.titleSize, &l, &t, &r, &b);
      pic.Fill(l, t, r, b, ink, e.opacity);
    }
    if (e.subtitle) {
      int len = int(strlen(e.subtitle));
      int subHeight = int(e.subSize);
      int tempY = height / 2 + subHeight + kFrameRect.top;
      double titleY = height / 2 + kFrameRect.top;
      if (tempY - fi.ascent < titleY + fi.descent)
        tempY = int(titleY + fi.descent + std::min<int>(fi.ascent, subHeight));
      double x = (float(width / 2) - TextWidth(len, e.subSize) / 2.0f) + double(kFrameRect.left);
      int l, t, r, b;
      TextBox(float(x), float(tempY), len, e.subSize, &l, &t, &r, &b);
      pic.Fill(l, t, r, b, ink, e.opacity);
    }
    return pic;
  }

  // The picture a lower-third frame gives on a fresh frame buffer (default font, size 12).
  Picture LowerThirdPicture(uint32_t under, bool video, int32_t renderFrame, const char *title,
                            const char *subtitle) {
    Picture pic(kBufferWidth, kBufferHeight, under);
    if (video)
      pic.Fill(kFrameRect.left, kFrameRect.top, kFrameRect.right, kFrameRect.bottom,
               VideoPixel(kStartFrame + renderFrame), 255);
    FontInfo fi = MetricsOf(0, 12);
    const float size = 9.5f;
    const int height = 120;
    int subBoxHeight = TextAscent(size) + TextDescent(size);
    double titleY = subtitle ? height - 2.5 * fi.descent - subBoxHeight : height - 1.5 * fi.descent;
    titleY += kFrameRect.top;
    double titleX = kFrameRect.left;
    int tempY = height / 2 + subBoxHeight + kFrameRect.top;
    if (tempY - fi.ascent < titleY + fi.descent)
      tempY = int(2.0 * fi.descent + titleY + subBoxHeight);
    uint32_t ink = Pack(kTitleColor);
    auto boxed = [&](const char *text, double y) {
      int len = int(strlen(text));
      // The box: the host's bounds widened to the measured width plus 2, moved to the point.
      int right = int(TextWidth(len, size)) + 2;
      int dx = int(titleX), dy = int(y);
      pic.Fill(dx, dy - TextAscent(size), dx + right, dy + TextDescent(size), 0xFF000000u, 127);
      int l, t, r, b;
      TextBox(float(titleX), float(y), len, size, &l, &t, &r, &b);
      pic.Fill(l, t, r, b, ink, 255);
    };
    if (title) boxed(title, titleY);
    if (subtitle) boxed(subtitle, tempY);
    return pic;
  }

  QNPluginResult Draw(short which, int32_t renderFrame) {
    params_.renderFrame = renderFrame;
    params_.selector = kSelectorDrive;
    bool lowerThird = which == 4 || which == 8;
    return lowerThird ? SubTitleDrive(which, &params_) : TitleDrive(which, &params_);
  }

  void ExpectHostPortCurrent() {
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&port, &device);
    EXPECT_EQ(port, hostPort_);
  }

  MiniHost host_;
  QNProcs procs_ = {};
  QNPluginParams params_;
  GWorldPtr frame_ = nullptr;
  GWorldPtr hostPort_ = nullptr;
};

// Centred styles at the start of a pair (opacity 0), in the fade-in and in the hold, over
// video; the multiple styles also on a frame of their second pair.
TEST_F(EndToEnd, CentredStylesOverVideo) {
  struct Case {
    short which;
    int32_t renderFrame;
    Expected expected;
  };
  const Case cases[] = {
      {1, 0, {"Title", "Sub one", 7.6f, 9.5f, 0}},
      {1, 75, {"Title", "Sub one", 7.6f, 9.5f, 255}},
      {2, 20, {"Title", "Sub one", 9.5f, 9.5f, 145}},
      {2, 75, {"Title", "Sub one", 9.5f, 9.5f, 255}},
      {3, 75, {"Title", "Sub one", 9.5f, 7.6f, 255}},
      {5, 75, {"Title", "Sub one", 7.6f, 9.5f, 255}},
      {5, 225, {"Second", "Sub two!", 7.6f, 9.5f, 255}},
      {6, 225, {"Second", "Sub two!", 9.5f, 9.5f, 255}},
      {6, 150, {"Title", "Sub one", 9.5f, 9.5f, 0}},
      {7, 225, {"Second", "Sub two!", 9.5f, 7.6f, 255}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << c.which << " frame " << c.renderFrame);
    SetPairs({{"Title", "Sub one"}, {"Second", "Sub two!"}});
    params_.clientData = nullptr;
    ASSERT_EQ(TitleBegin(c.which, &params_), kResultOK);
    FillFrameBuffer(kOldPixel);
    host_.fetchedFrames.clear();
    EXPECT_EQ(Draw(c.which, c.renderFrame), kResultOK);
    EXPECT_EQ(host_.fetchedFrames, std::vector<int32_t>{kStartFrame + c.renderFrame});
    ExpectPicture(CentredPicture(kOldPixel, true, c.renderFrame, c.expected),
                  "centred-" + std::to_string(c.which) + "-" + std::to_string(c.renderFrame));
    ExpectHostPortCurrent();
    TitleEnd(c.which, &params_);
  }
}

// Over black nothing is fetched: the texts land on whatever the frame buffer holds.
TEST_F(EndToEnd, CentredOverBlackKeepsTheFrameBuffer) {
  SetPairs({{"Title", nullptr}});
  host_.info.overBlack = 1;
  ASSERT_EQ(TitleBegin(2, &params_), kResultOK);
  FillFrameBuffer(kOldPixel);
  EXPECT_EQ(Draw(2, 75), kResultOK);
  EXPECT_TRUE(host_.fetchedFrames.empty());
  ExpectPicture(CentredPicture(kOldPixel, false, 75, {"Title", nullptr, 9.5f, 9.5f, 255}),
                "centred-over-black");
  TitleEnd(2, &params_);
}

// Lower thirds: boxes and texts at full opacity on every frame; style 8 walks the pairs
// (155 frames each for speed 0.5), style 4 keeps the first.
TEST_F(EndToEnd, LowerThirdStyles) {
  struct Case {
    short which;
    int32_t renderFrame;
    const char *title, *subtitle;
    bool overBlack;
  };
  const Case cases[] = {
      {4, 0, "Title", "Sub one", false},    {4, 100, "Title", "Sub one", false},
      {4, 200, "Title", "Sub one", false},  {8, 0, "Title", "Sub one", false},
      {8, 200, "Second", "Sub two!", false}, {8, 200, "Second", "Sub two!", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << c.which << " frame " << c.renderFrame
                                    << (c.overBlack ? " over black" : ""));
    // A fresh frame buffer: this renderer reads the metrics of whatever font its port holds.
    DisposeGWorld(frame_);
    Rect bounds = {0, 0, kBufferHeight, kBufferWidth};
    ASSERT_EQ(NewGWorld(&frame_, 32, &bounds, nullptr, nullptr, 0), noErr);
    params_.frame = frame_;
    SetPairs({{"Title", "Sub one"}, {"Second", "Sub two!"}});
    host_.info.overBlack = c.overBlack;
    params_.clientData = nullptr;
    ASSERT_EQ(TitleBegin(c.which, &params_), kResultOK);
    FillFrameBuffer(kOldPixel);
    EXPECT_EQ(Draw(c.which, c.renderFrame), kResultOK);
    ExpectPicture(LowerThirdPicture(kOldPixel, !c.overBlack, c.renderFrame, c.title, c.subtitle),
                  "lower-third-" + std::to_string(c.which) + "-" + std::to_string(c.renderFrame) +
                      (c.overBlack ? "-over-black" : ""));
    ExpectHostPortCurrent();
    TitleEnd(c.which, &params_);
  }
}

// A lower third whose pair has only a subtitle: no title box, the subtitle where it would be.
TEST_F(EndToEnd, LowerThirdWithoutTitle) {
  SetPairs({{nullptr, "Sub one"}});
  ASSERT_EQ(TitleBegin(4, &params_), kResultOK);
  FillFrameBuffer(kOldPixel);
  EXPECT_EQ(Draw(4, 10), kResultOK);
  ExpectPicture(LowerThirdPicture(kOldPixel, true, 10, nullptr, "Sub one"),
                "lower-third-no-title");
  TitleEnd(4, &params_);
}

// The placeholder of every style: the frame area erased to black, then the centred middle
// frame over the video at startFrame + bestThumbOffset; the frame buffer stays current.
TEST_F(EndToEnd, PlaceholderOfEveryStyle) {
  struct Case {
    short which;
    int32_t bestThumbOffset;
    Expected expected;
  };
  // Centred pairs last 150 frames, lower-third ones 155; the multiple styles play two pairs.
  const Case cases[] = {
      {1, 75, {"Title", "Sub one", 7.6f, 9.5f, 255}},
      {2, 75, {"Title", "Sub one", 9.5f, 9.5f, 255}},
      {3, 75, {"Title", "Sub one", 9.5f, 7.6f, 255}},
      {4, 77, {"Title", "Sub one", 9.5f, 9.5f, 255}},
      {5, 150, {"Title", "Sub one", 7.6f, 9.5f, 0}},
      {6, 150, {"Title", "Sub one", 9.5f, 9.5f, 0}},
      {7, 150, {"Title", "Sub one", 9.5f, 7.6f, 0}},
      {8, 155, {"Title", "Sub one", 9.5f, 9.5f, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << c.which);
    SetPairs({{"Title", "Sub one"}, {"Second", "Sub two!"}});
    FillFrameBuffer(kOldPixel);
    params_.getInfo.bestThumbOffset = c.bestThumbOffset;
    params_.renderFrame = 7;
    params_.selector = kSelectorMakePlaceHolder;
    params_.clientData = nullptr;
    SetGWorld(hostPort_, nullptr);
    EXPECT_EQ(MakeTitlePlaceHolder(c.which, &params_), kResultOK);
    ExpectPicture(CentredPicture(kOldPixel, true, c.bestThumbOffset, c.expected, true),
                  "placeholder-" + std::to_string(c.which));
    EXPECT_EQ(params_.renderFrame, 7);
    EXPECT_EQ(params_.selector, kSelectorMakePlaceHolder);
    EXPECT_EQ(params_.clientData, nullptr);
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&port, &device);
    EXPECT_EQ(port, frame_);
  }
}

// Over black the placeholder leaves the erased frame area black under the texts.
TEST_F(EndToEnd, PlaceholderOverBlack) {
  SetPairs({{"Title", "Sub one"}});
  host_.info.overBlack = 1;
  FillFrameBuffer(kOldPixel);
  params_.getInfo.bestThumbOffset = 75;
  EXPECT_EQ(MakeTitlePlaceHolder(2, &params_), kResultOK);
  EXPECT_TRUE(host_.fetchedFrames.empty());
  ExpectPicture(
      CentredPicture(kOldPixel, false, 75, {"Title", "Sub one", 9.5f, 9.5f, 255}, true),
      "placeholder-over-black");
}

}  // namespace

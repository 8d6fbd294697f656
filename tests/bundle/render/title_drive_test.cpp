// The centred renderer: layout, fades, fitting, call order, over black and empty texts.
#include <cmath>

#include "tests/bundle/render/render_fixture.h"

namespace titlefx_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class TitleDriveTest : public RenderTest {
 protected:
  // Font-size settings that give exactly these sizes on a 480-line frame: (s x 104 + 24) / 2.
  static float SettingForSize(float size) {
    if (size == 32.0f) return 40.0f / 104.0f;
    if (size == 20.0f) return 16.0f / 104.0f;
    if (size == 38.0f) return 0.5f;
    ADD_FAILURE() << "no setting for " << size;
    return 0.5f;
  }
};

// Where the texts land: the title centred on the middle line, the subtitle centred one
// subtitle size below it, or below the title's descent when that would overlap.
TEST_F(TitleDriveTest, Layout) {
  struct Case {
    const char *name;
    Rect frameRect;
    float size;
    FontInfo metrics;
    float titleWidth, subWidth;
    double titleX, titleY, subtitleX, subtitleY;
  };
  const Case cases[] = {
      {"720 x 480, subtitle 32", {0, 0, 480, 720}, 32.0f, {24, 6, 0, 0}, 300.0f, 200.0f,
       210.0, 240.0, 260.0, 272.0},
      {"subtitle 20 moves down", {0, 0, 480, 720}, 20.0f, {24, 6, 0, 0}, 300.0f, 200.0f,
       210.0, 240.0, 260.0, 266.0},
      {"small ascent", {0, 0, 480, 720}, 20.0f, {8, 6, 0, 0}, 300.0f, 200.0f,
       210.0, 240.0, 260.0, 260.0},
      // Below the title's descent by the ascent, the smaller of ascent and subtitle size.
      {"ascent below the subtitle size", {0, 0, 480, 720}, 20.0f, {18, 6, 0, 0}, 300.0f,
       200.0f, 210.0, 240.0, 260.0, 264.0},
      {"odd width 721", {0, 0, 480, 721}, 32.0f, {24, 6, 0, 0}, 300.0f, 201.0f,
       210.5, 240.0, 259.5, 272.0},
      {"odd height 481", {0, 0, 481, 720}, 38.0f, {24, 6, 0, 0}, 300.0f, 200.0f,
       210.0, 240.0, 260.0, 278.0},
      {"offset frame", {10, 20, 490, 740}, 32.0f, {24, 6, 0, 0}, 300.0f, 200.0f,
       230.0, 250.0, 280.0, 282.0},
      {"fractional widths", {0, 0, 480, 720}, 32.0f, {24, 6, 0, 0}, 300.3f, 200.7f,
       360.0 - 300.3f / 2.0, 240.0, 360.0f - 200.7f / 2.0f, 272.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    params_.frameRect = c.frameRect;
    draw_.SetFontInfo(c.metrics);
    host_->SetTextWidth("Title", c.titleWidth);
    host_->SetTextWidth("Sub", c.subWidth);
    // The 481-line frame scales the sizes; give it the plain setting.
    float setting = c.frameRect.bottom - c.frameRect.top == 481 ? 0.5f : SettingForSize(c.size);
    Begin(TitleInfoBuilder().FontSizeScale(setting).Pair("Title", "Sub"));
    ASSERT_EQ(Draw(2, 75), kResultOK);
    auto texts = Calls("DrawText");
    ASSERT_EQ(texts.size(), 2u) << Dump();
    EXPECT_EQ(texts[0].Text("text"), "Title");
    EXPECT_EQ(texts[0].Real("x"), static_cast<float>(c.titleX));
    EXPECT_EQ(texts[0].Real("y"), static_cast<float>(c.titleY));
    EXPECT_EQ(texts[1].Text("text"), "Sub");
    EXPECT_EQ(texts[1].Real("x"), static_cast<float>(c.subtitleX));
    EXPECT_EQ(texts[1].Real("y"), static_cast<float>(c.subtitleY));
    ExpectHandedBack();
  }
}

// What each DrawText receives besides the position.
TEST_F(TitleDriveTest, DrawTextArguments) {
  Begin(TitleInfoBuilder().ShadowColor({1, 2, 3}).Pair("Title", "Sub"));
  ASSERT_EQ(Draw(1, 75), kResultOK);
  auto texts = Calls("DrawText");
  ASSERT_EQ(texts.size(), 2u);
  auto lent = Calls("GetTitleInfo")[0].Pointer("lent");
  for (const Call &text : texts) {
    EXPECT_EQ(text.Pointer("info"), lent);
    EXPECT_EQ(text.Int("opacity"), 255);
    EXPECT_EQ(text.Int("flags"), 4);
    EXPECT_EQ(text.Real("shadowDx"), 2.0);
    EXPECT_EQ(text.Real("shadowDy"), 2.0);
    EXPECT_EQ(text.ColorValue("shadowColor").blue, 3);
    EXPECT_EQ(text.Pointer("shadowColor"),
              &static_cast<const QNPluginTitleInfo *>(lent)->shadowColor);
  }
  EXPECT_EQ(texts[0].Real("size"), 30.4f);  // style 1: the title at 0.8
  EXPECT_EQ(texts[1].Real("size"), 38.0f);
}

// The whole order of one frame over video.
TEST_F(TitleDriveTest, CallOrder) {
  Begin(TitleInfoBuilder().FontID(3).Pair("Title", "Sub"));
  ASSERT_EQ(Draw(2, 75), kResultOK);
  EXPECT_THAT(Names(), ElementsAreArray<std::string>(
                           {"GetTitleInfo", "strlen", "strcpy", "strlen", "strcpy", "strlen",
                            "strlen", "CGStringWidth", "CGStringWidth", "GetGWorld", "SetGWorld",
                            "TextFont", "TextSize", "GetFontInfo", "CGStringWidth",
                            "CGStringWidth", "GetFrame", "GetPortBounds", "RGBForeColor",
                            "RGBBackColor", "GetPortBitMapForCopyBits",
                            "GetPortBitMapForCopyBits", "CopyBits", "MixAudio", "ReleaseFrame",
                            "DrawText", "DrawText", "ReleaseTitleInfo", "SetGWorld"}))
      << Dump();
  auto sets = Calls("SetGWorld");
  EXPECT_EQ(sets[0].Pointer("port"), frame_);
  EXPECT_EQ(sets[0].Pointer("device"), nullptr);
  EXPECT_EQ(sets[1].Pointer("port"), entryPort_);
  EXPECT_EQ(Calls("TextFont")[0].Int("font"), 3);
  EXPECT_EQ(Calls("TextSize")[0].Int("size"), 38);
  // The sizing measures before the switch; the texts are measured with the frame current.
  auto widths = Calls("CGStringWidth");
  EXPECT_EQ(widths[0].Pointer("port"), entryPort_);
  EXPECT_EQ(widths[2].Pointer("port"), frame_);
  EXPECT_EQ(widths[2].Text("text"), "Title");
  EXPECT_EQ(widths[3].Text("text"), "Sub");
  for (const Call &text : Calls("DrawText")) EXPECT_EQ(text.Pointer("port"), frame_);
  // The font and size stay set on the frame buffer.
  EXPECT_EQ(FakeDraw::State(frame_).font, 3);
  EXPECT_EQ(FakeDraw::State(frame_).size, 38);
  ExpectHandedBack();
}

// The opacity each frame is drawn with, through the pair lookup.
TEST_F(TitleDriveTest, Opacity) {
  struct Case {
    short which;
    float speed, hangTime;
    int32_t renderFrame;
    int opacity;
  };
  const Case cases[] = {
      {2, 0.5f, 0.5f, 0, 0},     {2, 0.5f, 0.5f, 1, 7},     {2, 0.5f, 0.5f, 17, 123},
      {2, 0.5f, 0.5f, 34, 247},  {2, 0.5f, 0.5f, 35, 255},  {2, 0.5f, 0.5f, 114, 255},
      {2, 0.5f, 0.5f, 115, 247}, {2, 0.5f, 0.5f, 116, 240}, {2, 0.5f, 0.5f, 148, 7},
      {2, 0.5f, 0.5f, 149, 0},   {2, 0.5f, 0.5f, 150, 0},   {2, 0.5f, 0.5f, 5000, 0},
      {3, 0.25f, 0.75f, 21, 243}, {3, 0.25f, 0.75f, 22, 255}, {3, 0.25f, 0.75f, 137, 255},
      {3, 0.25f, 0.75f, 138, 243}, {3, 0.25f, 0.75f, 159, 0},
      // Multiple style, 30-frame pairs: pair 0 at 28, 29, 30, then pair 1 at 1.
      {6, 0.0f, 0.0f, 28, 25},   {6, 0.0f, 0.0f, 29, 0},    {6, 0.0f, 0.0f, 30, 0},
      {6, 0.0f, 0.0f, 31, 25},   {6, 0.0f, 0.0f, 60, 0},    {6, 0.0f, 0.0f, 61, 25},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << c.which << " frame " << c.renderFrame);
    Begin(TitleInfoBuilder().Speed(c.speed).HangTime(c.hangTime).Pairs(3));
    ASSERT_EQ(Draw(c.which, c.renderFrame), kResultOK);
    auto texts = Calls("DrawText");
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].Int("opacity"), c.opacity);
    EXPECT_EQ(texts[1].Int("opacity"), c.opacity);
  }
  ExpectHandedBack();
}

// A text wider than the frame shrinks both sizes by one factor; both are measured again, and
// the port's size and metrics stay those of the unshrunk title.
TEST_F(TitleDriveTest, FittingToTheWidth) {
  struct Case {
    const char *name;
    bool tvSafe;
    std::vector<float> titleWidths, subWidths;
    float titleSize, subSize;
    double titleX;
  };
  const Case cases[] = {
      {"title 900 in 720", false, {900.0f, 720.0f}, {500.0f, 400.0f}, 30.4f, 30.4f, 0.0},
      {"subtitle 1000 in 720", false, {300.0f, 216.0f}, {1000.0f, 720.0f},
       38.0f * (720.0f / 1000.0f), 38.0f * (720.0f / 1000.0f), 252.0},
      {"tv-safe: 650 in 600", true, {650.0f, 600.0f}, {100.0f, 90.0f},
       38.0f * (600.0f / 650.0f), 38.0f * (600.0f / 650.0f), 60.0},
      {"exactly 720", false, {720.0f}, {720.0f}, 38.0f, 38.0f, 0.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    host_->SetTextWidths("Title", c.titleWidths);
    host_->SetTextWidths("Sub", c.subWidths);
    Begin(TitleInfoBuilder().TvSafe(c.tvSafe).Pair("Title", "Sub"));
    ASSERT_EQ(Draw(2, 75), kResultOK);
    auto widths = Calls("CGStringWidth");
    // Two for the sizing (the stored texts), two measures, two again after fitting.
    ASSERT_EQ(widths.size(), c.titleWidths.size() == 2 ? 6u : 4u);
    if (widths.size() == 6) {
      EXPECT_EQ(widths[4].Text("text"), "Title");
      EXPECT_EQ(widths[4].Real("size"), c.titleSize);
      EXPECT_EQ(widths[5].Text("text"), "Sub");
      EXPECT_EQ(widths[5].Real("size"), c.subSize);
    }
    EXPECT_EQ(Calls("TextSize").at(0).Int("size"), 38);
    EXPECT_EQ(CallLog::Get().Count("GetFontInfo"), 1);
    auto texts = Calls("DrawText");
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].Real("size"), c.titleSize);
    EXPECT_EQ(texts[1].Real("size"), c.subSize);
    EXPECT_EQ(texts[0].Real("x"), static_cast<float>(c.titleX));
  }
  ExpectHandedBack();
}

// Over black nothing is fetched or copied and the texts land on what the buffer holds.
TEST_F(TitleDriveTest, OverBlack) {
  Begin(TitleInfoBuilder().OverBlack(true).Pair("Title", "Sub"));
  ASSERT_EQ(Draw(2, 75), kResultOK);
  EXPECT_EQ(CallLog::Get().Count("GetFrame"), 0);
  EXPECT_EQ(CallLog::Get().Count("CopyBits"), 0);
  EXPECT_EQ(CallLog::Get().Count("RGBForeColor"), 0);
  EXPECT_EQ(CallLog::Get().Count("DrawText"), 2);
  EXPECT_EQ(FakeDraw::Pixel(frame_, 0, 0), 0xFF102030u);
  ExpectHandedBack();
}

// Empty texts are skipped; a pair with neither still runs the background pass, and then the
// result is the release's.
TEST_F(TitleDriveTest, EmptyTexts) {
  struct Case {
    const char *name;
    TitleInfoBuilder info;
    int32_t renderFrame;
    std::vector<std::string> drawn;
  };
  const Case cases[] = {
      {"no title", TitleInfoBuilder().Pair(nullptr, "Sub"), 75, {"Sub"}},
      {"empty title", TitleInfoBuilder().Pair("", "Sub"), 75, {"Sub"}},
      {"no subtitle", TitleInfoBuilder().Pair("Title", nullptr), 75, {"Title"}},
      {"neither, second pair", TitleInfoBuilder().Pair("Title", "Sub").Pair(nullptr, nullptr),
       225, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    draw_.SetFontInfo({24, 6, 0, 0});
    Begin(c.info);
    ASSERT_EQ(Draw(6, c.renderFrame), kResultOK);
    std::vector<std::string> drawn;
    for (const Call &text : Calls("DrawText")) drawn.push_back(text.Text("text"));
    EXPECT_EQ(drawn, c.drawn);
    EXPECT_EQ(CallLog::Get().Count("CopyBits"), 1);
    if (c.drawn == std::vector<std::string>{"Sub"}) {
      // Still below the middle line: 240 + 38.
      EXPECT_EQ(Calls("DrawText")[0].Real("y"), 278.0);
    }
  }
  host_->FailSlot("ReleaseTitleInfo", -9);
  Begin(TitleInfoBuilder().Pair("Title", "Sub").Pair(nullptr, nullptr));
  EXPECT_EQ(Draw(6, 225), -9);
  EXPECT_EQ(CallLog::Get().Count("CopyBits"), 1);
  ExpectHandedBack();
}

// Failures after the switch: nothing further drawn, the information released, then the world
// restored.
TEST_F(TitleDriveTest, StopsAtTheFirstFailure) {
  struct Case {
    const char *slot;
    int nth;
    int drawn;
  };
  const Case cases[] = {{"GetFrame", 1, 0}, {"MixAudio", 1, 0}, {"ReleaseFrame", 1, 0},
                        {"DrawText", 1, 1}, {"DrawText", 2, 2}, {"ReleaseTitleInfo", 1, 2}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.slot << " #" << c.nth);
    ResetHost();
    host_->FailSlot(c.slot, -31, c.nth);
    Begin(TitleInfoBuilder().Pair("Title", "Sub"));
    EXPECT_EQ(Draw(2, 75), -31);
    EXPECT_EQ(CallLog::Get().Count("DrawText"), c.drawn);
    ExpectReleasedThenRestored();
  }
}

}  // namespace
}  // namespace titlefx_test

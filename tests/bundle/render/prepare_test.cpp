// The renderers' shared front half: texts, font sizes, width fitting and the refusals.
#include <cstring>
#include <functional>
#include <string>

#include "bundle/render/prepare.h"
#include "tests/bundle/render/render_fixture.h"

namespace titlefx_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class PrepareTest : public RenderTest {
 protected:
  TitleData *Data() { return static_cast<TitleData *>(params_.clientData); }
  static void SetPascal(Str255 out, const char *text) {
    out[0] = static_cast<unsigned char>(strlen(text));
    memcpy(out + 1, text, out[0]);
  }
  static std::string Pascal(const Str255 text) {
    return std::string(reinterpret_cast<const char *>(text + 1), text[0]);
  }
};

TEST_F(PrepareTest, MakePascalTextKeepsAtMost255Bytes) {
  struct Case {
    std::string text;
    size_t length;
  };
  const Case cases[] = {{"", 0}, {"Hello", 5}, {std::string(255, 'a'), 255},
                        {std::string(256, 'b'), 255}, {std::string(300, 'c') , 255}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text.size());
    std::string text = c.text;
    if (text.size() > 255) text[254] = 'Z';  // the last byte kept
    Str255 out;
    memset(out, 0xEE, sizeof out);
    MakePascalText(&params_, text.c_str(), out);
    EXPECT_EQ(out[0], c.length);
    EXPECT_EQ(Pascal(out), text.substr(0, c.length));
    if (c.length < 255) {
      EXPECT_EQ(out[c.length + 1], 0xEE);  // nothing written past the text
    }
  }
  // The length is the host's: one strlen a conversion.
  EXPECT_EQ(CallLog::Get().Count("strlen"), 5);
}

// Font sizes from the stored font-size setting, for the frame's height and the style.
TEST_F(PrepareTest, FontSizesByStyleAndFrame) {
  struct Case {
    short which;
    Rect frameRect;
    float storedScale;
    float title, subTitle;
  };
  const Case cases[] = {
      {2, {0, 0, 480, 720}, 0.5f, 38.0f, 38.0f},
      {6, {0, 0, 480, 720}, 0.5f, 38.0f, 38.0f},
      {1, {0, 0, 480, 720}, 0.5f, 30.4f, 38.0f},
      {5, {0, 0, 480, 720}, 0.5f, 30.4f, 38.0f},
      {3, {0, 0, 480, 720}, 0.5f, 38.0f, 30.4f},
      {7, {0, 0, 480, 720}, 0.5f, 38.0f, 30.4f},
      {4, {0, 0, 480, 720}, 0.5f, 38.0f, 38.0f},
      {8, {0, 0, 480, 720}, 0.5f, 38.0f, 38.0f},
      {0, {0, 0, 480, 720}, 0.5f, 38.0f, 38.0f},
      {-1, {0, 0, 480, 720}, 0.5f, 38.0f, 38.0f},
      {9, {0, 0, 480, 720}, 0.5f, 38.0f, 38.0f},
      // frameScale 1.2 in single precision: target 91.200005, halves 45.600002.
      {2, {0, 0, 576, 720}, 0.5f, 45.600002f, 45.600002f},
      // A zero-filled record (a begin that failed after allocating): 24 / 2.
      {2, {0, 0, 480, 720}, 0.0f, 12.0f, 12.0f},
      {2, {0, 0, 480, 720}, 1.0f, 64.0f, 64.0f},
      // 12.052 x 0.8 in double, rounded once: 9.6415997 (in single steps it would be 9.6416006).
      {1, {0, 0, 480, 720}, 0.001f, 9.64159966f, 12.052f},
      {3, {0, 0, 480, 720}, 0.001f, 12.052f, 9.64159966f},
      // The frame's own origin plays no part.
      {2, {10, 20, 490, 740}, 0.5f, 38.0f, 38.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << c.which << " height "
                                    << c.frameRect.bottom - c.frameRect.top << " scale "
                                    << c.storedScale);
    Begin(TitleInfoBuilder().Pair("Title", "Sub"));
    Data()->fontSizeScale = c.storedScale;
    params_.frameRect = c.frameRect;
    RenderPrep prep;
    ASSERT_EQ(PrepareTitleTexts(c.which, &params_, &prep), kResultOK);
    PrepareFontSizes(c.which, &params_, !IsLowerThird(c.which), &prep);
    EXPECT_EQ(prep.titleFontSize, c.title);
    EXPECT_EQ(prep.subTitleFontSize, c.subTitle);
    EXPECT_EQ(FinishRender(&params_, &prep, kResultOK, entryPort_, nullptr), kResultOK);
  }
}

// The setting stored at begin decides, not the one the title information holds now.
TEST_F(PrepareTest, StoredFontSizeSettingDecides) {
  Begin(TitleInfoBuilder().FontSizeScale(0.5f).Pair("Title", "Sub"));
  host_->TitleInfo().FontSizeScale(1.0f);
  RenderPrep prep;
  ASSERT_EQ(PrepareTitleTexts(2, &params_, &prep), kResultOK);
  PrepareFontSizes(2, &params_, true, &prep);
  EXPECT_EQ(prep.titleFontSize, 38.0f);
  FinishRender(&params_, &prep, kResultOK, entryPort_, nullptr);
}

TEST_F(PrepareTest, MaxWidth) {
  struct Case {
    int16_t width;
    bool tvSafe;
    int32_t maxWidth;
  };
  const Case cases[] = {{720, false, 720}, {720, true, 600}, {721, true, 600},
                        {725, true, 604}, {1920, true, 1600}, {1, true, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << (c.tvSafe ? " tv-safe" : ""));
    Begin(TitleInfoBuilder().TvSafe(c.tvSafe).Pair("Title", "Sub"));
    params_.frameRect = {0, 0, 480, c.width};
    RenderPrep prep;
    ASSERT_EQ(PrepareTitleTexts(2, &params_, &prep), kResultOK);
    PrepareFontSizes(2, &params_, true, &prep);
    EXPECT_EQ(prep.maxWidth, c.maxWidth);
    EXPECT_EQ(prep.width, c.width);
    FinishRender(&params_, &prep, kResultOK, entryPort_, nullptr);
  }
}

// ComputeTargetSize measures the instance's stored texts; they are empty in practice, so the
// shrink is seen here with texts put there by the test.
TEST_F(PrepareTest, ComputeTargetSize) {
  struct Case {
    const char *name;
    short which;
    bool tvSafe;
    int16_t width, height;
    float titleWidth, subWidth;  // measured widths of the stored texts
    float expected;
  };
  const Case cases[] = {
      {"empty texts", 2, false, 720, 480, 0.0f, 0.0f, 76.0f},
      {"empty texts, 576 lines", 2, false, 720, 576, 0.0f, 0.0f, 91.200005f},
      {"fits", 2, false, 720, 480, 708.0f, 100.0f, 76.0f},
      // limit 708: 76 x (708 / 1000) - 0.5 in single steps.
      {"title too wide", 2, false, 720, 480, 1000.0f, 100.0f, 53.3079987f},
      {"subtitle too wide", 2, false, 720, 480, 100.0f, 1000.0f, 53.3079987f},
      // Style 1 measures the title at 0.8: 800 becomes 640 and fits; style 3 does not.
      {"small title fits", 1, false, 720, 480, 800.0f, 100.0f, 76.0f},
      {"style 3 title", 3, false, 720, 480, 800.0f, 100.0f, 66.7600021f},
      {"small subtitle fits", 3, false, 720, 480, 100.0f, 800.0f, 76.0f},
      // The 0.8 width in double, rounded once (single steps would give 74.1106339).
      {"small title, double 0.8", 1, false, 720, 480, 901.47998f, 0.0f, 74.1106415f},
      // TV-safe limit: 720 - 2 x 72 = 576.
      {"tv-safe", 2, true, 720, 480, 800.0f, 0.0f, 54.2200012f},
      {"tv-safe, 725 wide", 2, true, 725, 480, 0.0f, 725.0f, 60.4048271f},
      // 576 lines: limit 708 / 1.2, result scaled by 1.2.
      {"576 lines", 2, false, 720, 576, 1000.0f, 0.0f, 53.2079964f},
      // Narrower than the 12-pixel allowance: the target size, never a negative one.
      {"8 wide, empty", 2, false, 8, 480, 0.0f, 0.0f, 76.0f},
      {"8 wide, measured", 2, false, 8, 480, 50.0f, 50.0f, 76.0f},
      {"0 wide", 2, false, 0, 480, 10.0f, 0.0f, 76.0f},
      {"12 wide", 2, false, 12, 480, 0.0f, 0.0f, 76.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TitleData data;
    memset(&data, 0, sizeof data);
    SetPascal(data.title, "T");
    SetPascal(data.subTitle, "S");
    host_->SetTextWidth("T", c.titleWidth);
    host_->SetTextWidth("S", c.subWidth);
    float size = ComputeTargetSize(&params_, c.which, c.tvSafe, &data, c.width, c.height, 76.0f);
    EXPECT_EQ(size, c.expected);
    EXPECT_GT(size, 0.0f);
  }
}

// The exact single-precision steps of the shrink: 76 x (708 / 1000) = 53.808 rounded, less 0.5.
TEST_F(PrepareTest, ComputeTargetSizeRoundsEachStep) {
  TitleData data;
  memset(&data, 0, sizeof data);
  SetPascal(data.title, "T");
  host_->SetTextWidth("T", 1000.0f);
  host_->SetTextWidth("", 0.0f);
  float multiplier = 708.0f / 1000.0f;
  float scaled = 76.0f * multiplier;
  float expected = scaled - 0.5f;
  EXPECT_EQ(ComputeTargetSize(&params_, 2, 0, &data, 720, 480, 76.0f), expected);
  // And the measured texts are the stored ones, at the target size, title first.
  auto widths = Calls("CGStringWidth");
  ASSERT_EQ(widths.size(), 2u);
  EXPECT_EQ(widths[0].Text("text"), "T");
  EXPECT_EQ(widths[0].Real("size"), 76.0);
  EXPECT_EQ(widths[1].Text("text"), "");
}

TEST(FitToWidth, SharedFactor) {
  struct Case {
    float glyphWidth, subGlyphWidth;
    int32_t maxWidth;
    bool reCalculate;
    float title, subTitle;  // from 38 and 30
  };
  const float f600_900 = 600.0f / 900.0f;
  const float f720_900 = 720.0f / 900.0f;
  const float f720_1000 = 720.0f / 1000.0f;
  const Case cases[] = {
      {900.0f, 500.0f, 600, true, 38.0f * f600_900, 30.0f * f600_900},
      {500.0f, 500.0f, 600, false, 38.0f, 30.0f},
      {600.0f, 600.0f, 600, false, 38.0f, 30.0f},
      {600.5f, 10.0f, 600, true, 38.0f * (600.0f / 600.5f), 30.0f * (600.0f / 600.5f)},
      {900.0f, 300.0f, 720, true, 30.4f, 30.0f * f720_900},
      {500.0f, 1000.0f, 720, true, 38.0f * f720_1000, 30.0f * f720_1000},
      // Both too wide: the smaller factor wins.
      {900.0f, 1000.0f, 720, true, 38.0f * f720_1000, 30.0f * f720_1000},
      {1000.0f, 900.0f, 720, true, 38.0f * f720_1000, 30.0f * f720_1000},
      {0.0f, 0.0f, 0, false, 38.0f, 30.0f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.glyphWidth << ", " << c.subGlyphWidth << " in "
                                    << c.maxWidth);
    float title = 38.0f, subTitle = 30.0f;
    EXPECT_EQ(FitToWidth(c.glyphWidth, c.subGlyphWidth, c.maxWidth, &title, &subTitle),
              c.reCalculate);
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(subTitle, c.subTitle);
  }
}

// What the preparation fetches: the pair for the frame, its texts through the host's strlen and
// strcpy, and nothing that touches the graphics world.
TEST_F(PrepareTest, FetchesThePairsTexts) {
  Begin(TitleInfoBuilder().Speed(0.5f).HangTime(0.5f).Pairs(3));
  RenderPrep prep;
  params_.renderFrame = 225;  // style 6, 150 frames a pair: pair 1 at position 75
  ASSERT_EQ(PrepareTitleTexts(6, &params_, &prep), kResultOK);
  EXPECT_EQ(prep.durationOne, 150);
  EXPECT_EQ(prep.pairIndex, 1);
  EXPECT_EQ(prep.stateFrame, 75);
  EXPECT_STREQ(prep.title, "Title 1");
  EXPECT_STREQ(prep.subtitle, "Subtitle 1");
  EXPECT_EQ(Pascal(prep.titleStr), "Title 1");
  EXPECT_EQ(Pascal(prep.subTitleStr), "Subtitle 1");
  EXPECT_THAT(Names(), ElementsAre("GetTitleInfo", "strlen", "strcpy", "strlen", "strcpy",
                                   "strlen", "strlen"));
  EXPECT_THAT(CallLog::Get().Names(CallSource::kDraw), IsEmpty());
  EXPECT_EQ(Calls("strcpy")[0].Pointer("dst"), prep.title);
  FinishRender(&params_, &prep, kResultOK, entryPort_, nullptr);
}

TEST_F(PrepareTest, NullTextsAreEmpty) {
  struct Case {
    const char *title, *subTitle;
    int32_t renderFrame;
  };
  // Style 6: the second pair (neither text) still passes with two empty texts.
  const Case cases[] = {{nullptr, "Sub", 0}, {"Title", nullptr, 0}, {nullptr, nullptr, 200}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.renderFrame);
    TitleInfoBuilder info;
    if (c.renderFrame == 0) {
      info.Pair(c.title, c.subTitle);
    } else {
      info.Pair("First", "Pair").Pair(nullptr, nullptr);
    }
    Begin(info);
    RenderPrep prep;
    params_.renderFrame = c.renderFrame;
    ASSERT_EQ(PrepareTitleTexts(6, &params_, &prep), kResultOK);
    EXPECT_STREQ(prep.title, c.title ? c.title : "");
    EXPECT_STREQ(prep.subtitle, c.subTitle ? c.subTitle : "");
    EXPECT_EQ(prep.titleStr[0], strlen(prep.title));
    EXPECT_EQ(prep.subTitleStr[0], strlen(prep.subtitle));
    // A null text reaches neither strlen nor strcpy.
    EXPECT_EQ(CallLog::Get().Count("strcpy"), (c.title != nullptr) + (c.subTitle != nullptr));
    FinishRender(&params_, &prep, kResultOK, entryPort_, nullptr);
  }
}

// A host text of 1024 bytes or more keeps its first 1023 bytes and never reaches the host's
// strcpy, whose destination holds 1024.
TEST_F(PrepareTest, LongHostTextsAreCutToTheBuffer) {
  struct Case {
    size_t length;
    bool throughHostStrcpy;
  };
  const Case cases[] = {{1022, true}, {1023, true}, {1024, false}, {1025, false}, {5000, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.length);
    std::string text(c.length, 'x');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    Begin(TitleInfoBuilder().PairText(text, "Sub"));
    RenderPrep prep;
    ASSERT_EQ(PrepareTitleTexts(2, &params_, &prep), kResultOK);
    size_t kept = c.length < 1024 ? c.length : 1023;
    EXPECT_EQ(std::string(prep.title), text.substr(0, kept));
    EXPECT_EQ(prep.titleStr[0], 255);
    EXPECT_EQ(Pascal(prep.titleStr), text.substr(0, 255));
    EXPECT_STREQ(prep.subtitle, "Sub");
    auto copies = Calls("strcpy");
    ASSERT_EQ(copies.size(), c.throughHostStrcpy ? 2u : 1u);
    EXPECT_EQ(copies.back().Text("src"), "Sub");
    FinishRender(&params_, &prep, kResultOK, entryPort_, nullptr);
  }
}

// Whatever the host's strlen answers (too little, too much, or no strlen at all), the copy
// stays inside the buffer and stops at the text's end.
TEST_F(PrepareTest, TextCopyDoesNotTrustAWrongMeasure) {
  struct Case {
    const char *name;
    ProxTypestrlen strlenSlot;
    size_t length;
    size_t kept;
  };
  const Case cases[] = {
      {"says 5 for 2000 bytes", [](const char *) -> uint32_t { return 5; }, 2000, 1023},
      {"says 5000 for 3 bytes", [](const char *) -> uint32_t { return 5000; }, 3, 3},
      {"no strlen", nullptr, 2000, 1023},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string text(c.length, 'q');
    Begin(TitleInfoBuilder().PairText(text, "Sub"));
    host_->Procs()->strlen = c.strlenSlot;
    RenderPrep prep;
    ASSERT_EQ(PrepareTitleTexts(2, &params_, &prep), kResultOK);
    EXPECT_EQ(std::string(prep.title), text.substr(0, c.kept));
    EXPECT_LE(prep.titleStr[0], 255);
    FinishRender(&params_, &prep, kResultOK, entryPort_, nullptr);
  }
}

// Every refusal answers 3, hands the title information back when it was lent, and touches
// neither the graphics world nor the texts.
TEST_F(PrepareTest, RefusalsAnswer3) {
  using EditInfo = std::function<void(TitleInfoBuilder &)>;
  using EditHost = std::function<void(FakeHost &)>;
  const EditInfo keep = [](TitleInfoBuilder &) {};
  const EditHost asIs = [](FakeHost &) {};
  struct Case {
    const char *name;
    short which;
    int32_t renderFrame;
    bool withData;
    bool lends;  // the host lends a title information
    EditInfo info;
    EditHost host;
  };
  const Case cases[] = {
      {"GetTitleInfo fails", 2, 0, true, false, keep,
       [](FakeHost &h) { h.FailSlot("GetTitleInfo", -39); }},
      {"no title information", 2, 0, true, false, keep,
       [](FakeHost &h) { h.ClearTitleInfo(); }},
      {"no TitleData", 2, 0, false, true, keep, asIs},
      {"no TitleData, lower third", 4, 0, false, true, keep, asIs},
      {"no pairs", 2, 0, true, true, [](TitleInfoBuilder &i) { i.PairCount(0); }, asIs},
      {"negative pair count", 2, 0, true, true, [](TitleInfoBuilder &i) { i.PairCount(-1); },
       asIs},
      {"null pairs", 2, 0, true, true, [](TitleInfoBuilder &i) { i.NullPairs(); }, asIs},
      {"empty first pair", 6, 0, true, true,
       [](TitleInfoBuilder &i) { i = TitleInfoBuilder().Pair(nullptr, nullptr).Pair("A", "B"); },
       asIs},
      // Style 5, 150 frames a pair, 2 pairs: frame 400 is pair 2.
      {"past the last pair", 5, 400, true, true, keep, asIs},
      // Style 8, 155 frames a pair, 2 pairs: frame 311 is pair 2.
      {"past the last lower third", 8, 311, true, true, keep, asIs},
      // Sliders below 0: a duration of -210 frames.
      {"negative duration", 2, 0, true, true,
       [](TitleInfoBuilder &i) { i.Speed(-1.0f).HangTime(-1.0f); }, asIs},
      {"zero duration, lower third", 4, 0, true, true,
       [](TitleInfoBuilder &i) { i.Speed(-10.0f / 290.0f); }, asIs},
      // Speed 0, hang time 0: 30 frames a pair; pair 65537 would wrap to pair 1 in 16 bits.
      {"pair index that would wrap", 6, 30 * 65537 + 1, true, true,
       [](TitleInfoBuilder &i) { i.Speed(0.0f).HangTime(0.0f); }, asIs},
      {"pair index 32768", 6, 30 * 32768 + 1, true, true,
       [](TitleInfoBuilder &i) { i.Speed(0.0f).HangTime(0.0f); }, asIs},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ResetHost();
    TitleInfoBuilder info = TitleInfoBuilder().Pair("Title", "Sub").Pair("Two", "Second");
    c.info(info);
    if (c.withData) {
      Begin(info);
    } else {
      host_->SetTitleInfo(info);
    }
    c.host(*host_);
    CallLog::Get().Clear();
    EXPECT_EQ(Draw(c.which, c.renderFrame), kResultError);
    EXPECT_EQ(host_->TitleInfosLent(), c.lends ? 1 : 0);
    ExpectHandedBack();
    EXPECT_EQ(CallLog::Get().Count("strcpy"), 0);
    EXPECT_THAT(CallLog::Get().Names(CallSource::kDraw), IsEmpty());
    EXPECT_EQ(CallLog::Get().Count("ReleaseTitleInfo"), c.lends ? 1 : 0);
  }
}

// The last pair's last frame still draws; one frame later is refused.
TEST_F(PrepareTest, LastFrameOfTheLastPair) {
  Begin(TitleInfoBuilder().Pairs(2));
  EXPECT_EQ(Draw(5, 300), kResultOK);
  EXPECT_EQ(Draw(5, 301), kResultError);
  ExpectHandedBack();
}

}  // namespace
}  // namespace titlefx_test

// The lower-third renderer: boxes fitted to the measured widths, left-aligned baselines near
// the bottom, TV-safe margins, fitting, the pairs of style 8, and the call order.
#include <functional>
#include <optional>
#include <ostream>

#include "tests/bundle/render/render_fixture.h"

namespace titlefx_test {
namespace {

using ::testing::ElementsAreArray;

// Rect is a plain C struct without a comparison, so expected and actual boxes are compared as Box.
// The fields keep Rect's order of top, left, bottom, right, and every braced literal in the tables
// relies on that order.
struct Box {
  int top, left, bottom, right;
  bool operator==(const Box &o) const {
    return top == o.top && left == o.left && bottom == o.bottom && right == o.right;
  }
};
// Lets gtest print the four edges when a comparison fails, also inside std::optional<Box>.
std::ostream &operator<<(std::ostream &out, const Box &b) {
  return out << "(" << b.top << ", " << b.left << ", " << b.bottom << ", " << b.right << ")";
}
Box ToBox(const Rect &r) { return {r.top, r.left, r.bottom, r.right}; }

// A test calls Standard() first, then overrides single values, then Begin() and Draw(); Read()
// turns the logged calls into boxes and baselines.
class LowerThirdTest : public RenderTest {
 protected:
  // 720 x 480 at (0, 0), sizes 38, the host's bounds and widths below, ascent 12, descent 3.
  void Standard() {
    host_->SetTextBounds("Title", {-30, 0, 10, 290});
    host_->SetTextBounds("Sub", {-30, 0, 10, 190});
    // The measured width differs on purpose from the right edge of 290 in the bounds, so a box
    // shows which of the two it was built from. 300.4 gives a right edge of 302, where 290 would
    // give a smaller one.
    host_->SetTextWidths("Title", {300.4f});
    host_->SetTextWidths("Sub", {200.0f});
    draw_.SetFontInfo({12, 3, 0, 0});
  }
  // A text that was not drawn leaves its box empty and its coordinates at -1, which tells it apart
  // from one drawn at 0.
  struct Drawn {
    std::optional<Box> titleBox, subtitleBox;
    double titleX = -1, titleY = -1, subtitleX = -1, subtitleY = -1;
  };
  // Pairs each FillRect with the DrawText that follows it.
  static Drawn Read(const char *title, const char *subtitle) {
    Drawn d;
    auto boxes = Calls("FillRect");
    auto texts = Calls("DrawText");
    // Read returns a value, so a fatal ASSERT cannot be used here. The loop below stops at the
    // shorter list instead, which keeps the indexing in range after a mismatch.
    EXPECT_EQ(boxes.size(), texts.size());
    for (size_t i = 0; i < texts.size() && i < boxes.size(); ++i) {
      std::string text = texts[i].Text("text");
      EXPECT_EQ(texts[i].Int("opacity"), 255);
      EXPECT_EQ(texts[i].Int("flags"), 4);
      EXPECT_EQ(texts[i].Real("shadowDx"), 0.0);
      EXPECT_EQ(texts[i].Real("shadowDy"), 0.0);
      EXPECT_EQ(boxes[i].Int("alpha"), 127);
      RGBColor black = boxes[i].ColorValue("color");
      // The components are unsigned, so the sum is 0 only when all three are 0.
      EXPECT_EQ(black.red + black.green + black.blue, 0);
      // The null check comes first because comparing a std::string with a null pointer is
      // undefined. Title and subtitle must differ, or both draws would land in the title's fields.
      if (title != nullptr && text == title) {
        d.titleBox = ToBox(boxes[i].RectValue("r"));
        d.titleX = texts[i].Real("x");
        d.titleY = texts[i].Real("y");
      } else if (subtitle != nullptr && text == subtitle) {
        d.subtitleBox = ToBox(boxes[i].RectValue("r"));
        d.subtitleX = texts[i].Real("x");
        d.subtitleY = texts[i].Real("y");
      } else {
        // Also catches a box and text drawn for an empty string, since its expected name is null.
        ADD_FAILURE() << "unexpected text " << text;
      }
    }
    return d;
  }
};

TEST_F(LowerThirdTest, Layout) {
  struct Case {
    const char *name;
    Rect frameRect;
    bool tvSafe;
    const char *title, *subtitle;
    std::function<void(FakeHost &)> tweak;
    std::optional<Box> titleBox, subtitleBox;
    double titleX, titleY, subtitleY;
  };
  auto none = [](FakeHost &) {};
  // The title baseline is the frame's bottom less 7.5 less the subtitle's box height: 480 - 7.5 -
  // 40 = 432.5, or 342.5 when that box is 130 high. The box moves by whole pixels, so -30 + 432
  // gives its top of 402 while the text keeps the half. Its right edge is the rounded width plus
  // 2: 300.4 gives 302 and 280.7 gives 283. TV-safe margins are a twelfth of each dimension, 60
  // and 40 for 720 x 480.
  const Case cases[] = {
      {"standard", {0, 0, 480, 720}, false, "Title", "Sub", none,
       Box{402, 0, 442, 302}, Box{448, 0, 488, 202}, 0.0, 432.5, 478.0},
      {"tv-safe", {0, 0, 480, 720}, true, "Title", "Sub", none,
       Box{362, 60, 402, 362}, Box{408, 60, 448, 262}, 60.0, 392.5, 438.0},
      {"empty subtitle", {0, 0, 480, 720}, false, "Title", nullptr, none,
       Box{445, 0, 485, 302}, std::nullopt, 0.0, 475.5, -1},
      {"offset frame", {10, 20, 490, 740}, false, "Title", "Sub", none,
       Box{412, 20, 452, 322}, Box{458, 20, 498, 222}, 20.0, 442.5, 488.0},
      {"721 x 481 tv-safe", {0, 0, 481, 721}, true, "Title", "Sub", none,
       Box{363, 60, 403, 362}, Box{409, 60, 449, 262}, 721.0 / 12.0,
       481.0 - 7.5 - 40.0 - 481.0 / 12.0, 439.0},
      {"empty title", {0, 0, 480, 720}, false, nullptr, "Sub", none,
       std::nullopt, Box{448, 0, 488, 202}, 0.0, -1, 478.0},
      {"title 280.7 wide", {0, 0, 480, 720}, false, "Title", "Sub",
       [](FakeHost &h) { h.SetTextWidth("Title", 280.7f); },
       Box{402, 0, 442, 283}, Box{448, 0, 488, 202}, 0.0, 432.5, 478.0},
      {"subtitle box 130 high", {0, 0, 480, 720}, false, "Title", "Sub",
       [](FakeHost &h) { h.SetTextBounds("Sub", {-100, 0, 30, 190}); },
       Box{312, 0, 352, 302}, Box{270, 0, 400, 202}, 0.0, 342.5, 370.0},
      // Fitting: both sizes become 30.4, both texts are bounded and measured again.
      {"title 900 wide", {0, 0, 480, 720}, false, "Title", "Sub",
       [](FakeHost &h) {
         // The first entry answers the measurement at size 38, the second the one at 30.4. The
         // expected title box uses the second: height 32 puts the baseline at 480 - 7.5 - 32 =
         // 440.5, the top at 440 - 24 = 416 and the right edge at 700 + 2 = 702.
         h.SetTextBoundsSequence("Title", {{-30, 0, 10, 290}, {-24, 0, 8, 230}});
         h.SetTextWidths("Title", {900.0f, 700.0f});
         h.SetTextBoundsSequence("Sub", {{-30, 0, 10, 190}, {-24, 0, 8, 150}});
         h.SetTextWidths("Sub", {200.0f, 160.0f});
       },
       Box{416, 0, 448, 702}, Box{454, 0, 486, 162}, 0.0, 440.5, 478.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ResetHost();
    Standard();
    // Must follow Standard(), whose values it replaces.
    c.tweak(*host_);
    params_.frameRect = c.frameRect;
    Begin(TitleInfoBuilder().TvSafe(c.tvSafe).Pair(c.title, c.subtitle));
    ASSERT_EQ(Draw(4, 10), kResultOK);
    Drawn d = Read(c.title, c.subtitle);
    EXPECT_EQ(d.titleBox, c.titleBox);
    EXPECT_EQ(d.subtitleBox, c.subtitleBox);
    if (c.title != nullptr) {
      // Coordinates reach the host as floats. 721 / 12 has no exact float, so the expected double
      // is narrowed first or the comparison would fail.
      EXPECT_EQ(d.titleX, static_cast<float>(c.titleX));
      EXPECT_EQ(d.titleY, static_cast<float>(c.titleY));
    }
    if (c.subtitle != nullptr) {
      EXPECT_EQ(d.subtitleX, static_cast<float>(c.titleX));
      EXPECT_EQ(d.subtitleY, static_cast<float>(c.subtitleY));
    }
    // Both texts are bounded, even an empty one.
    EXPECT_EQ(CallLog::Get().Count("TextBounds"), std::string(c.name) == "title 900 wide" ? 4 : 2);
    ExpectHandedBack();
  }
}

TEST_F(LowerThirdTest, OffsetsOfTheBoxes) {
  Standard();
  params_.frameRect = {0, 0, 481, 721};
  Begin(TitleInfoBuilder().TvSafe(true).Pair("Title", "Sub"));
  ASSERT_EQ(Draw(4, 0), kResultOK);
  // The title's box is moved first, then the subtitle's.
  auto offsets = Calls("OffsetRect");
  ASSERT_EQ(offsets.size(), 2u);
  EXPECT_EQ(offsets[0].Int("dh"), 60);
  EXPECT_EQ(offsets[0].Int("dv"), 393);
  // The rectangle is logged as it was before the move, with its right edge already taken from the
  // width. Adding 60 and 393 gives the 363, 60, 403, 362 of the 721 x 481 row in Layout.
  EXPECT_EQ(ToBox(offsets[0].RectValue("r")), (Box{-30, 0, 10, 302}));
  EXPECT_EQ(offsets[1].Int("dh"), 60);
  EXPECT_EQ(offsets[1].Int("dv"), 439);
}

TEST_F(LowerThirdTest, FittedSizes) {
  Standard();
  // A title 900 wide in a 720 frame scales the size by 0.8, and 38 x 0.8 = 30.4. The subtitle
  // would fit by itself but shrinks by the same factor.
  host_->SetTextWidths("Title", {900.0f, 700.0f});
  Begin(TitleInfoBuilder().Pair("Title", "Sub"));
  ASSERT_EQ(Draw(4, 0), kResultOK);
  auto bounds = Calls("TextBounds");
  ASSERT_EQ(bounds.size(), 4u);
  // The fitted sizes are float literals widened to double; a plain 30.4 would not equal the logged
  // value.
  const double sizes[] = {38.0, 38.0, 30.4f, 30.4f};
  const char *texts[] = {"Title", "Sub", "Title", "Sub"};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bounds[i].Real("size"), sizes[i]);
    EXPECT_EQ(bounds[i].Text("text"), texts[i]);
    EXPECT_EQ(bounds[i].Real("a"), 0.0);
    EXPECT_EQ(bounds[i].Real("c"), 2.0);
  }
  for (const Call &text : Calls("DrawText")) EXPECT_EQ(text.Real("size"), 30.4f);
}

// The frame buffer is current for every measurement, the sizing's included; no font or size
// is selected and the metrics are read once.
TEST_F(LowerThirdTest, CallOrder) {
  Standard();
  Begin(TitleInfoBuilder().Pair("Title", "Sub"));
  ASSERT_EQ(Draw(4, 0), kResultOK);
  EXPECT_THAT(Names(), ElementsAreArray<std::string>(
                           {"GetTitleInfo", "strlen", "strcpy", "strlen", "strcpy", "strlen",
                            "strlen", "GetGWorld", "SetGWorld", "CGStringWidth", "CGStringWidth",
                            "TextBounds", "TextBounds", "CGStringWidth", "CGStringWidth",
                            "GetFontInfo", "GetFrame", "GetPortBounds", "RGBForeColor",
                            "RGBBackColor", "GetPortBitMapForCopyBits",
                            "GetPortBitMapForCopyBits", "CopyBits", "MixAudio", "ReleaseFrame",
                            "OffsetRect", "FillRect", "DrawText", "OffsetRect", "FillRect",
                            "DrawText", "ReleaseTitleInfo", "SetGWorld"}))
      << Dump();
  // Checked per call, because the order of names alone does not show which port was current.
  for (const char *name : {"CGStringWidth", "TextBounds", "FillRect", "DrawText"})
    for (const Call &call : Calls(name)) EXPECT_EQ(call.Pointer("port"), frame_) << name;
  // The last switch goes back to the port that was current on entry, after the title info is
  // released.
  EXPECT_EQ(Calls("SetGWorld").back().Pointer("port"), entryPort_);
  ExpectHandedBack();
}

// The metrics are those of whatever the frame buffer's port holds.
TEST_F(LowerThirdTest, MetricsOfThePortsFont) {
  Standard();
  // Any other font or size gets the larger metrics, so measuring with the title's size of 38 would
  // move the baseline.
  draw_.SetFontInfoFunction([](int16_t font, int16_t size) {
    return font == 7 && size == 20 ? FontInfo{12, 3, 0, 0} : FontInfo{30, 10, 0, 0};
  });
  // TextFont and TextSize act on the current port, so the frame buffer is made current for them.
  // The entry port is put back before Draw, which has to find it there.
  FakeDraw::SetCurrentPort(frame_, nullptr);
  TextFont(7);
  TextSize(20);
  FakeDraw::SetCurrentPort(entryPort_, nullptr);
  Begin(TitleInfoBuilder().Pair("Title", "Sub"));
  ASSERT_EQ(Draw(8, 0), kResultOK);
  EXPECT_EQ(Calls("DrawText").at(0).Real("y"), 432.5);
}

// Style 8 walks the pairs; style 4 keeps the first for the whole effect.
TEST_F(LowerThirdTest, Pairs) {
  struct Case {
    short which;
    int32_t renderFrame;
    const char *title;  // nullptr: refused
  };
  // Frame 0 belongs to the first pair, which therefore covers 0 to 100; each later pair starts one
  // past a multiple of 100. Frame 101 gives pair 1 and 300 still gives pair 2, while 301 would
  // need a fourth pair and is refused.
  const Case cases[] = {
      {8, 0, "Title 0"},   {8, 100, "Title 0"}, {8, 101, "Title 1"}, {8, 200, "Title 1"},
      {8, 201, "Title 2"}, {8, 300, "Title 2"}, {8, 301, nullptr},   {4, 0, "Title 0"},
      {4, 250, "Title 0"}, {4, 5000, "Title 0"},
  };
  // Speed 90 / 290: one pair lasts 100 frames.
  Begin(TitleInfoBuilder().Speed(90.0f / 290.0f).Pairs(3));
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << c.which << " frame " << c.renderFrame);
    // One Begin serves all rows, so the log is emptied to make the counts below those of a single
    // Draw.
    CallLog::Get().Clear();
    QNPluginResult result = Draw(c.which, c.renderFrame);
    if (c.title == nullptr) {
      EXPECT_EQ(result, kResultError);
      EXPECT_EQ(CallLog::Get().Count("DrawText"), 0);
    } else {
      EXPECT_EQ(result, kResultOK);
      ASSERT_EQ(CallLog::Get().Count("DrawText"), 2);
      EXPECT_EQ(Calls("DrawText")[0].Text("text"), c.title);
      // Full opacity even on the first and last frame of a pair: this renderer does not fade.
      EXPECT_EQ(Calls("DrawText")[0].Int("opacity"), 255);
    }
  }
  ExpectHandedBack();
}

// A failure stops all drawing after it; a bounds failure fetches no video at all.
TEST_F(LowerThirdTest, StopsAtTheFirstFailure) {
  struct Case {
    const char *slot;
    int nth;
    // These counts include the failing call itself, which is logged too. A first FillRect that
    // fails therefore counts as one fill with no text.
    int fills, texts;
    bool fetched;
  };
  // The rows follow the call order: both bounds, the video, the audio, then box and text for the
  // title and again for the subtitle. When ReleaseTitleInfo fails, everything has been drawn
  // already, yet Draw still reports the error.
  const Case cases[] = {
      {"TextBounds", 1, 0, 0, false},  {"TextBounds", 2, 0, 0, false},
      {"GetFrame", 1, 0, 0, true},     {"MixAudio", 1, 0, 0, true},
      {"FillRect", 1, 1, 0, true},     {"DrawText", 1, 1, 1, true},
      {"FillRect", 2, 2, 1, true},     {"DrawText", 2, 2, 2, true},
      {"ReleaseTitleInfo", 1, 2, 2, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.slot << " #" << c.nth);
    ResetHost();
    Standard();
    host_->FailSlot(c.slot, -44, c.nth);
    Begin(TitleInfoBuilder().Pair("Title", "Sub"));
    // The host's own error code comes back unchanged, not the general kResultError.
    EXPECT_EQ(Draw(4, 0), -44);
    EXPECT_EQ(CallLog::Get().Count("FillRect"), c.fills);
    EXPECT_EQ(CallLog::Get().Count("DrawText"), c.texts);
    EXPECT_EQ(CallLog::Get().Count("GetFrame"), c.fetched ? 1 : 0);
    // Holds for every row: a failure at any step must still release the title info and then
    // restore the port.
    ExpectReleasedThenRestored();
  }
}

}  // namespace
}  // namespace titlefx_test

// Every host call that can fail, made to fail in turn, for each renderer: the right result,
// nothing drawn after the failure, the title information released exactly once, every video
// frame handed back, and the graphics world of entry current again.
#include <functional>

#include "tests/bundle/render/render_fixture.h"

namespace titlefx_test {
namespace {

// Runs a renderer once without failures to count its fallible host calls, then once per call with
// that call failing, and checks the result, the balance of what was lent and released, and the
// exact calls that follow. A Scenario sets up the title information and the host, Run turns it
// into an Outcome on fresh fakes, and Sweep judges the Outcomes. The call log is shared between
// runs, so Run clears it just before the drive and copies it out afterwards.
struct Scenario {
  const char *name;
  short which;
  int32_t renderFrame;
  std::function<void(TitleInfoBuilder &)> info;
  std::function<void(FakeHost &, QNPluginParams &)> host;
};

struct Outcome {
  QNPluginResult result = 0;
  int fallible = 0;
  std::vector<Call> calls;
  int titleInfosLent = 0, titleInfosReleased = 0, framesOutstanding = 0;
  bool entryPortCurrent = false;
};

constexpr QNPluginResult kInjected = -77;

// A failNth of 0 injects nothing; n makes the nth fallible call fail. The host and instance data
// are rebuilt for each run, so the numbering starts afresh.
Outcome Run(const Scenario &s, int failNth) {
  Outcome out;
  FakeDraw draw;
  GWorldPtr frame = draw.NewWorld({0, 0, 480, 720});
  GWorldPtr entry = draw.NewWorld({0, 0, 4, 4});
  FakeHost host;
  TitleInfoBuilder info;
  s.info(info);
  host.SetTitleInfo(info);
  QNPluginParams params = host.NewParams(kSelectorDrive);
  params.frameRect = {0, 0, 480, 720};
  params.frame = frame;
  params.renderFrame = s.renderFrame;
  auto *data = reinterpret_cast<TitleData *>(host.Allocate(sizeof(TitleData), true));
  data->fontSizeScale = 0.5f;
  params.clientData = data;
  s.host(host, params);
  if (failNth > 0) host.FailNth(failNth, kInjected);
  // The entry port differs from the frame's, so a renderer that leaves the frame buffer current is
  // noticed.
  FakeDraw::SetCurrentPort(entry, nullptr);
  CallLog::Get().Clear();
  out.result = s.which == 4 || s.which == 8 ? SubTitleDrive(s.which, &params)
                                            : TitleDrive(s.which, &params);
  out.fallible = host.FallibleCalls();
  out.calls = CallLog::Get().Calls();
  out.titleInfosLent = host.TitleInfosLent();
  out.titleInfosReleased = host.TitleInfosReleased();
  out.framesOutstanding = host.FramesOutstanding();
  out.entryPortCurrent = FakeDraw::CurrentPort() == entry;
  EXPECT_THAT(host.LendingErrors(), ::testing::IsEmpty());
  host.Dispose(reinterpret_cast<Ptr>(data));
  return out;
}

bool IsDrawing(const std::string &name) {
  return name == "DrawText" || name == "FillRect" || name == "CopyBits" || name == "GetFrame" ||
         name == "MixAudio" || name == "TextBounds" || name == "EraseRect";
}

void Sweep(const Scenario &s, int expectedFallible) {
  SCOPED_TRACE(s.name);
  Outcome clean = Run(s, 0);
  ASSERT_EQ(clean.result, kResultOK);
  // A changed count stops the sweep here, so a fallible call added or dropped must be matched in
  // the scenario.
  ASSERT_EQ(clean.fallible, expectedFallible);
  for (int n = 1; n <= clean.fallible; ++n) {
    SCOPED_TRACE(testing::Message() << "failing fallible call " << n);
    Outcome out = Run(s, n);
    size_t failed = 0;
    while (failed < out.calls.size() && !out.calls[failed].injected) ++failed;
    ASSERT_LT(failed, out.calls.size());
    const std::string slot = out.calls[failed].name;
    SCOPED_TRACE(slot);
    // A GetTitleInfo failure becomes the general error; an injected code from another call comes
    // back unchanged.
    EXPECT_EQ(out.result, slot == "GetTitleInfo" ? kResultError : kInjected);
    EXPECT_EQ(out.titleInfosLent, out.titleInfosReleased);
    // A failed ReleaseTitleInfo still counts as the one release and is not repeated.
    EXPECT_EQ(out.titleInfosReleased, slot == "GetTitleInfo" ? 0 : 1);
    EXPECT_EQ(out.framesOutstanding, 0);
    EXPECT_TRUE(out.entryPortCurrent);
    // After the failure: the frame handed back (after a mixing failure), the information
    // released, the world restored, and nothing else.
    std::vector<std::string> after;
    for (size_t i = failed + 1; i < out.calls.size(); ++i) after.push_back(out.calls[i].name);
    std::vector<std::string> expected;
    // Only a mixing failure leaves a frame held: a failed GetFrame lent none, and a failed
    // ReleaseFrame is not retried.
    if (slot == "MixAudio") expected.push_back("ReleaseFrame");
    if (slot != "GetTitleInfo" && slot != "ReleaseTitleInfo") expected.push_back("ReleaseTitleInfo");
    // GetTitleInfo comes before the switch to the frame buffer, so its failure leaves no world to
    // restore.
    if (slot != "GetTitleInfo") expected.push_back("SetGWorld");
    EXPECT_EQ(after, expected);
    for (const std::string &name : after) EXPECT_FALSE(IsDrawing(name)) << name;
  }
}

const auto kAsIs = [](FakeHost &, QNPluginParams &) {};

TEST(FailureSweep, CentredOverVideo) {
  // GetTitleInfo, GetFrame, MixAudio, ReleaseFrame, DrawText, DrawText, ReleaseTitleInfo.
  Sweep({"centred", 2, 75, [](TitleInfoBuilder &i) { i.Pair("Title", "Sub"); }, kAsIs}, 7);
}

TEST(FailureSweep, CentredFittedProxyOnly) {
  Sweep({"centred, fitted, proxy only", 7, 75,
         [](TitleInfoBuilder &i) { i.Pair("Title", "Sub"); },
         [](FakeHost &h, QNPluginParams &p) {
           p.proxyOnly = 1;
           // 900 exceeds the 720 of the frame, so the text shrinks by 720 / 900 and is measured
           // again, now as exactly 720.
           h.SetTextWidths("Title", {900.0f, 720.0f});
         }},
        6);
}

TEST(FailureSweep, CentredOverBlackSecondPair) {
  // At 150 frames a pair, frame 200 lies 50 frames into pair 1. Without video, three of the seven
  // calls fall away.
  Sweep({"centred, over black, pair 1", 6, 200,
         [](TitleInfoBuilder &i) { i.OverBlack(true).Pairs(2); }, kAsIs},
        4);
}

TEST(FailureSweep, LowerThirdFitted) {
  // GetTitleInfo, TextBounds x 4, GetFrame, MixAudio, ReleaseFrame, FillRect, DrawText,
  // FillRect, DrawText, ReleaseTitleInfo.
  Sweep({"lower third, fitted", 4, 0, [](TitleInfoBuilder &i) { i.Pair("Title", "Sub"); },
         [](FakeHost &h, QNPluginParams &) { h.SetTextWidths("Title", {900.0f, 720.0f}); }},
        13);
}

TEST(FailureSweep, LowerThirdOverBlackTitleOnly) {
  // The missing subtitle is still bounded, so two TextBounds calls stand beside one FillRect and
  // one DrawText.
  Sweep({"lower third, over black, title only", 8, 0,
         [](TitleInfoBuilder &i) { i.OverBlack(true).Pair("Title", nullptr); }, kAsIs},
        6);
}

}  // namespace
}  // namespace titlefx_test

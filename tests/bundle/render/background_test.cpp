// The background pass: the video frame under the title, copied over the frame area, its audio
// mixed, and the frame handed back.
#include "bundle/render/background.h"

#include "tests/bundle/render/render_fixture.h"

namespace titlefx_test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Runs the background pass alone against a fake host and fake drawing layer, then checks the order
// of its calls, their arguments and the resulting pixels. Each test adjusts params_ or host_,
// calls Pass, and reads what happened from log_, which Pass overwrites every time. Since the pass
// draws in whatever port is current, the constructor makes frame_ current first. The tests also
// count lent and released frames, so a frame that isn't handed back shows up even on the error
// paths.
class BackgroundTest : public RenderTest {
 protected:
  BackgroundTest() { FakeDraw::SetCurrentPort(frame_, nullptr); }

  // The pass as a renderer makes it: with the title information on loan.
  QNPluginResult Pass(const TitleInfoBuilder &builder) {
    host_->SetTitleInfo(builder);
    QNPluginTitleInfo *info = nullptr;
    EXPECT_EQ(host_->Procs()->GetTitleInfo(host_->Instance(), &info), kResultOK);
    // Cleared after the loan and copied before the return, so log_ holds only calls made by the
    // pass itself, without GetTitleInfo or ReleaseTitleInfo.
    CallLog::Get().Clear();
    int16_t width = params_.frameRect.right - params_.frameRect.left;
    int16_t height = params_.frameRect.bottom - params_.frameRect.top;
    QNPluginResult result = DrawBackgroundFrame(&params_, info, width, height);
    log_ = CallLog::Get().Calls();
    host_->Procs()->ReleaseTitleInfo(host_->Instance(), info);
    return result;
  }
  std::vector<std::string> PassNames() const {
    std::vector<std::string> names;
    for (const Call &call : log_) names.push_back(call.name);
    return names;
  }
  // Gives the first call of that name; a name logged twice, such as GetPortBitMapForCopyBits,
  // needs a walk through log_ for its second entry.
  const Call &Named(const char *name) const {
    for (const Call &call : log_)
      if (call.name == name) return call;
    ADD_FAILURE() << "no " << name;
    return log_.front();
  }

  std::vector<Call> log_;
};

TEST_F(BackgroundTest, CopiesMixesAndHandsBack) {
  params_.startFrame = 1000;
  params_.renderFrame = 25;
  EXPECT_EQ(Pass(TitleInfoBuilder()), kResultOK);
  EXPECT_THAT(PassNames(), ElementsAre("GetFrame", "GetPortBounds", "RGBForeColor", "RGBBackColor",
                                       "GetPortBitMapForCopyBits", "GetPortBitMapForCopyBits",
                                       "CopyBits", "MixAudio", "ReleaseFrame"));
  const Call &get = Named("GetFrame");
  // The host frame is startFrame + renderFrame: 1000 + 25.
  EXPECT_EQ(get.Int("frame"), 1025);
  EXPECT_EQ(get.Int("width"), 720);
  EXPECT_EQ(get.Int("height"), 480);
  EXPECT_EQ(get.Int("mode"), 1);
  const Call &copy = Named("CopyBits");
  EXPECT_EQ(copy.Pointer("srcWorld"), get.Pointer("lentWorld"));
  EXPECT_EQ(copy.Pointer("dstWorld"), frame_);
  EXPECT_EQ(copy.Int("mode"), 0);
  EXPECT_EQ(copy.Pointer("maskRgn"), nullptr);
  Rect src = copy.RectValue("srcRect"), dst = copy.RectValue("dstRect");
  EXPECT_EQ((std::vector<int>{src.top, src.left, src.bottom, src.right}),
            (std::vector<int>{0, 0, 480, 720}));
  EXPECT_EQ((std::vector<int>{dst.top, dst.left, dst.bottom, dst.right}),
            (std::vector<int>{0, 0, 480, 720}));
  // The cookie lent with the frame must reach both the mix and the release unchanged.
  EXPECT_EQ(Named("MixAudio").Pointer("cookie"), get.Pointer("lentCookie"));
  EXPECT_EQ(Named("ReleaseFrame").Pointer("cookie"), get.Pointer("lentCookie"));
  // Colours under which the copy passes colours unchanged stay set.
  PortState state = FakeDraw::State(frame_);
  EXPECT_EQ(state.foreColor.red, 0);
  EXPECT_EQ(state.backColor.red, 0xFFFF);
  EXPECT_EQ(FakeDraw::Pixel(frame_, 0, 0), FakeHost::VideoFrameColor(1025));
  // Right and bottom edges are exclusive, so (719, 479) is the last pixel of the 720 x 480 area.
  EXPECT_EQ(FakeDraw::Pixel(frame_, 719, 479), FakeHost::VideoFrameColor(1025));
  EXPECT_EQ(host_->FramesOutstanding(), 0);
  EXPECT_EQ(host_->FramesReleased(), 1);
  EXPECT_EQ(FakeDraw::CurrentPort(), frame_);  // the pass leaves the frame buffer current
}

TEST_F(BackgroundTest, OverBlackDoesNothing) {
  EXPECT_EQ(Pass(TitleInfoBuilder().OverBlack(true)), kResultOK);
  // Not even GetFrame is called, so there is no frame to release and no colour is set.
  EXPECT_THAT(log_, IsEmpty());
  EXPECT_EQ(FakeDraw::Pixel(frame_, 10, 10), 0xFF102030u);
}

TEST_F(BackgroundTest, Volume) {
  struct Case {
    int16_t reported, mixed;
  };
  // Only 255 is changed, to 256. Its neighbour 254 and values outside that range, such as -1 and
  // 32767, pass through without scaling or clamping.
  const Case cases[] = {{255, 256}, {254, 254}, {256, 256}, {0, 0}, {-1, -1}, {32767, 32767}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.reported);
    host_->SetVideoVolume(c.reported);
    EXPECT_EQ(Pass(TitleInfoBuilder()), kResultOK);
    EXPECT_EQ(Named("MixAudio").Int("volume"), c.mixed);
  }
}

TEST_F(BackgroundTest, ProxyOnlyMixesNothing) {
  params_.proxyOnly = 1;
  // With no mix to report on, the result of the release becomes the result of the pass.
  host_->FailSlot("ReleaseFrame", -5);
  EXPECT_EQ(Pass(TitleInfoBuilder()), -5);
  EXPECT_THAT(PassNames(), ::testing::Not(::testing::Contains("MixAudio")));
  EXPECT_EQ(host_->FramesReleased(), 1);
}

// A lent frame of another size is scaled onto exactly the frame area, which may lie anywhere
// in the frame buffer; the rest of the buffer is untouched.
TEST_F(BackgroundTest, ScalesOntoTheFrameArea) {
  host_->SetVideoFrameSize(360, 240);
  params_.frameRect = {10, 20, 410, 620};
  EXPECT_EQ(Pass(TitleInfoBuilder()), kResultOK);
  const Call &copy = Named("CopyBits");
  Rect src = copy.RectValue("srcRect");
  EXPECT_EQ(src.bottom, 240);
  EXPECT_EQ(src.right, 360);
  // Uses startFrame alone, so it relies on renderFrame being 0 here.
  uint32_t video = FakeHost::VideoFrameColor(params_.startFrame);
  struct Probe {
    int h, v;
    bool video;
  };
  // The area is 600 x 400 at h 20, v 10: (20, 10) and (619, 409) are its corner pixels, and the
  // four false probes lie one pixel beyond an edge.
  const Probe probes[] = {{20, 10, true},  {619, 409, true}, {19, 10, false}, {20, 9, false},
                          {620, 409, false}, {619, 410, false}, {300, 200, true}};
  for (const Probe &p : probes) {
    SCOPED_TRACE(testing::Message() << p.h << ", " << p.v);
    EXPECT_EQ(FakeDraw::Pixel(frame_, p.h, p.v), p.video ? video : 0xFF102030u);
  }
}

TEST_F(BackgroundTest, HostFrameNumberWraps) {
  params_.startFrame = INT32_MAX;
  params_.renderFrame = 2;
  EXPECT_EQ(Pass(TitleInfoBuilder()), kResultOK);
  // INT32_MAX + 2 wraps around to INT32_MIN + 1 and is still asked for.
  EXPECT_EQ(Named("GetFrame").Int("frame"), INT32_MIN + 1);
}

TEST_F(BackgroundTest, Failures) {
  struct Case {
    const char *name;
    std::vector<std::pair<const char *, QNPluginResult>> fail;
    QNPluginResult result;
    std::vector<std::string> calls;
  };
  const std::vector<std::string> all = {"GetFrame", "GetPortBounds", "RGBForeColor",
                                        "RGBBackColor", "GetPortBitMapForCopyBits",
                                        "GetPortBitMapForCopyBits", "CopyBits", "MixAudio",
                                        "ReleaseFrame"};
  // A failed GetFrame ends the pass at once, with nothing to release. A failed MixAudio still
  // leads to ReleaseFrame, and when both fail the earlier error, -7, is the one returned.
  const Case cases[] = {
      {"GetFrame", {{"GetFrame", -108}}, -108, {"GetFrame"}},
      {"MixAudio", {{"MixAudio", -7}}, -7, all},
      {"ReleaseFrame", {{"ReleaseFrame", -8}}, -8, all},
      {"both", {{"MixAudio", -7}, {"ReleaseFrame", -8}}, -7, all},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    host_->ClearFailures();
    for (auto &f : c.fail) host_->FailSlot(f.first, f.second);
    FakeDraw::Fill(frame_, 0xFF102030u);
    FakeDraw::SetCurrentPort(frame_, nullptr);
    // Grey differs from the black foreground the copy sets, so finding 0x8000 afterwards proves
    // the colours weren't touched.
    RGBColor grey = {0x8000, 0x8000, 0x8000};
    RGBForeColor(&grey);
    EXPECT_EQ(Pass(TitleInfoBuilder()), c.result);
    EXPECT_EQ(PassNames(), c.calls);
    EXPECT_EQ(host_->FramesOutstanding(), 0);
    if (c.calls.size() == 1) {
      // Nothing drawn and the colours as they were.
      EXPECT_EQ(FakeDraw::Pixel(frame_, 5, 5), 0xFF102030u);
      EXPECT_EQ(FakeDraw::State(frame_).foreColor.red, 0x8000);
    }
  }
  // The counts run across all four cases: the failed GetFrame lends nothing, and a release that
  // reports an error still counts as released.
  EXPECT_EQ(host_->FramesLent(), 3);
  EXPECT_EQ(host_->FramesReleased(), 3);
}

}  // namespace
}  // namespace titlefx_test

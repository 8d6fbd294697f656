#include "studio/session.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "studio/canvas.h"
#include "studio/render_job.h"

namespace titlefx::studio {
namespace {

Settings WithTitle(const std::string &title) {
  Settings s;
  s.pairs = {{title, "sub"}};
  s.width = 160;
  s.height = 90;
  s.overBlack = true;
  return s;
}

Status OpenFake(const Settings &settings, std::unique_ptr<Session> *session) {
  SessionOptions options;
  options.bundlePath = TITLEFX_FAKE_BUNDLE;
  return Session::Open(options, settings, session);
}

// An output that keeps a checksum of every frame it is given.
class ChecksumOut final : public MediaOut {
 public:
  std::string Describe() const override { return "checksums"; }
  Status Write(const OutputFrame &frame) override {
    uint64_t sum = 1469598103934665603ull;
    for (int y = 0; y < frame.height; ++y) {
      const uint8_t *row = static_cast<const uint8_t *>(frame.pixels) + static_cast<size_t>(y) * frame.rowBytes;
      for (int i = 0; i < frame.width * 4; ++i) sum = (sum ^ row[i]) * 1099511628211ull;
    }
    sums[frame.index] = sum;
    return Status::Ok();
  }
  Status Finish() override {
    finished = true;
    return Status::Ok();
  }
  void Abort() override { aborted = true; }
  std::map<int64_t, uint64_t> sums;
  bool finished = false, aborted = false;
};

TEST(SessionBundle, MissingOrWrongBundlesAreClearErrors) {
  std::unique_ptr<Session> session;
  SessionOptions options;
  options.bundlePath = "/nonexistent/titlefx.so";
  Status status = Session::Open(options, Settings{}, &session);
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.message.find("cannot find the titlefx bundle at /nonexistent/titlefx.so"), std::string::npos)
      << status.message;
  options.bundlePath = TITLEFX_NOT_A_BUNDLE;
  status = Session::Open(options, Settings{}, &session);
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.message.find("does not export main, ComputeDurationOneTitle, tvWhite, tvBlack, rgbWhite"),
            std::string::npos)
      << status.message;
  EXPECT_EQ(session, nullptr);
}

TEST(SessionBundle, TheAnnouncedDefaultColourStandsWhenTheUserChoseNone) {
  std::unique_ptr<Session> session;
  ASSERT_TRUE(OpenFake(WithTitle("plain"), &session).ok());
  EXPECT_EQ(session->frameCount(), 10);
  std::unique_ptr<FrameWorker> worker;
  ASSERT_TRUE(session->NewWorker(&worker).ok());
  ASSERT_TRUE(session->Begin().ok());
  ASSERT_TRUE(session->DrawFrame(*worker, 3).ok());
  ASSERT_TRUE(session->End().ok());
  // The fake draws in the title colour: the bundle's default, 0xEA00 each.
  Canvas canvas(worker->frame());
  int tvWhite = 0;
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 160; ++x) {
      Rgb8 p = canvas.PixelAt(x, y);
      tvWhite += p.r == 0xEA && p.g == 0xEA && p.b == 0xEA;
    }
  EXPECT_GT(tvWhite, 20);
}

struct Misbehaviour {
  const char *title;
  const char *when;      // "begin", "draw", "end"
  const char *message;   // part of the error; for "warning" cases, of a warning
  bool fails;
};

TEST(SessionBundle, MisbehavingBundlesBecomeErrorsNamingTheSelector) {
  const Misbehaviour cases[] = {
      {"release-twice", "draw", "ReleaseTitleInfo was given a title information that is not lent", true},
      {"release-foreign", "draw", "ReleaseTitleInfo was given a title information that is not lent", true},
      {"keep-info", "draw", "kept 1 title information lent to it past the end of the call", true},
      {"keep-frame", "draw", "kept 1 video frame lent", true},
      {"fail-at-3", "draw", "frame 3 (draw, selector 6): result 3 (error)", true},
      {"null-text", "draw", "DrawText was given no text", true},
      {"leak", "end", "left 1 memory block allocated after end", true},
      {"dispose-foreign", "begin", "DisposePtr was given a block that NewPtr did not hand out", false},
  };
  for (const Misbehaviour &c : cases) {
    SCOPED_TRACE(c.title);
    std::unique_ptr<Session> session;
    ASSERT_TRUE(OpenFake(WithTitle(c.title), &session).ok());
    std::unique_ptr<FrameWorker> worker;
    ASSERT_TRUE(session->NewWorker(&worker).ok());
    Status begun = session->Begin();
    Status drawn;
    for (int frame = 0; frame < 5 && drawn.ok(); ++frame) drawn = session->DrawFrame(*worker, frame);
    Status ended = session->End();
    const Status &status = std::string(c.when) == "begin" ? begun : std::string(c.when) == "draw" ? drawn : ended;
    if (c.fails) {
      ASSERT_FALSE(status.ok());
      EXPECT_NE(status.message.find(c.message), std::string::npos) << status.message;
      EXPECT_NE(status.message.find("selector"), std::string::npos) << status.message;
    } else {
      EXPECT_TRUE(status.ok()) << status.message;
      bool warned = false;
      for (const auto &w : session->warnings()) warned = warned || w.find(c.message) != std::string::npos;
      EXPECT_TRUE(warned);
    }
  }
}

TEST(SessionBundle, ThePlaceholderRunsOnItsOwnAndLeavesNothingAllocated) {
  std::unique_ptr<Session> session;
  ASSERT_TRUE(OpenFake(WithTitle("plain"), &session).ok());
  std::unique_ptr<FrameWorker> worker;
  ASSERT_TRUE(session->NewWorker(&worker).ok());
  Canvas(worker->frame()).Clear({255, 0, 0});
  ASSERT_TRUE(session->DrawPlaceholder(*worker).ok());
  EXPECT_EQ(Canvas(worker->frame()).PixelAt(0, 0).r, 0);  // painted black by the bundle
  EXPECT_FALSE(session->begun());
}

TEST(SessionRender, ThreadsDrawTheSameFramesAsOneThread) {
  std::unique_ptr<Session> one, many;
  Settings settings = WithTitle("Threads");
  ASSERT_TRUE(OpenFake(settings, &one).ok());
  ASSERT_TRUE(OpenFake(settings, &many).ok());
  ChecksumOut a, b;
  RenderJobOptions job;
  ASSERT_TRUE(RenderEffect(*one, a, job).ok());
  job.threads = 4;
  ASSERT_TRUE(RenderEffect(*many, b, job).ok());
  EXPECT_TRUE(a.finished);
  EXPECT_TRUE(b.finished);
  ASSERT_EQ(a.sums.size(), 10u);
  EXPECT_EQ(a.sums, b.sums);
}

TEST(SessionRender, TheRealBundleDrawsTheSameFramesOnManyThreads) {
  for (int style : {2, 4, 7}) {
    SCOPED_TRACE("style " + std::to_string(style));
    Settings settings;
    settings.style = style;
    settings.pairs = {{"Threads", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"}, {"Second", "pair"}};
    settings.speed = 0;
    settings.hang = 0;
    settings.width = 160;
    settings.height = 90;
    settings.background = {0x4000, 0x8000, 0xC000};
    SessionOptions options;
    options.bundlePath = TITLEFX_REAL_BUNDLE;
    std::unique_ptr<Session> one, many;
    ASSERT_TRUE(Session::Open(options, settings, &one).ok());
    ASSERT_TRUE(Session::Open(options, settings, &many).ok());
    ChecksumOut a, b;
    RenderJobOptions job;
    Status status = RenderEffect(*one, a, job);
    ASSERT_TRUE(status.ok()) << status.message;
    job.threads = 4;
    status = RenderEffect(*many, b, job);
    ASSERT_TRUE(status.ok()) << status.message;
    ASSERT_EQ(a.sums.size(), static_cast<size_t>(one->frameCount()));
    EXPECT_EQ(a.sums, b.sums);
  }
}

TEST(SessionRender, AFailedFrameAbortsTheOutputAndStillEndsTheEffect) {
  std::unique_ptr<Session> session;
  ASSERT_TRUE(OpenFake(WithTitle("fail-at-4"), &session).ok());
  ChecksumOut out;
  Status status = RenderEffect(*session, out, RenderJobOptions{});
  EXPECT_FALSE(status.ok());
  EXPECT_TRUE(out.aborted);
  EXPECT_FALSE(out.finished);
  EXPECT_EQ(out.sums.size(), 4u);
  EXPECT_FALSE(session->begun());
}

TEST(SessionRender, CancellingStopsBetweenFrames) {
  std::unique_ptr<Session> session;
  ASSERT_TRUE(OpenFake(WithTitle("plain"), &session).ok());
  ChecksumOut out;
  volatile std::sig_atomic_t cancel = 0;
  RenderJobOptions job;
  job.cancel = &cancel;
  job.progress = [&](int64_t done, int64_t) {
    if (done == 2) cancel = 1;
  };
  Status status = RenderEffect(*session, out, job);
  EXPECT_EQ(status.code, kInterrupted);
  EXPECT_TRUE(out.aborted);
  EXPECT_EQ(out.sums.size(), 2u);
}

TEST(SessionRender, FramesOutsideTheEffectAreRefused) {
  std::unique_ptr<Session> session;
  ASSERT_TRUE(OpenFake(WithTitle("plain"), &session).ok());
  ChecksumOut out;
  RenderJobOptions job;
  job.first = 5;
  job.last = 10;
  Status status = RenderEffect(*session, out, job);
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.message.find("frames 0 to 9"), std::string::npos) << status.message;
}

}  // namespace
}  // namespace titlefx::studio

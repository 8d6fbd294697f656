/*
 * Renders titles through RenderEffect into an in-memory output that reduces each frame to a
 * checksum, so whole renders can be compared as maps. The thread tests render the same settings
 * from two separate sessions, once with the default job options and once with four threads, and
 * expect equal maps. The other tests check the returned status and what a failed frame, a cancel
 * or a bad frame range leaves behind.
 */
#include "studio/command/render_job.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "studio/hosting/canvas.h"
#include "tests/studio/support/fake_session.h"

namespace titlefx::studio {
namespace {

using testing::OpenFake;
using testing::WithTitle;

// An output that keeps a checksum of every frame it is given.
class ChecksumOut final : public MediaOut {
 public:
  std::string Describe() const override { return "checksums"; }
  Status Write(const OutputFrame &frame) override {
    uint64_t sum = 1469598103934665603ull;
    for (int y = 0; y < frame.height; ++y) {
      // Rows are stepped by rowBytes but only width * 4 bytes are hashed, so padding at the end of
      // a row cannot make equal pictures differ.
      const uint8_t *row = static_cast<const uint8_t *>(frame.pixels) + static_cast<size_t>(y) * frame.rowBytes;
      for (int i = 0; i < frame.width * 4; ++i) sum = (sum ^ row[i]) * 1099511628211ull;
    }
    // Keyed by frame index, so the order in which frames arrive does not affect the comparison,
    // and a frame written twice counts once. The map has no lock, so calls to Write must not
    // overlap.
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
  // Checked first because two empty maps would also compare equal.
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
    // The expected count comes from the session, since the length varies with the style and
    // settings.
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
  // Frames 0 to 3 were written before frame 4 failed, and they stay recorded after the abort.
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
    // Raised from the progress callback once two frames are done, so the render must stop before a
    // third is written.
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
  // The last frame is inclusive: the fake effect has frames 0 to 9, so 5 is a valid start and 10
  // is one too far.
  job.last = 10;
  Status status = RenderEffect(*session, out, job);
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.message.find("frames 0 to 9"), std::string::npos) << status.message;
}

}  // namespace
}  // namespace titlefx::studio

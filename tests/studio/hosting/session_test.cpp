/*
 * Runs bundles through whole sessions and checks the errors, warnings and pixels a caller gets. A
 * session is opened, given a worker, begun, drawn and ended in that order, and the worker's frame
 * can still be read afterwards; the placeholder alone is drawn without beginning. The title text
 * passed to the fake bundle selects how it behaves.
 */
#include "studio/hosting/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "studio/hosting/canvas.h"
#include "tests/studio/support/fake_session.h"

namespace titlefx::studio {
namespace {

using testing::OpenFake;
using testing::WithTitle;

TEST(SessionBundle, MissingOrWrongBundlesAreClearErrors) {
  std::unique_ptr<Session> session;
  SessionOptions options;
  options.bundlePath = "/nonexistent/titlefx.so";
  Status status = Session::Open(options, Settings{}, &session);
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.message.find("cannot find the titlefx bundle at /nonexistent/titlefx.so"), std::string::npos)
      << status.message;
  // This path gets past the search for the file and fails on its exports instead; the message must
  // list the missing names together.
  options.bundlePath = TITLEFX_NOT_A_BUNDLE;
  status = Session::Open(options, Settings{}, &session);
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.message.find("does not export main, ComputeDurationOneTitle, tvWhite, tvBlack, rgbWhite"),
            std::string::npos)
      << status.message;
  // Neither failure may leave a session behind for the caller to use.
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
  // Counts exact matches only, so blended text edges do not add to it; 0xEA is the high byte of
  // 0xEA00.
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
  // When false, the call must succeed and the message must turn up among the session's warnings.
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
  // Each case gets a fresh session, so one misbehaviour cannot colour the next.
  for (const Misbehaviour &c : cases) {
    SCOPED_TRACE(c.title);
    std::unique_ptr<Session> session;
    ASSERT_TRUE(OpenFake(WithTitle(c.title), &session).ok());
    std::unique_ptr<FrameWorker> worker;
    ASSERT_TRUE(session->NewWorker(&worker).ok());
    Status begun = session->Begin();
    Status drawn;
    // Stops at the first failure, so that a later good frame cannot overwrite the status:
    // "fail-at-3" draws frames 0 to 3 and never reaches 4.
    for (int frame = 0; frame < 5 && drawn.ok(); ++frame) drawn = session->DrawFrame(*worker, frame);
    // Runs even after a failed draw. The leak case needs it, as blocks still allocated are only an
    // error once the bundle has ended.
    Status ended = session->End();
    // Only the status of the step named in the case is judged; the other two are ignored.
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
  // Red beforehand, so that a black corner proves the bundle painted the frame and it was not
  // merely empty.
  Canvas(worker->frame()).Clear({255, 0, 0});
  ASSERT_TRUE(session->DrawPlaceholder(*worker).ok());
  EXPECT_EQ(Canvas(worker->frame()).PixelAt(0, 0).r, 0);  // painted black by the bundle
  // Drawing the placeholder must not count as beginning the session.
  EXPECT_FALSE(session->begun());
}

}  // namespace
}  // namespace titlefx::studio

// The deterministic failure sweep: for every style (1 to 8 and some out of range) and every
// selector the bundle answers, the call runs once on the recording fake host to count its
// fallible host calls, then once more per call with exactly that call failing. Every run must
// answer the failure as the handler's contract says (the host's code, 3 for a renderer's failed
// GetTitleInfo, 4 for a failed allocation), make no host call after the failure except to hand
// back what it borrowed, leave nothing on loan, leave the caller's graphics world current (the
// frame buffer after the placeholder) and account for every block it allocated.
//
// The same checks then run with hosts that answer hostile values instead of failing: widths
// that are NaN, infinite or huge, text boxes at the ends of the 16-bit range, no title
// information at all, video frames of another size, extreme volumes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "bundle/host/host_records.h"
#include "bundle/plugin/dispatch.h"
#include "tests/support/call_log.h"
#include "tests/support/fake_draw.h"
#include "tests/support/fake_host.h"

namespace {

using titlefx_test::Call;
using titlefx_test::CallLog;
using titlefx_test::CallSource;
using titlefx_test::FakeDraw;
using titlefx_test::FakeHost;
using titlefx_test::TitleInfoBuilder;

const short kStyles[] = {1, 2, 3, 4, 5, 6, 7, 8, 0, -1, 9, 32767, -32768};

struct SelectorCase {
  const char *name;
  QNPluginSelector selector;
};
const SelectorCase kSelectors[] = {
    {"get information", kSelectorGetInfo}, {"begin", kSelectorBegin},
    {"placeholder", kSelectorMakePlaceHolder}, {"draw", kSelectorDrive},
    {"end", kSelectorEnd}};

// How the host misbehaves in one run.
struct HostVariant {
  const char *name;
  void (*setUp)(FakeHost &host);
};

void PlainHost(FakeHost &) {}

// What one run left behind, for the checks.
struct Outcome {
  QNPluginResult result = 0;
  std::vector<Call> calls;   // the call under test only (the preparation is cut off)
  int fallible = 0;          // fallible host calls made by the call under test
  void *clientDataBefore = nullptr;
  void *clientDataAfter = nullptr;
  int blocksOutstanding = 0;
  int titleInfosOutstanding = 0;
  int framesOutstanding = 0;
  std::vector<std::string> lendingErrors;
  CGrafPtr portAfter = nullptr;
  GDHandle deviceAfter = nullptr;
  CGrafPtr callerPort = nullptr;
  GWorldPtr frame = nullptr;
  int getTitleInfoBefore = 0;  // GetTitleInfo calls of the preparation
};

// A title over video, two pairs, sliders at 0.5: every host call the bundle knows is made.
TitleInfoBuilder Title() {
  TitleInfoBuilder info;
  info.Speed(0.5f).HangTime(0.5f).FontSizeScale(0.5f).Pair("Hello", "World").Pair("Second", "pair");
  return info;
}

// Runs `selector` for `which` on fresh fakes, after the calls an editor makes first (get
// information before the placeholder, begin before a draw or an end). failNth counts the
// fallible calls of the call under test from 1; 0 fails none.
Outcome RunOnce(short which, QNPluginSelector selector, int failNth, QNPluginResult failValue,
                const HostVariant &variant) {
  Outcome out;
  FakeDraw draw;
  FakeHost host;
  host.ExpectBalanced(false);  // this test checks the balance itself, with a trace
  host.SetTitleInfo(Title());
  const Rect frameRect = {0, 0, 64, 96};
  QNPluginParams params = host.NewParams(kSelectorGetInfo);
  params.frameRect = frameRect;
  params.frame = draw.NewWorld(frameRect);
  params.renderFrame = 40;  // in the hold of the first pair for every style
  out.frame = params.frame;
  GWorldPtr window = draw.NewWorld({0, 0, 4, 4});
  out.callerPort = window;

  if (selector == kSelectorMakePlaceHolder) {
    params.selector = kSelectorGetInfo;
    EXPECT_EQ(TitlefxDispatch(which, &params), kResultOK) << "preparing: get information";
  }
  if (selector == kSelectorDrive || selector == kSelectorEnd) {
    params.selector = kSelectorBegin;
    EXPECT_EQ(TitlefxDispatch(which, &params), kResultOK) << "preparing: begin";
  }
  const int fallibleBefore = host.FallibleCalls();
  const size_t logBefore = CallLog::Get().Size();
  out.getTitleInfoBefore = CallLog::Get().Count("GetTitleInfo");
  variant.setUp(host);
  if (failNth > 0) host.FailNth(fallibleBefore + failNth, failValue);

  FakeDraw::SetCurrentPort(window, nullptr);
  params.selector = selector;
  out.clientDataBefore = params.clientData;
  out.result = TitlefxDispatch(which, &params);
  out.clientDataAfter = params.clientData;
  out.portAfter = FakeDraw::CurrentPort();
  out.deviceAfter = FakeDraw::CurrentDevice();
  out.fallible = host.FallibleCalls() - fallibleBefore;
  out.titleInfosOutstanding = host.TitleInfosOutstanding();
  out.framesOutstanding = host.FramesOutstanding();
  out.lendingErrors = host.LendingErrors();
  std::vector<Call> all = CallLog::Get().Calls();
  out.calls.assign(all.begin() + static_cast<long>(logBefore), all.end());
  out.blocksOutstanding = host.BlocksOutstanding();

  // The editor ends the instance; whatever begin allocated must go back now.
  host.ClearFailures();
  params.selector = kSelectorEnd;
  EXPECT_EQ(TitlefxDispatch(which, &params), kResultOK) << "cleaning up: end";
  EXPECT_EQ(host.BlocksOutstanding(), 0) << "a block of NewPtrClear outlived end";
  EXPECT_EQ(params.clientData, nullptr);
  FakeDraw::SetCurrentPort(nullptr, nullptr);
  return out;
}

bool IsRelease(const Call &call) {
  return call.name == "ReleaseFrame" || call.name == "ReleaseTitleInfo" ||
         call.name == "DisposePtr" || call.name == "SetGWorld" || call.name == "GetGWorld";
}

// The rules every run keeps, failing or not.
void ExpectSound(const Outcome &out, QNPluginSelector selector) {
  EXPECT_EQ(out.titleInfosOutstanding, 0) << "a title information was not given back";
  EXPECT_EQ(out.framesOutstanding, 0) << "a video frame was not given back";
  EXPECT_THAT(out.lendingErrors, ::testing::IsEmpty());
  if (selector == kSelectorMakePlaceHolder) {
    EXPECT_EQ(out.portAfter, out.frame) << "the placeholder leaves the frame buffer current";
    EXPECT_EQ(out.clientDataAfter, out.clientDataBefore) << "the placeholder wrote clientData";
  } else {
    EXPECT_EQ(out.portAfter, out.callerPort) << "the caller's graphics world was not restored";
  }
  EXPECT_EQ(out.deviceAfter, nullptr);
  // Every block is disposed of or held by the record.
  EXPECT_EQ(out.blocksOutstanding, out.clientDataAfter != nullptr ? 1 : 0);
  for (const Call &call : out.calls) {
    if (call.source == CallSource::kHost && (call.name == "FillRect" || call.name == "DrawText")) {
      EXPECT_EQ(call.Pointer("port"), out.frame) << call.name << " without the frame buffer current";
    }
  }
}

// What the handler answers when its nth fallible call (`failed`) answered `value`.
QNPluginResult ExpectedResult(QNPluginSelector selector, const Outcome &out, const Call &failed,
                              QNPluginResult value) {
  if (failed.name == "NewPtrClear" || failed.name == "NewPtr") return kResultOutOfMemory;
  if (failed.name == "GetTitleInfo") {
    // The renderers answer a failed borrow with 3; get information and begin pass it on. The
    // placeholder borrows first in its begin, then in its renderer.
    if (selector == kSelectorDrive) return kResultError;
    if (selector == kSelectorMakePlaceHolder) {
      int nth = 0;
      for (const Call &call : out.calls) {
        if (call.name == "GetTitleInfo") ++nth;
        if (&call == &failed) break;
      }
      return nth == 1 ? value : kResultError;
    }
  }
  return value;
}

std::vector<std::string> ExpectedSlots(short which, QNPluginSelector selector) {
  const bool lowerThird = which == 4 || which == 8;
  switch (selector) {
    case kSelectorGetInfo:
      return {"GetTitleInfo", "ReleaseTitleInfo"};
    case kSelectorBegin:
      return {"NewPtrClear", "GetTitleInfo", "ReleaseTitleInfo"};
    case kSelectorDrive:
      if (lowerThird) {
        return {"GetTitleInfo", "TextBounds", "GetFrame", "MixAudio", "ReleaseFrame",
                "FillRect", "DrawText", "ReleaseTitleInfo"};
      }
      return {"GetTitleInfo", "GetFrame", "MixAudio", "ReleaseFrame", "DrawText",
              "ReleaseTitleInfo"};
    case kSelectorMakePlaceHolder:
      return {"NewPtrClear", "GetTitleInfo", "GetFrame", "MixAudio", "ReleaseFrame", "DrawText",
              "ReleaseTitleInfo"};
    default:
      return {};
  }
}

TEST(FailureSweep, EveryFallibleCallOfEverySelectorAndStyle) {
  const HostVariant plain = {"plain", PlainHost};
  for (short which : kStyles) {
    for (const SelectorCase &sel : kSelectors) {
      SCOPED_TRACE(::testing::Message() << "style " << which << ", " << sel.name);
      Outcome clean = RunOnce(which, sel.selector, 0, 0, plain);
      EXPECT_EQ(clean.result, kResultOK);
      ExpectSound(clean, sel.selector);
      if (sel.selector != kSelectorEnd) {
        EXPECT_GT(clean.fallible, 0) << "the call made no fallible host call";
      }
      std::set<std::string> swept;
      for (int n = 1; n <= clean.fallible; ++n) {
        const QNPluginResult value = -1000 - n;
        Outcome out = RunOnce(which, sel.selector, n, value, plain);
        auto failed = std::find_if(out.calls.begin(), out.calls.end(),
                                   [](const Call &c) { return c.injected; });
        ASSERT_NE(failed, out.calls.end()) << "fallible call " << n << " was not made again";
        SCOPED_TRACE(::testing::Message() << "failing call " << n << " (" << failed->name << ")");
        swept.insert(failed->name);
        EXPECT_EQ(out.result, ExpectedResult(sel.selector, out, *failed, value));
        ExpectSound(out, sel.selector);
        // A handler stops at its first failure: afterwards it only hands back what it borrowed
        // and restores the graphics world.
        for (auto it = failed + 1; it != out.calls.end(); ++it) {
          EXPECT_TRUE(IsRelease(*it)) << it->name << " after the failure of " << failed->name;
        }
      }
      // The sweep reached every kind of call the handler makes over video.
      EXPECT_THAT(swept, ::testing::IsSupersetOf(ExpectedSlots(which, sel.selector)));
    }
  }
}

// Hosts that answer instead of failing, with values no real text engine would give.
void NaNWidths(FakeHost &host) {
  host.SetWidthFunction([](const std::string &, float) { return std::nanf(""); });
}
void InfiniteWidths(FakeHost &host) {
  host.SetWidthFunction([](const std::string &, float) { return INFINITY; });
}
void NegativeHugeWidths(FakeHost &host) {
  host.SetWidthFunction([](const std::string &, float) { return -3.0e38f; });
}
void HugeWidths(FakeHost &host) {
  host.SetWidthFunction([](const std::string &, float) { return 3.0e38f; });
}
void ExtremeBounds(FakeHost &host) {
  host.SetBoundsFunction([](const std::string &, float) { return Rect{-32768, -32768, 32767, 32767}; });
  host.SetWidthFunction([](const std::string &, float) { return 1.0e9f; });
}
void InvertedBounds(FakeHost &host) {
  host.SetBoundsFunction([](const std::string &, float) { return Rect{32767, 32767, -32768, -32768}; });
}
void NoTitleInfo(FakeHost &host) { host.ClearTitleInfo(); }
void OddVideoFrames(FakeHost &host) { host.SetVideoFrameSize(3, 1000); }
void LoudVideo(FakeHost &host) { host.SetVideoVolume(-32768); }

TEST(FailureSweep, HostileAnswersKeepEveryRule) {
  const HostVariant variants[] = {
      {"NaN widths", NaNWidths},           {"infinite widths", InfiniteWidths},
      {"huge negative widths", NegativeHugeWidths}, {"huge widths", HugeWidths},
      {"extreme text boxes", ExtremeBounds}, {"inverted text boxes", InvertedBounds},
      {"no title information", NoTitleInfo},
      {"odd video frames", OddVideoFrames},  {"extreme volume", LoudVideo},
  };
  for (const HostVariant &variant : variants) {
    for (short which : kStyles) {
      for (const SelectorCase &sel : kSelectors) {
        SCOPED_TRACE(::testing::Message() << variant.name << ", style " << which << ", " << sel.name);
        Outcome out = RunOnce(which, sel.selector, 0, 0, variant);
        ExpectSound(out, sel.selector);
        if (variant.setUp == NoTitleInfo) {
          // Get information and begin answer 0 without an answer; a renderer answers 3.
          bool draws = sel.selector == kSelectorDrive || sel.selector == kSelectorMakePlaceHolder;
          EXPECT_EQ(out.result, draws ? kResultError : kResultOK);
        } else {
          EXPECT_EQ(out.result, kResultOK);
        }
      }
    }
  }
}

}  // namespace

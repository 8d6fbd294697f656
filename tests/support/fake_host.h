/*
 * fake_host.h: a recording fake host for the bundle's unit tests: a real QNProcs table whose
 * every slot logs its call into the shared CallLog (call_log.h) and answers a scriptable
 * result, a builder for the title information it lends, and lending checks.
 *
 * Usage
 *   titlefx_test::FakeDraw draw;   // the drawing fake (fake_draw.h), for frames and ports
 *   titlefx_test::FakeHost host;   // becomes this thread's active host
 *   host.SetTitleInfo(TitleInfoBuilder().Speed(0.5f).HangTime(0.5f).Pair("Title", "Sub"));
 *   QNPluginParams params = host.NewParams(kSelectorGetInfo);  // zeroed, procs and instance set
 *   params.frameRect = {0, 0, 480, 720};
 *   params.frame = draw.NewWorld(params.frameRect);
 *   host.FailSlot("ReleaseTitleInfo", -39);  // every ReleaseTitleInfo answers -39
 *   host.FailNth(3);                         // the 3rd fallible call answers kResultError
 *   EXPECT_EQ(TitleGetInfo(2, &params), -39);
 *   EXPECT_EQ(host.TitleInfosOutstanding(), 0);
 *
 * Failure sweeps: run once, read FallibleCalls(), then for n = 1..that count run again on a
 * fresh FakeHost with FailNth(n). The fallible slots are those with a QNPluginResult, plus
 * NewPtr and NewPtrClear (a failure answers a null block) and GetOpenGLDeviceInfo; a rule for
 * any other slot is ignored. Rules are checked in the order given; the first that matches
 * decides. An injected failure does nothing else: a failed GetTitleInfo or GetFrame lends
 * nothing and leaves the out-parameters as they came; a failed ReleaseTitleInfo or
 * ReleaseFrame still takes the object back (the bundle cannot do more than hand it back).
 *
 * Lending
 * - Each GetTitleInfo lends a fresh copy of the title information: the record, a pairs array
 *   of exactly the pairs added, and each text in a block of exactly its length plus the zero.
 *   Released copies are freed, so a use after release or a read past a pair or a text is a
 *   fault the sanitizers see. A copy that comes back changed is a lending error.
 * - GetFrame lends a fresh world (FakeDraw's CreateWorld; bounds (0, 0, height, width) as
 *   asked unless SetVideoFrameSize says otherwise), painted with VideoFrameColor(frame) unless
 *   a painter is set, with SetVideoVolume's volume (256 by default) and a fresh cookie.
 *   ReleaseFrame disposes of the world; MixAudio and ReleaseFrame need a cookie on loan.
 *   A frame of no size answers paramErr, one beyond the drawing fake's 64 MiB memFullErr.
 * - NewPtrClear and NewPtr blocks are tracked; DisposePtr of a block not handed out is an
 *   error.
 * - Errors (a release of something not on loan or released twice, a wrong `instance`, a
 *   DrawText with a title information not on loan, a changed title information...) collect
 *   in LendingErrors(). When the FakeHost ends, outstanding title information, frames, blocks
 *   (unless AllowOutstandingBlocks) and lending errors fail the current test, unless
 *   ExpectBalanced(false).
 *
 * Measuring: CGStringWidth and StringWidth answer SetTextWidth's fixed width for a text, or the
 * next of SetTextWidths' answers (the last repeats), or the width function (default
 * 0.5 x size x length). TextBounds answers likewise from SetTextBounds / SetTextBoundsSequence
 * or the bounds function (default top -ceil(0.75 size), left 0, bottom ceil(0.25 size),
 * right the width truncated). FillRect blends its colour into the current port at alpha/255;
 * DrawText and CGDrawText draw nothing (they are logged with all their arguments).
 *
 * Callbacks without an `instance` reach the calling thread's active host: the most recent
 * FakeHost constructed on the thread that is still alive.
 */
#ifndef TITLEFX_TESTS_SUPPORT_FAKE_HOST_H
#define TITLEFX_TESTS_SUPPORT_FAKE_HOST_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bundle/host/host_records.h"
#include "tests/support/call_log.h"

namespace titlefx_test {

using TextOrNull = std::optional<std::string>;

// The title information a FakeHost lends. Defaults: speed, hang time and font-size scale 0.5,
// foreground tvWhite-like (0xEA00), shadow black, font 0, direction 0, not over black, not
// TV-safe, no pairs.
class TitleInfoBuilder {
 public:
  TitleInfoBuilder();
  TitleInfoBuilder &Speed(float value);
  TitleInfoBuilder &HangTime(float value);
  TitleInfoBuilder &FontSizeScale(float value);
  TitleInfoBuilder &OverBlack(bool value);
  TitleInfoBuilder &TvSafe(bool value);
  TitleInfoBuilder &FontID(int16_t value);
  TitleInfoBuilder &Direction(uint8_t value);
  TitleInfoBuilder &ForeColor(RGBColor value);
  TitleInfoBuilder &ShadowColor(RGBColor value);
  // Adds a pair; a null pointer stands for a null text.
  TitleInfoBuilder &Pair(const char *title, const char *subTitle);
  TitleInfoBuilder &PairText(TextOrNull title, TextOrNull subTitle);
  // Adds `count` pairs "Title i" / "Subtitle i" (i from the number of pairs so far).
  TitleInfoBuilder &Pairs(int count);
  // Announces this pairCount instead of the number of pairs added (the array still holds only
  // the pairs added).
  TitleInfoBuilder &PairCount(int16_t count);
  // Lends a null `pairs` pointer, whatever the count.
  TitleInfoBuilder &NullPairs();
  // Every other field (ver4, duration...). pairs and pairCount are set at lending.
  QNPluginTitleInfo &Raw() { return raw_; }
  const QNPluginTitleInfo &raw() const { return raw_; }
  const std::vector<std::pair<TextOrNull, TextOrNull>> &pairs() const { return pairs_; }
  std::optional<int16_t> pairCountOverride() const { return pairCount_; }
  bool nullPairs() const { return nullPairs_; }

 private:
  QNPluginTitleInfo raw_;
  std::vector<std::pair<TextOrNull, TextOrNull>> pairs_;
  std::optional<int16_t> pairCount_;
  bool nullPairs_ = false;
};

class FakeHost {
 public:
  using WidthFunction = std::function<float(const std::string &text, float size)>;
  using BoundsFunction = std::function<Rect(const std::string &text, float size)>;
  using FramePainter = std::function<void(GWorldPtr world, int32_t frame)>;

  FakeHost();
  ~FakeHost();
  FakeHost(const FakeHost &) = delete;
  FakeHost &operator=(const FakeHost &) = delete;

  // The callback table; slots may be set to null to test a host that lacks them.
  QNProcs *Procs() { return &procs_; }
  void *Instance() { return this; }
  void Attach(QNPluginParams *params);
  // A zero-filled call record with `selector`, procs and instance set.
  QNPluginParams NewParams(QNPluginSelector selector);

  void SetTitleInfo(const TitleInfoBuilder &info);
  // GetTitleInfo then answers 0 and lends nothing (a null title information).
  void ClearTitleInfo();
  TitleInfoBuilder &TitleInfo() { return *titleInfo_; }

  void FailNth(int n, QNPluginResult value = kResultError);
  void FailSlot(const std::string &slot, QNPluginResult value = kResultError, int nth = 0);
  void ClearFailures();
  int FallibleCalls() const { return fallibleCalls_; }
  static const std::vector<std::string> &FallibleSlots();

  void SetTextWidth(const std::string &text, float width);
  void SetTextWidths(const std::string &text, std::vector<float> widths);
  void SetWidthFunction(WidthFunction width);
  void SetTextBounds(const std::string &text, Rect bounds);
  void SetTextBoundsSequence(const std::string &text, std::vector<Rect> bounds);
  void SetBoundsFunction(BoundsFunction bounds);

  // 0 x 0 (the default): the size asked for.
  void SetVideoFrameSize(int16_t width, int16_t height);
  void SetVideoVolume(int16_t volume);
  void SetVideoFramePainter(FramePainter painter);
  // GetFrame answers 0 and lends a null world and cookie.
  void LendNullFrames(bool lendNull);
  static uint32_t VideoFrameColor(int32_t frame);

  int TitleInfosLent() const { return titleInfosLent_; }
  int TitleInfosReleased() const { return titleInfosReleased_; }
  int TitleInfosOutstanding() const { return static_cast<int>(titleLoans_.size()); }
  int FramesLent() const { return framesLent_; }
  int FramesReleased() const { return framesReleased_; }
  int FramesOutstanding() const { return static_cast<int>(frameLoans_.size()); }
  int BlocksAllocated() const { return blocksAllocated_; }
  int BlocksDisposed() const { return blocksDisposed_; }
  int BlocksOutstanding() const { return static_cast<int>(blocks_.size()); }
  // The world that GetFrame lent for the nth (1-based) frame, while still on loan; else null.
  GWorldPtr LentWorld(int nth) const;
  std::vector<std::string> LendingErrors() const { return errors_; }
  void ExpectBalanced(bool expect) { expectBalanced_ = expect; }
  void AllowOutstandingBlocks(bool allow) { allowOutstandingBlocks_ = allow; }

  // Used by the callbacks.
  struct TitleLoan;
  struct FrameLoan;
  static FakeHost *Active();
  static FakeHost *ForInstance(void *instance, const char *slot);
  // Counts a fallible call of `slot` and answers the scripted failure, if any.
  std::optional<QNPluginResult> Inject(const char *slot);
  void Error(std::string what) { errors_.push_back(std::move(what)); }
  float Width(ConstStr255Param text, float size);
  Rect Bounds(ConstStr255Param text, float size);
  QNPluginResult LendTitleInfo(QNPluginTitleInfo **info);
  void TakeBackTitleInfo(QNPluginTitleInfo *info);
  bool TitleInfoOnLoan(const QNPluginTitleInfo *info) const;
  QNPluginResult LendFrame(int32_t frame, GWorldPtr *world, int16_t width, int16_t height,
                           int16_t *volume, void **cookie);
  bool FrameOnLoan(void *cookie) const;
  void TakeBackFrame(void *cookie);
  Ptr Allocate(int32_t size, bool clear);
  void Dispose(Ptr block);

 private:
  struct Rule {
    std::string slot;  // empty: any fallible slot, counted over all of them
    int nth;           // 1-based; 0: every call
    QNPluginResult value;
  };

  FakeScope scope_;
  FakeHost *previous_;
  QNProcs procs_;
  std::unique_ptr<TitleInfoBuilder> titleInfo_;
  bool hasTitleInfo_ = true;
  std::vector<Rule> rules_;
  int fallibleCalls_ = 0;
  std::map<std::string, int> slotCalls_;
  std::map<std::string, float> fixedWidths_;
  std::map<std::string, std::vector<float>> widthSequences_;
  std::map<std::string, size_t> widthNext_;
  WidthFunction widthFunction_;
  std::map<std::string, std::vector<Rect>> boundsSequences_;
  std::map<std::string, size_t> boundsNext_;
  BoundsFunction boundsFunction_;
  int16_t videoWidth_ = 0;
  int16_t videoHeight_ = 0;
  int16_t videoVolume_ = 256;
  FramePainter painter_;
  bool lendNullFrames_ = false;
  std::vector<std::unique_ptr<TitleLoan>> titleLoans_;
  std::vector<std::unique_ptr<FrameLoan>> frameLoans_;
  std::map<Ptr, std::unique_ptr<char[]>> blocks_;
  int titleInfosLent_ = 0;
  int titleInfosReleased_ = 0;
  int framesLent_ = 0;
  int framesReleased_ = 0;
  int blocksAllocated_ = 0;
  int blocksDisposed_ = 0;
  std::vector<std::string> errors_;
  bool expectBalanced_ = true;
  bool allowOutstandingBlocks_ = false;
};

}  // namespace titlefx_test

#endif

/*
 * Calls the host's callback table directly, with no bundle involved, and checks results, reports
 * and pixels. The fixture opens a call on the test's thread and makes a 200 by 100 world the
 * current port, which is where FillRect and DrawText draw. Title information and frames are lent
 * by one callback and handed back through another, and closing the call checks that nothing is
 * still out. The last two tests use a bare host with no call open.
 */
#include "studio/hosting/callbacks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "studio/hosting/canvas.h"
#include "studio/hosting/host_context.h"

namespace titlefx::studio {
namespace {

// The words must lie within one report; a phrase split over two reports does not match.
bool Mentions(const std::vector<std::string> &reports, const std::string &words) {
  for (const auto &r : reports)
    if (r.find(words) != std::string::npos) return true;
  return false;
}

// Writes a length byte, then the characters, with no terminator: "Hi" becomes 2, 'H', 'i'. The
// text must be at most 255 characters, because the length has one byte and Str255 has room for no
// more.
void ToPascal(const std::string &text, Str255 out) {
  out[0] = static_cast<unsigned char>(text.size());
  std::memcpy(out + 1, text.data(), text.size());
}

// One host instance with one call in progress on this thread.
class CallbacksTest : public ::testing::Test {
 protected:
  // The scope is given the addresses of host_, text_ and audio_, so those members must stay
  // declared before scope_ to be constructed by then.
  CallbacksTest() : scope_(std::make_unique<CallScope>(host_, &text_, &audio_)) {
    Settings settings;
    // White text and a red shadow let the drawing tests tell the two apart by colour alone.
    settings.color = {0xFFFF, 0xFFFF, 0xFFFF};
    settings.shadow = {0xFFFF, 0, 0};
    host_.SetTitleInfo(settings, 0);
    host_.SetFrameSource(&source_);
    procs_ = host_.procs();
    Rect bounds = {0, 0, 100, 200};
    NewGWorld(&port_, 32, &bounds, nullptr, nullptr, 0);
    // Saved before the port is switched, so that the destructor can put the thread's own port
    // back.
    GetGWorld(&savedPort_, &savedDevice_);
    SetGWorld(port_, nullptr);
  }
  // The saved port returns first, so the world is no longer current when it is disposed of. The
  // scope ends explicitly here, while everything it points to still exists.
  ~CallbacksTest() override {
    SetGWorld(savedPort_, savedDevice_);
    scope_.reset();
    DisposeGWorld(port_);
  }
  void *instance() { return &host_; }

  HostContext host_;
  // A mid grey: a pixel of a lent frame reads back as 0x80, the high byte of 0x8000.
  SolidFrameSource source_{{0x8000, 0x8000, 0x8000}};
  TextEngine text_;
  AudioMix audio_;
  std::unique_ptr<CallScope> scope_;
  QNProcs *procs_ = nullptr;
  GWorldPtr port_ = nullptr;
  CGrafPtr savedPort_ = nullptr;
  GDHandle savedDevice_ = nullptr;
};

TEST_F(CallbacksTest, TitleInformationIsLentAndTakenBackOnce) {
  QNPluginTitleInfo *info = nullptr;
  ASSERT_EQ(procs_->GetTitleInfo(instance(), &info), 0);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->pairCount, 1);
  EXPECT_STREQ(info->pairs[0].title, "Title");
  EXPECT_STREQ(info->pairs[0].subTitle, "Subtitle");
  EXPECT_FLOAT_EQ(info->speed, 0.5f);
  EXPECT_FLOAT_EQ(info->ver2.hangTime, 0.5f);
  EXPECT_EQ(procs_->ReleaseTitleInfo(instance(), info), 0);
  // The first release ended the loan, so the same pointer is now refused like a foreign one.
  EXPECT_EQ(procs_->ReleaseTitleInfo(instance(), info), kHostParamError);
  EXPECT_TRUE(Mentions(host_.TakeReports(), "not lent"));
  EXPECT_TRUE(scope_->Close().ok());
}

TEST_F(CallbacksTest, ReleasesOfWhatWasNeverLentAreRefused) {
  // A genuine structure, but not one the host lent: the type alone does not make it acceptable.
  QNPluginTitleInfo mine{};
  EXPECT_EQ(procs_->ReleaseTitleInfo(instance(), &mine), kHostParamError);
  EXPECT_EQ(procs_->ReleaseTitleInfo(instance(), nullptr), kHostParamError);
  int otherCookie = 0;
  EXPECT_EQ(procs_->ReleaseFrame(instance(), &otherCookie), kHostParamError);
  EXPECT_EQ(procs_->MixAudio(instance(), &otherCookie, 256), kHostParamError);
  QNPluginTitleInfo *info = nullptr;
  // Any address other than the host's own will do for a wrong instance.
  int otherInstance = 0;
  EXPECT_EQ(procs_->GetTitleInfo(&otherInstance, &info), kHostParamError);
  EXPECT_EQ(procs_->GetTitleInfo(instance(), nullptr), kHostParamError);
  const auto reports = host_.TakeReports();
  EXPECT_TRUE(Mentions(reports, "ReleaseTitleInfo"));
  EXPECT_TRUE(Mentions(reports, "ReleaseFrame was given a frame that is not lent"));
  EXPECT_TRUE(Mentions(reports, "instance that is not this host's"));
  EXPECT_TRUE(scope_->Close().ok());
}

TEST_F(CallbacksTest, EveryLentThingMustComeBackBeforeTheCallEnds) {
  QNPluginTitleInfo *info = nullptr;
  ASSERT_EQ(procs_->GetTitleInfo(instance(), &info), 0);
  GWorldPtr world = nullptr;
  int16_t volume = 0;
  void *cookie = nullptr;
  ASSERT_EQ(procs_->GetFrame(instance(), 7, &world, 64, 32, 1, &volume, &cookie), 0);
  EXPECT_EQ(source_.Outstanding(), 1);
  // Closing by hand yields the Status, which the destructor's reset could not return. Both loans
  // are still open here, and the message must count each kind.
  Status closed = scope_->Close();
  EXPECT_FALSE(closed.ok());
  EXPECT_NE(closed.message.find("1 title information and 1 video frame"), std::string::npos) << closed.message;
  EXPECT_EQ(source_.Outstanding(), 0);  // the host took the frame back itself
}

TEST_F(CallbacksTest, FramesAreLentAtTheSizeAskedAndMixedWhileLent) {
  GWorldPtr world = nullptr;
  int16_t volume = 0;
  void *cookie = nullptr;
  ASSERT_EQ(procs_->GetFrame(instance(), 3, &world, 64, 32, 1, &volume, &cookie), 0);
  ASSERT_NE(world, nullptr);
  Rect bounds{};
  GetPortBounds(world, &bounds);
  EXPECT_EQ(bounds.right - bounds.left, 64);
  EXPECT_EQ(bounds.bottom - bounds.top, 32);
  EXPECT_EQ(volume, 256);
  EXPECT_EQ(Canvas(world).PixelAt(5, 5).g, 0x80);
  // Mixing takes the frame's cookie, so it has to come before the release that ends the loan.
  EXPECT_EQ(procs_->MixAudio(instance(), cookie, 256), 0);
  EXPECT_EQ(procs_->ReleaseFrame(instance(), cookie), 0);
  EXPECT_EQ(procs_->ReleaseFrame(instance(), cookie), kHostParamError);
  EXPECT_EQ(procs_->GetFrame(instance(), 3, &world, 0, 32, 1, &volume, &cookie), kHostParamError);  // no such size
  EXPECT_TRUE(scope_->Close().ok());
}

TEST_F(CallbacksTest, MemoryBlocksAreTrackedAndForeignOnesRefused) {
  Ptr block = procs_->NewPtrClear(100);
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(block[i], 0);
  EXPECT_EQ(host_.BlocksOutstanding(), 1u);
  // Stack memory: handing it to the real allocator to free would corrupt the heap or crash, so the
  // host must recognise its own blocks.
  char foreign[8];
  procs_->DisposePtr(foreign);
  EXPECT_TRUE(Mentions(host_.TakeReports(), "DisposePtr"));
  procs_->DisposePtr(block);
  EXPECT_EQ(host_.BlocksOutstanding(), 0u);
  procs_->DisposePtr(block);  // twice: refused, not freed again
  EXPECT_TRUE(Mentions(host_.TakeReports(), "DisposePtr"));
  EXPECT_EQ(procs_->NewPtr(-1), nullptr);
  // One byte past the largest block allowed; like the negative size, it gives null.
  EXPECT_EQ(procs_->NewPtr(HostContext::kMaxBlock + 1), nullptr);
  // Nothing is expected of this call except that it returns.
  procs_->DisposePtr(nullptr);
}

TEST_F(CallbacksTest, StringCopiesStayInsideTheBundlesBuffers) {
  std::vector<char> buffer(1100, 'x');
  // Longer than the buffer itself, so an unbounded copy would overrun it. The copy stops at 1023
  // characters plus a terminator, 1024 bytes in all, and bytes 1024 to 1099 must keep their 'x'.
  const std::string longText(2000, 'a');
  procs_->strcpy(buffer.data(), longText.c_str());
  EXPECT_EQ(std::strlen(buffer.data()), 1023u);
  for (size_t i = 1024; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 'x') << i;
  procs_->strcpy(buffer.data(), "short");
  EXPECT_STREQ(buffer.data(), "short");
  procs_->strcpy(buffer.data(), nullptr);
  EXPECT_STREQ(buffer.data(), "");
  EXPECT_EQ(procs_->strlen("four"), 4u);
  EXPECT_EQ(procs_->strlen(nullptr), 0u);
  // Both conversions work in place. The length 3 gives way to the characters, "abc" with its
  // terminator at index 3; converting back puts 3 at index 0 and moves 'c' to index 3.
  char pascal[8] = {3, 'a', 'b', 'c'};
  procs_->ptocstr(reinterpret_cast<StringPtr>(pascal));
  EXPECT_STREQ(pascal, "abc");
  procs_->ctopstr(pascal);
  EXPECT_EQ(pascal[0], 3);
  EXPECT_EQ(pascal[3], 'c');
}

TEST_F(CallbacksTest, FillRectBlendsAtAlphaOverTheCurrentPort) {
  Canvas canvas(port_);
  canvas.Clear({255, 255, 255});
  // A Rect is top, left, bottom, right, so this covers x 20 to 59 and y 10 to 29. The probes at x
  // 19 and x 60 sit just outside, as the right edge is exclusive.
  const Rect r = {10, 20, 30, 60};
  const RGBColor black = {0, 0, 0};
  EXPECT_EQ(procs_->FillRect(&r, &black, 127), 0);
  // Black at alpha 127 over white leaves 255 * 128 / 255 = 128.
  EXPECT_EQ(canvas.PixelAt(25, 15).r, 128);
  EXPECT_EQ(canvas.PixelAt(19, 15).r, 255);
  EXPECT_EQ(canvas.PixelAt(60, 15).r, 255);
  // The extremes of the 16-bit coordinates: the width, 65535, does not fit in 16 bits itself, so
  // clipping must not compute it there. The bottom right pixel shows that the port was still
  // filled.
  const Rect huge = {-32768, -32768, 32767, 32767};
  EXPECT_EQ(procs_->FillRect(&huge, &black, 255), 0);
  EXPECT_EQ(canvas.PixelAt(199, 99).r, 0);
  EXPECT_EQ(procs_->FillRect(nullptr, &black, 127), kHostParamError);
}

TEST_F(CallbacksTest, TextBoundsReadsOriginAndPadding) {
  Str255 text;
  ToPascal("Title", text);
  Rect plain{}, padded{}, moved{};
  ASSERT_EQ(procs_->TextBounds(&plain, text, 38.0f, 0, 0, 0, 0), 0);
  ASSERT_EQ(procs_->TextBounds(&padded, text, 38.0f, 0, 0, 2, 2), 0);
  ASSERT_EQ(procs_->TextBounds(&moved, text, 38.0f, 10, 20, 0, 0), 0);
  // The origin is on the baseline: the capitals rise above it into negative y, and the box reaches
  // a little below.
  EXPECT_LT(plain.top, -20);
  EXPECT_GT(plain.bottom, 0);
  EXPECT_LE(plain.left, 0);  // the T may overhang its origin a little
  EXPECT_GE(plain.left, -3);
  // The box has whole-pixel edges while the width is a float, hence the tolerance of one.
  EXPECT_NEAR(plain.right, procs_->CGStringWidth(text, 38.0f), 1.0);
  EXPECT_EQ(padded.left, plain.left - 2);
  EXPECT_EQ(padded.top, plain.top - 2);
  EXPECT_EQ(padded.right, plain.right + 2);
  EXPECT_EQ(padded.bottom, plain.bottom + 2);
  EXPECT_EQ(moved.left, plain.left + 10);
  EXPECT_EQ(moved.top, plain.top + 20);
  EXPECT_EQ(procs_->StringWidth(text, 38.0f), procs_->CGStringWidth(text, 38.0f));
}

TEST_F(CallbacksTest, DrawTextDrawsOnlyWithALentTitleInformation) {
  Str255 text;
  ToPascal("Hi", text);
  // A copy holds the same values at another address, so only a check of the pointer itself can
  // refuse it.
  QNPluginTitleInfo notLent = host_.titleInfo();
  EXPECT_EQ(procs_->DrawText(text, 40, &notLent, 255, 4, 20, 60, &notLent.shadowColor, 2, 2), kHostParamError);
  EXPECT_EQ(Canvas(port_).PixelAt(30, 50).r, 0);
  QNPluginTitleInfo *info = nullptr;
  ASSERT_EQ(procs_->GetTitleInfo(instance(), &info), 0);
  EXPECT_EQ(procs_->DrawText(nullptr, 40, info, 255, 4, 20, 60, &info->shadowColor, 2, 2), kHostParamError);
  EXPECT_EQ(procs_->ReleaseTitleInfo(instance(), info), 0);
}

// Counts white (text) and red (shadow) pixels after one DrawText call.
struct Drawn {
  int white = 0, red = 0;
};

TEST_F(CallbacksTest, DrawTextShadowFollowsFlagAndOffset) {
  // In the last case 5 is 4 | 1, so the flag must be tested as a bit and not compared whole; its
  // offset of 3,0 shows that one nonzero direction is enough for a shadow.
  struct Case {
    const char *name;
    int16_t flags;
    float dx, dy;
    bool shadow;
  } cases[] = {{"flag 4, offset 2,2", 4, 2, 2, true},
               {"flag 4, offset 0,0", 4, 0, 0, false},
               {"no flag", 0, 2, 2, false},
               {"flag 4 among others", 5, 3, 0, true}};
  Str255 text;
  ToPascal("Hi", text);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas(port_);
    // The port is shared by all cases, so a shadow left from the one before would be counted
    // again.
    canvas.Clear({0, 0, 0});
    QNPluginTitleInfo *info = nullptr;
    ASSERT_EQ(procs_->GetTitleInfo(instance(), &info), 0);
    ASSERT_EQ(procs_->DrawText(text, 40, info, 255, c.flags, 20, 60, &info->shadowColor, c.dx, c.dy), 0);
    ASSERT_EQ(procs_->ReleaseTitleInfo(instance(), info), 0);
    Drawn d;
    for (int y = 0; y < 100; ++y)
      for (int x = 0; x < 200; ++x) {
        Rgb8 p = canvas.PixelAt(x, y);
        // Only fully covered text is pure white. The red test leaves some slack for blending but
        // still keeps out white and grey edge pixels.
        d.white += p.r == 255 && p.g == 255 && p.b == 255;
        d.red += p.r > 200 && p.g < 30 && p.b < 30;
      }
    EXPECT_GT(d.white, 50);
    EXPECT_EQ(d.red > 10, c.shadow) << d.red;
  }
}

TEST_F(CallbacksTest, DrawingWithNoCurrentPortIsRefused) {
  // The text and the title information stay valid, so the missing port is the only reason left for
  // a refusal. The fixture's destructor restores the saved port.
  SetGWorld(nullptr, nullptr);
  Str255 text;
  ToPascal("Hi", text);
  QNPluginTitleInfo *info = nullptr;
  ASSERT_EQ(procs_->GetTitleInfo(instance(), &info), 0);
  EXPECT_EQ(procs_->DrawText(text, 40, info, 255, 4, 20, 60, &info->shadowColor, 2, 2), kHostParamError);
  const Rect r = {0, 0, 10, 10};
  EXPECT_EQ(procs_->FillRect(&r, &info->shadowColor, 127), kHostParamError);
  EXPECT_EQ(procs_->ReleaseTitleInfo(instance(), info), 0);
  EXPECT_TRUE(Mentions(host_.TakeReports(), "no current graphics world"));
}

// No CallScope exists here, so even the host's own instance pointer is refused. Callbacks without
// a status answer zero or null, while GetOpenGLDeviceInfo still returns 0.
TEST(CallbacksOutsideACall, AnswerFailuresAndNeverCrash) {
  HostContext host;
  QNProcs *procs = host.procs();
  Str255 text = {1, 'a'};
  QNPluginTitleInfo *info = nullptr;
  EXPECT_EQ(procs->GetTitleInfo(&host, &info), kHostParamError);
  EXPECT_EQ(procs->CGStringWidth(text, 20), 0.0f);
  EXPECT_EQ(procs->NewPtrClear(10), nullptr);
  procs->DisposePtr(reinterpret_cast<Ptr>(text));
  Rect r{};
  EXPECT_EQ(procs->TextBounds(&r, text, 20, 0, 0, 2, 2), kHostParamError);
  EXPECT_EQ(procs->GetMovieInfo(&host, nullptr), kHostParamError);
  EXPECT_EQ(procs->GetOpenGLDeviceInfo(&host, nullptr), 0);
}

TEST(CallbackTable, EverySlotIsFilled) {
  HostContext host;
  const QNProcs *procs = host.procs();
  // Reads the table as a plain array of pointers, which holds only while each member of QNProcs is
  // one pointer in size. A failure names the slot by its index.
  const void *const *slots = reinterpret_cast<const void *const *>(procs);
  for (size_t i = 0; i < sizeof(QNProcs) / sizeof(void *); ++i) EXPECT_NE(slots[i], nullptr) << "slot " << i;
}

}  // namespace
}  // namespace titlefx::studio

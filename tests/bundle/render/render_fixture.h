// render_fixture.h: a fake host and drawing layer, a 720 x 480 frame buffer and an instance
// that has run begin, for the renderers' tests.
#ifndef TITLEFX_TESTS_RENDER_RENDER_FIXTURE_H
#define TITLEFX_TESTS_RENDER_RENDER_FIXTURE_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bundle/host/host_records.h"
#include "bundle/lifecycle/title_data.h"
#include "bundle/render/renderers.h"
#include "tests/support/call_log.h"
#include "tests/support/fake_draw.h"
#include "tests/support/fake_host.h"

namespace titlefx_test {

class RenderTest : public ::testing::Test {
 protected:
  RenderTest() : host_(std::make_unique<FakeHost>()) {
    frame_ = draw_.NewWorld({0, 0, 480, 720}, 0xFF102030u);
    entryPort_ = draw_.NewWorld({0, 0, 8, 8});
    params_ = host_->NewParams(kSelectorDrive);
    params_.frameRect = {0, 0, 480, 720};
    params_.frame = frame_;
    params_.startFrame = 1000;
    FakeDraw::SetCurrentPort(entryPort_, nullptr);
  }

  ~RenderTest() override {
    if (params_.clientData != nullptr) {
      host_->Dispose(static_cast<Ptr>(params_.clientData));
    }
  }

  // The instance's record as begin leaves it for `info` (a block from the fake host's
  // allocator, filled without going through the host's calls, so the log stays the renderer's).
  void Begin(const TitleInfoBuilder &info) {
    host_->SetTitleInfo(info);
    if (params_.clientData == nullptr) {
      params_.clientData = host_->Allocate(sizeof(TitleData), true);
    }
    auto *data = static_cast<TitleData *>(params_.clientData);
    data->fontSizeScale = info.raw().ver2.fontSizeScale;
    data->tvSafe = info.raw().tvSafe;
    data->overBlack = info.raw().overBlack;
    CallLog::Get().Clear();
  }

  // A fresh host (its call counts start again), with the record attached to it.
  void ResetHost() {
    if (params_.clientData != nullptr) {
      host_->Dispose(static_cast<Ptr>(params_.clientData));
      params_.clientData = nullptr;
    }
    host_ = nullptr;
    host_ = std::make_unique<FakeHost>();
    host_->Attach(&params_);
    CallLog::Get().Clear();
  }

  QNPluginResult Draw(short which, int32_t renderFrame) {
    params_.renderFrame = renderFrame;
    return IsLowerThird(which) ? SubTitleDrive(which, &params_) : TitleDrive(which, &params_);
  }
  static bool IsLowerThird(short which) { return which == 4 || which == 8; }

  static std::vector<Call> Calls(const char *name) { return CallLog::Get().Named(name); }
  static std::vector<std::string> Names() { return CallLog::Get().Names(); }
  static std::string Dump() { return CallLog::Get().Dump(); }

  // The lending is balanced and the entry port is current again.
  void ExpectHandedBack() {
    EXPECT_EQ(host_->TitleInfosOutstanding(), 0);
    EXPECT_EQ(host_->TitleInfosLent(), host_->TitleInfosReleased());
    EXPECT_EQ(host_->FramesOutstanding(), 0);
    EXPECT_EQ(FakeDraw::CurrentPort(), entryPort_);
    EXPECT_THAT(host_->LendingErrors(), ::testing::IsEmpty());
  }

  // After a failed draw call: the title information released, then the world restored, last;
  // and everything handed back.
  void ExpectReleasedThenRestored() {
    const std::vector<std::string> names = Names();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[names.size() - 2], "ReleaseTitleInfo");
    EXPECT_EQ(names.back(), "SetGWorld");
    ExpectHandedBack();
  }

  FakeDraw draw_;
  std::unique_ptr<FakeHost> host_;
  GWorldPtr frame_ = nullptr;
  GWorldPtr entryPort_ = nullptr;
  QNPluginParams params_;
};

}  // namespace titlefx_test

#endif

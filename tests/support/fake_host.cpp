// fake_host.cpp: the recording fake host; see fake_host.h.
#include "tests/support/fake_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>

#include "tests/support/fake_draw.h"

namespace titlefx_test {

struct FakeHost::TitleLoan {
  std::unique_ptr<QNPluginTitleInfo> info;
  std::unique_ptr<QNPluginTitlePair[]> pairs;
  size_t pairEntries = 0;
  std::vector<std::unique_ptr<char[]>> texts;
  // What was lent, to see whether it came back changed.
  QNPluginTitleInfo infoAsLent;
  std::vector<QNPluginTitlePair> pairsAsLent;
  std::vector<std::string> textsAsLent;
};

struct FakeHost::FrameLoan {
  int ordinal;
  GWorldPtr world;
  std::unique_ptr<char> cookie;
};

namespace {

std::mutex hostsMutex;
std::set<FakeHost *> &LiveHosts() {
  static std::set<FakeHost *> *hosts = new std::set<FakeHost *>();
  return *hosts;
}
thread_local FakeHost *activeHost = nullptr;

size_t LogHost(CallRecord &record) {
  record.Pointer("port", FakeDraw::CurrentPort());
  return CallLog::Get().Append(std::move(record.call()));
}

std::string PascalToString(ConstStr255Param text) {
  if (text == nullptr) {
    return std::string();
  }
  return std::string(reinterpret_cast<const char *>(text + 1), text[0]);
}

const char *const kFallibleSlots[] = {
    "NewPtr",         "NewPtrClear",      "GetFrame",          "ReleaseFrame",
    "GetAudioFrame",  "ReleaseAudioFrame", "GetMovieInfo",     "GetClipInfo",
    "SetClipInfo",    "Blit",             "FillRect",          "TextBounds",
    "DrawText",       "GetTitleInfo",     "ReleaseTitleInfo",  "GetTransitionInfo",
    "ReleaseTransitionInfo", "MixAudio",  "GetFilterInfo",     "ReleaseFilterInfo",
    "CGDrawText",     "GetOpenGLDeviceInfo"};

// Answers a result call: logs it with the scripted failure or `run`'s answer.
template <typename Run>
QNPluginResult Answer(FakeHost *host, CallRecord &record, const char *slot, Run run) {
  QNPluginResult result = kResultError;
  bool injected = false;
  if (host != nullptr) {
    std::optional<QNPluginResult> failure = host->Inject(slot);
    if (failure) {
      result = *failure;
      injected = true;
    } else {
      result = run(host);
    }
  }
  size_t index = LogHost(record);
  CallLog::Get().SetResult(index, result, injected);
  return result;
}

uint16_t Blend(uint32_t over, uint32_t under, int alpha) {
  return static_cast<uint16_t>((over * alpha + under * (255 - alpha) + 127) / 255);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The title information builder.

TitleInfoBuilder::TitleInfoBuilder() {
  std::memset(&raw_, 0, sizeof raw_);
  raw_.foreColor = {0xEA00, 0xEA00, 0xEA00};
  raw_.shadowColor = {0, 0, 0};
  raw_.speed = 0.5f;
  raw_.ver2.hangTime = 0.5f;
  raw_.ver2.fontSizeScale = 0.5f;
}

TitleInfoBuilder &TitleInfoBuilder::Speed(float value) { raw_.speed = value; return *this; }
TitleInfoBuilder &TitleInfoBuilder::HangTime(float value) {
  raw_.ver2.hangTime = value;
  return *this;
}
TitleInfoBuilder &TitleInfoBuilder::FontSizeScale(float value) {
  raw_.ver2.fontSizeScale = value;
  return *this;
}
TitleInfoBuilder &TitleInfoBuilder::OverBlack(bool value) {
  raw_.overBlack = value ? 1 : 0;
  return *this;
}
TitleInfoBuilder &TitleInfoBuilder::TvSafe(bool value) {
  raw_.tvSafe = value ? 1 : 0;
  return *this;
}
TitleInfoBuilder &TitleInfoBuilder::FontID(int16_t value) { raw_.fontID = value; return *this; }
TitleInfoBuilder &TitleInfoBuilder::Direction(uint8_t value) {
  raw_.direction = value;
  return *this;
}
TitleInfoBuilder &TitleInfoBuilder::ForeColor(RGBColor value) {
  raw_.foreColor = value;
  return *this;
}
TitleInfoBuilder &TitleInfoBuilder::ShadowColor(RGBColor value) {
  raw_.shadowColor = value;
  return *this;
}

TitleInfoBuilder &TitleInfoBuilder::Pair(const char *title, const char *subTitle) {
  return PairText(title != nullptr ? TextOrNull(title) : std::nullopt,
                  subTitle != nullptr ? TextOrNull(subTitle) : std::nullopt);
}

TitleInfoBuilder &TitleInfoBuilder::PairText(TextOrNull title, TextOrNull subTitle) {
  pairs_.emplace_back(std::move(title), std::move(subTitle));
  return *this;
}

TitleInfoBuilder &TitleInfoBuilder::Pairs(int count) {
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(pairs_.size());
    PairText("Title " + n, "Subtitle " + n);
  }
  return *this;
}

TitleInfoBuilder &TitleInfoBuilder::PairCount(int16_t count) {
  pairCount_ = count;
  return *this;
}

TitleInfoBuilder &TitleInfoBuilder::NullPairs() {
  nullPairs_ = true;
  return *this;
}

// ---------------------------------------------------------------------------------------------
// The callbacks.

extern "C" {

static Ptr FakeNewPtr(int32_t size) {
  FakeHost *host = FakeHost::Active();
  CallRecord record(CallSource::kHost, "NewPtr");
  record.Int("size", size);
  Ptr block = nullptr;
  bool injected = false;
  if (host != nullptr) {
    injected = host->Inject("NewPtr").has_value();
    if (!injected) {
      block = host->Allocate(size, false);
    }
  }
  size_t index = LogHost(record);
  CallLog::Get().SetResult(index, reinterpret_cast<intptr_t>(block), injected);
  return block;
}

static Ptr FakeNewPtrClear(int32_t size) {
  FakeHost *host = FakeHost::Active();
  CallRecord record(CallSource::kHost, "NewPtrClear");
  record.Int("size", size);
  Ptr block = nullptr;
  bool injected = false;
  if (host != nullptr) {
    injected = host->Inject("NewPtrClear").has_value();
    if (!injected) {
      block = host->Allocate(size, true);
    }
  }
  size_t index = LogHost(record);
  CallLog::Get().SetResult(index, reinterpret_cast<intptr_t>(block), injected);
  return block;
}

static void FakeDisposePtr(Ptr block) {
  FakeHost *host = FakeHost::Active();
  CallRecord record(CallSource::kHost, "DisposePtr");
  record.Pointer("block", block);
  LogHost(record);
  if (host != nullptr) {
    host->Dispose(block);
  }
}

static void FakePtocstr(StringPtr text) {
  CallRecord record(CallSource::kHost, "ptocstr");
  record.Pointer("text", text);
  LogHost(record);
}

static void FakeCtopstr(char *text) {
  CallRecord record(CallSource::kHost, "ctopstr");
  record.Pointer("text", text);
  LogHost(record);
}

static void FakePstrcpy(StringPtr dst, ConstStr255Param src) {
  CallRecord record(CallSource::kHost, "pstrcpy");
  record.Pointer("dst", dst).PText("src", src);
  LogHost(record);
}

static char *FakeStrcpy(char *dst, const char *src) {
  CallRecord record(CallSource::kHost, "strcpy");
  record.Pointer("dst", dst).CText("src", src);
  LogHost(record);
  if (dst != nullptr && src != nullptr) {
    std::strcpy(dst, src);  // a host's strcpy has no bound: the caller's buffer must hold it
  }
  return dst;
}

static uint32_t FakeStrlen(const char *text) {
  CallRecord record(CallSource::kHost, "strlen");
  record.CText("text", text);
  uint32_t length = text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0;
  size_t index = LogHost(record);
  CallLog::Get().SetResult(index, length);
  return length;
}

static void FakeGetLocalizedString(void *instance, int32_t index, char *text, int32_t textSize) {
  CallRecord record(CallSource::kHost, "GetLocalizedString");
  record.Pointer("instance", instance).Int("index", index).Pointer("text", text)
      .Int("textSize", textSize);
  LogHost(record);
}

static QNPluginResult FakeGetFrame(void *instance, int32_t frame, GWorldPtr *world,
                                   int16_t width, int16_t height, int16_t mode, int16_t *volume,
                                   void **cookie) {
  FakeHost *host = FakeHost::ForInstance(instance, "GetFrame");
  CallRecord record(CallSource::kHost, "GetFrame");
  record.Pointer("instance", instance).Int("frame", frame).Pointer("world", world)
      .Int("width", width).Int("height", height).Int("mode", mode).Pointer("volume", volume)
      .Pointer("cookie", cookie);
  return Answer(host, record, "GetFrame", [&](FakeHost *h) {
    QNPluginResult result = h->LendFrame(frame, world, width, height, volume, cookie);
    record.Pointer("lentWorld", world != nullptr ? *world : nullptr)
        .Int("lentVolume", volume != nullptr ? *volume : 0)
        .Pointer("lentCookie", cookie != nullptr ? *cookie : nullptr);
    return result;
  });
}

static QNPluginResult FakeReleaseFrame(void *instance, void *cookie) {
  FakeHost *host = FakeHost::ForInstance(instance, "ReleaseFrame");
  CallRecord record(CallSource::kHost, "ReleaseFrame");
  record.Pointer("instance", instance).Pointer("cookie", cookie);
  if (host != nullptr) {
    host->TakeBackFrame(cookie);
  }
  return Answer(host, record, "ReleaseFrame", [](FakeHost *) { return kResultOK; });
}

static QNPluginResult FakeGetAudioFrame(void *instance, int32_t frame, void **samples,
                                        int32_t *sampleCount, void **cookie) {
  FakeHost *host = FakeHost::ForInstance(instance, "GetAudioFrame");
  CallRecord record(CallSource::kHost, "GetAudioFrame");
  record.Pointer("instance", instance).Int("frame", frame).Pointer("samples", samples)
      .Pointer("sampleCount", sampleCount).Pointer("cookie", cookie);
  return Answer(host, record, "GetAudioFrame", [](FakeHost *) { return kResultOK; });
}

#define TITLEFX_FAKE_INSTANCE_SLOT(Name, Params, Record)                                 \
  static QNPluginResult Fake##Name Params {                                             \
    FakeHost *host = FakeHost::ForInstance(instance, #Name);                            \
    CallRecord record(CallSource::kHost, #Name);                                        \
    record.Pointer("instance", instance) Record;                                        \
    return Answer(host, record, #Name, [](FakeHost *) { return kResultOK; });           \
  }

TITLEFX_FAKE_INSTANCE_SLOT(ReleaseAudioFrame, (void *instance, void *cookie),
                           .Pointer("cookie", cookie))
TITLEFX_FAKE_INSTANCE_SLOT(GetMovieInfo, (void *instance, void *info), .Pointer("info", info))
TITLEFX_FAKE_INSTANCE_SLOT(GetClipInfo, (void *instance, int32_t clip, void *info),
                           .Int("clip", clip).Pointer("info", info))
TITLEFX_FAKE_INSTANCE_SLOT(SetClipInfo, (void *instance, int32_t clip, const void *info),
                           .Int("clip", clip).Pointer("info", info))
TITLEFX_FAKE_INSTANCE_SLOT(GetTransitionInfo, (void *instance, void **info),
                           .Pointer("info", info))
TITLEFX_FAKE_INSTANCE_SLOT(ReleaseTransitionInfo, (void *instance, void *info),
                           .Pointer("info", info))
TITLEFX_FAKE_INSTANCE_SLOT(GetFilterInfo, (void *instance, void **info), .Pointer("info", info))
TITLEFX_FAKE_INSTANCE_SLOT(ReleaseFilterInfo, (void *instance, void *info),
                           .Pointer("info", info))
#undef TITLEFX_FAKE_INSTANCE_SLOT

static QNPluginResult FakeBlit(GWorldPtr src, GWorldPtr dst, const Rect *srcRect,
                               const Rect *dstRect, int16_t mode) {
  CallRecord record(CallSource::kHost, "Blit");
  record.Pointer("src", src).Pointer("dst", dst).RectArg("srcRect", srcRect)
      .RectArg("dstRect", dstRect).Int("mode", mode);
  return Answer(FakeHost::Active(), record, "Blit", [](FakeHost *) { return kResultOK; });
}

static QNPluginResult FakeFillRect(const Rect *r, const RGBColor *color, int16_t alpha) {
  CallRecord record(CallSource::kHost, "FillRect");
  record.RectArg("r", r).Color("color", color).Int("alpha", alpha);
  return Answer(FakeHost::Active(), record, "FillRect", [&](FakeHost *) {
    GWorldPtr port = FakeDraw::CurrentPort();
    if (r != nullptr && color != nullptr && FakeDraw::IsLive(port)) {
      const int a = std::clamp<int>(alpha, 0, 255);
      const uint32_t over = fakedraw::ToArgb(*color);
      const Rect bounds = FakeDraw::State(port).bounds;
      const int top = std::max<int>(r->top, bounds.top);
      const int left = std::max<int>(r->left, bounds.left);
      const int bottom = std::min<int>(r->bottom, bounds.bottom);
      const int right = std::min<int>(r->right, bounds.right);
      for (int v = top; v < bottom; ++v) {
        for (int h = left; h < right; ++h) {
          const uint32_t under = FakeDraw::Pixel(port, h, v);
          uint32_t mixed = 0xFF000000u;
          for (int shift = 0; shift <= 16; shift += 8) {
            mixed |= static_cast<uint32_t>(Blend((over >> shift) & 0xFF, (under >> shift) & 0xFF, a))
                     << shift;
          }
          FakeDraw::SetPixel(port, h, v, mixed);
        }
      }
    }
    return kResultOK;
  });
}

static QNPluginResult FakeTextBounds(Rect *bounds, ConstStr255Param text, float size, float a,
                                     float b, float c, float d) {
  CallRecord record(CallSource::kHost, "TextBounds");
  record.Pointer("bounds", bounds).PText("text", text).Real("size", size).Real("a", a)
      .Real("b", b).Real("c", c).Real("d", d);
  return Answer(FakeHost::Active(), record, "TextBounds", [&](FakeHost *h) {
    Rect answer = h->Bounds(text, size);
    record.RectArg("answer", &answer);
    if (bounds != nullptr) {
      *bounds = answer;
    }
    return kResultOK;
  });
}

static QNPluginResult DrawTextCall(const char *slot, ConstStr255Param text, float size,
                                   QNPluginTitleInfo *info, int16_t opacity, int16_t flags,
                                   float x, float y, const RGBColor *shadowColor,
                                   float shadowDx, float shadowDy) {
  FakeHost *host = FakeHost::Active();
  CallRecord record(CallSource::kHost, slot);
  record.PText("text", text).Real("size", size).Pointer("info", info).Int("opacity", opacity)
      .Int("flags", flags).Real("x", x).Real("y", y).Color("shadowColor", shadowColor)
      .Real("shadowDx", shadowDx).Real("shadowDy", shadowDy);
  if (host != nullptr && !host->TitleInfoOnLoan(info)) {
    host->Error(std::string(slot) + " with a title information that is not on loan");
  }
  return Answer(host, record, slot, [](FakeHost *) { return kResultOK; });
}

static QNPluginResult FakeDrawText(ConstStr255Param text, float size, QNPluginTitleInfo *info,
                                   int16_t opacity, int16_t flags, float x, float y,
                                   const RGBColor *shadowColor, float shadowDx, float shadowDy) {
  return DrawTextCall("DrawText", text, size, info, opacity, flags, x, y, shadowColor, shadowDx,
                      shadowDy);
}

static QNPluginResult FakeCGDrawText(ConstStr255Param text, float size, QNPluginTitleInfo *info,
                                     int16_t opacity, int16_t flags, float x, float y,
                                     const RGBColor *shadowColor, float shadowDx,
                                     float shadowDy) {
  return DrawTextCall("CGDrawText", text, size, info, opacity, flags, x, y, shadowColor,
                      shadowDx, shadowDy);
}

static QNPluginResult FakeGetTitleInfo(void *instance, QNPluginTitleInfo **info) {
  FakeHost *host = FakeHost::ForInstance(instance, "GetTitleInfo");
  CallRecord record(CallSource::kHost, "GetTitleInfo");
  record.Pointer("instance", instance).Pointer("info", info);
  return Answer(host, record, "GetTitleInfo", [&](FakeHost *h) {
    QNPluginResult result = h->LendTitleInfo(info);
    record.Pointer("lent", info != nullptr ? *info : nullptr);
    return result;
  });
}

static QNPluginResult FakeReleaseTitleInfo(void *instance, QNPluginTitleInfo *info) {
  FakeHost *host = FakeHost::ForInstance(instance, "ReleaseTitleInfo");
  CallRecord record(CallSource::kHost, "ReleaseTitleInfo");
  record.Pointer("instance", instance).Pointer("info", info);
  if (host != nullptr) {
    host->TakeBackTitleInfo(info);
  }
  return Answer(host, record, "ReleaseTitleInfo", [](FakeHost *) { return kResultOK; });
}

static QNPluginResult FakeMixAudio(void *instance, void *cookie, int16_t volume) {
  FakeHost *host = FakeHost::ForInstance(instance, "MixAudio");
  CallRecord record(CallSource::kHost, "MixAudio");
  record.Pointer("instance", instance).Pointer("cookie", cookie).Int("volume", volume);
  if (host != nullptr && !host->FrameOnLoan(cookie)) {
    host->Error("MixAudio with a cookie that is not on loan");
  }
  return Answer(host, record, "MixAudio", [](FakeHost *) { return kResultOK; });
}

static float WidthCall(const char *slot, ConstStr255Param text, float size) {
  FakeHost *host = FakeHost::Active();
  CallRecord record(CallSource::kHost, slot);
  record.PText("text", text).Real("size", size);
  float width = host != nullptr ? host->Width(text, size) : 0.0f;
  size_t index = LogHost(record);
  CallLog::Get().SetRealResult(index, width);
  return width;
}

static float FakeStringWidth(ConstStr255Param text, float size) {
  return WidthCall("StringWidth", text, size);
}

static float FakeCGStringWidth(ConstStr255Param text, float size) {
  return WidthCall("CGStringWidth", text, size);
}

static Boolean FakeGetOpenGLDeviceInfo(void *instance, void *info) {
  FakeHost *host = FakeHost::ForInstance(instance, "GetOpenGLDeviceInfo");
  CallRecord record(CallSource::kHost, "GetOpenGLDeviceInfo");
  record.Pointer("instance", instance).Pointer("info", info);
  QNPluginResult answer = Answer(host, record, "GetOpenGLDeviceInfo",
                                 [](FakeHost *) { return kResultOK; });
  return answer != 0 ? 1 : 0;
}

}  // extern "C"

// ---------------------------------------------------------------------------------------------
// The host.

FakeHost::FakeHost() : previous_(activeHost), titleInfo_(new TitleInfoBuilder()) {
  procs_.NewPtr = FakeNewPtr;
  procs_.NewPtrClear = FakeNewPtrClear;
  procs_.DisposePtr = FakeDisposePtr;
  procs_.ptocstr = FakePtocstr;
  procs_.ctopstr = FakeCtopstr;
  procs_.pstrcpy = FakePstrcpy;
  procs_.strcpy = FakeStrcpy;
  procs_.strlen = FakeStrlen;
  procs_.GetLocalizedString = FakeGetLocalizedString;
  procs_.GetFrame = FakeGetFrame;
  procs_.ReleaseFrame = FakeReleaseFrame;
  procs_.GetAudioFrame = FakeGetAudioFrame;
  procs_.ReleaseAudioFrame = FakeReleaseAudioFrame;
  procs_.GetMovieInfo = FakeGetMovieInfo;
  procs_.GetClipInfo = FakeGetClipInfo;
  procs_.SetClipInfo = FakeSetClipInfo;
  procs_.Blit = FakeBlit;
  procs_.FillRect = FakeFillRect;
  procs_.TextBounds = FakeTextBounds;
  procs_.DrawText = FakeDrawText;
  procs_.GetTitleInfo = FakeGetTitleInfo;
  procs_.ReleaseTitleInfo = FakeReleaseTitleInfo;
  procs_.GetTransitionInfo = FakeGetTransitionInfo;
  procs_.ReleaseTransitionInfo = FakeReleaseTransitionInfo;
  procs_.MixAudio = FakeMixAudio;
  procs_.GetFilterInfo = FakeGetFilterInfo;
  procs_.ReleaseFilterInfo = FakeReleaseFilterInfo;
  procs_.StringWidth = FakeStringWidth;
  procs_.CGDrawText = FakeCGDrawText;
  procs_.CGStringWidth = FakeCGStringWidth;
  procs_.GetOpenGLDeviceInfo = FakeGetOpenGLDeviceInfo;
  {
    std::lock_guard<std::mutex> lock(hostsMutex);
    LiveHosts().insert(this);
  }
  activeHost = this;
}

FakeHost::~FakeHost() {
  std::vector<std::string> problems = errors_;
  if (!titleLoans_.empty()) {
    problems.push_back(std::to_string(titleLoans_.size()) +
                       " title information(s) never released");
  }
  if (!frameLoans_.empty()) {
    problems.push_back(std::to_string(frameLoans_.size()) + " video frame(s) never released");
  }
  if (!blocks_.empty() && !allowOutstandingBlocks_) {
    problems.push_back(std::to_string(blocks_.size()) + " block(s) never disposed");
  }
  if (expectBalanced_ && !problems.empty()) {
    std::ostringstream out;
    for (const std::string &problem : problems) {
      out << "\n  " << problem;
    }
    ADD_FAILURE() << "fake host:" << out.str();
  }
  for (auto &loan : frameLoans_) {
    fakedraw::DestroyWorld(loan->world);
  }
  {
    std::lock_guard<std::mutex> lock(hostsMutex);
    LiveHosts().erase(this);
  }
  if (activeHost == this) {
    activeHost = previous_;
    // Skip hosts that ended out of order.
    std::lock_guard<std::mutex> lock(hostsMutex);
    while (activeHost != nullptr && LiveHosts().count(activeHost) == 0) {
      activeHost = activeHost->previous_;
    }
  }
}

void FakeHost::Attach(QNPluginParams *params) {
  params->procs = &procs_;
  params->instance = Instance();
}

QNPluginParams FakeHost::NewParams(QNPluginSelector selector) {
  QNPluginParams params;
  std::memset(&params, 0, sizeof params);
  params.selector = selector;
  Attach(&params);
  return params;
}

void FakeHost::SetTitleInfo(const TitleInfoBuilder &info) {
  *titleInfo_ = info;
  hasTitleInfo_ = true;
}

void FakeHost::ClearTitleInfo() { hasTitleInfo_ = false; }

void FakeHost::FailNth(int n, QNPluginResult value) { rules_.push_back({"", n, value}); }

void FakeHost::FailSlot(const std::string &slot, QNPluginResult value, int nth) {
  rules_.push_back({slot, nth, value});
}

void FakeHost::ClearFailures() { rules_.clear(); }

const std::vector<std::string> &FakeHost::FallibleSlots() {
  static const std::vector<std::string> slots(std::begin(kFallibleSlots),
                                              std::end(kFallibleSlots));
  return slots;
}

std::optional<QNPluginResult> FakeHost::Inject(const char *slot) {
  int overall = ++fallibleCalls_;
  int ofSlot = ++slotCalls_[slot];
  for (const Rule &rule : rules_) {
    if (rule.slot.empty()) {
      if (rule.nth == 0 || rule.nth == overall) {
        return rule.value;
      }
    } else if (rule.slot == slot && (rule.nth == 0 || rule.nth == ofSlot)) {
      return rule.value;
    }
  }
  return std::nullopt;
}

FakeHost *FakeHost::Active() { return activeHost; }

FakeHost *FakeHost::ForInstance(void *instance, const char *slot) {
  {
    std::lock_guard<std::mutex> lock(hostsMutex);
    if (LiveHosts().count(static_cast<FakeHost *>(instance)) != 0) {
      return static_cast<FakeHost *>(instance);
    }
  }
  if (activeHost != nullptr) {
    activeHost->Error(std::string(slot) + " with an instance that is no host's");
  }
  return nullptr;  // answered kResultError
}

void FakeHost::SetTextWidth(const std::string &text, float width) { fixedWidths_[text] = width; }

void FakeHost::SetTextWidths(const std::string &text, std::vector<float> widths) {
  fixedWidths_.erase(text);
  widthSequences_[text] = std::move(widths);
  widthNext_[text] = 0;
}

void FakeHost::SetWidthFunction(WidthFunction width) { widthFunction_ = std::move(width); }

void FakeHost::SetTextBounds(const std::string &text, Rect bounds) {
  SetTextBoundsSequence(text, {bounds});
}

void FakeHost::SetTextBoundsSequence(const std::string &text, std::vector<Rect> bounds) {
  boundsSequences_[text] = std::move(bounds);
  boundsNext_[text] = 0;
}

void FakeHost::SetBoundsFunction(BoundsFunction bounds) { boundsFunction_ = std::move(bounds); }

float FakeHost::Width(ConstStr255Param text, float size) {
  std::string key = PascalToString(text);
  if (auto fixed = fixedWidths_.find(key); fixed != fixedWidths_.end()) {
    return fixed->second;
  }
  if (auto seq = widthSequences_.find(key); seq != widthSequences_.end() && !seq->second.empty()) {
    size_t &next = widthNext_[key];
    float width = seq->second[std::min(next, seq->second.size() - 1)];
    ++next;
    return width;
  }
  if (widthFunction_) {
    return widthFunction_(key, size);
  }
  return 0.5f * size * static_cast<float>(key.size());
}

Rect FakeHost::Bounds(ConstStr255Param text, float size) {
  std::string key = PascalToString(text);
  if (auto seq = boundsSequences_.find(key);
      seq != boundsSequences_.end() && !seq->second.empty()) {
    size_t &next = boundsNext_[key];
    Rect bounds = seq->second[std::min(next, seq->second.size() - 1)];
    ++next;
    return bounds;
  }
  if (boundsFunction_) {
    return boundsFunction_(key, size);
  }
  float width = widthFunction_ ? widthFunction_(key, size)
                               : 0.5f * size * static_cast<float>(key.size());
  auto clamp16 = [](double value) {
    return static_cast<int16_t>(std::clamp(value, -32768.0, 32767.0));
  };
  Rect bounds;
  bounds.top = clamp16(-std::ceil(0.75 * size));
  bounds.left = 0;
  bounds.bottom = clamp16(std::ceil(0.25 * size));
  bounds.right = clamp16(std::trunc(width));
  return bounds;
}

QNPluginResult FakeHost::LendTitleInfo(QNPluginTitleInfo **info) {
  if (info == nullptr) {
    Error("GetTitleInfo with no place for the answer");
    return kResultError;
  }
  if (!hasTitleInfo_) {
    *info = nullptr;
    return kResultOK;
  }
  auto loan = std::make_unique<TitleLoan>();
  const TitleInfoBuilder &builder = *titleInfo_;
  loan->info = std::make_unique<QNPluginTitleInfo>();
  std::memcpy(loan->info.get(), &builder.raw(), sizeof(QNPluginTitleInfo));
  const auto &pairs = builder.pairs();
  loan->pairEntries = pairs.size();
  if (!pairs.empty()) {
    loan->pairs.reset(new QNPluginTitlePair[pairs.size()]);
  }
  auto copyText = [&loan](const TextOrNull &text) -> char * {
    if (!text) {
      return nullptr;
    }
    std::unique_ptr<char[]> block(new char[text->size() + 1]);
    std::memcpy(block.get(), text->c_str(), text->size() + 1);
    loan->textsAsLent.push_back(*text);
    loan->texts.push_back(std::move(block));
    return loan->texts.back().get();
  };
  for (size_t i = 0; i < pairs.size(); ++i) {
    loan->pairs[i].title = copyText(pairs[i].first);
    loan->pairs[i].subTitle = copyText(pairs[i].second);
    loan->pairsAsLent.push_back(loan->pairs[i]);
  }
  loan->info->pairs = builder.nullPairs() ? nullptr : loan->pairs.get();
  loan->info->pairCount = builder.pairCountOverride().value_or(static_cast<int16_t>(pairs.size()));
  loan->infoAsLent = *loan->info;
  *info = loan->info.get();
  titleLoans_.push_back(std::move(loan));
  ++titleInfosLent_;
  return kResultOK;
}

bool FakeHost::TitleInfoOnLoan(const QNPluginTitleInfo *info) const {
  for (const auto &loan : titleLoans_) {
    if (loan->info.get() == info) {
      return true;
    }
  }
  return false;
}

void FakeHost::TakeBackTitleInfo(QNPluginTitleInfo *info) {
  auto found = std::find_if(titleLoans_.begin(), titleLoans_.end(),
                            [info](const auto &loan) { return loan->info.get() == info; });
  if (found == titleLoans_.end()) {
    Error(info == nullptr ? "ReleaseTitleInfo of a null title information"
                          : "ReleaseTitleInfo of a title information not on loan "
                            "(released twice, or never lent)");
    return;
  }
  const TitleLoan &loan = **found;
  bool changed = std::memcmp(loan.info.get(), &loan.infoAsLent, sizeof(QNPluginTitleInfo)) != 0;
  for (size_t i = 0; i < loan.pairEntries && !changed; ++i) {
    changed = loan.pairs[i].title != loan.pairsAsLent[i].title ||
              loan.pairs[i].subTitle != loan.pairsAsLent[i].subTitle;
  }
  for (size_t i = 0; i < loan.texts.size() && !changed; ++i) {
    changed = loan.textsAsLent[i] != loan.texts[i].get();
  }
  if (changed) {
    Error("the title information came back changed");
  }
  titleLoans_.erase(found);
  ++titleInfosReleased_;
}

void FakeHost::SetVideoFrameSize(int16_t width, int16_t height) {
  videoWidth_ = width;
  videoHeight_ = height;
}

void FakeHost::SetVideoVolume(int16_t volume) { videoVolume_ = volume; }

void FakeHost::SetVideoFramePainter(FramePainter painter) { painter_ = std::move(painter); }

void FakeHost::LendNullFrames(bool lendNull) { lendNullFrames_ = lendNull; }

uint32_t FakeHost::VideoFrameColor(int32_t frame) {
  uint32_t f = static_cast<uint32_t>(frame);
  return 0xFF000000u | ((f * 0x9E3779B1u) >> 8 & 0x00FFFFFFu);
}

QNPluginResult FakeHost::LendFrame(int32_t frame, GWorldPtr *world, int16_t width,
                                   int16_t height, int16_t *volume, void **cookie) {
  if (world == nullptr || volume == nullptr || cookie == nullptr) {
    Error("GetFrame with no place for an answer");
    return kResultError;
  }
  if (lendNullFrames_) {
    *world = nullptr;
    *cookie = nullptr;
    return kResultOK;
  }
  int16_t w = videoWidth_ > 0 ? videoWidth_ : width;
  int16_t h = videoHeight_ > 0 ? videoHeight_ : height;
  GWorldPtr lent = fakedraw::CreateWorld(Rect{0, 0, h, w}, VideoFrameColor(frame));
  if (lent == nullptr) {
    // A frame of no size cannot be lent, nor one beyond the fake's memory.
    return w <= 0 || h <= 0 ? paramErr : memFullErr;
  }
  if (painter_) {
    painter_(lent, frame);
  }
  auto loan = std::make_unique<FrameLoan>();
  loan->ordinal = ++framesLent_;
  loan->world = lent;
  loan->cookie.reset(new char(0));
  *world = lent;
  *volume = videoVolume_;
  *cookie = loan->cookie.get();
  frameLoans_.push_back(std::move(loan));
  return kResultOK;
}

bool FakeHost::FrameOnLoan(void *cookie) const {
  for (const auto &loan : frameLoans_) {
    if (loan->cookie.get() == cookie) {
      return true;
    }
  }
  return false;
}

void FakeHost::TakeBackFrame(void *cookie) {
  auto found = std::find_if(frameLoans_.begin(), frameLoans_.end(),
                            [cookie](const auto &loan) { return loan->cookie.get() == cookie; });
  if (found == frameLoans_.end()) {
    Error("ReleaseFrame with a cookie not on loan (released twice, or never lent)");
    return;
  }
  fakedraw::DestroyWorld((*found)->world);
  frameLoans_.erase(found);
  ++framesReleased_;
}

GWorldPtr FakeHost::LentWorld(int nth) const {
  for (const auto &loan : frameLoans_) {
    if (loan->ordinal == nth) {
      return loan->world;
    }
  }
  return nullptr;
}

Ptr FakeHost::Allocate(int32_t size, bool clear) {
  if (size < 0) {
    return nullptr;
  }
  std::unique_ptr<char[]> block(new char[size > 0 ? size : 1]);
  std::memset(block.get(), clear ? 0 : 0xA5, size > 0 ? size : 1);
  Ptr pointer = block.get();
  blocks_.emplace(pointer, std::move(block));
  ++blocksAllocated_;
  return pointer;
}

void FakeHost::Dispose(Ptr block) {
  auto found = blocks_.find(block);
  if (found == blocks_.end()) {
    Error(block == nullptr ? "DisposePtr of a null block"
                           : "DisposePtr of a block not handed out (disposed twice?)");
    return;
  }
  blocks_.erase(found);
  ++blocksDisposed_;
}

}  // namespace titlefx_test

// fuzz_host.cpp: the fuzzing host; see fuzz_host.h for what it lends and what it checks.
#include "fuzz/fuzz_host.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "draw/draw.h"
#include "bundle/host/host_records.h"
#include "bundle/plugin/dispatch.h"

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif

namespace titlefx_fuzz {

namespace {

// One title information on loan, with what it looked like when lent.
struct InfoLoan {
  QNPluginTitleInfo *info = nullptr;
  QNPluginTitleInfo snapshot;
  QNPluginTitlePair *pairs = nullptr;
  int pairCount = 0;
  std::vector<char *> titles;     // per pair plan; null entries for null texts
  std::vector<char *> subTitles;
  std::vector<std::string> titleCopies;
  std::vector<std::string> subTitleCopies;
};

struct FrameLoan {
  GWorldPtr world = nullptr;
};

const char *SelectorName(int selector) {
  switch (selector) {
    case kSelectorGetInfo: return "get information (1)";
    case kSelectorBegin: return "begin (2)";
    case kSelectorMakePlaceHolder: return "placeholder (5)";
    case kSelectorDrive: return "draw (6)";
    case kSelectorEnd: return "end (8)";
    default: return "another selector";
  }
}

bool IsKnownSelector(int selector) {
  return selector == kSelectorGetInfo || selector == kSelectorBegin ||
         selector == kSelectorMakePlaceHolder || selector == kSelectorDrive ||
         selector == kSelectorEnd;
}

std::string BuildText(const TextSpec &plan, const char *defaultWord, bool *isNull) {
  *isNull = false;
  auto cut = [](const std::string &s) { return s.substr(0, s.find('\0')); };
  switch (plan.kind % kTextKinds) {
    case kTextNull:
      *isNull = true;
      return {};
    case kTextEmpty:
      return {};
    case kTextRepeat: {
      std::string unit = cut(plan.bytes);
      if (unit.empty()) unit = "W";
      size_t length = plan.length < kRepeatLengthCount ? kRepeatLengths[plan.length]
                                                       : std::min<size_t>(plan.length, kMaxTextLength);
      std::string text;
      text.reserve(length);
      while (text.size() < length) text += unit;
      text.resize(length);
      return text;
    }
    default: {
      std::string text = cut(plan.bytes);
      return text.empty() ? std::string(defaultWord) : text;
    }
  }
}

class FuzzHost {
 public:
  FuzzHost(const Scenario &scenario, const RunOptions &options, RunReport *report)
      : s_(scenario), options_(options), report_(report) {}
  ~FuzzHost() { Cleanup(); }

  void Run();

  // Callbacks (through the static trampolines below).
  Ptr NewPtrClear(int32_t size);
  void DisposePtr(Ptr block);
  char *Strcpy(char *dst, const char *src);
  uint32_t Strlen(const char *text);
  QNPluginResult GetTitleInfo(void *instance, QNPluginTitleInfo **info);
  QNPluginResult ReleaseTitleInfo(void *instance, QNPluginTitleInfo *info);
  QNPluginResult GetFrame(void *instance, int32_t frame, GWorldPtr *world, int16_t width,
                          int16_t height, int16_t mode, int16_t *volume, void **cookie);
  QNPluginResult ReleaseFrame(void *instance, void *cookie);
  QNPluginResult MixAudio(void *instance, void *cookie, int16_t volume);
  QNPluginResult FillRect(const Rect *r, const RGBColor *color, int16_t alpha);
  QNPluginResult TextBounds(Rect *bounds, ConstStr255Param text, float size);
  QNPluginResult DrawText(ConstStr255Param text, float size, QNPluginTitleInfo *info,
                          int16_t opacity, int16_t flags, const RGBColor *shadowColor);
  float CGStringWidth(ConstStr255Param text, float size);
  void Forbidden(const char *slot) { Violation("slot", "the bundle called %s, a slot it never uses", slot); }

  // `rule` names the family of the rule broken (slot, args, opacity, loan, block, port, record,
  // info, result), so that RunOptions::skipRules can set a known, reported fault aside.
  void Violation(const char *rule, const char *format, ...) __attribute__((format(printf, 3, 4)));

 private:
  // The tape: answers of the callbacks, zeros once it runs out.
  uint8_t TapeU8() { return tapePos_ < s_.tape.size() ? static_cast<uint8_t>(s_.tape[tapePos_++]) : 0; }
  uint32_t TapeU32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(TapeU8()) << (8 * i);
    return v;
  }
  int16_t TapeI16() {
    uint16_t lo = TapeU8();
    uint16_t hi = TapeU8();
    return static_cast<int16_t>(lo | (hi << 8));
  }
  // A host failure code (never 0), remembered as a result the bundle may pass on.
  QNPluginResult FailureCode() {
    int32_t code = static_cast<int32_t>(TapeU32());
    if (code == 0) code = -1;
    codes_.push_back(code);
    return code;
  }
  // The result of a callback that only succeeds or fails.
  QNPluginResult PlainResult() { return TapeU8() == kAnswerOK ? kResultOK : FailureCode(); }

  void HostCall() {
    ++report_->hostCalls;
    ++callHostCalls_;
    if (!inCall_) Violation("slot", "a host callback ran outside any call of the bundle");
  }
  void CheckInstance(void *instance, const char *slot) {
    if (instance != &instanceTag_) Violation("args", "%s got instance %p, not the record's", slot, instance);
  }
  std::string ReadPascal(ConstStr255Param text, const char *slot);
  bool FrameIsCurrent() const;

  InfoLoan *FindInfoLoan(const QNPluginTitleInfo *info);
  std::unique_ptr<InfoLoan> LendInfo(const InfoSpec &plan);
  void CheckAndFree(std::unique_ptr<InfoLoan> loan);
  void FreeLoan(InfoLoan *loan);

  void BuildRecord();
  int32_t Call(const OpSpec &op, int selector, bool nullRecord);
  void Cleanup();

  const Scenario &s_;
  RunOptions options_;
  RunReport *report_;
  size_t tapePos_ = 0;

  QNProcs procs_{};
  QNPluginParams *params_ = nullptr;
  char instanceTag_ = 0;
  GWorldPtr frame_ = nullptr;
  GWorldPtr window_ = nullptr;
  short which_ = 0;
  int infoIndex_ = 0;
  QNPluginTitleInfo *decoy_ = nullptr;

  std::vector<std::unique_ptr<InfoLoan>> infoLoans_;
  std::vector<std::unique_ptr<FrameLoan>> frameLoans_;
  std::set<void *> blocks_;
  std::vector<int32_t> codes_;
  int callHostCalls_ = 0;
  bool inCall_ = false;
  std::string where_;
};

FuzzHost *g_host = nullptr;

bool IsSkipped(const std::string &skipRules, const char *rule) {
  size_t start = 0;
  while (start <= skipRules.size()) {
    size_t end = skipRules.find(',', start);
    if (end == std::string::npos) end = skipRules.size();
    if (skipRules.compare(start, end - start, rule) == 0) return true;
    start = end + 1;
  }
  return false;
}

// C-linkage-compatible trampolines for the callback table.
Ptr CbNewPtr(int32_t) { g_host->Forbidden("NewPtr"); return nullptr; }
Ptr CbNewPtrClear(int32_t size) { return g_host->NewPtrClear(size); }
void CbDisposePtr(Ptr block) { g_host->DisposePtr(block); }
void CbPtocstr(StringPtr) { g_host->Forbidden("ptocstr"); }
void CbCtopstr(char *) { g_host->Forbidden("ctopstr"); }
void CbPstrcpy(StringPtr, ConstStr255Param) { g_host->Forbidden("pstrcpy"); }
char *CbStrcpy(char *dst, const char *src) { return g_host->Strcpy(dst, src); }
uint32_t CbStrlen(const char *text) { return g_host->Strlen(text); }
void CbGetLocalizedString(void *, int32_t, char *, int32_t) { g_host->Forbidden("GetLocalizedString"); }
QNPluginResult CbGetFrame(void *instance, int32_t frame, GWorldPtr *world, int16_t width,
                          int16_t height, int16_t mode, int16_t *volume, void **cookie) {
  return g_host->GetFrame(instance, frame, world, width, height, mode, volume, cookie);
}
QNPluginResult CbReleaseFrame(void *instance, void *cookie) { return g_host->ReleaseFrame(instance, cookie); }
QNPluginResult CbGetAudioFrame(void *, int32_t, void **, int32_t *, void **) {
  g_host->Forbidden("GetAudioFrame");
  return -1;
}
QNPluginResult CbReleaseAudioFrame(void *, void *) { g_host->Forbidden("ReleaseAudioFrame"); return -1; }
QNPluginResult CbGetMovieInfo(void *, void *) { g_host->Forbidden("GetMovieInfo"); return -1; }
QNPluginResult CbGetClipInfo(void *, int32_t, void *) { g_host->Forbidden("GetClipInfo"); return -1; }
QNPluginResult CbSetClipInfo(void *, int32_t, const void *) { g_host->Forbidden("SetClipInfo"); return -1; }
QNPluginResult CbBlit(GWorldPtr, GWorldPtr, const Rect *, const Rect *, int16_t) {
  g_host->Forbidden("Blit");
  return -1;
}
QNPluginResult CbFillRect(const Rect *r, const RGBColor *color, int16_t alpha) {
  return g_host->FillRect(r, color, alpha);
}
QNPluginResult CbTextBounds(Rect *bounds, ConstStr255Param text, float size, float, float, float,
                            float) {
  return g_host->TextBounds(bounds, text, size);
}
QNPluginResult CbDrawText(ConstStr255Param text, float size, QNPluginTitleInfo *info,
                          int16_t opacity, int16_t flags, float, float,
                          const RGBColor *shadowColor, float, float) {
  return g_host->DrawText(text, size, info, opacity, flags, shadowColor);
}
QNPluginResult CbGetTitleInfo(void *instance, QNPluginTitleInfo **info) {
  return g_host->GetTitleInfo(instance, info);
}
QNPluginResult CbReleaseTitleInfo(void *instance, QNPluginTitleInfo *info) {
  return g_host->ReleaseTitleInfo(instance, info);
}
QNPluginResult CbGetTransitionInfo(void *, void **) { g_host->Forbidden("GetTransitionInfo"); return -1; }
QNPluginResult CbReleaseTransitionInfo(void *, void *) {
  g_host->Forbidden("ReleaseTransitionInfo");
  return -1;
}
QNPluginResult CbMixAudio(void *instance, void *cookie, int16_t volume) {
  return g_host->MixAudio(instance, cookie, volume);
}
QNPluginResult CbGetFilterInfo(void *, void **) { g_host->Forbidden("GetFilterInfo"); return -1; }
QNPluginResult CbReleaseFilterInfo(void *, void *) { g_host->Forbidden("ReleaseFilterInfo"); return -1; }
float CbStringWidth(ConstStr255Param, float) { g_host->Forbidden("StringWidth"); return 0.0f; }
QNPluginResult CbCGDrawText(ConstStr255Param, float, QNPluginTitleInfo *, int16_t, int16_t, float,
                            float, const RGBColor *, float, float) {
  g_host->Forbidden("CGDrawText");
  return -1;
}
float CbCGStringWidth(ConstStr255Param text, float size) { return g_host->CGStringWidth(text, size); }
Boolean CbGetOpenGLDeviceInfo(void *, void *) { g_host->Forbidden("GetOpenGLDeviceInfo"); return 0; }

void FuzzHost::Violation(const char *rule, const char *format, ...) {
  if (IsSkipped(options_.skipRules, rule)) return;
  char buffer[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::string message = (where_.empty() ? std::string() : where_ + ": ") + buffer + " [" + rule + "]";
  report_->violations.push_back(message);
  if (options_.abortOnViolation) {
    std::fprintf(stderr, "titlefx fuzz host: %s\n", message.c_str());
    std::abort();
  }
}

std::string FuzzHost::ReadPascal(ConstStr255Param text, const char *slot) {
  if (text == nullptr) {
    Violation("args", "%s got a null text", slot);
    return {};
  }
  // Reading every byte the length promises lets AddressSanitizer see a short buffer.
  return std::string(reinterpret_cast<const char *>(text) + 1, text[0]);
}

bool FuzzHost::FrameIsCurrent() const {
  CGrafPtr port = nullptr;
  GDHandle device = nullptr;
  GetGWorld(&port, &device);
  return port == frame_;
}

Ptr FuzzHost::NewPtrClear(int32_t size) {
  HostCall();
  if (size <= 0 || size > (1 << 20)) Violation("args", "NewPtrClear asked for %d bytes", size);
  uint8_t answer = TapeU8();
  if (answer == kAnswerFail || answer == kAnswerNothing || size <= 0 || size > (1 << 20)) {
    return nullptr;
  }
  void *block = std::calloc(1, static_cast<size_t>(size));
  blocks_.insert(block);
  return static_cast<Ptr>(block);
}

void FuzzHost::DisposePtr(Ptr block) {
  HostCall();
  auto it = blocks_.find(block);
  if (it == blocks_.end()) {
    Violation("block", "DisposePtr of %p, which is not a live block of NewPtrClear", static_cast<void *>(block));
    return;
  }
  blocks_.erase(it);
  std::free(block);
}

char *FuzzHost::Strcpy(char *dst, const char *src) {
  HostCall();
  if (dst == nullptr || src == nullptr) {
    Violation("args", "strcpy got a null %s", dst == nullptr ? "destination" : "source");
    return dst;
  }
  // A plain copy, as the host's own strcpy does: the bundle must have measured first.
  char *out = dst;
  while ((*out++ = *src++) != '\0') {
  }
  return dst;
}

uint32_t FuzzHost::Strlen(const char *text) {
  HostCall();
  if (text == nullptr) {
    Violation("args", "strlen got a null text");
    return 0;
  }
  return static_cast<uint32_t>(std::strlen(text));
}

std::unique_ptr<InfoLoan> FuzzHost::LendInfo(const InfoSpec &plan) {
  auto loan = std::make_unique<InfoLoan>();
  auto *info = static_cast<QNPluginTitleInfo *>(std::calloc(1, sizeof(QNPluginTitleInfo)));
  loan->info = info;
  info->foreColor = {plan.foreColor[0], plan.foreColor[1], plan.foreColor[2]};
  info->shadowColor = {plan.shadowColor[0], plan.shadowColor[1], plan.shadowColor[2]};
  info->overBlack = plan.overBlack;
  info->tvSafe = plan.tvSafe;
  info->fontID = plan.fontID;
  info->speed = DecodeFloat(plan.speed);
  info->duration = plan.duration;
  info->direction = plan.direction;
  info->pairCount = plan.pairCount;
  info->blockLen = plan.blockLen;
  info->textBlock = nullptr;
  info->ver2.fontSizeScale = DecodeFloat(plan.fontSizeScale);
  info->ver2.hangTime = DecodeFloat(plan.hangTime);
  size_t nameLength = std::min<size_t>(plan.fontName.size(), sizeof info->ver4.fontName - 1);
  std::memcpy(info->ver4.fontName, plan.fontName.data(), nameLength);
  info->ver4.sliderValues[0] = DecodeFloat(plan.sliderValue);

  size_t specs = plan.pairs.empty() ? 1 : plan.pairs.size();
  for (size_t k = 0; k < specs; ++k) {
    PairSpec pair = plan.pairs.empty() ? PairSpec{} : plan.pairs[k];
    for (int side = 0; side < 2; ++side) {
      bool isNull = false;
      std::string text = BuildText(side == 0 ? pair.title : pair.subTitle,
                                   side == 0 ? "Title" : "Subtitle", &isNull);
      char *block = nullptr;
      if (!isNull) {
        block = static_cast<char *>(std::malloc(text.size() + 1));
        std::memcpy(block, text.c_str(), text.size() + 1);
      }
      (side == 0 ? loan->titles : loan->subTitles).push_back(block);
      (side == 0 ? loan->titleCopies : loan->subTitleCopies).push_back(text);
    }
  }

  int count = plan.pairCount > 0 ? plan.pairCount : 0;
  loan->pairCount = count;
  if (count == 0 && plan.pairsLayout % kPairsLayouts == kPairsNull) {
    loan->pairs = nullptr;
  } else {
    // Exactly `count` entries: a zero-length block when there are none, so that any read of it
    // is out of bounds.
    loan->pairs = static_cast<QNPluginTitlePair *>(std::malloc(sizeof(QNPluginTitlePair) * count));
    const size_t first = std::min<size_t>(specs, static_cast<size_t>(count));
    for (size_t i = 0; i < first; ++i) {
      loan->pairs[i].title = loan->titles[i];
      loan->pairs[i].subTitle = loan->subTitles[i];
    }
    // The rest repeats the specs: doubling copies keep a list of 32767 pairs cheap.
    for (size_t filled = first; filled < static_cast<size_t>(count); filled *= 2) {
      size_t n = std::min(filled, static_cast<size_t>(count) - filled);
      std::memcpy(loan->pairs + filled, loan->pairs, n * sizeof(QNPluginTitlePair));
    }
  }
  info->pairs = loan->pairs;
  std::memcpy(&loan->snapshot, info, sizeof *info);
  return loan;
}

InfoLoan *FuzzHost::FindInfoLoan(const QNPluginTitleInfo *info) {
  for (auto &loan : infoLoans_) {
    if (loan->info == info) return loan.get();
  }
  return nullptr;
}

void FuzzHost::FreeLoan(InfoLoan *loan) {
  for (char *t : loan->titles) std::free(t);
  for (char *t : loan->subTitles) std::free(t);
  std::free(loan->pairs);
  std::free(loan->info);
}

void FuzzHost::CheckAndFree(std::unique_ptr<InfoLoan> loan) {
  if (std::memcmp(&loan->snapshot, loan->info, sizeof(QNPluginTitleInfo)) != 0) {
    Violation("info", "the bundle wrote into the lent title information");
  }
  size_t specs = loan->titles.size();
  const size_t count = static_cast<size_t>(loan->pairCount);
  bool pairsIntact = true;
  for (size_t i = 0; i < std::min(specs, count); ++i) {
    pairsIntact = pairsIntact && loan->pairs[i].title == loan->titles[i] &&
                  loan->pairs[i].subTitle == loan->subTitles[i];
  }
  // Each doubling of a periodic prefix must repeat it.
  for (size_t filled = std::min(specs, count); pairsIntact && filled < count; filled *= 2) {
    size_t n = std::min(filled, count - filled);
    pairsIntact = std::memcmp(loan->pairs + filled, loan->pairs, n * sizeof(QNPluginTitlePair)) == 0;
  }
  if (!pairsIntact) Violation("info", "the bundle wrote into the pair list of the lent title information");
  for (size_t k = 0; k < specs; ++k) {
    if ((loan->titles[k] != nullptr && loan->titleCopies[k] != loan->titles[k]) ||
        (loan->subTitles[k] != nullptr && loan->subTitleCopies[k] != loan->subTitles[k])) {
      Violation("info", "the bundle wrote into a text of the lent title information");
      break;
    }
  }
  FreeLoan(loan.get());
}

QNPluginResult FuzzHost::GetTitleInfo(void *instance, QNPluginTitleInfo **info) {
  HostCall();
  CheckInstance(instance, "GetTitleInfo");
  if (info == nullptr) {
    Violation("args", "GetTitleInfo got a null address for the title information");
    return -50;
  }
  switch (TapeU8() % 4) {
    case kAnswerOK: {
      std::unique_ptr<InfoLoan> loan = LendInfo(s_.info[infoIndex_]);
      *info = loan->info;
      infoLoans_.push_back(std::move(loan));
      return kResultOK;
    }
    case kAnswerFail:
      return FailureCode();
    case kAnswerNothing:
      *info = nullptr;
      return kResultOK;
    default:  // kAnswerDecoy: a failure that leaves a pointer the bundle must not touch
      *info = decoy_;
      return FailureCode();
  }
}

QNPluginResult FuzzHost::ReleaseTitleInfo(void *instance, QNPluginTitleInfo *info) {
  HostCall();
  CheckInstance(instance, "ReleaseTitleInfo");
  for (size_t i = 0; i < infoLoans_.size(); ++i) {
    if (infoLoans_[i]->info == info) {
      std::unique_ptr<InfoLoan> loan = std::move(infoLoans_[i]);
      infoLoans_.erase(infoLoans_.begin() + static_cast<long>(i));
      CheckAndFree(std::move(loan));
      return PlainResult();
    }
  }
  Violation("loan", "ReleaseTitleInfo of %p, which is not on loan (never lent, or already given back)",
            static_cast<void *>(info));
  return -50;
}

QNPluginResult FuzzHost::GetFrame(void *instance, int32_t frame, GWorldPtr *world, int16_t width,
                                  int16_t height, int16_t mode, int16_t *volume, void **cookie) {
  HostCall();
  CheckInstance(instance, "GetFrame");
  (void)frame;
  if (world == nullptr || volume == nullptr || cookie == nullptr) {
    Violation("args", "GetFrame got a null address for its answers");
    return -50;
  }
  if (mode != 1) Violation("args", "GetFrame got mode %d, not 1", mode);
  uint8_t answer = TapeU8() % 4;
  if (answer == kAnswerFail) return FailureCode();
  Rect bounds = {0, 0, 16, 16};
  if (answer == kAnswerOK && width >= 1 && width <= 256 && height >= 1 && height <= 256) {
    bounds = {0, 0, height, width};
  } else if (answer == kAnswerDecoy) {
    uint8_t w = TapeU8();
    uint8_t h = TapeU8();
    int8_t left = static_cast<int8_t>(TapeU8());
    int8_t top = static_cast<int8_t>(TapeU8());
    bounds = {top, left, static_cast<int16_t>(top + 1 + h % 200),
              static_cast<int16_t>(left + 1 + w % 200)};
  }
  auto loan = std::make_unique<FrameLoan>();
  if (answer != kAnswerNothing) {
    if (NewGWorld(&loan->world, 32, &bounds, nullptr, nullptr, 0) != noErr) loan->world = nullptr;
  }
  *world = loan->world;
  *volume = TapeI16();
  *cookie = loan.get();
  frameLoans_.push_back(std::move(loan));
  return kResultOK;
}

QNPluginResult FuzzHost::ReleaseFrame(void *instance, void *cookie) {
  HostCall();
  CheckInstance(instance, "ReleaseFrame");
  for (size_t i = 0; i < frameLoans_.size(); ++i) {
    if (frameLoans_[i].get() == cookie) {
      DisposeGWorld(frameLoans_[i]->world);
      frameLoans_.erase(frameLoans_.begin() + static_cast<long>(i));
      return PlainResult();
    }
  }
  Violation("loan", "ReleaseFrame of cookie %p, which is not on loan", cookie);
  return -50;
}

QNPluginResult FuzzHost::MixAudio(void *instance, void *cookie, int16_t volume) {
  HostCall();
  CheckInstance(instance, "MixAudio");
  (void)volume;
  bool lent = false;
  for (auto &loan : frameLoans_) lent = lent || loan.get() == cookie;
  if (!lent) Violation("loan", "MixAudio of cookie %p, which is not on loan", cookie);
  return PlainResult();
}

QNPluginResult FuzzHost::FillRect(const Rect *r, const RGBColor *color, int16_t alpha) {
  HostCall();
  if (r == nullptr || color == nullptr) {
    Violation("args", "FillRect got a null %s", r == nullptr ? "rectangle" : "colour");
  } else {
    volatile int sum = r->top + r->left + r->bottom + r->right + color->red + color->green + color->blue;
    (void)sum;
  }
  (void)alpha;
  if (!FrameIsCurrent()) Violation("port", "FillRect ran without the frame buffer current");
  return PlainResult();
}

QNPluginResult FuzzHost::TextBounds(Rect *bounds, ConstStr255Param text, float size) {
  HostCall();
  std::string t = ReadPascal(text, "TextBounds");
  if (bounds == nullptr) {
    Violation("args", "TextBounds got a null rectangle");
    return -50;
  }
  switch (TapeU8() % 4) {
    case kAnswerOK: {
      double sz = (size > 0.0f && size < 10000.0f) ? size : 0.0;
      double right = static_cast<double>(t.size()) * sz * 0.55;
      *bounds = {static_cast<int16_t>(-std::ceil(sz * 0.8)), 0,
                 static_cast<int16_t>(std::ceil(sz * 0.25)),
                 static_cast<int16_t>(right > 32767.0 ? 32767.0 : right)};
      return kResultOK;
    }
    case kAnswerDecoy:
      bounds->top = TapeI16();
      bounds->left = TapeI16();
      bounds->bottom = TapeI16();
      bounds->right = TapeI16();
      return kResultOK;
    default:
      return FailureCode();
  }
}

QNPluginResult FuzzHost::DrawText(ConstStr255Param text, float size, QNPluginTitleInfo *info,
                                  int16_t opacity, int16_t flags,
                                  const RGBColor *shadowColor) {
  HostCall();
  ReadPascal(text, "DrawText");
  (void)size;
  if (FindInfoLoan(info) == nullptr) {
    Violation("loan", "DrawText got title information %p, which is not on loan", static_cast<void *>(info));
  } else if (shadowColor != &info->shadowColor) {
    Violation("args", "DrawText's shadow colour is not the title information's shadowColor");
  }
  if (opacity < 0 || opacity > 255) Violation("opacity", "DrawText got opacity %d", opacity);
  if (flags != 4) Violation("args", "DrawText got flags %d, not 4", flags);
  if (!FrameIsCurrent()) Violation("port", "DrawText ran without the frame buffer current");
  return PlainResult();
}

float FuzzHost::CGStringWidth(ConstStr255Param text, float size) {
  HostCall();
  std::string t = ReadPascal(text, "CGStringWidth");
  uint8_t answer = TapeU8() % 4;
  if (answer == kAnswerOK) {
    return (size > 0.0f && size < 1e5f) ? static_cast<float>(t.size()) * size * 0.55f : 0.0f;
  }
  if (answer == kAnswerNothing) return 0.0f;
  uint8_t kind = TapeU8();
  return DecodeFloat(kind, TapeU32());
}

void FuzzHost::BuildRecord() {
  procs_.NewPtr = CbNewPtr;
  procs_.NewPtrClear = CbNewPtrClear;
  procs_.DisposePtr = CbDisposePtr;
  procs_.ptocstr = CbPtocstr;
  procs_.ctopstr = CbCtopstr;
  procs_.pstrcpy = CbPstrcpy;
  procs_.strcpy = CbStrcpy;
  procs_.strlen = CbStrlen;
  procs_.GetLocalizedString = CbGetLocalizedString;
  procs_.GetFrame = CbGetFrame;
  procs_.ReleaseFrame = CbReleaseFrame;
  procs_.GetAudioFrame = CbGetAudioFrame;
  procs_.ReleaseAudioFrame = CbReleaseAudioFrame;
  procs_.GetMovieInfo = CbGetMovieInfo;
  procs_.GetClipInfo = CbGetClipInfo;
  procs_.SetClipInfo = CbSetClipInfo;
  procs_.Blit = CbBlit;
  procs_.FillRect = CbFillRect;
  procs_.TextBounds = CbTextBounds;
  procs_.DrawText = CbDrawText;
  procs_.GetTitleInfo = CbGetTitleInfo;
  procs_.ReleaseTitleInfo = CbReleaseTitleInfo;
  procs_.GetTransitionInfo = CbGetTransitionInfo;
  procs_.ReleaseTransitionInfo = CbReleaseTransitionInfo;
  procs_.MixAudio = CbMixAudio;
  procs_.GetFilterInfo = CbGetFilterInfo;
  procs_.ReleaseFilterInfo = CbReleaseFilterInfo;
  procs_.StringWidth = CbStringWidth;
  procs_.CGDrawText = CbCGDrawText;
  procs_.CGStringWidth = CbCGStringWidth;
  procs_.GetOpenGLDeviceInfo = CbGetOpenGLDeviceInfo;

  // The frame buffer and the host's own window.
  const WorldSpec &w = s_.world;
  Rect bounds = {w.top, w.left, static_cast<int16_t>(w.top + (w.height == 0 ? 32 : w.height)),
                 static_cast<int16_t>(w.left + (w.width == 0 ? 48 : w.width))};
  if (w.kind % 2 == 0 && NewGWorld(&frame_, 32, &bounds, nullptr, nullptr, 0) != noErr) {
    frame_ = nullptr;
  }
  Rect windowBounds = {0, 0, 4, 4};
  if (NewGWorld(&window_, 32, &windowBounds, nullptr, nullptr, 0) != noErr) window_ = nullptr;

  decoy_ = static_cast<QNPluginTitleInfo *>(std::malloc(sizeof(QNPluginTitleInfo)));
  std::memset(decoy_, 0xA5, sizeof(QNPluginTitleInfo));
  ASAN_POISON_MEMORY_REGION(decoy_, sizeof(QNPluginTitleInfo));

  // The record: a heap block of exactly its size.
  params_ = static_cast<QNPluginParams *>(std::calloc(1, sizeof(QNPluginParams)));
  const RecordSpec &r = s_.record;
  params_->interfaceVersion = r.interfaceVersion;
  params_->instance = &instanceTag_;
  params_->procs = &procs_;
  params_->startFrame = r.startFrame;
  params_->frameCount = r.frameCount;
  params_->proxyOnly = r.proxyOnly;
  switch (r.rectMode % kRectModes) {
    case kRectRaw:
      params_->frameRect = {r.rect[0], r.rect[1], r.rect[2], r.rect[3]};
      break;
    case kRectOffset:
      params_->frameRect = {static_cast<int16_t>(bounds.top + r.rect[0]),
                            static_cast<int16_t>(bounds.left + r.rect[1]),
                            static_cast<int16_t>(bounds.bottom + r.rect[0] + r.rect[2]),
                            static_cast<int16_t>(bounds.right + r.rect[1] + r.rect[3])};
      break;
    default:
      params_->frameRect = bounds;
      break;
  }
  params_->frame = frame_;
  params_->getInfo.bestThumbOffset = r.bestThumbOffset;
  params_->getInfo2.speedFrames = r.speedFrames;
  params_->getInfo2.hangFrames = r.hangFrames;
}

// One call of the bundle's entry with every rule checked around it; answers its result.
int32_t FuzzHost::Call(const OpSpec &op, int selector, bool nullRecord) {
  char where[96];
  std::snprintf(where, sizeof where, "call %d, %s, style %d", report_->calls + 1,
                nullRecord ? "null record" : SelectorName(selector), which_);
  where_ = where;

  CGrafPtr callerPort = nullptr;
  switch (op.port % kPortChoices) {
    case kPortNone: callerPort = nullptr; break;
    case kPortFrame: callerPort = frame_; break;
    default: callerPort = window_; break;
  }
  SetGWorld(callerPort, nullptr);
  CGrafPtr port = nullptr;
  GDHandle device = nullptr;
  GetGWorld(&port, &device);

  QNPluginParams before;
  std::memcpy(&before, params_, sizeof before);
  codes_.clear();
  callHostCalls_ = 0;
  if (!nullRecord) params_->selector = static_cast<QNPluginSelector>(selector);
  before.selector = params_->selector;

  ++report_->calls;
  inCall_ = true;
  int32_t result = TitlefxDispatch(which_, nullRecord ? nullptr : params_);
  inCall_ = false;
  if (options_.trace) {
    std::fprintf(stderr, "%s: result %d, %d host calls\n", where, result, callHostCalls_);
  }

  // Borrowed things are back.
  if (!infoLoans_.empty()) {
    Violation("loan", "%zu title information(s) still on loan after the call", infoLoans_.size());
    for (auto &loan : infoLoans_) FreeLoan(loan.get());
    infoLoans_.clear();
  }
  if (!frameLoans_.empty()) {
    Violation("loan", "%zu video frame(s) still on loan after the call", frameLoans_.size());
    for (auto &loan : frameLoans_) DisposeGWorld(loan->world);
    frameLoans_.clear();
  }

  // The instance's block.
  void *clientData = params_->clientData;
  if (clientData != nullptr && blocks_.count(clientData) == 0) {
    Violation("block", "clientData holds %p, which is not a live block of NewPtrClear", clientData);
  }
  for (void *block : blocks_) {
    if (block != clientData) {
      Violation("block", "a block of NewPtrClear (%p) is neither disposed of nor held in clientData", block);
      break;
    }
  }

  // The graphics world.
  CGrafPtr portAfter = nullptr;
  GDHandle deviceAfter = nullptr;
  GetGWorld(&portAfter, &deviceAfter);
  if (!nullRecord && selector == kSelectorMakePlaceHolder) {
    if (portAfter != frame_) Violation("port", "the placeholder left another world than the frame buffer current");
  } else if (portAfter != port || deviceAfter != device) {
    Violation("port", "the current graphics world is not the caller's after the call");
  }

  // The record: only the answer fields of the selector may change.
  QNPluginParams expected;
  std::memcpy(&expected, &before, sizeof expected);
  if (selector == kSelectorGetInfo) {
    const QNPluginGetInfo &g = params_->getInfo;
    expected.getInfo.pluginType = g.pluginType;
    expected.getInfo.titleType = g.titleType;
    expected.getInfo.pluginFlags = g.pluginFlags;
    expected.getInfo.framesToBeRendered = g.framesToBeRendered;
    expected.getInfo.takeFromClipBefore = g.takeFromClipBefore;
    expected.getInfo.takeFromClipAfter = g.takeFromClipAfter;
    expected.getInfo.minSpeedFrames = g.minSpeedFrames;
    expected.getInfo.maxSpeedFrames = g.maxSpeedFrames;
    expected.getInfo.bestThumbOffset = g.bestThumbOffset;
    expected.getInfo.defaultColor = g.defaultColor;
    expected.getInfo.defaultDirection = g.defaultDirection;
    expected.getInfo2.minHangFrames = params_->getInfo2.minHangFrames;
    expected.getInfo2.maxHangFrames = params_->getInfo2.maxHangFrames;
    expected.getInfo2.speedFrames = params_->getInfo2.speedFrames;
    expected.getInfo2.hangFrames = params_->getInfo2.hangFrames;
  } else if (selector == kSelectorBegin || selector == kSelectorEnd) {
    expected.clientData = params_->clientData;
  }
  if (!nullRecord && std::memcmp(&expected, params_, sizeof expected) != 0) {
    const auto *a = reinterpret_cast<const uint8_t *>(&expected);
    const auto *b = reinterpret_cast<const uint8_t *>(params_);
    size_t offset = 0;
    while (offset < sizeof expected && a[offset] == b[offset]) ++offset;
    Violation("record", "the bundle wrote byte %zu of the record, outside what the selector answers", offset);
  }

  // The result.
  bool hostCode = false;
  for (int32_t code : codes_) hostCode = hostCode || code == result;
  if (nullRecord) {
    if (result != kResultError) Violation("result", "a null record answered %d, not 3", result);
    if (callHostCalls_ != 0) Violation("result", "a null record reached the host");
  } else if (!IsKnownSelector(selector)) {
    if (result != kResultOK) Violation("result", "selector %d answered %d, not 0", selector, result);
    if (callHostCalls_ != 0) Violation("result", "selector %d called the host", selector);
  } else if (selector == kSelectorEnd && result != kResultOK) {
    Violation("result", "end answered %d, not 0", result);
  } else if (result != kResultOK && result != kResultError && result != kResultOutOfMemory &&
             !hostCode) {
    Violation("result", "answered %d, which is neither 0, 3, 4 nor a code the host gave in this call", result);
  }
  where_.clear();
  return result;
}

void FuzzHost::Run() {
  BuildRecord();
  which_ = s_.Which();
  for (const OpSpec &op : s_.ops) {
    switch (op.kind % kOpKinds) {
      case kOpGetInfo: Call(op, kSelectorGetInfo, false); break;
      case kOpBegin: Call(op, kSelectorBegin, false); break;
      case kOpDraw:
        params_->renderFrame = op.arg;
        Call(op, kSelectorDrive, false);
        break;
      case kOpPlaceholder: Call(op, kSelectorMakePlaceHolder, false); break;
      case kOpEnd: Call(op, kSelectorEnd, false); break;
      case kOpSelector: Call(op, op.arg & 0xFF, false); break;
      case kOpNullRecord: Call(op, 0, true); break;
      case kOpSetStyle: which_ = static_cast<short>(op.arg); break;
      case kOpSetStartFrame: params_->startFrame = op.arg; break;
      case kOpSetFrameRect:
        params_->frameRect = {static_cast<int16_t>(op.arg & 0xFFFF),
                              static_cast<int16_t>((static_cast<uint32_t>(op.arg) >> 16) & 0xFFFF),
                              static_cast<int16_t>(op.arg2 & 0xFFFF),
                              static_cast<int16_t>((static_cast<uint32_t>(op.arg2) >> 16) & 0xFFFF)};
        break;
      case kOpSetProxyOnly: params_->proxyOnly = static_cast<Boolean>(op.arg & 0xFF); break;
      case kOpSwitchInfo: infoIndex_ = 1 - infoIndex_; break;
      case kOpSetThumb: params_->getInfo.bestThumbOffset = op.arg; break;
      default: {  // kOpDrawRun
        int count = static_cast<int>(static_cast<uint32_t>(op.arg2) % 64) + 1;
        for (int i = 0; i < count; ++i) {
          params_->renderFrame = static_cast<int32_t>(static_cast<uint32_t>(op.arg) + i);
          Call(op, kSelectorDrive, false);
        }
        break;
      }
    }
  }
  // The host ends the instance, as an editor does when the title goes away.
  Call(OpSpec{}, kSelectorEnd, false);
  if (!blocks_.empty()) Violation("block", "%zu block(s) of NewPtrClear left after end", blocks_.size());
  if (params_->clientData != nullptr) Violation("block", "clientData is not null after end");
}

void FuzzHost::Cleanup() {
  SetGWorld(nullptr, nullptr);
  for (auto &loan : infoLoans_) FreeLoan(loan.get());
  infoLoans_.clear();
  for (auto &loan : frameLoans_) DisposeGWorld(loan->world);
  frameLoans_.clear();
  for (void *block : blocks_) std::free(block);
  blocks_.clear();
  if (decoy_ != nullptr) {
    ASAN_UNPOISON_MEMORY_REGION(decoy_, sizeof(QNPluginTitleInfo));
    std::free(decoy_);
    decoy_ = nullptr;
  }
  std::free(params_);
  params_ = nullptr;
  DisposeGWorld(frame_);
  DisposeGWorld(window_);
  frame_ = window_ = nullptr;
}

}  // namespace

RunReport RunScenario(const Scenario &scenario, const RunOptions &options) {
  RunReport report;
  FuzzHost host(scenario, options, &report);
  FuzzHost *previous = g_host;
  g_host = &host;
  host.Run();
  g_host = previous;
  return report;
}

}  // namespace titlefx_fuzz

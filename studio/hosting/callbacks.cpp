/*
 * Implements the functions the bundle calls back into, and the per-call scope through which they
 * reach the host. Opening a CallScope makes it the thread's current one; each callback that needs
 * host state looks it up there, checks its arguments, and passes the work to the context, the text
 * engine, a Canvas or the frame source. FillCallbackTable puts the functions into the table the
 * bundle receives. The scope also keeps the lists of lent frames and title records, which decide
 * whether a release, a mix or a text draw is accepted. Closing it ends those loans.
 */
#include "studio/hosting/callbacks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>

#include "studio/hosting/canvas.h"

namespace titlefx::studio {

namespace {

// One pointer per thread, so it needs no lock. It is the head of a chain: each scope remembers the
// one it replaced.
thread_local CallScope *tCurrentScope = nullptr;

// The scope of this call, or null (reported to nobody: there is no host to tell) when the bundle
// calls from outside any call the host made.
CallScope *Scope() { return tCurrentScope; }

// Also used from Guard's handlers, where a scope may not exist; the message is then dropped.
void Report(const std::string &problem) {
  if (CallScope *scope = Scope()) scope->host().Report(problem);
}

// The scope, when `instance` is its context; otherwise reports and answers null.
CallScope *ScopeFor(void *instance, const char *callback) {
  // With no scope the caller gets null without a report. The bundle's pointer is only compared by
  // address and is not dereferenced, so a wrong one cannot lead the host into foreign memory.
  CallScope *scope = Scope();
  if (scope == nullptr) return nullptr;
  if (instance != static_cast<void *>(&scope->host())) {
    scope->host().Report(std::string(callback) + " was called with an instance that is not this host's");
    return nullptr;
  }
  return scope;
}

// Runs a callback's body; any exception becomes `failure` and a report.
template <typename Result, typename Body>
Result Guard(const char *callback, Result failure, Body &&body) noexcept {
  // The callers on the other side of the table use C linkage and cannot be relied on to handle a
  // C++ exception. bad_alloc is caught before its base std::exception so that it gets its own
  // wording.
  try {
    return body();
  } catch (const std::bad_alloc &) {
    Report(std::string(callback) + ": out of memory");
  } catch (const std::exception &e) {
    Report(std::string(callback) + ": " + e.what());
  } catch (...) {
    Report(std::string(callback) + ": unexpected failure");
  }
  return failure;
}

// Guard needs a value to return, so a void body is wrapped in one that yields a dummy 0.
template <typename Body>
void GuardVoid(const char *callback, Body &&body) noexcept {
  Guard(callback, 0, [&] {
    body();
    return 0;
  });
}

// The first byte holds the length and the characters follow: the bytes 3, 'a', 'b', 'c' give
// "abc". The view borrows the caller's buffer and has no terminator, so it must be used with its
// length and not outlive the call. Null gives an empty view.
std::string_view PascalText(ConstStr255Param text) {
  if (text == nullptr) return {};
  return std::string_view(reinterpret_cast<const char *>(text + 1), text[0]);
}

// Replaces NaN and infinities with 0, so that one bad offset or margin does not spoil the sums it
// enters.
float SafeFloat(float v) { return std::isfinite(v) ? v : 0.0f; }

// Converting an out-of-range double to an integer is undefined in C++, so the limits are applied
// first. The first test is written negated because a comparison with NaN is false: NaN therefore
// becomes -32768. Within range the cast drops the fraction; callers that need rounding do it
// beforehand.
int16_t ClampToShort(double v) {
  if (!(v > -32768.0)) return -32768;  // also NaN
  if (v > 32767.0) return 32767;
  return static_cast<int16_t>(v);
}

// What the text engine noticed in the texts it shaped (control characters, characters no face
// has) becomes the call's reports, so that the user hears of each once.
void ReportTextNotes(CallScope *scope) {
  // TakeNotes is called once and its result is held for the whole loop. Call this after measuring
  // as well as drawing, since both shape text.
  for (const std::string &note : scope->text()->TakeNotes()) scope->host().Report(note);
}

// Shared by both width callbacks, with the callback's name passed for the reports. Failure is a
// width of 0, which the caller cannot tell from the width of empty text except through the report.
float MeasureWidth(ConstStr255Param text, float size, const char *callback) {
  CallScope *scope = Scope();
  if (scope == nullptr || scope->text() == nullptr || text == nullptr) {
    if (scope && text == nullptr) scope->host().Report(std::string(callback) + " was given no text");
    return 0.0f;
  }
  const float width = scope->text()->Width(scope->host().titleInfo().fontID, PascalText(text), size);
  ReportTextNotes(scope);
  return width;
}

// Both text drawing callbacks end here and differ only in the name used in reports. The target is
// the current graphics world, not an argument, so the bundle must have set one beforehand.
QNPluginResult DrawTextCommon(const char *callback, ConstStr255Param text, float size,
                              QNPluginTitleInfo *info, int16_t opacity, int16_t flags, float x,
                              float y, const RGBColor *shadowColor, float shadowDx, float shadowDy) {
  CallScope *scope = Scope();
  if (scope == nullptr || scope->text() == nullptr) return kHostParamError;
  if (text == nullptr || info == nullptr) {
    scope->host().Report(std::string(callback) + " was given no " + (text ? "title information" : "text"));
    return kHostParamError;
  }
  // Only a pointer from GetTitleInfo in this scope that has not been released is accepted. This
  // comes before the first read through info, so an unknown pointer is never followed.
  if (!scope->IsLentTitleInfo(info)) {
    scope->host().Report(std::string(callback) + " was given a title information that is not lent");
    return kHostParamError;
  }
  CGrafPtr port = nullptr;
  GDHandle device = nullptr;
  GetGWorld(&port, &device);
  if (port == nullptr) {
    scope->host().Report(std::string(callback) + " was called with no current graphics world");
    return kHostParamError;
  }
  Canvas canvas(port);
  // Opacity outside the byte range is brought to the nearest end: -20 draws at 0 and 300 at 255.
  const int alpha = std::clamp<int>(opacity, 0, 255);
  const std::string_view utf8 = PascalText(text);
  Status status;
  const float dx = SafeFloat(shadowDx), dy = SafeFloat(shadowDy);
  // The colour and the font come from the lent copy, so changes the bundle made to that copy take
  // effect here. The width and bounds callbacks use the context's own title information instead.
  const Rgb8 fore = scope->host().Graphics(Rgb8::From(info->foreColor));
  scope->text()->SetPictureColour(scope->host().pictureColour());  // for colour glyphs
  // All three conditions are needed: the flag bit, a colour and a nonzero offset. With flags 4 and
  // offset (2, 0) the shadow is drawn; with flags 4 and (0, 0), or flags 3 and any offset, the
  // plain branch runs. An offset that was NaN has already become 0.
  if ((flags & kDrawTextShadowFlag) && shadowColor != nullptr && (dx != 0.0f || dy != 0.0f)) {
    status = scope->text()->DrawShadowed(canvas, info->fontID, utf8, size, fore, scope->host().Graphics(Rgb8::From(*shadowColor)), dx, dy,
                                         alpha, x, y);
  } else {
    status = scope->text()->Draw(canvas, info->fontID, utf8, size, fore, alpha, x, y);
  }
  // Done before the status is examined, so the notes are passed on even when drawing failed.
  ReportTextNotes(scope);
  if (!status.ok()) {
    scope->host().Report(std::string(callback) + ": " + status.message);
    return status.code;
  }
  return kHostOK;
}

}  // namespace

extern "C" {

// Outside a scope there is no context to own the block, so the answer is null, the same value as
// when an exception is caught. The false argument is what sets this apart from NewPtrClear.
static Ptr HostNewPtr(int32_t size) {
  return Guard("NewPtr", static_cast<Ptr>(nullptr), [&] {
    CallScope *scope = Scope();
    return scope ? scope->host().Allocate(size, false) : nullptr;
  });
}

static Ptr HostNewPtrClear(int32_t size) {
  return Guard("NewPtrClear", static_cast<Ptr>(nullptr), [&] {
    CallScope *scope = Scope();
    return scope ? scope->host().Allocate(size, true) : nullptr;
  });
}

static void HostDisposePtr(Ptr block) {
  GuardVoid("DisposePtr", [&] {
    CallScope *scope = Scope();
    // Null is accepted silently, as free does. A block released with no scope open is left alone.
    if (scope == nullptr || block == nullptr) return;
    if (!scope->host().Dispose(block)) {
      scope->host().Report("DisposePtr was given a block that NewPtr did not hand out");
    }
  });
}

static void HostPtoCstr(StringPtr text) {
  GuardVoid("ptocstr", [&] {
    if (text == nullptr) return;
    // The length is read first because the move overwrites that byte. The bytes 3, 'a', 'b', 'c'
    // become 'a', 'b', 'c', 0: the text needs no more room than before, and the conversion is done
    // in place.
    const unsigned length = text[0];
    std::memmove(text, text + 1, length);
    text[length] = '\0';
  });
}

static void HostCtoPstr(char *text) {
  GuardVoid("ctopstr", [&] {
    if (text == nullptr) return;
    // A length byte can count to 255 at most, so a text of 300 characters keeps its first 255. The
    // length byte takes the room freed by the terminator, so the result has none and the buffer
    // need not grow.
    const size_t length = std::min<size_t>(std::strlen(text), 255);
    std::memmove(text + 1, text, length);
    text[0] = static_cast<char>(length);
  });
}

static void HostPstrcpy(StringPtr dst, ConstStr255Param src) {
  GuardVoid("pstrcpy", [&] {
    if (dst == nullptr || src == nullptr) return;
    // The extra 1 is the length byte itself, so between 1 and 256 bytes are copied and dst must
    // have room for them. memmove allows the two texts to overlap.
    std::memmove(dst, src, static_cast<size_t>(src[0]) + 1);
  });
}

// The bundle's text buffers hold 1024 bytes: the copy never writes more, and always ends the
// text. The host's own texts are at most 1023 bytes, so they arrive whole.
static char *HostStrcpy(char *dst, const char *src) {
  return Guard("strcpy", dst, [&] {
    if (dst == nullptr) return dst;
    if (src == nullptr) {
      dst[0] = '\0';
      return dst;
    }
    constexpr size_t kBuffer = 1024;
    // At most 1023 bytes are examined, leaving one for the terminator, so a longer or unterminated
    // source is not read beyond that.
    const size_t length = strnlen(src, kBuffer - 1);
    std::memmove(dst, src, length);
    dst[length] = '\0';
    return dst;
  });
}

static uint32_t HostStrlen(const char *text) {
  return Guard("strlen", 0u, [&] {
    // Unlike the C function, null is taken as an empty text.
    if (text == nullptr) return 0u;
    return static_cast<uint32_t>(std::min<size_t>(std::strlen(text), UINT32_MAX));
  });
}

// This host has no string table: whatever the index, the bundle gets an empty text, provided the
// buffer has room for the terminator.
static void HostGetLocalizedString(void * /*instance*/, int32_t /*index*/, char *text, int32_t textSize) {
  GuardVoid("GetLocalizedString", [&] {
    if (text != nullptr && textSize > 0) text[0] = '\0';
  });
}

static QNPluginResult HostGetFrame(void *instance, int32_t frame, GWorldPtr *world, int16_t width,
                                   int16_t height, int16_t /*mode*/, int16_t *volume, void **cookie) {
  // The lambda states its return type because its returns mix host constants with a status code,
  // and deduction would demand one identical type. The callbacks below do the same.
  return Guard("GetFrame", static_cast<QNPluginResult>(kHostInternalError), [&]() -> QNPluginResult {
    CallScope *scope = ScopeFor(instance, "GetFrame");
    if (scope == nullptr) return kHostParamError;
    if (world == nullptr || cookie == nullptr) {
      scope->host().Report("GetFrame was given nowhere to put the frame");
      return kHostParamError;
    }
    *world = nullptr;
    *cookie = nullptr;
    // Checked after the outputs were cleared, so from here on a failing call leaves the bundle
    // with null and not an old world or cookie.
    FrameSource *source = scope->host().frameSource();
    if (source == nullptr) {
      scope->host().Report("GetFrame: this host has no video to lend");
      return kHostMediaError;
    }
    LentFrame lent;
    Status status = source->Lend(frame, width, height, &lent);
    if (!status.ok()) {
      scope->host().Report("GetFrame of frame " + std::to_string(frame) + ": " + status.message);
      return status.code;
    }
    // From this point the scope answers for the frame: ReleaseFrame and MixAudio accept its
    // cookie, and Close gives it back if the bundle does not.
    scope->NoteFrameLent(lent.cookie);
    *world = lent.world;
    *cookie = lent.cookie;
    if (volume != nullptr) *volume = lent.volume;
    return kHostOK;
  });
}

static QNPluginResult HostReleaseFrame(void *instance, void *cookie) {
  return Guard("ReleaseFrame", static_cast<QNPluginResult>(kHostInternalError), [&]() -> QNPluginResult {
    CallScope *scope = ScopeFor(instance, "ReleaseFrame");
    if (scope == nullptr) return kHostParamError;
    // The cookie leaves the list before the source is told. A second release is thus refused here,
    // and Close will not return the frame again even if the source reports an error.
    if (!scope->ForgetFrame(cookie)) {
      scope->host().Report("ReleaseFrame was given a frame that is not lent");
      return kHostParamError;
    }
    Status status = scope->host().frameSource()->Return(cookie);
    if (!status.ok()) {
      scope->host().Report("ReleaseFrame: " + status.message);
      return status.code;
    }
    return kHostOK;
  });
}

static QNPluginResult HostMixAudio(void *instance, void *cookie, int16_t volume) {
  return Guard("MixAudio", static_cast<QNPluginResult>(kHostInternalError), [&]() -> QNPluginResult {
    CallScope *scope = ScopeFor(instance, "MixAudio");
    if (scope == nullptr) return kHostParamError;
    // Audio can be mixed only between GetFrame and ReleaseFrame of the same cookie. Mixing does
    // not end the loan, so the frame still has to be released.
    if (!scope->IsLentFrame(cookie)) {
      scope->host().Report("MixAudio was given a frame that is not lent");
      return kHostParamError;
    }
    Status status = scope->host().frameSource()->Mix(cookie, volume, scope->audio());
    if (!status.ok()) {
      scope->host().Report("MixAudio: " + status.message);
      return status.code;
    }
    return kHostOK;
  });
}

// Each call lends a separate copy, so every one needs its own release, and edits to one reach
// neither the others nor the context.
static QNPluginResult HostGetTitleInfo(void *instance, QNPluginTitleInfo **info) {
  return Guard("GetTitleInfo", static_cast<QNPluginResult>(kHostInternalError), [&]() -> QNPluginResult {
    CallScope *scope = ScopeFor(instance, "GetTitleInfo");
    if (scope == nullptr) return kHostParamError;
    if (info == nullptr) {
      scope->host().Report("GetTitleInfo was given nowhere to put the title information");
      return kHostParamError;
    }
    *info = scope->LendTitleInfo();
    return kHostOK;
  });
}

static QNPluginResult HostReleaseTitleInfo(void *instance, QNPluginTitleInfo *info) {
  return Guard("ReleaseTitleInfo", static_cast<QNPluginResult>(kHostInternalError), [&]() -> QNPluginResult {
    CallScope *scope = ScopeFor(instance, "ReleaseTitleInfo");
    if (scope == nullptr) return kHostParamError;
    if (!scope->ReturnTitleInfo(info)) {
      scope->host().Report("ReleaseTitleInfo was given a title information that is not lent");
      return kHostParamError;
    }
    return kHostOK;
  });
}

static QNPluginResult HostFillRect(const Rect *r, const RGBColor *color, int16_t alpha) {
  return Guard("FillRect", static_cast<QNPluginResult>(kHostInternalError), [&]() -> QNPluginResult {
    CallScope *scope = Scope();
    if (scope == nullptr) return kHostParamError;
    if (r == nullptr || color == nullptr) {
      scope->host().Report("FillRect was given no rectangle or no colour");
      return kHostParamError;
    }
    CGrafPtr port = nullptr;
    GDHandle device = nullptr;
    GetGWorld(&port, &device);
    if (port == nullptr) {
      scope->host().Report("FillRect was called with no current graphics world");
      return kHostParamError;
    }
    Canvas canvas(port);
    // The rectangle goes to the canvas as given, in left, top, right, bottom order, while Rect
    // fields are often listed top first. Keep the order when editing.
    canvas.BlendRect(r->left, r->top, r->right, r->bottom, scope->host().Graphics(Rgb8::From(*color)),
                     std::clamp<int>(alpha, 0, 255));
    // The layout keeps its own rule (a lower third without TV-safe margins may reach below the
    // frame); the user hears of it once, with what lifts it.
    Rect frame{};
    // Checked after blending: running past the edges is only worth a report, and the call still
    // succeeds.
    GetPortBounds(port, &frame);
    if (r->bottom > frame.bottom || r->top < frame.top || r->left < frame.left || r->right > frame.right) {
      scope->host().Report("the title's boxes run past the edges of the frame and are cut there; the "
                           "tv-safe setting (--tv-safe) keeps them inside");
    }
    return kHostOK;
  });
}

static QNPluginResult HostTextBounds(Rect *bounds, ConstStr255Param text, float size, float originX,
                                     float originY, float padX, float padY) {
  return Guard("TextBounds", static_cast<QNPluginResult>(kHostInternalError), [&]() -> QNPluginResult {
    CallScope *scope = Scope();
    if (scope == nullptr || scope->text() == nullptr) return kHostParamError;
    if (bounds == nullptr || text == nullptr) {
      scope->host().Report("TextBounds was given no rectangle or no text");
      return kHostParamError;
    }
    const TextBox box = scope->text()->Bounds(scope->host().titleInfo().fontID, PascalText(text), size);
    ReportTextNotes(scope);
    const double ox = SafeFloat(originX), oy = SafeFloat(originY);
    const double px = SafeFloat(padX), py = SafeFloat(padY);
    // Left and top are rounded down, right and bottom up, so the box never cuts into the text. A
    // box from 0.3 to 10.2 with padding 2 and origin 0 gives floor(-1.7) = -2 and ceil(12.2) = 13.
    // The sums are made in double and clamped last, so a huge origin ends at the limit of a short
    // instead of wrapping.
    bounds->left = ClampToShort(std::floor(box.left - px + ox));
    bounds->top = ClampToShort(std::floor(box.top - py + oy));
    bounds->right = ClampToShort(std::ceil(box.right + px + ox));
    bounds->bottom = ClampToShort(std::ceil(box.bottom + py + oy));
    return kHostOK;
  });
}

// Passes its own name twice: Guard uses it for exceptions, DrawTextCommon for refused arguments
// and drawing errors.
static QNPluginResult HostDrawText(ConstStr255Param text, float size, QNPluginTitleInfo *info,
                                   int16_t opacity, int16_t flags, float x, float y,
                                   const RGBColor *shadowColor, float shadowDx, float shadowDy) {
  return Guard("DrawText", static_cast<QNPluginResult>(kHostInternalError), [&] {
    return DrawTextCommon("DrawText", text, size, info, opacity, flags, x, y, shadowColor, shadowDx, shadowDy);
  });
}

static QNPluginResult HostCGDrawText(ConstStr255Param text, float size, QNPluginTitleInfo *info,
                                     int16_t opacity, int16_t flags, float x, float y,
                                     const RGBColor *shadowColor, float shadowDx, float shadowDy) {
  return Guard("CGDrawText", static_cast<QNPluginResult>(kHostInternalError), [&] {
    return DrawTextCommon("CGDrawText", text, size, info, opacity, flags, x, y, shadowColor, shadowDx, shadowDy);
  });
}

static float HostStringWidth(ConstStr255Param text, float size) {
  // The failure value 0 matches what MeasureWidth answers for missing text, so the bundle handles
  // one case only.
  return Guard("StringWidth", 0.0f, [&] { return MeasureWidth(text, size, "StringWidth"); });
}

static float HostCGStringWidth(ConstStr255Param text, float size) {
  return Guard("CGStringWidth", 0.0f, [&] { return MeasureWidth(text, size, "CGStringWidth"); });
}

// The services this host does not offer answer an error and say so.
static QNPluginResult Unoffered(const char *callback) {
  Report(std::string("the bundle called ") + callback + ", which this host does not offer");
  return kHostParamError;
}

static QNPluginResult HostGetAudioFrame(void *, int32_t, void **samples, int32_t *count, void **cookie) {
  return Guard("GetAudioFrame", static_cast<QNPluginResult>(kHostInternalError), [&] {
    // Outputs are cleared before refusing, so a bundle that ignores the result finds nulls and a
    // zero count, not uninitialised values. The transition and filter queries below do likewise.
    if (samples) *samples = nullptr;
    if (count) *count = 0;
    if (cookie) *cookie = nullptr;
    return Unoffered("GetAudioFrame");
  });
}
static QNPluginResult HostReleaseAudioFrame(void *, void *) {
  return Guard("ReleaseAudioFrame", static_cast<QNPluginResult>(kHostInternalError), [] { return Unoffered("ReleaseAudioFrame"); });
}
static QNPluginResult HostGetMovieInfo(void *, void *) {
  return Guard("GetMovieInfo", static_cast<QNPluginResult>(kHostInternalError), [] { return Unoffered("GetMovieInfo"); });
}
static QNPluginResult HostGetClipInfo(void *, int32_t, void *) {
  return Guard("GetClipInfo", static_cast<QNPluginResult>(kHostInternalError), [] { return Unoffered("GetClipInfo"); });
}
static QNPluginResult HostSetClipInfo(void *, int32_t, const void *) {
  return Guard("SetClipInfo", static_cast<QNPluginResult>(kHostInternalError), [] { return Unoffered("SetClipInfo"); });
}
static QNPluginResult HostBlit(GWorldPtr, GWorldPtr, const Rect *, const Rect *, int16_t) {
  return Guard("Blit", static_cast<QNPluginResult>(kHostInternalError), [] { return Unoffered("Blit"); });
}
static QNPluginResult HostGetTransitionInfo(void *, void **info) {
  return Guard("GetTransitionInfo", static_cast<QNPluginResult>(kHostInternalError), [&] {
    if (info) *info = nullptr;
    return Unoffered("GetTransitionInfo");
  });
}
static QNPluginResult HostReleaseTransitionInfo(void *, void *) {
  return Guard("ReleaseTransitionInfo", static_cast<QNPluginResult>(kHostInternalError), [] { return Unoffered("ReleaseTransitionInfo"); });
}
static QNPluginResult HostGetFilterInfo(void *, void **info) {
  return Guard("GetFilterInfo", static_cast<QNPluginResult>(kHostInternalError), [&] {
    if (info) *info = nullptr;
    return Unoffered("GetFilterInfo");
  });
}
static QNPluginResult HostReleaseFilterInfo(void *, void *) {
  return Guard("ReleaseFilterInfo", static_cast<QNPluginResult>(kHostInternalError), [] { return Unoffered("ReleaseFilterInfo"); });
}
// Answers 0 without a report, unlike the unoffered services above, and needs neither a scope nor
// its arguments.
static Boolean HostGetOpenGLDeviceInfo(void *, void *) { return 0; }

}  // extern "C"

// The table is zeroed first, so a slot not assigned below is null. procs must not be null. The
// functions hold no host state of their own, so one filled table can serve any context or thread.
void FillCallbackTable(QNProcs *procs) {
  *procs = QNProcs{};
  procs->NewPtr = HostNewPtr;
  procs->NewPtrClear = HostNewPtrClear;
  procs->DisposePtr = HostDisposePtr;
  procs->ptocstr = HostPtoCstr;
  procs->ctopstr = HostCtoPstr;
  procs->pstrcpy = HostPstrcpy;
  procs->strcpy = HostStrcpy;
  procs->strlen = HostStrlen;
  procs->GetLocalizedString = HostGetLocalizedString;
  procs->GetFrame = HostGetFrame;
  procs->ReleaseFrame = HostReleaseFrame;
  procs->GetAudioFrame = HostGetAudioFrame;
  procs->ReleaseAudioFrame = HostReleaseAudioFrame;
  procs->GetMovieInfo = HostGetMovieInfo;
  procs->GetClipInfo = HostGetClipInfo;
  procs->SetClipInfo = HostSetClipInfo;
  procs->Blit = HostBlit;
  procs->FillRect = HostFillRect;
  procs->TextBounds = HostTextBounds;
  procs->DrawText = HostDrawText;
  procs->GetTitleInfo = HostGetTitleInfo;
  procs->ReleaseTitleInfo = HostReleaseTitleInfo;
  procs->GetTransitionInfo = HostGetTransitionInfo;
  procs->ReleaseTransitionInfo = HostReleaseTransitionInfo;
  procs->MixAudio = HostMixAudio;
  procs->GetFilterInfo = HostGetFilterInfo;
  procs->ReleaseFilterInfo = HostReleaseFilterInfo;
  procs->StringWidth = HostStringWidth;
  procs->CGDrawText = HostCGDrawText;
  procs->CGStringWidth = HostCGStringWidth;
  procs->GetOpenGLDeviceInfo = HostGetOpenGLDeviceInfo;
}

// The previous scope is saved before this one takes its place, so calls may nest. Scopes must end
// on the thread that opened them and in reverse order, or the chain is restored wrongly. Nothing
// passed in is owned, so it must all outlive the scope.
CallScope::CallScope(HostContext &host, TextEngine *text, AudioMix *audio)
    : host_(host), text_(text), audio_(audio), previous_(tCurrentScope) {
  tCurrentScope = this;
}

// The answer from Close is dropped here, so a host that wants to know what the bundle kept must
// call Close itself first.
CallScope::~CallScope() {
  (void)Close();
  tCurrentScope = previous_;
}

CallScope *CallScope::Current() { return tCurrentScope; }

QNPluginTitleInfo *CallScope::LendTitleInfo() {
  // Each record has its own heap allocation, so its address stays fixed while the vector grows.
  // That address is what the bundle holds and what identifies the loan later.
  infos_.push_back(std::make_unique<QNPluginTitleInfo>(host_.titleInfo()));
  return infos_.back().get();
}

bool CallScope::ReturnTitleInfo(QNPluginTitleInfo *info) {
  auto it = std::find_if(infos_.begin(), infos_.end(), [&](const auto &p) { return p.get() == info; });
  if (it == infos_.end()) return false;
  // Kept until the call ends, so that a late read of a released copy reads stale data, not freed memory.
  returnedInfos_.push_back(std::move(*it));
  // Off this list the record no longer counts as lent: a second release is refused, and so is
  // drawing with it, although its memory remains.
  infos_.erase(it);
  return true;
}

bool CallScope::IsLentTitleInfo(const QNPluginTitleInfo *info) const {
  return std::any_of(infos_.begin(), infos_.end(), [&](const auto &p) { return p.get() == info; });
}

// Removes a single entry. If the source hands out the same cookie twice, it is listed twice and
// needs two releases.
bool CallScope::ForgetFrame(void *cookie) {
  auto it = std::find(frames_.begin(), frames_.end(), cookie);
  if (it == frames_.end()) return false;
  frames_.erase(it);
  return true;
}

bool CallScope::IsLentFrame(void *cookie) const {
  return std::find(frames_.begin(), frames_.end(), cookie) != frames_.end();
}

Status CallScope::Close() {
  // Makes a repeated Close harmless, as happens when the host calls it and the destructor follows.
  // The later call answers OK even if the first one reported kept loans, so the first answer is
  // the one to keep.
  if (closed_) return Status::Ok();
  closed_ = true;
  std::string kept;
  if (!infos_.empty()) {
    // Counted before the list is cleared. Two records and one frame give "2 title informations and
    // 1 video frame" in the final message.
    kept = std::to_string(infos_.size()) + " title information" + (infos_.size() > 1 ? "s" : "");
    infos_.clear();
  }
  if (!frames_.empty()) {
    if (!kept.empty()) kept += " and ";
    kept += std::to_string(frames_.size()) + " video frame" + (frames_.size() > 1 ? "s" : "");
    for (void *cookie : frames_) {
      // A failure to return one frame is ignored so that the remaining ones are still given back.
      if (host_.frameSource() != nullptr) (void)host_.frameSource()->Return(cookie);
    }
    frames_.clear();
  }
  if (kept.empty()) return Status::Ok();
  return Status::Error("the bundle kept " + kept + " lent to it past the end of the call", kHostParamError);
}

}  // namespace titlefx::studio

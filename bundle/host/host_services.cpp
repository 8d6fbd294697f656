// host_services.cpp: typed wrappers over the host's callback table; see host_services.h.
#include "bundle/host/host_services.h"

namespace {

// A null record and a null table both come out as null here, so each wrapper needs one test before
// it looks at its slot. The table is read from the record on every call and nothing is cached.
const QNProcs *ProcsOf(const QNPluginParams *params) {
  return params != nullptr ? params->procs : nullptr;
}

// The wrappers call this only after ProcsOf has returned a table, so the record is non-null by
// then.
void *InstanceOf(const QNPluginParams *params) {
  return params != nullptr ? params->instance : nullptr;
}

}  // namespace

Ptr HostNewPtrClear(const QNPluginParams *params, int32_t size) {
  const QNProcs *procs = ProcsOf(params);
  if (procs == nullptr || procs->NewPtrClear == nullptr) {
    return nullptr;
  }
  return procs->NewPtrClear(size);
}

void HostDisposePtr(const QNPluginParams *params, Ptr block) {
  const QNProcs *procs = ProcsOf(params);
  // The null block is stopped here, so a cleanup path can pass a pointer that was never allocated.
  if (block == nullptr || procs == nullptr || procs->DisposePtr == nullptr) {
    return;
  }
  procs->DisposePtr(block);
}

void HostStrcpy(const QNPluginParams *params, char *dst, const char *src) {
  if (dst == nullptr) {
    return;
  }
  const QNProcs *procs = ProcsOf(params);
  if (src == nullptr || procs == nullptr || procs->strcpy == nullptr) {
    // Even when nothing can be copied, dst ends up as a terminated string, so it must have room
    // for at least one byte.
    dst[0] = '\0';
    return;
  }
  procs->strcpy(dst, src);
}

uint32_t HostStrlen(const QNPluginParams *params, const char *text) {
  const QNProcs *procs = ProcsOf(params);
  // The count leaves out the closing zero: "Hi" gives 2, and a copy of it needs 3 bytes.
  if (text == nullptr || procs == nullptr || procs->strlen == nullptr) {
    return 0;
  }
  return procs->strlen(text);
}

QNPluginResult HostGetTitleInfo(const QNPluginParams *params, QNPluginTitleInfo **info) {
  if (info == nullptr) {
    return kResultError;
  }
  *info = nullptr;
  const QNProcs *procs = ProcsOf(params);
  if (procs == nullptr || procs->GetTitleInfo == nullptr) {
    return kResultError;
  }
  return procs->GetTitleInfo(InstanceOf(params), info);
}

QNPluginResult HostReleaseTitleInfo(const QNPluginParams *params, QNPluginTitleInfo *info) {
  const QNProcs *procs = ProcsOf(params);
  // Unlike HostDisposePtr, this does not filter a null info; it goes to the host as given.
  if (procs == nullptr || procs->ReleaseTitleInfo == nullptr) {
    return kResultError;
  }
  return procs->ReleaseTitleInfo(InstanceOf(params), info);
}

float HostCGStringWidth(const QNPluginParams *params, ConstStr255Param text, float size) {
  const QNProcs *procs = ProcsOf(params);
  // A width of 0 can also mean that the host was never asked, so callers should not divide by the
  // result unchecked.
  if (procs == nullptr || procs->CGStringWidth == nullptr) {
    return 0.0f;
  }
  return procs->CGStringWidth(text, size);
}

QNPluginResult HostTextBounds(const QNPluginParams *params, Rect *bounds, ConstStr255Param text,
                              float size) {
  const QNProcs *procs = ProcsOf(params);
  if (bounds == nullptr || procs == nullptr || procs->TextBounds == nullptr) {
    return kResultError;
  }
  return procs->TextBounds(bounds, text, size, 0.0f, 0.0f, 2.0f, 2.0f);
}

QNPluginResult HostFillRect(const QNPluginParams *params, const Rect *r, const RGBColor *color,
                            int16_t alpha) {
  const QNProcs *procs = ProcsOf(params);
  // Only the table and slot are tested; r, color and alpha go through unchecked and unclamped. An
  // alpha of 51 blends at 51/255, one fifth.
  if (procs == nullptr || procs->FillRect == nullptr) {
    return kResultError;
  }
  return procs->FillRect(r, color, alpha);
}

QNPluginResult HostDrawText(const QNPluginParams *params, ConstStr255Param text, float size,
                            QNPluginTitleInfo *info, int16_t opacity, float x, float y,
                            const RGBColor *shadowColor, float shadowDx, float shadowDy) {
  const QNProcs *procs = ProcsOf(params);
  if (procs == nullptr || procs->DrawText == nullptr) {
    return kResultError;
  }
  return procs->DrawText(text, size, info, opacity, 4, x, y, shadowColor, shadowDx, shadowDy);
}

QNPluginResult HostGetFrame(const QNPluginParams *params, int32_t frame, GWorldPtr *world,
                            int16_t width, int16_t height, int16_t *volume, void **cookie) {
  // Both clears come before the table test, so the kResultError return below also leaves null
  // pointers behind. *volume is not cleared: when the host is not called it keeps the caller's old
  // value.
  if (world != nullptr) {
    *world = nullptr;
  }
  if (cookie != nullptr) {
    *cookie = nullptr;
  }
  const QNProcs *procs = ProcsOf(params);
  if (procs == nullptr || procs->GetFrame == nullptr) {
    return kResultError;
  }
  return procs->GetFrame(InstanceOf(params), frame, world, width, height, 1, volume, cookie);
}

QNPluginResult HostMixAudio(const QNPluginParams *params, void *cookie, int16_t volume) {
  const QNProcs *procs = ProcsOf(params);
  // The cookie comes from HostGetFrame, so mixing has to happen before HostReleaseFrame ends that
  // loan.
  if (procs == nullptr || procs->MixAudio == nullptr) {
    return kResultError;
  }
  return procs->MixAudio(InstanceOf(params), cookie, volume);
}

QNPluginResult HostReleaseFrame(const QNPluginParams *params, void *cookie) {
  const QNProcs *procs = ProcsOf(params);
  if (procs == nullptr || procs->ReleaseFrame == nullptr) {
    return kResultError;
  }
  return procs->ReleaseFrame(InstanceOf(params), cookie);
}

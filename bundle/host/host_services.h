/*
 * host_services.h: the bundle's only way to reach the host's callbacks (params->procs).
 *
 * Each wrapper calls one slot of QNProcs with the record's `instance` where the slot takes
 * one, and passes the host's answer back unchanged. A host may send anything, so a missing
 * table (null params or null procs) or a null slot never crashes: the wrapper makes no call and
 * answers kResultError, or for the slots without a result: a null pointer (HostNewPtrClear),
 * nothing (HostDisposePtr), an empty text (HostStrcpy), 0 (HostStrlen) and a width of 0
 * (HostCGStringWidth).
 *
 * Out-parameters that name a lent object are cleared before the host is asked
 * (HostGetTitleInfo's *info, HostGetFrame's *world and *cookie), so a host that answers 0
 * without filling them lends nothing rather than garbage.
 *
 * HostStrcpy has no bound of its own: the caller makes sure the destination holds the text
 * and its zero (measure with HostStrlen first).
 */
#ifndef TITLEFX_HOST_HOST_SERVICES_H
#define TITLEFX_HOST_HOST_SERVICES_H

#include <stdint.h>

#include "bundle/host/host_records.h"

/* A zero-filled block of `size` bytes from the host's allocator, or null. */
Ptr HostNewPtrClear(const QNPluginParams *params, int32_t size);
/* Hands a block from HostNewPtrClear back to the host; a null block is not passed on. */
void HostDisposePtr(const QNPluginParams *params, Ptr block);
/* The host's strcpy of src (with its zero) into dst. A null src copies an empty text; a null
 * dst does nothing. */
void HostStrcpy(const QNPluginParams *params, char *dst, const char *src);
/* The host's strlen; 0 for a null text. */
uint32_t HostStrlen(const QNPluginParams *params, const char *text);

/* Borrows the title information: 0 and *info, valid until HostReleaseTitleInfo in the same
 * call; or the host's failure. *info is null unless the host lent one. */
QNPluginResult HostGetTitleInfo(const QNPluginParams *params, QNPluginTitleInfo **info);
QNPluginResult HostReleaseTitleInfo(const QNPluginParams *params, QNPluginTitleInfo *info);

/* Width in pixels of a Str255 text at `size`. */
float HostCGStringWidth(const QNPluginParams *params, ConstStr255Param text, float size);
/* The text's box relative to a drawing point at (0, 0) on its baseline; passes the trailing
 * values 0.0, 0.0, 2.0, 2.0. *bounds is left as it was when the host is not called. */
QNPluginResult HostTextBounds(const QNPluginParams *params, Rect *bounds, ConstStr255Param text,
                              float size);
/* Blends `color` over `r` in the current port at alpha/255. */
QNPluginResult HostFillRect(const QNPluginParams *params, const Rect *r, const RGBColor *color,
                            int16_t alpha);
/* Draws a Str255 text in the current port, left end of the baseline at (x, y); passes the
 * flags value 4. */
QNPluginResult HostDrawText(const QNPluginParams *params, ConstStr255Param text, float size,
                            QNPluginTitleInfo *info, int16_t opacity, float x, float y,
                            const RGBColor *shadowColor, float shadowDx, float shadowDy);

/* Borrows host frame `frame` as a world scaled to width x height, with its volume and a cookie
 * for HostMixAudio and HostReleaseFrame; passes the mode value 1. */
QNPluginResult HostGetFrame(const QNPluginParams *params, int32_t frame, GWorldPtr *world,
                            int16_t width, int16_t height, int16_t *volume, void **cookie);
QNPluginResult HostMixAudio(const QNPluginParams *params, void *cookie, int16_t volume);
QNPluginResult HostReleaseFrame(const QNPluginParams *params, void *cookie);

#endif

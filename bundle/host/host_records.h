/*
 * host_records.h: the records that cross between a host video editor and the titlefx bundle.
 *
 * The contract
 * - The host calls the bundle's one entry point, main(which, params), for every request:
 *   `which` is the title style (1 to 8), `params` the call record below. The record's selector
 *   says what the host wants; main answers a QNPluginResult.
 * - Lending: the host owns the call record, the frame buffer (`frame`), the title information
 *   (lent from GetTitleInfo until ReleaseTitleInfo, within one call) and every video frame
 *   (lent from GetFrame until ReleaseFrame, within one call). The bundle hands back everything
 *   it borrows before the call returns, on every path.
 * - The bundle owns `clientData` from begin (selector 2) to end (selector 8); the block comes
 *   from the host's NewPtrClear and goes back through its DisposePtr.
 * - Call order for one effect instance: get information, begin, one draw per frame, end; the
 *   placeholder (selector 5) runs a whole begin-draw-end cycle of its own on a private copy of
 *   the record. The bundle starts no threads and keeps no state outside `clientData`.
 * - Layout: these records are the host's native layout for 32-bit PowerPC (big-endian,
 *   pointers and long 32 bits, natural alignment, FSSpec at 2-byte alignment). Wherever
 *   pointers are 32 bits the offsets below are checked at compile time; on other machines the
 *   same field order and widths hold and pointers are native. The host's `long` is 32 bits
 *   everywhere: it is int32_t here, never C's long.
 */
#ifndef TITLEFX_HOST_RECORDS_H
#define TITLEFX_HOST_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "draw/draw.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t QNPluginSelector;
typedef int32_t QNPluginResult;
typedef uint8_t QNPluginType;
typedef uint8_t QNTitleType;
typedef uint32_t QNPluginChoiceFlags;
typedef uint8_t QNPluginDirection;
typedef uint8_t QNTitleJustification;
typedef Str63 StrFileName;

enum {
  kSelectorGetInfo = 1,
  kSelectorBegin = 2,
  kSelectorMakePlaceHolder = 5,
  kSelectorDrive = 6,
  kSelectorEnd = 8
};

enum {
  kResultOK = 0,
  kResultError = 3,
  kResultOutOfMemory = 4
};

typedef struct QNPluginGetInfo {
  QNPluginType pluginType;             /* 0 */
  QNTitleType titleType;               /* 1 */
  QNPluginChoiceFlags pluginFlags;     /* 4 */
  int32_t framesToBeRendered;          /* 8 */
  int32_t takeFromClipBefore;          /* 12 */
  int32_t takeFromClipAfter;           /* 16 */
  int32_t minSpeedFrames;              /* 20 */
  int32_t maxSpeedFrames;              /* 24 */
  Boolean mustTakeFromSingleClips;     /* 28 */
  int32_t bestThumbOffset;             /* 32 */
  RGBColor defaultColor;               /* 36 */
  QNPluginDirection defaultDirection;  /* 42 */
  QNTitleJustification justify;        /* 43 */
  int16_t defaultFontNum;              /* 44 */
  int16_t defaultFontSize;             /* 46 */
} QNPluginGetInfo;                     /* 48 */

typedef struct QNPluginFilterSliderInfo {
  char label[128];                     /* 0 */
  char minLabel[128];                  /* 128 */
  char maxLabel[128];                  /* 256 */
  float defaultValue;                  /* 384 */
} QNPluginFilterSliderInfo;            /* 388 */

typedef struct QN2PluginGetInfo {
  char group[128];                             /* 0 */
  QNPluginFilterSliderInfo filterSliders[3];   /* 128 */
  int32_t defaultFadeInFrames;                 /* 1292 */
  int32_t defaultFadeOutFrames;                /* 1296 */
  int32_t minHangFrames;                       /* 1300 */
  int32_t maxHangFrames;                       /* 1304 */
  float defaultFontSizeScale;                  /* 1308 */
  int32_t selectedFrames;                      /* 1312 */
  int32_t speedFrames;                         /* 1316 */
  int32_t hangFrames;                          /* 1320 */
  int32_t baseMemoryNeeded;                    /* 1324 */
} QN2PluginGetInfo;                            /* 1328 */

#pragma pack(push, 2)
typedef struct FSSpec {
  int16_t vRefNum;                     /* 0 */
  int32_t parID;                       /* 2 */
  StrFileName name;                    /* 6 */
} FSSpec;                              /* 70 */
#pragma pack(pop)

typedef struct QNPluginFileOpenInfo {
  int16_t typeCount;                   /* 0 */
  Handle hTypes;                       /* 4 */
  FSSpec chosenFile;                   /* 8 */
} QNPluginFileOpenInfo;                /* 80 */

typedef struct QN3PluginGetInfo {
  float defaultX;                      /* 0 */
  float defaultY;                      /* 4 */
  float userX;                         /* 8 */
  float userY;                         /* 12 */
  QNPluginFileOpenInfo fileInfo;       /* 16 */
  char buttonTitle[32];                /* 96 */
} QN3PluginGetInfo;                    /* 128 */

typedef struct QN4PluginGetInfo {
  QNPluginFilterSliderInfo titleSliders[1]; /* 0 */
} QN4PluginGetInfo;                         /* 388 */

typedef struct QNPluginTitlePair {
  char *title;                         /* 0: zero-terminated, host-owned; may be NULL */
  char *subTitle;                      /* 4: likewise */
} QNPluginTitlePair;                   /* 8 */

typedef struct QN2PluginTitleInfo {
  float fontSizeScale;                 /* 0: font-size slider */
  float hangTime;                      /* 4: hang-time slider */
} QN2PluginTitleInfo;                  /* 8 */

typedef struct QN4PluginTitleInfo {
  char fontName[256];                  /* 0 */
  float sliderValues[1];               /* 256 */
} QN4PluginTitleInfo;                  /* 260 */

typedef struct QNPluginTitleInfo {
  RGBColor foreColor;                  /* 0 */
  RGBColor shadowColor;                /* 6 */
  Boolean overBlack;                   /* 12 */
  Boolean tvSafe;                      /* 13 */
  int16_t fontID;                      /* 14 */
  float speed;                         /* 16: speed slider */
  int32_t duration;                    /* 20 */
  QNPluginDirection direction;         /* 24 */
  int16_t pairCount;                   /* 26 */
  QNPluginTitlePair *pairs;            /* 28: pairCount entries, in play order */
  int32_t blockLen;                    /* 32 */
  char *textBlock;                     /* 36 */
  QN2PluginTitleInfo ver2;             /* 40 */
  QN4PluginTitleInfo ver4;             /* 48 */
} QNPluginTitleInfo;                   /* 308 */

/* The host's callbacks. Slots the bundle never calls keep their place in the table; their
 * argument lists are the host's business and are declared here only so that a table can be
 * filled in full. `instance` is the record's `instance`, handed back as it came. */
typedef Ptr (*ProxTypeNewPtr)(int32_t size);
typedef void (*ProxTypeDisposePtr)(Ptr block);
typedef void (*ProxTypeptocstr)(StringPtr text);
typedef void (*ProxTypectopstr)(char *text);
typedef void (*ProxTypepstrcpy)(StringPtr dst, ConstStr255Param src);
typedef char *(*ProxTypestrcpy)(char *dst, const char *src);
typedef uint32_t (*ProxTypestrlen)(const char *text);
typedef void (*ProxTypeGetLocalizedString)(void *instance, int32_t index, char *text, int32_t textSize);
/* Lends frame `frame` of the video under the effect as a graphics world scaled to width x
 * height, with its audio volume (256 is unity) and a cookie for MixAudio and ReleaseFrame. */
typedef QNPluginResult (*ProxTypeGetFrame)(void *instance, int32_t frame, GWorldPtr *world,
                                           int16_t width, int16_t height, int16_t mode,
                                           int16_t *volume, void **cookie);
typedef QNPluginResult (*ProxTypeReleaseFrame)(void *instance, void *cookie);
typedef QNPluginResult (*ProxTypeGetAudioFrame)(void *instance, int32_t frame, void **samples,
                                                int32_t *sampleCount, void **cookie);
typedef QNPluginResult (*ProxTypeReleaseAudioFrame)(void *instance, void *cookie);
typedef QNPluginResult (*ProxTypeGetMovieInfo)(void *instance, void *info);
typedef QNPluginResult (*ProxTypeGetClipInfo)(void *instance, int32_t clip, void *info);
typedef QNPluginResult (*ProxTypeSetClipInfo)(void *instance, int32_t clip, const void *info);
typedef QNPluginResult (*ProxTypeBlit)(GWorldPtr src, GWorldPtr dst, const Rect *srcRect,
                                       const Rect *dstRect, int16_t mode);
/* Blends `color` into the current port over `r` at alpha/255. */
typedef QNPluginResult (*ProxTypeFillRect)(const Rect *r, const RGBColor *color, int16_t alpha);
/* The text's box relative to a drawing point at (0, 0) on its baseline. */
typedef QNPluginResult (*ProxTypeTextBounds)(Rect *bounds, ConstStr255Param text, float size,
                                             float a, float b, float c, float d);
/* Draws `text` into the current port with the left end of its baseline at (x, y), styled from
 * `info`, at opacity 0 (invisible) to 255 (opaque), with a drop shadow in *shadowColor offset
 * by (shadowDx, shadowDy). */
typedef QNPluginResult (*ProxTypeDrawText)(ConstStr255Param text, float size,
                                           QNPluginTitleInfo *info, int16_t opacity, int16_t flags,
                                           float x, float y, const RGBColor *shadowColor,
                                           float shadowDx, float shadowDy);
typedef QNPluginResult (*ProxTypeGetTitleInfo)(void *instance, QNPluginTitleInfo **info);
typedef QNPluginResult (*ProxTypeReleaseTitleInfo)(void *instance, QNPluginTitleInfo *info);
typedef QNPluginResult (*ProxTypeGetTransitionInfo)(void *instance, void **info);
typedef QNPluginResult (*ProxTypeReleaseTransitionInfo)(void *instance, void *info);
typedef QNPluginResult (*ProxTypeMixAudio)(void *instance, void *cookie, int16_t volume);
typedef QNPluginResult (*ProxTypeGetFilterInfo)(void *instance, void **info);
typedef QNPluginResult (*ProxTypeReleaseFilterInfo)(void *instance, void *info);
typedef float (*ProxTypeStringWidth)(ConstStr255Param text, float size);
typedef QNPluginResult (*ProxTypeCGDrawText)(ConstStr255Param text, float size,
                                             QNPluginTitleInfo *info, int16_t opacity,
                                             int16_t flags, float x, float y,
                                             const RGBColor *shadowColor, float shadowDx,
                                             float shadowDy);
typedef float (*ProxTypeCGStringWidth)(ConstStr255Param text, float size);
typedef Boolean (*ProxTypeGetOpenGLDeviceInfo)(void *instance, void *info);

typedef struct QNProcs {
  ProxTypeNewPtr NewPtr;                               /* 0 */
  ProxTypeNewPtr NewPtrClear;                          /* 4 */
  ProxTypeDisposePtr DisposePtr;                       /* 8 */
  ProxTypeptocstr ptocstr;                             /* 12 */
  ProxTypectopstr ctopstr;                             /* 16 */
  ProxTypepstrcpy pstrcpy;                             /* 20 */
  ProxTypestrcpy strcpy;                               /* 24 */
  ProxTypestrlen strlen;                               /* 28 */
  ProxTypeGetLocalizedString GetLocalizedString;       /* 32 */
  ProxTypeGetFrame GetFrame;                           /* 36 */
  ProxTypeReleaseFrame ReleaseFrame;                   /* 40 */
  ProxTypeGetAudioFrame GetAudioFrame;                 /* 44 */
  ProxTypeReleaseAudioFrame ReleaseAudioFrame;         /* 48 */
  ProxTypeGetMovieInfo GetMovieInfo;                   /* 52 */
  ProxTypeGetClipInfo GetClipInfo;                     /* 56 */
  ProxTypeSetClipInfo SetClipInfo;                     /* 60 */
  ProxTypeBlit Blit;                                   /* 64 */
  ProxTypeFillRect FillRect;                           /* 68 */
  ProxTypeTextBounds TextBounds;                       /* 72 */
  ProxTypeDrawText DrawText;                           /* 76 */
  ProxTypeGetTitleInfo GetTitleInfo;                   /* 80 */
  ProxTypeReleaseTitleInfo ReleaseTitleInfo;           /* 84 */
  ProxTypeGetTransitionInfo GetTransitionInfo;         /* 88 */
  ProxTypeReleaseTransitionInfo ReleaseTransitionInfo; /* 92 */
  ProxTypeMixAudio MixAudio;                           /* 96 */
  ProxTypeGetFilterInfo GetFilterInfo;                 /* 100 */
  ProxTypeReleaseFilterInfo ReleaseFilterInfo;         /* 104 */
  ProxTypeStringWidth StringWidth;                     /* 108 */
  ProxTypeCGDrawText CGDrawText;                       /* 112 */
  ProxTypeCGStringWidth CGStringWidth;                 /* 116 */
  ProxTypeGetOpenGLDeviceInfo GetOpenGLDeviceInfo;     /* 120 */
} QNProcs;                                             /* 124 */

typedef struct QNPluginParams {
  int16_t interfaceVersion;            /* 0 */
  void *instance;                      /* 4 */
  QNPluginSelector selector;           /* 8 */
  QNProcs *procs;                      /* 12 */
  QNPluginGetInfo getInfo;             /* 16 */
  int32_t startFrame;                  /* 64 */
  int32_t renderFrame;                 /* 68 */
  int32_t frameCount;                  /* 72 */
  Boolean proxyOnly;                   /* 76 */
  Rect frameRect;                      /* 78 */
  GWorldPtr frame;                     /* 88 */
  void *clientData;                    /* 92 */
  QN2PluginGetInfo getInfo2;           /* 96 */
  QN3PluginGetInfo getInfo3;           /* 1424 */
  QN4PluginGetInfo getInfo4;           /* 1552 */
} QNPluginParams;                      /* 1940 */

/* The bundle's exported colours. */
extern const RGBColor tvWhite;  /* 0xEA00 each: the default title colour */
extern const RGBColor tvBlack;  /* 0 each */
extern const RGBColor rgbWhite; /* 0xFFFF each */

/* The bundle's entry point, as the host finds it by name ("main"). */
typedef int (*QNPluginMainProc)(short which, QNPluginParams *params);
/* The exported duration of one title pair ("ComputeDurationOneTitle"). */
typedef short (*QNComputeDurationOneTitleProc)(short which, float speed, float hangTime,
                                               QNPluginParams *params,
                                               QNPluginTitleInfo *titleInfo,
                                               int32_t *speedFrames, int32_t *hangFrames);

/* The byte layout holds exactly wherever pointers are 32 bits. */
#if UINTPTR_MAX == 0xFFFFFFFFu
#ifdef __cplusplus
#define QN_LAYOUT_ASSERT(cond, what) static_assert(cond, what)
#else
#define QN_LAYOUT_ASSERT(cond, what) _Static_assert(cond, what)
#endif
QN_LAYOUT_ASSERT(sizeof(Rect) == 8, "Rect");
QN_LAYOUT_ASSERT(sizeof(RGBColor) == 6, "RGBColor");
QN_LAYOUT_ASSERT(sizeof(QNPluginParams) == 1940, "QNPluginParams size");
QN_LAYOUT_ASSERT(offsetof(QNPluginParams, instance) == 4, "instance");
QN_LAYOUT_ASSERT(offsetof(QNPluginParams, selector) == 8, "selector");
QN_LAYOUT_ASSERT(offsetof(QNPluginParams, procs) == 12, "procs");
QN_LAYOUT_ASSERT(offsetof(QNPluginParams, getInfo) == 16, "getInfo");
QN_LAYOUT_ASSERT(offsetof(QNPluginParams, startFrame) == 64, "startFrame");
QN_LAYOUT_ASSERT(offsetof(QNPluginParams, renderFrame) == 68, "renderFrame");
QN_LAYOUT_ASSERT(offsetof(QNPluginParams, frameCount) == 72, "frameCount");
QN_LAYOUT_ASSERT(offsetof(QNPluginParams, proxyOnly) == 76, "proxyOnly");
QN_LAYOUT_ASSERT(offsetof(QNPluginParams, frameRect) == 78, "frameRect");
QN_LAYOUT_ASSERT(offsetof(QNPluginParams, frame) == 88, "frame");
QN_LAYOUT_ASSERT(offsetof(QNPluginParams, clientData) == 92, "clientData");
QN_LAYOUT_ASSERT(offsetof(QNPluginParams, getInfo2) == 96, "getInfo2");
QN_LAYOUT_ASSERT(offsetof(QNPluginParams, getInfo3) == 1424, "getInfo3");
QN_LAYOUT_ASSERT(offsetof(QNPluginParams, getInfo4) == 1552, "getInfo4");
QN_LAYOUT_ASSERT(sizeof(QNPluginGetInfo) == 48, "QNPluginGetInfo size");
QN_LAYOUT_ASSERT(offsetof(QNPluginGetInfo, titleType) == 1, "titleType");
QN_LAYOUT_ASSERT(offsetof(QNPluginGetInfo, pluginFlags) == 4, "pluginFlags");
QN_LAYOUT_ASSERT(sizeof(((QNPluginGetInfo *)0)->pluginFlags) == 4, "pluginFlags width");
QN_LAYOUT_ASSERT(offsetof(QNPluginGetInfo, framesToBeRendered) == 8, "framesToBeRendered");
QN_LAYOUT_ASSERT(offsetof(QNPluginGetInfo, takeFromClipBefore) == 12, "takeFromClipBefore");
QN_LAYOUT_ASSERT(offsetof(QNPluginGetInfo, takeFromClipAfter) == 16, "takeFromClipAfter");
QN_LAYOUT_ASSERT(offsetof(QNPluginGetInfo, minSpeedFrames) == 20, "minSpeedFrames");
QN_LAYOUT_ASSERT(offsetof(QNPluginGetInfo, maxSpeedFrames) == 24, "maxSpeedFrames");
QN_LAYOUT_ASSERT(offsetof(QNPluginGetInfo, mustTakeFromSingleClips) == 28, "mustTake");
QN_LAYOUT_ASSERT(offsetof(QNPluginGetInfo, bestThumbOffset) == 32, "bestThumbOffset");
QN_LAYOUT_ASSERT(offsetof(QNPluginGetInfo, defaultColor) == 36, "defaultColor");
QN_LAYOUT_ASSERT(offsetof(QNPluginGetInfo, defaultDirection) == 42, "defaultDirection");
QN_LAYOUT_ASSERT(offsetof(QNPluginGetInfo, justify) == 43, "justify");
QN_LAYOUT_ASSERT(offsetof(QNPluginGetInfo, defaultFontNum) == 44, "defaultFontNum");
QN_LAYOUT_ASSERT(offsetof(QNPluginGetInfo, defaultFontSize) == 46, "defaultFontSize");
QN_LAYOUT_ASSERT(sizeof(QNPluginFilterSliderInfo) == 388, "QNPluginFilterSliderInfo");
QN_LAYOUT_ASSERT(offsetof(QNPluginFilterSliderInfo, defaultValue) == 384, "defaultValue");
QN_LAYOUT_ASSERT(sizeof(QN2PluginGetInfo) == 1328, "QN2PluginGetInfo size");
QN_LAYOUT_ASSERT(offsetof(QN2PluginGetInfo, filterSliders) == 128, "filterSliders");
QN_LAYOUT_ASSERT(offsetof(QN2PluginGetInfo, defaultFadeInFrames) == 1292, "fadeIn");
QN_LAYOUT_ASSERT(offsetof(QN2PluginGetInfo, defaultFadeOutFrames) == 1296, "fadeOut");
QN_LAYOUT_ASSERT(offsetof(QN2PluginGetInfo, minHangFrames) == 1300, "minHangFrames");
QN_LAYOUT_ASSERT(offsetof(QN2PluginGetInfo, maxHangFrames) == 1304, "maxHangFrames");
QN_LAYOUT_ASSERT(offsetof(QN2PluginGetInfo, defaultFontSizeScale) == 1308, "fontSizeScale");
QN_LAYOUT_ASSERT(offsetof(QN2PluginGetInfo, selectedFrames) == 1312, "selectedFrames");
QN_LAYOUT_ASSERT(offsetof(QN2PluginGetInfo, speedFrames) == 1316, "speedFrames");
QN_LAYOUT_ASSERT(offsetof(QN2PluginGetInfo, hangFrames) == 1320, "hangFrames");
QN_LAYOUT_ASSERT(offsetof(QN2PluginGetInfo, baseMemoryNeeded) == 1324, "baseMemoryNeeded");
QN_LAYOUT_ASSERT(sizeof(FSSpec) == 70, "FSSpec size");
QN_LAYOUT_ASSERT(offsetof(FSSpec, parID) == 2, "parID");
QN_LAYOUT_ASSERT(offsetof(FSSpec, name) == 6, "name");
QN_LAYOUT_ASSERT(sizeof(QNPluginFileOpenInfo) == 80, "QNPluginFileOpenInfo size");
QN_LAYOUT_ASSERT(offsetof(QNPluginFileOpenInfo, hTypes) == 4, "hTypes");
QN_LAYOUT_ASSERT(offsetof(QNPluginFileOpenInfo, chosenFile) == 8, "chosenFile");
QN_LAYOUT_ASSERT(sizeof(QN3PluginGetInfo) == 128, "QN3PluginGetInfo size");
QN_LAYOUT_ASSERT(offsetof(QN3PluginGetInfo, fileInfo) == 16, "fileInfo");
QN_LAYOUT_ASSERT(offsetof(QN3PluginGetInfo, buttonTitle) == 96, "buttonTitle");
QN_LAYOUT_ASSERT(sizeof(QN4PluginGetInfo) == 388, "QN4PluginGetInfo size");
QN_LAYOUT_ASSERT(sizeof(QNPluginTitlePair) == 8, "QNPluginTitlePair size");
QN_LAYOUT_ASSERT(sizeof(QN2PluginTitleInfo) == 8, "QN2PluginTitleInfo size");
QN_LAYOUT_ASSERT(sizeof(QN4PluginTitleInfo) == 260, "QN4PluginTitleInfo size");
QN_LAYOUT_ASSERT(offsetof(QN4PluginTitleInfo, sliderValues) == 256, "sliderValues");
QN_LAYOUT_ASSERT(sizeof(QNPluginTitleInfo) == 308, "QNPluginTitleInfo size");
QN_LAYOUT_ASSERT(offsetof(QNPluginTitleInfo, shadowColor) == 6, "shadowColor");
QN_LAYOUT_ASSERT(offsetof(QNPluginTitleInfo, overBlack) == 12, "overBlack");
QN_LAYOUT_ASSERT(offsetof(QNPluginTitleInfo, tvSafe) == 13, "tvSafe");
QN_LAYOUT_ASSERT(offsetof(QNPluginTitleInfo, fontID) == 14, "fontID");
QN_LAYOUT_ASSERT(offsetof(QNPluginTitleInfo, speed) == 16, "speed");
QN_LAYOUT_ASSERT(offsetof(QNPluginTitleInfo, duration) == 20, "duration");
QN_LAYOUT_ASSERT(offsetof(QNPluginTitleInfo, direction) == 24, "direction");
QN_LAYOUT_ASSERT(offsetof(QNPluginTitleInfo, pairCount) == 26, "pairCount");
QN_LAYOUT_ASSERT(offsetof(QNPluginTitleInfo, pairs) == 28, "pairs");
QN_LAYOUT_ASSERT(offsetof(QNPluginTitleInfo, blockLen) == 32, "blockLen");
QN_LAYOUT_ASSERT(offsetof(QNPluginTitleInfo, textBlock) == 36, "textBlock");
QN_LAYOUT_ASSERT(offsetof(QNPluginTitleInfo, ver2) == 40, "ver2");
QN_LAYOUT_ASSERT(offsetof(QNPluginTitleInfo, ver4) == 48, "ver4");
QN_LAYOUT_ASSERT(sizeof(QNProcs) == 124, "QNProcs size");
QN_LAYOUT_ASSERT(offsetof(QNProcs, strcpy) == 24, "strcpy slot");
QN_LAYOUT_ASSERT(offsetof(QNProcs, GetFrame) == 36, "GetFrame slot");
QN_LAYOUT_ASSERT(offsetof(QNProcs, FillRect) == 68, "FillRect slot");
QN_LAYOUT_ASSERT(offsetof(QNProcs, GetTitleInfo) == 80, "GetTitleInfo slot");
QN_LAYOUT_ASSERT(offsetof(QNProcs, MixAudio) == 96, "MixAudio slot");
QN_LAYOUT_ASSERT(offsetof(QNProcs, CGStringWidth) == 116, "CGStringWidth slot");
QN_LAYOUT_ASSERT(offsetof(QNProcs, GetOpenGLDeviceInfo) == 120, "GetOpenGLDeviceInfo slot");
#undef QN_LAYOUT_ASSERT
#endif

#ifdef __cplusplus
}
#endif

#endif

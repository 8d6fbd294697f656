/*
 * draw.h: the titlefx drawing layer, a small QuickDraw-style 2-D API.
 *
 * The contract
 * - A graphics world (GWorldPtr) is an offscreen pixel buffer with a port state: bounds, a
 *   foreground and a background colour, a font number and a text size. Pixels are 32 bits,
 *   8 bits a channel, opaque video (alpha 255).
 * - NewGWorld allocates and owns its pixels; NewGWorldFromPtr wraps a buffer the caller owns
 *   and keeps it, with no copy, until DisposeGWorld. The caller keeps that buffer alive and
 *   never frees it while the world exists.
 * - The current port is per thread. SetGWorld makes a world current on the calling thread only;
 *   the drawing calls (TextFont, TextSize, GetFontInfo, RGBForeColor, RGBBackColor, EraseRect)
 *   act on the calling thread's current port, and do nothing when the thread has none. A world
 *   may be current on one thread at a time; two threads drawing into two worlds never see each
 *   other's port, colours or font.
 * - CopyBits and EraseRect never read or write outside a world's buffer, whatever rectangles
 *   they are given: every rectangle is clipped to the port bounds first.
 * - Font numbers are QuickDraw's: 0, 1, 3, 21 sans-serif; 2, 20 serif; 4, 22 monospace; any other
 *   unregistered number the default sans-serif. A host registers a family by name with
 *   TitlefxRegisterFontFamily and draws text from the face that TitlefxFontFile names, so that
 *   the metrics the plug-in reads and the text the host draws come from the same face.
 *   A family that cannot be found falls back to the default face, never to nothing.
 *   Text size 0 means the default size, 12.
 * - Thread safety: every call may be made from any thread. Faces are loaded once and shared.
 */
#ifndef TITLEFX_DRAW_H
#define TITLEFX_DRAW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TITLEFX_DRAW_API __attribute__((visibility("default")))
#else
#define TITLEFX_DRAW_API
#endif

/* The platform's own types, as a system header declares them. */
typedef uint8_t Boolean;
typedef uint8_t UInt8;
typedef char *Ptr;
typedef Ptr *Handle;
typedef unsigned char Str255[256];
typedef unsigned char Str63[64];
typedef unsigned char *StringPtr;
typedef const unsigned char *ConstStr255Param;
typedef int16_t OSErr;

typedef struct Rect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
} Rect;

typedef struct RGBColor {
  uint16_t red;
  uint16_t green;
  uint16_t blue;
} RGBColor;

typedef struct FontInfo {
  int16_t ascent;
  int16_t descent;
  int16_t widMax;
  int16_t leading;
} FontInfo;

typedef struct OpaqueGWorld *GWorldPtr;
typedef GWorldPtr CGrafPtr;
typedef struct OpaqueGDevice **GDHandle;
typedef struct PixMap PixMap;
typedef PixMap **PixMapHandle;
typedef struct BitMap BitMap;

enum {
  noErr = 0,
  paramErr = -50,
  memFullErr = -108,
  /* NewGWorld's depth and NewGWorldFromPtr's format: one 32-bit ARGB word a pixel, in the
   * machine's byte order (pixman's a8r8g8b8, FFmpeg's AV_PIX_FMT_RGB32). */
  k32ARGBPixelFormat = 0x00000020,
  /* NewGWorldFromPtr only: bytes R, G, B, A in memory whatever the machine (frei0r's RGBA8888). */
  k32RGBAPixelFormat = 0x52474241
};

/* Graphics worlds. Both constructors answer noErr and a world in *out, or an error and NULL:
 * paramErr for a null out, a depth or format other than those above, an empty or inverted
 * bounds, a null buffer or a rowBytes smaller than a row; memFullErr when memory runs out.
 * A new world's pixels are opaque black, its foreground black, its background white, its font
 * 0 and its size 0 (12). NewGWorld's rowBytes is a multiple of 16. */
TITLEFX_DRAW_API int16_t NewGWorld(GWorldPtr *out, int16_t pixelDepth, const Rect *bounds,
                                   void *colorTable, GDHandle device, uint32_t flags);
TITLEFX_DRAW_API int16_t NewGWorldFromPtr(GWorldPtr *out, uint32_t pixelFormat, const Rect *bounds,
                                          void *colorTable, GDHandle device, uint32_t flags,
                                          void *buffer, int32_t rowBytes);
/* Disposing of the current port of the calling thread leaves that thread with none.
 * A null world is ignored. */
TITLEFX_DRAW_API void DisposeGWorld(GWorldPtr world);

TITLEFX_DRAW_API PixMapHandle GetGWorldPixMap(GWorldPtr world);
TITLEFX_DRAW_API void *GetPixBaseAddr(PixMapHandle pixMap);
TITLEFX_DRAW_API int32_t GetPixRowBytes(PixMapHandle pixMap);
/* Damage: which rows of a world may have changed. Every drawing call that writes a world
 * (EraseRect, CopyBits) records the rows it writes; a host that writes pixels itself reaches
 * them with TitlefxGetPixels and records its rows with TitlefxAddDamage. Once GetGWorldPixMap or
 * GetPixBaseAddr has handed a world's address out, whoever holds it may write anywhere at any
 * time, and every take answers the whole world. A new world counts as changed everywhere.
 *
 * TitlefxGetPixels: the world's pixels and *rowBytes (NULL and 0 for a null world), for the host
 * that owns the world and reports what it writes. */
TITLEFX_DRAW_API void *TitlefxGetPixels(GWorldPtr world, int32_t *rowBytes);
/* Rows top (inclusive) to bottom (exclusive), in the world's coordinates, may have changed;
 * clipped to the world. */
TITLEFX_DRAW_API void TitlefxAddDamage(GWorldPtr world, int32_t top, int32_t bottom);
/* The rows that may have changed since the last take, in the world's coordinates, and a new
 * record from now on. Answers 0 (and rows 0, 0) when none did. */
TITLEFX_DRAW_API int TitlefxTakeDamage(GWorldPtr world, int32_t *top, int32_t *bottom);

/* The world's pixel format, k32ARGBPixelFormat or k32RGBAPixelFormat; 0 for a null world. */
TITLEFX_DRAW_API uint32_t TitlefxGetPixelFormat(GWorldPtr world);

/* The calling thread's current port. GetGWorld answers NULLs when the thread has none. */
TITLEFX_DRAW_API void GetGWorld(CGrafPtr *port, GDHandle *device);
TITLEFX_DRAW_API void SetGWorld(CGrafPtr port, GDHandle device);

/* Port state of the current port. */
TITLEFX_DRAW_API void TextFont(int16_t font);
TITLEFX_DRAW_API void TextSize(int16_t size);
/* Metrics of the current port's font at its size, in whole pixels (ascent and descent rounded
 * up, as a line box needs). Zeros when the thread has no current port. */
TITLEFX_DRAW_API void GetFontInfo(FontInfo *info);
TITLEFX_DRAW_API void RGBForeColor(const RGBColor *color);
TITLEFX_DRAW_API void RGBBackColor(const RGBColor *color);
/* The port's current state, for a host that draws on the plug-in's behalf. Each answers the
 * defaults for a null world. */
TITLEFX_DRAW_API int16_t TitlefxGetPortFont(CGrafPtr port);
TITLEFX_DRAW_API int16_t TitlefxGetPortTextSize(CGrafPtr port);
TITLEFX_DRAW_API void TitlefxGetPortForeColor(CGrafPtr port, RGBColor *color);
TITLEFX_DRAW_API void TitlefxGetPortBackColor(CGrafPtr port, RGBColor *color);

/* Fills the rectangle, clipped to the current port, with the port's background colour. */
TITLEFX_DRAW_API void EraseRect(const Rect *r);
TITLEFX_DRAW_API void OffsetRect(Rect *r, int16_t dh, int16_t dv);
/* Fills *bounds with the port's bounds and returns bounds; a null port gives an empty rect. */
TITLEFX_DRAW_API Rect *GetPortBounds(CGrafPtr port, Rect *bounds);
TITLEFX_DRAW_API const BitMap *GetPortBitMapForCopyBits(CGrafPtr port);
/* Copies srcRect of src onto dstRect of dst, scaled with a video filter when the sizes differ.
 * Rectangles are in each world's own coordinates (its bounds); the destination is clipped to
 * the destination port and the source sampled only inside the source port. Mode 0 (plain copy)
 * is the only mode; with any other mode, a null map or an empty rectangle nothing happens. */
TITLEFX_DRAW_API void CopyBits(const BitMap *src, const BitMap *dst, const Rect *srcRect,
                               const Rect *dstRect, int16_t mode, void *maskRgn);

/* Fonts. Registers a fontconfig family (or pattern, such as "DejaVu Serif:bold") and answers
 * its font number, 1024 or above; registering the same name twice answers the same number.
 * A name that fontconfig cannot match falls back to the default face, and *fellBack (when
 * given) is set to 1. Answers -1 only for a null or empty name. */
TITLEFX_DRAW_API int16_t TitlefxRegisterFontFamily(const char *family, int *fellBack);
/* The file and face index behind a font number, as FreeType opens it. The string lives as long
 * as the process. Never NULL: an unknown number names the default face. */
TITLEFX_DRAW_API const char *TitlefxFontFile(int16_t font, int *faceIndex);
/* The face to draw `chars` (one grapheme cluster, `count` code points) from when the font's own
 * face lacks them: the first face in fontconfig's ordered list for the font's family (and the
 * locale's language) whose character set holds every one of them, joiners and variation
 * selectors aside. `presentation` above 0 prefers a colour face (an emoji), below 0 one that is
 * not, 0 takes the first; either way a face of the other kind is answered when it alone covers
 * them. NULL when no installed face has them all. The string lives as long as the process. */
TITLEFX_DRAW_API const char *TitlefxFontFallbackFile(int16_t font, const uint32_t *chars, int count,
                                                     int presentation, int *faceIndex);

#ifdef __cplusplus
}
#endif

#endif

/*
 * prepare.h: the front half that both renderers share.
 *
 * A draw call borrows the title information, finds the pair and the position inside the pair
 * that its frame shows, copies the pair's two texts into fixed buffers, converts them to the
 * length-prefixed form the host measures and draws, and works out the font sizes for the
 * frame. PrepareTitleTexts does the part that touches no graphics state (it runs before a
 * renderer switches to the frame buffer); PrepareFontSizes does the sizing, which measures with
 * the host and so runs wherever the renderer wants its measurements made.
 *
 * Numbers are single precision, every product, quotient and sum rounded before the next step;
 * the 0.8 size adjustment is computed in double and rounded to single; every float-to-integer
 * conversion truncates toward zero.
 */
#ifndef TITLEFX_RENDER_PREPARE_H
#define TITLEFX_RENDER_PREPARE_H

#include <stdint.h>

#include "bundle/host/host_records.h"
#include "bundle/lifecycle/title_data.h"

/* Bytes of each text buffer, the terminating zero included. A longer host text keeps its
 * first kTitleTextBytes - 1 bytes. */
enum { kTitleTextBytes = 1024 };

/* What the preparation hands a renderer. `titleInfo` is borrowed: once PrepareTitleTexts has
 * answered 0, the renderer releases it before it returns. */
typedef struct RenderPrep {
  QNPluginTitleInfo *titleInfo;
  TitleData *data;            /* params->clientData, never null after a successful preparation */
  short durationOne;          /* frames of one pair */
  short pairIndex;            /* the pair shown */
  int32_t stateFrame;         /* the frame's position inside that pair's span */
  char title[kTitleTextBytes];     /* zero-terminated; empty for a null pointer */
  char subtitle[kTitleTextBytes];
  Str255 titleStr;            /* the same texts, length-prefixed, at most 255 bytes */
  Str255 subTitleStr;
  short width;                /* frameRect right - left, in 16 bits */
  short height;               /* frameRect bottom - top, in 16 bits */
  float titleFontSize;
  float subTitleFontSize;
  int32_t maxWidth;           /* widest a text may be, in pixels */
} RenderPrep;

/* Length-prefixed copy of a zero-terminated text: out[0] is its length (the host's strlen),
 * limited to 255, followed by that many of its first bytes. */
void MakePascalText(const QNPluginParams *params, const char *text, Str255 out);

/* The font size for a frame of frameWidth x frameHeight, from targetSize at a 480-line frame:
 * scaled to the frame's height and, when the longer of the instance's stored texts would not
 * fit the frame's width limit, shrunk to fit. */
float ComputeTargetSize(const QNPluginParams *params, short which, Boolean tvSafe,
                        const TitleData *data, short frameWidth, short frameHeight,
                        float targetSize);

/* Shrinks both sizes by one common factor when either measured width exceeds maxWidth, keeping
 * their ratio; answers true when it did (the caller then measures both texts again). */
bool FitToWidth(float glyphWidth, float subGlyphWidth, int32_t maxWidth, float *titleFontSize,
                float *subTitleFontSize);

/* Borrows the title information, finds the pair for params->renderFrame, fetches and converts
 * both texts and takes the frame's width and height. Answers 0, or 3 with the title information
 * already released when it was borrowed: no title information, no TitleData in clientData, no
 * pairs, a first pair without texts, or no pair for the frame. Touches no graphics state. */
QNPluginResult PrepareTitleTexts(short which, QNPluginParams *params, RenderPrep *prep);

/* Font sizes and width limit: the base size from the instance's font-size setting, the target
 * size for the frame, halved, then (when adjustStyle) the smaller title of styles 1 and 5 or
 * the smaller subtitle of styles 3 and 7. Measures through the host; draws nothing. */
void PrepareFontSizes(short which, const QNPluginParams *params, bool adjustStyle,
                      RenderPrep *prep);

/* Hands the title information back and restores the saved graphics world, in that order; the
 * release's result is answered when `result` is still 0. */
QNPluginResult FinishRender(const QNPluginParams *params, const RenderPrep *prep,
                            QNPluginResult result, CGrafPtr oldPort, GDHandle oldDevice);

#endif

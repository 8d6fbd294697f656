/*
 * title_data.h: the per-instance record that lives from begin (selector 2) to end (selector 8).
 *
 * The block comes from the host's NewPtrClear and goes back through its DisposePtr;
 * params->clientData is its only reference. TitleBegin creates it on first use (a later begin
 * reuses it unchanged, without clearing, and refills it) and TitleEnd releases it. A begin that
 * fails after allocating leaves the block in clientData, for the next begin or the end.
 */
#ifndef TITLEFX_LIFECYCLE_TITLE_DATA_H
#define TITLEFX_LIFECYCLE_TITLE_DATA_H

#include <stdint.h>

#include "bundle/host/host_records.h"

typedef struct _TitleData {
  Str255 title;              /* stays empty: measured by ComputeTargetSize */
  Str255 subTitle;           /* likewise */
  RGBColor foreColor;
  Boolean overBlack;
  Boolean tvSafe;
  int16_t framesPerChar;     /* 150 - truncate((1 - speed) x 140): 10 to 150 for speed 0 to 1 */
  int16_t delayFrames;       /* truncate(hangTime x 90): 0 to 90 for hang time 0 to 1 */
  int16_t fontID;
  QNPluginDirection direction;
  float fontSizeScale;       /* the font-size slider as it was at begin; the renderers use it */
} TitleData;

/*
 * Selector 2. Results: 4 when the block cannot be allocated (clientData stays null); the
 * host's GetTitleInfo failure (the record keeps its contents); 0 without filling when the host
 * lends no title information; 3 for a pair count of 0 or less (after releasing the title
 * information); otherwise ReleaseTitleInfo's result. 3 for a null params. `which` is unused.
 */
QNPluginResult TitleBegin(short which, QNPluginParams *params);

/* Selector 8: disposes of the record, if any, and clears clientData. Always 0. */
QNPluginResult TitleEnd(short which, QNPluginParams *params);

#endif

/*
 * renderers.h: the two draw handlers of the bundle (selector 6).
 *
 * TitleDrive draws one frame of a centred style: title centred on the frame's middle line,
 * subtitle centred below it, both fading in, holding and fading out over each pair's span.
 * SubTitleDrive draws one frame of a lower-third style (4 and 8): both texts left-aligned near
 * the bottom of the frame, each on a black box, fully opaque.
 *
 * Both borrow the title information for the length of the call and hand it back on every
 * return; once they have switched to the record's frame buffer they restore the graphics world
 * that was current on entry on every return, after releasing the title information.
 *
 * Results: 0; 3 when there is no usable title information, no TitleData in clientData, no pair
 * for the frame or an empty first pair; otherwise the first non-zero result of a host callback
 * (the background pass, FillRect, DrawText, TextBounds, then ReleaseTitleInfo), as it came.
 */
#ifndef TITLEFX_RENDER_RENDERERS_H
#define TITLEFX_RENDER_RENDERERS_H

#include <stdint.h>

#include "bundle/host/host_records.h"

QNPluginResult TitleDrive(short which, QNPluginParams *params);
QNPluginResult SubTitleDrive(short which, QNPluginParams *params);

/* The opacity, 0 (invisible) to 255 (opaque), of position stateFrame inside a pair of
 * durationOne frames whose fades each last fadingFrames frames; always within 0 to 255, also
 * for positions before the pair and for fades of no or negative length. */
int16_t ComputeFadeOpacity(int32_t stateFrame, short durationOne, int32_t fadingFrames);

#endif

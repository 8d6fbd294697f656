/*
 * background.h: the video under the title.
 *
 * DrawBackgroundFrame copies frame startFrame + renderFrame of the clip under the effect,
 * scaled, over the whole frameRect of the current graphics world (which the caller has made
 * params->frame), lets the host mix that frame's audio unless the call is proxy-only, and hands
 * the frame back in the same call. Over black it does nothing at all. It leaves the frame
 * buffer's foreground tvBlack and background rgbWhite, the colours under which CopyBits passes
 * colours unchanged.
 *
 * Results: 0; GetFrame's failure (nothing drawn, nothing to hand back); MixAudio's failure
 * (the frame was copied and is still handed back); otherwise ReleaseFrame's result.
 */
#ifndef TITLEFX_RENDER_BACKGROUND_H
#define TITLEFX_RENDER_BACKGROUND_H

#include "bundle/host/host_records.h"

QNPluginResult DrawBackgroundFrame(QNPluginParams *params, const QNPluginTitleInfo *titleInfo,
                                   short width, short height);

#endif

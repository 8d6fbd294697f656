/*
 * placeholder.h: the still picture of a title (selector 5).
 *
 * MakeTitlePlaceHolder paints the frame area black, then renders the effect's middle frame
 * (getInfo.bestThumbOffset) with the centred renderer, for every style, by running begin, draw
 * and end on a private copy of the call record. The caller's record is not written; only the
 * pixels of its frame buffer change, and that buffer is left as the current graphics world.
 *
 * Results: those of TitleBegin (3, 4 or the host's failure) or of TitleDrive.
 */
#ifndef TITLEFX_LIFECYCLE_PLACEHOLDER_H
#define TITLEFX_LIFECYCLE_PLACEHOLDER_H

#include "bundle/host/host_records.h"

QNPluginResult MakeTitlePlaceHolder(short which, QNPluginParams *params);

#endif

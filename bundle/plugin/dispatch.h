/*
 * dispatch.h: the bundle's selector dispatch, behind the exported entry point main.
 *
 * A null params answers 3 and reads nothing. Otherwise the record's selector, read as an
 * unsigned byte, chooses one handler, whose result is returned unchanged:
 *   1 TitleGetInfo; 2 TitleBegin; 5 MakeTitlePlaceHolder (every style);
 *   6 SubTitleDrive for styles 4 and 8, TitleDrive for every other style; 8 TitleEnd.
 * Any other selector answers 0 and does nothing. Nothing else of the record (its version,
 * `which`'s range, the callback table) is looked at here.
 */
#ifndef TITLEFX_PLUGIN_DISPATCH_H
#define TITLEFX_PLUGIN_DISPATCH_H

#include "bundle/host/host_records.h"

QNPluginResult TitlefxDispatch(short which, QNPluginParams *params);

#endif

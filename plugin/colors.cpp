// colors.cpp: the bundle's three exported colours, defined once (declared in host_records.h).
#include "host/host_records.h"
#include "plugin/export.h"

extern "C" {
TITLEFX_EXPORT const RGBColor tvWhite = {0xEA00, 0xEA00, 0xEA00};
TITLEFX_EXPORT const RGBColor tvBlack = {0, 0, 0};
TITLEFX_EXPORT const RGBColor rgbWhite = {0xFFFF, 0xFFFF, 0xFFFF};
}

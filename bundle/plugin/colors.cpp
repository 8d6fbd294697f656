// colors.cpp: the bundle's three exported colours, defined once (declared in host_records.h,
// which carries no attributes, so the visibility is set around the definitions instead).
#include "bundle/host/host_records.h"

#pragma GCC visibility push(default)
extern "C" {
const RGBColor tvWhite = {0xEA00, 0xEA00, 0xEA00};
const RGBColor tvBlack = {0, 0, 0};
const RGBColor rgbWhite = {0xFFFF, 0xFFFF, 0xFFFF};
}
#pragma GCC visibility pop

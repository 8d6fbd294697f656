#include "render/renderers.h"

QNPluginResult TitleDrive(short, QNPluginParams *) { return kResultError; }

int16_t ComputeFadeOpacity(int32_t, short, int32_t) { return 0; }

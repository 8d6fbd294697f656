#include "render/renderers.h"

QNPluginResult SubTitleDrive(short, QNPluginParams *) { return kResultError; }

#include "lifecycle/placeholder.h"

QNPluginResult MakeTitlePlaceHolder(short, QNPluginParams *) { return kResultError; }

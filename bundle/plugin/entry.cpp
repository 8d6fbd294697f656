// entry.cpp: the bundle's entry point, exported under the plain symbol name "main". Built into
// the bundle only: test programs have a main of their own and call TitlefxDispatch.
#include "bundle/plugin/dispatch.h"
#include "bundle/plugin/export.h"

// A function called main with this signature is refused by some compilers; an asm label gives
// the symbol its name instead.
extern "C" TITLEFX_EXPORT int TitlefxMain(short which, QNPluginParams *params) __asm__("main");

int TitlefxMain(short which, QNPluginParams *params) { return TitlefxDispatch(which, params); }

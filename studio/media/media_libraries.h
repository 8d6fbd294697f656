/*
 * media_libraries.h: FFmpeg's format and codec libraries (libavformat, libavcodec), loaded when
 * first needed rather than when the program starts.
 *
 * Those two libraries bring a hundred more with them (every encoder, decoder and protocol FFmpeg
 * was built with), and loading them takes some 40 ms: longer than the whole of a short title
 * over black takes to draw. So the host is not linked with them. The calls it makes into them go
 * through forwarders (media_libraries.cpp lists them; a call missing from the list fails to
 * link) that find the libraries' own functions once they are loaded.
 *
 * StartLoadingMediaLibraries begins the loading on a thread of its own, so that it runs while
 * the host does what needs no FFmpeg: loading the bundle, making frame buffers and text engines,
 * drawing the first frames. Call it after the bundle is loaded (one library loads at a time).
 * Every way into media code calls RequireMediaLibraries first, which waits for the loading, so
 * that a system without the libraries gets a clear error, not a call into nothing.
 *
 * libavutil, libswscale and libswresample are small and linked as usual.
 */
#ifndef TITLEFX_STUDIO_MEDIA_LIBRARIES_H
#define TITLEFX_STUDIO_MEDIA_LIBRARIES_H

#include "studio/hosting/status.h"

namespace titlefx::studio {

// Begins loading the libraries on a thread of its own; does nothing once begun.
void StartLoadingMediaLibraries();

// Waits for a loading begun to end; does nothing when none was begun. A program calls it before it
// exits: a library whose constructors ran while the process was already exiting would be taken
// apart (and looked over by the leak checker) half made.
void FinishLoadingMediaLibraries();

// Loads the libraries (or waits for the loading begun) and answers whether they are usable:
// an error names the library or function that is missing.
Status RequireMediaLibraries();

}  // namespace titlefx::studio

#endif

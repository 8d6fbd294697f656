/*
 * port.h: the calling thread's current port, private to the drawing layer.
 */
#ifndef TITLEFX_DRAW_PORT_H
#define TITLEFX_DRAW_PORT_H

#include "draw/gworld.h"

namespace titlefx::draw {

// The calling thread's current port, or null when it has none.
OpaqueGWorld *CurrentPort();

// Leaves the calling thread with no current port when that port is world (it is being
// disposed of).
void ForgetCurrentPortIf(const OpaqueGWorld *world);

}  // namespace titlefx::draw

#endif

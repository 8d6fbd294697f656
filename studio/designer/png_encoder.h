/*
 * png_encoder.h: a frame buffer as an RGB PNG or as raw RGBA bytes, for the page.
 *
 * The PNG is exact (8-bit RGB, no loss) and compressed at zlib's fastest level with the "up"
 * filter, which keeps a mostly flat title frame small without costing the preview its speed.
 */
#ifndef TITLEFX_STUDIO_DESIGNER_PNG_ENCODER_H
#define TITLEFX_STUDIO_DESIGNER_PNG_ENCODER_H

#include <cstdint>
#include <string>

#include "draw/draw.h"

namespace titlefx::studio {

// The world's pixels (native ARGB words or RGBA bytes) as a PNG file's bytes; empty when the
// world's pixels cannot be reached.
std::string EncodeWorldPng(GWorldPtr world);
// The world's pixels as width * height * 4 bytes, R G B A, opaque.
std::string WorldRgba(GWorldPtr world, int *width, int *height);
// RGBA bytes (a multiple of 4) as runs, for the page: a sequence of 32-bit little-endian words,
// each a header followed by pixels. A header with its top bit set is followed by that many
// (header & 0x7FFFFFFF) pixels as they are; otherwise by one pixel that repeats header times.
// A title over a flat colour shrinks a hundredfold, a clip's picture grows by a few words.
std::string RunLengthRgba(const std::string &rgba);

}  // namespace titlefx::studio

#endif

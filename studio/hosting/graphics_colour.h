/*
 * graphics_colour.h: the title's colours as the picture under them encodes colour.
 *
 * The bundle names its colours (the text, its shadow, the boxes) as a standard-range picture
 * would show them, with white at the top of the range. A high-dynamic-range clip (the PQ or HLG
 * transfer, BT.2020 primaries) encodes light differently: its top of the range is thousands of
 * nits. Drawn as they come, the title's #EAEAEA would land there, far too bright. So each colour
 * is turned into the clip's own encoding with graphics white at the reference level broadcasters
 * use (ITU-R BT.2408: 203 cd/m², 58 % of the PQ signal and 75 % of HLG's), and converted from
 * BT.709 primaries to the clip's. A standard-range picture keeps the colours as they are.
 */
#ifndef TITLEFX_STUDIO_GRAPHICS_COLOUR_H
#define TITLEFX_STUDIO_GRAPHICS_COLOUR_H

#include "studio/hosting/canvas.h"

namespace titlefx::studio {

// The picture's encoding, by the numbers FFmpeg and the video standards (ITU-T H.273) give.
struct PictureColour {
  static constexpr int kTransferPq = 16;   // SMPTE ST 2084
  static constexpr int kTransferHlg = 18;  // ARIB STD-B67
  static constexpr int kPrimariesBt2020 = 9;
  int transfer = 2;   // unspecified: standard range
  int primaries = 2;
  bool highDynamicRange() const { return transfer == kTransferPq || transfer == kTransferHlg; }
};

// `colour` (a standard-range colour, BT.709) as the picture encodes it.
Rgb8 ToPictureColour(Rgb8 colour, const PictureColour &picture);

}  // namespace titlefx::studio

#endif

/*
 * picture_turn.h: pictures turned the way a clip's display matrix says they are seen.
 *
 * Phones store portrait video as landscape pictures with a display matrix that a player applies
 * (a quarter turn, a half turn, a mirror). A clip's pictures are turned upright as they are
 * decoded, so that the title is laid out on the picture as the viewer sees it and the output
 * shows upright in every player with no matrix of its own. Turning moves samples without
 * changing any: every untouched pixel of the output is a sample of the clip.
 */
#ifndef TITLEFX_STUDIO_PICTURE_TURN_H
#define TITLEFX_STUDIO_PICTURE_TURN_H

#include <cstdint>
#include <string>

#include "studio/hosting/status.h"

extern "C" {
struct AVFrame;
}

namespace titlefx::studio {

// Where display pixel (x, y) takes its sample from the stored picture: stored x = xx * x + xy * y,
// stored y = yx * x + yy * y, each factor -1, 0 or 1, counted from the far edge where negative.
// The identity turns nothing.
struct PictureTurn {
  int xx = 1, xy = 0, yx = 0, yy = 1;
  bool swapsSides = false;  // a quarter turn: the displayed picture is stored height x width
  bool identity() const { return xx == 1 && xy == 0 && yx == 0 && yy == 1; }
  std::string Describe() const;  // "a quarter turn clockwise", "a mirror", ...
};

// The turn a display matrix (nine 16.16 and 2.30 fixed-point numbers, as FFmpeg gives them)
// asks for; refuses a matrix that is not a turn by quarters or a mirror (a shear, a scale, an
// odd angle) in one line.
Status TurnFromDisplayMatrix(const int32_t matrix[9], PictureTurn *turn);

// A new picture: `in` turned. Planar formats whose chroma is subsampled alike both ways
// (4:2:0, 4:4:4, gray, planar RGB, with or without alpha, any depth) are turned as they are;
// others are refused for a quarter turn (4:2:2 would become 4:4:0).
Status TurnPicture(const AVFrame &in, const PictureTurn &turn, AVFrame **out);

// Whether TurnPicture can turn pictures of this AVPixelFormat that way.
bool CanTurn(int pixelFormat, const PictureTurn &turn);

}  // namespace titlefx::studio

#endif

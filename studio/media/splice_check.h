/*
 * splice_check.h: the check of a partially re-encoded output's joins, once it is written: the
 * output decoded around every re-encoded span and compared with what it must be.
 */
#ifndef TITLEFX_STUDIO_SPLICE_CHECK_H
#define TITLEFX_STUDIO_SPLICE_CHECK_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct AVFrame;

namespace titlefx::studio {
struct SplicedSpan { int64_t first = 0; int64_t end = 0; };  // the clip's video frames [first, end) in presentation order, 0-based, that were re-encoded
struct SpliceCheck {
  std::string clip;                  // the input file
  std::string output;                // the finished output file (its temporary name)
  std::vector<SplicedSpan> spans;    // in order, not overlapping
  // The picture drawn for clip frame `index` (only asked for a span's first and last frame), as given to the encoder; null if not kept.
  std::function<const AVFrame *(int64_t index)> drawn;
  double minInsidePsnr = 35.0;       // the span's first and last frame against what was drawn
};
// "" when every join holds, else one line saying what does not match and where.
std::string CheckSplices(const SpliceCheck &check);
}

#endif

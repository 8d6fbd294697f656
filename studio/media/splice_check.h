/*
 * splice_check.h: proof that a clip re-encoded only in spans joins up with its copied rest, and
 * where a clip's video can be cut cleanly.
 *
 * An output that copies a clip's video packets outside some spans and re-encodes the spans (the
 * title's groups of pictures) is only right when every join holds: the decoder reads across it
 * without an error, every picture is still there at its own timestamp, the copied pictures decode
 * exactly as the clip's, and the re-encoded ones show what was drawn. CheckSplices decodes the
 * output around every join and compares, seeking rather than reading the whole file: its cost is
 * the groups of pictures around the joins (the packets of a span's middle are read, not decoded),
 * and its memory a few pictures of each file at a time, whatever the clip's length.
 *
 * Frames are numbered as VideoDecoder numbers them (video_decoder.h): frame N is the picture at
 * the clip's first picture's time plus N / rate, found by timestamps. Both functions open the
 * files themselves and keep nothing between calls, so calls may run on several threads at once;
 * `drawn` is called on the calling thread.
 */
#ifndef TITLEFX_STUDIO_SPLICE_CHECK_H
#define TITLEFX_STUDIO_SPLICE_CHECK_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "studio/hosting/status.h"

struct AVFrame;

namespace titlefx::studio {

// The clip's video frames [first, end), 0-based in presentation order, that were re-encoded.
struct SplicedSpan {
  int64_t first = 0;
  int64_t end = 0;
};

struct SpliceCheck {
  std::string clip;                // the input file
  std::string output;              // the finished output file (its temporary name)
  std::vector<SplicedSpan> spans;  // in order, not overlapping
  // The picture drawn for clip frame `index` (only asked for a span's first and last frame), as
  // given to the encoder; null if not kept. The picture is read before the next call.
  std::function<const AVFrame *(int64_t index)> drawn;
  double minInsidePsnr = 35.0;  // the span's first and last frame against what was drawn, in dB

  // The output's timeline against the clip's (a muxer that moved every timestamp, such as one
  // that makes decoding times non-negative): the output's times less this are the clip's.
  double outputOffsetSeconds = 0;
  // Instead, take that offset from the two files' first pictures: for a writer that moved the whole
  // output (its first picture at 0, a muxer's own delay), which the check does not judge.
  bool alignFirstPictures = false;
  int clipStream = -1;    // the video streams compared; -1 for the one VideoDecoder would pick
  int outputStream = -1;
  int threads = 0;        // decoding threads for each file; 0 for one a core, up to eight
  const std::atomic<bool> *cancel = nullptr;  // when set, the check stops with a reason saying so
  int64_t *picturesDecoded = nullptr;         // when given, the pictures decoded (both files)
};

// "" when every join holds, else one line saying what does not match and where (the join's time
// and frame, the frame that fails): a decoder error, a missing or extra picture, a timestamp out
// of place, a copied picture that differs from the clip's in any sample, a re-encoded span's first
// or last picture under minInsidePsnr against the picture drawn, or a span's middle holding
// another number of pictures or other timestamps than the clip's. A file that cannot be read gives
// its reason too.
std::string CheckSplices(const SpliceCheck &check);

// The frames of the clip's video (numbered as above, ascending) where it can be cut cleanly: a
// random-access picture (for H.264 an IDR picture, NAL type 5; for HEVC an IDR, CRA or BLA picture;
// for other codecs a packet flagged key) that no picture after it in decoding order is shown
// before (no leading pictures, which would reach back over the cut) and no picture before it in
// decoding order is shown after. Frame 0 is among them for a clip that starts cleanly. Reads
// every packet of the video stream, decodes one picture. Empty when the clip cannot be read.
std::vector<int64_t> CleanRandomAccessFrames(const std::string &clip);
// The same with the reason when the clip cannot be read; `stream` -1 for the one VideoDecoder
// would pick.
Status FindCleanRandomAccessFrames(const std::string &clip, std::vector<int64_t> *frames, int stream = -1);

}  // namespace titlefx::studio

#endif

#include "studio/media/picture_turn.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>

namespace titlefx::studio {

namespace {

// A matrix entry as -1, 0 or 1, or 2 for anything else.
int Unit(int32_t fixed16) {
  const double v = fixed16 / 65536.0;
  if (std::fabs(v) < 1e-3) return 0;
  if (std::fabs(v - 1) < 1e-3) return 1;
  if (std::fabs(v + 1) < 1e-3) return -1;
  return 2;
}

// Tiles of this many samples a side keep a quarter turn's reads (down the stored columns) and
// writes (along the turned rows) within the cache.
constexpr int kTile = 32;

template <typename Sample>
void TurnPlane(const uint8_t *src, int srcStride, uint8_t *dst, int dstStride, int width, int height,
               const PictureTurn &t, int storedW, int storedH) {
  // width x height: the turned plane; storedW x storedH: the plane as stored. Where a factor is
  // negative, counting starts from the far edge.
  const int x0 = t.xx < 0 || t.xy < 0 ? storedW - 1 : 0;
  const int y0 = t.yx < 0 || t.yy < 0 ? storedH - 1 : 0;
  const ptrdiff_t rowSamples = srcStride / static_cast<ptrdiff_t>(sizeof(Sample));
  const Sample *stored = reinterpret_cast<const Sample *>(src);
  if (!t.swapsSides) {
    // A stored row becomes a turned row, as it is or mirrored: whole rows at a time.
    for (int y = 0; y < height; ++y) {
      Sample *row = reinterpret_cast<Sample *>(dst + static_cast<ptrdiff_t>(y) * dstStride);
      const Sample *from = stored + static_cast<ptrdiff_t>(t.yy * y + y0) * rowSamples;
      if (t.xx > 0) {
        std::memcpy(row, from, static_cast<size_t>(width) * sizeof(Sample));
      } else {
        for (int x = 0; x < width; ++x) row[x] = from[x0 - x];
      }
    }
    return;
  }
  // One step along a turned row moves this far through the stored plane.
  const ptrdiff_t step = t.xx + t.yx * rowSamples;
  for (int ty = 0; ty < height; ty += kTile) {
    const int yEnd = std::min(ty + kTile, height);
    for (int tx = 0; tx < width; tx += kTile) {
      const int xEnd = std::min(tx + kTile, width);
      for (int y = ty; y < yEnd; ++y) {
        Sample *row = reinterpret_cast<Sample *>(dst + static_cast<ptrdiff_t>(y) * dstStride);
        const Sample *from = stored + static_cast<ptrdiff_t>(t.yx * tx + t.yy * y + y0) * rowSamples +
                             (t.xx * tx + t.xy * y + x0);
        for (int x = tx; x < xEnd; ++x, from += step) row[x] = *from;
      }
    }
  }
}

}  // namespace

std::string PictureTurn::Describe() const {
  if (identity()) return "no turn";
  if (xx == -1 && yy == -1) return "a half turn";
  if (xx == -1 && yy == 1) return "a mirror left to right";
  if (xx == 1 && yy == -1) return "a mirror top to bottom";
  if (xy == 1 && yx == -1) return "a quarter turn clockwise";
  if (xy == -1 && yx == 1) return "a quarter turn anticlockwise";
  return "a quarter turn and a mirror";
}

Status TurnFromDisplayMatrix(const int32_t matrix[9], PictureTurn *turn) {
  *turn = PictureTurn{};
  // Stored (p, q) shows at (p', q') = (p a + q c, p b + q d) plus a shift: FFmpeg's row vector
  // times the matrix, in a frame whose q grows downwards.
  const int a = Unit(matrix[0]), b = Unit(matrix[1]), c = Unit(matrix[3]), d = Unit(matrix[4]);
  const bool orthogonal = a != 2 && b != 2 && c != 2 && d != 2 &&
                          ((a != 0 && d != 0 && b == 0 && c == 0) || (a == 0 && d == 0 && b != 0 && c != 0));
  if (!orthogonal) {
    return Status::Error("its display matrix is neither a turn by quarters nor a mirror; titlefx "
                         "cannot lay a title out on a picture shown that way",
                         kHostParamError);
  }
  // The inverse of an orthogonal sign matrix is its transpose: stored p = p' a + q' b,
  // q = p' c + q' d (before the shift, which puts the picture back at the origin).
  turn->xx = a;
  turn->xy = b;
  turn->yx = c;
  turn->yy = d;
  turn->swapsSides = a == 0;
  return Status::Ok();
}

bool CanTurn(int pixelFormat, const PictureTurn &turn) {
  const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixelFormat));
  if (desc == nullptr || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) || (desc->flags & AV_PIX_FMT_FLAG_BITSTREAM) ||
      (desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) {
    return false;
  }
  // Every plane holds one component of one size (not NV12's interleaved chroma).
  for (int i = 0; i < desc->nb_components; ++i) {
    if (desc->comp[i].step != (desc->comp[i].depth > 8 ? 2 : 1) || desc->comp[i].offset != 0) return false;
  }
  return !turn.swapsSides || desc->log2_chroma_w == desc->log2_chroma_h;
}

Status TurnPicture(const AVFrame &in, const PictureTurn &turn, AVFrame **out) {
  *out = nullptr;
  if (!CanTurn(in.format, turn)) {
    const char *name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(in.format));
    return Status::Error(std::string("cannot turn pictures of pixel format ") + (name ? name : "?") + " upright",
                         kHostParamError);
  }
  const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(in.format));
  AVFrame *turned = av_frame_alloc();
  if (turned == nullptr) return Status::Error("out of memory turning a picture", kHostMemoryError);
  turned->format = in.format;
  turned->width = turn.swapsSides ? in.height : in.width;
  turned->height = turn.swapsSides ? in.width : in.height;
  if (av_frame_get_buffer(turned, 0) < 0 || av_frame_copy_props(turned, &in) < 0) {
    av_frame_free(&turned);
    return Status::Error("out of memory turning a picture", kHostMemoryError);
  }
  const bool wide = desc->comp[0].depth > 8;
  for (int p = 0; p < 4 && in.data[p] != nullptr; ++p) {
    const bool chroma = (p == 1 || p == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB);
    const int sw = chroma ? -((-in.width) >> desc->log2_chroma_w) : in.width;
    const int sh = chroma ? -((-in.height) >> desc->log2_chroma_h) : in.height;
    const int tw = turn.swapsSides ? sh : sw, th = turn.swapsSides ? sw : sh;
    if (wide) {
      TurnPlane<uint16_t>(in.data[p], in.linesize[p], turned->data[p], turned->linesize[p], tw, th, turn, sw, sh);
    } else {
      TurnPlane<uint8_t>(in.data[p], in.linesize[p], turned->data[p], turned->linesize[p], tw, th, turn, sw, sh);
    }
  }
  *out = turned;
  return Status::Ok();
}

}  // namespace titlefx::studio

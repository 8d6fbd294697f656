/*
 * Converts pictures between FFmpeg's pixel formats and 32-bit ARGB words with libswscale, and puts
 * a drawn ARGB picture back over the picture it was drawn on, so that what the drawing left alone
 * keeps its original samples. FromArgbOver and FromArgbOverPicture both run Compose, which works
 * in bands of kBandRows and takes the base's ARGB rows from a callback; FromArgbScaledOver first
 * brings the drawing down to the stored size, then goes through FromArgbOver. Each scaling context
 * sits beside the Key it was set up for and is set up again when that key differs. Contexts and
 * scratch pictures are members changed without a lock, so one converter serves one call at a time.
 */
#include "studio/media/video_convert.h"

#include "draw/picture_memory.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace titlefx::studio {
namespace {

// The deprecated full-range ("J") formats, read as their plain twins in full range.
AVPixelFormat PlainFormat(int format, int *range) {
  // `range` is written only for the J formats, so the caller must fill it first with the range it
  // would otherwise use. YUVJ420P with a limited-range tag comes back as YUV420P and full range:
  // the format wins over the tag.
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: *range = AVCOL_RANGE_JPEG; return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: *range = AVCOL_RANGE_JPEG; return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: *range = AVCOL_RANGE_JPEG; return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: *range = AVCOL_RANGE_JPEG; return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: *range = AVCOL_RANGE_JPEG; return AV_PIX_FMT_YUV411P;
    default: return static_cast<AVPixelFormat>(format);
  }
}

// A format FFmpeg has no descriptor for counts as having no alpha.
bool HasAlpha(int format) {
  const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  return desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
}

// Tells the conversions on which side a colour matrix applies: RGB formats carry none, so the
// callers that ask here leave swscale's colour details alone for them.
bool IsRgb(int format) {
  const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
  return desc != nullptr && (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0;
}

// FFmpeg gives null for a format it does not know, and adding a null pointer to a std::string is
// undefined, hence the fallback word.
const char *FormatName(int format) {
  const char *name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
  return name != nullptr ? name : "unknown";
}

// An enum field of FFmpeg's read as the int it holds, without loading it as the enum; values
// past the enum's count read as `unspecified`.
template <typename Enum>
int TagValue(const Enum &field, int count, int unspecified) {
  // The copy below moves sizeof(int) bytes out of the field, so an enum of another size would be
  // read past its end or only in part.
  static_assert(sizeof(Enum) == sizeof(int), "FFmpeg's colour tags are ints");
  int value = 0;
  std::memcpy(&value, &field, sizeof value);
  // `count` is the enum's own NB value, one past its last tag, so a tag equal to it is already
  // refused, as is a negative one.
  return value >= 0 && value < count ? value : unspecified;
}

}  // namespace

// The range is reduced to two values: anything but full range, unspecified included, becomes
// limited range. Code further on can therefore test for AVCOL_RANGE_JPEG alone.
Colorimetry ResolveColorimetry(int colorSpace, int colorRange, int width, int height) {
  Colorimetry c;
  c.colorSpace = colorSpace;
  c.colorRange = colorRange == AVCOL_RANGE_JPEG ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  // Either side can make it HD: 1280x720 gives BT.709, and so does an upright 576x1024 by its
  // height, while 720x576 and even 1024x576 stay at BT.601 because both limits are exclusive.
  if (colorSpace == AVCOL_SPC_UNSPECIFIED || colorSpace == AVCOL_SPC_RESERVED ||
      colorSpace >= AVCOL_SPC_NB) {
    // What players assume for pictures that declare nothing: BT.709 for HD, BT.601 below.
    c.colorSpace = (width > 1024 || height > 576) ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
  }
  return c;
}

// These readers go through TagValue, so a frame carrying a tag beyond the enum of the FFmpeg built
// against reads as unspecified instead of reaching a switch or swscale as an unknown number.
int ColorSpaceOf(const AVFrame &picture) { return TagValue(picture.colorspace, AVCOL_SPC_NB, AVCOL_SPC_UNSPECIFIED); }
int ColorRangeOf(const AVFrame &picture) { return TagValue(picture.color_range, AVCOL_RANGE_NB, AVCOL_RANGE_UNSPECIFIED); }
int ColorPrimariesOf(const AVFrame &picture) {
  return TagValue(picture.color_primaries, AVCOL_PRI_NB, AVCOL_PRI_UNSPECIFIED);
}
int ColorTransferOf(const AVFrame &picture) { return TagValue(picture.color_trc, AVCOL_TRC_NB, AVCOL_TRC_UNSPECIFIED); }

// PlainFormat is called only for what it does to `range`; its result is dropped. A YUVJ picture
// with no range tag is thus still taken as full range, which ResolveColorimetry alone would make
// limited.
Colorimetry ColorimetryOf(const AVFrame &picture) {
  int range = ColorRangeOf(picture);
  PlainFormat(picture.format, &range);
  return ResolveColorimetry(ColorSpaceOf(picture), range, picture.width, picture.height);
}

// The buffer is released with free here and in Allocate, so AllocatePictureMemory has to return
// memory that free accepts.
ArgbImage::~ArgbImage() { std::free(pixels_); }

// Makes room for a picture and sets its row length. The buffer only grows, so a smaller size after
// a larger one costs no allocation. Pixel contents are not carried over in a usable layout:
// callers fill the picture after each call. On an error the old buffer and the old sizes stay as
// they were.
Status ArgbImage::Allocate(int width, int height) {
  if (width < 1 || height < 1 || width > 32767 || height > 32767) {
    return Status::Error("a picture of " + std::to_string(width) + "x" + std::to_string(height) +
                             " cannot be made (1 to 32767 pixels a side)",
                         kHostParamError);
  }
  // Rows are rounded up to a multiple of 64 bytes: 100 pixels need 400 bytes and get 448. Callers
  // must therefore step by rowBytes() and not by width * 4. The 32767 limit above keeps this sum
  // well within 32 bits.
  int32_t rowBytes = (width * 4 + 63) & ~63;
  size_t size = static_cast<size_t>(rowBytes) * static_cast<size_t>(height);
  if (size > capacity_) {
    void *p = AllocatePictureMemory(size);
    if (p == nullptr) {
      return Status::Error("out of memory for a " + std::to_string(width) + "x" +
                               std::to_string(height) + " picture",
                           kHostMemoryError);
    }
    // The old buffer goes only once the new one is in hand, so running out of memory leaves the
    // image usable at its former size.
    std::free(pixels_);
    pixels_ = static_cast<uint8_t *>(p);
    capacity_ = size;
  }
  rowBytes_ = rowBytes;
  width_ = width;
  height_ = height;
  return Status::Ok();
}

// Both free functions accept null, so contexts and the band picture that were never needed take no
// special case.
PictureConverter::~PictureConverter() {
  sws_freeContext(toArgb_);
  sws_freeContext(fromArgb_);
  sws_freeContext(band_);
  sws_freeContext(lastBand_);
  sws_freeContext(toPicture_);
  sws_freeContext(baseBand_);
  sws_freeContext(baseLastBand_);
  sws_freeContext(shownArgb_);
  sws_freeContext(storedArgb_);
  sws_freeContext(shrink_);
  av_frame_free(&bandPicture_);
}

Status PictureConverter::ToArgb(const AVFrame &picture, int width, int height, uint8_t *pixels,
                                int32_t rowBytes) {
  return ToArgbWith(&toArgb_, &toKey_, picture, width, height, pixels, rowBytes);
}

// The context and its key come in as a pair so that several conversions can each keep their own.
// FromArgbScaledOver converts two pictures of usually different sizes per call; through one shared
// context each would force the other's to be rebuilt every time.
Status PictureConverter::ToArgbWith(SwsContext **context, Key *cached, const AVFrame &picture, int width,
                                    int height, uint8_t *pixels, int32_t rowBytes) {
  SwsContext *&sws = *context;
  Key &cachedKey = *cached;
  if (pixels == nullptr || width < 1 || height < 1 || rowBytes < width * 4 ||
      picture.width < 1 || picture.height < 1) {
    return Status::Error("picture conversion: bad size or buffer", kHostParamError);
  }
  int range = ColorRangeOf(picture);
  AVPixelFormat format = PlainFormat(picture.format, &range);
  const Colorimetry colorimetry = ColorimetryOf(picture);
  range = colorimetry.colorRange;
  // The key holds the matrix and range as well as sizes and formats, because sws_getCachedContext
  // does not compare colour details. Without them, a clip going from BT.601 to BT.709 at the same
  // size would go on being converted with the old matrix.
  Key key{picture.width, picture.height, format, width, height, AV_PIX_FMT_RGB32,
          colorimetry.colorSpace, range};
  if (sws == nullptr || !(key == cachedKey)) {
    sws = sws_getCachedContext(sws, picture.width, picture.height, format, width, height,
                                   AV_PIX_FMT_RGB32, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (sws == nullptr) {
      // sws_getCachedContext has already freed the old context when it fails, so the pointer is
      // null now and the key is cleared with it; the next call starts afresh.
      cachedKey = Key{};
      return Status::Error(std::string("cannot convert pictures of format ") +
                           FormatName(picture.format) + " to RGB");
    }
    // The last three arguments are brightness 0, and contrast and saturation of 1.0 in 16.16 fixed
    // point, which means no adjustment.
    if (!IsRgb(format)) {
      // The clip's matrix in; full-range RGB out. Formats without a matrix refuse: ignore.
      sws_setColorspaceDetails(sws, sws_getCoefficients(colorimetry.colorSpace),
                               range == AVCOL_RANGE_JPEG, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                               0, 1 << 16, 1 << 16);
    }
    cachedKey = key;
  }
  uint8_t *dst[4] = {pixels, nullptr, nullptr, nullptr};
  int dstStride[4] = {rowBytes, 0, 0, 0};
  int rows = sws_scale(sws, picture.data, picture.linesize, 0, picture.height, dst, dstStride);
  if (rows <= 0) return Status::Error("picture conversion to RGB failed");
  // A source's own alpha would pass through the conversion. The words are compared whole in
  // Compose and ConvertTouched, so the alpha byte has to be the same fixed value wherever a base
  // is made.
  if (HasAlpha(format)) {
    // Video under a title is opaque.
    for (int y = 0; y < height; ++y) {
      auto *row = reinterpret_cast<uint32_t *>(pixels + static_cast<size_t>(y) * rowBytes);
      for (int x = 0; x < width; ++x) row[x] |= 0xFF000000u;
    }
  }
  return Status::Ok();
}

namespace {

// A context from ARGB words at width x height to `format` at the same size with a matrix;
// remade only when the key changes.
SwsContext *ArgbToPictureContext(SwsContext *context, int width, int height, AVPixelFormat format,
                                 int range, const Colorimetry &colorimetry) {
  // The call may free the context passed in and return another, or null on failure, so the caller
  // must store the result over its old pointer even when it is null.
  context = sws_getCachedContext(context, width, height, AV_PIX_FMT_RGB32, width, height, format,
                                 SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (context != nullptr && !IsRgb(format)) {
    sws_setColorspaceDetails(context, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             sws_getCoefficients(colorimetry.colorSpace), range == AVCOL_RANGE_JPEG,
                             0, 1 << 16, 1 << 16);
  }
  return context;
}

// The rows of each plane of `format` that picture rows [from, to) cover.
void PlaneRows(const AVPixFmtDescriptor *desc, int plane, int from, int to, int *first, int *end) {
  // Only a plane that holds component 1 or 2 is subsampled; luma and alpha planes keep every row.
  // The end rounds up so that an odd last row still gets its chroma: in 4:2:0, rows [32, 37) are
  // luma rows [32, 37) and chroma rows [16, 19).
  int shift = 0;
  if (!(desc->flags & AV_PIX_FMT_FLAG_RGB)) {
    for (int c = 1; c < 3 && c < desc->nb_components; ++c) {
      if (desc->comp[c].plane == plane) shift = desc->log2_chroma_h;
    }
  }
  *first = from >> shift;
  *end = (to + (1 << shift) - 1) >> shift;
}

// 8-bit planar Y, U, V (any subsampling): the formats whose untouched pixels can be put back one
// by one.
bool IsPlanarYuv8(const AVPixFmtDescriptor *desc) {
  // Exactly three components shuts out grey formats and those with an alpha plane. ConvertTouched
  // writes one byte per sample to planes 0, 1 and 2 and has no way to fill anything else.
  if (desc->nb_components != 3 || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) ||
      (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BE))) {
    return false;
  }
  for (int c = 0; c < 3; ++c) {
    // Each component must be alone in its own plane, one byte per sample. NV12 fails because U and
    // V are interleaved in one plane with a step of 2, and 10-bit 4:2:0 fails on depth; both take
    // the whole-band way through swscale instead.
    if (desc->comp[c].depth != 8 || desc->comp[c].step != 1 || desc->comp[c].plane != c ||
        desc->comp[c].shift != 0 || desc->comp[c].offset != 0) {
      return false;
    }
  }
  return true;
}

// RGB to Y'CbCr in 16.16 fixed point for one colour matrix and range.
struct RgbMatrix {
  int32_t y[3], u[3], v[3];  // weights of R, G, B
  int32_t yOffset, cOffset;  // 16.16, rounding included
};

// Builds the weights from the two constants of the matrix, red's and blue's share of luma. `range`
// in the Colorimetry passed must already be settled, J formats included, since only
// AVCOL_RANGE_JPEG is taken as full.
RgbMatrix MatrixFor(const Colorimetry &c) {
  double kr = 0.299, kb = 0.114;  // BT.601 (470BG, SMPTE 170M) and anything unknown
  switch (c.colorSpace) {
    case AVCOL_SPC_BT709: kr = 0.2126; kb = 0.0722; break;
    case AVCOL_SPC_FCC: kr = 0.30; kb = 0.11; break;
    case AVCOL_SPC_SMPTE240M: kr = 0.212; kb = 0.087; break;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: kr = 0.2627; kb = 0.0593; break;
    default: break;
  }
  const double kg = 1.0 - kr - kb;
  const bool full = c.colorRange == AVCOL_RANGE_JPEG;
  // RGB always spans 0 to 255, while limited range spans 219 steps for luma and 224 for chroma.
  // For BT.709 in limited range, red's luma weight is 0.2126 * 219 / 255 = 0.18259, kept as 11966
  // in 16.16.
  const double ys = (full ? 255.0 : 219.0) / 255.0, cs = (full ? 255.0 : 224.0) / 255.0;
  auto fx = [](double v) { return static_cast<int32_t>(v * 65536.0 + (v < 0 ? -0.5 : 0.5)); };
  RgbMatrix m;
  m.y[0] = fx(kr * ys), m.y[1] = fx(kg * ys), m.y[2] = fx(kb * ys);
  m.u[0] = fx(-kr / (2 * (1 - kb)) * cs), m.u[1] = fx(-kg / (2 * (1 - kb)) * cs), m.u[2] = fx(0.5 * cs);
  m.v[0] = fx(0.5 * cs), m.v[1] = fx(-kg / (2 * (1 - kr)) * cs), m.v[2] = fx(-kb / (2 * (1 - kr)) * cs);
  // The extra 32768 is one half in 16.16, which makes the later shift by 16 round to nearest
  // instead of down. In limited range black lands on 16 and white on 235.
  m.yOffset = ((full ? 0 : 16) << 16) + 32768;
  m.cOffset = (128 << 16) + 32768;
  return m;
}

// Needed even for ordinary colours: pure blue in full range gives U = (32768 * 255 + 8421376) >>
// 16 = 256, one past what a byte holds, and would wrap to 0 without the clamp.
inline uint8_t Clamp8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// Into a band of `picture` that holds the base: the samples of the pixels the drawing touched,
// converted straight from the drawn ARGB words (luma pixel by pixel, chroma from the mean of the
// pixels each sample covers, where any of them is touched). `baseArgb` holds the base's band
// from row y0. Pixels left alone keep the base's own samples.
void ConvertTouched(const AVPixFmtDescriptor *desc, const RgbMatrix &m, const uint8_t *pixels,
                    int32_t rowBytes, const uint8_t *baseArgb, int32_t baseRowBytes, int width,
                    int height, int y0, int y1, AVFrame *picture) {
  const int cw = 1 << desc->log2_chroma_w;
  const int ch = 1 << desc->log2_chroma_h;
  // Rounded up, so that an odd last column has its own chroma sample: a width of 5 in 4:2:0 gives
  // 3.
  const int chromaWidth = (width + cw - 1) >> desc->log2_chroma_w;
  std::vector<uint8_t> touched(static_cast<size_t>(chromaWidth));
  // Works one chroma row at a time. y0 must be a multiple of `ch`, or cy * ch would start above
  // the band and y - y0 would reach before baseArgb; Compose makes sure of it by sending other
  // subsamplings to FromArgb.
  for (int cy = y0 >> desc->log2_chroma_h; cy < (y1 + ch - 1) >> desc->log2_chroma_h; ++cy) {
    std::fill(touched.begin(), touched.end(), 0);
    // At an odd height the last chroma row covers fewer picture rows: with 5 rows in 4:2:0, chroma
    // row 2 covers row 4 alone.
    const int rowEnd = std::min(std::min(y1, height), (cy + 1) * ch);
    bool any = false;
    for (int y = cy * ch; y < rowEnd; ++y) {
      const auto *drawn = reinterpret_cast<const uint32_t *>(pixels + static_cast<size_t>(y) * rowBytes);
      const auto *under =
          reinterpret_cast<const uint32_t *>(baseArgb + static_cast<size_t>(y - y0) * baseRowBytes);
      uint8_t *luma = picture->data[0] + static_cast<ptrdiff_t>(y) * picture->linesize[0];
      for (int x = 0; x < width; ++x) {
        // Text leaves most of its rows alone: runs of eight untouched pixels go by in one compare.
        while (x + 8 <= width && std::memcmp(drawn + x, under + x, 8 * sizeof(uint32_t)) == 0) x += 8;
        if (x >= width) break;
        const uint32_t px = drawn[x];
        // The whole word is compared, so a pixel whose alpha alone changed counts as touched,
        // though alpha plays no part in the samples made from it.
        if (px == under[x]) continue;
        const int32_t r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
        luma[x] = Clamp8((m.y[0] * r + m.y[1] * g + m.y[2] * b + m.yOffset) >> 16);
        // Luma is settled per pixel, but a chroma sample covers several, so its column is only
        // marked here and worked out once all its rows have been seen.
        touched[static_cast<size_t>(x >> desc->log2_chroma_w)] = 1;
        any = true;
      }
    }
    if (!any) continue;
    uint8_t *uRow = picture->data[1] + static_cast<ptrdiff_t>(cy) * picture->linesize[1];
    uint8_t *vRow = picture->data[2] + static_cast<ptrdiff_t>(cy) * picture->linesize[2];
    for (int cx = 0; cx < chromaWidth; ++cx) {
      if (!touched[static_cast<size_t>(cx)]) continue;
      // A marked column has at least one pixel in these rows, so `n` cannot be 0 at the divisions
      // below. The sums take in the untouched pixels of the cell too, since the sample is shared
      // by all of them.
      int32_t r = 0, g = 0, b = 0, n = 0;
      for (int y = cy * ch; y < rowEnd; ++y) {
        const auto *drawn = reinterpret_cast<const uint32_t *>(pixels + static_cast<size_t>(y) * rowBytes);
        for (int x = cx * cw; x < std::min(width, (cx + 1) * cw); ++x, ++n) {
          r += (drawn[x] >> 16) & 0xFF;
          g += (drawn[x] >> 8) & 0xFF;
          b += drawn[x] & 0xFF;
        }
      }
      // The mean, in 16.16 through the weights: (w * sum) / n.
      uRow[cx] = Clamp8(static_cast<int32_t>(
          (static_cast<int64_t>(m.u[0]) * r + static_cast<int64_t>(m.u[1]) * g +
           static_cast<int64_t>(m.u[2]) * b) / n + m.cOffset) >> 16);
      // One pure red pixel among three black ones, in 4:2:0 and limited range: 28784 * 255 / 4 =
      // 1834980, plus the offset 8421376, shifted by 16 gives V = 156, against 240 for a cell all
      // red.
      vRow[cx] = Clamp8(static_cast<int32_t>(
          (static_cast<int64_t>(m.v[0]) * r + static_cast<int64_t>(m.v[1]) * g +
           static_cast<int64_t>(m.v[2]) * b) / n + m.cOffset) >> 16);
    }
  }
}

// Copies rows [y0, y1) of every plane from one picture (its rows from `fromRow`) to another.
void CopyBand(const AVPixFmtDescriptor *desc, int format, int width, const AVFrame &from,
              int fromRow, int y0, int y1, AVFrame *to) {
  const int planes = av_pix_fmt_count_planes(static_cast<AVPixelFormat>(format));
  for (int p = 0; p < planes; ++p) {
    int first = 0, end = 0, fromFirst = 0, fromEnd = 0;
    PlaneRows(desc, p, y0, y1, &first, &end);
    // Source and target rows are mapped apart, so a band picture's row 0 can land on row y0. Both
    // starting rows must fall on a chroma row boundary, or the chroma copied would belong to other
    // rows.
    PlaneRows(desc, p, fromRow, fromRow + (y1 - y0), &fromFirst, &fromEnd);
    // This is the length of the pixels in a row, not the stride: the two pictures may be padded
    // differently, so each is stepped by its own linesize and only the pixels are copied.
    const int bytes = av_image_get_linesize(static_cast<AVPixelFormat>(format), width, p);
    for (int r = first; r < end; ++r) {
      std::memcpy(to->data[p] + static_cast<ptrdiff_t>(r) * to->linesize[p],
                  from.data[p] + static_cast<ptrdiff_t>(fromFirst + r - first) * from.linesize[p],
                  static_cast<size_t>(bytes));
    }
  }
}

}  // namespace

// Converts the whole picture, scaling it when the sizes differ. `picture` must come with its
// planes allocated. Every sample is made anew, so areas the drawing left alone do not keep the
// clip's exact values; the Over methods are there for that.
Status PictureConverter::FromArgb(const uint8_t *pixels, int32_t rowBytes, int width, int height,
                                  const Colorimetry &colorimetry, AVFrame *picture) {
  if (pixels == nullptr || picture == nullptr || width < 1 || height < 1 ||
      rowBytes < width * 4 || picture->width < 1 || picture->height < 1 ||
      picture->data[0] == nullptr) {
    return Status::Error("picture conversion: bad size or buffer", kHostParamError);
  }
  // The caller's range holds unless the target is a J format, which forces full range. The settled
  // value goes into the key, not the one passed in.
  int range = colorimetry.colorRange;
  AVPixelFormat format = PlainFormat(picture->format, &range);
  Key key{width, height, AV_PIX_FMT_RGB32, picture->width, picture->height, format,
          colorimetry.colorSpace, range};
  if (fromArgb_ == nullptr || !(key == fromKey_)) {
    fromArgb_ = sws_getCachedContext(fromArgb_, width, height, AV_PIX_FMT_RGB32, picture->width,
                                     picture->height, format, SWS_BICUBIC, nullptr, nullptr,
                                     nullptr);
    if (fromArgb_ == nullptr) {
      fromKey_ = Key{};
      return Status::Error(std::string("cannot convert RGB pictures to format ") +
                           FormatName(picture->format));
    }
    if (!IsRgb(format)) {
      sws_setColorspaceDetails(fromArgb_, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                               sws_getCoefficients(colorimetry.colorSpace),
                               range == AVCOL_RANGE_JPEG, 0, 1 << 16, 1 << 16);
    }
    fromKey_ = key;
  }
  const uint8_t *src[4] = {pixels, nullptr, nullptr, nullptr};
  int srcStride[4] = {rowBytes, 0, 0, 0};
  int rows = sws_scale(fromArgb_, src, srcStride, 0, height, picture->data, picture->linesize);
  if (rows <= 0) return Status::Error("picture conversion from RGB failed");
  return Status::Ok();
}

Status PictureConverter::FromArgbOver(const uint8_t *pixels, int32_t rowBytes, int width,
                                      int height, const uint8_t *baseArgb, int32_t baseRowBytes,
                                      const AVFrame &basePicture, const Colorimetry &colorimetry,
                                      AVFrame *picture, const std::vector<uint8_t> *stale,
                                      const RowSpan *changed) {
  if (baseArgb == nullptr || baseRowBytes < 0) {
    return Status::Error("picture conversion: bad size or buffer", kHostParamError);
  }
  // The base is already one complete ARGB picture, so the callback only points at the band's first
  // row and needs neither a conversion nor the band's end.
  return Compose(pixels, rowBytes, width, height,
                 [&](int y0, int, int32_t *stride) -> const uint8_t * {
                   *stride = baseRowBytes;
                   return baseArgb + static_cast<size_t>(y0) * baseRowBytes;
                 },
                 basePicture, colorimetry, picture, stale, changed);
}

Status PictureConverter::FromArgbOverPicture(const uint8_t *pixels, int32_t rowBytes, int width,
                                             int height, const AVFrame &basePicture,
                                             const Colorimetry &colorimetry, AVFrame *picture) {
  const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(basePicture.format));
  if (desc == nullptr) return Status::Error("picture conversion: bad size or buffer", kHostParamError);
  int baseRange = ColorRangeOf(basePicture);
  const AVPixelFormat baseFormat = PlainFormat(basePicture.format, &baseRange);
  const Colorimetry baseColor = ColorimetryOf(basePicture);
  // The base's ARGB band by band, converted as ToArgb converts a whole picture at this size.
  return Compose(
      pixels, rowBytes, width, height,
      [&](int y0, int y1, int32_t *stride) -> const uint8_t * {
        // A height that is no multiple of kBandRows ends in a shorter band. It has its own context
        // and key, because one context for both heights would be rebuilt twice for each picture.
        const int rows = y1 - y0;
        SwsContext **context = rows == kBandRows ? &baseBand_ : &baseLastBand_;
        Key &cached = rows == kBandRows ? baseBandKey_ : baseLastBandKey_;
        Key key{width, rows, baseFormat, width, rows, AV_PIX_FMT_RGB32, baseColor.colorSpace,
                baseColor.colorRange};
        if (*context == nullptr || !(key == cached)) {
          *context = sws_getCachedContext(*context, width, rows, baseFormat, width, rows,
                                          AV_PIX_FMT_RGB32, SWS_BICUBIC, nullptr, nullptr, nullptr);
          // A null from this callback does not fail the call: Compose then has nothing to compare
          // with and converts the whole band from the drawing, so only the untouched pixels' exact
          // samples are lost.
          if (*context == nullptr) {
            cached = Key{};
            return nullptr;
          }
          if (!IsRgb(baseFormat)) {
            sws_setColorspaceDetails(*context, sws_getCoefficients(baseColor.colorSpace),
                                     baseColor.colorRange == AVCOL_RANGE_JPEG,
                                     sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
          }
          cached = key;
        }
        // One band image serves all bands, always at full band height, so it is allocated once for
        // a given width. The pointer returned is good only until the next band is asked for.
        Status s = bandArgb_.Allocate(width, kBandRows);
        if (!s.ok()) return nullptr;
        const uint8_t *src[4] = {nullptr, nullptr, nullptr, nullptr};
        const int planes = av_pix_fmt_count_planes(baseFormat);
        for (int p = 0; p < planes && p < 4; ++p) {
          int first = 0, end = 0;
          // Each plane starts at its own row for y0: for y0 = 32 in 4:2:0, luma starts at row 32
          // and chroma at row 16. The band is then handed to swscale as a small picture starting
          // at row 0.
          PlaneRows(desc, p, y0, y1, &first, &end);
          src[p] = basePicture.data[p] + static_cast<ptrdiff_t>(first) * basePicture.linesize[p];
        }
        uint8_t *dst[4] = {bandArgb_.pixels(), nullptr, nullptr, nullptr};
        int dstStride[4] = {bandArgb_.rowBytes(), 0, 0, 0};
        if (sws_scale(*context, src, basePicture.linesize, 0, rows, dst, dstStride) <= 0) return nullptr;
        if (HasAlpha(baseFormat)) {
          for (int y = 0; y < rows; ++y) {
            auto *row = reinterpret_cast<uint32_t *>(bandArgb_.pixels() + static_cast<size_t>(y) * bandArgb_.rowBytes());
            for (int x = 0; x < width; ++x) row[x] |= 0xFF000000u;
          }
        }
        *stride = bandArgb_.rowBytes();
        return bandArgb_.pixels();
      },
      basePicture, colorimetry, picture, nullptr, nullptr);
}

// For a drawing made at a larger size than the picture is stored in. It finds which shown pixels
// the drawing changed, scales the drawing down, then swaps the stored picture's own words back in
// wherever no change reaches. FromArgbOver then sees equal words there and keeps the base's
// samples. `shown` is what was drawn on, `basePicture` the same picture at its stored size.
Status PictureConverter::FromArgbScaledOver(const uint8_t *pixels, int32_t rowBytes, int width, int height,
                                            const AVFrame &shown, const AVFrame &basePicture,
                                            const Colorimetry &colorimetry, AVFrame *picture) {
  // Neither side of the target may be larger than the drawing: this only scales down, or leaves a
  // side as it is.
  if (pixels == nullptr || picture == nullptr || width < 1 || height < 1 || rowBytes < width * 4 ||
      picture->width < 1 || picture->height < 1 || picture->width > width || picture->height > height ||
      basePicture.width != picture->width || basePicture.height != picture->height) {
    return Status::Error("picture conversion: bad size or buffer", kHostParamError);
  }
  const int storedWidth = picture->width, storedHeight = picture->height;
  // The clip's picture as the drawing was lent it, and what the drawing changed of it.
  Status s = shownImage_.Allocate(width, height);
  if (s.ok()) s = ToArgbWith(&shownArgb_, &shownArgbKey_, shown, width, height, shownImage_.pixels(),
                             shownImage_.rowBytes());
  if (!s.ok()) return s;
  // One byte for each shown pixel, cleared every time; rows found equal below are skipped and rely
  // on that clearing.
  shownChanged_.assign(static_cast<size_t>(width) * height, 0);
  std::vector<uint8_t> rowChanged(static_cast<size_t>(height), 0);
  for (int y = 0; y < height; ++y) {
    const auto *drawn = reinterpret_cast<const uint32_t *>(pixels + static_cast<size_t>(y) * rowBytes);
    const auto *under = reinterpret_cast<const uint32_t *>(shownImage_.pixels() +
                                                           static_cast<size_t>(y) * shownImage_.rowBytes());
    if (std::memcmp(drawn, under, static_cast<size_t>(width) * 4) == 0) continue;
    rowChanged[static_cast<size_t>(y)] = 1;
    uint8_t *flags = shownChanged_.data() + static_cast<size_t>(y) * width;
    for (int x = 0; x < width; ++x) flags[x] = drawn[x] != under[x];
  }
  // The clip's picture as stored, and the drawing scaled to it.
  s = storedImage_.Allocate(storedWidth, storedHeight);
  if (s.ok()) s = shrunkImage_.Allocate(storedWidth, storedHeight);
  if (s.ok()) s = ToArgbWith(&storedArgb_, &storedArgbKey_, basePicture, storedWidth, storedHeight,
                             storedImage_.pixels(), storedImage_.rowBytes());
  if (!s.ok()) return s;
  // RGB to RGB involves no matrix or range, so those two key fields are fixed at 0.
  Key key{width, height, AV_PIX_FMT_RGB32, storedWidth, storedHeight, AV_PIX_FMT_RGB32, 0, 0};
  if (shrink_ == nullptr || !(key == shrinkKey_)) {
    shrink_ = sws_getCachedContext(shrink_, width, height, AV_PIX_FMT_RGB32, storedWidth, storedHeight,
                                   AV_PIX_FMT_RGB32, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (shrink_ == nullptr) {
      shrinkKey_ = Key{};
      return Status::Error("cannot scale RGB pictures");
    }
    shrinkKey_ = key;
  }
  const uint8_t *src[4] = {pixels, nullptr, nullptr, nullptr};
  int srcStride[4] = {rowBytes, 0, 0, 0};
  uint8_t *dst[4] = {shrunkImage_.pixels(), nullptr, nullptr, nullptr};
  int dstStride[4] = {shrunkImage_.rowBytes(), 0, 0, 0};
  if (sws_scale(shrink_, src, srcStride, 0, height, dst, dstStride) <= 0) {
    return Status::Error("picture scaling failed");
  }
  // A stored pixel takes the scaled drawing where a changed shown pixel lies within the
  // scaling's reach of it (bicubic: two stored pixels either side), its own picture elsewhere;
  // the stored picture so made goes back over the clip's, whose untouched samples stay.
  const double across = static_cast<double>(width) / storedWidth;
  // For a picture stored as 1440x1080 and shown as 1920x1080, `across` is 1.333 and `down` is 1.
  const double down = static_cast<double>(height) / storedHeight;
  std::vector<int> columns(static_cast<size_t>(width) + 1);
  for (int y = 0; y < storedHeight; ++y) {
    // The shown rows within two stored rows of this one, rounded outwards and held inside the
    // picture. With `down` at 1, stored row 10 looks at shown rows 8 to 12.
    const int from = std::max(0, static_cast<int>(std::floor((y - 2) * down)));
    const int to = std::min(height, static_cast<int>(std::ceil((y + 3) * down)));
    bool any = false;
    for (int r = from; r < to && !any; ++r) any = rowChanged[static_cast<size_t>(r)] != 0;
    auto *row = reinterpret_cast<uint32_t *>(storedImage_.pixels() + static_cast<size_t>(y) * storedImage_.rowBytes());
    if (!any) {
      // Scaling rounds, so even an unchanged row could differ slightly from the stored picture's
      // ARGB. Copying the stored words makes the comparison in FromArgbOver come out equal.
      std::memcpy(shrunkImage_.pixels() + static_cast<size_t>(y) * shrunkImage_.rowBytes(), row,
                  static_cast<size_t>(storedWidth) * 4);
      continue;
    }
    // columns[x + 1]: how many shown columns up to x hold a changed pixel in these rows.
    columns[0] = 0;
    // A running count lets each stored pixel below learn from two lookups whether its stretch of
    // columns holds a change, instead of scanning the block again.
    for (int x = 0; x < width; ++x) {
      bool hit = false;
      for (int r = from; r < to && !hit; ++r) {
        hit = rowChanged[static_cast<size_t>(r)] && shownChanged_[static_cast<size_t>(r) * width + x];
      }
      columns[static_cast<size_t>(x) + 1] = columns[static_cast<size_t>(x)] + (hit ? 1 : 0);
    }
    auto *shrunk = reinterpret_cast<uint32_t *>(shrunkImage_.pixels() + static_cast<size_t>(y) * shrunkImage_.rowBytes());
    for (int x = 0; x < storedWidth; ++x) {
      // With `across` at 1.333, stored pixel 100 looks at shown columns 130 to 137. Both ends stay
      // within 0 and `width`, which is why `columns` has one entry more than the width.
      const int left = std::max(0, static_cast<int>(std::floor((x - 2) * across)));
      const int right = std::min(width, static_cast<int>(std::ceil((x + 3) * across)));
      // Equal counts at both ends mean no changed column between them, so this pixel takes the
      // stored picture's word.
      if (columns[static_cast<size_t>(right)] == columns[static_cast<size_t>(left)]) shrunk[x] = row[x];
    }
  }
  return FromArgbOver(shrunkImage_.pixels(), shrunkImage_.rowBytes(), storedWidth, storedHeight,
                      storedImage_.pixels(), storedImage_.rowBytes(), basePicture, colorimetry, picture);
}

Status PictureConverter::Compose(const uint8_t *pixels, int32_t rowBytes, int width, int height,
                                 const std::function<const uint8_t *(int, int, int32_t *)> &baseRows,
                                 const AVFrame &basePicture, const Colorimetry &colorimetry,
                                 AVFrame *picture, const std::vector<uint8_t> *stale,
                                 const RowSpan *changed) {
  // The counts are cleared before the arguments are checked, so after a refused call they read 0
  // and not the last picture's figures.
  bandsConverted_ = bandsCopied_ = 0;
  // Nothing is scaled here: drawing, base and target must agree in size, and base and target in
  // the very format value, since samples are copied between them byte for byte.
  if (pixels == nullptr || picture == nullptr || width < 1 || height < 1 ||
      rowBytes < width * 4 || picture->width != width ||
      picture->height != height || picture->data[0] == nullptr ||
      basePicture.format != picture->format || basePicture.width != width ||
      basePicture.height != height) {
    return Status::Error("picture conversion: bad size or buffer", kHostParamError);
  }
  int range = colorimetry.colorRange;
  const AVPixelFormat format = PlainFormat(picture->format, &range);
  const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture->format));
  // Formats that cannot be cut into bands of rows are converted whole: hardware surfaces,
  // bit-packed formats, and those whose chroma rows do not divide a band evenly.
  if (desc == nullptr || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)) ||
      (kBandRows % (1 << desc->log2_chroma_h)) != 0) {
    return FromArgb(pixels, rowBytes, width, height, colorimetry, picture);
  }
  const size_t rowLength = static_cast<size_t>(width) * 4;
  const bool pixelExact = IsPlanarYuv8(desc);
  // Converted bands go through a picture of one band, so that `picture` may be the base itself.
  const bool inPlace = picture->data[0] == basePicture.data[0];
  if (bandPicture_ == nullptr || bandPicture_->format != picture->format ||
      bandPicture_->width != width) {
    av_frame_free(&bandPicture_);
    bandPicture_ = av_frame_alloc();
    if (bandPicture_ == nullptr) return Status::Error("out of memory for a frame", kHostMemoryError);
    bandPicture_->format = picture->format;
    bandPicture_->width = width;
    // Full band height even when the last band is shorter; the rows beyond it are then neither
    // written nor copied.
    bandPicture_->height = kBandRows;
    if (av_frame_get_buffer(bandPicture_, 0) < 0) {
      av_frame_free(&bandPicture_);
      return Status::Error("out of memory for a frame", kHostMemoryError);
    }
  }
  const RgbMatrix matrix = MatrixFor(Colorimetry{colorimetry.colorSpace, range});
  touchedBands_.assign(static_cast<size_t>((height + kBandRows - 1) / kBandRows), 0);
  for (int y0 = 0; y0 < height; y0 += kBandRows) {
    const int y1 = std::min(height, y0 + kBandRows);
    // Bands wholly outside `changed` are taken as equal without a look at the pixels, so the span
    // must cover every row the drawing altered. A band it merely overlaps is still compared row by
    // row.
    const bool unchanged = changed != nullptr && (y1 <= changed->top || y0 >= changed->bottom);
    int32_t baseStride = 0;
    const uint8_t *base = unchanged ? nullptr : baseRows(y0, y1, &baseStride);  // row y at base + (y - y0) * baseStride
    // A missing base counts as different, which sends the band to the full conversion below.
    bool same = unchanged || base != nullptr;
    for (int y = y0; y < y1 && same && !unchanged; ++y) {
      same = std::memcmp(pixels + static_cast<size_t>(y) * rowBytes,
                         base + static_cast<size_t>(y - y0) * baseStride, rowLength) == 0;
    }
    const size_t bandIndex = static_cast<size_t>(y0 / kBandRows);
    // `stale` has one entry per band, 0 meaning the target already holds the base there, so the
    // copy can be skipped. Without the list, or for a band past its end, the band is copied.
    const bool holdsBase = stale != nullptr && bandIndex < stale->size() && !(*stale)[bandIndex];
    // The base has to be in place before any conversion, because ConvertTouched writes the touched
    // samples only and leaves the rest of the band as it finds it.
    if (!inPlace && !holdsBase) CopyBand(desc, picture->format, width, basePicture, y0, y0, y1, picture);
    if (same) {
      ++bandsCopied_;
      continue;
    }
    touchedBands_[bandIndex] = 1;
    // Reads ARGB words only, never the base's planes, so writing straight into the target also
    // works when target and base are one picture.
    if (pixelExact && base != nullptr) {
      // Only the touched pixels are converted, straight into the picture.
      ConvertTouched(desc, matrix, pixels, rowBytes, base, baseStride, width, height, y0, y1, picture);
      ++bandsConverted_;
      continue;
    }
    const int rows = y1 - y0;
    SwsContext **context = rows == kBandRows ? &band_ : &lastBand_;
    Key &cached = rows == kBandRows ? bandKey_ : lastBandKey_;
    Key key{width, rows, AV_PIX_FMT_RGB32, width, rows, format, colorimetry.colorSpace, range};
    if (*context == nullptr || !(key == cached)) {
      *context = ArgbToPictureContext(*context, width, rows, format, range, colorimetry);
      if (*context == nullptr) {
        cached = Key{};
        // Bands are finished from top to bottom, so an error here or in the scaling below leaves
        // those above already written and the picture part made.
        return Status::Error(std::string("cannot convert RGB pictures to format ") +
                             FormatName(picture->format));
      }
      cached = key;
    }
    const uint8_t *src[4] = {pixels + static_cast<size_t>(y0) * rowBytes, nullptr, nullptr, nullptr};
    int srcStride[4] = {rowBytes, 0, 0, 0};
    if (sws_scale(*context, src, srcStride, 0, rows, bandPicture_->data, bandPicture_->linesize) <= 0) {
      return Status::Error("picture conversion from RGB failed");
    }
    CopyBand(desc, picture->format, width, *bandPicture_, 0, y0, y1, picture);
    ++bandsConverted_;
  }
  return Status::Ok();
}

// Converts straight from one picture format to another, with no ARGB step between, and may change
// size, matrix and range at once. The source's colours come from its own tags, the target's from
// `colorimetry`.
Status PictureConverter::ToPicture(const AVFrame &source, const Colorimetry &colorimetry,
                                   AVFrame *picture) {
  if (picture == nullptr || picture->data[0] == nullptr || source.width < 1 || source.height < 1 ||
      picture->width < 1 || picture->height < 1) {
    return Status::Error("picture conversion: bad size or buffer", kHostParamError);
  }
  const Colorimetry from = ColorimetryOf(source);
  int srcRange = from.colorRange;
  const AVPixelFormat srcFormat = PlainFormat(source.format, &srcRange);
  // PlainFormat was needed for the format only; the range in `from` already allows for J formats,
  // so it is put back as the one value to use.
  srcRange = from.colorRange;
  int dstRange = colorimetry.colorRange;
  const AVPixelFormat dstFormat = PlainFormat(picture->format, &dstRange);
  // Key has a single field for the matrix and one for the range, so both sides are packed into
  // each. BT.709 (1) to SMPTE 170M (6) gives 1 * 64 + 6 = 70, and the reverse 6 * 64 + 1 = 385, so
  // the two directions never share a context setup. Limited to full range packs likewise as 1 * 4
  // + 2 = 6.
  Key key{source.width, source.height, srcFormat, picture->width, picture->height, dstFormat,
          from.colorSpace * 64 + colorimetry.colorSpace, srcRange * 4 + dstRange};
  if (toPicture_ == nullptr || !(key == toPictureKey_)) {
    toPicture_ = sws_getCachedContext(toPicture_, source.width, source.height, srcFormat,
                                      picture->width, picture->height, dstFormat, SWS_BICUBIC,
                                      nullptr, nullptr, nullptr);
    if (toPicture_ == nullptr) {
      toPictureKey_ = Key{};
      return Status::Error(std::string("cannot convert pictures of format ") +
                           FormatName(source.format) + " to " + FormatName(picture->format));
    }
    sws_setColorspaceDetails(toPicture_, sws_getCoefficients(from.colorSpace),
                             srcRange == AVCOL_RANGE_JPEG, sws_getCoefficients(colorimetry.colorSpace),
                             dstRange == AVCOL_RANGE_JPEG, 0, 1 << 16, 1 << 16);
    toPictureKey_ = key;
  }
  if (sws_scale(toPicture_, source.data, source.linesize, 0, source.height, picture->data,
                picture->linesize) <= 0) {
    return Status::Error("picture conversion failed");
  }
  return Status::Ok();
}

}  // namespace titlefx::studio

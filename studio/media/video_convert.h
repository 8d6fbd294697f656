/*
 * video_convert.h: pictures into the drawing layer's pixels and back, one pass each way.
 *
 * A PictureConverter turns a decoded picture into one 32-bit ARGB word a pixel in the machine's
 * byte order (FFmpeg's AV_PIX_FMT_RGB32, k32ARGBPixelFormat), converted and scaled in one pass,
 * into a buffer that NewGWorldFromPtr wraps with no copy (an ArgbImage); and ARGB pixels back
 * into a picture for an encoder, with the clip's colour matrix both ways.
 *
 * FromArgbOver is the way back for a frame drawn over a known base (the clip's own picture, or
 * black): what the drawing left exactly as the base keeps the base's own picture, unconverted, so
 * that video under a title loses nothing where no text lies (no colour shift, no band), and only
 * the rows with text pay for a conversion.
 *
 * Threads: one converter per thread; any number of converters may read one picture at once.
 */
#ifndef TITLEFX_STUDIO_VIDEO_CONVERT_H
#define TITLEFX_STUDIO_VIDEO_CONVERT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "studio/hosting/status.h"

struct AVFrame;
struct SwsContext;

namespace titlefx::studio {

// The colour matrix and range that turn a clip's pictures into RGB and back. Pictures that
// declare nothing are read as players read them: BT.709 above 1024x576, BT.601 up to it,
// limited range.
struct Colorimetry {
  int colorSpace = 2;  // AVColorSpace
  int colorRange = 0;  // AVColorRange
};

// An ARGB pixel buffer owned by the host and lent to a graphics world with NewGWorldFromPtr.
// Rows start on 64-byte boundaries; rowBytes is a multiple of 64.
class ArgbImage {
 public:
  ArgbImage() = default;
  ~ArgbImage();
  ArgbImage(const ArgbImage &) = delete;
  ArgbImage &operator=(const ArgbImage &) = delete;

  // (Re)allocates for width x height (1 to 32767 each); keeps the buffer when it already fits.
  Status Allocate(int width, int height);
  uint8_t *pixels() const { return pixels_; }
  int32_t rowBytes() const { return rowBytes_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  uint8_t *pixels_ = nullptr;
  size_t capacity_ = 0;
  int32_t rowBytes_ = 0;
  int width_ = 0;
  int height_ = 0;
};

// Rows [top, bottom) of a picture.
struct RowSpan {
  int top = 0;
  int bottom = 0;
};

class PictureConverter {
 public:
  PictureConverter() = default;
  ~PictureConverter();
  PictureConverter(const PictureConverter &) = delete;
  PictureConverter &operator=(const PictureConverter &) = delete;

  // Converts and scales `picture` to width x height ARGB words in one pass, into `pixels`
  // (rowBytes a row, at least width * 4). Opaque: alpha is 255 even for clips with alpha.
  Status ToArgb(const AVFrame &picture, int width, int height, uint8_t *pixels,
                int32_t rowBytes);

  // Converts width x height ARGB words back into `picture`, whose format, size and buffers
  // the caller has set (av_frame_get_buffer), with the colour matrix `colorimetry`.
  Status FromArgb(const uint8_t *pixels, int32_t rowBytes, int width, int height,
                  const Colorimetry &colorimetry, AVFrame *picture);

  // FromArgb for pixels drawn over a base: `baseArgb` (baseRowBytes a row; 0 when one row
  // repeats, as a solid colour does) and `basePicture`, the same base already in the format and
  // size of `picture`. Each band of kBandRows rows that equals the base is copied from
  // `basePicture`; in the others, for 8-bit planar YUV, only the pixels the drawing touched are
  // converted (luma pixel by pixel, chroma from the mean of the pixels each sample covers), and
  // every untouched sample stays the base's; other formats convert the whole band. `picture` may
  // be the base picture itself (converted in place), or apart from it.
  // `stale` (when given) flags the bands of `picture` that may not hold the base already (a
  // picture reused from an earlier frame over the same base: the bands that frame touched);
  // bands it does not flag are left as they are.
  // `changed` (when given) holds every row of `pixels` that may differ from the base (a frame
  // buffer that held the base before the drawing, and the drawing's damage): bands outside it
  // are taken as the base's without being compared.
  Status FromArgbOver(const uint8_t *pixels, int32_t rowBytes, int width, int height,
                      const uint8_t *baseArgb, int32_t baseRowBytes, const AVFrame &basePicture,
                      const Colorimetry &colorimetry, AVFrame *picture,
                      const std::vector<uint8_t> *stale = nullptr, const RowSpan *changed = nullptr);
  // The same over a base given only as its picture: each band of the base is converted to ARGB
  // (as ToArgb converts the whole picture at this size) to tell what the drawing touched.
  Status FromArgbOverPicture(const uint8_t *pixels, int32_t rowBytes, int width, int height,
                             const AVFrame &basePicture, const Colorimetry &colorimetry,
                             AVFrame *picture);
  // The same for a drawing made at another size than the picture's: a picture of non-square
  // pixels, drawn on as displayed. `pixels` (width x height) was drawn over `shown`, the clip's
  // picture as ToArgb lent it at that size; `basePicture` is the clip's picture in the format and
  // size of `picture`. Where the drawing differs from `shown` it is scaled to the picture's size
  // and converted; every pixel of the picture that no changed pixel reaches through the scaling
  // keeps its sample of `basePicture`.
  Status FromArgbScaledOver(const uint8_t *pixels, int32_t rowBytes, int width, int height,
                            const AVFrame &shown, const AVFrame &basePicture,
                            const Colorimetry &colorimetry, AVFrame *picture);
  static constexpr int kBandRows = 16;
  // Bands the last FromArgbOver converted and copied, and which it converted (one flag a band).
  int bandsConverted() const { return bandsConverted_; }
  int bandsCopied() const { return bandsCopied_; }
  const std::vector<uint8_t> &touchedBands() const { return touchedBands_; }

  // Converts and scales a picture into another format and size (`picture`'s, its buffers set by
  // the caller), written with `colorimetry`.
  Status ToPicture(const AVFrame &source, const Colorimetry &colorimetry, AVFrame *picture);

 private:
  SwsContext *toArgb_ = nullptr;
  SwsContext *fromArgb_ = nullptr;
  SwsContext *band_ = nullptr;      // FromArgbOver's full bands
  SwsContext *lastBand_ = nullptr;  // and its last, shorter one
  SwsContext *toPicture_ = nullptr;
  SwsContext *baseBand_ = nullptr;      // FromArgbOverPicture's base, band by band
  SwsContext *baseLastBand_ = nullptr;
  SwsContext *shownArgb_ = nullptr;    // FromArgbScaledOver's clip picture as lent
  SwsContext *storedArgb_ = nullptr;   // and as stored
  SwsContext *shrink_ = nullptr;       // and its drawing, scaled to the stored size
  ArgbImage shownImage_;
  ArgbImage storedImage_;
  ArgbImage shrunkImage_;
  std::vector<uint8_t> shownChanged_;  // a flag a shown pixel: the drawing changed it
  ArgbImage bandArgb_;
  AVFrame *bandPicture_ = nullptr;      // one band converted, before it goes into the picture
  std::vector<uint8_t> touchedBands_;
  int bandsConverted_ = 0;
  int bandsCopied_ = 0;
  struct Key {
    int srcW = 0, srcH = 0, srcFormat = -1, dstW = 0, dstH = 0, dstFormat = -1;
    int colorSpace = -1, colorRange = -1;
    bool operator==(const Key &) const = default;
  };
  Key toKey_;
  Key fromKey_;
  Key bandKey_;
  Key lastBandKey_;
  Key toPictureKey_;
  Key baseBandKey_;
  Key baseLastBandKey_;
  Key shownArgbKey_;
  Key storedArgbKey_;
  Key shrinkKey_;

  // ToArgb through a context of its own.
  Status ToArgbWith(SwsContext **context, Key *cached, const AVFrame &picture, int width, int height,
                    uint8_t *pixels, int32_t rowBytes);

  // The band loop of FromArgbOver and FromArgbOverPicture; baseRows(y0, y1, &stride) answers
  // the base's ARGB rows y0 to y1 (row y at the answer + (y - y0) * stride), or null.
  Status Compose(const uint8_t *pixels, int32_t rowBytes, int width, int height,
                 const std::function<const uint8_t *(int, int, int32_t *)> &baseRows,
                 const AVFrame &basePicture, const Colorimetry &colorimetry, AVFrame *picture,
                 const std::vector<uint8_t> *stale, const RowSpan *changed);
};

// The colour matrix a picture declares, as PictureConverter reads it.
Colorimetry ColorimetryOf(const AVFrame &picture);
// The same for a declared AVColorSpace and AVColorRange at a picture size.
Colorimetry ResolveColorimetry(int colorSpace, int colorRange, int width, int height);

// A picture's colour tags (AVColorSpace, AVColorRange, AVColorPrimaries,
// AVColorTransferCharacteristic) as the numbers they hold: a stream may declare values this FFmpeg
// has no name for, which are no values of its enums at all; those read as unspecified.
int ColorSpaceOf(const AVFrame &picture);
int ColorRangeOf(const AVFrame &picture);
int ColorPrimariesOf(const AVFrame &picture);
int ColorTransferOf(const AVFrame &picture);

}  // namespace titlefx::studio

#endif

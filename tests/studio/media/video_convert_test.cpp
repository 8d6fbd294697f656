// Converting back to the encoder's pictures over a known base: what the drawing left alone is the
// base's own picture, bit for bit; what it touched is converted as a whole-frame conversion would.
#include "studio/media/video_convert.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace titlefx::studio {
namespace {

// av_frame_free takes a pointer to the pointer and nulls it, so it is given the address of the
// deleter's own parameter; the null lands in that copy, not in the unique_ptr.
struct FrameDeleter {
  void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using OwnedFrame = std::unique_ptr<AVFrame, FrameDeleter>;

// Format, width and height must be set before av_frame_get_buffer, which sizes the planes from
// them. Alignment 0 lets FFmpeg choose one, so linesize may exceed the bytes a row uses and code
// here steps by linesize. The pixels start out undefined. A failed allocation is recorded by
// EXPECT and the frame is returned all the same.
OwnedFrame NewPicture(int format, int width, int height) {
  OwnedFrame f(av_frame_alloc());
  f->format = format;
  f->width = width;
  f->height = height;
  EXPECT_EQ(av_frame_get_buffer(f.get(), 0), 0);
  return f;
}

// A base: random-ish ARGB pixels and their picture.
struct Base {
  // After MakeBase these are the pixels ToArgb gives for the picture, not the random ones the
  // picture was first made from. A drawing compared with them therefore differs just where a test
  // painted on it.
  ArgbImage argb;
  OwnedFrame picture;
};

void MakeBase(Base &base, int format, int width, int height, const Colorimetry &c) {
  EXPECT_TRUE(base.argb.Allocate(width, height).ok());
  // A fixed seed gives the same pixels on each run, so a failing coordinate can be reproduced.
  std::mt19937 rng(11);
  for (int y = 0; y < height; ++y) {
    auto *row = reinterpret_cast<uint32_t *>(base.argb.pixels() + y * base.argb.rowBytes());
    for (int x = 0; x < width; ++x) row[x] = 0xFF000000u | (rng() & 0xFFFFFF);
  }
  base.picture = NewPicture(format, width, height);
  PictureConverter converter;
  EXPECT_TRUE(converter.FromArgb(base.argb.pixels(), base.argb.rowBytes(), width, height, c,
                                 base.picture.get())
                  .ok());
  // ToArgb is handed no Colorimetry, so the matrix and range have to travel on the frame. These
  // tags must be in place before the call below turns the picture back into ARGB.
  base.picture->colorspace = static_cast<AVColorSpace>(c.colorSpace);
  base.picture->color_range = static_cast<AVColorRange>(c.colorRange);
  // The base as a frame source lends it: its picture turned into ARGB.
  EXPECT_TRUE(converter.ToArgb(*base.picture, width, height, base.argb.pixels(), base.argb.rowBytes()).ok());
}

// Compares rows first up to but not including end. The count of bytes is passed apart from
// linesize because the padding after a row is undefined and the two frames may have different
// strides. An empty span counts as equal.
bool PlaneRowsEqual(const AVFrame &a, const AVFrame &b, int plane, int first, int end, int bytes) {
  for (int r = first; r < end; ++r) {
    if (std::memcmp(a.data[plane] + r * a.linesize[plane], b.data[plane] + r * b.linesize[plane],
                    static_cast<size_t>(bytes)) != 0) {
      return false;
    }
  }
  return true;
}

TEST(PictureConverterTest, DrawingOverABaseConvertsOnlyItsBands) {
  const int w = 64, h = 100;  // 7 bands, the last of 4 rows
  const Colorimetry c{AVCOL_SPC_BT709, AVCOL_RANGE_MPEG};
  Base base;
  MakeBase(base, AV_PIX_FMT_YUV420P, w, h, c);
  struct Case {
    const char *name;
    std::vector<int> rows;  // rows drawn on
    // Counts the distinct bands the drawn rows fall in, not the rows: 31 / 16 = 1 and 32 / 16 = 2
    // make two bands, while row 20 alone makes one. The rows of the last case are the first rows
    // of all seven bands.
    int converted;
  };
  const Case cases[] = {
      {"nothing drawn", {}, 0},
      {"one row", {20}, 1},
      {"rows across a band edge", {31, 32}, 2},
      {"the last, short band", {99}, 1},
      {"everything", {0, 16, 32, 48, 64, 80, 96}, 7},
  };
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.name);
    ArgbImage drawn;
    ASSERT_TRUE(drawn.Allocate(w, h).ok());
    for (int y = 0; y < h; ++y) {
      // Copied row by row, w * 4 bytes each, so that neither image's row padding matters.
      std::memcpy(drawn.pixels() + y * drawn.rowBytes(), base.argb.pixels() + y * base.argb.rowBytes(), w * 4);
    }
    for (int y : cs.rows) {
      auto *row = reinterpret_cast<uint32_t *>(drawn.pixels() + y * drawn.rowBytes());
      // Columns 10 to 29 start and end on chroma block edges, so across the picture a block is
      // either wholly in or wholly out. Down the picture it is not: row 20 is drawn and row 21, in
      // the same block, is not.
      for (int x = 10; x < 30; ++x) row[x] = 0xFFEAEAEA;
    }
    PictureConverter converter;
    OwnedFrame over = NewPicture(AV_PIX_FMT_YUV420P, w, h);
    ASSERT_TRUE(converter
                    .FromArgbOver(drawn.pixels(), drawn.rowBytes(), w, h, base.argb.pixels(),
                                  base.argb.rowBytes(), *base.picture, c, over.get())
                    .ok());
    // The counters describe the latest call and do not add up over calls; the same converter is
    // asked again further down and the same number is expected.
    EXPECT_EQ(converter.bandsConverted(), cs.converted);
    EXPECT_EQ(converter.bandsCopied(), 7 - cs.converted);
    // Given the base as its picture alone, the same: its bands converted one by one are the
    // base's ARGB exactly.
    OwnedFrame overPicture = NewPicture(AV_PIX_FMT_YUV420P, w, h);
    ASSERT_TRUE(converter
                    .FromArgbOverPicture(drawn.pixels(), drawn.rowBytes(), w, h, *base.picture, c,
                                         overPicture.get())
                    .ok());
    EXPECT_EQ(converter.bandsConverted(), cs.converted);
    // And in place, into the base picture itself.
    OwnedFrame inPlace(av_frame_clone(base.picture.get()));
    // The clone shares its buffers with base.picture. This call gives it a copy of its own;
    // without it the in-place conversion would write into the base that the checks below and the
    // later cases compare against.
    ASSERT_EQ(av_frame_make_writable(inPlace.get()), 0);
    ASSERT_TRUE(converter
                    .FromArgbOverPicture(drawn.pixels(), drawn.rowBytes(), w, h, *inPlace, c,
                                         inPlace.get())
                    .ok());
    for (int p = 0; p < 3; ++p) {
      // In 4:2:0 both chroma planes have half the rows and half the width of luma, one byte a
      // sample: 50 rows of 32 bytes here.
      const int rows = p == 0 ? h : h / 2, bytes = p == 0 ? w : w / 2;
      // Once the other two results equal over byte for byte, the detailed checks below need to
      // look at over alone.
      EXPECT_TRUE(PlaneRowsEqual(*overPicture, *over, p, 0, rows, bytes)) << "plane " << p;
      EXPECT_TRUE(PlaneRowsEqual(*inPlace, *over, p, 0, rows, bytes)) << "plane " << p;
    }
    for (int y0 = 0; y0 < h; y0 += PictureConverter::kBandRows) {
      // The last band is cut at the picture's end: y0 = 96 gives y1 = 100, not 112.
      const int y1 = std::min(h, y0 + PictureConverter::kBandRows);
      bool touched = false;
      for (int y : cs.rows) touched = touched || (y >= y0 && y < y1);
      SCOPED_TRACE("band at row " + std::to_string(y0));
      if (!touched) {
        // The base's own picture, not a round trip through RGB.
        EXPECT_TRUE(PlaneRowsEqual(*over, *base.picture, 0, y0, y1, w));
        // Luma rows halve to chroma rows, the end rounded up: the band of rows 96 to 99 owns
        // chroma rows 48 and 49.
        EXPECT_TRUE(PlaneRowsEqual(*over, *base.picture, 1, y0 / 2, (y1 + 1) / 2, w / 2));
        EXPECT_TRUE(PlaneRowsEqual(*over, *base.picture, 2, y0 / 2, (y1 + 1) / 2, w / 2));
      } else {
        // Pixels the drawing touched, converted as the textbook formula gives them (luma pixel
        // by pixel, chroma from the mean of its four pixels); every pixel it left alone is the
        // base's own again.
        auto touchedAt = [&](int x, int y) {
          // Must name the same columns as the painting loop above, or pixels would be held to the
          // wrong rule.
          return x >= 10 && x < 30 && std::find(cs.rows.begin(), cs.rows.end(), y) != cs.rows.end();
        };
        auto rgbAt = [&](int x, int y, double *r, double *g, double *b) {
          const uint32_t px = reinterpret_cast<const uint32_t *>(drawn.pixels() + y * drawn.rowBytes())[x];
          *r = (px >> 16) & 0xFF;
          *g = (px >> 8) & 0xFF;
          *b = px & 0xFF;
        };
        // The BT.709 luma weights, matching the colorimetry in c. They sum to 1, so a grey's luma
        // is the grey itself.
        const double kr = 0.2126, kb = 0.0722, kg = 1 - kr - kb;
        for (int y = y0; y < y1; ++y) {
          for (int x = 0; x < w; ++x) {
            const uint8_t got = over->data[0][y * over->linesize[0] + x];
            // Even inside a converted band an undrawn pixel must match exactly; the tolerance of 1
            // is for drawn pixels.
            if (!touchedAt(x, y)) {
              ASSERT_EQ(got, base.picture->data[0][y * base.picture->linesize[0] + x]) << x << "," << y;
              continue;
            }
            double r, g, b;
            rgbAt(x, y, &r, &g, &b);
            // Limited range maps 0..255 onto 16..235. The drawn grey 0xEA is 234, giving 16 + 219
            // * 234 / 255, about 216.97, so 216 and 217 pass.
            ASSERT_NEAR(got, 16 + 219.0 / 255 * (kr * r + kg * g + kb * b), 1.0) << x << "," << y;
          }
        }
        for (int cy = y0 / 2; cy < y1 / 2; ++cy) {
          for (int cx = 0; cx < w / 2; ++cx) {
            bool blockTouched = false;
            double r = 0, g = 0, b = 0;
            for (int dy = 0; dy < 2; ++dy) {
              for (int dx = 0; dx < 2; ++dx) {
                // One drawn pixel of the four is enough. Row 20 marks chroma row 10 for cx 5 to
                // 14, where the two pixels of row 21 still hold the base and pull the mean towards
                // it.
                blockTouched = blockTouched || touchedAt(cx * 2 + dx, cy * 2 + dy);
                double pr, pg, pb;
                rgbAt(cx * 2 + dx, cy * 2 + dy, &pr, &pg, &pb);
                // The four pixels are averaged as RGB first and the matrix is applied to the mean.
                r += pr / 4;
                g += pg / 4;
                b += pb / 4;
              }
            }
            const double yy = kr * r + kg * g + kb * b;
            // Index 0 is a filler so that p can index both planes and expectations: 1 is the blue
            // difference, 2 the red. Dividing by 2 * (1 - kb) scales the difference to half the
            // range each way; pure blue gives 127.5, which becomes 128 + 112 = 240, and any grey
            // gives 128.
            const double expected[3] = {0, 128 + 224.0 / 255 * (b - yy) / (2 * (1 - kb)),
                                        128 + 224.0 / 255 * (r - yy) / (2 * (1 - kr))};
            for (int p = 1; p < 3; ++p) {
              const uint8_t got = over->data[p][cy * over->linesize[p] + cx];
              if (blockTouched) {
                ASSERT_NEAR(got, expected[p], 1.0) << "plane " << p << " at " << cx << "," << cy;
              } else {
                ASSERT_EQ(got, base.picture->data[p][cy * base.picture->linesize[p] + cx])
                    << "plane " << p << " at " << cx << "," << cy;
              }
            }
          }
        }
      }
    }
  }
}

// Over black: a black drawing, one black row as the solid base (rowBytes 0), and the picture the
// drawing converts to.
struct BlackBase {
  std::vector<uint32_t> row;
  ArgbImage drawing;
  OwnedFrame picture;
};

// The ASSERTs here return from this helper alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
// stop as well. The picture is made while the drawing is still black; what a test paints on the
// drawing afterwards is not in it.
void MakeBlackBase(BlackBase &base, int w, int h, const Colorimetry &c, PictureConverter &converter) {
  base.row.assign(w, 0xFF000000u);
  ArgbImage &d = base.drawing;
  ASSERT_TRUE(d.Allocate(w, h).ok());
  for (int y = 0; y < h; ++y) std::memcpy(d.pixels() + y * d.rowBytes(), base.row.data(), w * 4);
  base.picture = NewPicture(AV_PIX_FMT_YUV420P, w, h);
  ASSERT_TRUE(converter.FromArgb(d.pixels(), d.rowBytes(), w, h, c, base.picture.get()).ok());
}

// A solid base repeats one row (rowBytes 0), as black under a title over black does.
TEST(PictureConverterTest, ASolidBaseIsOneRow) {
  const int w = 48, h = 32;
  const Colorimetry c{AVCOL_SPC_BT709, AVCOL_RANGE_MPEG};
  PictureConverter converter;
  BlackBase black;
  ASSERT_NO_FATAL_FAILURE(MakeBlackBase(black, w, h, c, converter));
  ArgbImage &solid = black.drawing;
  EXPECT_EQ(black.picture->data[0][0], 16);  // studio-range black
  // Row 20 lies in the second of the two bands, so the first should be copied and the second
  // converted.
  auto *row = reinterpret_cast<uint32_t *>(solid.pixels() + 20 * solid.rowBytes());
  row[5] = 0xFFFFFFFF;
  OwnedFrame out = NewPicture(AV_PIX_FMT_YUV420P, w, h);
  // A base stride of 0 makes each row of the base read the same w pixels, so black.row has to stay
  // alive during the call.
  ASSERT_TRUE(converter
                  .FromArgbOver(solid.pixels(), solid.rowBytes(), w, h,
                                reinterpret_cast<const uint8_t *>(black.row.data()), 0,
                                *black.picture, c, out.get())
                  .ok());
  EXPECT_EQ(converter.bandsConverted(), 1);
  EXPECT_EQ(converter.bandsCopied(), 1);
  // White comes out near 16 + 219 = 235; the bound is loose because this test is about which band
  // was converted, not about exact colour.
  EXPECT_GT(out->data[0][20 * out->linesize[0] + 5], 200);
  EXPECT_EQ(out->data[0][5], 16);
}

// With the drawing's damage given, only the bands it reaches are compared and converted: a band
// it misses keeps the base even where its pixels differ (they did not change), and a band it
// only grazes at one row is converted whole.
TEST(PictureConverterTest, DamageLimitsTheBandsCompared) {
  const int w = 48, h = 48;  // bands of rows 0-15, 16-31, 32-47
  const Colorimetry c{AVCOL_SPC_BT709, AVCOL_RANGE_MPEG};
  PictureConverter converter;
  BlackBase black;
  ASSERT_NO_FATAL_FAILURE(MakeBlackBase(black, w, h, c, converter));
  ArgbImage &drawn = black.drawing;
  // One white pixel in each band makes all three differ from the black base. Whether white shows
  // up in the output then depends on the damage alone.
  for (int y : {5, 20, 40}) reinterpret_cast<uint32_t *>(drawn.pixels() + y * drawn.rowBytes())[7] = 0xFFFFFFFF;
  struct Case {
    const char *name;
    // Half-open: {15, 16} is row 15 alone, yet the white pixel of row 5 must appear because the
    // whole band is converted. {0, 0} is empty and leaves the base everywhere.
    RowSpan changed;
    bool white[3];  // rows 5, 20, 40 in the output
  };
  const Case cases[] = {
      {"the middle band", {16, 32}, {false, true, false}},
      {"the last row of the first band", {15, 16}, {true, false, false}},
      {"the first row of the last band", {32, 33}, {false, false, true}},
      {"everything", {0, h}, {true, true, true}},
      {"nothing", {0, 0}, {false, false, false}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    OwnedFrame out = NewPicture(AV_PIX_FMT_YUV420P, w, h);
    ASSERT_TRUE(converter
                    .FromArgbOver(drawn.pixels(), drawn.rowBytes(), w, h,
                                  reinterpret_cast<const uint8_t *>(black.row.data()), 0,
                                  *black.picture, c, out.get(), nullptr, &k.changed)
                    .ok());
    const int rows[3] = {5, 20, 40};
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(out->data[0][rows[i] * out->linesize[0] + 7] > 200, k.white[i]) << "row " << rows[i];
    }
  }
}

// The direct conversion of drawn pixels agrees with FFmpeg's own on flat colours, in every
// matrix and range a clip may use.
TEST(PictureConverterTest, DrawnPixelsConvertAsFfmpegDoes) {
  const int w = 64, h = 32;
  const uint32_t colours[] = {0xFFEAEAEA, 0xFFFFFFFF, 0xFF000000, 0xFFFF0000, 0xFF00FF00,
                              0xFF0000FF, 0xFF808080, 0xFF3366CC};
  struct Case {
    Colorimetry c;
    const char *name;
  };
  const Case cases[] = {{{AVCOL_SPC_BT709, AVCOL_RANGE_MPEG}, "BT.709"},
                        {{AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG}, "BT.601"},
                        {{AVCOL_SPC_BT470BG, AVCOL_RANGE_JPEG}, "BT.601 full range"},
                        {{AVCOL_SPC_BT2020_NCL, AVCOL_RANGE_MPEG}, "BT.2020"}};
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.name);
    for (uint32_t colour : colours) {
      SCOPED_TRACE(colour);
      ArgbImage flat;
      ASSERT_TRUE(flat.Allocate(w, h).ok());
      for (int y = 0; y < h; ++y) {
        auto *row = reinterpret_cast<uint32_t *>(flat.pixels() + y * flat.rowBytes());
        std::fill(row, row + w, colour);
      }
      // The base must differ from the flat colour at every pixel, or bands would be copied and the
      // direct conversion would go untested. Black serves for all colours but black itself, which
      // gets white.
      std::vector<uint32_t> other(w, colour == 0xFF000000 ? 0xFFFFFFFF : 0xFF000000);
      OwnedFrame otherPicture = NewPicture(AV_PIX_FMT_YUV420P, w, h);
      PictureConverter converter;
      ArgbImage otherImage;
      ASSERT_TRUE(otherImage.Allocate(w, h).ok());
      for (int y = 0; y < h; ++y) std::memcpy(otherImage.pixels() + y * otherImage.rowBytes(), other.data(), w * 4);
      ASSERT_TRUE(converter.FromArgb(otherImage.pixels(), otherImage.rowBytes(), w, h, cs.c, otherPicture.get()).ok());
      OwnedFrame direct = NewPicture(AV_PIX_FMT_YUV420P, w, h);
      ASSERT_TRUE(converter
                      .FromArgbOver(flat.pixels(), flat.rowBytes(), w, h,
                                    reinterpret_cast<const uint8_t *>(other.data()), 0, *otherPicture,
                                    cs.c, direct.get())
                      .ok());
      OwnedFrame ffmpeg = NewPicture(AV_PIX_FMT_YUV420P, w, h);
      ASSERT_TRUE(converter.FromArgb(flat.pixels(), flat.rowBytes(), w, h, cs.c, ffmpeg.get()).ok());
      for (int p = 0; p < 3; ++p) {
        // Chroma (8, 8) covers luma (16, 16), so the three planes are sampled at one spot. The
        // colour is flat, so one sample a plane will do; a difference of 1 is left for rounding.
        const int x = p ? 8 : 16, y = p ? 8 : 16;
        EXPECT_NEAR(direct->data[p][y * direct->linesize[p] + x], ffmpeg->data[p][y * ffmpeg->linesize[p] + x], 1)
            << "plane " << p;
      }
    }
  }
}

// Over nothing (a fully transparent base) the formats with alpha whose every chroma row is one
// picture row convert band by band to exactly the whole-frame conversion, alpha included: a title
// rendered with alpha comes out the same converted either way.
TEST(PictureConverterTest, OverATransparentBaseBandsConvertAsTheWholeFrame) {
  // 70 rows make five bands, the last of them rows 64 to 69.
  const int w = 96, h = 70;  // a shorter last band
  const Colorimetry c{AVCOL_SPC_BT709, AVCOL_RANGE_MPEG};
  std::mt19937 random(7);
  ArgbImage drawn;
  ASSERT_TRUE(drawn.Allocate(w, h).ok());
  for (int y = 0; y < h; ++y) {
    auto *row = reinterpret_cast<uint32_t *>(drawn.pixels() + y * drawn.rowBytes());
    for (int x = 0; x < w; ++x) {
      // Text and a half-transparent box in rows 18 to 40 and 64 to 69, nothing elsewhere.
      const bool drawnHere = (y >= 18 && y < 40) || y >= 64;
      const uint32_t alpha = x % 3 == 0 ? 127u : random() & 0xFFu;
      // Columns 0 to 10 stay transparent even in drawn rows, so converted bands also hold pixels
      // equal to the base.
      row[x] = drawnHere && x > 10 ? (alpha << 24) | (random() & 0xFFFFFFu) : 0u;
    }
  }
  const std::vector<uint32_t> transparent(w, 0u);
  for (int format : {AV_PIX_FMT_YUVA444P10LE, AV_PIX_FMT_ARGB}) {
    SCOPED_TRACE(av_get_pix_fmt_name(static_cast<AVPixelFormat>(format)));
    PictureConverter converter;
    ArgbImage nothing;
    ASSERT_TRUE(nothing.Allocate(w, h).ok());
    std::memset(nothing.pixels(), 0, static_cast<size_t>(nothing.rowBytes()) * h);
    OwnedFrame base = NewPicture(format, w, h);
    ASSERT_TRUE(converter.FromArgb(nothing.pixels(), nothing.rowBytes(), w, h, c, base.get()).ok());
    OwnedFrame whole = NewPicture(format, w, h);
    ASSERT_TRUE(converter.FromArgb(drawn.pixels(), drawn.rowBytes(), w, h, c, whole.get()).ok());
    OwnedFrame bands = NewPicture(format, w, h);
    ASSERT_TRUE(converter
                    .FromArgbOver(drawn.pixels(), drawn.rowBytes(), w, h,
                                  reinterpret_cast<const uint8_t *>(transparent.data()), 0, *base, c, bands.get())
                    .ok());
    // The drawn rows reach bands 16-31, 32-47 and 64-69, which leaves two of the five to copy.
    EXPECT_EQ(converter.bandsCopied(), 2);  // rows 0-15 and 48-63
    const AVPixelFormat f = static_cast<AVPixelFormat>(format);
    for (int p = 0; p < av_pix_fmt_count_planes(f); ++p) {
      // Chroma is not subsampled vertically in either format, so all planes have h rows.
      // av_image_get_linesize gives the bytes in use without padding: 96 * 2 = 192 for a 10-bit
      // plane, 96 * 4 = 384 for packed ARGB.
      EXPECT_TRUE(PlaneRowsEqual(*whole, *bands, p, 0, h, av_image_get_linesize(f, w, p))) << "plane " << p;
    }
  }
}

TEST(PictureConverterTest, RefusesMismatchedPictures) {
  const Colorimetry c{AVCOL_SPC_BT709, AVCOL_RANGE_MPEG};
  ArgbImage argb;
  ASSERT_TRUE(argb.Allocate(32, 32).ok());
  OwnedFrame base = NewPicture(AV_PIX_FMT_YUV420P, 32, 32);
  OwnedFrame other = NewPicture(AV_PIX_FMT_YUV420P, 32, 16);
  OwnedFrame out = NewPicture(AV_PIX_FMT_YUV420P, 32, 32);
  PictureConverter converter;
  // The base picture has 16 rows where 32 are asked for.
  EXPECT_FALSE(converter.FromArgbOver(argb.pixels(), argb.rowBytes(), 32, 32, argb.pixels(), argb.rowBytes(),
                                      *other, c, out.get())
                   .ok());
  // Here the two pictures agree with each other but not with the requested height of 16.
  EXPECT_FALSE(converter.FromArgbOver(argb.pixels(), argb.rowBytes(), 32, 16, argb.pixels(), argb.rowBytes(),
                                      *base, c, out.get())
                   .ok());
  EXPECT_FALSE(converter.FromArgbOver(nullptr, argb.rowBytes(), 32, 32, argb.pixels(), argb.rowBytes(), *base,
                                      c, out.get())
                   .ok());
  // A stride of 64 bytes cannot hold a row of 32 pixels, which takes 32 * 4 = 128.
  EXPECT_FALSE(converter.FromArgbOver(argb.pixels(), 64, 32, 32, argb.pixels(), argb.rowBytes(), *base, c,
                                      out.get())
                   .ok());
  ArgbImage tooBig;
  EXPECT_FALSE(tooBig.Allocate(0, 5).ok());
  // These pixels would take just 800,000 bytes, so it is the width that is refused, not the memory
  // needed.
  EXPECT_FALSE(tooBig.Allocate(40000, 5).ok());
}

}  // namespace
}  // namespace titlefx::studio

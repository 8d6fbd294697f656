/*
 * Checks that a display matrix is read as the right turn and that applying the turn puts each luma
 * sample where a viewer would see it. The tests fill a tiny picture with numbered samples, pass a
 * matrix to TurnFromDisplayMatrix, hand the resulting PictureTurn to TurnPicture, and read planes
 * back as rows, so a misplaced sample shows as a wrong number. The last test covers matrices that
 * are refused and pixel formats that a given turn does or doesn't support.
 */
#include "studio/media/picture_turn.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/frame.h>
}

#include <memory>
#include <string>
#include <vector>

namespace titlefx::studio {
namespace {

struct FrameDeleter {
  // av_frame_free wants the address of the pointer and nulls it; here that is only the by-value
  // parameter.
  void operator()(AVFrame *f) const { av_frame_free(&f); }
};
using OwnedFrame = std::unique_ptr<AVFrame, FrameDeleter>;

// A width x height picture whose every plane holds its samples numbered row by row from `base`.
OwnedFrame Numbered(AVPixelFormat format, int width, int height) {
  OwnedFrame f(av_frame_alloc());
  f->format = format;
  f->width = width;
  f->height = height;
  // Format and size must be set before this call, which sizes the planes from them. Rows may be
  // padded, so samples are reached through linesize.
  EXPECT_GE(av_frame_get_buffer(f.get(), 0), 0);
  for (int p = 0; p < 3; ++p) {
    // Chroma sides round up in 4:2:0, so 4x2 luma has 2x1 chroma, numbered 100 and 101 in plane 1.
    // Any other format gets full-size chroma here, which suits 4:4:4.
    const int w = p == 0 ? width : (format == AV_PIX_FMT_YUV420P ? (width + 1) / 2 : width);
    const int h = p == 0 ? height : (format == AV_PIX_FMT_YUV420P ? (height + 1) / 2 : height);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) f->data[p][y * f->linesize[p] + x] = static_cast<uint8_t>(p * 100 + y * w + x);
  }
  return f;
}

std::vector<std::vector<int>> Plane(const AVFrame &f, int p, int w, int h) {
  std::vector<std::vector<int>> rows(h, std::vector<int>(w));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) rows[y][x] = f.data[p][y * f.linesize[p] + x];
  return rows;
}

TEST(PictureTurn, DisplayMatricesOfQuartersAndMirrorsTurnTheSamplesAsShown) {
  // Stored 3x2:   0 1 2
  //               3 4 5
  int32_t identity[9];
  av_display_rotation_set(identity, 0);
  int32_t mirrored[9];
  av_display_rotation_set(mirrored, 0);
  av_display_matrix_flip(mirrored, 1, 0);
  int32_t half[9];
  av_display_rotation_set(half, 180);
  struct Case {
    const char *name;
    const int32_t *matrix;
    std::vector<std::vector<int>> shown;
  } cases[] = {
      {"identity", identity, {{0, 1, 2}, {3, 4, 5}}},
      {"a mirror left to right", mirrored, {{2, 1, 0}, {5, 4, 3}}},
      {"a half turn", half, {{5, 4, 3}, {2, 1, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    PictureTurn turn;
    ASSERT_TRUE(TurnFromDisplayMatrix(c.matrix, &turn).ok());
    // Apart from identity, the case names double as the exact text expected from Describe.
    EXPECT_EQ(turn.Describe(), std::string(c.name) == "identity" ? "no turn" : c.name);
    OwnedFrame stored = Numbered(AV_PIX_FMT_YUV444P, 3, 2);
    AVFrame *turned = nullptr;
    ASSERT_TRUE(TurnPicture(*stored, turn, &turned).ok());
    // TurnPicture returns a raw frame; owning it at once frees it however the test ends.
    OwnedFrame owned(turned);
    EXPECT_EQ(Plane(*turned, 0, 3, 2), c.shown);
  }
}

TEST(PictureTurn, AQuarterTurnSwapsTheSidesAndTurnsChromaWithLuma) {
  // Stored 4x2:   0 1 2 3     chroma (4:2:0)   100 101
  //               4 5 6 7
  // The matrices FFmpeg reads from clips tagged "rotate=90" and "rotate=270", shown as FFmpeg's
  // own autorotation shows them (the command's tests check whole clips against it).
  struct Case {
    int angle;
    // The first two rows hold 16.16 fixed point, so 65536 is 1.0. In the first case x' = y and y'
    // = -x: sample 3 at (3, 0) lands at (0, -3), the topmost row, and so leads the result.
    int32_t matrix[9];
    std::vector<std::vector<int>> luma, chroma;
  } cases[] = {
      {90, {0, -65536, 0, 65536, 0, 0, 0, 0, 1 << 30}, {{3, 7}, {2, 6}, {1, 5}, {0, 4}}, {{101}, {100}}},
      {270, {0, 65536, 0, -65536, 0, 0, 0, 0, 1 << 30}, {{4, 0}, {5, 1}, {6, 2}, {7, 3}}, {{100}, {101}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.angle);
    PictureTurn turn;
    ASSERT_TRUE(TurnFromDisplayMatrix(c.matrix, &turn).ok());
    EXPECT_TRUE(turn.swapsSides);
    OwnedFrame stored = Numbered(AV_PIX_FMT_YUV420P, 4, 2);
    AVFrame *turned = nullptr;
    ASSERT_TRUE(TurnPicture(*stored, turn, &turned).ok());
    OwnedFrame owned(turned);
    // Fatal checks, because Plane would read past a picture of another size.
    ASSERT_EQ(turned->width, 2);
    ASSERT_EQ(turned->height, 4);
    EXPECT_EQ(Plane(*turned, 0, 2, 4), c.luma);
    EXPECT_EQ(Plane(*turned, 1, 1, 2), c.chroma);
  }
}

TEST(PictureTurn, WhatIsNoTurnOrCannotBeTurnedIsRefusedInOneLine) {
  int32_t sheared[9];
  av_display_rotation_set(sheared, 30);
  int32_t scaled[9];
  av_display_rotation_set(scaled, 0);
  // Doubling only this entry stretches x and leaves y alone.
  scaled[0] *= 2;
  for (const int32_t *m : {sheared, scaled}) {
    PictureTurn turn;
    Status s = TurnFromDisplayMatrix(m, &turn);
    EXPECT_FALSE(s.ok());
    EXPECT_NE(s.message.find("neither a turn by quarters nor a mirror"), std::string::npos) << s.message;
  }
  // 4:2:2 turned a quarter would need 4:4:0; a half turn keeps it.
  int32_t quarter[9], halfTurn[9];
  av_display_rotation_set(quarter, 90);
  av_display_rotation_set(halfTurn, 180);
  PictureTurn q, h;
  ASSERT_TRUE(TurnFromDisplayMatrix(quarter, &q).ok());
  ASSERT_TRUE(TurnFromDisplayMatrix(halfTurn, &h).ok());
  EXPECT_FALSE(CanTurn(AV_PIX_FMT_YUV422P, q));
  EXPECT_TRUE(CanTurn(AV_PIX_FMT_YUV422P, h));
  EXPECT_FALSE(CanTurn(AV_PIX_FMT_NV12, h));  // interleaved chroma
  // 4:2:0 halves both directions, so swapping the sides keeps the format, also with two-byte
  // samples.
  EXPECT_TRUE(CanTurn(AV_PIX_FMT_YUV420P10LE, q));
}

}  // namespace
}  // namespace titlefx::studio

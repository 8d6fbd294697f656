#include "studio/hosting/graphics_colour.h"

#include <gtest/gtest.h>

namespace titlefx::studio {
namespace {

TEST(GraphicsColour, HighDynamicRangePicturesGetGraphicsWhiteAtTheReferenceLevel) {
  const PictureColour sdr{1, 1}, pq{PictureColour::kTransferPq, PictureColour::kPrimariesBt2020},
      hlg{PictureColour::kTransferHlg, PictureColour::kPrimariesBt2020};
  struct Case {
    const char *name;
    PictureColour picture;
    Rgb8 in, out;
  } cases[] = {
      {"standard range keeps its colours", sdr, {234, 120, 7}, {234, 120, 7}},
      // 203 cd/m² is 58 % of the PQ signal, 75 % of HLG's.
      {"white on PQ", pq, {255, 255, 255}, {148, 148, 148}},
      {"white on HLG", hlg, {255, 255, 255}, {191, 191, 191}},
      {"black stays black on PQ", pq, {0, 0, 0}, {0, 0, 0}},
      {"black stays black on HLG", hlg, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Rgb8 got = ToPictureColour(c.in, c.picture);
    EXPECT_EQ(got.r, c.out.r);
    EXPECT_EQ(got.g, c.out.g);
    EXPECT_EQ(got.b, c.out.b);
  }
  // BT.709's pure red lies inside BT.2020's gamut: some green and blue join it there, and it
  // stays the brightest of the three.
  const Rgb8 red = ToPictureColour({255, 0, 0}, pq);
  EXPECT_GT(red.g, 0);
  EXPECT_GT(red.b, 0);
  EXPECT_GT(red.r, red.g);
  EXPECT_LT(red.r, 148);  // no channel beyond graphics white
}

}  // namespace
}  // namespace titlefx::studio

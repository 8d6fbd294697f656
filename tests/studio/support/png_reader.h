/* png_reader.h: reads a PNG (or any still FFmpeg decodes) into RGB bytes, for checking pixels. */
#ifndef TITLEFX_TESTS_STUDIO_PNG_READER_H
#define TITLEFX_TESTS_STUDIO_PNG_READER_H

#include <cstdint>
#include <string>
#include <vector>

namespace titlefx::studio::testing {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width * height * 3
  const uint8_t *at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Empty (width 0) when the file cannot be read.
Image ReadImage(const std::string &path);

// Pixels in the rectangle [x0, x1) x [y0, y1) whose colour lies within `tolerance` of (r, g, b).
int CountNear(const Image &image, int x0, int y0, int x1, int y1, int r, int g, int b, int tolerance);
// Pixels in the rectangle brighter than `level` in every channel.
int CountBrighter(const Image &image, int x0, int y0, int x1, int y1, int level);

}  // namespace titlefx::studio::testing

#endif

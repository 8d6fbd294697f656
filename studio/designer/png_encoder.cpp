#include "studio/designer/png_encoder.h"

#include <zlib.h>

#include <cstring>
#include <vector>

#include "studio/hosting/canvas.h"

namespace titlefx::studio {

namespace {

void PutBig32(std::string &out, uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
  out.append(bytes, 4);
}

void PutChunk(std::string &out, const char type[4], const std::string &data) {
  PutBig32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.append(type, 4);
  out += data;
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef *>(out.data() + start), static_cast<uInt>(out.size() - start));
  PutBig32(out, static_cast<uint32_t>(crc));
}

// One row of the world as R G B (A) bytes.
void ReadRow(const Canvas &canvas, int y, int width, bool alpha, uint8_t *row) {
  const uint8_t *src = canvas.base() + static_cast<size_t>(y) * static_cast<size_t>(canvas.rowBytes());
  const size_t step = alpha ? 4 : 3;
  if (canvas.format() == k32RGBAPixelFormat) {
    for (int x = 0; x < width; ++x) {
      uint8_t *d = row + static_cast<size_t>(x) * step;
      d[0] = src[4 * x];
      d[1] = src[4 * x + 1];
      d[2] = src[4 * x + 2];
      if (alpha) d[3] = 255;
    }
    return;
  }
  for (int x = 0; x < width; ++x) {
    uint32_t word;
    std::memcpy(&word, src + 4 * static_cast<size_t>(x), 4);
    uint8_t *d = row + static_cast<size_t>(x) * step;
    d[0] = static_cast<uint8_t>(word >> 16);
    d[1] = static_cast<uint8_t>(word >> 8);
    d[2] = static_cast<uint8_t>(word);
    if (alpha) d[3] = 255;
  }
}

}  // namespace

std::string EncodeWorldPng(GWorldPtr world) {
  Canvas canvas(world);
  if (!canvas.valid()) return {};
  const int width = canvas.bounds().right - canvas.bounds().left;
  const int height = canvas.bounds().bottom - canvas.bounds().top;
  if (width <= 0 || height <= 0) return {};
  const size_t stride = static_cast<size_t>(width) * 3;
  // Each row: its filter byte (2, "up": the difference from the row above), then its bytes.
  std::vector<uint8_t> raw((stride + 1) * static_cast<size_t>(height));
  std::vector<uint8_t> previous(stride, 0), current(stride);
  for (int y = 0; y < height; ++y) {
    ReadRow(canvas, y, width, false, current.data());
    uint8_t *out = raw.data() + static_cast<size_t>(y) * (stride + 1);
    out[0] = 2;
    for (size_t i = 0; i < stride; ++i) out[1 + i] = static_cast<uint8_t>(current[i] - previous[i]);
    previous.swap(current);
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef *>(packed.data()), &packedSize, raw.data(), static_cast<uLong>(raw.size()),
                Z_BEST_SPEED) != Z_OK) {
    return {};
  }
  packed.resize(packedSize);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  PutBig32(header, static_cast<uint32_t>(width));
  PutBig32(header, static_cast<uint32_t>(height));
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, adaptive filters, no interlace
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", std::string());
  return png;
}

std::string WorldRgba(GWorldPtr world, int *width, int *height) {
  Canvas canvas(world);
  *width = *height = 0;
  if (!canvas.valid()) return {};
  const int w = canvas.bounds().right - canvas.bounds().left;
  const int h = canvas.bounds().bottom - canvas.bounds().top;
  if (w <= 0 || h <= 0) return {};
  std::string out(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, '\0');
  for (int y = 0; y < h; ++y) {
    ReadRow(canvas, y, w, true, reinterpret_cast<uint8_t *>(out.data()) + static_cast<size_t>(y) * w * 4);
  }
  *width = w;
  *height = h;
  return out;
}

std::string RunLengthRgba(const std::string &rgba) {
  const size_t count = rgba.size() / 4;
  const char *pixels = rgba.data();
  auto same = [&](size_t a, size_t b) { return std::memcmp(pixels + 4 * a, pixels + 4 * b, 4) == 0; };
  std::string out;
  out.reserve(rgba.size() / 8 + 64);
  auto header = [&](uint32_t v) {
    const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    out.append(bytes, 4);
  };
  constexpr size_t kMinRun = 3;  // shorter repeats stay inside a literal
  constexpr size_t kMaxCount = 0x7FFFFFFF;
  size_t i = 0;
  while (i < count) {
    size_t run = 1;
    while (i + run < count && run < kMaxCount && same(i, i + run)) ++run;
    if (run >= kMinRun) {
      header(static_cast<uint32_t>(run));
      out.append(pixels + 4 * i, 4);
      i += run;
      continue;
    }
    // A literal, up to the next run worth its header.
    size_t end = i + run;
    while (end < count && end - i < kMaxCount) {
      if (end + kMinRun <= count && same(end, end + 1) && same(end, end + 2)) break;
      ++end;
    }
    header(0x80000000u | static_cast<uint32_t>(end - i));
    out.append(pixels + 4 * i, 4 * (end - i));
    i = end;
  }
  return out;
}

}  // namespace titlefx::studio

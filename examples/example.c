/*
 * example.c: one titlefx title drawn into a program's own picture and written as a PNG.
 *
 *   cc example.c $(pkg-config --cflags --libs titlefx) -o example
 *   ./example title.png [FRAME]
 *
 * The picture is a gradient the program paints itself, standing for a video frame; the title is
 * drawn over it at frame FRAME of the effect (its middle by default). The PNG is written
 * uncompressed with no library beyond the C library, to keep the example to titlefx alone.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <titlefx/titlefx.h>

enum { kWidth = 640, kHeight = 360 };

/* PNG: the signature, then chunks, each with a CRC-32 of its type and data. */
static uint32_t crc_table[256];

static void crc_init(void) {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[n] = c;
  }
}

static uint32_t crc_update(uint32_t crc, const uint8_t *data, size_t size) {
  for (size_t i = 0; i < size; ++i) crc = crc_table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

static void put32(uint8_t *at, uint32_t v) {
  at[0] = (uint8_t)(v >> 24);
  at[1] = (uint8_t)(v >> 16);
  at[2] = (uint8_t)(v >> 8);
  at[3] = (uint8_t)v;
}

static int write_chunk(FILE *f, const char *type, const uint8_t *data, uint32_t size) {
  uint8_t head[8];
  put32(head, size);
  memcpy(head + 4, type, 4);
  uint32_t crc = crc_update(0xFFFFFFFFu, head + 4, 4);
  crc = crc_update(crc, data, size) ^ 0xFFFFFFFFu;
  uint8_t tail[4];
  put32(tail, crc);
  return fwrite(head, 1, 8, f) == 8 && (size == 0 || fwrite(data, 1, size, f) == size) &&
         fwrite(tail, 1, 4, f) == 4;
}

/* RGBA pixels as an 8-bit RGBA PNG: each row behind a filter byte 0, the rows in a zlib stream
 * of stored (uncompressed) deflate blocks. */
static int write_png(const char *path, const uint8_t *rgba, int width, int height, size_t stride) {
  const size_t row = (size_t)width * 4 + 1;
  const size_t raw_size = row * (size_t)height;
  uint8_t *raw = malloc(raw_size);
  const size_t blocks = raw_size / 65535 + 1;
  const size_t z_size = 2 + raw_size + blocks * 5 + 4;
  uint8_t *z = malloc(z_size);
  if (raw == NULL || z == NULL) {
    free(raw);
    free(z);
    return 0;
  }
  for (int y = 0; y < height; ++y) {
    raw[row * (size_t)y] = 0;
    memcpy(raw + row * (size_t)y + 1, rgba + stride * (size_t)y, (size_t)width * 4);
  }
  size_t at = 0;
  z[at++] = 0x78; /* deflate, 32K window */
  z[at++] = 0x01;
  uint32_t a = 1, b = 0; /* Adler-32 of the raw rows */
  for (size_t done = 0; done < raw_size;) {
    const size_t n = raw_size - done < 65535 ? raw_size - done : 65535;
    z[at++] = done + n == raw_size ? 1 : 0; /* the last block, stored */
    z[at++] = (uint8_t)n;
    z[at++] = (uint8_t)(n >> 8);
    z[at++] = (uint8_t)~n;
    z[at++] = (uint8_t)(~n >> 8);
    memcpy(z + at, raw + done, n);
    for (size_t i = 0; i < n; ++i) {
      a = (a + raw[done + i]) % 65521;
      b = (b + a) % 65521;
    }
    at += n;
    done += n;
  }
  put32(z + at, (b << 16) | a);
  at += 4;

  uint8_t header[13];
  put32(header, (uint32_t)width);
  put32(header + 4, (uint32_t)height);
  header[8] = 8;  /* bits a channel */
  header[9] = 6;  /* RGBA */
  header[10] = 0; /* deflate */
  header[11] = 0; /* adaptive filters */
  header[12] = 0; /* no interlace */
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  FILE *f = fopen(path, "wb");
  int ok = f != NULL && fwrite(signature, 1, 8, f) == 8 && write_chunk(f, "IHDR", header, 13) &&
           write_chunk(f, "IDAT", z, (uint32_t)at) && write_chunk(f, "IEND", NULL, 0);
  if (f != NULL && fclose(f) != 0) ok = 0;
  free(raw);
  free(z);
  return ok;
}

int main(int argc, char **argv) {
  const char *out = argc > 1 ? argv[1] : "title.png";
  crc_init();

  char error[512];
  titlefx_effect *t = titlefx_open(NULL, error, sizeof error);
  if (t == NULL) {
    fprintf(stderr, "example: %s\n", error);
    return 1;
  }
  /* Any setting by its key, with the values a titlefx project file takes. */
  if (titlefx_set(t, "style", "2") != TITLEFX_OK || titlefx_set_text(t, "title", "Hello") != TITLEFX_OK ||
      titlefx_set_text(t, "subtitle", "from a C program") != TITLEFX_OK ||
      titlefx_set_text(t, "color", "#FFD040") != TITLEFX_OK) {
    fprintf(stderr, "example: %s\n", titlefx_error(t));
    titlefx_close(t);
    return 1;
  }
  int frames = 0;
  if (titlefx_length(t, &frames) != TITLEFX_OK) {
    fprintf(stderr, "example: %s\n", titlefx_error(t));
    titlefx_close(t);
    return 1;
  }
  const int frame = argc > 2 ? atoi(argv[2]) : frames / 2;

  /* The program's own picture: a gradient, standing for a video frame. */
  const size_t stride = (size_t)kWidth * 4;
  uint8_t *pixels = malloc(stride * kHeight);
  if (pixels == NULL) {
    titlefx_close(t);
    return 1;
  }
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t *p = pixels + stride * (size_t)y + (size_t)x * 4;
      p[0] = (uint8_t)(20 + x * 40 / kWidth);
      p[1] = (uint8_t)(30 + y * 60 / kHeight);
      p[2] = (uint8_t)(90 + x * 100 / kWidth);
      p[3] = 255;
    }
  }
  int rc = titlefx_draw(t, frame, pixels, kWidth, kHeight, (ptrdiff_t)stride, TITLEFX_RGBA, TITLEFX_OVER_PICTURE);
  if (rc != TITLEFX_OK) {
    fprintf(stderr, "example: %s\n", titlefx_error(t));
  } else if (!write_png(out, pixels, kWidth, kHeight, stride)) {
    fprintf(stderr, "example: cannot write %s\n", out);
    rc = 1;
  } else {
    printf("frame %d of %d written to %s\n", frame, frames, out);
  }
  free(pixels);
  titlefx_close(t);
  return rc == TITLEFX_OK ? 0 : 1;
}

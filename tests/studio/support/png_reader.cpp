/*
 * Decodes the first picture of a file's best video stream with FFmpeg, converts it to packed RGB
 * at its own size, and counts pixels that pass a colour test. ReadImage fills an Image, which the
 * two counters then scan without changing it. A file that yields no picture leaves the Image
 * empty, and both counters answer 0 for it.
 */
#include "tests/studio/support/png_reader.h"

#include <algorithm>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

namespace titlefx::studio::testing {

Image ReadImage(const std::string &path) {
  Image image;
  AVFormatContext *format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return image;
  // Stays null when no stream is found; the frees at the end accept that, so failures past the
  // open share one cleanup path.
  AVCodecContext *decoder = nullptr;
  AVPacket *packet = av_packet_alloc();
  AVFrame *frame = av_frame_alloc();
  const AVCodec *codec = nullptr;
  int stream = -1;
  if (avformat_find_stream_info(format, nullptr) >= 0 &&
      (stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0)) >= 0) {
    decoder = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder, format->streams[stream]->codecpar);
    if (avcodec_open2(decoder, codec, nullptr) >= 0) {
      bool got = false;
      while (!got && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(decoder, packet) >= 0 &&
            avcodec_receive_frame(decoder, frame) >= 0) {
          got = true;
        }
        av_packet_unref(packet);
      }
      // A null packet tells the decoder that input is over, which brings out a picture it was
      // still holding back when the packets ran out.
      if (!got && avcodec_send_packet(decoder, nullptr) >= 0 && avcodec_receive_frame(decoder, frame) >= 0) got = true;
      if (got) {
        SwsContext *sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                         frame->width, frame->height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr,
                                         nullptr);
        // swscale assumes BT.601 unless told otherwise, which would shift the colours of a BT.709
        // picture. Brightness 0 and 1 << 16 (1.0 in 16.16 fixed point) for contrast and saturation
        // leave the levels alone.
        if (frame->colorspace == AVCOL_SPC_BT709) {
          const int *coefficients = sws_getCoefficients(SWS_CS_ITU709);
          sws_setColorspaceDetails(sws, coefficients, frame->color_range == AVCOL_RANGE_JPEG, coefficients, 1, 0,
                                   1 << 16, 1 << 16);
        }
        image.width = frame->width;
        image.height = frame->height;
        image.rgb.resize(static_cast<size_t>(image.width) * image.height * 3);
        uint8_t *planes[1] = {image.rgb.data()};
        int strides[1] = {image.width * 3};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
        sws_freeContext(sws);
      }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&decoder);
  avformat_close_input(&format);
  return image;
}

// The rectangle is clipped to the image, so corners outside it are allowed. With r = 100 and
// tolerance 3, reds from 97 to 103 count.
int CountNear(const Image &image, int x0, int y0, int x1, int y1, int r, int g, int b, int tolerance) {
  int count = 0;
  for (int y = std::max(0, y0); y < std::min(y1, image.height); ++y) {
    for (int x = std::max(0, x0); x < std::min(x1, image.width); ++x) {
      const uint8_t *p = image.at(x, y);
      if (std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance) {
        ++count;
      }
    }
  }
  return count;
}

int CountBrighter(const Image &image, int x0, int y0, int x1, int y1, int level) {
  int count = 0;
  for (int y = std::max(0, y0); y < std::min(y1, image.height); ++y) {
    for (int x = std::max(0, x0); x < std::min(x1, image.width); ++x) {
      const uint8_t *p = image.at(x, y);
      if (p[0] > level && p[1] > level && p[2] > level) ++count;
    }
  }
  return count;
}

}  // namespace titlefx::studio::testing

#include "studio/media/media_libraries.h"

#include <dlfcn.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/macros.h>
}

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace titlefx::studio {
namespace {

enum Library { kFormatLibrary, kCodecLibrary, kLibraryCount };

// The sonames the host was built against: another major version has another interface.
constexpr const char *kLibraryNames[kLibraryCount] = {
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
};

// Every function of the two libraries the host calls.
#define TITLEFX_MEDIA_FUNCTIONS(X)                    \
  X(kFormatLibrary, av_find_best_stream)              \
  X(kFormatLibrary, av_guess_format)                  \
  X(kFormatLibrary, av_guess_frame_rate)              \
  X(kFormatLibrary, av_guess_sample_aspect_ratio)     \
  X(kFormatLibrary, av_interleaved_write_frame)       \
  X(kFormatLibrary, av_read_frame)                    \
  X(kFormatLibrary, av_seek_frame)                    \
  X(kFormatLibrary, av_write_trailer)                 \
  X(kFormatLibrary, avformat_alloc_context)          \
  X(kFormatLibrary, avformat_alloc_output_context2)   \
  X(kFormatLibrary, avformat_close_input)             \
  X(kFormatLibrary, avformat_find_stream_info)        \
  X(kFormatLibrary, avformat_free_context)            \
  X(kFormatLibrary, avformat_index_get_entry_from_timestamp) \
  X(kFormatLibrary, avformat_new_stream)              \
  X(kFormatLibrary, avformat_open_input)              \
  X(kFormatLibrary, avformat_query_codec)             \
  X(kFormatLibrary, av_stream_get_side_data)          \
  X(kFormatLibrary, avformat_seek_file)               \
  X(kFormatLibrary, avformat_write_header)            \
  X(kFormatLibrary, avio_alloc_context)               \
  X(kFormatLibrary, avio_closep)                      \
  X(kFormatLibrary, avio_context_free)                \
  X(kFormatLibrary, avio_open)                        \
  X(kCodecLibrary, av_new_packet)                     \
  X(kCodecLibrary, av_packet_alloc)                   \
  X(kCodecLibrary, av_packet_move_ref)                \
  X(kCodecLibrary, avcodec_descriptor_get_by_name)    \
  X(kCodecLibrary, av_packet_free)                    \
  X(kCodecLibrary, av_packet_ref)                     \
  X(kCodecLibrary, av_packet_copy_props)              \
  X(kCodecLibrary, av_packet_rescale_ts)              \
  X(kCodecLibrary, av_packet_unref)                   \
  X(kCodecLibrary, avcodec_alloc_context3)            \
  X(kCodecLibrary, avcodec_find_best_pix_fmt_of_list) \
  X(kCodecLibrary, avcodec_find_decoder)              \
  X(kCodecLibrary, avcodec_find_encoder)              \
  X(kCodecLibrary, avcodec_find_encoder_by_name)      \
  X(kCodecLibrary, avcodec_flush_buffers)             \
  X(kCodecLibrary, avcodec_free_context)              \
  X(kCodecLibrary, avcodec_get_name)                  \
  X(kCodecLibrary, avcodec_open2)                     \
  X(kCodecLibrary, avcodec_parameters_from_context)   \
  X(kCodecLibrary, avcodec_parameters_copy)           \
  X(kCodecLibrary, avcodec_parameters_to_context)     \
  X(kCodecLibrary, avcodec_receive_frame)             \
  X(kCodecLibrary, avcodec_receive_packet)            \
  X(kCodecLibrary, avcodec_send_frame)                \
  X(kCodecLibrary, avcodec_send_packet)

enum Function {
#define TITLEFX_MEDIA_ENUM(library, name) kFn_##name,
  TITLEFX_MEDIA_FUNCTIONS(TITLEFX_MEDIA_ENUM)
#undef TITLEFX_MEDIA_ENUM
  kFunctionCount
};

struct FunctionName {
  Library library;
  const char *name;
};

constexpr FunctionName kFunctionNames[kFunctionCount] = {
#define TITLEFX_MEDIA_NAME(library, name) {library, #name},
    TITLEFX_MEDIA_FUNCTIONS(TITLEFX_MEDIA_NAME)
#undef TITLEFX_MEDIA_NAME
};

class Loader {
 public:
  ~Loader() {
    if (thread_.joinable()) thread_.join();
  }

  void Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_) return;
    started_ = true;
    thread_ = std::thread([this] { Finish(Load()); });
  }

  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!started_) return;
    loaded_.wait(lock, [this] { return finished_; });
  }

  Status Require() {
    if (ready_.load(std::memory_order_acquire)) return Status::Ok();
    std::unique_lock<std::mutex> lock(mutex_);
    if (!started_) {
      // Nobody began the loading: it happens here and now.
      started_ = true;
      lock.unlock();
      Finish(Load());
      lock.lock();
    }
    loaded_.wait(lock, [this] { return finished_; });
    return status_;
  }

  void *Address(Function f) {
    if (!ready_.load(std::memory_order_acquire)) {
      Status s = Require();
      if (!s.ok()) {
        // Every way into media code asks first; reaching here means one did not.
        std::fprintf(stderr, "titlefx: %s\n", s.message.c_str());
        std::abort();
      }
    }
    return functions_[f];
  }

 private:
  Status Load() {
    void *handles[kLibraryCount] = {};
    for (int i = 0; i < kLibraryCount; ++i) {
      handles[i] = dlopen(kLibraryNames[i], RTLD_LAZY | RTLD_LOCAL);
      if (handles[i] == nullptr) {
        const char *why = dlerror();
        return Status::Error(std::string("cannot load FFmpeg's ") + kLibraryNames[i] + ": " +
                             (why != nullptr ? why : "not found") + " (make deps installs it)");
      }
    }
    for (int f = 0; f < kFunctionCount; ++f) {
      const FunctionName &fn = kFunctionNames[f];
      void *address = dlsym(handles[fn.library], fn.name);
      if (address == nullptr) {
        return Status::Error(std::string("FFmpeg's ") + kLibraryNames[fn.library] + " has no " +
                             fn.name + ": another FFmpeg than the one titlefx was built with");
      }
      functions_[f] = address;
    }
    return Status::Ok();
  }

  void Finish(Status status) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      status_ = std::move(status);
      finished_ = true;
      if (status_.ok()) ready_.store(true, std::memory_order_release);
    }
    loaded_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable loaded_;
  bool started_ = false;
  bool finished_ = false;
  Status status_;
  std::thread thread_;
  std::atomic<bool> ready_{false};
  void *functions_[kFunctionCount] = {};
};

Loader &TheLoader() {
  static Loader loader;
  return loader;
}

template <typename Fn>
Fn Resolve(Function f) {
  return reinterpret_cast<Fn>(TheLoader().Address(f));
}

}  // namespace

void StartLoadingMediaLibraries() { TheLoader().Start(); }

void FinishLoadingMediaLibraries() { TheLoader().Wait(); }

Status RequireMediaLibraries() { return TheLoader().Require(); }

}  // namespace titlefx::studio

// The forwarders: each is the library's own declaration, so a signature that drifted from the
// headers fails to compile.
using titlefx::studio::Resolve;

#define TITLEFX_FORWARD(result, name, params, args) \
  result name params { return Resolve<result(*) params>(titlefx::studio::kFn_##name) args; }

extern "C" {

TITLEFX_FORWARD(int, av_find_best_stream,
                (AVFormatContext * ic, enum AVMediaType type, int wanted, int related,
                 const AVCodec **decoder, int flags),
                (ic, type, wanted, related, decoder, flags))
TITLEFX_FORWARD(const AVOutputFormat *, av_guess_format,
                (const char *shortName, const char *filename, const char *mimeType),
                (shortName, filename, mimeType))
TITLEFX_FORWARD(AVRational, av_guess_frame_rate, (AVFormatContext * ctx, AVStream *stream, AVFrame *frame),
                (ctx, stream, frame))
TITLEFX_FORWARD(AVRational, av_guess_sample_aspect_ratio,
                (AVFormatContext * format, AVStream *stream, AVFrame *frame), (format, stream, frame))
TITLEFX_FORWARD(int, av_interleaved_write_frame, (AVFormatContext * s, AVPacket *pkt), (s, pkt))
TITLEFX_FORWARD(int, av_read_frame, (AVFormatContext * s, AVPacket *pkt), (s, pkt))
TITLEFX_FORWARD(int, av_seek_frame, (AVFormatContext * s, int stream, int64_t timestamp, int flags),
                (s, stream, timestamp, flags))
TITLEFX_FORWARD(int, av_write_trailer, (AVFormatContext * s), (s))
TITLEFX_FORWARD(AVFormatContext *, avformat_alloc_context, (void), ())
TITLEFX_FORWARD(int, avformat_alloc_output_context2,
                (AVFormatContext * *ctx, const AVOutputFormat *oformat, const char *formatName,
                 const char *filename),
                (ctx, oformat, formatName, filename))
TITLEFX_FORWARD(void, avformat_close_input, (AVFormatContext * *s), (s))
TITLEFX_FORWARD(int, avformat_find_stream_info, (AVFormatContext * ic, AVDictionary **options), (ic, options))
TITLEFX_FORWARD(void, avformat_free_context, (AVFormatContext * s), (s))
TITLEFX_FORWARD(const AVIndexEntry *, avformat_index_get_entry_from_timestamp,
                (AVStream * st, int64_t wanted, int flags), (st, wanted, flags))
TITLEFX_FORWARD(AVStream *, avformat_new_stream, (AVFormatContext * s, const AVCodec *c), (s, c))
TITLEFX_FORWARD(int, avformat_open_input,
                (AVFormatContext * *ps, const char *url, const AVInputFormat *fmt, AVDictionary **options),
                (ps, url, fmt, options))
TITLEFX_FORWARD(int, avformat_query_codec, (const AVOutputFormat *ofmt, enum AVCodecID id, int compliance),
                (ofmt, id, compliance))
TITLEFX_FORWARD(uint8_t *, av_stream_get_side_data,
                (const AVStream *stream, enum AVPacketSideDataType type, size_t *size), (stream, type, size))
TITLEFX_FORWARD(int, avformat_seek_file,
                (AVFormatContext * s, int stream, int64_t minTs, int64_t ts, int64_t maxTs, int flags),
                (s, stream, minTs, ts, maxTs, flags))
TITLEFX_FORWARD(int, avformat_write_header, (AVFormatContext * s, AVDictionary **options), (s, options))
TITLEFX_FORWARD(AVIOContext *, avio_alloc_context,
                (unsigned char *buffer, int bufferSize, int writeFlag, void *opaque,
                 int (*readPacket)(void *opaque, uint8_t *buf, int bufSize),
                 int (*writePacket)(void *opaque, uint8_t *buf, int bufSize),
                 int64_t (*seek)(void *opaque, int64_t offset, int whence)),
                (buffer, bufferSize, writeFlag, opaque, readPacket, writePacket, seek))
TITLEFX_FORWARD(int, avio_closep, (AVIOContext * *s), (s))
TITLEFX_FORWARD(void, avio_context_free, (AVIOContext * *s), (s))
TITLEFX_FORWARD(int, avio_open, (AVIOContext * *s, const char *url, int flags), (s, url, flags))

TITLEFX_FORWARD(int, av_new_packet, (AVPacket * pkt, int size), (pkt, size))
TITLEFX_FORWARD(AVPacket *, av_packet_alloc, (void), ())
TITLEFX_FORWARD(void, av_packet_move_ref, (AVPacket * dst, AVPacket *src), (dst, src))
TITLEFX_FORWARD(const AVCodecDescriptor *, avcodec_descriptor_get_by_name, (const char *name), (name))
TITLEFX_FORWARD(void, av_packet_free, (AVPacket * *pkt), (pkt))
TITLEFX_FORWARD(int, av_packet_ref, (AVPacket * dst, const AVPacket *src), (dst, src))
TITLEFX_FORWARD(int, av_packet_copy_props, (AVPacket * dst, const AVPacket *src), (dst, src))
TITLEFX_FORWARD(void, av_packet_rescale_ts, (AVPacket * pkt, AVRational from, AVRational to), (pkt, from, to))
TITLEFX_FORWARD(void, av_packet_unref, (AVPacket * pkt), (pkt))
TITLEFX_FORWARD(AVCodecContext *, avcodec_alloc_context3, (const AVCodec *codec), (codec))
TITLEFX_FORWARD(enum AVPixelFormat, avcodec_find_best_pix_fmt_of_list,
                (const enum AVPixelFormat *list, enum AVPixelFormat source, int hasAlpha, int *loss),
                (list, source, hasAlpha, loss))
TITLEFX_FORWARD(const AVCodec *, avcodec_find_decoder, (enum AVCodecID id), (id))
TITLEFX_FORWARD(const AVCodec *, avcodec_find_encoder, (enum AVCodecID id), (id))
TITLEFX_FORWARD(const AVCodec *, avcodec_find_encoder_by_name, (const char *name), (name))
TITLEFX_FORWARD(void, avcodec_flush_buffers, (AVCodecContext * avctx), (avctx))
TITLEFX_FORWARD(void, avcodec_free_context, (AVCodecContext * *avctx), (avctx))
TITLEFX_FORWARD(const char *, avcodec_get_name, (enum AVCodecID id), (id))
TITLEFX_FORWARD(int, avcodec_open2, (AVCodecContext * avctx, const AVCodec *codec, AVDictionary **options),
                (avctx, codec, options))
TITLEFX_FORWARD(int, avcodec_parameters_copy, (AVCodecParameters * dst, const AVCodecParameters *src), (dst, src))
TITLEFX_FORWARD(int, avcodec_parameters_from_context, (AVCodecParameters * par, const AVCodecContext *codec),
                (par, codec))
TITLEFX_FORWARD(int, avcodec_parameters_to_context, (AVCodecContext * codec, const AVCodecParameters *par),
                (codec, par))
TITLEFX_FORWARD(int, avcodec_receive_frame, (AVCodecContext * avctx, AVFrame *frame), (avctx, frame))
TITLEFX_FORWARD(int, avcodec_receive_packet, (AVCodecContext * avctx, AVPacket *avpkt), (avctx, avpkt))
TITLEFX_FORWARD(int, avcodec_send_frame, (AVCodecContext * avctx, const AVFrame *frame), (avctx, frame))
TITLEFX_FORWARD(int, avcodec_send_packet, (AVCodecContext * avctx, const AVPacket *avpkt), (avctx, avpkt))

}  // extern "C"

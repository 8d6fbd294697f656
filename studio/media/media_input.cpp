#include "studio/media/media_input.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace titlefx::studio {
namespace {

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

std::mutex gMemoryMutex;
std::map<std::string, Bytes> &MemoryClips() {
  static std::map<std::string, Bytes> clips;
  return clips;
}

// One reader's place in the bytes.
struct MemoryReader {
  Bytes bytes;
  int64_t position = 0;
};

int ReadMemory(void *opaque, uint8_t *buffer, int size) {
  auto *reader = static_cast<MemoryReader *>(opaque);
  const int64_t total = static_cast<int64_t>(reader->bytes->size());
  if (size <= 0) return 0;
  if (reader->position >= total) return AVERROR_EOF;
  const int64_t n = std::min<int64_t>(size, total - reader->position);
  std::memcpy(buffer, reader->bytes->data() + reader->position, static_cast<size_t>(n));
  reader->position += n;
  return static_cast<int>(n);
}

int64_t SeekMemory(void *opaque, int64_t offset, int whence) {
  auto *reader = static_cast<MemoryReader *>(opaque);
  const int64_t total = static_cast<int64_t>(reader->bytes->size());
  if (whence & AVSEEK_SIZE) return total;
  int64_t base = 0;
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = reader->position; break;
    case SEEK_END: base = total; break;
    default: return AVERROR(EINVAL);
  }
  // Offsets come from the file's own fields: any value, never an overflow here.
  if ((offset > 0 && base > INT64_MAX - offset) || (offset < 0 && base + offset < 0)) return AVERROR(EINVAL);
  reader->position = base + offset;
  return reader->position;
}

constexpr int kBufferSize = 32 * 1024;

}  // namespace

void ServeClipFromMemory(const std::string &name, Bytes bytes) {
  std::lock_guard<std::mutex> lock(gMemoryMutex);
  if (bytes) {
    MemoryClips()[name] = std::move(bytes);
  } else {
    MemoryClips().erase(name);
  }
}

int OpenClipInput(AVFormatContext **format, const std::string &path) {
  Bytes bytes;
  if (path.rfind(kMemoryClipPrefix, 0) == 0) {
    std::lock_guard<std::mutex> lock(gMemoryMutex);
    auto found = MemoryClips().find(path);
    if (found != MemoryClips().end()) bytes = found->second;
  }
  if (!bytes) return avformat_open_input(format, path.c_str(), nullptr, nullptr);

  auto *reader = new (std::nothrow) MemoryReader{bytes, 0};
  auto *buffer = static_cast<unsigned char *>(av_malloc(kBufferSize));
  AVIOContext *io = reader && buffer ? avio_alloc_context(buffer, kBufferSize, 0, reader, ReadMemory, nullptr,
                                                          SeekMemory)
                                     : nullptr;
  AVFormatContext *context = io ? avformat_alloc_context() : nullptr;
  if (context == nullptr) {
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    } else {
      av_free(buffer);
    }
    delete reader;
    return AVERROR(ENOMEM);
  }
  context->pb = io;
  // On failure FFmpeg frees the context but leaves an I/O context it did not make.
  const int r = avformat_open_input(&context, path.c_str(), nullptr, nullptr);
  if (r < 0) {
    av_freep(&io->buffer);
    avio_context_free(&io);
    delete reader;
    *format = nullptr;
    return r;
  }
  *format = context;
  return 0;
}

void CloseClipInput(AVFormatContext **format) {
  if (format == nullptr || *format == nullptr) return;
  AVIOContext *io = (*format)->pb;
  const bool ours = io != nullptr && ((*format)->flags & AVFMT_FLAG_CUSTOM_IO) && io->read_packet == ReadMemory;
  avformat_close_input(format);
  if (!ours) return;
  delete static_cast<MemoryReader *>(io->opaque);
  av_freep(&io->buffer);
  avio_context_free(&io);
}

}  // namespace titlefx::studio

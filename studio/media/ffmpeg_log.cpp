#include "studio/media/ffmpeg_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace titlefx::studio {

namespace {

thread_local std::string tPending;    // a line said in pieces, until its end
thread_local std::string tLastError;  // the last whole error line

// Whether a line comes from an encoder that is a library of its own (libx264, libx265,
// libvpx, ...): their chatter is theirs to give, and their warnings the user's to read. FFmpeg's
// own encoders and everything else speak through the step that failed.
bool FromLibraryEncoder(void *object, std::string *name) {
  if (object == nullptr) return false;
  const AVClass *cls = *static_cast<const AVClass *const *>(object);
  if (cls == nullptr) return false;
  const AVCodec *codec = nullptr;
  if (std::strcmp(cls->class_name, "AVCodecContext") == 0) {
    codec = static_cast<const AVCodecContext *>(object)->codec;
  }
  if (codec == nullptr) return false;
  const AVClassCategory category = cls->get_category != nullptr ? cls->get_category(object) : cls->category;
  if (category != AV_CLASS_CATEGORY_ENCODER) return false;
  *name = codec->name;
  return name->rfind("lib", 0) == 0;
}

extern "C" void SortLogLine(void *object, int level, const char *format, va_list arguments) {
  if (level > AV_LOG_WARNING) return;
  char piece[1024];
  std::vsnprintf(piece, sizeof piece, format, arguments);
  tPending += piece;
  if (tPending.empty() || tPending.back() != '\n') return;
  std::string line = std::move(tPending);
  tPending.clear();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.empty()) return;
  if (level <= AV_LOG_ERROR) tLastError = line;
  std::string encoder;
  if (FromLibraryEncoder(object, &encoder)) std::fprintf(stderr, "titlefx: %s: %s\n", encoder.c_str(), line.c_str());
}

}  // namespace

void RouteFfmpegLog() {
  av_log_set_level(AV_LOG_WARNING);
  av_log_set_callback(SortLogLine);
}

std::string TakeFfmpegError() {
  std::string last = std::move(tLastError);
  tLastError.clear();
  return last;
}

}  // namespace titlefx::studio

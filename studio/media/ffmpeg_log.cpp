#include "studio/media/ffmpeg_log.h"

#include <cstdarg>
#include <cstdio>

extern "C" {
#include <libavutil/log.h>
}

namespace titlefx::studio {

namespace {

thread_local std::string tPending;    // a line said in pieces, until its end
thread_local std::string tLastError;  // the last whole error line

bool FromEncoder(void *object) {
  if (object == nullptr) return false;
  const AVClass *cls = *static_cast<const AVClass *const *>(object);
  if (cls == nullptr) return false;
  const AVClassCategory category = cls->get_category != nullptr ? cls->get_category(object) : cls->category;
  return category == AV_CLASS_CATEGORY_ENCODER;
}

const char *NameOf(void *object) {
  const AVClass *cls = *static_cast<const AVClass *const *>(object);
  return cls->item_name != nullptr ? cls->item_name(object) : "encoder";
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
  if (FromEncoder(object)) std::fprintf(stderr, "titlefx: %s: %s\n", NameOf(object), line.c_str());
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

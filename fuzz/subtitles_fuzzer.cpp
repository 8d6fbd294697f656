// subtitles_fuzzer.cpp: the libFuzzer entry for the subtitle reader. The first byte of each
// input chooses the name the file is read under (.srt, .vtt or neither), the rest are its bytes:
// any encoding mark, any line ends, any markup, times and lengths. A file is either refused with
// a message naming it, or read into cues that keep every promise the reader makes (times in
// order within a cue, texts of at most what a title holds and whole UTF-8 characters); the
// cues then become a list of titles, fitted and placed against a stand-in for the bundle's
// lengths. Nothing may crash, read outside its buffers or grow without bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "studio/hosting/settings.h"
#include "studio/hosting/subtitles.h"
#include "studio/hosting/title_list.h"

namespace {

using titlefx::studio::kMaxTextBytes;
using titlefx::studio::Settings;
using titlefx::studio::Status;

bool WholeUtf8(const std::string &s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// The lower third's lengths: 10 to 300 frames by the speed, whatever the hang.
Status StandInLengths(const Settings &settings, int32_t *frames) {
  *frames = static_cast<int32_t>(settings.speed * 290.0f + 10.0f);
  return Status::Ok();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  static const char *const kNames[] = {"cues.srt", "cues.vtt", "cues.txt"};
  const std::string name = kNames[data[0] % 3];
  const std::string_view bytes(reinterpret_cast<const char *>(data + 1), size - 1);
  titlefx::studio::SubtitleFile file;
  const Status read = titlefx::studio::ParseSubtitles(name, bytes, &file);
  if (!read.ok()) {
    if (read.message.rfind(name, 0) != 0 || !file.cues.empty()) std::abort();
    return 0;
  }
  if (file.cues.empty() || file.cues.size() > titlefx::studio::kMaxSubtitleCues) std::abort();
  int previousLine = 0;
  for (const auto &cue : file.cues) {
    if (cue.endMs < cue.startMs || cue.startMs < 0 || cue.line <= previousLine) std::abort();
    if (cue.title.size() > kMaxTextBytes || cue.subtitle.size() > kMaxTextBytes) std::abort();
    if (!WholeUtf8(cue.title) || !WholeUtf8(cue.subtitle)) std::abort();
    if (cue.title.empty() && cue.subtitle.empty()) std::abort();
    previousLine = cue.line;
  }
  Settings defaults;
  defaults.style = 4;
  defaults.fps = {30000, 1001};
  titlefx::studio::TitleList list;
  Status s = titlefx::studio::TitlesFromCues(file, name, defaults, &list.items, &list.notes);
  if (s.ok()) s = titlefx::studio::MeasureAndPlaceTitles(StandInLengths, -1, "", &list);
  if (s.ok()) {
    for (const auto &item : list.items) {
      if (item.length < 10 || item.length > 300 || item.start < 0) std::abort();
    }
  }
  return 0;
}

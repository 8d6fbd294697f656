/*
 * subtitles.h: subtitle files (SubRip .srt, WebVTT .vtt) read as cues for titles.
 *
 * A cue is a span of time and its text: the first line becomes a title, the lines after it the
 * subtitle (joined by spaces). The reader takes UTF-8 with or without a byte-order mark, UTF-16
 * with one, and any of LF, CRLF and CR line ends; other bytes that are not text are refused.
 * Styling (SubRip's <i>, <b>, <u>, <font ...> and {\...} overrides; WebVTT's cue settings, voice
 * and class spans, STYLE and REGION blocks) is read and left out, its text kept, and noted once.
 * A text longer than a title can hold (kMaxTextBytes) is cut at a character's end, noted once.
 *
 * A malformed file (a time that does not parse, a cue that ends before it starts, a missing
 * blank line between cues, a cue with no text) is refused with the file, the line and what is
 * wrong.
 */
#ifndef TITLEFX_STUDIO_SUBTITLES_H
#define TITLEFX_STUDIO_SUBTITLES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "studio/hosting/text_file.h"
#include "studio/hosting/status.h"

namespace titlefx::studio {

struct SubtitleCue {
  int64_t startMs = 0;
  int64_t endMs = 0;
  std::string title;
  std::string subtitle;
  int line = 0;  // the line of the cue's times, from 1
};

struct SubtitleFile {
  std::vector<SubtitleCue> cues;
  std::vector<std::string> notes;  // what was left out or cut, a line each
};

// Limits beyond which a file is refused rather than read.
constexpr size_t kMaxSubtitleFileBytes = kSubtitleFileRule.maxBytes;
constexpr size_t kMaxSubtitleCues = 100000;

// Parses the bytes of a subtitle file; `name` names it in messages and, ending in .vtt, asks for
// WebVTT (a file starting with WEBVTT is read as WebVTT whatever its name).
Status ParseSubtitles(const std::string &name, std::string_view bytes, SubtitleFile *out);

// Reads and parses a subtitle file: a regular file of at most kMaxSubtitleFileBytes.
Status ReadSubtitleFile(const std::string &path, SubtitleFile *out);

}  // namespace titlefx::studio

#endif

/*
 * text_file.h: reading a whole file the command takes as text or settings, within bounds.
 *
 * A file named by a user may be anything: a device that never ends (/dev/zero), a named pipe
 * nobody writes, a socket, a folder, or a file far larger than any project. ReadTextFile reads
 * only regular files (and standard input, for "-", where the caller allows it), never blocks on
 * opening, and refuses in one line anything above the size its kind may hold, before reading it
 * whole. Each kind of file the command reads has one rule below: what to call it in messages and
 * how large it may be.
 */
#ifndef TITLEFX_STUDIO_TEXT_FILE_H
#define TITLEFX_STUDIO_TEXT_FILE_H

#include <cstddef>
#include <string>

#include "studio/hosting/status.h"

namespace titlefx::studio {

struct TextFileRule {
  const char *what;        // as messages name it: "the project file"
  size_t maxBytes;         // larger files are refused
  bool standardInput;      // "-" reads standard input
};

// A JSON project: settings and up to a thousand pairs of texts fit many times over.
inline constexpr TextFileRule kProjectFileRule = {"the project file", size_t{16} << 20, true};
// A SubRip or WebVTT file: an evening's film is well under a megabyte of cues.
inline constexpr TextFileRule kSubtitleFileRule = {"the subtitle file", size_t{64} << 20, false};
// A batch's table (CSV or JSON Lines): rows of settings and texts.
inline constexpr TextFileRule kBatchTableRule = {"the table", size_t{64} << 20, false};

// The file's bytes into *text. Refusals (code kHostParamError) are one line: "cannot read the
// project file PATH: it is a named pipe, not a file", "...: it is 17.2 MB, more than the 16 MB
// limit for the project file". An empty file reads as an empty text: what that means is the
// caller's to say.
Status ReadTextFile(const std::string &path, const TextFileRule &rule, std::string *text);

}  // namespace titlefx::studio

#endif

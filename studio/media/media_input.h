/*
 * media_input.h: where a clip's bytes come from when FFmpeg opens it for reading.
 *
 * A clip is a file by its path, or bytes held in memory under a name "memory://NAME", served to
 * FFmpeg through an I/O context of the host's own: a fuzzer or a test hands the host any bytes as
 * a clip without writing a file. Every handle on the clip (its pictures, its sound, the scan that
 * counts its frames) reads the same bytes with a position of its own.
 *
 * OpenClipInput and CloseClipInput stand for avformat_open_input and avformat_close_input on
 * clips; a context opened by one is closed by the other.
 */
#ifndef TITLEFX_STUDIO_MEDIA_INPUT_H
#define TITLEFX_STUDIO_MEDIA_INPUT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVFormatContext;

namespace titlefx::studio {

inline constexpr const char *kMemoryClipPrefix = "memory://";

// Serves `bytes` as the clip `name` (which starts with kMemoryClipPrefix) until it is served
// again or withdrawn with null. Handles already open keep the bytes they opened.
void ServeClipFromMemory(const std::string &name, std::shared_ptr<const std::vector<uint8_t>> bytes);

// As avformat_open_input(format, path, nullptr, nullptr): an FFmpeg error code below 0, or 0.
int OpenClipInput(AVFormatContext **format, const std::string &path);
// As avformat_close_input; also frees the host's own I/O context of a memory clip.
void CloseClipInput(AVFormatContext **format);

}  // namespace titlefx::studio

#endif

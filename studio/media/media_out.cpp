#include "studio/media/media_out.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <zlib.h>
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "studio/media/output_file.h"

namespace titlefx::studio {

namespace {

// Only `s` is folded to lower case, so `suffix` must be given in lower case: "A.PNG" matches
// ".png". The folding is ASCII only and does not depend on the locale.
bool EndsWith(const std::string &s, const char *suffix) {
  const size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = s[s.size() - n + i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (a != suffix[i]) return false;
  }
  return true;
}


}  // namespace

namespace {

// Rows may be padded but not short: at 4 bytes a pixel, a width of 1920 needs rowBytes of at least
// 7680.
Status CheckFrame(const OutputFrame &frame, const VideoFormat &format) {
  if (frame.pixels == nullptr || frame.width != format.width || frame.height != format.height ||
      frame.rowBytes < frame.width * 4) {
    return Status::Error("a frame of the wrong size reached the output", kHostInternalError);
  }
  return Status::Ok();
}

// The digest of a frame's pixels, row by row.
XXH128_hash_t FrameDigest(const OutputFrame &frame) {
  XXH3_state_t state;
  XXH3_128bits_reset(&state);
  for (int y = 0; y < frame.height; ++y) {
    XXH3_128bits_update(&state, static_cast<const uint8_t *>(frame.pixels) + static_cast<size_t>(y) * frame.rowBytes,
                        static_cast<size_t>(frame.width) * 4);
  }
  return XXH3_128bits_digest(&state);
}

// Rows of a PNG image in deflate segments that each stand alone: every segment ends with a full
// flush (byte-aligned, the window forgotten), so that the segment for a run of empty rows (all
// bytes 0: nothing drawn, transparent or black) is the same bytes wherever it stands, and is made
// once a thread and a row length, for runs of 1, 2, 4, ... rows. Only rows with something in them
// are deflated image by image.
class PngRows {
 public:
  PngRows() = default;
  ~PngRows() {
    if (started_) deflateEnd(&stream_);
  }
  PngRows(const PngRows &) = delete;
  PngRows &operator=(const PngRows &) = delete;

  // Appends the zlib stream of `rows` (height rows of rowLength bytes, each with its filter byte)
  // to `out`; false when zlib fails.
  // `blank` flags the empty rows (all their bytes 0, which `rows` need not hold).
  bool Deflate(const uint8_t *rows, size_t rowLength, int height, const std::vector<uint8_t> &blankRows,
               const std::vector<uint8_t> &empty, std::vector<uint8_t> *out) {
    if (!Start()) return false;
    if (rowLength != rowLength_) {
      runs_.clear();
      rowLength_ = rowLength;
    }
    out->push_back(0x78);  // deflate, 32K window, fastest: 0x7801 is a multiple of 31
    out->push_back(0x01);
    uLong adler = adler32(0L, Z_NULL, 0);
    int y = 0;
    while (y < height) {
      int end = y;
      const bool blank = blankRows[static_cast<size_t>(y)] != 0;
      while (end < height && (blankRows[static_cast<size_t>(end)] != 0) == blank) ++end;
      const size_t bytes = static_cast<size_t>(end - y) * rowLength;
      if (blank) {
        for (int left = end - y, power = 0; left > 0; left >>= 1, ++power) {
          if ((left & 1) == 0) continue;
          const Run *run = RunOf(power, empty);
          if (run == nullptr) return false;
          out->insert(out->end(), run->bytes.begin(), run->bytes.end());
          adler = adler32_combine(adler, run->adler, static_cast<z_off_t>(rowLength << power));
        }
      } else {
        const uint8_t *from = rows + static_cast<size_t>(y) * rowLength;
        if (!Segment(from, bytes, out)) return false;
        adler = adler32_z(adler, from, bytes);
      }
      y = end;
    }
    out->push_back(0x03);  // the last block: final, fixed codes, nothing but its end
    out->push_back(0x00);
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(adler >> shift));
    return true;
  }

 private:
  struct Run {
    std::vector<uint8_t> bytes;  // the deflate segment of 2^power empty rows
    uLong adler = 0;             // the Adler-32 of those rows alone
  };

  bool Start() {
    if (started_) return true;
    std::memset(&stream_, 0, sizeof stream_);
    started_ = deflateInit2(&stream_, kPngDeflateLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    return started_;
  }

  // One segment of `size` bytes, full-flushed, onto `out`.
  bool Segment(const uint8_t *data, size_t size, std::vector<uint8_t> *out) {
    if (deflateReset(&stream_) != Z_OK) return false;
    while (size > 0) {
      const uInt chunk = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
      if (!Feed(data, chunk, Z_NO_FLUSH, out)) return false;
      data += chunk;
      size -= chunk;
    }
    return Feed(nullptr, 0, Z_FULL_FLUSH, out);
  }

  bool Feed(const uint8_t *data, uInt size, int flush, std::vector<uint8_t> *out) {
    stream_.next_in = const_cast<Bytef *>(data);
    stream_.avail_in = size;
    do {
      const size_t at = out->size();
      const size_t room = deflateBound(&stream_, stream_.avail_in) + 64;
      out->resize(at + room);
      stream_.next_out = out->data() + at;
      stream_.avail_out = static_cast<uInt>(room);
      const int result = deflate(&stream_, flush);
      out->resize(at + (room - stream_.avail_out));
      if (result == Z_STREAM_ERROR) return false;
    } while (stream_.avail_in > 0 || stream_.avail_out == 0);
    return true;
  }

  const Run *RunOf(int power, const std::vector<uint8_t> &empty) {
    if (power >= 31) return nullptr;
    if (runs_.size() <= static_cast<size_t>(power)) runs_.resize(static_cast<size_t>(power) + 1);
    Run &run = runs_[static_cast<size_t>(power)];
    if (!run.bytes.empty()) return &run;
    if (deflateReset(&stream_) != Z_OK) return nullptr;
    run.adler = adler32(0L, Z_NULL, 0);
    for (size_t row = 0; row < (size_t{1} << power); ++row) {
      if (!Feed(empty.data(), static_cast<uInt>(empty.size()), Z_NO_FLUSH, &run.bytes)) return nullptr;
      run.adler = adler32_z(run.adler, empty.data(), empty.size());
    }
    if (!Feed(nullptr, 0, Z_FULL_FLUSH, &run.bytes)) return nullptr;
    return &run;
  }

  z_stream stream_{};
  bool started_ = false;
  size_t rowLength_ = 0;
  std::vector<Run> runs_;
};

// What one thread keeps from one PNG to the next: the deflater, its empty runs and the buffers,
// so that a batch of stills pays for them once a thread.
struct PngScratch {
  PngRows deflater;
  std::vector<uint8_t> rows;   // the image's rows, each after its filter byte
  std::vector<uint8_t> blank;  // a flag a row: empty (not written into `rows`)
  std::vector<uint8_t> empty;  // an empty row
  std::vector<uint32_t> nothing;  // a row of the frame with nothing in it
};

void PutBigEndian(std::vector<uint8_t> *bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes->push_back(static_cast<uint8_t>(value >> shift));
}

// One chunk: its length, type and data, and the CRC of type and data.
void PutChunk(std::vector<uint8_t> *bytes, const char type[4], const uint8_t *data, size_t size) {
  PutBigEndian(bytes, static_cast<uint32_t>(size));
  const size_t at = bytes->size();
  bytes->insert(bytes->end(), type, type + 4);
  if (size > 0) bytes->insert(bytes->end(), data, data + size);
  PutBigEndian(bytes, static_cast<uint32_t>(crc32_z(0L, bytes->data() + at, size + 4)));
}

}  // namespace

// One PNG image: 8-bit RGBA (straight alpha, as drawn) or RGB, every row unfiltered (filter type
// 0), in one zlib stream (PngRows). Lossless: a reader gets the frame's pixels back exactly.
Status EncodePng(const OutputFrame &frame, bool alpha, std::vector<uint8_t> *bytes) {
  if (frame.pixels == nullptr || frame.width < 1 || frame.height < 1 || frame.rowBytes < frame.width * 4) {
    return Status::Error("a frame of the wrong size reached the output", kHostInternalError);
  }
  thread_local PngScratch scratch;
  const size_t channels = alpha ? 4 : 3;
  const size_t rowLength = 1 + static_cast<size_t>(frame.width) * channels;
  const size_t size = rowLength * static_cast<size_t>(frame.height);
  if (size > (size_t{1} << 31)) return Status::Error("the frame is too large for a PNG", kHostParamError);
  scratch.rows.resize(size);
  scratch.empty.assign(rowLength, 0);
  scratch.blank.assign(static_cast<size_t>(frame.height), 0);
  scratch.nothing.assign(static_cast<size_t>(frame.width), 0u);
  const bool rgba = frame.pixelFormat == k32RGBAPixelFormat;
  for (int y = 0; y < frame.height; ++y) {
    const uint8_t *in = static_cast<const uint8_t *>(frame.pixels) + static_cast<size_t>(y) * frame.rowBytes;
    uint8_t *out = scratch.rows.data() + static_cast<size_t>(y) * rowLength;
    // A row of nothing (every channel 0) is empty in either format, without converting it.
    if (std::memcmp(in, scratch.nothing.data(), static_cast<size_t>(frame.width) * 4) == 0) {
      scratch.blank[static_cast<size_t>(y)] = 1;
      continue;
    }
    uint8_t *const start = out;
    *out++ = 0;  // no filter
    for (int x = 0; x < frame.width; ++x, in += 4) {
      uint8_t r, g, b, a;
      if (rgba) {
        r = in[0], g = in[1], b = in[2], a = in[3];
      } else {
        // Native ARGB words, whatever the byte order.
        uint32_t word;
        std::memcpy(&word, in, 4);
        a = static_cast<uint8_t>(word >> 24), r = static_cast<uint8_t>(word >> 16);
        g = static_cast<uint8_t>(word >> 8), b = static_cast<uint8_t>(word);
      }
      *out++ = r;
      *out++ = g;
      *out++ = b;
      if (alpha) *out++ = a;
    }
    // Black without alpha is empty too.
    if (!alpha && std::memcmp(start, scratch.empty.data(), rowLength) == 0) scratch.blank[static_cast<size_t>(y)] = 1;
  }
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  bytes->clear();
  bytes->insert(bytes->end(), kSignature, kSignature + 8);
  std::vector<uint8_t> header;
  PutBigEndian(&header, static_cast<uint32_t>(frame.width));
  PutBigEndian(&header, static_cast<uint32_t>(frame.height));
  header.insert(header.end(), {8, static_cast<uint8_t>(alpha ? 6 : 2), 0, 0, 0});  // 8 bits, RGBA or RGB
  PutChunk(bytes, "IHDR", header.data(), header.size());
  // The zlib stream goes straight into the IDAT chunk: its length and type first, then the CRC.
  const size_t at = bytes->size();
  bytes->resize(at + 8);
  if (!scratch.deflater.Deflate(scratch.rows.data(), rowLength, frame.height, scratch.blank, scratch.empty, bytes)) {
    return Status::Error("the PNG could not be compressed", kHostMemoryError);
  }
  const size_t deflated = bytes->size() - at - 8;
  if (deflated > 0x7FFFFFFFu) return Status::Error("the frame is too large for a PNG", kHostParamError);
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<uint8_t>(deflated >> (24 - 8 * i));
  std::memcpy(bytes->data() + at + 4, "IDAT", 4);
  PutBigEndian(bytes, static_cast<uint32_t>(crc32_z(0L, bytes->data() + at + 4, deflated + 4)));
  PutChunk(bytes, "IEND", nullptr, 0);
  return Status::Ok();
}

namespace {

Status WriteWhole(const std::string &path, const std::vector<uint8_t> &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return Status::Error("cannot write " + path + ": " + std::strerror(errno));
  const size_t wrote = std::fwrite(bytes.data(), 1, bytes.size(), f);
  // Buffered bytes may fail to reach the disk only at the flush or the close, so both are checked.
  // The file is closed even when an earlier step failed.
  const bool flushed = std::fflush(f) == 0;
  const bool closed = std::fclose(f) == 0;
  if (wrote != bytes.size() || !flushed || !closed) {
    return Status::Error("cannot write " + path + ": " + std::strerror(errno));
  }
  return Status::Ok();
}

// PNG files: one still, or a numbered sequence. Each image is written to its own temporary file
// and all of them move into place at Finish.
class PngOut final : public MediaOut {
 public:
  PngOut(std::string target, VideoFormat format, bool sequence)
      : target_(std::move(target)), format_(format), sequence_(sequence) {}
  // Finish empties the list, so after it this removes nothing.
  ~PngOut() override { Abort(); }

  std::string Describe() const override { return sequence_ ? "PNG sequence " + target_ : "PNG " + target_; }

  Status Write(const OutputFrame &frame) override {
    Status status = CheckFrame(frame, format_);
    if (!status.ok()) return status;
    if (!sequence_ && written_) return Status::Error("a PNG still holds one frame", kHostInternalError);
    std::string name = target_;
    if (sequence_) {
      status = ExpandSequencePattern(target_, frame.index, &name);
      if (!status.ok()) return status;
    }
    // In a sequence, a frame equal to the one before it (a title's hold) is the same file again.
    const XXH128_hash_t digest = sequence_ ? FrameDigest(frame) : XXH128_hash_t{};
    if (!sequence_ || !haveLast_ || XXH128_isEqual(digest, lastDigest_) == 0) {
      status = EncodePng(frame, format_.alpha, &bytes_);
      if (!status.ok()) return status;
      lastDigest_ = digest;
      haveLast_ = true;
    }
    const std::vector<uint8_t> &bytes = bytes_;
    OutputFile target;
    status = InspectOutput(name, &target);
    if (!status.ok()) return status;
    written_ = true;
    if (target.stream) {
      // A device or a pipe takes the still as it is, now.
      return WriteWhole(target.replaced, bytes);
    }
    std::string temp;
    status = MakeTempBeside(target, &temp);
    if (!status.ok()) return status;
    files_.push_back({temp, target});
    return WriteWhole(temp, bytes);
  }

  Status Finish() override {
    if (!written_) {
      return Status::Error("no frame was rendered for " + target_, kHostInternalError);
    }
    Status status;
    for (auto &file : files_) {
      if (status.ok()) {
        status = MoveIntoPlace(file.first, file.second);
      } else {
        std::remove(file.first.c_str());
      }
    }
    files_.clear();
    return status;
  }

  void Abort() override {
    for (auto &file : files_) std::remove(file.first.c_str());
    files_.clear();
  }

 private:
  std::string target_;
  VideoFormat format_;
  bool sequence_;
  std::vector<uint8_t> bytes_;  // the last frame's PNG
  XXH128_hash_t lastDigest_{};  // and its pixels' digest
  bool haveLast_ = false;
  std::vector<std::pair<std::string, OutputFile>> files_;  // temporary, final
  bool written_ = false;
};


}  // namespace

Status ExpandSequencePattern(const std::string &pattern, int64_t number, std::string *name) {
  const size_t slash = pattern.rfind('/');
  const size_t fileStart = slash == std::string::npos ? 0 : slash + 1;
  // With no % at all, find gives npos, the largest size_t, so the pattern passes here and is
  // refused by the count at the end.
  if (pattern.find('%') < fileStart) {
    return Status::Error("a PNG sequence may number only its file names, not its folders: " + pattern,
                         kHostParamError);
  }
  std::string out;
  int numbers = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    int width = 0;
    size_t j = i + 1;
    if (j < pattern.size() && pattern[j] == '0') {
      ++j;
      // Just one width digit is taken: in "%012d" the scan stops at the 2, which is not a d, and
      // the pattern is refused.
      if (j < pattern.size() && pattern[j] >= '1' && pattern[j] <= '9') width = pattern[j++] - '0';
      else j = pattern.size();  // "%0" alone, or "%00d": refused below
    }
    if (j >= pattern.size() || pattern[j] != 'd') {
      return Status::Error("a PNG sequence name holds %d or %0Nd (N from 1 to 9) once, and %% for a percent sign: " +
                               pattern,
                           kHostParamError);
    }
    std::string digits = std::to_string(number);
    // For %04d, 7 becomes "0007", while 12345 is already wider and stays whole.
    if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    out += digits;
    ++numbers;
    // Leaves i on the d, and the loop's own step moves past it.
    i = j;
  }
  if (numbers != 1) {
    return Status::Error("a PNG sequence name holds %d or %0Nd exactly once: " + pattern, kHostParamError);
  }
  *name = out;
  return Status::Ok();
}

Status ClassifyTarget(const std::string &path, MediaKind *kind) {
  if (path.empty()) return Status::Error("no output named (-o FILE)", kHostParamError);
  if (EndsWith(path, ".mp4") || EndsWith(path, ".mov") || EndsWith(path, ".mkv")) {
    *kind = MediaKind::kVideo;
    return Status::Ok();
  }
  if (EndsWith(path, ".png")) {
    const size_t slash = path.rfind('/');
    const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string probe = file;
    // Doubled signs are dropped before looking for a lone one: "100%%.png" is a still,
    // "100%%_%d.png" a sequence.
    for (size_t p = probe.find("%%"); p != std::string::npos; p = probe.find("%%")) probe.erase(p, 2);
    *kind = probe.find('%') != std::string::npos ? MediaKind::kPngSequence : MediaKind::kPngStill;
    if (*kind == MediaKind::kPngSequence) {
      std::string name;
      // A trial with frame 0 refuses a bad pattern such as "a%x.png" before anything is rendered;
      // the name it makes is thrown away.
      Status status = ExpandSequencePattern(path, 0, &name);
      if (!status.ok()) return status;
    }
    return Status::Ok();
  }
  return Status::Error("cannot tell what to write from the name " + path +
                           ": use .mp4, .mov, .mkv or another video name FFmpeg knows (or --format NAME) for video, "
                           "NAME%04d.png for numbered PNGs or .png for a still",
                       kHostParamError);
}

Status OpenMediaOut(const std::string &path, const VideoFormat &format, std::unique_ptr<MediaOut> *out) {
  out->reset();
  MediaKind kind;
  Status status = ClassifyTarget(path, &kind);
  if (!status.ok()) return status;
  if (kind == MediaKind::kVideo) {
    // Encoded video goes through the frame-parallel encoder (video_out.h), with the sound.
    return Status::Error("cannot open " + path + " here: encoded video is written by the clip render (video_out.h)",
                         kHostParamError);
  }
  *out = std::make_unique<PngOut>(path, format, kind == MediaKind::kPngSequence);
  return Status::Ok();
}

}  // namespace titlefx::studio

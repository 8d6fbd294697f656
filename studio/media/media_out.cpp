/*
 * Turns finished frames into PNG files, one still or a numbered sequence, holding back every
 * target until the whole output is ready. OpenMediaOut judges the target by its name alone, waits
 * for FFmpeg to be usable, then hands back a PngOut. Each Write checks the frame, works out its
 * file name, encodes the image in memory and fills a temporary file, which PngOut lists beside its
 * final name. That list is what Finish renames from and Abort deletes from, so a caller ends with
 * one or the other.
 */
#include "studio/media/media_out.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "studio/media/media_libraries.h"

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

std::string AvError(int code) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, buffer, sizeof buffer);
  return buffer;
}

// "out/a.png" gives "out" and "a.png" gives "."; the root is its own case because cutting "/a.png"
// at its slash would give an empty name.
std::string DirectoryOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// The temporary file shares the target's folder because rename works only within one filesystem.
// The folder is looked at first so that the error can name the actual trouble.
Status MakeTempBeside(const std::string &target, std::string *temp) {
  const std::string dir = DirectoryOf(target);
  struct stat info {};
  if (stat(dir.c_str(), &info) != 0) {
    return Status::Error("cannot write " + target + ": the folder " + dir + " does not exist");
  }
  if (!S_ISDIR(info.st_mode)) {
    return Status::Error("cannot write " + target + ": " + dir + " is a file, not a folder");
  }
  // A stat that fails here is no error: the target usually does not exist yet.
  struct stat existing {};
  if (stat(target.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) {
    return Status::Error("cannot write " + target + ": it is a folder");
  }
  std::string name = dir + "/." + BaseOf(target) + ".titlefx-XXXXXX";
  // mkstemp writes the chosen name over the six X's, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  const int fd = mkstemp(buffer.data());
  if (fd < 0) return Status::Error("cannot write beside " + target + ": " + std::strerror(errno));
  // Only the name is wanted. The empty file stays on disk to hold that name until it is opened
  // again by path.
  close(fd);
  *temp = buffer.data();
  return Status::Ok();
}

Status ExplainMissingFolder(const std::string &target, Status failure) {
  const std::string dir = DirectoryOf(target);
  struct stat info {};
  // The order matters: errno speaks of the folder only straight after stat has failed. Any other
  // failure goes back unchanged, and here only the message is replaced.
  if (failure.ok() || stat(dir.c_str(), &info) == 0 || errno != ENOENT) return failure;
  failure.message = "cannot write " + target + ": its folder " + dir + " was removed while it was being written";
  return failure;
}

Status MoveIntoPlace(const std::string &temp, const std::string &target) {
  // mkstemp makes files only the owner may read; a finished output gets the usual permissions.
  const mode_t mask = umask(0);
  // The mask can be read only by setting it, so it is put back at once. With a mask of 022 the
  // file becomes 0666 & ~022 = 0644.
  umask(mask);
  chmod(temp.c_str(), 0666 & ~mask);
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    // The reason is copied before the removal, which may change errno.
    const std::string why = std::strerror(errno);
    std::remove(temp.c_str());
    return Status::Error("cannot move the finished file into place as " + target + ": " + why);
  }
  return Status::Ok();
}

namespace {

// Converts graphics-world pixels into an FFmpeg frame of another format and size-preserving.
class Converter {
 public:
  ~Converter() {
    if (sws_) sws_freeContext(sws_);
  }
  // `out` must already have its format, size and buffers; they decide what the pixels are
  // converted to.
  Status Convert(const OutputFrame &in, AVFrame *out, bool toVideoRange) {
    // RGB32 is FFmpeg's name for native-endian ARGB words, while RGBA means bytes in that order.
    // Any format other than k32RGBAPixelFormat is read as ARGB words.
    const AVPixelFormat src = in.pixelFormat == k32RGBAPixelFormat ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB32;
    // The context is reused while sizes and formats stay the same; otherwise the old one is freed
    // and a new one returned, so the result must go back into sws_.
    sws_ = sws_getCachedContext(sws_, in.width, in.height, src, out->width, out->height,
                                static_cast<AVPixelFormat>(out->format), SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                nullptr, nullptr, nullptr);
    if (sws_ == nullptr) return Status::Error("cannot convert the frame's pixels");
    if (toVideoRange) {
      // Studio-range BT.709 for video, from full-range RGB.
      const int *coefficients = sws_getCoefficients(SWS_CS_ITU709);
      // The 1 marks the source as full range and the first 0 the result as video range. Brightness
      // stays at 0; contrast and saturation are 16.16 fixed point, where 1 << 16 is 1.0.
      sws_setColorspaceDetails(sws_, coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
    }
    const uint8_t *planes[1] = {static_cast<const uint8_t *>(in.pixels)};
    const int strides[1] = {in.rowBytes};
    // Gives the frame buffers of its own if something else still holds a reference to them, so
    // that writing here cannot alter that holder's picture.
    if (av_frame_make_writable(out) < 0) return Status::Error("out of memory for a frame", kHostMemoryError);
    sws_scale(sws_, planes, strides, 0, in.height, out->data, out->linesize);
    return Status::Ok();
  }

 private:
  SwsContext *sws_ = nullptr;
};

// Rows may be padded but not short: at 4 bytes a pixel, a width of 1920 needs rowBytes of at least
// 7680.
Status CheckFrame(const OutputFrame &frame, const VideoFormat &format) {
  if (frame.pixels == nullptr || frame.width != format.width || frame.height != format.height ||
      frame.rowBytes < frame.width * 4) {
    return Status::Error("a frame of the wrong size reached the output", kHostInternalError);
  }
  return Status::Ok();
}

// One PNG image through FFmpeg's PNG encoder.
Status EncodePng(const OutputFrame &frame, Converter &converter, std::vector<uint8_t> *bytes) {
  const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (codec == nullptr) return Status::Error("this FFmpeg has no PNG encoder");
  AVCodecContext *enc = avcodec_alloc_context3(codec);
  AVFrame *picture = av_frame_alloc();
  AVPacket *packet = av_packet_alloc();
  // Declared ahead of the first goto, since C++ forbids jumping over an initialisation into its
  // scope.
  Status status;
  int err = 0;
  // One test serves all three allocations, because the frees at `done` accept null pointers.
  if (enc == nullptr || picture == nullptr || packet == nullptr) {
    status = Status::Error("out of memory for a PNG", kHostMemoryError);
    goto done;
  }
  enc->width = frame.width;
  enc->height = frame.height;
  enc->pix_fmt = AV_PIX_FMT_RGB24;
  // avcodec_open2 refuses a video encoder without a time base; the rate itself means nothing to a
  // single image.
  enc->time_base = {1, 25};
  if ((err = avcodec_open2(enc, codec, nullptr)) < 0) {
    status = Status::Error("cannot start the PNG encoder: " + AvError(err));
    goto done;
  }
  picture->format = AV_PIX_FMT_RGB24;
  picture->width = frame.width;
  picture->height = frame.height;
  // The buffer's size comes from the format, width and height, so these are set first.
  if (av_frame_get_buffer(picture, 0) < 0) {
    status = Status::Error("out of memory for a PNG", kHostMemoryError);
    goto done;
  }
  status = converter.Convert(frame, picture, false);
  if (!status.ok()) goto done;
  // The null frame says that no more input follows, so that the loop below ends in AVERROR_EOF.
  // Any other ending counts as a failure.
  if ((err = avcodec_send_frame(enc, picture)) < 0 || (err = avcodec_send_frame(enc, nullptr)) < 0) {
    status = Status::Error("the PNG encoder failed: " + AvError(err));
    goto done;
  }
  bytes->clear();
  while ((err = avcodec_receive_packet(enc, packet)) >= 0) {
    bytes->insert(bytes->end(), packet->data, packet->data + packet->size);
    av_packet_unref(packet);
  }
  if (err != AVERROR_EOF || bytes->empty()) status = Status::Error("the PNG encoder produced nothing");
done:
  av_packet_free(&packet);
  av_frame_free(&picture);
  avcodec_free_context(&enc);
  return status;
}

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
    // A still's first frame leaves an entry in files_, which is how a second one is noticed.
    if (!sequence_ && !files_.empty()) return Status::Error("a PNG still holds one frame", kHostInternalError);
    std::string name = target_;
    if (sequence_) {
      status = ExpandSequencePattern(target_, frame.index, &name);
      if (!status.ok()) return status;
    }
    std::vector<uint8_t> bytes;
    // Encoding comes before the temporary file is made, so a frame that cannot be encoded leaves
    // nothing on disk.
    status = EncodePng(frame, converter_, &bytes);
    if (!status.ok()) return status;
    std::string temp;
    status = MakeTempBeside(name, &temp);
    if (!status.ok()) return status;
    // Listed before it is written, so that Abort also removes a file whose writing failed.
    files_.push_back({temp, name});
    return WriteWhole(temp, bytes);
  }

  Status Finish() override {
    if (files_.empty()) {
      return Status::Error("no frame was rendered for " + target_, kHostInternalError);
    }
    Status status;
    // After the first failed move the remaining temporaries are deleted. If the second of three
    // fails, the first is already in place, MoveIntoPlace has removed the second's temporary and
    // the third's is removed here.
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
  Converter converter_;
  std::vector<std::pair<std::string, std::string>> files_;  // temporary, final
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
  // Emptied first, so that the caller holds no output after an error.
  out->reset();
  MediaKind kind;
  Status status = ClassifyTarget(path, &kind);
  if (!status.ok()) return status;
  // Comes after the name check, so a name that is not understood is reported without waiting for
  // the libraries.
  status = RequireMediaLibraries();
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

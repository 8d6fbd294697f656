// Test clips made at run time with Debian's ffmpeg (testsrc2 pictures, a sine tone), and
// FFmpeg's own decode of them to compare against. Clips are small and short; they live in a
// temporary folder removed at the end of the test program.
#ifndef TITLEFX_TESTS_STUDIO_VIDEO_TEST_CLIPS_H
#define TITLEFX_TESTS_STUDIO_VIDEO_TEST_CLIPS_H

#include <cstdint>
#include <string>
#include <vector>

namespace titlefx::testing {

struct ClipRecipe {
  std::string name = "clip.mp4";  // file name; its extension picks the container
  int width = 160;
  int height = 120;
  std::string rate = "25";        // ffmpeg's frame rate syntax: "25", "30000/1001"
  double seconds = 3.0;
  int gop = 10;                   // key frame interval
  int bframes = 2;
  std::string videoCodec = "libx264";
  std::string pixelFormat = "yuv420p";
  bool audio = true;
  int sampleRate = 48000;
  int channels = 2;
  int toneHz = 440;
  double audioDelaySeconds = 0;   // sound starts this late
  std::vector<std::string> extra;  // more output options
};

// A folder for the program's generated files, made on first use.
const std::string &TestDir();

// Makes the clip (once per program for the same recipe and name) and answers its path; empty
// when ffmpeg failed (the message is printed).
std::string MakeClip(const ClipRecipe &recipe);

// Runs a program with arguments (no shell); answers its exit status, its standard output and
// (when asked) its standard error.
int RunProgram(const std::vector<std::string> &argv, std::string *out, std::string *err = nullptr);

// FFmpeg's decode of `path` as native-order ARGB words (bgra bytes on a little-endian machine),
// width * height words a frame, at the clip's size or scaled: every picture once, or with
// `constantRate` one a frame slot of FFmpeg's constant-rate timeline (a missing picture filled).
std::vector<std::vector<uint32_t>> ReferenceFrames(const std::string &path, int width, int height,
                                                   bool constantRate = false,
                                                   const std::string &scaleFlags = "bicubic");

// FFmpeg's decode of the sound of `path`: interleaved float at `rate` with `channels`.
std::vector<float> ReferenceAudio(const std::string &path, int rate, int channels);

// Peak signal to noise ratio of two ARGB pictures over R, G and B, in dB (inf when equal).
double Psnr(const uint32_t *a, const uint32_t *b, int width, int height, int32_t rowBytesA,
            int32_t rowBytesB);

}  // namespace titlefx::testing

#endif

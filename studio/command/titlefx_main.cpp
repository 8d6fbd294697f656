#include "studio/command/cli.h"
#include "studio/media/media_libraries.h"

#if defined(__SANITIZE_ADDRESS__)
// Built with the leak checker (the sanitizer builds of the tests), the command sets aside what
// libraries it loads keep past exit of their own accord, wherever it is started from:
// - libx264 now and then keeps a frame of its lookahead past the encoder's close on several
//   threads, and libx265 keeps a block when it cannot make its thread pool (x264_malloc,
//   x265_malloc): the encoders' own;
// - fontconfig keeps a few blocks of its configuration past exit, once;
// - libsrt, which FFmpeg's libavformat links and titlefx never calls (no srt:// address), runs
//   only its static constructors and destructors, on the thread that loads FFmpeg's libraries
//   and at exit, and now and then leaves one of its blocks unreferenced then.
extern "C" const char *__lsan_default_options() { return "print_suppressions=0"; }
extern "C" const char *__lsan_default_suppressions() {
  return "leak:libx264.so\n"
         "leak:libx265.so\n"
         "leak:libfontconfig.so\n"
         "leak:libsrt-gnutls.so\n";
}
#endif

int main(int argc, char **argv) {
  const int status = titlefx::studio::RunTitlefx(argc, argv);
  // A command that ended early (a refusal after FFmpeg's libraries began loading) lets the
  // loading finish before the process exits.
  titlefx::studio::FinishLoadingMediaLibraries();
  return status;
}

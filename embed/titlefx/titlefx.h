/*
 * titlefx.h: titlefx titles in any program, through a small C API.
 *
 * A program that wants titles (a player, an editor, a game engine) opens the titlefx bundle,
 * chooses the title's settings, asks how long the effect lasts and has each frame drawn into a
 * picture of its own. Underneath, this library is the same host the titlefx command and the
 * frei0r plug-ins use, so a frame drawn here is the frame `titlefx render --frame N` draws for the
 * same settings.
 *
 *   char error[256];
 *   titlefx_effect *t = titlefx_open(NULL, error, sizeof error);    // NULL: the installed bundle
 *   if (t == NULL) { fprintf(stderr, "%s\n", error); ... }
 *   titlefx_set_text(t, "title", "Hello");
 *   titlefx_set(t, "style", "4");                             // a value as a project file holds it
 *   int frames = 0;
 *   titlefx_length(t, &frames);
 *   titlefx_draw(t, 40, pixels, width, height, stride, TITLEFX_RGBA, TITLEFX_OVER_PICTURE);
 *   titlefx_close(t);
 *
 * Settings are set by the keys of the titlefx settings table, the keys of a titlefx project file
 * (titlefx --help-all lists each one's flag; the key is the flag's name): "style", "title",
 * "subtitle", "pairs", "speed", "hang", "font-size", "font", "font-id", "color", "shadow",
 * "background", "tv-safe", "over-black", "fps" and the rest. Each value is taken and refused
 * exactly as in a project file. The frame size is always the size of the picture given to
 * titlefx_draw ("size" is kept and overridden); the keys of the command's video files ("input",
 * "at", "at-frame", "only-effect", "codec", "preset", "crf", "threads") are accepted and change
 * nothing here.
 *
 * Results: 0 (TITLEFX_OK) or one of the negative TITLEFX_ERROR_* codes below; after an error,
 * titlefx_error() says what went wrong in one line.
 *
 * Threads: a handle may be used from any thread, and calls on one handle are serialised by a
 * lock of its own: two threads drawing through one handle take turns. To draw frames in parallel,
 * open one handle per thread; handles are independent of each other. titlefx_error() answers the
 * last error on the handle, whichever thread made it: read it on the thread that made the call,
 * before that thread or another makes the next.
 */
#ifndef TITLEFX_TITLEFX_H
#define TITLEFX_TITLEFX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define TITLEFX_API __attribute__((visibility("default")))
#else
#define TITLEFX_API
#endif

typedef struct titlefx_effect titlefx_effect;

enum {
  TITLEFX_OK = 0,
  TITLEFX_ERROR_ARGUMENT = -1, /* a null handle or buffer, a size or stride that cannot be */
  TITLEFX_ERROR_SETTING = -2,  /* a key the table does not hold, or a value it refuses */
  TITLEFX_ERROR_FRAME = -3,    /* a frame outside the effect: the picture is left untouched */
  TITLEFX_ERROR_BUNDLE = -4,   /* the bundle refused or failed: the message says how */
  TITLEFX_ERROR_MEMORY = -5
};

/* Pixel layouts of the caller's picture. Every pixel is 4 bytes; rows are `stride` bytes apart. */
typedef enum titlefx_format {
  TITLEFX_RGBA = 1, /* bytes R, G, B, A in memory, whatever the machine */
  TITLEFX_ARGB = 2  /* one 32-bit word a pixel, 0xAARRGGBB in the machine's byte order */
} titlefx_format;

/* What lies under the title. */
typedef enum titlefx_under {
  /* The picture in the buffer is the video under the title: the title is drawn over it. */
  TITLEFX_OVER_PICTURE = 0,
  /* The title alone. Transparency is not available yet: the buffer is filled with opaque black
   * and the title drawn over it (alpha 255 everywhere), as "over-black" does. */
  TITLEFX_TRANSPARENT = 1
} titlefx_under;

/* Opens the bundle at `bundle_path`, or with NULL the one installed with this library (found
 * beside the library's own file, symbolic links followed, then in the package's folder
 * /usr/lib/<multiarch>/titlefx/, then the file TITLEFX_BUNDLE names). Answers a handle with the
 * default settings, or NULL with the reason in `error` (cut to `error_size` bytes, always ended
 * with a NUL; `error` may be NULL). */
TITLEFX_API titlefx_effect *titlefx_open(const char *bundle_path, char *error, size_t error_size);

/* Sets one setting by its key to `json_value`, the value as a project file holds it: 3, 0.25,
 * true, "Hello", "#FF8800", [["Title", "Subtitle"], ["Second", "pair"]]; null forgets a value
 * given before (the default again). All the values given count as one project file: texts come
 * as "title" and "subtitle" or as "pairs", not both, whatever the order they are set in. A refused
 * value changes nothing. Settings take effect at the next titlefx_length or titlefx_draw, where
 * the effect begins again. */
TITLEFX_API int titlefx_set(titlefx_effect *t, const char *key, const char *json_value);

/* The same with a text value, given as it is (no JSON quoting): titles, fonts, colours, "fps". */
TITLEFX_API int titlefx_set_text(titlefx_effect *t, const char *key, const char *text);

/* The effect's length in frames, at the "fps" setting, for the current settings. */
TITLEFX_API int titlefx_length(titlefx_effect *t, int *frames);

/* Draws frame `frame` (0 is the effect's first) into the caller's picture: `width` x `height`
 * pixels (16 to 8192 a side), rows `stride` bytes apart (at least width * 4, a multiple of 4), in
 * `format`. With TITLEFX_OVER_PICTURE the picture is the video under the title. */
TITLEFX_API int titlefx_draw(titlefx_effect *t, int frame, void *pixels, int width, int height, ptrdiff_t stride,
                             titlefx_format format, titlefx_under under);

/* The same over a picture of the caller's that stays as it is: draws frame `frame` into `pixels`
 * over the picture `under`, of the same size and format with rows `under_stride` bytes apart (the
 * rules of `stride`). For a host whose video comes in one buffer and goes out in another (a
 * filter), this draws without copying the video first; `under` may also be `pixels` itself, which
 * is titlefx_draw with TITLEFX_OVER_PICTURE. */
TITLEFX_API int titlefx_draw_over(titlefx_effect *t, int frame, const void *under, ptrdiff_t under_stride,
                                  void *pixels, int width, int height, ptrdiff_t stride, titlefx_format format);

/* The last error on the handle in one line, "" when there was none; valid until the next call on
 * the handle. With a NULL handle: a constant text saying so. */
TITLEFX_API const char *titlefx_error(const titlefx_effect *t);

/* What the effect as last begun has to say that is not an error, one line each, from index 0 in
 * the order it came: a font family that matches nothing (the default face is used), a character
 * no font can show. NULL past the last. The list starts again whenever the effect does (at the
 * first titlefx_length or titlefx_draw after a setting or the picture's size changed); valid until
 * the next call on the handle. */
TITLEFX_API const char *titlefx_warning(titlefx_effect *t, int index);

/* Ends the effect and releases everything the handle holds. NULL is ignored. */
TITLEFX_API void titlefx_close(titlefx_effect *t);

/* The library's version, "0.1.0". */
TITLEFX_API const char *titlefx_version(void);

#ifdef __cplusplus
}
#endif

#endif

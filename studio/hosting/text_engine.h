/*
 * text_engine.h: the host's text, shaped with HarfBuzz and drawn with FreeType.
 *
 * Texts are UTF-8 bytes. Bytes that are not valid UTF-8, and a character cut short at the end of
 * the text (a Str255 holds at most 255 bytes and may end inside a character), become U+FFFD, the
 * replacement character, so every input draws something readable and nothing else. The bidi
 * algorithm (FriBidi) orders right-to-left runs, each run of one script and one face is shaped on
 * its own (kerning, ligatures, complex scripts), and the runs stand on one baseline.
 *
 * Faces: glyphs come from the face the drawing layer names for the font number (TitlefxFontFile),
 * so that the plug-in's metrics and the drawn text agree. A grapheme cluster (a letter and its
 * marks, an emoji sequence with its joiners, modifiers and selectors, a flag) that face lacks is
 * drawn whole from the first face of fontconfig's ordered list for the family that has it
 * (TitlefxFontFallbackFile); emoji (emoji presentation, or U+FE0F) prefer a colour face, U+FE0E
 * one that is not. A character no installed face has is drawn as the font's missing-glyph box
 * and named in a note. Measuring, bounds and drawing all use the same shaped runs.
 *
 * Colour: glyphs of colour bitmap faces (CBDT/CBLC, sbix) are loaded from the nearest strike and
 * scaled to the size with a box filter (pixman); layered colour glyphs (COLR) are drawn as
 * FreeType composes them. They keep their own colours, fade with the opacity, and cast the
 * shadow of their coverage. On a picture that encodes colour otherwise (a high-dynamic-range
 * clip, SetPictureColour) their colours are turned into its encoding as the title's own colours
 * are (graphics_colour.h): an emoji's white lands at graphics white, as the text's does.
 *
 * Control characters: a title is one line, so tab, line feed, carriage return (CR LF as one),
 * and the other line and paragraph breaks are drawn as a space, and every other control
 * character is dropped, each kind with a note.
 *
 * Units: sizes are pixels to the em at float precision (no hinting, so widths scale smoothly
 * with the size); positions are pixels in the world's coordinates, y down, at the left end of
 * the baseline. Sizes are limited to kMaxSizePx; a size of 0 or less (or not a number) measures
 * 0 and draws nothing.
 *
 * Caching: shaped lines, the face chosen for each cluster the font lacks, and rendered glyphs (at
 * four horizontal sub-pixel phases) are kept, so a title that repeats on every frame is shaped,
 * given its faces and rasterised once. A title drawn again in the same place with the same
 * colours keeps more: fading (DrawShadowed below full opacity), the layer of text over shadow,
 * composed once and faded on each frame; at full opacity (the hold), the pixels its glyphs cover
 * fully, as they end whatever lay under them, put back as they are, and only the others blended
 * (from the second time it is drawn there, so that a title that moves is not taken apart every
 * frame). Either way each frame's bytes are those of drawing it glyph by glyph.
 *
 * Threads: one engine belongs to one thread at a time (FreeType faces are not shared); a host
 * drawing on several threads gives each thread its own engine.
 */
#ifndef TITLEFX_STUDIO_TEXT_ENGINE_H
#define TITLEFX_STUDIO_TEXT_ENGINE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "draw/draw.h"
#include "studio/hosting/canvas.h"
#include "studio/hosting/graphics_colour.h"
#include "studio/hosting/status.h"

namespace titlefx::studio {

// A box in pixels relative to the left end of the baseline, y down (top is negative).
struct TextBox {
  float left = 0, top = 0, right = 0, bottom = 0;
};

// One shaped run of a text: characters of one face, direction and script.
struct TextRun {
  std::string file;    // the face's file and index
  int faceIndex = 0;
  std::string family;  // the face's family name
  bool color = false;  // a colour face
  bool rtl = false;
  std::u32string text;  // its characters in logical order
  float x = 0;          // where its pen starts, from the line's start, in pixels
  float advance = 0;
  std::vector<uint32_t> glyphs;  // glyph ids in display order
};

class TextEngine {
 public:
  static constexpr float kMaxSizePx = 4096.0f;

  TextEngine();
  ~TextEngine();
  TextEngine(const TextEngine &) = delete;
  TextEngine &operator=(const TextEngine &) = delete;

  // Whether FreeType started; an engine that did not measures 0 and draws nothing.
  bool ok() const;

  // The advance width of the shaped text, in pixels.
  float Width(int16_t font, std::string_view utf8, float sizePx);

  // The text's box: from the pen's start to its end horizontally and from the face's ascender
  // to its descender vertically, grown to hold any ink that reaches beyond.
  TextBox Bounds(int16_t font, std::string_view utf8, float sizePx);

  // Draws the text into `canvas` with the left end of its baseline at (x, y), in `color`,
  // at opacity 0 (nothing) to 255.
  Status Draw(Canvas &canvas, int16_t font, std::string_view utf8, float sizePx, Rgb8 color,
              int opacity, float x, float y);

  // Draws the text over its drop shadow (the same text in `shadow`, offset by (dx, dy)) as one
  // layer faded by `opacity`: while a title fades, its shadow does not show through the text.
  // At opacity 255 this is the shadow drawn first and the text over it.
  Status DrawShadowed(Canvas &canvas, int16_t font, std::string_view utf8, float sizePx, Rgb8 color,
                      Rgb8 shadow, float dx, float dy, int opacity, float x, float y);

  // How the pictures drawn on encode colour: colour glyphs are drawn in it. The colours given
  // to Draw and DrawShadowed are the caller's to turn (they are drawn as given).
  void SetPictureColour(const PictureColour &picture);

  // The shaped runs of the text in display order, left to right: the faces the text is drawn
  // from, for `titlefx info` and for tests.
  std::vector<TextRun> Runs(int16_t font, std::string_view utf8, float sizePx);

  // Notes about the texts shaped since the last take (control characters, characters no face
  // has), each given once in the engine's life.
  std::vector<std::string> TakeNotes();

  // The codepoints the engine shapes for `utf8`: invalid bytes as U+FFFD. For tests.
  static std::u32string DecodeUtf8(std::string_view utf8);

  // Cache statistics, for tests and benchmarks.
  struct Stats {
    size_t shapedLines = 0;     // lines shaped (cache misses)
    size_t glyphsRendered = 0;  // glyphs rasterised (cache misses)
    size_t fallbackLookups = 0;  // clusters the drawing layer was asked a face for (cache misses)
  };
  Stats stats() const;

 public:
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace titlefx::studio

#endif

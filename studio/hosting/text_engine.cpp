#include "studio/hosting/text_engine.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <fribidi.h>
#include <hb.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "studio/hosting/text_scan.h"

namespace titlefx::studio {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr size_t kMaxLines = 256;                  // shaped lines kept
constexpr size_t kMaxGlyphBytes = 64u << 20;       // coverage kept, in bytes
constexpr size_t kMaxClusterChoices = 4096;        // font choices kept for clusters
constexpr int kPhases = 4;                         // horizontal sub-pixel positions
constexpr size_t kMaxFaces = 255;                  // faces one engine opens
constexpr size_t kMaxLayers = 8;                   // composed layers of fading titles kept
constexpr size_t kMaxLayerBytes = 16u << 20;       // their bytes
constexpr size_t kMaxHolds = 8;                    // held titles' pixels kept
constexpr size_t kMaxHoldBytes = 16u << 20;        // their bytes

struct Face {
  int index = 0;  // position in the engine's list, for cache keys
  std::string file;
  int faceIndex = 0;
  FT_Face ft = nullptr;
  hb_blob_t *blob = nullptr;
  hb_face_t *hbFace = nullptr;
  hb_font_t *hbFont = nullptr;
  float ascender = 0.8f;   // in ems, up
  float descender = 0.2f;  // in ems, down
  bool color = false;       // its glyphs carry their own colours
  bool bitmapOnly = false;  // fixed strikes only (colour bitmap emoji): scaled from a strike
  FT_F26Dot6 ftSize = -1;  // the size last set on the FreeType face (-2 - strike when selected)
  int hbScale = -1;        // the scale last set on the HarfBuzz font

  void ScaleHb(int size26) {
    if (hbScale != size26) {
      hb_font_set_scale(hbFont, size26, size26);
      hbScale = size26;
    }
  }
  bool Has(char32_t c) const {
    hb_codepoint_t glyph = 0;
    return hb_font_get_nominal_glyph(hbFont, c, &glyph) && glyph != 0;
  }
};

struct PlacedGlyph {
  Face *face = nullptr;
  uint32_t glyph = 0;
  int32_t x26 = 0;  // from the pen's start, 26.6 pixels, right
  int32_t y26 = 0;  // 26.6 pixels, up
};

struct ShapedRun {
  Face *face = nullptr;
  int start = 0, length = 0;  // in the drawn text's code points
  bool rtl = false;
  int32_t x26 = 0, advance26 = 0;
  size_t firstGlyph = 0, glyphCount = 0;
};

struct Line {
  uint64_t serial = 0;   // unique in the engine's life: names the line in the layer cache
  Face *face = nullptr;  // the font's own face: the line's height
  int size26 = 0;
  int32_t advance26 = 0;
  std::u32string text;  // the drawn text: control characters replaced or dropped
  std::vector<PlacedGlyph> glyphs;
  std::vector<ShapedRun> runs;  // in display order, left to right
  bool hasColor = false;
  bool boxKnown = false;
  TextBox box;
};

struct GlyphBitmap {
  int left = 0;  // from the pen position to the bitmap's left column
  int top = 0;   // from the baseline up to the bitmap's top row
  int width = 0;
  int height = 0;
  std::vector<uint8_t> coverage;  // alpha, one byte a pixel
  std::vector<uint8_t> rgba;      // colour glyphs only: premultiplied R, G, B, A bytes
};

int ToSize26(float sizePx) {
  if (!(sizePx > 0)) return 0;  // also NaN
  float clamped = std::min(sizePx, TextEngine::kMaxSizePx);
  return static_cast<int>(std::lround(clamped * 64.0f));
}

// Finite positions inside a range where every later integer conversion is defined.
double ClampPosition(float v) {
  if (!std::isfinite(v)) return -1e7;
  return std::clamp(static_cast<double>(v), -1e7, 1e7);
}

std::string CodePointName(char32_t c) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c));
  return std::string(hex) + " " + ScriptName(c);
}

// Copies a FreeType BGRA bitmap (premultiplied B, G, R, A bytes) into `out` as it is.
void CopyBgra(const FT_Bitmap &b, GlyphBitmap *out) {
  out->width = static_cast<int>(b.width);
  out->height = static_cast<int>(b.rows);
  out->rgba.resize(static_cast<size_t>(out->width) * out->height * 4);
  out->coverage.resize(static_cast<size_t>(out->width) * out->height);
  for (int row = 0; row < out->height; ++row) {
    const unsigned char *src = b.pitch >= 0 ? b.buffer + static_cast<ptrdiff_t>(row) * b.pitch
                                            : b.buffer + static_cast<ptrdiff_t>(out->height - 1 - row) * -b.pitch;
    uint8_t *dst = out->rgba.data() + static_cast<size_t>(row) * out->width * 4;
    uint8_t *cov = out->coverage.data() + static_cast<size_t>(row) * out->width;
    for (int col = 0; col < out->width; ++col) {
      dst[4 * col + 0] = src[4 * col + 2];
      dst[4 * col + 1] = src[4 * col + 1];
      dst[4 * col + 2] = src[4 * col + 0];
      dst[4 * col + 3] = src[4 * col + 3];
      cov[col] = src[4 * col + 3];
    }
  }
}

// Scales a FreeType BGRA strike bitmap by `scale`, its origin moved right by `shift` pixels,
// with pixman's separable convolution (a box filter as wide as a destination pixel when
// shrinking, bilinear when growing), into `out` as premultiplied R, G, B, A bytes.
bool ScaleBgra(const FT_Bitmap &b, int bitmapLeft, int bitmapTop, double scale, double shift, GlyphBitmap *out) {
  if (b.pitch <= 0 || (b.pitch % 4) != 0 || !(scale > 0)) return false;
  // Where the strike's rectangle lands, in destination pixels from the pen (y down).
  const double x0 = shift + bitmapLeft * scale, y0 = -bitmapTop * scale;
  const double x1 = x0 + b.width * scale, y1 = y0 + b.rows * scale;
  const int left = static_cast<int>(std::floor(x0)), top = static_cast<int>(std::floor(y0));
  const int width = static_cast<int>(std::ceil(x1)) - left, height = static_cast<int>(std::ceil(y1)) - top;
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
  // FreeType's bytes B, G, R, A are one premultiplied ARGB word on a little-endian machine.
  const uint32_t probe = 1;
  const bool little = *reinterpret_cast<const uint8_t *>(&probe) == 1;
  pixman_image_t *src = pixman_image_create_bits(little ? PIXMAN_a8r8g8b8 : PIXMAN_b8g8r8a8,
                                                 static_cast<int>(b.width), static_cast<int>(b.rows),
                                                 reinterpret_cast<uint32_t *>(b.buffer), b.pitch);
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, 0);
  pixman_image_t *dst =
      pixman_image_create_bits(PIXMAN_a8r8g8b8, width, height, pixels.data(), width * 4);
  if (src == nullptr || dst == nullptr) {
    if (src) pixman_image_unref(src);
    if (dst) pixman_image_unref(dst);
    return false;
  }
  // The transform maps destination pixels to the strike's.
  pixman_transform_t t;
  pixman_transform_init_identity(&t);
  const double inv = 1.0 / scale;
  t.matrix[0][0] = pixman_double_to_fixed(inv);
  t.matrix[1][1] = pixman_double_to_fixed(inv);
  t.matrix[0][2] = pixman_double_to_fixed((left - x0) * inv);
  t.matrix[1][2] = pixman_double_to_fixed((top - y0) * inv);
  pixman_image_set_transform(src, &t);
  pixman_image_set_repeat(src, PIXMAN_REPEAT_NONE);
  if (inv > 1.0) {
    int count = 0;
    pixman_fixed_t *params = pixman_filter_create_separable_convolution(
        &count, pixman_double_to_fixed(inv), pixman_double_to_fixed(inv), PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX,
        PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 4, 4);
    if (params != nullptr) {
      pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, count);
      std::free(params);
    } else {
      pixman_image_set_filter(src, PIXMAN_FILTER_GOOD, nullptr, 0);
    }
  } else {
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  }
  pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, width, height);
  pixman_image_unref(src);
  pixman_image_unref(dst);
  out->left = left;
  out->top = -top;
  out->width = width;
  out->height = height;
  out->rgba.resize(pixels.size() * 4);
  out->coverage.resize(pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint32_t w = pixels[i];
    out->rgba[4 * i + 0] = static_cast<uint8_t>(w >> 16);
    out->rgba[4 * i + 1] = static_cast<uint8_t>(w >> 8);
    out->rgba[4 * i + 2] = static_cast<uint8_t>(w);
    out->rgba[4 * i + 3] = static_cast<uint8_t>(w >> 24);
    out->coverage[i] = static_cast<uint8_t>(w >> 24);
  }
  return true;
}

// A fading title's layer as DrawShadowed composed it (the text over its shadow, before the
// fade), kept with everything it was made from: a title that holds its place while it fades in
// or out draws the same layer on every frame at another opacity.
struct Layer {
  uint64_t line = 0;  // the line's serial
  float x = 0, y = 0, dx = 0, dy = 0;
  Rgb8 color, shadow;
  Rect bounds = {0, 0, 0, 0};  // the canvas's
  long long x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the layer's box, empty when nothing is in view
  std::vector<uint8_t> planes;  // two coverage planes (text, shadow) or one premultiplied RGBA
  // The parts of the box that hold ink (words apart, each cut to its rows), in the layer's
  // columns and rows: only they are blended.
  struct Part {
    int c0, r0, c1, r1;
  };
  std::vector<Part> parts;
  uint64_t used = 0;            // when last drawn, for replacing the oldest

  bool Matches(uint64_t l, float px, float py, float pdx, float pdy, Rgb8 c, Rgb8 s, const Rect &b) const {
    return line == l && x == px && y == py && dx == pdx && dy == pdy && color.r == c.r && color.g == c.g &&
           color.b == c.b && shadow.r == s.r && shadow.g == s.g && shadow.b == s.b && bounds.left == b.left &&
           bounds.top == b.top && bounds.right == b.right && bounds.bottom == b.bottom;
  }
};

// A title drawn at full opacity in the same place frame after frame (the hold), taken apart
// once: the pixels its glyphs cover fully end the same on every frame whatever lay under them
// (the first full cover replaces the pixel, and what follows blends over a known colour), so
// they are kept as they end and put back as they are; only the others are blended, by the
// glyphs' blends as before, in the same order, from copies of the glyphs with the kept pixels
// cleared. Each pixel gets the same blends as when drawn glyph by glyph: the same bytes.
struct HeldBlend {
  bool rgba = false;  // a colour glyph's own pixels (a rectangle), else runs of coverage in `color`
  Rgb8 color;
  int left = 0, top = 0, width = 0, height = 0;  // a colour glyph's rectangle
  size_t offset = 0;  // in Hold::data: a colour glyph's pixels, or the runs' coverage
  size_t firstRun = 0, runCount = 0;  // in Hold::coverageRuns
};

struct Hold {
  uint64_t line = 0;
  float x = 0, y = 0, dx = 0, dy = 0;
  bool shadowed = false;
  Rgb8 color, shadow;
  Rect bounds = {0, 0, 0, 0};
  uint32_t format = 0;
  bool built = false;  // seen once only: a title that moves is not taken apart every frame
  bool usable = false;  // taken apart (else drawn glyph by glyph, as when no world could be had)
  int top = 0, bottom = 0;  // the rows the title's glyphs reach
  std::vector<Canvas::PixelRun> runs;
  std::vector<uint32_t> pixels;
  std::vector<HeldBlend> blends;
  std::vector<Canvas::PixelRun> coverageRuns;
  std::vector<uint8_t> data;
  uint64_t used = 0;

  bool Matches(uint64_t l, float px, float py, float pdx, float pdy, bool s, Rgb8 c, Rgb8 sh, const Rect &b,
               uint32_t f) const {
    return line == l && x == px && y == py && dx == pdx && dy == pdy && shadowed == s && color.r == c.r &&
           color.g == c.g && color.b == c.b && shadow.r == sh.r && shadow.g == sh.g && shadow.b == sh.b &&
           bounds.left == b.left && bounds.top == b.top && bounds.right == b.right && bounds.bottom == b.bottom &&
           format == f;
  }
  size_t bytes() const {
    return (runs.capacity() + coverageRuns.capacity()) * sizeof(Canvas::PixelRun) + pixels.capacity() * 4 + blends.capacity() * sizeof(HeldBlend) +
           data.capacity();
  }
};

}  // namespace

struct TextEngine::Impl {
  FT_Library library = nullptr;
  hb_buffer_t *buffer = nullptr;
  std::vector<std::unique_ptr<Face>> faces;
  std::map<std::pair<std::string, int>, Face *> facesByFile;
  std::unordered_map<int16_t, Face *> facesByFont;
  // The face chosen for a cluster the font's own face lacks, by font number and cluster; null
  // when no installed face has it.
  std::map<std::pair<int16_t, std::u32string>, Face *> clusterFaces;
  std::unordered_map<std::string, Line> lines;
  std::unordered_map<uint64_t, GlyphBitmap> glyphs;
  size_t glyphBytes = 0;
  std::vector<Layer> layers;  // fading titles' layers, the most recently drawn kept
  std::vector<Hold> holds;    // held titles' pixels, the most recently drawn kept
  PictureColour picture;      // what colour glyphs are drawn in
  std::unordered_map<uint32_t, uint32_t> pictureColours;  // R, G, B in the picture's encoding
  uint64_t lineSerial = 0, layerClock = 0;
  std::vector<std::string> notes;
  std::set<std::string> noted;   // notes already given
  std::set<std::string> missingScripts;  // scripts a missing character was named for
  Stats stats;

  ~Impl() {
    for (auto &f : faces) {
      if (f->hbFont) hb_font_destroy(f->hbFont);
      if (f->hbFace) hb_face_destroy(f->hbFace);
      if (f->blob) hb_blob_destroy(f->blob);
      if (f->ft) FT_Done_Face(f->ft);
    }
    if (buffer) hb_buffer_destroy(buffer);
    if (library) FT_Done_FreeType(library);
  }

  void Note(const std::string &note) {
    if (noted.insert(note).second) notes.push_back(note);
  }

  Face *FaceOfFile(const char *file, int faceIndex) {
    if (file == nullptr) return nullptr;
    auto key = std::make_pair(std::string(file), faceIndex);
    auto it = facesByFile.find(key);
    if (it != facesByFile.end()) return it->second;
    Face *face = Open(file, faceIndex);
    facesByFile[key] = face;  // a face that failed to open is remembered as null
    return face;
  }

  Face *FaceFor(int16_t font) {
    auto known = facesByFont.find(font);
    if (known != facesByFont.end()) return known->second;
    int faceIndex = 0;
    const char *file = TitlefxFontFile(font, &faceIndex);
    Face *face = FaceOfFile(file, faceIndex);
    facesByFont[font] = face;
    return face;
  }

  Face *Open(const char *file, int faceIndex) {
    if (library == nullptr || faces.size() >= kMaxFaces) return nullptr;
    auto face = std::make_unique<Face>();
    if (FT_New_Face(library, file, faceIndex, &face->ft) != 0) return nullptr;
    face->blob = hb_blob_create_from_file(file);
    face->hbFace = hb_face_create(face->blob, static_cast<unsigned>(faceIndex));
    face->hbFont = hb_font_create(face->hbFace);
    const unsigned upem = hb_face_get_upem(face->hbFace);
    if (upem == 0 || hb_face_get_glyph_count(face->hbFace) == 0) {
      if (face->hbFont) hb_font_destroy(face->hbFont);
      hb_face_destroy(face->hbFace);
      hb_blob_destroy(face->blob);
      FT_Done_Face(face->ft);
      return nullptr;
    }
    face->file = file;
    face->faceIndex = faceIndex;
    face->color = FT_HAS_COLOR(face->ft);
    face->bitmapOnly = !FT_IS_SCALABLE(face->ft) && FT_HAS_FIXED_SIZES(face->ft);
    hb_font_set_scale(face->hbFont, static_cast<int>(upem), static_cast<int>(upem));
    hb_font_extents_t extents{};
    if (hb_font_get_h_extents(face->hbFont, &extents) && extents.ascender > 0) {
      face->ascender = static_cast<float>(extents.ascender) / upem;
      face->descender = static_cast<float>(-extents.descender) / upem;
    }
    face->index = static_cast<int>(faces.size());
    faces.push_back(std::move(face));
    return faces.back().get();
  }

  Line *LineFor(int16_t font, std::string_view utf8, float sizePx) {
    const int size26 = ToSize26(sizePx);
    std::string key;
    key.reserve(utf8.size() + 8);
    key.append(reinterpret_cast<const char *>(&font), sizeof font);
    key.append(reinterpret_cast<const char *>(&size26), sizeof size26);
    key.append(utf8.data(), utf8.size());
    auto it = lines.find(key);
    if (it != lines.end()) return &it->second;
    if (lines.size() >= kMaxLines) lines.clear();
    Line line;
    line.serial = ++lineSerial;
    line.face = FaceFor(font);
    line.size26 = size26;
    if (line.face != nullptr && size26 > 0 && !utf8.empty()) {
      ControlChars controls;
      line.text = ReplaceControls(TextEngine::DecodeUtf8(utf8), &controls);
      if (controls.breaks) {
        Note("the title's text holds a line break or a tab, drawn as a space: a title is one line "
             "(put a second line in the subtitle or in pairs)");
      }
      if (controls.others) {
        Note("the title's text holds control characters, which are not drawn: a title is one line "
             "(put a second line in the subtitle or in pairs)");
      }
      Shape(font, &line);
    }
    ++stats.shapedLines;
    return &lines.emplace(std::move(key), std::move(line)).first->second;
  }

  // The face to draw one grapheme cluster from: the font's own face when it has every character
  // (and, for an emoji, is a colour face or no colour face has it), else the first face of
  // fontconfig's list for the family that has them, else the font's own face (its missing-glyph
  // box), the characters no face has noted once.
  Face *FaceForCluster(int16_t font, Face *primary, const char32_t *chars, int count, int presentation,
                       std::vector<char32_t> *uncovered) {
    bool primaryHas = true;
    for (int i = 0; i < count && primaryHas; ++i) {
      if (!IsIgnorable(chars[i]) && !primary->Has(chars[i])) primaryHas = false;
    }
    if (primaryHas && (presentation == 0 || (presentation > 0) == primary->color)) return primary;
    auto key = std::make_pair(font, std::u32string(chars, static_cast<size_t>(count)));
    auto it = clusterFaces.find(key);
    Face *chosen = nullptr;
    if (it != clusterFaces.end()) {
      chosen = it->second;
    } else {
      ++stats.fallbackLookups;
      static_assert(sizeof(char32_t) == sizeof(uint32_t));
      int faceIndex = 0;
      const char *file = TitlefxFontFallbackFile(font, reinterpret_cast<const uint32_t *>(chars), count,
                                                 presentation, &faceIndex);
      chosen = FaceOfFile(file, faceIndex);
      // fontconfig's character set and the face's own map agree but for broken fonts: trust
      // the map.
      if (chosen != nullptr && !IsIgnorable(chars[0]) && !chosen->Has(chars[0])) chosen = nullptr;
      if (clusterFaces.size() >= kMaxClusterChoices) clusterFaces.clear();
      clusterFaces.emplace(std::move(key), chosen);
    }
    // The font's own face, when it has the cluster, beats a fallback of the kind not asked for.
    if (primaryHas && (chosen == nullptr || (presentation != 0 && (presentation > 0) != chosen->color))) {
      return primary;
    }
    if (chosen != nullptr) return chosen;
    // No face has the whole cluster: the first character's face, or the box.
    if (count > 1) {
      std::vector<char32_t> lost;
      Face *base = FaceForCluster(font, primary, chars, 1, presentation, &lost);
      if (base != primary || lost.empty()) return base;
    }
    for (int i = 0; i < count; ++i) {
      if (!IsIgnorable(chars[i]) && !primary->Has(chars[i])) uncovered->push_back(chars[i]);
    }
    return primary;
  }

  // Splits the text into runs of one embedding level, one script and one face, orders them for
  // display and shapes each with HarfBuzz.
  void Shape(int16_t font, Line *line) {
    const std::u32string &text = line->text;
    const int n = static_cast<int>(text.size());
    if (n == 0) return;
    std::vector<FriBidiCharType> types(n);
    std::vector<FriBidiBracketType> brackets(n);
    std::vector<FriBidiLevel> levels(n, 0);
    const auto *chars = reinterpret_cast<const FriBidiChar *>(text.data());
    fribidi_get_bidi_types(chars, n, types.data());
    fribidi_get_bracket_types(chars, n, types.data(), brackets.data());
    FriBidiParType base = FRIBIDI_PAR_ON;
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &base, levels.data()) == 0) {
      std::fill(levels.begin(), levels.end(), 0);
    }

    // A face for every grapheme cluster, so that no cluster is split between faces.
    std::vector<Face *> faceOf(n, line->face);
    std::vector<char32_t> uncovered;
    for (int i = 0; i < n;) {
      const int end = NextClusterBreak(text, i);
      Face *face = FaceForCluster(font, line->face, text.data() + i, end - i,
                                  EmojiPresentation(text.data() + i, end - i), &uncovered);
      std::fill(faceOf.begin() + i, faceOf.begin() + end, face);
      i = end;
    }
    NoteMissing(uncovered);

    struct Run {
      int start, length;
      FriBidiLevel level;
      hb_script_t script;
      Face *face;
    };
    std::vector<Run> runs;
    hb_unicode_funcs_t *unicode = hb_unicode_funcs_get_default();
    for (int i = 0; i < n; ++i) {
      hb_script_t script = hb_unicode_script(unicode, text[i]);
      const bool neutral = script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED ||
                           script == HB_SCRIPT_UNKNOWN;
      if (!runs.empty() && runs.back().level == levels[i] && runs.back().face == faceOf[i] &&
          (neutral || runs.back().script == script || runs.back().script == HB_SCRIPT_COMMON)) {
        Run &run = runs.back();
        ++run.length;
        if (run.script == HB_SCRIPT_COMMON && !neutral) run.script = script;
        continue;
      }
      runs.push_back({i, 1, levels[i], neutral ? HB_SCRIPT_COMMON : script, faceOf[i]});
    }
    // Rule L2 of the bidi algorithm: from the highest level down to the lowest odd one, reverse
    // every sequence of runs at that level or above.
    int highest = 0, lowestOdd = 256;  // above any level: no odd level, nothing reversed
    for (const Run &r : runs) {
      highest = std::max<int>(highest, r.level);
      if (r.level % 2 == 1) lowestOdd = std::min<int>(lowestOdd, r.level);
    }
    for (int level = highest; level >= lowestOdd && level > 0; --level) {
      for (size_t i = 0; i < runs.size();) {
        if (runs[i].level < level) {
          ++i;
          continue;
        }
        size_t j = i;
        while (j < runs.size() && runs[j].level >= level) ++j;
        std::reverse(runs.begin() + static_cast<long>(i), runs.begin() + static_cast<long>(j));
        i = j;
      }
    }

    int32_t pen = 0;
    for (const Run &run : runs) {
      Face &face = *run.face;
      face.ScaleHb(line->size26);
      hb_buffer_clear_contents(buffer);
      hb_buffer_add_codepoints(buffer, reinterpret_cast<const uint32_t *>(text.data()), n,
                               static_cast<unsigned>(run.start), run.length);
      hb_buffer_set_direction(buffer, run.level % 2 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
      if (run.script != HB_SCRIPT_COMMON) hb_buffer_set_script(buffer, run.script);
      hb_buffer_guess_segment_properties(buffer);
      hb_shape(face.hbFont, buffer, nullptr, 0);
      unsigned count = 0;
      const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buffer, &count);
      const hb_glyph_position_t *pos = hb_buffer_get_glyph_positions(buffer, nullptr);
      ShapedRun shaped;
      shaped.face = run.face;
      shaped.start = run.start;
      shaped.length = run.length;
      shaped.rtl = run.level % 2 == 1;
      shaped.x26 = pen;
      shaped.firstGlyph = line->glyphs.size();
      shaped.glyphCount = count;
      for (unsigned g = 0; g < count; ++g) {
        line->glyphs.push_back({run.face, info[g].codepoint, pen + pos[g].x_offset, pos[g].y_offset});
        pen += pos[g].x_advance;
      }
      shaped.advance26 = pen - shaped.x26;
      line->hasColor = line->hasColor || face.color;
      line->runs.push_back(shaped);
    }
    line->advance26 = pen;
  }

  // A line naming the first character of each script that no installed face has: one line a
  // script, so that every engine drawing the same title says the same, and a title in a script
  // with no font says it once rather than once a letter.
  void NoteMissing(const std::vector<char32_t> &uncovered) {
    for (char32_t c : uncovered) {
      const std::string script = ScriptName(c);
      if (!missingScripts.insert(script).second) continue;
      Note("no installed font has " + CodePointName(c) + ": it is drawn as a missing-glyph box, as is any other " +
           script + " character no font has (install a font that covers them, such as fonts-noto-core)");
    }
  }

  const GlyphBitmap *GlyphFor(Face &face, uint32_t glyph, int size26, int phase) {
    const uint64_t key = (static_cast<uint64_t>(face.index) << 46) |
                         (static_cast<uint64_t>(phase) << 44) |
                         (static_cast<uint64_t>(size26) << 24) | (glyph & 0xFFFFFFu);
    auto it = glyphs.find(key);
    if (it != glyphs.end()) return &it->second;
    if (glyphBytes > kMaxGlyphBytes) {
      glyphs.clear();
      glyphBytes = 0;
    }
    GlyphBitmap bitmap;
    if (face.bitmapOnly) {
      RasteriseStrike(face, glyph, size26, phase, &bitmap);
    } else {
      Rasterise(face, glyph, size26, phase, &bitmap);
    }
    if (!bitmap.rgba.empty() && picture.highDynamicRange()) ToPicture(&bitmap);
    ++stats.glyphsRendered;
    glyphBytes += bitmap.coverage.size() + bitmap.rgba.size() + sizeof(GlyphBitmap);
    return &glyphs.emplace(key, std::move(bitmap)).first->second;
  }

  // A colour glyph's pixels in the picture's encoding: each colour, its premultiplication undone,
  // turned as the title's colours are, and premultiplied again. Opaque pixels turn exactly as a
  // title colour of the same value.
  void ToPicture(GlyphBitmap *bitmap) {
    for (size_t i = 0; i + 3 < bitmap->rgba.size(); i += 4) {
      uint8_t *p = bitmap->rgba.data() + i;
      const int a = p[3];
      if (a == 0) continue;
      Rgb8 straight;
      straight.r = static_cast<uint8_t>(std::min(255, (p[0] * 255 + a / 2) / a));
      straight.g = static_cast<uint8_t>(std::min(255, (p[1] * 255 + a / 2) / a));
      straight.b = static_cast<uint8_t>(std::min(255, (p[2] * 255 + a / 2) / a));
      const uint32_t key = (uint32_t{straight.r} << 16) | (uint32_t{straight.g} << 8) | straight.b;
      auto it = pictureColours.find(key);
      if (it == pictureColours.end()) {
        const Rgb8 m = ToPictureColour(straight, picture);
        it = pictureColours.emplace(key, (uint32_t{m.r} << 16) | (uint32_t{m.g} << 8) | m.b).first;
      }
      const uint32_t m = it->second;
      p[0] = static_cast<uint8_t>((((m >> 16) & 0xFF) * a + 127) / 255);
      p[1] = static_cast<uint8_t>((((m >> 8) & 0xFF) * a + 127) / 255);
      p[2] = static_cast<uint8_t>(((m & 0xFF) * a + 127) / 255);
    }
  }

  void Rasterise(Face &face, uint32_t glyph, int size26, int phase, GlyphBitmap *out) {
    if (face.ftSize != size26) {
      if (FT_Set_Char_Size(face.ft, 0, size26, 72, 72) != 0) return;
      face.ftSize = size26;
    }
    // A colour face's layers (COLR) come out of FreeType as a colour bitmap.
    const FT_Int32 flags = FT_LOAD_NO_HINTING | (face.color ? FT_LOAD_COLOR : FT_LOAD_NO_BITMAP);
    if (FT_Load_Glyph(face.ft, glyph, flags) != 0) return;
    FT_GlyphSlot slot = face.ft->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      FT_Outline_Translate(&slot->outline, phase * 64 / kPhases, 0);
    }
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return;
    const FT_Bitmap &b = slot->bitmap;
    if (b.buffer == nullptr || b.width == 0 || b.rows == 0) return;
    if (b.pixel_mode == FT_PIXEL_MODE_BGRA) {
      CopyBgra(b, out);
      out->left = slot->bitmap_left;
      out->top = slot->bitmap_top;
      return;
    }
    if (b.pixel_mode != FT_PIXEL_MODE_GRAY) return;
    out->left = slot->bitmap_left;
    out->top = slot->bitmap_top;
    out->width = static_cast<int>(b.width);
    out->height = static_cast<int>(b.rows);
    out->coverage.resize(static_cast<size_t>(out->width) * out->height);
    for (int row = 0; row < out->height; ++row) {
      const unsigned char *src = b.pitch >= 0 ? b.buffer + static_cast<ptrdiff_t>(row) * b.pitch
                                              : b.buffer + static_cast<ptrdiff_t>(out->height - 1 - row) * -b.pitch;
      std::memcpy(out->coverage.data() + static_cast<size_t>(row) * out->width, src,
                  static_cast<size_t>(out->width));
    }
  }

  // A glyph of a face that has only fixed strikes (colour bitmap emoji): loaded in colour from
  // the smallest strike at least as large as the size asked (else the largest) and scaled to it.
  void RasteriseStrike(Face &face, uint32_t glyph, int size26, int phase, GlyphBitmap *out) {
    const FT_Face ft = face.ft;
    int best = -1;
    for (int i = 0; i < ft->num_fixed_sizes; ++i) {
      const FT_Pos ppem = ft->available_sizes[i].y_ppem;  // 26.6
      if (ppem <= 0) continue;
      if (best < 0) {
        best = i;
        continue;
      }
      const FT_Pos current = ft->available_sizes[best].y_ppem;
      const bool bigEnough = ppem >= size26, currentBigEnough = current >= size26;
      if ((bigEnough && (!currentBigEnough || ppem < current)) || (!bigEnough && !currentBigEnough && ppem > current)) {
        best = i;
      }
    }
    if (best < 0) return;
    if (face.ftSize != -2 - best) {
      if (FT_Select_Size(ft, best) != 0) return;
      face.ftSize = -2 - best;
    }
    if (FT_Load_Glyph(ft, glyph, FT_LOAD_COLOR) != 0) return;
    FT_GlyphSlot slot = ft->glyph;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return;
    const FT_Bitmap &b = slot->bitmap;
    if (b.buffer == nullptr || b.width == 0 || b.rows == 0) return;
    const double scale = static_cast<double>(size26) / static_cast<double>(ft->available_sizes[best].y_ppem);
    if (b.pixel_mode == FT_PIXEL_MODE_BGRA) {
      ScaleBgra(b, slot->bitmap_left, slot->bitmap_top, scale, static_cast<double>(phase) / kPhases, out);
    }
  }
};

TextEngine::TextEngine() : impl_(std::make_unique<Impl>()) {
  if (FT_Init_FreeType(&impl_->library) != 0) impl_->library = nullptr;
  impl_->buffer = hb_buffer_create();
}

TextEngine::~TextEngine() = default;

bool TextEngine::ok() const { return impl_->library != nullptr; }

TextEngine::Stats TextEngine::stats() const { return impl_->stats; }

std::u32string TextEngine::DecodeUtf8(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  const auto *s = reinterpret_cast<const unsigned char *>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(c);
      ++i;
      continue;
    }
    int need = 0;
    char32_t cp = 0, min = 0;
    if (c >= 0xC2 && c <= 0xDF) { need = 1; cp = c & 0x1F; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { need = 2; cp = c & 0x0F; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { need = 3; cp = c & 0x07; min = 0x10000; }
    else { out.push_back(kReplacement); ++i; continue; }
    size_t j = i + 1;
    int got = 0;
    while (got < need && j < n && (s[j] & 0xC0) == 0x80) {
      cp = (cp << 6) | (s[j] & 0x3F);
      ++j;
      ++got;
    }
    // A sequence cut short (by the end of the text or a byte that does not continue it) is one
    // replacement character; the byte that broke it starts over.
    if (got < need || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(kReplacement);
      i = got < need ? j : i + 1 + need;
      continue;
    }
    out.push_back(cp);
    i = j;
  }
  return out;
}

float TextEngine::Width(int16_t font, std::string_view utf8, float sizePx) {
  if (!ok()) return 0.0f;
  const Line *line = impl_->LineFor(font, utf8, sizePx);
  return static_cast<float>(line->advance26) / 64.0f;
}

TextBox TextEngine::Bounds(int16_t font, std::string_view utf8, float sizePx) {
  if (!ok()) return {};
  Line *line = impl_->LineFor(font, utf8, sizePx);
  if (line->boxKnown) return line->box;
  TextBox box;
  const float size = static_cast<float>(line->size26) / 64.0f;
  box.right = static_cast<float>(line->advance26) / 64.0f;
  if (line->face != nullptr) {
    box.top = -line->face->ascender * size;
    box.bottom = line->face->descender * size;
    for (const PlacedGlyph &g : line->glyphs) {
      g.face->ScaleHb(line->size26);
      hb_glyph_extents_t e{};
      if (!hb_font_get_glyph_extents(g.face->hbFont, g.glyph, &e) || e.width == 0) continue;
      const float left = static_cast<float>(g.x26 + e.x_bearing) / 64.0f;
      const float right = left + static_cast<float>(e.width) / 64.0f;
      const float top = -static_cast<float>(g.y26 + e.y_bearing) / 64.0f;
      const float bottom = top - static_cast<float>(e.height) / 64.0f;
      box.left = std::min(box.left, left);
      box.right = std::max(box.right, right);
      box.top = std::min(box.top, top);
      box.bottom = std::max(box.bottom, bottom);
    }
  }
  line->box = box;
  line->boxKnown = true;
  return box;
}

std::vector<TextRun> TextEngine::Runs(int16_t font, std::string_view utf8, float sizePx) {
  std::vector<TextRun> out;
  if (!ok()) return out;
  const Line *line = impl_->LineFor(font, utf8, sizePx);
  for (const ShapedRun &r : line->runs) {
    TextRun run;
    run.file = r.face->file;
    run.faceIndex = r.face->faceIndex;
    run.family = r.face->ft->family_name ? r.face->ft->family_name : "";
    run.color = r.face->color;
    run.rtl = r.rtl;
    run.text = line->text.substr(static_cast<size_t>(r.start), static_cast<size_t>(r.length));
    run.x = static_cast<float>(r.x26) / 64.0f;
    run.advance = static_cast<float>(r.advance26) / 64.0f;
    for (size_t g = r.firstGlyph; g < r.firstGlyph + r.glyphCount; ++g) run.glyphs.push_back(line->glyphs[g].glyph);
    out.push_back(std::move(run));
  }
  return out;
}

void TextEngine::SetPictureColour(const PictureColour &picture) {
  Impl &impl = *impl_;
  if (picture.transfer == impl.picture.transfer && picture.primaries == impl.picture.primaries) return;
  impl.picture = picture;
  // Colour glyphs and the layers made of them were drawn in the encoding before.
  impl.glyphs.clear();
  impl.glyphBytes = 0;
  impl.layers.clear();
  impl.holds.clear();
  impl.pictureColours.clear();
}

std::vector<std::string> TextEngine::TakeNotes() {
  std::vector<std::string> notes;
  notes.swap(impl_->notes);
  return notes;
}

namespace {

// Where each glyph of a line lands when its pen starts at (x, y): the bitmap and the position of
// its top-left pixel. Glyphs with no ink, or placed absurdly far away, are skipped.
template <typename Visit>
void PlaceGlyphs(TextEngine::Impl &impl, const Line &line, float x, float y, Visit &&visit) {
  const double penX = ClampPosition(x);
  const double penY = ClampPosition(y);
  for (const PlacedGlyph &g : line.glyphs) {
    const double gx = penX + g.x26 / 64.0;
    const double gy = penY - g.y26 / 64.0;
    double whole = std::floor(gx);
    int phase = static_cast<int>(std::lround((gx - whole) * kPhases));
    if (phase == kPhases) {
      whole += 1;
      phase = 0;
    }
    const GlyphBitmap *bitmap = impl.GlyphFor(*g.face, g.glyph, line.size26, phase);
    if (bitmap->coverage.empty()) continue;
    const long long left = static_cast<long long>(whole) + bitmap->left;
    const long long top = std::llround(gy) - bitmap->top;
    if (left < -100000000LL || left > 100000000LL || top < -100000000LL || top > 100000000LL) continue;
    visit(*bitmap, static_cast<int>(left), static_cast<int>(top));
  }
}

// Draws a line's glyphs: outline glyphs in `color`, colour glyphs in their own colours unless
// `asShadow` (a shadow takes the shape of every glyph in its one colour).
void DrawLine(TextEngine::Impl &impl, Canvas &canvas, const Line &line, Rgb8 color, int opacity, float x, float y,
              bool asShadow) {
  PlaceGlyphs(impl, line, x, y, [&](const GlyphBitmap &bitmap, int left, int top) {
    if (!bitmap.rgba.empty() && !asShadow) {
      canvas.BlendPremultiplied(left, top, bitmap.rgba.data(), bitmap.width, bitmap.height, bitmap.width * 4,
                                opacity);
    } else {
      canvas.BlendCoverage(left, top, bitmap.coverage.data(), bitmap.width, bitmap.height, bitmap.width, color,
                           opacity);
    }
  });
}

inline uint8_t Over(int s, int d, int a) { return static_cast<uint8_t>(s + (d * (255 - a) + 127) / 255); }

// Composes a fading title's layer: the ink of the text at (x, y) and of its shadow at (x + dx,
// y + dy), clipped to `bounds`. A line of outline glyphs only gives two coverage planes (the
// text's, the shadow's); one with colour glyphs a premultiplied RGBA layer, the shadow under the
// text.
void ComposeLayer(TextEngine::Impl &impl, const Line &line, float x, float y, float dx, float dy, Rgb8 color,
                  Rgb8 shadow, const Rect &bounds, Layer *out) {
  // The layer covers the ink of both passes, clipped to the canvas.
  const Rect &b = bounds;
  long long x0 = b.right, y0 = b.bottom, x1 = b.left, y1 = b.top;
  auto grow = [&](const GlyphBitmap &bitmap, int left, int top) {
    x0 = std::min<long long>(x0, std::max<long long>(left, b.left));
    y0 = std::min<long long>(y0, std::max<long long>(top, b.top));
    x1 = std::max<long long>(x1, std::min<long long>(static_cast<long long>(left) + bitmap.width, b.right));
    y1 = std::max<long long>(y1, std::min<long long>(static_cast<long long>(top) + bitmap.height, b.bottom));
  };
  PlaceGlyphs(impl, line, x + dx, y + dy, grow);
  PlaceGlyphs(impl, line, x, y, grow);
  out->x0 = x0, out->y0 = y0, out->x1 = x1, out->y1 = y1;
  if (x0 >= x1 || y0 >= y1) {
    out->planes.clear();
    return;
  }
  const int width = static_cast<int>(x1 - x0), height = static_cast<int>(y1 - y0);
  // The part of a bitmap placed at (left, top) that lies in the layer.
  auto clip = [&](const GlyphBitmap &bitmap, int left, int top, long long *c0, long long *r0, long long *c1,
                  long long *r1) {
    *c0 = std::max<long long>(0, x0 - left);
    *r0 = std::max<long long>(0, y0 - top);
    *c1 = std::min<long long>(bitmap.width, x1 - left);
    *r1 = std::min<long long>(bitmap.height, y1 - top);
  };
  std::vector<uint8_t> &planes = out->planes;
  const size_t plane = static_cast<size_t>(width) * height;
  if (!line.hasColor) {
    // Two coverage planes over the ink's box: the text's and its shadow's.
    planes.assign(plane * 2, 0);
    auto paint = [&](uint8_t *into) {
      return [&, into](const GlyphBitmap &bitmap, int left, int top) {
        long long c0, r0, c1, r1;
        clip(bitmap, left, top, &c0, &r0, &c1, &r1);
        if (c0 >= c1) return;  // beside the layer
        for (long long row = r0; row < r1; ++row) {
          const uint8_t *src = bitmap.coverage.data() + row * bitmap.width;
          // The row from the bitmap's first column in the layer (a glyph may start left of it).
          uint8_t *dst = into + static_cast<size_t>((top + row - y0) * width + (left + c0 - x0));
          for (long long col = c0; col < c1; ++col) {
            // Overlapping glyphs of one pass add up as coverage does: a + b (1 - a).
            uint8_t &d = dst[col - c0];
            if (src[col] != 0) d = static_cast<uint8_t>(src[col] + (d * (255 - src[col]) + 127) / 255);
          }
        }
      };
    };
    uint8_t *textPlane = planes.data();
    uint8_t *shadowPlane = planes.data() + plane;
    PlaceGlyphs(impl, line, x + dx, y + dy, paint(shadowPlane));
    PlaceGlyphs(impl, line, x, y, paint(textPlane));
    return;
  }
  // Colour glyphs: one premultiplied layer, the shadow painted first and the text over it.
  planes.assign(plane * 4, 0);
  auto paint = [&](bool asShadow, Rgb8 c) {
    return [&, asShadow, c](const GlyphBitmap &bitmap, int left, int top) {
      long long c0, r0, c1, r1;
      clip(bitmap, left, top, &c0, &r0, &c1, &r1);
      if (c0 >= c1) return;  // beside the layer
      const bool own = !bitmap.rgba.empty() && !asShadow;
      for (long long row = r0; row < r1; ++row) {
        uint8_t *dst = planes.data() + static_cast<size_t>((top + row - y0) * width + (left + c0 - x0)) * 4;
        for (long long col = c0; col < c1; ++col) {
          uint8_t *p = dst + (col - c0) * 4;
          int sr, sg, sb, sa;
          if (own) {
            const uint8_t *s = bitmap.rgba.data() + (row * bitmap.width + col) * 4;
            sr = s[0], sg = s[1], sb = s[2], sa = s[3];
          } else {
            sa = bitmap.coverage[static_cast<size_t>(row * bitmap.width + col)];
            sr = (c.r * sa + 127) / 255, sg = (c.g * sa + 127) / 255, sb = (c.b * sa + 127) / 255;
          }
          if (sa == 0) continue;
          if (sa == 255 || p[3] == 0) {  // nothing under it shows: the source itself
            p[0] = static_cast<uint8_t>(sr);
            p[1] = static_cast<uint8_t>(sg);
            p[2] = static_cast<uint8_t>(sb);
            p[3] = static_cast<uint8_t>(sa);
            continue;
          }
          p[0] = Over(sr, p[0], sa);
          p[1] = Over(sg, p[1], sa);
          p[2] = Over(sb, p[2], sa);
          p[3] = Over(sa, p[3], sa);
        }
      }
    };
  };
  PlaceGlyphs(impl, line, x + dx, y + dy, paint(true, shadow));
  PlaceGlyphs(impl, line, x, y, paint(false, color));
}

// Cuts a composed layer into the parts that hold ink: runs of columns with ink, apart where a
// few columns have none, each cut to the rows where it has ink.
void FindParts(Layer *layer) {
  layer->parts.clear();
  const int width = static_cast<int>(layer->x1 - layer->x0), height = static_cast<int>(layer->y1 - layer->y0);
  if (width <= 0 || height <= 0) return;
  const bool rgba = layer->planes.size() == static_cast<size_t>(width) * height * 4;
  const size_t plane = static_cast<size_t>(width) * height;
  auto inked = [&](int c, int r) {
    const size_t at = static_cast<size_t>(r) * width + c;
    return rgba ? layer->planes[at * 4 + 3] != 0 : (layer->planes[at] != 0 || layer->planes[plane + at] != 0);
  };
  std::vector<uint8_t> column(width, 0);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) column[c] = column[c] || inked(c, r);
  constexpr int kGap = 4;  // empty columns that part two runs
  for (int c = 0; c < width;) {
    if (!column[c]) {
      ++c;
      continue;
    }
    int end = c + 1, last = c;
    while (end < width && end - last <= kGap) {
      if (column[end]) last = end;
      ++end;
    }
    Layer::Part part{c, height, last + 1, 0};
    for (int r = 0; r < height; ++r) {
      for (int i = c; i <= last; ++i) {
        if (inked(i, r)) {
          part.r0 = std::min(part.r0, r);
          part.r1 = std::max(part.r1, r + 1);
          break;
        }
      }
    }
    layer->parts.push_back(part);
    c = last + 1;
  }
}

// The layer of a fading title, composed on its first frame and kept while the title holds its
// place, its colours and the canvas's bounds; the least recently drawn layers make room.
Layer &LayerFor(TextEngine::Impl &impl, const Line &line, float x, float y, float dx, float dy, Rgb8 color,
                Rgb8 shadow, const Rect &bounds) {
  std::vector<Layer> &layers = impl.layers;
  for (Layer &layer : layers) {
    if (layer.Matches(line.serial, x, y, dx, dy, color, shadow, bounds)) {
      layer.used = ++impl.layerClock;
      return layer;
    }
  }
  auto oldest = [&] {
    return std::min_element(layers.begin(), layers.end(),
                            [](const Layer &a, const Layer &b) { return a.used < b.used; });
  };
  Layer *slot = nullptr;
  if (layers.size() < kMaxLayers) {
    slot = &layers.emplace_back();
  } else {
    slot = &*oldest();
  }
  slot->line = line.serial;
  slot->x = x, slot->y = y, slot->dx = dx, slot->dy = dy;
  slot->color = color, slot->shadow = shadow;
  slot->bounds = bounds;
  slot->used = ++impl.layerClock;
  ComposeLayer(impl, line, x, y, dx, dy, color, shadow, bounds, slot);
  FindParts(slot);
  // Within the bytes allowed, the oldest others go first (the newest stays, whatever its size).
  size_t bytes = 0;
  for (const Layer &layer : layers) bytes += layer.planes.capacity();
  while (bytes > kMaxLayerBytes && layers.size() > 1) {
    const uint64_t keep = slot->used;
    auto victim = oldest();
    if (victim->used == keep) break;
    bytes -= victim->planes.capacity();
    layers.erase(victim);
    slot = &*std::find_if(layers.begin(), layers.end(), [&](const Layer &l) { return l.used == keep; });
  }
  return *slot;
}

// Each glyph's blend of a title at full opacity, in drawing order: the shadow's glyphs (their
// coverage in the shadow's colour) then the text's (a colour glyph's own pixels, or coverage).
template <typename Visit>
void PlaceBlends(TextEngine::Impl &impl, const Line &line, const Hold &h, Visit &&visit) {
  if (h.shadowed) {
    PlaceGlyphs(impl, line, h.x + h.dx, h.y + h.dy,
                [&](const GlyphBitmap &b, int left, int top) { visit(b, left, top, false, h.shadow); });
  }
  PlaceGlyphs(impl, line, h.x, h.y,
              [&](const GlyphBitmap &b, int left, int top) { visit(b, left, top, !b.rgba.empty(), h.color); });
}

void BuildHold(TextEngine::Impl &impl, const Line &line, Hold *h) {
  const Rect &b = h->bounds;
  // The box of every blend, clipped to the canvas.
  long long x0 = b.right, y0 = b.bottom, x1 = b.left, y1 = b.top;
  PlaceBlends(impl, line, *h, [&](const GlyphBitmap &bitmap, int left, int top, bool, Rgb8) {
    x0 = std::min<long long>(x0, std::max<long long>(left, b.left));
    y0 = std::min<long long>(y0, std::max<long long>(top, b.top));
    x1 = std::max<long long>(x1, std::min<long long>(static_cast<long long>(left) + bitmap.width, b.right));
    y1 = std::max<long long>(y1, std::min<long long>(static_cast<long long>(top) + bitmap.height, b.bottom));
  });
  h->built = true;
  if (x0 >= x1 || y0 >= y1) {
    h->usable = true;  // nothing in view: nothing to draw
    return;
  }
  h->top = static_cast<int>(y0);
  h->bottom = static_cast<int>(y1);
  const int width = static_cast<int>(x1 - x0), height = static_cast<int>(y1 - y0);
  // The part of a bitmap placed at (left, top) inside the box, in the bitmap's columns and rows.
  struct Part {
    int c0, r0, c1, r1;
  };
  auto part = [&](const GlyphBitmap &bitmap, int left, int top) {
    return Part{static_cast<int>(std::max<long long>(0, x0 - left)), static_cast<int>(std::max<long long>(0, y0 - top)),
                static_cast<int>(std::min<long long>(bitmap.width, x1 - left)),
                static_cast<int>(std::min<long long>(bitmap.height, y1 - top))};
  };
  // The pixels some blend covers fully.
  std::vector<uint8_t> kept(static_cast<size_t>(width) * height, 0);
  PlaceBlends(impl, line, *h, [&](const GlyphBitmap &bitmap, int left, int top, bool rgba, Rgb8) {
    const Part p = part(bitmap, left, top);
    if (p.c0 >= p.c1) return;  // beside the box
    for (int r = p.r0; r < p.r1; ++r) {
      uint8_t *k = kept.data() + static_cast<size_t>((top + r - y0) * width + (left + p.c0 - x0));
      for (int c = p.c0; c < p.c1; ++c) {
        const uint8_t a = rgba ? bitmap.rgba[(static_cast<size_t>(r) * bitmap.width + c) * 4 + 3]
                               : bitmap.coverage[static_cast<size_t>(r) * bitmap.width + c];
        if (a == 255) k[c - p.c0] = 1;
      }
    }
  });
  // How those pixels end: every blend drawn, in order, on a world of the canvas's format.
  std::vector<uint32_t> scratch(static_cast<size_t>(width) * height, 0);
  GWorldPtr world = nullptr;
  const Rect box = {static_cast<int16_t>(y0), static_cast<int16_t>(x0), static_cast<int16_t>(y1),
                    static_cast<int16_t>(x1)};
  if (NewGWorldFromPtr(&world, h->format, &box, nullptr, nullptr, 0, scratch.data(), width * 4) != 0 ||
      world == nullptr) {
    return;
  }
  {
    Canvas canvas(world);
    canvas.Clear({0, 0, 0});
    PlaceBlends(impl, line, *h, [&](const GlyphBitmap &bitmap, int left, int top, bool rgba, Rgb8 color) {
      if (rgba) {
        canvas.BlendPremultiplied(left, top, bitmap.rgba.data(), bitmap.width, bitmap.height, bitmap.width * 4, 255);
      } else {
        canvas.BlendCoverage(left, top, bitmap.coverage.data(), bitmap.width, bitmap.height, bitmap.width, color, 255);
      }
    });
  }
  DisposeGWorld(world);
  for (int r = 0; r < height; ++r) {
    const uint8_t *k = kept.data() + static_cast<size_t>(r) * width;
    for (int c = 0; c < width;) {
      if (!k[c]) {
        ++c;
        continue;
      }
      int end = c;
      while (end < width && k[end]) ++end;
      h->runs.push_back({static_cast<int>(x0) + c, static_cast<int>(y0) + r, end - c, h->pixels.size()});
      h->pixels.insert(h->pixels.end(), scratch.begin() + static_cast<long>(r) * width + c,
                       scratch.begin() + static_cast<long>(r) * width + end);
      c = end;
    }
  }
  // The blends, each without the kept pixels and cut to what is left of it.
  PlaceBlends(impl, line, *h, [&](const GlyphBitmap &bitmap, int left, int top, bool rgba, Rgb8 color) {
    const Part p = part(bitmap, left, top);
    int c0 = p.c1, r0 = p.r1, c1 = p.c0, r1 = p.r0;  // what is left, in the bitmap's columns and rows
    auto value = [&](int r, int c) {
      return rgba ? bitmap.rgba[(static_cast<size_t>(r) * bitmap.width + c) * 4 + 3]
                  : bitmap.coverage[static_cast<size_t>(r) * bitmap.width + c];
    };
    auto isKept = [&](int r, int c) {
      return kept[static_cast<size_t>(top + r - y0) * width + static_cast<size_t>(left + c - x0)] != 0;
    };
    for (int r = p.r0; r < p.r1; ++r)
      for (int c = p.c0; c < p.c1; ++c) {
        if (value(r, c) == 0 || isKept(r, c)) continue;
        c0 = std::min(c0, c), r0 = std::min(r0, r), c1 = std::max(c1, c + 1), r1 = std::max(r1, r + 1);
      }
    if (c0 >= c1 || r0 >= r1) return;
    if (!rgba) {
      // Coverage as runs of the pixels left, each row's cut where a long gap of nothing lies.
      constexpr int kGap = 8;
      HeldBlend blend;
      blend.color = color;
      blend.firstRun = h->coverageRuns.size();
      for (int r = r0; r < r1; ++r) {
        for (int c = c0; c < c1;) {
          if (value(r, c) == 0 || isKept(r, c)) {
            ++c;
            continue;
          }
          int end = c + 1, last = c;
          while (end < c1 && end - last <= kGap) {
            if (value(r, end) != 0 && !isKept(r, end)) last = end;
            ++end;
          }
          const int length = last + 1 - c;
          h->coverageRuns.push_back({left + c, top + r, length, h->data.size()});
          for (int i = c; i <= last; ++i) {
            h->data.push_back(isKept(r, i) ? 0 : bitmap.coverage[static_cast<size_t>(r) * bitmap.width + i]);
          }
          c = last + 1;
        }
      }
      blend.runCount = h->coverageRuns.size() - blend.firstRun;
      blend.top = top + r0;
      blend.height = r1 - r0;
      h->blends.push_back(blend);
      return;
    }
    HeldBlend blend;
    blend.rgba = rgba;
    blend.color = color;
    blend.left = left + c0;
    blend.top = top + r0;
    blend.width = c1 - c0;
    blend.height = r1 - r0;
    blend.offset = h->data.size();
    const int bytes = rgba ? 4 : 1;
    h->data.resize(h->data.size() + static_cast<size_t>(blend.width) * blend.height * bytes, 0);
    uint8_t *out = h->data.data() + blend.offset;
    for (int r = r0; r < r1; ++r)
      for (int c = c0; c < c1; ++c, out += bytes) {
        if (isKept(r, c)) continue;
        const size_t at = static_cast<size_t>(r) * bitmap.width + c;
        if (rgba) {
          std::memcpy(out, bitmap.rgba.data() + at * 4, 4);
        } else {
          *out = bitmap.coverage[at];
        }
      }
    h->blends.push_back(blend);
  });
  h->usable = true;
}

// The held title for this place, taken apart the second time it is drawn there; null the first
// time (the caller draws it glyph by glyph).
const Hold *HoldFor(TextEngine::Impl &impl, const Line &line, float x, float y, float dx, float dy, bool shadowed,
                    Rgb8 color, Rgb8 shadow, const Canvas &canvas) {
  std::vector<Hold> &holds = impl.holds;
  for (Hold &h : holds) {
    if (!h.Matches(line.serial, x, y, dx, dy, shadowed, color, shadow, canvas.bounds(), canvas.format())) continue;
    h.used = ++impl.layerClock;
    if (!h.built) {
      BuildHold(impl, line, &h);
      // Within the bytes allowed, the oldest others go first.
      size_t bytes = 0;
      for (const Hold &o : holds) bytes += o.bytes();
      const uint64_t keep = h.used;
      while (bytes > kMaxHoldBytes && holds.size() > 1) {
        auto victim = std::min_element(holds.begin(), holds.end(), [&](const Hold &a, const Hold &b) {
          return (a.used == keep ? UINT64_MAX : a.used) < (b.used == keep ? UINT64_MAX : b.used);
        });
        if (victim->used == keep) break;
        bytes -= victim->bytes();
        holds.erase(victim);
      }
      const Hold &built = *std::find_if(holds.begin(), holds.end(), [&](const Hold &o) { return o.used == keep; });
      return built.usable ? &built : nullptr;
    }
    return h.usable ? &h : nullptr;
  }
  Hold *slot = nullptr;
  if (holds.size() < kMaxHolds) {
    slot = &holds.emplace_back();
  } else {
    slot = &*std::min_element(holds.begin(), holds.end(), [](const Hold &a, const Hold &b) { return a.used < b.used; });
    *slot = Hold{};
  }
  slot->line = line.serial;
  slot->x = x, slot->y = y, slot->dx = dx, slot->dy = dy;
  slot->shadowed = shadowed;
  slot->color = color, slot->shadow = shadow;
  slot->bounds = canvas.bounds();
  slot->format = canvas.format();
  slot->used = ++impl.layerClock;
  return nullptr;
}

void DrawHold(Canvas &canvas, const Hold &h) {
  canvas.PutRuns(h.runs.data(), h.runs.size(), h.pixels.data(), h.top, h.bottom);
  for (const HeldBlend &b : h.blends) {
    const uint8_t *data = h.data.data() + b.offset;
    if (b.rgba) {
      canvas.BlendPremultiplied(b.left, b.top, data, b.width, b.height, b.width * 4, 255);
    } else {
      canvas.BlendCoverageRuns(h.coverageRuns.data() + b.firstRun, b.runCount, h.data.data(), b.color, b.top,
                               b.top + b.height);
    }
  }
}

}  // namespace

// The shaped line a draw call puts down, or null with what to answer: nothing to draw (no
// opacity, no canvas, no text) or the failure.
static Status LineToDraw(TextEngine::Impl &impl, bool ready, Canvas &canvas, int16_t font, std::string_view utf8,
                         float sizePx, int opacity, const Line **line) {
  *line = nullptr;
  if (!ready) return Status::Error("the text engine has no FreeType", kHostInternalError);
  if (opacity <= 0 || !canvas.valid()) return Status::Ok();
  const Line *shaped = impl.LineFor(font, utf8, sizePx);
  if (shaped->face == nullptr) {
    return utf8.empty() ? Status::Ok()
                        : Status::Error("no usable face for font " + std::to_string(font), kHostMediaError);
  }
  *line = shaped;
  return Status::Ok();
}

Status TextEngine::Draw(Canvas &canvas, int16_t font, std::string_view utf8, float sizePx, Rgb8 color,
                        int opacity, float x, float y) {
  const Line *line = nullptr;
  Status s = LineToDraw(*impl_, ok(), canvas, font, utf8, sizePx, opacity, &line);
  if (line == nullptr) return s;
  if (opacity >= 255) {
    if (const Hold *held = HoldFor(*impl_, *line, x, y, 0, 0, false, color, {}, canvas)) {
      DrawHold(canvas, *held);
      return Status::Ok();
    }
  }
  DrawLine(*impl_, canvas, *line, color, std::min(opacity, 255), x, y, false);
  return Status::Ok();
}

Status TextEngine::DrawShadowed(Canvas &canvas, int16_t font, std::string_view utf8, float sizePx, Rgb8 color,
                                Rgb8 shadow, float dx, float dy, int opacity, float x, float y) {
  const Line *line = nullptr;
  Status s = LineToDraw(*impl_, ok(), canvas, font, utf8, sizePx, opacity, &line);
  if (line == nullptr) return s;
  if (opacity >= 255) {
    if (const Hold *held = HoldFor(*impl_, *line, x, y, dx, dy, true, color, shadow, canvas)) {
      DrawHold(canvas, *held);
      return Status::Ok();
    }
    DrawLine(*impl_, canvas, *line, shadow, 255, x + dx, y + dy, true);
    DrawLine(*impl_, canvas, *line, color, 255, x, y, false);
    return Status::Ok();
  }
  Layer &layer = LayerFor(*impl_, *line, x, y, dx, dy, color, shadow, canvas.bounds());
  if (layer.x0 >= layer.x1 || layer.y0 >= layer.y1) return Status::Ok();
  const int width = static_cast<int>(layer.x1 - layer.x0), height = static_cast<int>(layer.y1 - layer.y0);
  for (const Layer::Part &p : layer.parts) {
    const int left = static_cast<int>(layer.x0) + p.c0, top = static_cast<int>(layer.y0) + p.r0;
    const size_t at = static_cast<size_t>(p.r0) * width + p.c0;
    if (!line->hasColor) {
      const uint8_t *textPlane = layer.planes.data();
      const uint8_t *shadowPlane = textPlane + static_cast<size_t>(width) * height;
      canvas.BlendCoveragePair(left, top, textPlane + at, shadowPlane + at, p.c1 - p.c0, p.r1 - p.r0, width, color,
                               shadow, opacity);
    } else {
      canvas.BlendPremultiplied(left, top, layer.planes.data() + at * 4, p.c1 - p.c0, p.r1 - p.r0, width * 4,
                                opacity);
    }
  }
  return Status::Ok();
}

}  // namespace titlefx::studio

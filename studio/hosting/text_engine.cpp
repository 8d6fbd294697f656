#include "studio/hosting/text_engine.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <fribidi.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

namespace titlefx::studio {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr size_t kMaxLines = 256;                  // shaped lines kept
constexpr size_t kMaxGlyphBytes = 64u << 20;       // coverage kept, in bytes
constexpr int kPhases = 4;                         // horizontal sub-pixel positions

struct Face {
  int index = 0;  // position in the engine's list, for cache keys
  FT_Face ft = nullptr;
  hb_blob_t *blob = nullptr;
  hb_face_t *hbFace = nullptr;
  hb_font_t *hbFont = nullptr;
  float ascender = 0.8f;   // in ems, up
  float descender = 0.2f;  // in ems, down
  FT_F26Dot6 ftSize = -1;  // the size last set on the FreeType face
  int hbScale = -1;        // the scale last set on the HarfBuzz font
};

struct PlacedGlyph {
  uint32_t glyph = 0;
  int32_t x26 = 0;  // from the pen's start, 26.6 pixels, right
  int32_t y26 = 0;  // 26.6 pixels, up
};

struct Line {
  Face *face = nullptr;
  int size26 = 0;
  int32_t advance26 = 0;
  std::vector<PlacedGlyph> glyphs;
  bool boxKnown = false;
  TextBox box;
};

struct GlyphBitmap {
  int left = 0;  // from the pen position to the bitmap's left column
  int top = 0;   // from the baseline up to the bitmap's top row
  int width = 0;
  int height = 0;
  std::vector<uint8_t> coverage;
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

}  // namespace

struct TextEngine::Impl {
  FT_Library library = nullptr;
  hb_buffer_t *buffer = nullptr;
  std::vector<std::unique_ptr<Face>> faces;
  std::map<std::pair<std::string, int>, Face *> facesByFile;
  std::unordered_map<int16_t, Face *> facesByFont;
  std::unordered_map<std::string, Line> lines;
  std::unordered_map<uint64_t, GlyphBitmap> glyphs;
  size_t glyphBytes = 0;
  std::vector<uint8_t> layer;  // scratch coverage planes for DrawShadowed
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

  Face *FaceFor(int16_t font) {
    auto known = facesByFont.find(font);
    if (known != facesByFont.end()) return known->second;
    int faceIndex = 0;
    const char *file = TitlefxFontFile(font, &faceIndex);
    Face *face = nullptr;
    if (file != nullptr) {
      auto key = std::make_pair(std::string(file), faceIndex);
      auto it = facesByFile.find(key);
      if (it != facesByFile.end()) {
        face = it->second;
      } else {
        face = Open(file, faceIndex);
        facesByFile[key] = face;  // a face that failed to open is remembered as null
      }
    }
    facesByFont[font] = face;
    return face;
  }

  Face *Open(const char *file, int faceIndex) {
    if (library == nullptr || faces.size() >= 255) return nullptr;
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
    line.face = FaceFor(font);
    line.size26 = size26;
    if (line.face != nullptr && size26 > 0 && !utf8.empty()) Shape(DecodeUtf8(utf8), &line);
    ++stats.shapedLines;
    return &lines.emplace(std::move(key), std::move(line)).first->second;
  }

  // Splits the text into runs of one embedding level and one script, orders them for display
  // and shapes each with HarfBuzz.
  void Shape(const std::u32string &text, Line *line) {
    Face &face = *line->face;
    if (face.hbScale != line->size26) {
      hb_font_set_scale(face.hbFont, line->size26, line->size26);
      face.hbScale = line->size26;
    }
    const int n = static_cast<int>(text.size());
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

    struct Run {
      int start, length;
      FriBidiLevel level;
      hb_script_t script;
    };
    std::vector<Run> runs;
    hb_unicode_funcs_t *unicode = hb_unicode_funcs_get_default();
    for (int i = 0; i < n; ++i) {
      hb_script_t script = hb_unicode_script(unicode, text[i]);
      const bool neutral = script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED ||
                           script == HB_SCRIPT_UNKNOWN;
      if (!runs.empty() && runs.back().level == levels[i] &&
          (neutral || runs.back().script == script || runs.back().script == HB_SCRIPT_COMMON)) {
        Run &run = runs.back();
        ++run.length;
        if (run.script == HB_SCRIPT_COMMON && !neutral) run.script = script;
        continue;
      }
      runs.push_back({i, 1, levels[i], neutral ? HB_SCRIPT_COMMON : script});
    }
    // Rule L2 of the bidi algorithm: from the highest level down to the lowest odd one, reverse
    // every sequence of runs at that level or above.
    FriBidiLevel highest = 0, lowestOdd = 255;
    for (const Run &r : runs) {
      highest = std::max(highest, r.level);
      if (r.level % 2 == 1) lowestOdd = std::min(lowestOdd, r.level);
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
      for (unsigned g = 0; g < count; ++g) {
        line->glyphs.push_back({info[g].codepoint, pen + pos[g].x_offset, pos[g].y_offset});
        pen += pos[g].x_advance;
      }
    }
    line->advance26 = pen;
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
    Rasterise(face, glyph, size26, phase, &bitmap);
    ++stats.glyphsRendered;
    glyphBytes += bitmap.coverage.size() + sizeof(GlyphBitmap);
    return &glyphs.emplace(key, std::move(bitmap)).first->second;
  }

  void Rasterise(Face &face, uint32_t glyph, int size26, int phase, GlyphBitmap *out) {
    if (face.ftSize != size26) {
      if (FT_Set_Char_Size(face.ft, 0, size26, 72, 72) != 0) return;
      face.ftSize = size26;
    }
    if (FT_Load_Glyph(face.ft, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return;
    FT_GlyphSlot slot = face.ft->glyph;
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      FT_Outline_Translate(&slot->outline, phase * 64 / kPhases, 0);
    }
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return;
    const FT_Bitmap &b = slot->bitmap;
    if (b.pixel_mode != FT_PIXEL_MODE_GRAY || b.buffer == nullptr || b.width == 0 || b.rows == 0) return;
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
    Face &face = *line->face;
    box.top = -face.ascender * size;
    box.bottom = face.descender * size;
    if (face.hbScale != line->size26) {
      hb_font_set_scale(face.hbFont, line->size26, line->size26);
      face.hbScale = line->size26;
    }
    for (const PlacedGlyph &g : line->glyphs) {
      hb_glyph_extents_t e{};
      if (!hb_font_get_glyph_extents(face.hbFont, g.glyph, &e) || e.width == 0) continue;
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

namespace {

// Where each glyph of a line lands when its pen starts at (x, y): the coverage bitmap and the
// position of its top-left pixel. Glyphs with no ink, or placed absurdly far away, are skipped.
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
    const GlyphBitmap *bitmap = impl.GlyphFor(*line.face, g.glyph, line.size26, phase);
    if (bitmap->coverage.empty()) continue;
    const long long left = static_cast<long long>(whole) + bitmap->left;
    const long long top = std::llround(gy) - bitmap->top;
    if (left < -100000000LL || left > 100000000LL || top < -100000000LL || top > 100000000LL) continue;
    visit(*bitmap, static_cast<int>(left), static_cast<int>(top));
  }
}

}  // namespace

Status TextEngine::Draw(Canvas &canvas, int16_t font, std::string_view utf8, float sizePx, Rgb8 color,
                        int opacity, float x, float y) {
  if (!ok()) return Status::Error("the text engine has no FreeType", kHostInternalError);
  if (opacity <= 0 || !canvas.valid()) return Status::Ok();
  const Line *line = impl_->LineFor(font, utf8, sizePx);
  if (line->face == nullptr) {
    return utf8.empty() ? Status::Ok()
                        : Status::Error("no usable face for font " + std::to_string(font), kHostMediaError);
  }
  PlaceGlyphs(*impl_, *line, x, y, [&](const GlyphBitmap &bitmap, int left, int top) {
    canvas.BlendCoverage(left, top, bitmap.coverage.data(), bitmap.width, bitmap.height, bitmap.width, color,
                         opacity);
  });
  return Status::Ok();
}

Status TextEngine::DrawShadowed(Canvas &canvas, int16_t font, std::string_view utf8, float sizePx, Rgb8 color,
                                Rgb8 shadow, float dx, float dy, int opacity, float x, float y) {
  if (opacity >= 255) {
    Status status = Draw(canvas, font, utf8, sizePx, shadow, 255, x + dx, y + dy);
    return status.ok() ? Draw(canvas, font, utf8, sizePx, color, 255, x, y) : status;
  }
  if (!ok()) return Status::Error("the text engine has no FreeType", kHostInternalError);
  if (opacity <= 0 || !canvas.valid()) return Status::Ok();
  const Line *line = impl_->LineFor(font, utf8, sizePx);
  if (line->face == nullptr) {
    return utf8.empty() ? Status::Ok()
                        : Status::Error("no usable face for font " + std::to_string(font), kHostMediaError);
  }
  // The layer covers the ink of both passes, clipped to the canvas.
  const Rect &b = canvas.bounds();
  long long x0 = b.right, y0 = b.bottom, x1 = b.left, y1 = b.top;
  auto grow = [&](const GlyphBitmap &bitmap, int left, int top) {
    x0 = std::min<long long>(x0, std::max<long long>(left, b.left));
    y0 = std::min<long long>(y0, std::max<long long>(top, b.top));
    x1 = std::max<long long>(x1, std::min<long long>(static_cast<long long>(left) + bitmap.width, b.right));
    y1 = std::max<long long>(y1, std::min<long long>(static_cast<long long>(top) + bitmap.height, b.bottom));
  };
  PlaceGlyphs(*impl_, *line, x + dx, y + dy, grow);
  PlaceGlyphs(*impl_, *line, x, y, grow);
  if (x0 >= x1 || y0 >= y1) return Status::Ok();
  const int width = static_cast<int>(x1 - x0), height = static_cast<int>(y1 - y0);
  // Two coverage planes over the ink's box: the text's and its shadow's.
  std::vector<uint8_t> &planes = impl_->layer;
  const size_t plane = static_cast<size_t>(width) * height;
  planes.assign(plane * 2, 0);
  auto paint = [&](uint8_t *into) {
    return [&, into](const GlyphBitmap &bitmap, int left, int top) {
      const long long c0 = std::max<long long>(0, x0 - left), r0 = std::max<long long>(0, y0 - top);
      const long long c1 = std::min<long long>(bitmap.width, x1 - left), r1 = std::min<long long>(bitmap.height, y1 - top);
      for (long long row = r0; row < r1; ++row) {
        const uint8_t *src = bitmap.coverage.data() + row * bitmap.width;
        uint8_t *dst = into + static_cast<size_t>(top + row - y0) * width + static_cast<size_t>(left - x0);
        for (long long col = c0; col < c1; ++col) {
          // Overlapping glyphs of one pass add up as coverage does: a + b (1 - a).
          if (src[col] != 0) dst[col] = static_cast<uint8_t>(src[col] + (dst[col] * (255 - src[col]) + 127) / 255);
        }
      }
    };
  };
  uint8_t *textPlane = planes.data();
  uint8_t *shadowPlane = planes.data() + plane;
  PlaceGlyphs(*impl_, *line, x + dx, y + dy, paint(shadowPlane));
  PlaceGlyphs(*impl_, *line, x, y, paint(textPlane));
  canvas.BlendCoveragePair(static_cast<int>(x0), static_cast<int>(y0), textPlane, shadowPlane, width, height, width,
                           color, shadow, opacity);
  return Status::Ok();
}

}  // namespace titlefx::studio

/*
 * fonts.cpp: font numbers, faces and metrics, with fontconfig and FreeType.
 *
 * Font numbers below 1024 are QuickDraw's: 0, 1, 3 and 21 the default sans-serif, 2 and 20
 * serif, 4 and 22 monospace, every other one the default sans-serif. Numbers from 1024 up are
 * families the host registered, in the order it registered them. Each number resolves once to a
 * face (a file and a face index); a face that fontconfig cannot find, or that FreeType cannot
 * open, is replaced by the default face, so every number names a usable face whenever the
 * machine has one at all. Should even the default face be missing, metrics are derived from the
 * size alone so that text still gets a sensible line box.
 *
 * Caching: faces are opened once and never closed; metrics are computed once per font number
 * and size and kept in a shared map (read under a shared lock), and each port remembers the last
 * metrics it answered. Registering a family (rare: a host does it while it sets up) empties
 * both, since it gives a number that fell to the default face a face of its own. After the first call for a font and size, GetFontInfo touches no file
 * and no FreeType object. FreeType and fontconfig objects are used only under one mutex.
 */
#include "draw/port.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace titlefx::draw {
namespace {

constexpr int16_t kFirstRegisteredFont = 1024;
constexpr int16_t kDefaultTextSize = 12;

// Where Debian's fonts-dejavu-core puts the default face: the last resort when fontconfig
// answers nothing usable.
constexpr const char *kLastResortFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
};

struct Face {
  std::string file;
  int index = 0;
  FT_Face ftFace = nullptr;  // null only for the placeholder when no face could be opened
};

struct Family {
  std::string name;
  Face *face = nullptr;
  bool fellBack = false;
};

// One face of fontconfig's ordered list for a family: what it covers and whether its glyphs
// are in colour. The file strings live as long as the process (TitlefxFontFallbackFile hands
// them out).
struct Candidate {
  std::string file;
  int index = 0;
  FcCharSet *charset = nullptr;  // a reference of our own
  bool color = false;
};

// The ordered list for one family pattern, built on the first character a face lacks.
struct FallbackList {
  std::vector<Candidate> candidates;
};

enum class Generic { kSans, kSerif, kMono };

struct FontState {
  std::mutex mutex;  // guards everything below but the metrics map
  bool initialised = false;
  FT_Library library = nullptr;
  FcConfig *config = nullptr;
  std::deque<Face> faces;  // stable addresses: TitlefxFontFile hands out file.c_str()
  Face *defaultFace = nullptr;
  Face *serifFace = nullptr;
  Face *monoFace = nullptr;
  std::vector<Family> families;  // font number kFirstRegisteredFont + i
  std::unordered_map<std::string, int16_t> numberOfName;
  std::unordered_map<std::string, std::unique_ptr<FallbackList>> fallbacks;  // by pattern

  // Registering a family gives an unused number a face of its own, so every cached metric is
  // dropped and the generation moves on (ports compare it with the one they cached under).
  std::atomic<uint32_t> generation{0};
  std::shared_mutex metricsMutex;
  std::unordered_map<uint32_t, FontInfo> metrics;  // key: font << 16 | size
};

// Never destroyed: threads may still ask for metrics while the process exits.
FontState &State() {
  static FontState *state = new FontState;
  return *state;
}

// Hands fontconfig's configuration back when the process exits (or the library is unloaded):
// fontconfig keeps its patterns behind encoded offsets, so a configuration left alive looks
// like a leak to a leak checker. Faces stay open; a family registered after this point falls
// back to the default face.
struct ConfigRelease {
  ~ConfigRelease() {
    FontState &state = State();
    std::lock_guard lock(state.mutex);
    // The character sets go with the configuration; the file names stay, since a thread may
    // still be reading one that TitlefxFontFallbackFile answered.
    for (auto &entry : state.fallbacks) {
      for (Candidate &c : entry.second->candidates) {
        if (c.charset != nullptr) FcCharSetDestroy(c.charset);
        c.charset = nullptr;
      }
    }
    if (state.config != nullptr) FcConfigDestroy(state.config);
    state.config = nullptr;
  }
};
ConfigRelease configRelease;

bool IsGenericFamily(const char *family) {
  static constexpr const char *kGeneric[] = {"sans-serif", "sans",    "serif",   "monospace",
                                             "mono",       "cursive", "fantasy", "system-ui"};
  for (const char *generic : kGeneric) {
    if (FcStrCmpIgnoreCase(reinterpret_cast<const FcChar8 *>(family),
                           reinterpret_cast<const FcChar8 *>(generic)) == 0) {
      return true;
    }
  }
  return false;
}

// The face of file and index, opened once. Null when FreeType cannot open it.
Face *InternFace(FontState &state, const char *file, int index) {
  for (Face &face : state.faces) {
    if (face.index == index && face.file == file) return &face;
  }
  FT_Face ftFace = nullptr;
  if (state.library == nullptr || FT_New_Face(state.library, file, index, &ftFace) != 0) {
    return nullptr;
  }
  state.faces.push_back(Face{file, index, ftFace});
  return &state.faces.back();
}

// The face fontconfig matches for a family name or pattern, or null when it matches none of
// the families asked for (fontconfig itself always answers something) or the file won't open.
Face *MatchFace(FontState &state, const char *pattern) {
  if (state.config == nullptr) return nullptr;
  FcPattern *query = FcNameParse(reinterpret_cast<const FcChar8 *>(pattern));
  if (query == nullptr) return nullptr;
  std::vector<std::string> asked;
  FcChar8 *value = nullptr;
  for (int i = 0; FcPatternGetString(query, FC_FAMILY, i, &value) == FcResultMatch; ++i) {
    asked.emplace_back(reinterpret_cast<const char *>(value));
  }
  FcConfigSubstitute(state.config, query, FcMatchPattern);
  FcDefaultSubstitute(query);
  FcResult result = FcResultNoMatch;
  FcPattern *match = FcFontMatch(state.config, query, &result);
  FcPatternDestroy(query);
  if (match == nullptr) return nullptr;

  // A pattern that names no family asks for no face in particular: that too falls back.
  bool found = false;
  for (const std::string &family : asked) {
    if (IsGenericFamily(family.c_str())) found = true;
    for (int i = 0; !found && FcPatternGetString(match, FC_FAMILY, i, &value) == FcResultMatch;
         ++i) {
      found = FcStrCmpIgnoreCase(value, reinterpret_cast<const FcChar8 *>(family.c_str())) == 0;
    }
    if (found) break;
  }
  Face *face = nullptr;
  FcChar8 *file = nullptr;
  int index = 0;
  if (found && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
    face = InternFace(state, reinterpret_cast<const char *>(file), index);
  }
  FcPatternDestroy(match);
  return face;
}

void InitialiseLocked(FontState &state) {
  if (state.initialised) return;
  state.initialised = true;
  if (FT_Init_FreeType(&state.library) != 0) state.library = nullptr;
  state.config = FcInitLoadConfigAndFonts();

  state.defaultFace = MatchFace(state, "sans-serif");
  for (const char *file : kLastResortFiles) {
    if (state.defaultFace == nullptr) state.defaultFace = InternFace(state, file, 0);
  }
  if (state.defaultFace == nullptr) {
    state.faces.push_back(Face{"", 0, nullptr});
    state.defaultFace = &state.faces.back();
  }
  state.serifFace = MatchFace(state, "serif");
  if (state.serifFace == nullptr) state.serifFace = state.defaultFace;
  state.monoFace = MatchFace(state, "monospace");
  if (state.monoFace == nullptr) state.monoFace = state.defaultFace;
}

Face *FaceOfNumberLocked(FontState &state, int16_t font) {
  InitialiseLocked(state);
  switch (font) {
    case 2:
    case 20:
      return state.serifFace;
    case 4:
    case 22:
      return state.monoFace;
    default:
      break;
  }
  if (font >= kFirstRegisteredFont) {
    const size_t slot = static_cast<size_t>(font - kFirstRegisteredFont);
    if (slot < state.families.size()) return state.families[slot].face;
  }
  return state.defaultFace;
}

// The family pattern a font number was resolved from: what its fallback list is sorted for.
std::string PatternOfNumberLocked(FontState &state, int16_t font) {
  switch (font) {
    case 2:
    case 20:
      return "serif";
    case 4:
    case 22:
      return "monospace";
    default:
      break;
  }
  if (font >= kFirstRegisteredFont) {
    const size_t slot = static_cast<size_t>(font - kFirstRegisteredFont);
    if (slot < state.families.size() && !state.families[slot].fellBack) return state.families[slot].name;
  }
  return "sans-serif";
}

// fontconfig's own order of every installed face for the pattern (FcFontSort, untrimmed, with
// the configuration's and the locale's substitutions: its language comes first).
FallbackList *FallbacksLocked(FontState &state, const std::string &pattern) {
  auto known = state.fallbacks.find(pattern);
  if (known != state.fallbacks.end()) return known->second.get();
  auto list = std::make_unique<FallbackList>();
  FcPattern *query = state.config ? FcNameParse(reinterpret_cast<const FcChar8 *>(pattern.c_str())) : nullptr;
  if (query != nullptr) {
    FcConfigSubstitute(state.config, query, FcMatchPattern);
    FcDefaultSubstitute(query);
    FcResult result = FcResultNoMatch;
    FcFontSet *set = FcFontSort(state.config, query, FcFalse, nullptr, &result);
    FcPatternDestroy(query);
    for (int i = 0; set != nullptr && i < set->nfont; ++i) {
      FcPattern *font = set->fonts[i];
      FcChar8 *file = nullptr;
      FcCharSet *charset = nullptr;
      if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch ||
          FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch) {
        continue;
      }
      Candidate c;
      c.file = reinterpret_cast<const char *>(file);
      if (FcPatternGetInteger(font, FC_INDEX, 0, &c.index) != FcResultMatch) c.index = 0;
      FcBool color = FcFalse;
      if (FcPatternGetBool(font, FC_COLOR, 0, &color) == FcResultMatch) c.color = color == FcTrue;
      c.charset = FcCharSetCopy(charset);
      list->candidates.push_back(std::move(c));
    }
    if (set != nullptr) FcFontSetDestroy(set);
  }
  return state.fallbacks.emplace(pattern, std::move(list)).first->second.get();
}

// Characters that select or join rather than draw: a face need not have them.
bool IsIgnorable(uint32_t c) {
  return c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) ||
         c == 0x034F || c == 0x2060 || c == 0xFEFF;
}

bool Covers(const Candidate &c, const uint32_t *chars, int count) {
  if (c.charset == nullptr) return false;
  for (int i = 0; i < count; ++i) {
    if (!IsIgnorable(chars[i]) && !FcCharSetHasChar(c.charset, chars[i])) return false;
  }
  return true;
}

int16_t ClampToInt16(long value) {
  return static_cast<int16_t>(std::clamp<long>(value, 0, INT16_MAX));
}

// Whole-pixel metrics from FreeType's size metrics (26.6 fixed point): ascent, descent and the
// widest advance rounded up, the leading what the face's line height adds to them.
FontInfo ComputeMetricsLocked(Face *face, int16_t sizePx) {
  if (face != nullptr && face->ftFace != nullptr &&
      FT_Set_Pixel_Sizes(face->ftFace, 0, static_cast<FT_UInt>(sizePx)) == 0) {
    const FT_Size_Metrics &m = face->ftFace->size->metrics;
    const long ascent = (m.ascender + 63) >> 6;
    const long descent = (-m.descender + 63) >> 6;
    const long widMax = (m.max_advance + 63) >> 6;
    const long lineHeight = (m.height + 32) >> 6;
    return FontInfo{ClampToInt16(ascent), ClampToInt16(descent), ClampToInt16(widMax),
                    ClampToInt16(lineHeight - ascent - descent)};
  }
  // No face at all: the proportions of a typical sans-serif.
  return FontInfo{static_cast<int16_t>(std::ceil(sizePx * 0.8)),
                  static_cast<int16_t>(std::ceil(sizePx * 0.2)), sizePx, 0};
}

FontInfo MetricsOf(int16_t font, int16_t sizePx) {
  FontState &state = State();
  const uint32_t key = uint32_t{static_cast<uint16_t>(font)} << 16 | static_cast<uint16_t>(sizePx);
  {
    std::shared_lock lock(state.metricsMutex);
    auto it = state.metrics.find(key);
    if (it != state.metrics.end()) return it->second;
  }
  FontInfo info;
  uint32_t generation;
  {
    std::lock_guard lock(state.mutex);
    generation = state.generation.load();
    info = ComputeMetricsLocked(FaceOfNumberLocked(state, font), sizePx);
  }
  try {
    std::unique_lock lock(state.metricsMutex);
    // A family registered meanwhile may have given this number another face.
    if (state.generation.load() == generation) state.metrics.emplace(key, info);
  } catch (...) {
    // Out of memory: answer the metrics uncached.
  }
  return info;
}

}  // namespace
}  // namespace titlefx::draw

using namespace titlefx::draw;

extern "C" {

void GetFontInfo(FontInfo *info) {
  if (info == nullptr) return;
  OpaqueGWorld *port = CurrentPort();
  if (port == nullptr) {
    *info = FontInfo{0, 0, 0, 0};
    return;
  }
  const int16_t sizePx = port->textSize > 0 ? port->textSize : kDefaultTextSize;
  const uint32_t generation = State().generation.load(std::memory_order_relaxed);
  if (!port->metricsValid || port->metricsFont != port->font || port->metricsSize != sizePx ||
      port->metricsGeneration != generation) {
    port->metrics = MetricsOf(port->font, sizePx);
    port->metricsFont = port->font;
    port->metricsSize = sizePx;
    port->metricsGeneration = generation;
    port->metricsValid = true;
  }
  *info = port->metrics;
}

int16_t TitlefxRegisterFontFamily(const char *family, int *fellBack) {
  if (family == nullptr || family[0] == '\0') return -1;
  FontState &state = State();
  std::lock_guard lock(state.mutex);
  InitialiseLocked(state);
  try {
    auto known = state.numberOfName.find(family);
    if (known != state.numberOfName.end()) {
      if (fellBack != nullptr) {
        *fellBack = state.families[static_cast<size_t>(known->second - kFirstRegisteredFont)].fellBack;
      }
      return known->second;
    }
    if (state.families.size() >= static_cast<size_t>(INT16_MAX - kFirstRegisteredFont + 1)) {
      // Every number is taken: the default face.
      if (fellBack != nullptr) *fellBack = 1;
      return 0;
    }
    Face *face = MatchFace(state, family);
    const bool fell = face == nullptr;
    // Everything that may run out of memory first, so that a failure changes nothing.
    Family entry{family, fell ? state.defaultFace : face, fell};
    if (state.families.size() == state.families.capacity()) {
      state.families.reserve(std::max<size_t>(16, 2 * state.families.size()));
    }
    const auto number = static_cast<int16_t>(kFirstRegisteredFont + state.families.size());
    state.numberOfName.emplace(family, number);
    state.families.push_back(std::move(entry));
    state.generation.fetch_add(1);
    {
      std::unique_lock metricsLock(state.metricsMutex);
      state.metrics.clear();
    }
    if (fellBack != nullptr) *fellBack = fell ? 1 : 0;
    return number;
  } catch (...) {
    if (fellBack != nullptr) *fellBack = 1;
    return 0;
  }
}

const char *TitlefxFontFallbackFile(int16_t font, const uint32_t *chars, int count, int presentation,
                                    int *faceIndex) {
  if (chars == nullptr || count <= 0) return nullptr;
  FontState &state = State();
  std::lock_guard lock(state.mutex);
  InitialiseLocked(state);
  try {
    const FallbackList *list = FallbacksLocked(state, PatternOfNumberLocked(state, font));
    const Candidate *found = nullptr;
    if (presentation != 0) {
      const bool wantColor = presentation > 0;
      for (const Candidate &c : list->candidates) {
        if (c.color == wantColor && Covers(c, chars, count)) {
          found = &c;
          break;
        }
      }
    }
    for (size_t i = 0; found == nullptr && i < list->candidates.size(); ++i) {
      if (Covers(list->candidates[i], chars, count)) found = &list->candidates[i];
    }
    if (found == nullptr) return nullptr;
    if (faceIndex != nullptr) *faceIndex = found->index;
    return found->file.c_str();
  } catch (...) {
    return nullptr;  // out of memory: no fallback
  }
}

const char *TitlefxFontFile(int16_t font, int *faceIndex) {
  FontState &state = State();
  std::lock_guard lock(state.mutex);
  const Face *face = FaceOfNumberLocked(state, font);
  if (faceIndex != nullptr) *faceIndex = face->index;
  return face->file.c_str();
}

}  // extern "C"

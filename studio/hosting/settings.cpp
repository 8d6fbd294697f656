/*
 * Turns settings given as JSON, from a project file or built from command-line values, into one
 * checked Settings value, and writes such a value back as JSON. A single table supplies the names,
 * kinds, ranges and help texts that the parsing, the refusals and the descriptions draw on. A
 * project file goes through ReadProjectJson into ApplySettingsLayer; command-line values enter
 * there with flagNames set. Layers are applied one after another, a later one overriding an
 * earlier one, and a layer that fails changes nothing. CheckSettings belongs after the last layer,
 * since it holds the rules that can only be judged on the finished value.
 */
#include "studio/hosting/settings.h"

#include "studio/hosting/json_text.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <sstream>

#include <nlohmann/json.hpp>

#include "studio/hosting/text_file.h"

namespace titlefx::studio {

using nlohmann::json;

// Each row holds the flag, the JSON key, the kind, the lowest and highest value, the default as
// text and the help. The two limits bound a number, each side of a size, the frames a second or
// the count of pairs; rows of other kinds leave them at 0. The default text is only printed, so
// changing it here changes no actual default. A new row also needs a branch in ApplySettingsLayer,
// which picks the field by key: without one the setting is accepted and then dropped.
const SettingDef kSettingsTable[] = {
    {"style", "style", SettingKind::kInt, 1, 8, "2", "title style (titlefx styles lists the eight)"},
    {"title", "title", SettingKind::kText, 0, 0, "\"Title\"", "the title of a single pair"},
    {"subtitle", "subtitle", SettingKind::kText, 0, 0, "\"Subtitle\"", "the subtitle of a single pair"},
    {"pair", "pairs", SettingKind::kPairs, 1, kMaxPairs, nullptr,
     "a title and its subtitle; repeat for several pairs (styles 5 to 8 play them in turn)"},
    {"speed", "speed", SettingKind::kFloat, 0, 1, "0.5", "speed slider: how long the fades last"},
    {"hang", "hang", SettingKind::kFloat, 0, 1, "0.5", "hang-time slider: how long the title holds"},
    {"font-size", "font-size", SettingKind::kFloat, 0, 1, "0.5", "font-size slider"},
    {"font", "font", SettingKind::kText, 0, 0, nullptr,
     "font family by name, as fontconfig knows it (\"DejaVu Serif\", \"Noto Sans:bold\")"},
    {"font-id", "font-id", SettingKind::kInt, 0, 32767, "0",
     "QuickDraw font number: 0 sans-serif, 2 serif, 4 monospace"},
    {"color", "color", SettingKind::kColor, 0, 0, "the bundle's default, #EAEAEA", "text colour, #RRGGBB"},
    {"shadow", "shadow", SettingKind::kColor, 0, 0, "#000000", "drop-shadow colour, #RRGGBB"},
    {"background", "background", SettingKind::kColor, 0, 0, "#000000",
     "colour of the video under the title when there is no clip (unused with --over-black)"},
    {"tv-safe", "tv-safe", SettingKind::kFlag, 0, 0, nullptr, "keep the texts inside TV-safe margins"},
    {"over-black", "over-black", SettingKind::kFlag, 0, 0, nullptr,
     "the title stands over black and takes no frames of the following clip"},
    {"size", "size", SettingKind::kSize, 16, 8192, "1920x1080", "frame size, WxH"},
    {"fps", "fps", SettingKind::kRate, 1, 240, "30", "frames a second: 25, 29.97, 30000/1001"},
    {"crf", "crf", SettingKind::kInt, 0, 51, "18", "H.264 quality, 0 (lossless) to 51 (worst)"},
    {"input", "input", SettingKind::kText, 0, 0, nullptr,
     "a clip to lay the title over (any file FFmpeg reads); the output is the whole clip with its "
     "sound, at its size and frame rate unless --size or --fps say otherwise"},
    {"at", "at", SettingKind::kText, 0, 0, "0",
     "where the title starts on the clip: seconds (12.5) or HH:MM:SS.mmm"},
    {"at-frame", "at-frame", SettingKind::kInt, 0, 2147483647, nullptr,
     "where the title starts on the clip, as a frame number (from 0)"},
    {"strip", "strip", SettingKind::kFlag, 0, 0, nullptr,
     "with --input, leave out the clip's other tracks, chapters and metadata (a bare file)"},
    {"audio-track", "audio-track", SettingKind::kInt, 1, 64, "1",
     "with --input, the clip's sound track (from 1) the title's sound mixes into; the others are copied"},
    {"only-effect", "only-effect", SettingKind::kFlag, 0, 0, nullptr,
     "with --input, write only the title's frames instead of the whole clip"},
    {"transparent", "transparent", SettingKind::kFlag, 0, 0, nullptr,
     "render over nothing: the output's alpha channel holds the title (PNG, ProRes 4444 .mov, QuickTime "
     "Animation, VP9 .webm)"},
    {"codec", "codec", SettingKind::kText, 0, 0, "libx264",
     "video encoder, any FFmpeg encoder by name (libx265, ffv1, mpeg4, ...)"},
    {"preset", "preset", SettingKind::kText, 0, 0, "medium",
     "encoder speed preset (libx264: ultrafast to veryslow)"},
    {"threads", "threads", SettingKind::kInt, 0, 256, "0, one a core",
     "frames drawn at once; the output is the same for any number"},
    {"memory", "memory", SettingKind::kText, 0, 0, "what FFmpeg's own command would hold",
     "the most memory the render holds at once (4G, 512M): frames drawn at once and the encoder's "
     "threads and look-ahead are chosen to fit"},
};
const int kSettingsCount = static_cast<int>(sizeof(kSettingsTable) / sizeof(kSettingsTable[0]));

// Gives a form that ParseFrameRate reads back to the same fraction: 30/1 becomes "30" and
// 30000/1001 stays "30000/1001", with no rounding to 29.97.
std::string FrameRate::text() const {
  if (den == 1) return std::to_string(num);
  return std::to_string(num) + "/" + std::to_string(den);
}

// Looks up the command-line name, which differs from the JSON key for pairs: the flag is "pair",
// the key "pairs". An unknown name gives nullptr; a match points into the static table, so nobody
// frees it.
const SettingDef *FindSettingByFlag(const std::string &flag) {
  for (int i = 0; i < kSettingsCount; ++i)
    if (flag == kSettingsTable[i].flag) return &kSettingsTable[i];
  return nullptr;
}

// Gives nullptr for an unknown key, which is how ApplySettingsLayer spots a misspelt setting.
// ParseSize, ParseFrameRate and CheckSettings use the result for fixed keys without testing it, so
// those rows must stay in the table under the same keys.
const SettingDef *FindSettingByKey(const std::string &key) {
  for (int i = 0; i < kSettingsCount; ++i)
    if (key == kSettingsTable[i].key) return &kSettingsTable[i];
  return nullptr;
}

namespace {

// Strips spaces and tabs only; a line break stays and makes the parsers below refuse the text. A
// blank text gives an empty one, and the npos test keeps the length from being worked out of
// positions that were not found.
std::string Trim(std::string s) {
  size_t a = s.find_first_not_of(" \t");
  size_t b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// A number formatted as a person writes it: 0.5, 1, 30.
// A number as people write it: whole numbers whole (2147483647, not 2.14748e+09).
std::string Num(double v) {
  char buffer[64];
  // Below 1e15 a double holds every whole number exactly, so "%.0f" prints it digit for digit and
  // well within the buffer. Larger values, fractions, infinities and NaN go to "%g", which keeps
  // six significant digits.
  if (v == std::trunc(v) && std::fabs(v) < 1e15) {
    std::snprintf(buffer, sizeof buffer, "%.0f", v);
  } else {
    std::snprintf(buffer, sizeof buffer, "%g", v);
  }
  return buffer;
}

// Accepts a text only if all of it is one decimal number: "12" passes, "12x" stops at the x and is
// refused, and "010" is ten, since the base is fixed. errno is cleared first because strtoll
// reports overflow there and leaves it alone on success. On failure *value keeps what it held.
bool ParseWholeNumber(const std::string &text, long long *value) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  errno = 0;
  char *end = nullptr;
  long long v = std::strtoll(t.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  *value = v;
  return true;
}

bool ParseDecimal(const std::string &text, double *value) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  errno = 0;
  char *end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  // strtod also reads "inf" and "nan", so the finite test is what keeps them out; errno catches a
  // number too large for a double.
  if (errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

// Shared by ReadPairs, the text settings of a layer and CheckSettings, so texts filled in by code
// meet the same limits. A std::string can carry a zero byte, but anything reading it as a C string
// would stop there. The limit counts bytes, not characters: an accented letter in UTF-8 takes two
// or more.
Status CheckText(const std::string &where, const std::string &text) {
  if (text.find('\0') != std::string::npos) {
    return Status::Error(where + " holds a zero byte", kHostParamError);
  }
  if (text.size() > kMaxTextBytes) {
    return Status::Error(where + " is " + std::to_string(text.size()) + " bytes long; at most " +
                             std::to_string(kMaxTextBytes) + " bytes are allowed",
                         kHostParamError);
  }
  return Status::Ok();
}

// Carries where a value came from. flagNames decides how refusals name a setting (--pair or
// "pairs") and also lets ReadNumber take numbers written as text. origin is a reference, so the
// string must outlive the Layer.
struct Layer {
  const std::string &origin;
  bool flagNames;
  std::string Where(const SettingDef &def) const {
    return flagNames ? origin + ": --" + def.flag : origin + ": \"" + def.key + "\"";
  }
};

// A value as a refusal shows it. Texts from other hosts may hold bytes that are not UTF-8;
// they are shown with replacement characters rather than making the refusal itself fail.
std::string Shown(const json &value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// In a project file a number must be a JSON number, so "speed": "0.5" in quotes is refused, while
// the same text in a command-line layer is parsed. Whole numbers pass through a double as well,
// which is exact for the table's largest limit, 2147483647. *out is written only after every test
// has passed.
Status ReadNumber(const Layer &layer, const SettingDef &def, const json &value, double *out) {
  double v = 0;
  if (value.is_number()) {
    v = value.get<double>();
  } else if (value.is_string() && layer.flagNames && ParseDecimal(value.get<std::string>(), &v)) {
    // command-line values arrive as text
  } else {
    return Status::Error(layer.Where(def) + " expects a number, not " +
                             Shown(value),
                         kHostParamError);
  }
  if (def.kind == SettingKind::kInt && v != std::floor(v)) {
    return Status::Error(layer.Where(def) + " expects a whole number, not " + Num(v), kHostParamError);
  }
  // Written as "not inside the range" rather than "outside it", so that NaN, for which every
  // comparison is false, is refused too.
  if (!(v >= def.min && v <= def.max)) {
    return Status::Error(layer.Where(def) + " must be from " + Num(def.min) + " to " + Num(def.max) +
                             " (got " + Num(v) + ")",
                         kHostParamError);
  }
  *out = v;
  return Status::Ok();
}

Status ReadString(const Layer &layer, const SettingDef &def, const json &value, std::string *out) {
  if (!value.is_string()) {
    return Status::Error(layer.Where(def) + " expects a text, not " + Shown(value), kHostParamError);
  }
  *out = value.get<std::string>();
  return Status::Ok();
}

// Takes only a JSON boolean, in command-line layers as well: 1 or "true" is refused, so whoever
// builds such a layer must store true or false.
Status ReadFlag(const Layer &layer, const SettingDef &def, const json &value, bool *out) {
  if (!value.is_boolean()) {
    return Status::Error(layer.Where(def) + " expects true or false, not " + Shown(value),
                         kHostParamError);
  }
  *out = value.get<bool>();
  return Status::Ok();
}

// Accepts each pair as ["title", "subtitle"] or as an object with those keys, and both forms may
// be mixed in one list. The pairs gather in a local vector that replaces *out at the end, so the
// new list takes the place of the old one rather than adding to it, and a refusal halfway leaves
// *out alone. Messages count pairs from 1.
Status ReadPairs(const Layer &layer, const SettingDef &def, const json &value,
                 std::vector<TextPair> *out) {
  const std::string where = layer.Where(def);
  if (!value.is_array() || value.empty()) {
    return Status::Error(where + " expects a list of pairs, [[\"title\", \"subtitle\"], ...]",
                         kHostParamError);
  }
  if (value.size() > static_cast<size_t>(def.max)) {
    return Status::Error(where + " holds " + std::to_string(value.size()) + " pairs; from 1 to " +
                             Num(def.max) + " are allowed",
                         kHostParamError);
  }
  std::vector<TextPair> pairs;
  for (size_t i = 0; i < value.size(); ++i) {
    const json &item = value[i];
    const std::string at = where + " pair " + std::to_string(i + 1);
    TextPair pair;
    if (item.is_array() && item.size() == 2 && item[0].is_string() && item[1].is_string()) {
      pair.title = item[0].get<std::string>();
      pair.subtitle = item[1].get<std::string>();
    } else if (item.is_object()) {
      // Every key and type is checked before value() is called, because value() throws when the
      // key holds something other than a text. A misspelt key is refused here instead of
      // vanishing; a key left out gives an empty text, and {} gives a pair of two empty texts.
      for (auto it = item.begin(); it != item.end(); ++it) {
        if ((it.key() != "title" && it.key() != "subtitle") || !it->is_string()) {
          return Status::Error(at + " may hold only the texts \"title\" and \"subtitle\"",
                               kHostParamError);
        }
      }
      pair.title = item.value("title", "");
      pair.subtitle = item.value("subtitle", "");
    } else {
      return Status::Error(at + " must be [\"title\", \"subtitle\"] or {\"title\": ..., \"subtitle\": ...}",
                           kHostParamError);
    }
    Status s = CheckText(at + " title", pair.title);
    if (s.ok()) s = CheckText(at + " subtitle", pair.subtitle);
    if (!s.ok()) return s;
    pairs.push_back(std::move(pair));
  }
  *out = std::move(pairs);
  return Status::Ok();
}

}  // namespace

// Needs exactly seven characters after trimming, so the short form #FFF is refused. Both cases of
// hex digit are read. Each channel is multiplied by 257, which repeats its byte: EA is 234, and
// 234 * 257 = 60138, which is EAEA in hex. *color is written only once all six digits are good.
Status ParseColor(const std::string &text, RGBColor *color) {
  std::string t = Trim(text);
  if (t.size() != 7 || t[0] != '#') {
    return Status::Error("a colour is #RRGGBB, not \"" + text + "\"", kHostParamError);
  }
  unsigned channel[3];
  for (int i = 0; i < 3; ++i) {
    unsigned v = 0;
    for (int j = 0; j < 2; ++j) {
      // Skips the # and steps two digits a channel: for green, i is 1 and the digits stand at 3
      // and 4.
      char c = t[1 + 2 * i + j];
      int d = (c >= '0' && c <= '9') ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) return Status::Error("a colour is #RRGGBB, not \"" + text + "\"", kHostParamError);
      v = v * 16 + static_cast<unsigned>(d);
    }
    channel[i] = v;
  }
  // 8 bits stretched to 16 so that #FFFFFF is full white and #000000 full black.
  color->red = static_cast<uint16_t>(channel[0] * 257);
  color->green = static_cast<uint16_t>(channel[1] * 257);
  color->blue = static_cast<uint16_t>(channel[2] * 257);
  return Status::Ok();
}

// Keeps the high byte of each channel, which exactly undoes the multiplication by 257 in
// ParseColor: EAEA gives EA. A channel whose two bytes differ loses its low one. The buffer fits
// the #, six digits and the closing zero with nothing to spare.
std::string FormatColor(const RGBColor &color) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%02X%02X%02X", color.red >> 8, color.green >> 8, color.blue >> 8);
  return buffer;
}

// Splits at the first x of either case. Each half is trimmed by ParseWholeNumber, so "1920 x 1080"
// passes, while in "10x20x30" the second half is no number and is refused. The range is tested on
// long long values, so the later casts to int cannot overflow.
Status ParseSize(const std::string &text, int *width, int *height) {
  std::string t = Trim(text);
  size_t x = t.find_first_of("xX");
  long long w = 0, h = 0;
  if (x == std::string::npos || !ParseWholeNumber(t.substr(0, x), &w) ||
      !ParseWholeNumber(t.substr(x + 1), &h)) {
    return Status::Error("a size is WIDTHxHEIGHT, such as 1920x1080, not \"" + text + "\"",
                         kHostParamError);
  }
  const SettingDef *def = FindSettingByKey("size");
  if (w < def->min || w > def->max || h < def->min || h > def->max) {
    return Status::Error("width and height must each be from " + Num(def->min) + " to " + Num(def->max) +
                             " (got " + t + ")",
                         kHostParamError);
  }
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return Status::Ok();
}

// Reads three forms in turn: a fraction, a whole number, a decimal. All end as a reduced fraction
// of whole numbers, so a rate such as 30000/1001 is kept exactly. *rate is written only after the
// range test.
Status ParseFrameRate(const std::string &text, FrameRate *rate) {
  std::string t = Trim(text);
  const SettingDef *def = FindSettingByKey("fps");
  FrameRate r;
  size_t slash = t.find('/');
  long long num = 0, den = 1;
  double decimal = 0;
  if (slash != std::string::npos) {
    if (!ParseWholeNumber(t.substr(0, slash), &num) || !ParseWholeNumber(t.substr(slash + 1), &den) ||
        num <= 0 || den <= 0 || num > 1000000 || den > 1000000) {
      return Status::Error("a frame rate is a number or a fraction such as 30000/1001, not \"" + text + "\"",
                           kHostParamError);
    }
  } else if (ParseWholeNumber(t, &num)) {
    den = 1;
  } else if (ParseDecimal(t, &decimal) && decimal > 0 && decimal <= 1000) {
    // The NTSC rates are written 23.976, 29.97 and 59.94 and mean n*1000/1001.
    long long rounded = std::llround(decimal);
    // For 29.97 the nearest whole number is 30, and 30000/1001 is 29.97003, well inside the
    // tolerance, so the exact fraction is used. For 12.5 the candidate 13000/1001 is 12.987, too
    // far off, so it becomes 12500/1000 and then 25/2. "25.0" lies 0.025 from 25000/1001 and stays
    // 25.
    if (std::fabs(decimal - rounded * 1000.0 / 1001.0) < 0.005) {
      num = rounded * 1000;
      den = 1001;
    } else {
      num = std::llround(decimal * 1000);
      den = 1000;
    }
  } else {
    return Status::Error("a frame rate is a number or a fraction such as 30000/1001, not \"" + text + "\"",
                         kHostParamError);
  }
  // Reducing makes equal rates look equal: 60/2 becomes 30/1, which text() then prints as "30". A
  // zero or negative whole number also gets this far and is turned away by the range test below.
  long long g = std::gcd(num, den);
  if (g > 1) {
    num /= g;
    den /= g;
  }
  double value = static_cast<double>(num) / static_cast<double>(den);
  if (!(value >= def->min && value <= def->max)) {
    return Status::Error("frames a second must be from " + Num(def->min) + " to " + Num(def->max) +
                             " (got " + t + ")",
                         kHostParamError);
  }
  r.num = static_cast<int>(num);
  r.den = static_cast<int>(den);
  *rate = r;
  return Status::Ok();
}

// Reads digits with at most one point, then an optional unit in powers of 1024; without a unit the
// number is bytes. The messages start with "is" because ApplySettingsLayer puts the setting's name
// and the text in front of them. A sign is no digit, so "-4G" is refused, and so is a space before
// the unit.
Status ParseMemorySize(const std::string &text, int64_t *bytes) {
  const Status refused = Status::Error("is not a size such as 4G, 512M or 1.5G", kHostParamError);
  const std::string t = Trim(text);
  size_t digits = 0, points = 0;
  while (digits < t.size() && (std::isdigit(static_cast<unsigned char>(t[digits])) || t[digits] == '.')) {
    if (t[digits] == '.') ++points;
    ++digits;
  }
  if (digits == 0 || points > 1 || digits > 24 || t.substr(0, digits) == ".") return refused;
  const double number = std::strtod(t.substr(0, digits).c_str(), nullptr);
  std::string unit = t.substr(digits);
  for (char &c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Takes off B and then I, so "G", "GB" and "GiB" all come down to "G". The size tests leave a
  // lone "B" standing, which then counts as plain bytes.
  if (unit.size() > 1 && unit.back() == 'B') unit.pop_back();
  if (unit.size() > 1 && unit.back() == 'I') unit.pop_back();
  static const char kUnits[] = "KMGT";
  double scale = 1;
  if (unit.size() == 1 && std::strchr(kUnits, unit[0]) != nullptr) {
    // The position in kUnits gives the power: K is first, 1024 to the 1st; G is third, 1024 to the
    // 3rd. So "1.5G" is 1.5 * 1073741824 = 1610612736 bytes.
    scale = std::pow(1024.0, static_cast<double>(std::strchr(kUnits, unit[0]) - kUnits + 1));
  } else if (!unit.empty() && unit != "B") {
    return refused;
  }
  const double value = number * scale;
  if (!(value >= 1)) return Status::Error("is no memory at all", kHostParamError);
  // The bound lies below the largest int64_t, about 9.2e18, which keeps the cast below defined.
  if (value > 1e18) return Status::Error("is more memory than any machine has", kHostParamError);
  *bytes = static_cast<int64_t>(value);
  return Status::Ok();
}

// Splits at the colons and takes one to three parts, so "62.5", "1:02.5" and "00:01:02.500" all
// mean 62.5 seconds. Nothing is trimmed: a text with a space in it is refused.
Status ParseClipTime(const std::string &text, double *seconds) {
  const Status refused = Status::Error(
      "a time on the clip is seconds (12.5) or HH:MM:SS.mmm (00:01:02.500), not \"" + text + "\"",
      kHostParamError);
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    size_t colon = text.find(':', from);
    parts.push_back(text.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  if (parts.size() > 3) return refused;
  double total = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string &p = parts[i];
    const bool last = i + 1 == parts.size();
    // Only the last part may hold a decimal point. Allowing just these characters also keeps out
    // the signs, exponents and hex numbers that strtod would read, and an empty part such as the
    // middle of "1::2" is refused.
    if (p.empty() || p.find_first_not_of(last ? "0123456789." : "0123456789") != std::string::npos) {
      return refused;
    }
    errno = 0;
    char *end = nullptr;
    const double v = std::strtod(p.c_str(), &end);
    if (errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(v)) return refused;
    // The first part has no such limit: "90:00" is 5400 seconds, while "1:75" is refused.
    if (i > 0 && v >= 60) return refused;  // minutes and seconds after a colon
    // Each further part moves the sum up by sixty: for "00:01:02.500" it goes 0, then 1, then 1 *
    // 60 + 2.5 = 62.5.
    total = total * 60 + v;
  }
  if (!(total >= 0) || total > 1e9) return refused;
  *seconds = total;
  return Status::Ok();
}

// Lays one object of settings over *settings. The keys are checked first, then the combinations,
// then each value is read into a copy that replaces *settings at the very end, so any refusal
// leaves the caller's value as it was. Keys that the layer lacks keep what earlier layers gave
// them.
Status ApplySettingsLayer(const json &layerJson, const std::string &origin, bool flagNames,
                          Settings *settings) {
  if (!layerJson.is_object()) {
    return Status::Error(origin + " must hold an object of settings, {\"style\": 6, ...}",
                         kHostParamError);
  }
  Layer layer{origin, flagNames};
  for (auto it = layerJson.begin(); it != layerJson.end(); ++it) {
    // Tested before the lookup because "titles" is not in the table and would otherwise be refused
    // as an unknown setting, with a less helpful message.
    if (it.key() == kTitlesKey) {
      return Status::Error(origin + ": \"" + kTitlesKey +
                               "\" lists several titles, which only the titlefx command places; give a "
                               "single title's settings at the top of the file",
                           kHostParamError);
    }
    if (FindSettingByKey(it.key()) == nullptr) {
      return Status::Error(origin + ": unknown setting \"" + it.key() + "\"", kHostParamError);
    }
  }
  // Cross-setting rules inside one layer.
  const bool hasPairs = layerJson.contains("pairs");
  const bool hasSingle = layerJson.contains("title") || layerJson.contains("subtitle");
  if (hasPairs && hasSingle) {
    return Status::Error(origin + ": give the texts either as " +
                             (flagNames ? "--title/--subtitle or as --pair" : "\"title\"/\"subtitle\" or as \"pairs\"") +
                             ", not both",
                         kHostParamError);
  }
  // These pairs clash only inside one layer. Without the refusal the order of the table would
  // silently decide: font-id is applied after font and clears it, and at-frame is applied after
  // at. Across layers no refusal is needed, since the later choice replaces the earlier.
  if (layerJson.contains("font") && layerJson.contains("font-id")) {
    return Status::Error(origin + ": choose the font either by name or by number, not both",
                         kHostParamError);
  }
  if (layerJson.contains("at") && layerJson.contains("at-frame")) {
    return Status::Error(origin + ": place the title either by time or by frame number, not both",
                         kHostParamError);
  }

  Settings next = *settings;
  // A title or subtitle starts a fresh single pair, which drops pairs from earlier layers,
  // including a subtitle set there when this layer gives only a title. It also guarantees that
  // pairs[0] exists for the assignments below.
  if (hasSingle) next.pairs = {TextPair{}};
  // Goes by the table and not by the layer, so settings are applied in the same order however the
  // JSON lists them.
  for (int i = 0; i < kSettingsCount; ++i) {
    const SettingDef &def = kSettingsTable[i];
    if (!layerJson.contains(def.key)) continue;
    const json &value = layerJson.at(def.key);
    const std::string key = def.key;
    Status s;
    double number = 0;
    std::string text;
    bool flag = false;
    switch (def.kind) {
      case SettingKind::kInt:
      case SettingKind::kFloat:
        s = ReadNumber(layer, def, value, &number);
        if (!s.ok()) return s;
        // Two of these settings share their meaning with another and must reset it: font-id clears
        // the family name, and at-frame sets atSeconds to -1, the mark for "not given". The text
        // branches for font and at do the reverse, so the latest layer wins.
        if (key == "style") next.style = static_cast<int>(number);
        else if (key == "font-id") { next.fontId = static_cast<int>(number); next.fontFamily.clear(); }
        else if (key == "crf") { next.crf = static_cast<int>(number); next.crfGiven = true; }
        else if (key == "at-frame") { next.atFrame = static_cast<int64_t>(number); next.atSeconds = -1; }
        else if (key == "threads") next.threads = static_cast<int>(number);
        else if (key == "audio-track") next.audioTrack = static_cast<int>(number);
        else if (key == "speed") next.speed = static_cast<float>(number);
        else if (key == "hang") next.hang = static_cast<float>(number);
        else if (key == "font-size") next.fontSize = static_cast<float>(number);
        break;
      case SettingKind::kFlag:
        s = ReadFlag(layer, def, value, &flag);
        if (!s.ok()) return s;
        if (key == "tv-safe") next.tvSafe = flag;
        else if (key == "over-black") next.overBlack = flag;
        else if (key == "only-effect") next.onlyEffect = flag;
        else if (key == "strip") next.strip = flag;
        else if (key == "transparent") next.transparent = flag;
        break;
      case SettingKind::kText:
        // A time may be a plain number of seconds in a project file.
        s = ReadString(layer, def,
                       (key == "at" || key == "memory") && value.is_number() ? json(value.dump()) : value, &text);
        if (s.ok()) s = CheckText(layer.Where(def), text);
        if (!s.ok()) return s;
        if (key == "title") next.pairs[0].title = text;
        else if (key == "subtitle") next.pairs[0].subtitle = text;
        else if (key == "font") {
          // An empty family is how Settings says that no name was chosen (SettingsToJson then
          // writes font-id), so it cannot also be a value that someone gives. The same goes for an
          // empty input, which stands for no clip.
          if (text.empty()) return Status::Error(layer.Where(def) + " names no font", kHostParamError);
          next.fontFamily = text;
          next.fontId = 0;
        } else if (key == "input") {
          if (text.empty()) return Status::Error(layer.Where(def) + " names no clip", kHostParamError);
          next.input = text;
        } else if (key == "at") {
          double seconds = 0;
          s = ParseClipTime(text, &seconds);
          if (!s.ok()) return Status::Error(layer.Where(def) + ": " + s.message, s.code);
          next.atSeconds = seconds;
          next.atFrame = -1;
        } else if (key == "memory") {
          s = ParseMemorySize(text, &next.memory);
          if (!s.ok()) return Status::Error(layer.Where(def) + " " + text + ": " + s.message, s.code);
        } else if (key == "codec" || key == "preset") {
          // Only the shape of the name is checked here, not whether such an encoder or preset
          // exists. Separators are refused so that a value like "libx264:crf=10" cannot bring
          // further options along with the name.
          if (text.empty() || text.find_first_of(" \t\n:=,") != std::string::npos) {
            return Status::Error(layer.Where(def) + " must be one name, not \"" + text + "\"",
                                 kHostParamError);
          }
          (key == "codec" ? next.codec : next.preset) = text;
        }
        break;
      case SettingKind::kPairs:
        s = ReadPairs(layer, def, value, &next.pairs);
        if (!s.ok()) return s;
        break;
      case SettingKind::kColor:
      case SettingKind::kSize:
      case SettingKind::kRate:
        // A frame rate may be a bare JSON number. It is turned back into text so that
        // ParseFrameRate treats it like a typed one: 29.97 becomes "29.97" and then 30000/1001.
        s = ReadString(layer, def, value.is_number() && def.kind == SettingKind::kRate ? json(value.dump()) : value,
                       &text);
        if (!s.ok()) return s;
        if (def.kind == SettingKind::kColor) {
          RGBColor color{};
          s = ParseColor(text, &color);
          if (s.ok()) {
            // colorGiven separates a chosen text colour from the bundle's own default, even when
            // both are the same colour; SettingsToJson writes the colour only when it is set.
            if (key == "color") { next.color = color; next.colorGiven = true; }
            else if (key == "shadow") next.shadow = color;
            else next.background = color;
          }
        } else if (def.kind == SettingKind::kSize) {
          s = ParseSize(text, &next.width, &next.height);
          next.sizeGiven = true;
        } else {
          s = ParseFrameRate(text, &next.fps);
          next.fpsGiven = true;
        }
        if (!s.ok()) return Status::Error(layer.Where(def) + ": " + s.message, s.code);
        break;
    }
  }
  *settings = std::move(next);
  return Status::Ok();
}

// Reads and parses the file but judges no setting, only that the top level is an object. A
// "titles" list therefore passes here and is refused only in ApplySettingsLayer. The path serves
// as the origin in parse messages.
Status ReadProjectJson(const std::string &path, json *project) {
  std::string text;
  Status read = ReadTextFile(path, kProjectFileRule, &text);
  if (!read.ok()) return read;
  Status parsed = ParseJsonText(path, text, project);
  if (!parsed.ok()) return parsed;
  if (!project->is_object()) {
    return Status::Error(path + " must hold an object of settings, {\"style\": 6, ...}", kHostParamError);
  }
  return Status::Ok();
}

Status ApplyProjectFile(const std::string &path, Settings *settings) {
  json project;
  Status read = ReadProjectJson(path, &project);
  if (!read.ok()) return read;
  return ApplySettingsLayer(project, path, false, settings);
}

const char kTitlesKey[] = "titles";

// Takes JSON keys, so "pairs" and not "pair". The list is kept by hand apart from the table: a new
// setting counts as not per title until it is added here, and an unknown key gives false as well.
bool IsPerTitleSetting(const std::string &key) {
  static const char *const kKeys[] = {"style", "title",  "subtitle", "pairs",   "speed",      "hang",
                                      "font-size", "font", "font-id", "color", "shadow", "tv-safe",
                                      "over-black", "at", "at-frame"};
  for (const char *k : kKeys)
    if (key == k) return true;
  return false;
}

// Settings may also be filled in by code (an adapter) rather than through a layer: every range
// the table gives is checked again here, so no value outside it ever reaches the bundle.
Status CheckSettings(const Settings &settings) {
  // Ties a value to its table key so that one loop can test them all against the same limits the
  // layers use.
  struct Number {
    const char *key;
    double value;
  } numbers[] = {{"style", static_cast<double>(settings.style)}, {"speed", settings.speed},
                 {"hang", settings.hang},                      {"font-size", settings.fontSize},
                 {"font-id", static_cast<double>(settings.fontId)}, {"crf", static_cast<double>(settings.crf)}};
  for (const Number &n : numbers) {
    const SettingDef *def = FindSettingByKey(n.key);
    if (!(n.value >= def->min && n.value <= def->max)) {
      return Status::Error(std::string(n.key) + " must be from " + Num(def->min) + " to " + Num(def->max) +
                               " (got " + Num(n.value) + ")",
                           kHostParamError);
    }
  }
  const SettingDef *size = FindSettingByKey("size");
  if (settings.width < size->min || settings.width > size->max || settings.height < size->min ||
      settings.height > size->max) {
    return Status::Error("width and height must each be from " + Num(size->min) + " to " + Num(size->max),
                         kHostParamError);
  }
  const SettingDef *fps = FindSettingByKey("fps");
  // num and den are tested before value() is called, so a zero denominator stops the check there.
  // The negated comparisons refuse NaN as well.
  if (settings.fps.num <= 0 || settings.fps.den <= 0 || !(settings.fps.value() >= fps->min) ||
      !(settings.fps.value() <= fps->max)) {
    return Status::Error("frames a second must be from " + Num(fps->min) + " to " + Num(fps->max), kHostParamError);
  }
  if (settings.pairs.empty() || settings.pairs.size() > static_cast<size_t>(kMaxPairs)) {
    return Status::Error("from 1 to " + std::to_string(kMaxPairs) + " pairs of texts are allowed", kHostParamError);
  }
  bool anyText = false;
  for (size_t i = 0; i < settings.pairs.size(); ++i) {
    const TextPair &pair = settings.pairs[i];
    const std::string at = "pair " + std::to_string(i + 1);
    Status status = CheckText(at + " title", pair.title);
    if (status.ok()) status = CheckText(at + " subtitle", pair.subtitle);
    if (!status.ok()) return status;
    // Gathered over all pairs: a pair may be wholly empty as long as some other pair has a text.
    anyText = anyText || !pair.title.empty() || !pair.subtitle.empty();
  }
  if (!anyText) return Status::Error("every title and subtitle is empty: there is nothing to show", kHostParamError);
  // This clash and the next are tested on the finished settings because the two halves may come
  // from different layers, such as input from a project file and transparent from the command
  // line.
  if (settings.transparent && !settings.input.empty()) {
    return Status::Error("--transparent renders the title over nothing, to lay over a clip later: it takes no --input",
                         kHostParamError);
  }
  if (settings.transparent && settings.overBlack) {
    return Status::Error("--transparent renders the title over nothing, not over black: choose one", kHostParamError);
  }
  return Status::Ok();
}

// Joins help, range and default, as in "speed slider: how long the fades last; 0 to 1; default
// 0.5". Only plain number kinds show their range, and a row without a default text ends before
// that part.
std::string DescribeSetting(const SettingDef &def) {
  std::string text = def.help;
  if (def.kind == SettingKind::kInt || def.kind == SettingKind::kFloat) {
    text += "; " + Num(def.min) + " to " + Num(def.max);
  }
  if (def.defaultText != nullptr) text += std::string("; default ") + def.defaultText;
  return text;
}

// Writes keys and forms that ApplySettingsLayer accepts. It must never write both font and
// font-id, or both at and at-frame, since one layer holding both is refused. Texts are written as
// pairs even when there is one. Optional settings are left out while unset, rather than written as
// an empty text that reading would refuse.
json SettingsToJson(const Settings &s) {
  json j;
  j["style"] = s.style;
  // Started as an array so that each two-text push adds a ["title", "subtitle"] element, and so
  // that no pairs give [] instead of null.
  json pairs = json::array();
  for (const auto &p : s.pairs) pairs.push_back({p.title, p.subtitle});
  j["pairs"] = pairs;
  j["speed"] = s.speed;
  j["hang"] = s.hang;
  j["font-size"] = s.fontSize;
  if (!s.fontFamily.empty()) j["font"] = s.fontFamily;
  else j["font-id"] = s.fontId;
  if (s.colorGiven) j["color"] = FormatColor(s.color);
  j["shadow"] = FormatColor(s.shadow);
  j["background"] = FormatColor(s.background);
  j["tv-safe"] = s.tvSafe;
  j["over-black"] = s.overBlack;
  j["size"] = std::to_string(s.width) + "x" + std::to_string(s.height);
  j["fps"] = s.fps.text();
  j["crf"] = s.crf;
  if (!s.input.empty()) j["input"] = s.input;
  // Negative values mean "not given", so a title that was never placed writes neither key.
  if (s.atFrame >= 0) j["at-frame"] = s.atFrame;
  else if (s.atSeconds >= 0) j["at"] = s.atSeconds;
  j["only-effect"] = s.onlyEffect;
  j["strip"] = s.strip;
  if (s.audioTrack > 0) j["audio-track"] = s.audioTrack;
  if (s.transparent) j["transparent"] = true;
  if (!s.codec.empty()) j["codec"] = s.codec;
  j["preset"] = s.preset;
  j["threads"] = s.threads;
  // Written as a plain count of bytes; ApplySettingsLayer turns the number into text, and
  // ParseMemorySize reads a number without a unit as bytes.
  if (s.memory > 0) j["memory"] = s.memory;
  return j;
}

}  // namespace titlefx::studio

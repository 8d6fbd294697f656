/*
 * settings.h: what a user chooses for a title, and the one table that declares every choice.
 *
 * kSettingsTable lists each setting once: its command-line flag, its key in a JSON project file,
 * its help line, its default and its range. The titlefx command builds its flags and --help from
 * the table, and the same table reads project files, so a flag and a key never drift apart.
 * Values come in layers: the defaults, then a project file, then the command line; a later layer
 * overrides an earlier one setting by setting. Texts are one setting: a layer that gives any text
 * (title, subtitle or pairs) replaces all the texts of the layers before it; likewise a font given
 * by name replaces one given by number and the other way round.
 *
 * Every value is checked when it is applied; an out-of-range value is refused with a message that
 * names where it came from and the range it must lie in.
 */
#ifndef TITLEFX_STUDIO_SETTINGS_H
#define TITLEFX_STUDIO_SETTINGS_H

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "draw/draw.h"
#include "studio/hosting/status.h"

namespace titlefx::studio {

struct TextPair {
  std::string title;
  std::string subtitle;
};

struct FrameRate {
  int num = 30;
  int den = 1;
  double value() const { return static_cast<double>(num) / den; }
  std::string text() const;  // "30", "30000/1001"
};

struct Settings {
  int style = 2;
  std::vector<TextPair> pairs = {{"Title", "Subtitle"}};
  float speed = 0.5f;     // slider 0 to 1: length of the fades
  float hang = 0.5f;      // slider 0 to 1: length of the hold
  float fontSize = 0.5f;  // slider 0 to 1
  std::string fontFamily;  // a fontconfig family; empty: the font number below
  int fontId = 0;          // QuickDraw font number (0: sans-serif)
  bool colorGiven = false;  // otherwise the colour the bundle announces as its default
  RGBColor color = {0xEA00, 0xEA00, 0xEA00};
  RGBColor shadow = {0, 0, 0};
  RGBColor background = {0, 0, 0};  // the video under the title when there is no clip
  bool tvSafe = false;
  bool overBlack = false;
  int width = 1920;
  int height = 1080;
  FrameRate fps;
  int crf = 18;
  bool crfGiven = false;    // otherwise a partial re-encode matches the clip's quality
  // A clip under the title, and where on it the title starts.
  std::string input;       // empty: no clip
  double atSeconds = -1;   // the start as a time on the clip; below 0: not given
  int64_t atFrame = -1;    // or as a frame number; below 0: not given
  bool onlyEffect = false;  // with a clip: only the title's frames, not the whole clip
  bool strip = false;       // with a clip: leave out its other tracks, chapters and metadata
  int audioTrack = 0;       // with a clip: the sound track (from 1) the title's sound mixes into; 0: the first
  bool transparent = false;  // over nothing: the output's alpha channel holds the title
  bool sizeGiven = false;   // otherwise the clip's size (1920x1080 without one)
  bool fpsGiven = false;    // otherwise the clip's rate (30 without one)
  // Over a clip of non-square pixels: the output's stored picture size, of which width x height
  // (what the title is drawn on) is the picture as displayed; 0: width x height themselves.
  int pictureWidth = 0;
  int pictureHeight = 0;
  // Encoding.
  std::string codec;        // video encoder; empty: libx264 where the container takes it
  std::string preset = "medium";
  int threads = 0;          // frames drawn at once; 0: one a core
  int64_t memory = 0;       // bytes the render may hold at its peak; 0: what FFmpeg's would
};

enum class SettingKind { kInt, kFloat, kFlag, kText, kPairs, kColor, kSize, kRate };

struct SettingDef {
  const char *flag;        // command-line flag without its dashes
  const char *key;         // JSON project key
  SettingKind kind;
  double min, max;         // range of numbers (kInt, kFloat); of each side for kSize
  const char *defaultText;  // as --help shows it; null when there is no default to show
  const char *help;
};

extern const SettingDef kSettingsTable[];
extern const int kSettingsCount;

// Limits the settings refuse beyond.
constexpr int kMaxPairs = 1000;
constexpr size_t kMaxTextBytes = 1023;  // the bundle copies each text into 1024 bytes

// The table's entry for a flag or a key, or null.
const SettingDef *FindSettingByFlag(const std::string &flag);
const SettingDef *FindSettingByKey(const std::string &key);

// Applies one layer: a JSON object keyed by project keys. `origin` prefixes messages
// ("project.json", "the command line"); `flagNames` makes messages speak of --flags instead of
// keys. Unknown keys, values of the wrong type and values out of range are refused.
Status ApplySettingsLayer(const nlohmann::json &layer, const std::string &origin, bool flagNames,
                          Settings *settings);

// Reads a project file and applies it as a layer. A file that lists titles ("titles") is refused
// here: only a host that places many titles (the titlefx command) reads it, through the two below.
Status ApplyProjectFile(const std::string &path, Settings *settings);

// A project file's JSON as it stands, checked to be one object.
Status ReadProjectJson(const std::string &path, nlohmann::json *project);

// The key of a project's list of titles, and whether a setting may differ from title to title
// (the texts, the look, the timing and the place); the others (the clip, the size, the frame
// rate, the encoding) hold for the whole output and are given at the top of the file.
extern const char kTitlesKey[];
bool IsPerTitleSetting(const std::string &key);

// The checks that span several settings (texts present, sizes fit the output).
Status CheckSettings(const Settings &settings);

// Value syntax shared by flags and keys.
Status ParseColor(const std::string &text, RGBColor *color);  // "#RRGGBB"
Status ParseSize(const std::string &text, int *width, int *height);  // "1920x1080"
Status ParseFrameRate(const std::string &text, FrameRate *rate);  // "30", "29.97", "30000/1001"
Status ParseClipTime(const std::string &text, double *seconds);
// A size as people write one: 4G, 512M, 1.5G, 2048K, 4GB, 4GiB (powers of 1024), or bytes.
Status ParseMemorySize(const std::string &text, int64_t *bytes);  // "12.5", "1:02.5", "00:01:02.500"
std::string FormatColor(const RGBColor &color);

// The help text of one setting as --help shows it: help, range and default.
std::string DescribeSetting(const SettingDef &def);

// The settings as a project file would hold them.
nlohmann::json SettingsToJson(const Settings &settings);

}  // namespace titlefx::studio

#endif

/*
 * params.h: the frei0r parameters of the titlefx filter and source, and their values.
 *
 * One table (kParamTable) declares every parameter once: its frei0r name, type and explanation.
 * Names are the titlefx command's flags, so that `-filter frei0r.titlefx style=6` in MLT and
 * `--style 6` on the command line mean the same; FFmpeg sets them by position, in table order.
 * Defaults are the command's.
 *
 * frei0r's doubles are sliders from 0 to 1, so only the three sliders are doubles. The style,
 * the start time and the frame rate, which are not sliders, are strings ("6", "1.5", "29.97").
 *
 * Texts: `title` and `subtitle` give the first pair; `pairs` gives the pairs after it in one
 * string, texts separated by '~' and taken two at a time as title and subtitle
 * ("Second~its subtitle~Third~its subtitle"; a last text on its own is a title without
 * subtitle); "\~" stands for a '~' inside a text. While no text parameter has been set the
 * title is one pair "Title" / "Subtitle", as with the command; once any of the three is set,
 * those not set are empty.
 *
 * `project` names a project file, read as the command reads --project (project_file.h): it comes
 * first, so that FFmpeg's `frei0r=titlefx:title.json` needs no other value, and the texts in the
 * file need no escaping in a filter graph. The file gives the settings; every other parameter the
 * host has set overrides it, as flags override --project on the command line (the texts given by
 * parameters replace the file's texts; `start`, when not given, is the file's `at` or
 * `at-frame`). The file is read when the parameter is set to a new name; an empty name is none.
 *
 * A value that cannot be used (style 9, a frame rate of "fast", a text too long for the bundle, a
 * project file that cannot be read) is refused with a message and the parameter keeps its
 * previous value; the parameter's getter answers the value in use.
 */
#ifndef TITLEFX_ADAPTERS_FREI0R_PARAMS_H
#define TITLEFX_ADAPTERS_FREI0R_PARAMS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "studio/hosting/settings.h"
#include "studio/hosting/status.h"

namespace titlefx::frei0r {

// frei0r's parameter types, as frei0r.h numbers them.
enum class ParamType : int { kBool = 0, kDouble = 1, kColor = 2, kPosition = 3, kString = 4 };

enum ParamIndex : int {
  kParamProject,
  kParamStyle,
  kParamTitle,
  kParamSubtitle,
  kParamPairs,
  kParamSpeed,
  kParamHang,
  kParamFontSize,
  kParamFont,
  kParamColor,
  kParamShadow,
  kParamTvSafe,
  kParamOverBlack,
  kParamStart,
  kParamFps,
  kParamCount
};

struct ParamDef {
  const char *name;
  ParamType type;
  const char *explanation;
};

extern const ParamDef kParamTable[kParamCount];

// frei0r's colour: three floats from 0 to 1.
struct ParamColor {
  float r = 0, g = 0, b = 0;
};

// Splits the `pairs` string into its texts: '~' separates, "\~" is a '~'.
std::vector<std::string> SplitPairTexts(const std::string &text);

// The values of one instance's parameters.
class ParamValues {
 public:
  ParamValues();

  // Setters answer OK, or an error saying why the value was refused (the value is then kept).
  studio::Status SetDouble(int index, double value);  // sliders and switches
  studio::Status SetColor(int index, const ParamColor &color);
  studio::Status SetString(int index, const char *text);

  double GetDouble(int index) const;
  ParamColor GetColor(int index) const;
  const char *GetString(int index) const;  // valid until that parameter is set again

  // The settings for the bundle (style, texts, sliders, font, colours, switches).
  const studio::Settings &settings() const { return settings_; }
  // The effect's start in seconds of the host's time, and the frames a second that turn the
  // host's time into the effect's frame number.
  double startSeconds() const { return startSeconds_; }
  const studio::FrameRate &fps() const { return fps_; }

  // Counts every change of a value that the drawing depends on; a change of the count means
  // the session must be made again with the new settings.
  uint64_t generation() const { return generation_; }

 private:
  studio::Status ApplyTexts(int index, const std::string &text);
  studio::Status SetProject(const std::string &path);
  // The settings in use from the project's and the parameters given over it; counts a change.
  void Rebuild();
  void Changed() { ++generation_; }

  // The project file's settings over the command's defaults (the defaults without a project).
  studio::Settings project_;
  std::string projectText_;
  // The values the host has given, which override the project's.
  std::optional<int> style_;
  std::optional<std::vector<studio::TextPair>> texts_;
  std::optional<float> speed_, hang_, fontSize_;
  std::optional<std::string> font_;
  std::optional<RGBColor> color_, shadow_;
  std::optional<bool> tvSafe_, overBlack_;
  std::optional<double> start_;
  std::optional<studio::FrameRate> fpsGiven_;

  studio::Settings settings_;
  // The texts as given, from which settings_.pairs is built.
  bool textsGiven_ = false;
  std::string title_ = "Title";
  std::string subtitle_ = "Subtitle";
  std::string pairs_;
  std::string styleText_ = "2";
  std::string fontText_;
  std::string startText_ = "0";
  std::string fpsText_ = "30";
  double startSeconds_ = 0;
  studio::FrameRate fps_;
  uint64_t generation_ = 0;
};

}  // namespace titlefx::frei0r

#endif

#include "adapters/frei0r/params.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "adapters/frei0r/project_file.h"

namespace titlefx::frei0r {

using studio::Status;

const ParamDef kParamTable[kParamCount] = {
    {"project", ParamType::kString,
     "a titlefx project file (JSON, as titlefx --project reads it) that gives the settings; the "
     "other parameters given override it; empty for none"},
    {"style", ParamType::kString,
     "title style, 1 to 8: 1, 2, 3 centred and fading (1 the title smaller than the subtitle, 2 both "
     "alike, 3 the subtitle smaller), 4 lower third on black boxes; 5 to 8 the same four playing "
     "every pair in turn; default 2"},
    {"title", ParamType::kString,
     "the first pair's title; with no text given at all the pair is \"Title\" / \"Subtitle\""},
    {"subtitle", ParamType::kString, "the first pair's subtitle"},
    {"pairs", ParamType::kString,
     "more pairs after the first (styles 5 to 8 play them in turn): texts separated by ~, taken two "
     "at a time as title and subtitle, as in Second~its subtitle~Third~its subtitle; \\~ is a ~ "
     "inside a text"},
    {"speed", ParamType::kDouble, "speed slider, 0 to 1: how long the fades last; default 0.5"},
    {"hang", ParamType::kDouble, "hang-time slider, 0 to 1: how long the title holds; default 0.5"},
    {"font-size", ParamType::kDouble, "font-size slider, 0 to 1; default 0.5"},
    {"font", ParamType::kString,
     "font family as fontconfig knows it (DejaVu Serif, Noto Sans:bold); empty for sans-serif"},
    {"color", ParamType::kColor, "text colour; default the bundle's title colour, #EAEAEA"},
    {"shadow", ParamType::kColor, "drop-shadow colour; default black"},
    {"tv-safe", ParamType::kBool, "keep the texts inside TV-safe margins; default off"},
    {"over-black", ParamType::kBool,
     "the title stands over black instead of over the video; default off"},
    {"start", ParamType::kString,
     "when the effect starts, in seconds of the host's time: in MLT a filter's time counts from the "
     "filter's in point, a source's is the timeline's (set start to where the clip sits less its in "
     "point); in FFmpeg the stream's time; before it and after the effect's end the video passes "
     "unchanged (the source gives black); default 0"},
    {"fps", ParamType::kString,
     "frames a second that turn the host's time into the effect's frame number, as the video's: "
     "25, 29.97, 30000/1001; default 30"},
};

namespace {

constexpr const char *kOrigin = "frei0r parameter";

// One setting checked and applied through the settings table, as the command applies a flag.
Status ApplyOne(const char *key, const nlohmann::json &value, studio::Settings *settings) {
  nlohmann::json layer = nlohmann::json::object();
  layer[key] = value;
  return studio::ApplySettingsLayer(layer, kOrigin, false, settings);
}

bool ParseNumber(const std::string &text, double *value) {
  const char *begin = text.c_str();
  while (*begin == ' ' || *begin == '\t') ++begin;
  if (*begin == '\0') return false;
  errno = 0;
  char *end = nullptr;
  double v = std::strtod(begin, &end);
  while (end != nullptr && (*end == ' ' || *end == '\t')) ++end;
  if (errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

uint16_t ColorChannel(float value) {
  if (!(value > 0)) return 0;  // also NaN
  if (value >= 1) return 0xFFFF;
  return static_cast<uint16_t>(std::lround(static_cast<double>(value) * 65535.0));
}

Status Refuse(const std::string &message) {
  return Status::Error(std::string(kOrigin) + ": " + message, studio::kHostParamError);
}

// A parameter overrides the project once it holds a value other than its default: hosts that
// set every parameter (GStreamer sets them all from the defaults it read) thereby override
// nothing, and a parameter that was overridden stays so when it comes back to its default (as a
// keyframed value may).
template <typename T>
void OverrideUnlessDefault(std::optional<T> *given, const T &value, const T &defaultValue) {
  if (given->has_value() || !(value == defaultValue)) *given = value;
}

bool SamePairs(const std::vector<studio::TextPair> &a, const std::vector<studio::TextPair> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].title != b[i].title || a[i].subtitle != b[i].subtitle) return false;
  }
  return true;
}

bool SameColor(const RGBColor &a, const RGBColor &b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// Whether two settings draw differently.
bool DrawsDifferently(const studio::Settings &a, const studio::Settings &b) {
  return a.style != b.style || !SamePairs(a.pairs, b.pairs) || a.speed != b.speed || a.hang != b.hang ||
         a.fontSize != b.fontSize || a.fontFamily != b.fontFamily || a.fontId != b.fontId ||
         a.colorGiven != b.colorGiven || !SameColor(a.color, b.color) || !SameColor(a.shadow, b.shadow) ||
         a.tvSafe != b.tvSafe || a.overBlack != b.overBlack;
}

std::string ShortNumber(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

// The pairs after the first as the `pairs` parameter writes them.
std::string JoinPairTexts(const std::vector<studio::TextPair> &pairs) {
  std::string joined;
  bool first = true;
  for (size_t i = 1; i < pairs.size(); ++i) {
    for (const std::string *t : {&pairs[i].title, &pairs[i].subtitle}) {
      if (!first) joined += '~';
      first = false;
      for (char c : *t) {
        if (c == '~') joined += '\\';
        joined += c;
      }
    }
  }
  return joined;
}

}  // namespace

std::vector<std::string> SplitPairTexts(const std::string &text) {
  std::vector<std::string> texts;
  if (text.empty()) return texts;
  std::string current;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '~') {
      current += '~';
      ++i;
    } else if (text[i] == '~') {
      texts.push_back(std::move(current));
      current.clear();
    } else {
      current += text[i];
    }
  }
  texts.push_back(std::move(current));
  return texts;
}

ParamValues::ParamValues() { Rebuild(); }

void ParamValues::Rebuild() {
  studio::Settings next = project_;
  if (style_) next.style = *style_;
  if (texts_) next.pairs = *texts_;
  if (speed_) next.speed = *speed_;
  if (hang_) next.hang = *hang_;
  if (fontSize_) next.fontSize = *fontSize_;
  if (font_) {
    next.fontFamily = *font_;  // empty: the command's default font, number 0 (sans-serif)
    next.fontId = 0;
  }
  if (color_) {
    next.color = *color_;
    next.colorGiven = true;
  }
  if (shadow_) next.shadow = *shadow_;
  if (tvSafe_) next.tvSafe = *tvSafe_;
  if (overBlack_) next.overBlack = *overBlack_;
  const studio::FrameRate fps = fpsGiven_ ? *fpsGiven_ : project_.fps;
  double start = 0;
  if (start_) {
    start = *start_;
  } else if (project_.atSeconds >= 0) {
    start = project_.atSeconds;
  } else if (project_.atFrame >= 0) {
    start = static_cast<double>(project_.atFrame) * fps.den / fps.num;
  }
  const bool changed = DrawsDifferently(next, settings_) || fps.num != fps_.num || fps.den != fps_.den ||
                       start != startSeconds_;
  settings_ = std::move(next);
  fps_ = fps;
  startSeconds_ = start;
  // The getters answer the values in use, the project's where no parameter was given.
  if (!style_) styleText_ = std::to_string(settings_.style);
  if (!fpsGiven_) fpsText_ = fps_.text();
  if (!start_) startText_ = ShortNumber(startSeconds_);
  if (!font_) fontText_ = settings_.fontFamily;
  if (!texts_) {
    title_ = settings_.pairs.empty() ? std::string() : settings_.pairs[0].title;
    subtitle_ = settings_.pairs.empty() ? std::string() : settings_.pairs[0].subtitle;
    pairs_ = JoinPairTexts(settings_.pairs);
  }
  if (changed) Changed();
}

Status ParamValues::SetProject(const std::string &path) {
  if (path == projectText_) return Status::Ok();
  studio::Settings loaded;
  if (!path.empty()) {
    Status s = LoadProjectSettings(path, &loaded);
    if (!s.ok()) return Refuse(s.message);
  }
  projectText_ = path;
  project_ = std::move(loaded);
  Rebuild();
  return Status::Ok();
}

Status ParamValues::ApplyTexts(int index, const std::string &text) {
  // A host that sets every parameter (GStreamer, from the defaults it read) gives the default
  // texts: they give no text of their own.
  const char *defaultText = index == kParamTitle ? "Title" : index == kParamSubtitle ? "Subtitle" : "";
  if (!textsGiven_ && text == defaultText) return Status::Ok();
  std::string title = textsGiven_ ? title_ : std::string();
  std::string subtitle = textsGiven_ ? subtitle_ : std::string();
  std::string pairs = textsGiven_ ? pairs_ : std::string();
  if (index == kParamTitle) title = text;
  if (index == kParamSubtitle) subtitle = text;
  if (index == kParamPairs) pairs = text;

  std::vector<studio::TextPair> list = {{title, subtitle}};
  std::vector<std::string> more = SplitPairTexts(pairs);
  for (size_t i = 0; i < more.size(); i += 2) {
    list.push_back({more[i], i + 1 < more.size() ? more[i + 1] : std::string()});
  }
  if (list.size() > static_cast<size_t>(studio::kMaxPairs)) {
    return Refuse("\"pairs\" holds " + std::to_string(list.size() - 1) + " pairs; at most " +
                  std::to_string(studio::kMaxPairs - 1) + " may follow the first");
  }
  for (size_t i = 0; i < list.size(); ++i) {
    for (const std::string *t : {&list[i].title, &list[i].subtitle}) {
      if (t->size() > studio::kMaxTextBytes) {
        return Refuse("a text of pair " + std::to_string(i + 1) + " is " + std::to_string(t->size()) +
                      " bytes long; at most " + std::to_string(studio::kMaxTextBytes) +
                      " bytes are allowed");
      }
    }
  }
  textsGiven_ = true;
  title_ = std::move(title);
  subtitle_ = std::move(subtitle);
  pairs_ = std::move(pairs);
  texts_ = std::move(list);
  Rebuild();
  return Status::Ok();
}

Status ParamValues::SetDouble(int index, double value) {
  studio::Settings next = settings_;
  Status s;
  switch (index) {
    case kParamSpeed:
    case kParamHang:
    case kParamFontSize: {
      if (!std::isfinite(value)) return Refuse(std::string("\"") + kParamTable[index].name + "\" is not a number");
      s = ApplyOne(kParamTable[index].name, value, &next);
      break;
    }
    case kParamTvSafe:
    case kParamOverBlack: {
      // frei0r's switches: [0, 0.5) is off, [0.5, 1] on.
      s = ApplyOne(kParamTable[index].name, value >= 0.5, &next);
      break;
    }
    default:
      return Refuse("parameter " + std::to_string(index) + " is not a number");
  }
  if (!s.ok()) return s;
  const studio::Settings defaults;
  switch (index) {
    case kParamSpeed: OverrideUnlessDefault(&speed_, next.speed, defaults.speed); break;
    case kParamHang: OverrideUnlessDefault(&hang_, next.hang, defaults.hang); break;
    case kParamFontSize: OverrideUnlessDefault(&fontSize_, next.fontSize, defaults.fontSize); break;
    case kParamTvSafe: OverrideUnlessDefault(&tvSafe_, next.tvSafe, defaults.tvSafe); break;
    default: OverrideUnlessDefault(&overBlack_, next.overBlack, defaults.overBlack); break;
  }
  Rebuild();
  return Status::Ok();
}

Status ParamValues::SetColor(int index, const ParamColor &color) {
  if (index != kParamColor && index != kParamShadow) {
    return Refuse("parameter " + std::to_string(index) + " is not a colour");
  }
  RGBColor value = {ColorChannel(color.r), ColorChannel(color.g), ColorChannel(color.b)};
  const studio::Settings defaults;
  std::optional<RGBColor> &given = index == kParamColor ? color_ : shadow_;
  if (given || !SameColor(value, index == kParamColor ? defaults.color : defaults.shadow)) given = value;
  Rebuild();
  return Status::Ok();
}

Status ParamValues::SetString(int index, const char *text) {
  const std::string value = text != nullptr ? text : "";
  switch (index) {
    case kParamProject:
      return SetProject(value);
    case kParamTitle:
    case kParamSubtitle:
    case kParamPairs:
      return ApplyTexts(index, value);
    case kParamStyle: {
      if (style_ && value == styleText_) return Status::Ok();
      double number = 0;
      if (!ParseNumber(value, &number)) {
        return Refuse("\"style\" is a style number from 1 to 8, not \"" + value + "\"");
      }
      studio::Settings next = settings_;
      Status s = ApplyOne("style", number, &next);
      if (!s.ok()) return s;
      styleText_ = value;
      OverrideUnlessDefault(&style_, next.style, studio::Settings{}.style);
      Rebuild();
      return Status::Ok();
    }
    case kParamFont: {
      if (font_ && value == fontText_) return Status::Ok();
      studio::Settings next = settings_;
      if (!value.empty()) {
        Status s = ApplyOne("font", value, &next);
        if (!s.ok()) return s;
      }
      fontText_ = value;
      OverrideUnlessDefault(&font_, value, std::string());
      Rebuild();
      return Status::Ok();
    }
    case kParamStart: {
      if (start_ && value == startText_) return Status::Ok();
      double seconds = 0;
      if (!ParseNumber(value, &seconds) || std::fabs(seconds) > 1e9) {
        return Refuse("\"start\" is a time in seconds, such as 1.5, not \"" + value + "\"");
      }
      startText_ = value;
      OverrideUnlessDefault(&start_, seconds, 0.0);
      Rebuild();
      return Status::Ok();
    }
    case kParamFps: {
      if (fpsGiven_ && value == fpsText_) return Status::Ok();
      studio::Settings next = settings_;
      Status s = ApplyOne("fps", value, &next);
      if (!s.ok()) return s;
      fpsText_ = value;
      if (fpsGiven_ || next.fps.num != studio::FrameRate{}.num || next.fps.den != studio::FrameRate{}.den) {
        fpsGiven_ = next.fps;
      }
      Rebuild();
      return Status::Ok();
    }
    default:
      return Refuse("parameter " + std::to_string(index) + " is not a text");
  }
}

double ParamValues::GetDouble(int index) const {
  switch (index) {
    case kParamSpeed: return settings_.speed;
    case kParamHang: return settings_.hang;
    case kParamFontSize: return settings_.fontSize;
    case kParamTvSafe: return settings_.tvSafe ? 1.0 : 0.0;
    case kParamOverBlack: return settings_.overBlack ? 1.0 : 0.0;
    default: return 0.0;
  }
}

ParamColor ParamValues::GetColor(int index) const {
  const RGBColor &c = index == kParamShadow ? settings_.shadow : settings_.color;
  return {static_cast<float>(c.red / 65535.0), static_cast<float>(c.green / 65535.0),
          static_cast<float>(c.blue / 65535.0)};
}

const char *ParamValues::GetString(int index) const {
  switch (index) {
    case kParamProject: return projectText_.c_str();
    case kParamStyle: return styleText_.c_str();
    case kParamTitle: return title_.c_str();
    case kParamSubtitle: return subtitle_.c_str();
    case kParamPairs: return pairs_.c_str();
    case kParamFont: return fontText_.c_str();
    case kParamStart: return startText_.c_str();
    case kParamFps: return fpsText_.c_str();
    default: return "";
  }
}

}  // namespace titlefx::frei0r

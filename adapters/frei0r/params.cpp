#include "adapters/frei0r/params.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace titlefx::frei0r {

using studio::Status;

const ParamDef kParamTable[kParamCount] = {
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

ParamValues::ParamValues() = default;

Status ParamValues::ApplyTexts(int index, const std::string &text) {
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
  const bool changed = !textsGiven_ || title != title_ || subtitle != subtitle_ || pairs != pairs_;
  textsGiven_ = true;
  title_ = std::move(title);
  subtitle_ = std::move(subtitle);
  pairs_ = std::move(pairs);
  settings_.pairs = std::move(list);
  if (changed) Changed();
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
  const studio::Settings &old = settings_;
  const bool changed = next.speed != old.speed || next.hang != old.hang ||
                       next.fontSize != old.fontSize || next.tvSafe != old.tvSafe ||
                       next.overBlack != old.overBlack;
  settings_ = std::move(next);
  if (changed) Changed();
  return Status::Ok();
}

Status ParamValues::SetColor(int index, const ParamColor &color) {
  if (index != kParamColor && index != kParamShadow) {
    return Refuse("parameter " + std::to_string(index) + " is not a colour");
  }
  RGBColor value = {ColorChannel(color.r), ColorChannel(color.g), ColorChannel(color.b)};
  RGBColor &target = index == kParamColor ? settings_.color : settings_.shadow;
  const bool changed = target.red != value.red || target.green != value.green ||
                       target.blue != value.blue || (index == kParamColor && !settings_.colorGiven);
  target = value;
  if (index == kParamColor) settings_.colorGiven = true;
  if (changed) Changed();
  return Status::Ok();
}

Status ParamValues::SetString(int index, const char *text) {
  const std::string value = text != nullptr ? text : "";
  switch (index) {
    case kParamTitle:
    case kParamSubtitle:
    case kParamPairs:
      return ApplyTexts(index, value);
    case kParamStyle: {
      if (value == styleText_) return Status::Ok();
      double number = 0;
      if (!ParseNumber(value, &number)) {
        return Refuse("\"style\" is a style number from 1 to 8, not \"" + value + "\"");
      }
      studio::Settings next = settings_;
      Status s = ApplyOne("style", number, &next);
      if (!s.ok()) return s;
      styleText_ = value;
      if (next.style != settings_.style) {
        settings_ = std::move(next);
        Changed();
      }
      return Status::Ok();
    }
    case kParamFont: {
      if (value == fontText_) return Status::Ok();
      studio::Settings next = settings_;
      if (value.empty()) {
        // No family: the command's default font, number 0 (sans-serif).
        Status s = ApplyOne("font-id", 0, &next);
        if (!s.ok()) return s;
      } else {
        Status s = ApplyOne("font", value, &next);
        if (!s.ok()) return s;
      }
      fontText_ = value;
      settings_ = std::move(next);
      Changed();
      return Status::Ok();
    }
    case kParamStart: {
      if (value == startText_) return Status::Ok();
      double seconds = 0;
      if (!ParseNumber(value, &seconds) || std::fabs(seconds) > 1e9) {
        return Refuse("\"start\" is a time in seconds, such as 1.5, not \"" + value + "\"");
      }
      startText_ = value;
      if (seconds != startSeconds_) {
        startSeconds_ = seconds;
        Changed();
      }
      return Status::Ok();
    }
    case kParamFps: {
      if (value == fpsText_) return Status::Ok();
      studio::Settings next = settings_;
      Status s = ApplyOne("fps", value, &next);
      if (!s.ok()) return s;
      fpsText_ = value;
      if (next.fps.num != fps_.num || next.fps.den != fps_.den) {
        fps_ = next.fps;
        Changed();
      }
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

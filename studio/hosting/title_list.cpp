/*
 * Turns a project's title list or a subtitle file's cues into items that each carry full settings,
 * then gives each item a length and a start frame. ReadTitleItems and TitlesFromCues only build
 * items; MeasureAndPlaceTitles must run afterwards, because starts and lengths stay 0 until then.
 * It measures all items first, fitting a slider for those that carry a cue length, and places them
 * in a second pass, since an item without its own time starts where the one before it ends. Errors
 * are prefixed with the item's origin, so the user can find the entry.
 */
#include "studio/hosting/title_list.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include <nlohmann/json.hpp>

namespace titlefx::studio {

using nlohmann::json;

namespace {

std::string SecondsText(double seconds) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f s", seconds);
  return buffer;
}

// The output frame on screen at `ms` milliseconds.
int64_t FrameAtMs(int64_t ms, const FrameRate &fps) {
  // Multiplies before dividing, in 128 bits so the product cannot overflow, and drops the
  // fraction: at 30000/1001 fps, 1001 ms gives frame 30 exactly, while 1000 ms (29.97) gives 29.
  return static_cast<int64_t>((static_cast<__int128>(ms) * fps.num) / (static_cast<__int128>(1000) * fps.den));
}

}  // namespace

// Takes the maximum over all items, because explicit times can put a later item earlier or let
// titles overlap. An empty list ends at 0.
int64_t TitleList::end() const {
  int64_t last = 0;
  for (const TitleItem &item : items) last = std::max(last, item.end());
  return last;
}

// Stops at the first bad item and leaves the ones read before it in `out`, so a caller must check
// the status before using the list.
Status ReadTitleItems(const json &titles, const std::string &origin, const Settings &defaults,
                      std::vector<TitleItem> *out) {
  out->clear();
  const std::string where = origin + ": \"" + kTitlesKey + "\"";
  if (!titles.is_array() || titles.empty()) {
    return Status::Error(where + " expects a list of titles, [{\"title\": ..., \"at\": 12.5}, ...]", kHostParamError);
  }
  if (titles.size() > kMaxTitles) {
    return Status::Error(where + " holds " + std::to_string(titles.size()) + " titles; at most " +
                             std::to_string(kMaxTitles) + " are allowed",
                         kHostParamError);
  }
  for (size_t i = 0; i < titles.size(); ++i) {
    TitleItem item;
    item.origin = origin + ": titles[" + std::to_string(i) + "]";
    const json &layer = titles[i];
    if (layer.is_object()) {
      for (auto it = layer.begin(); it != layer.end(); ++it) {
        // A known key that applies to the whole output gets its own message here. Unknown keys and
        // items that are not objects pass through to ApplySettingsLayer below.
        if (FindSettingByKey(it.key()) != nullptr && !IsPerTitleSetting(it.key())) {
          return Status::Error(item.origin + ": \"" + it.key() +
                                   "\" holds for the whole output: give it at the top of the file",
                               kHostParamError);
        }
      }
    }
    // Each item starts from a fresh copy of the defaults, so nothing set by one title carries over
    // to the next.
    item.settings = defaults;
    Status s = ApplySettingsLayer(layer, item.origin, false, &item.settings);
    if (s.ok()) s = CheckSettings(item.settings);
    if (!s.ok()) {
      // The origin is added only if the message does not already begin with it, which avoids
      // naming the item twice.
      if (s.message.rfind(item.origin, 0) != 0) s.message = item.origin + ": " + s.message;
      return s;
    }
    out->push_back(std::move(item));
  }
  return Status::Ok();
}

Status TitlesFromCues(const SubtitleFile &file, const std::string &origin, const Settings &defaults,
                      std::vector<TitleItem> *out, std::vector<std::string> *notes) {
  out->clear();
  out->reserve(file.cues.size());
  for (const SubtitleCue &cue : file.cues) {
    TitleItem item;
    item.origin = origin + " line " + std::to_string(cue.line);
    item.settings = defaults;
    item.settings.pairs = {TextPair{cue.title, cue.subtitle}};
    item.settings.atFrame = FrameAtMs(cue.startMs, defaults.fps);
    // Placement reads a negative value as not given, so a time in the defaults cannot compete with
    // the cue's own start.
    item.settings.atSeconds = -1;
    // The length is the difference of two rounded-down frames, so it agrees with where the cue
    // starts and ends on the output. At 25 fps a cue from 1020 to 1100 ms covers frames 25 to 27,
    // giving 2; one from 1000 to 1030 ms would give 0 and is raised to 1.
    item.cueFrames = std::max<int64_t>(FrameAtMs(cue.endMs, defaults.fps) - item.settings.atFrame, 1);
    Status s = CheckSettings(item.settings);
    if (!s.ok()) return Status::Error(item.origin + ": " + s.message, s.code);
    out->push_back(std::move(item));
  }
  notes->insert(notes->end(), file.notes.begin(), file.notes.end());
  return Status::Ok();
}

// Probes both ends of a slider, then bisects between them, which relies on the length never
// shrinking as the slider rises. The work is done on a copy, so a failed probe leaves `*settings`
// unchanged.
Status FitTitleToFrames(const LengthProbe &probe, int64_t target, Settings *settings, int32_t *frames,
                        bool *tooLong) {
  *tooLong = false;
  Settings trial = *settings;
  auto lengthAt = [&](float *slider, float value, int32_t *length) {
    *slider = value;
    return probe(trial, length);
  };
  // The hang, unless the hang changes nothing; then the speed.
  float *slider = &trial.hang;
  int32_t low = 0, high = 0;
  Status s = lengthAt(slider, 0.0f, &low);
  if (s.ok()) s = lengthAt(slider, 1.0f, &high);
  if (s.ok() && low == high) {
    // The probes left the hang at 1, so the caller's value is put back before the speed is tried.
    trial.hang = settings->hang;
    slider = &trial.speed;
    s = lengthAt(slider, 0.0f, &low);
    if (s.ok()) s = lengthAt(slider, 1.0f, &high);
  }
  if (!s.ok()) return s;
  // If neither slider changes the length, low equals high and one of these two end cases takes any
  // target, so the bisection starts only with low < target < high.
  if (target >= high) {
    *tooLong = target > high;
    *slider = 1.0f;
    *frames = high;
  } else if (target <= low) {
    *slider = 0.0f;
    *frames = low;
  } else {
    // The length grows with the slider in steps: the last value short of the target and the
    // first that reaches it bracket the nearest.
    float below = 0.0f, above = 1.0f;
    int32_t belowFrames = low, aboveFrames = high;
    // Throughout the loop belowFrames < target <= aboveFrames. It ends early on an exact hit, or
    // when no float lies between the two bounds.
    for (int step = 0; step < 30 && aboveFrames != target; ++step) {
      const float middle = (below + above) / 2;
      if (middle <= below || middle >= above) break;
      int32_t length = 0;
      s = lengthAt(slider, middle, &length);
      if (!s.ok()) return s;
      if (length >= target) {
        above = middle;
        aboveFrames = length;
      } else {
        below = middle;
        belowFrames = length;
      }
    }
    // The strict comparison gives a tie to the shorter length: with 100 and 104 frames around a
    // target of 102, 2 < 2 is false and 100 is taken.
    const bool takeAbove = aboveFrames - target < target - belowFrames;
    *slider = takeAbove ? above : below;
    *frames = takeAbove ? aboveFrames : belowFrames;
  }
  *settings = trial;
  return Status::Ok();
}

Status MeasureAndPlaceTitles(const LengthProbe &probe, int64_t clipFrames, const std::string &clipName,
                             TitleList *list) {
  // Cues of one length share one fitting: the cues' titles differ only in their texts.
  struct Fitted {
    float hang, speed;
    int32_t frames;
    bool tooLong;
  };
  std::map<int64_t, Fitted> fitted;
  int tooLong = 0;
  int32_t longest = 0;
  for (TitleItem &item : list->items) {
    Status s;
    if (item.cueFrames >= 0) {
      auto found = fitted.find(item.cueFrames);
      if (found == fitted.end()) {
        Settings trial = item.settings;
        Fitted f{};
        s = FitTitleToFrames(probe, item.cueFrames, &trial, &f.frames, &f.tooLong);
        f.hang = trial.hang;
        f.speed = trial.speed;
        // Only a successful fit is stored. After a failure `found` is still the end iterator,
        // which is why the next block checks the status before using it.
        if (s.ok()) found = fitted.emplace(item.cueFrames, f).first;
      }
      if (s.ok()) {
        item.settings.hang = found->second.hang;
        item.settings.speed = found->second.speed;
        item.length = found->second.frames;
        if (found->second.tooLong) {
          ++tooLong;
          longest = found->second.frames;
        }
      }
    } else {
      s = probe(item.settings, &item.length);
    }
    if (!s.ok()) return Status::Error(item.origin + ": " + s.message, s.code);
  }
  if (tooLong > 0) {
    const FrameRate &fps = list->items.front().settings.fps;
    list->notes.push_back(std::to_string(tooLong) + " cue" + (tooLong == 1 ? " lasts" : "s last") +
                          " longer than the longest title of this style, " + std::to_string(longest) + " frames (" +
                          SecondsText(static_cast<double>(longest) * fps.den / fps.num) + "), and " +
                          (tooLong == 1 ? "gets" : "get") + " that");
  }
  int64_t previousEnd = 0;
  int pastEnd = 0;
  for (TitleItem &item : list->items) {
    const Settings &s = item.settings;
    if (s.atFrame >= 0) {
      item.start = s.atFrame;
    } else if (s.atSeconds >= 0) {
      // The small addition absorbs binary rounding: 0.29 s at 100 fps can come out just under 29,
      // and a bare floor would give frame 28.
      item.start = static_cast<int64_t>(std::floor(s.atSeconds * s.fps.num / s.fps.den + 1e-6));
    } else {
      // This is the end of the preceding item in the list, not the latest end so far, so a title
      // may follow one that was itself placed early.
      item.start = previousEnd;
    }
    const double startSeconds = static_cast<double>(item.start) * s.fps.den / s.fps.num;
    if (clipFrames >= 0 && item.start >= clipFrames) {
      return Status::Error(item.origin + ": the title would start at " + SecondsText(startSeconds) + " (frame " +
                               std::to_string(item.start) + "), past the end of " + clipName + ", which has " +
                               std::to_string(clipFrames) + " frames (" +
                               SecondsText(static_cast<double>(clipFrames) * s.fps.den / s.fps.num) + ")",
                           kHostParamError);
    }
    // Keeps start plus length within a signed 32-bit frame number. Subtracting the length from the
    // limit avoids adding to a start that may already be huge; a title of 100 frames may start at
    // 2147483547 at the latest.
    if (item.start > 0x7FFFFFFF - static_cast<int64_t>(item.length)) {
      return Status::Error(item.origin + ": the title would start at frame " + std::to_string(item.start) +
                               ", too late to place",
                           kHostParamError);
    }
    // A title ending exactly with the clip is not counted: in a clip of 300 frames, 50 frames from
    // frame 250 fit and 51 do not.
    if (clipFrames >= 0 && item.end() > clipFrames) ++pastEnd;
    previousEnd = item.end();
  }
  if (pastEnd > 0) {
    list->warnings.push_back(std::to_string(pastEnd) + (pastEnd == 1 ? " title runs" : " titles run") +
                             " past the end of the clip; the clip's last picture is held under " +
                             (pastEnd == 1 ? "it" : "them") + ", over silence");
  }
  return Status::Ok();
}

}  // namespace titlefx::studio

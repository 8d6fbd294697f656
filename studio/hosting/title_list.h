/*
 * title_list.h: many titles on one output, each its own effect.
 *
 * A title list comes from a project file's "titles" (each item a settings layer over the file's
 * top-level settings and the command line's flags, which together are the defaults) or from a
 * subtitle file's cues (one title per cue, over the defaults). Only the settings that may differ
 * from title to title (IsPerTitleSetting) are allowed in an item.
 *
 * Each title is placed on the output's frames by its own `at` or `at-frame`, else by the
 * defaults', else right after the title before it in the list (the first at frame 0). Its length
 * is the one the bundle announces for its settings; a cue's title has its sliders fitted so that
 * this length is the nearest to the cue's (FitTitleToFrames).
 */
#ifndef TITLEFX_STUDIO_TITLE_LIST_H
#define TITLEFX_STUDIO_TITLE_LIST_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "studio/hosting/settings.h"
#include "studio/hosting/status.h"
#include "studio/hosting/subtitles.h"

namespace titlefx::studio {

struct TitleItem {
  Settings settings;     // the item's own over the defaults
  std::string origin;    // for messages: "show.json: titles[2]", "talk.srt line 14"
  int64_t start = 0;     // the output frame of its first frame, once placed
  int32_t length = 0;    // frames, as the bundle announces them, once measured
  int64_t cueFrames = -1;  // a cue's length in frames, which the sliders are fitted to
  int64_t end() const { return start + length; }
};

struct TitleList {
  std::vector<TitleItem> items;       // in list order: the order they are drawn in
  std::vector<std::string> notes;     // for the user, once each
  std::vector<std::string> warnings;  // a title that runs past the clip's end
  // The frame after the last title's last.
  int64_t end() const;
};

constexpr size_t kMaxTitles = 100000;

// The items of a project's "titles" over `defaults`; `origin` names the file.
Status ReadTitleItems(const nlohmann::json &titles, const std::string &origin, const Settings &defaults,
                      std::vector<TitleItem> *out);

// One item per cue over `defaults`: the cue's texts, placed at its start, to be fitted to its
// length at `defaults.fps`. The file's notes go to `notes`.
Status TitlesFromCues(const SubtitleFile &file, const std::string &origin, const Settings &defaults,
                      std::vector<TitleItem> *out, std::vector<std::string> *notes);

// The length the bundle announces for a title of these settings.
using LengthProbe = std::function<Status(const Settings &settings, int32_t *frames)>;

// Chooses the slider that sets the title's length (the hang; for a style whose length the hang
// does not change, such as the lower thirds, the speed) so that the announced length is the
// nearest to `target` frames (the shorter of two as near). `*frames` is that length;
// `*tooLong` says the target lies beyond the longest the slider gives.
Status FitTitleToFrames(const LengthProbe &probe, int64_t target, Settings *settings, int32_t *frames,
                        bool *tooLong);

// Measures every item (fitting the cues' titles: one fitting per distinct cue length) and
// places them. `clipFrames` is the clip's length, or below 0 without a clip: a title starting at
// or past its end is refused; one running past it is warned of.
Status MeasureAndPlaceTitles(const LengthProbe &probe, int64_t clipFrames, const std::string &clipName,
                             TitleList *list);

}  // namespace titlefx::studio

#endif

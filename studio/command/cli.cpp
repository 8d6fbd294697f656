/*
 * Turns a command line into one run of the program and its exit status. RunTitlefx declares the
 * options, which write into one FlagValues per command, refuses some mistakes ahead of the parser,
 * parses, and hands the values to the chosen command's function. The render, thumbnail and info
 * commands merge the project file and the flags into Settings, open the clip and then either a
 * Session or a list of titles, and draw or print from those. A failed Status travels back up to
 * Fail, which prints its message and picks the exit status. The signal handler and the jobs share
 * gInterrupted: a job gets its address as its cancel flag.
 */
#include "studio/command/cli.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

extern "C" {
#include <libavcodec/codec_par.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include "studio/media/ffmpeg_log.h"
#include "studio/media/media_libraries.h"
#include "studio/media/media_out.h"
#include "studio/media/output_file.h"
#include "studio/media/video_source.h"
#include "studio/command/batch_job.h"
#include "studio/command/overlay_job.h"
#include "studio/command/progress.h"
#include "studio/command/render_job.h"
#include "studio/hosting/session.h"
#include "studio/hosting/settings.h"
#include "studio/hosting/subtitles.h"
#include "studio/hosting/title_list.h"
#include "studio/command/styles.h"
#include "studio/command/video_job.h"
#include "studio/command/splice_render.h"
#include "studio/designer/serve.h"

namespace titlefx::studio {

namespace {

using nlohmann::json;

// Exit statuses: 0 done, 1 a failure while working, 2 a usage error or a refused setting,
// 128 + N after signal N stopped the work (130 for Ctrl-C, 143 for SIGTERM, 129 for SIGHUP).
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSignalBase = 128;
// Put on a Status in place of its own code so that Fail ends with exit status 2 rather than 1;
// Fail treats kHostParamError the same way.
constexpr int32_t kUsageError = -203;  // a setting or an argument was refused

// The signal that asked the work to stop, 0 while none has.
volatile std::sig_atomic_t gInterrupted = 0;

// Stores the number and does nothing else, because a handler may interrupt the program at any
// point and a write to a volatile sig_atomic_t is one of the few things allowed there. A later
// signal overwrites an earlier one, so the exit status tells the last.
extern "C" void OnInterrupt(int signal) { gInterrupted = signal; }

// Ctrl-C, a hang-up or a termination request stops the render between frames; the render then
// removes its temporary files and the command exits with 128 + the signal's number.
void CatchInterrupts() {
  // The braces zero the structure, sa_flags included. Without SA_RESTART a blocking system call
  // that a signal interrupts can fail with EINTR instead of resuming, which lets the code around
  // it notice the request sooner.
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
}

// The flags that say how render encodes video: offered to render only. The project file's keys
// are read by every command, since one file describes the whole project.
bool RenderOnly(const std::string &flag) {
  // Names are written without dashes, as SettingDef::flag has them, and must match exactly. Two
  // places rely on this list: AddSettingFlags leaves these options out where nothing is encoded,
  // and CheckCommandAndFlags explains the refusal. A new encoding flag that is not added here is
  // offered to every command that takes the setting flags.
  static const char *const kFlags[] = {"crf",         "codec", "preset",     "threads",
                                       "memory",      "only-effect", "strip", "audio-track"};
  for (const char *f : kFlags)
    if (flag == f) return true;
  return false;
}

// The values the flags received, before they become a settings layer.
struct FlagValues {
  // The option parser keeps references to the elements of this map and the next. Map elements stay
  // where they are while others are added, so registering flags one after another is sound, but
  // the whole FlagValues must not be moved or replaced between AddSettingFlags and the end of
  // parsing.
  std::map<std::string, std::string> text;
  std::map<std::string, bool> flags;
  std::vector<std::pair<std::string, std::string>> pairs;
  // Pointers to options the CLI::App owns, by flag name. Their count tells a flag that was given
  // from one that was not, which the stored value cannot: an empty text may be either.
  std::map<std::string, CLI::Option *> options;
  std::string project;
  std::string subtitles;
  std::string bundle;
  bool quiet = false;
  bool reencode = false;  // render: the whole clip re-encoded
  bool noVerify = false;  // render: the joins of a partial re-encode not checked
  std::string planOutput;  // info: the output a render's plan is told for
  // The project file as read, once: standard input ("-") can be read only once.
  mutable bool projectRead = false;
  // The outcome is kept beside the JSON so that a read that failed is reported again on the next
  // asking instead of being tried again.
  mutable Status projectStatus;
  mutable json projectJson;
};

// The project file's JSON, read on first asking.
Status ProjectJson(const FlagValues &values, json *project) {
  // The mark is set before the reading, so success and failure are both remembered. ListsTitles
  // usually asks first and GatherSettings second; both get the same JSON and the same status from
  // one read.
  if (!values.projectRead) {
    values.projectRead = true;
    values.projectStatus = ReadProjectJson(values.project, &values.projectJson);
  }
  *project = values.projectJson;
  return values.projectStatus;
}

// Registers the shared options and one option for each row of kSettingsTable, so a setting added
// to the table becomes a flag without a change here. `values` is held by reference until parsing
// is over, and `renders` false leaves out the flags RenderOnly names.
void AddSettingFlags(CLI::App *command, FlagValues &values, bool renders) {
  command->add_option("--project", values.project, "settings from a JSON project file; flags override it")
      ->option_text("FILE.json");
  // A batch's rows are its titles: it takes no list of its own.
  if (command->get_name() != "batch")
    command->add_option("--subtitles", values.subtitles,
                      "one title per cue of a subtitle file (.srt or .vtt), each lasting its cue as nearly as "
                      "the style allows; the other settings (style 4 unless given) hold for every cue")
      ->option_text("FILE");
  for (int i = 0; i < kSettingsCount; ++i) {
    const SettingDef &def = kSettingsTable[i];
    if (!renders && RenderOnly(def.flag)) continue;
    const std::string name = std::string("--") + def.flag;
    const std::string help = DescribeSetting(def);
    CLI::Option *option = nullptr;
    // Flags and pairs have storage of their own type. Every other kind, numbers and sizes
    // included, is kept as the text typed, and FlagLayer passes it on as text, so a badly formed
    // number is not refused by the option parser.
    switch (def.kind) {
      case SettingKind::kFlag:
        option = command->add_flag(name, values.flags[def.flag], help);
        break;
      case SettingKind::kPairs:
        option = command->add_option(name, values.pairs, help)->option_text("TITLE SUBTITLE");
        break;
      default:
        option = command->add_option(name, values.text[def.flag], help);
        // The first match wins. The settings picked out by flag name therefore come before the
        // general test for kText, which would otherwise label any of them of that kind TEXT.
        if (def.kind == SettingKind::kColor) option->option_text("#RRGGBB");
        else if (def.kind == SettingKind::kSize) option->option_text("WxH");
        else if (std::string(def.flag) == "input") option->option_text("CLIP");
        else if (std::string(def.flag) == "at") option->option_text("TIME");
        else if (std::string(def.flag) == "codec" || std::string(def.flag) == "preset") option->option_text("NAME");
        else if (std::string(def.flag) == "memory") option->option_text("SIZE");
        else if (def.kind == SettingKind::kText) option->option_text("TEXT");
        else option->option_text("N");
        break;
    }
    // A flag skipped above gets no entry here, which FlagLayer reads as not given.
    values.options[def.flag] = option;
  }
  command->add_option("--bundle", values.bundle, "the titlefx bundle to load; default ../lib/titlefx.so beside this program, or the installed one")
      ->option_text("PATH");
}

// The flags given, as a settings layer.
json FlagLayer(const FlagValues &values) {
  // Builds the layer from the flags that were given and leaves the rest out, so that a flag nobody
  // typed cannot override the project file. Call it after parsing, since it asks each option for
  // its count. With the key "style" given as 3 the layer is {"style": "3"}: the number is still
  // text.
  json layer = json::object();
  for (int i = 0; i < kSettingsCount; ++i) {
    const SettingDef &def = kSettingsTable[i];
    const auto found = values.options.find(def.flag);
    // Without the count test, an option that was declared but not typed would put its empty text
    // or its false over the project's value.
    if (found == values.options.end() || found->second->count() == 0) continue;
    switch (def.kind) {
      case SettingKind::kFlag: layer[def.key] = values.flags.at(def.flag); break;
      case SettingKind::kPairs: {
        json pairs = json::array();
        // Each pair becomes an array of two texts, so that --pair A B --pair C D gives
        // [["A","B"],["C","D"]] in the order typed.
        for (const auto &p : values.pairs) pairs.push_back({p.first, p.second});
        layer[def.key] = pairs;
        break;
      }
      default: layer[def.key] = values.text.at(def.flag); break;
    }
  }
  return layer;
}

// The settings of the project file's top level and of the flags. A project's list of titles
// comes back in `titles` (null when it has none); `styleGiven` says whether either chose a style.
Status GatherSettings(const FlagValues &values, Settings *settings, json *titles = nullptr,
                      bool *styleGiven = nullptr) {
  *settings = Settings{};
  // Layers are applied from the weakest to the strongest: the defaults, the project file, then the
  // flags. Each step runs only while the status is ok, so the first refusal is the one reported,
  // and any failure leaves with kUsageError. On failure `settings` may hold part of the layers.
  if (titles != nullptr) *titles = nullptr;
  Status status;
  json project = json::object();
  if (!values.project.empty()) status = ProjectJson(values, &project);
  // Only a caller that passes `titles` has the list taken out; for others the key stays in the
  // project's layer. The functions for a single title get here only after ListsTitles has answered
  // no.
  if (status.ok() && titles != nullptr && project.contains(kTitlesKey)) {
    *titles = project[kTitlesKey];
    project.erase(kTitlesKey);
  }
  const json flags = FlagLayer(values);
  // This has to be asked of the layers themselves: once they are merged, a style that was chosen
  // and a default one look the same.
  if (styleGiven != nullptr) *styleGiven = project.contains("style") || flags.contains("style");
  if (status.ok() && !values.project.empty()) status = ApplySettingsLayer(project, values.project, false, settings);
  if (status.ok()) status = ApplySettingsLayer(flags, "the command line", true, settings);
  // The check waits until both layers are in, so that it judges the final values, and a project
  // value that a flag replaces is judged by its replacement.
  if (status.ok()) status = CheckSettings(*settings);
  if (!status.ok()) status.code = kUsageError;
  return status;
}

// Whether the command renders a list of titles: a project file's "titles" or a subtitle file.
bool ListsTitles(const FlagValues &values) {
  // Decides between the path for a list and the path for one title. A project file that cannot be
  // read answers false; nothing is lost, because the single-title path then asks ProjectJson
  // again, gets the remembered failure and reports it.
  if (!values.subtitles.empty()) return true;
  if (values.project.empty()) return false;
  json project;
  return ProjectJson(values, &project).ok() && project.contains(kTitlesKey);
}

// The list of titles, measured and placed, over the clip the settings name. `defaults` ends as
// what the whole output shares.
Status OpenTitleList(const FlagValues &values, const std::string &output, Settings *defaults,
                     ClipPlacement *placement, TitleList *list) {
  // Everything that could refuse the request comes before the slow work. The project and subtitle
  // files are compared with the output before either is used, while the input clip can be compared
  // only later, because its name is known once the settings are merged. Callers pass an empty
  // output when no file will be written.
  const std::string written = "the output";
  std::vector<NamedInput> inputs = {{values.project, "the project file"}};
  if (!values.subtitles.empty()) inputs.push_back({values.subtitles, "the subtitle file"});
  Status status = CheckOutputIsNoInput(output, written, inputs);
  json titles;
  bool styleGiven = false;
  if (status.ok()) status = GatherSettings(values, defaults, &titles, &styleGiven);
  if (status.ok() && defaults->transparent) {
    status = Status::Error("--transparent renders one title over nothing; a list of titles renders over a clip "
                           "or the background",
                           kUsageError);
  }
  // Values from 0 up count as a position, so even --at 0 is refused here. The test reads the
  // merged settings, so a position set at the top level of the project file is refused along with
  // one typed as a flag.
  if (status.ok() && !values.subtitles.empty() && (defaults->atSeconds >= 0 || defaults->atFrame >= 0)) {
    status = Status::Error("--at and --at-frame place a single title; a subtitle file's cues carry their own times",
                           kUsageError);
  }
  if (status.ok() && !titles.is_null() && !values.subtitles.empty()) {
    status = Status::Error("give the titles either in the project file's \"titles\" or with --subtitles, not both",
                           kUsageError);
  }
  if (status.ok()) {
    status = CheckOutputIsNoInput(output, defaults->input.empty() ? written : "the titled clip",
                                  {{defaults->input, "the input clip"}});
  }
  // The clip fixes the size and the frame rate the titles are placed and fitted in.
  Settings clipSettings = *defaults;
  // The position is cleared on a copy, so that opening the clip does not place a single title.
  // `defaults` keeps its own values and hands them on to the readers of the titles.
  clipSettings.atSeconds = -1;
  clipSettings.atFrame = -1;
  if (status.ok()) status = OpenClipForSettings(&clipSettings, placement);
  if (!status.ok()) {
    // Whatever failed so far, a refused setting or a clip that could not be opened, ends as a
    // usage error.
    status.code = kUsageError;
    return status;
  }
  // Opening the clip may have changed the size and the rate in the copy. They are carried back
  // because the titles, the render and the lengths printed in seconds all work from `defaults`.
  defaults->width = clipSettings.width;
  defaults->height = clipSettings.height;
  defaults->fps = clipSettings.fps;
  list->items.clear();
  if (!values.subtitles.empty()) {
    SubtitleFile file;
    status = ReadSubtitleFile(values.subtitles, &file);
    Settings cueDefaults = *defaults;
    // Style 4 goes into a copy made for the cues, so `defaults` still holds the style the layers
    // gave. A style from the project file or a flag leaves the copy as it is.
    if (!styleGiven) cueDefaults.style = 4;
    if (status.ok()) status = TitlesFromCues(file, values.subtitles, cueDefaults, &list->items, &list->notes);
  } else {
    status = ReadTitleItems(titles, values.project, *defaults, &list->items);
  }
  if (status.ok()) {
    // A count of -1 says that there is no clip and so no clip length to hold the titles against.
    const int64_t frames = placement->clip ? placement->clip->frameCount() : -1;
    status = MeasureAndPlaceTitles(BundleLengthProbe(values.bundle), frames,
                                   placement->clip ? placement->clip->clip().path : std::string(), list);
  }
  if (!status.ok()) {
    // Other codes pass through unchanged, so that a failure of another sort does not exit with 2
    // as if the user had mistyped something.
    if (status.code == kHostParamError) status.code = kUsageError;
    return status;
  }
  if (!values.quiet) {
    for (const auto &n : list->notes) std::fprintf(stderr, "titlefx: note: %s\n", n.c_str());
    for (const auto &w : list->warnings) std::fprintf(stderr, "titlefx: warning: %s\n", w.c_str());
  }
  return Status::Ok();
}

// Prints the message even under --quiet, then maps the code. With SIGTERM, number 15, an
// interrupted job gives 128 + 15 = 143. If a job reports an interruption while no signal is
// recorded, SIGINT stands in and the result is 130.
int Fail(const Status &status) {
  std::fprintf(stderr, "titlefx: %s\n", status.message.c_str());
  if (status.code == kInterrupted) return kExitSignalBase + (gInterrupted != 0 ? gInterrupted : SIGINT);
  return status.code == kUsageError || status.code == kHostParamError ? kExitUsage : kExitFailed;
}

// Prints the session's warnings not yet printed: those of opening it, then those its frames
// gave once drawn. `printed` counts the ones already out.
void PrintWarnings(const Session &session, bool quiet, size_t *printed) {
  // Relies on the session adding warnings at the end of its list. If opening gave two and drawing
  // a third, the first call prints two and the second starts at index 2. The count moves on under
  // `quiet` as well, so a silenced warning does not turn up later.
  const auto &warnings = session.warnings();
  for (size_t i = *printed; i < warnings.size(); ++i) {
    if (!quiet) std::fprintf(stderr, "titlefx: warning: %s\n", warnings[i].c_str());
  }
  *printed = warnings.size();
}

// The settings, the clip they name (placed where they say) and the session over it. The clip
// must outlive the session: declare `placement` before `session`.
// The output (empty for none) is checked against every input before that input is read.
Status OpenSession(const FlagValues &values, const std::string &output, bool withSound,
                   std::unique_ptr<Session> *session, Settings *settings, ClipPlacement *placement) {
  // Works in the order of the dependencies: the project file gives the settings, the settings name
  // the clip, and the session needs both. As with a list, the input clip can be compared with the
  // output only once the settings are known.
  const std::string written = "the output";
  Status status = CheckOutputIsNoInput(output, written, {{values.project, "the project file"}});
  if (status.ok()) status = GatherSettings(values, settings);
  if (status.ok()) {
    status = CheckOutputIsNoInput(output, settings->input.empty() ? written : "the titled clip",
                                  {{settings->input, "the input clip"}});
  }
  if (!status.ok()) {
    status.code = kUsageError;
    return status;
  }
  // Runs before Session::Open because it takes the settings by pointer and may fill in what the
  // clip decides, such as the size and the frame rate. The session has to be opened with those
  // values.
  status = OpenClipForSettings(settings, placement);
  if (!status.ok()) {
    if (status.code == kHostParamError) status.code = kUsageError;
    return status;
  }
  SessionOptions options;
  options.bundlePath = values.bundle;
  // A borrowed pointer, null when there is no clip. The session does not own the source, which is
  // why the placement has to live longer.
  options.frameSource = placement->clip.get();
  options.startFrame = placement->startFrame;
  if (placement->clip) {
    options.pictureColour.transfer = placement->clip->clip().colorTransfer;
    options.pictureColour.primaries = placement->clip->clip().colorPrimaries;
  }
  status = Session::Open(options, *settings, session);
  // Needs the open session, so it cannot run sooner. It takes the placement by pointer, and the
  // placement's warnings are printed after it so that any it adds are included.
  if (status.ok()) CheckPlacement(**session, placement, withSound);
  if (status.ok() && !values.quiet) {
    for (const auto &w : placement->warnings) std::fprintf(stderr, "titlefx: warning: %s\n", w.c_str());
  }
  return status;
}

// The progress of a render to encoded video: the three stages, then the frames written.
std::string StagesLabel(const RenderCounts &counts) {
  // Counters are padded to the width of the total so that the line does not shift as they grow:
  // with 1200 frames in all there are 4 digits, and 37 is printed with two spaces before it.
  const int digits = static_cast<int>(std::to_string(counts.total).size());
  char label[96];
  // A render that copies part of the clip gets a label of its own. The amount is in bytes and
  // shown in millions, so 2500000 reads "2.5 MB". Until something has been copied the label with
  // the stages is used.
  if (counts.copied > 0) {
    std::snprintf(label, sizeof label, "titlefx re-encoded %*lld, copied %.1f MB", digits,
                  static_cast<long long>(counts.written), static_cast<double>(counts.copied) / 1e6);
    return label;
  }
  std::snprintf(label, sizeof label, "titlefx decode %*lld draw %*lld encode", digits,
                static_cast<long long>(counts.decoded), digits, static_cast<long long>(counts.drawn));
  return label;
}

// A render to encoded video as the command runs one: stopped by the signals it catches, its
// progress on `bar`, its notes and what it says on standard error unless quiet, re-encoding and
// checking as the flags say.
EncodedJob CommandJob(const FlagValues &values, const std::string &output, const std::string &format,
                      ProgressBar *bar) {
  // The callbacks copy `quiet` but keep the pointer to the bar, so the bar has to outlive the job;
  // both callers declare it first. The job also keeps the address of gInterrupted, which is how a
  // signal reaches the render while it is running.
  const bool quiet = values.quiet;
  EncodedJob job;
  job.output = output;
  job.format = format;
  job.cancel = &gInterrupted;
  job.progress = [bar](const RenderCounts &c) { bar->Update(c.written, c.total, StagesLabel(c)); };
  job.note = [quiet](const std::string &note) {
    if (!quiet) std::fprintf(stderr, "titlefx: note: %s\n", note.c_str());
  };
  job.reencode = values.reencode;
  job.verify = !values.noVerify;
  job.said = [quiet](const std::string &line) {
    if (!quiet) std::fprintf(stderr, "titlefx: %s\n", line.c_str());
  };
  return job;
}

// The cast makes the arithmetic floating point before the division, which keeps fractional rates
// right: 100 frames at 30000/1001 are 100 * 1001 / 30000 = 3.3367, printed as "3.34".
std::string Seconds(int64_t frames, const FrameRate &fps) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", frames * static_cast<double>(fps.den) / fps.num);
  return buffer;
}

// The members are filled by position, so this order has to follow the declaration of VideoFormat.
// The transparent setting travels with the size and the rate, and the PNG outputs learn of it this
// way.
VideoFormat FormatOf(const Settings &s) { return {s.width, s.height, s.fps.num, s.fps.den, s.transparent}; }

std::string ListSummary(const TitleList &list) {
  return std::to_string(list.items.size()) + " title" + (list.items.size() == 1 ? "" : "s");
}

// The list's counterpart of the rest of RunRender, which has already installed the signal handler
// and settled `encoded`. It refuses targets that are not video, opens the list, and renders the
// titles in one job over the clip, if any.
int RunRenderList(const FlagValues &values, const std::string &output, const std::string &format, bool encoded,
                  int frame) {
  MediaKind kind = MediaKind::kVideo;
  // Asked just for its refusal. A name that is unusable altogether gets that message, while a
  // valid PNG name passes here and meets the explanation about lists below.
  const Status named = encoded ? Status::Ok() : ClassifyTarget(output, &kind);
  if (!named.ok()) return Fail(Status::Error(named.message, kUsageError));
  if (!encoded || frame >= 0) {
    return Fail(Status::Error("a list of titles renders to encoded video (.mp4, .mov, .mkv, or --format), "
                              "not to PNG stills",
                              kUsageError));
  }
  Settings settings;
  ClipPlacement placement;
  TitleList list;
  const bool nothingWritten = format == "null";
  // FFmpeg's null muxer writes no file, so an empty name is passed and the output's name is not
  // compared with the inputs.
  Status status = OpenTitleList(values, nothingWritten ? std::string() : output, &settings, &placement, &list);
  if (!status.ok()) return Fail(status);
  ProgressBar bar("titlefx", values.quiet);
  const EncodedJob job = CommandJob(values, output, format, &bar);
  RenderCounts counts;
  std::vector<std::string> warnings;
  status = RenderTitleList(list, settings, values.bundle, placement.clip.get(), job, &counts, &warnings);
  // The bar is finished first, so that neither an error nor the summary is printed while it is
  // still in use.
  bar.Done();
  if (!status.ok()) return Fail(status);
  if (!values.quiet) {
    for (const auto &w : warnings) std::fprintf(stderr, "titlefx: warning: %s\n", w.c_str());
    // The summary goes to standard error because with -o - standard output carries the video
    // itself.
    std::fprintf(stderr, "titlefx: %s %s (%s, %lld frame%s, %s s at %s fps)%s\n",
                 nothingWritten ? "rendered" : "wrote",
                 nothingWritten ? "the titles" : output == "-" ? "standard output" : output.c_str(),
                 ListSummary(list).c_str(), static_cast<long long>(counts.written), counts.written == 1 ? "" : "s",
                 Seconds(counts.written, settings.fps).c_str(), settings.fps.text().c_str(),
                 nothingWritten ? "; no file written" : "");
  }
  return 0;
}

// Settles first what the target is, because that decides which flags make sense. A list of titles
// goes to RunRenderList; one title is opened as a session and rendered one of three ways: with
// alpha to video, to encoded video with the clip's sound, or to PNG files.
int RunRender(const FlagValues &values, const std::string &output, const std::string &format, int frame) {
  CatchInterrupts();
  MediaKind kind = MediaKind::kVideo;
  const bool encoded = IsEncodedVideoTarget(output, format);
  if (ListsTitles(values)) return RunRenderList(values, output, format, encoded, frame);
  Status status = encoded ? Status::Ok() : ClassifyTarget(output, &kind);
  if (!status.ok()) return Fail(Status::Error(status.message, kUsageError));
  // `kind` keeps its first value, kVideo, for encoded targets, and `frame` is -1 when not given.
  // So title.png without --frame stops here, while title%04d.png or title.mp4 with --frame stops
  // at the next test; title.png with --frame 12 passes both.
  if (kind == MediaKind::kPngStill && frame < 0) {
    return Fail(Status::Error("a single PNG holds one frame: choose it with --frame N, or name a sequence such as " +
                                  std::string("frames/title%04d.png"),
                              kUsageError));
  }
  if (kind != MediaKind::kPngStill && frame >= 0) {
    return Fail(Status::Error("--frame renders one frame to a .png still", kUsageError));
  }
  Settings settings;
  ClipPlacement placement;
  std::unique_ptr<Session> session;
  const bool nothingWritten = format == "null";
  // `encoded` is passed as the question whether sound is wanted, since PNG files hold none.
  status = OpenSession(values, nothingWritten ? std::string() : output, encoded, &session, &settings, &placement);
  if (!status.ok()) return Fail(status);
  size_t warned = 0;
  PrintWarnings(*session, values.quiet, &warned);
  // Tested before the general video path, which would render over the clip or the background. A
  // transparent title going to PNG passes by and is handled below, where FormatOf carries the
  // setting.
  if (encoded && settings.transparent) {
    // Over nothing, to video that keeps the alpha (overlay_job.h).
    ProgressBar bar("titlefx", values.quiet);
    OverlayJob job;
    job.output = output;
    job.format = format;
    job.threads = ThreadsFor(settings);
    job.cancel = &gInterrupted;
    job.progress = [&](int64_t done, int64_t total) { bar.Update(done, total); };
    status = RenderOverlayVideo(*session, job);
    bar.Done();
    if (!status.ok()) return Fail(status);
    PrintWarnings(*session, values.quiet, &warned);
    if (!values.quiet) {
      std::fprintf(stderr, "titlefx: wrote %s (%d frame%s with alpha, %s s at %s fps)\n",
                   output == "-" ? "standard output" : output.c_str(), session->frameCount(),
                   session->frameCount() == 1 ? "" : "s", Seconds(session->frameCount(), settings.fps).c_str(),
                   settings.fps.text().c_str());
    }
    return 0;
  }
  // Encoded video starts FFmpeg's libraries loading once its threads have started; the rest
  // start it here, the bundle being loaded.
  if (!encoded) StartLoadingMediaLibraries();
  if (encoded) {
    // Any video container, standard output: the frame-parallel render, with the clip's sound.
    ProgressBar bar("titlefx", values.quiet);
    const EncodedJob job = CommandJob(values, output, format, &bar);
    RenderCounts counts;
    status = RenderEncoded(*session, placement.clip.get(), job, &counts);
    bar.Done();
    if (!status.ok()) return Fail(status);
    PrintWarnings(*session, values.quiet, &warned);
    if (!values.quiet && nothingWritten) {
      std::fprintf(stderr, "titlefx: rendered %lld frame%s (%s s at %s fps); no file written\n",
                   static_cast<long long>(counts.written), counts.written == 1 ? "" : "s",
                   Seconds(counts.written, settings.fps).c_str(), settings.fps.text().c_str());
    } else if (!values.quiet) {
      std::fprintf(stderr, "titlefx: wrote %s (%lld frame%s, %s s at %s fps)\n",
                   output == "-" ? "standard output" : output.c_str(),
                   static_cast<long long>(counts.written), counts.written == 1 ? "" : "s",
                   Seconds(counts.written, settings.fps).c_str(), settings.fps.text().c_str());
    }
    return 0;
  }
  // Frames count from 0, so an effect of 90 frames accepts 89 and refuses 90. The -1 of a flag not
  // given passes. The test stands before the output is opened, so a refused number leaves no file
  // behind.
  if (frame >= session->frameCount()) {
    return Fail(Status::Error("--frame " + std::to_string(frame) + " lies past the effect's last frame, " +
                                  std::to_string(session->frameCount() - 1),
                              kUsageError));
  }
  std::unique_ptr<MediaOut> out;
  status = OpenMediaOut(output, FormatOf(settings), &out);
  if (!status.ok()) return Fail(status);

  ProgressBar bar("titlefx", values.quiet);
  RenderJobOptions job;
  // One frame is a range whose two ends are equal. Without --frame the options keep their
  // defaults.
  if (frame >= 0) job.first = job.last = frame;
  job.cancel = &gInterrupted;
  job.progress = [&](int64_t done, int64_t total) { bar.Update(done, total); };
  // A sequence over a clip holds the whole clip, unless only the effect is asked for.
  const bool wholeClip = placement.clip && !settings.onlyEffect && frame < 0;
  // This count serves the summary only; the jobs below are not given it. A title may run past the
  // clip: with 300 clip frames and an effect of 60 starting at 280, the larger of 300 and 340 is
  // told.
  const int64_t frames = frame >= 0 ? 1
                         : wholeClip ? std::max<int64_t>(placement.clip->frameCount(),
                                                         session->startFrame() + session->frameCount())
                                     : session->frameCount();
  status = wholeClip ? RenderWholeClip(*session, *placement.clip, placement.clip->frameCount(), *out, job)
                     : RenderEffect(*session, *out, job);
  bar.Done();
  if (!status.ok()) return Fail(status);
  PrintWarnings(*session, values.quiet, &warned);
  if (!values.quiet) {
    std::fprintf(stderr, "titlefx: wrote %s (%lld frame%s, %s s at %s fps)\n", output.c_str(),
                 static_cast<long long>(frames), frames == 1 ? "" : "s",
                 Seconds(frame >= 0 ? 1 : frames, settings.fps).c_str(), settings.fps.text().c_str());
  }
  return 0;
}

// Whether the still's frame falls on a moment of the centred fade where the texts are invisible:
// the very first frame, or, with several pairs played in turn, the last frame of a pair (where
// the bundle's middle frame lands for every even number of pairs).
bool StillIsBlank(const Session &session, int frame) {
  // Styles above 4 play their pairs one after another, so the effect is cut into equal parts; the
  // others count as one part. Three pairs over 300 frames give parts of 100: frame 200 is reduced
  // to 100, the end of a part, and is blank, while 150 is reduced to 50 and is not.
  const Settings &s = session.settings();
  const int pairs = s.style > 4 ? static_cast<int>(s.pairs.size()) : 1;
  const int durationOne = session.frameCount() / std::max(pairs, 1);
  // Frame 0 is blank in every style. A length shorter than the number of pairs gives a part of 0
  // frames, and the loop below would not end with that, so it returns here.
  if (frame == 0 || durationOne <= 0) return frame == 0;
  if (s.style <= 4) return false;
  int position = frame;
  while (position > durationOne) position -= durationOne;
  return position == durationOne;
}

// Two ways lead to a session, one title picked from a list or the only title, and from there the
// drawing is shared. Without --frame the number stays -1 and the choice of frame is left to the
// session. `placement` is declared outside the branches because the session reads its clip until
// the end.
int RunThumbnail(const FlagValues &values, const std::string &output, int frame, int titleIndex) {
  CatchInterrupts();
  MediaKind kind;
  Status status = ClassifyTarget(output, &kind);
  if (!status.ok()) return Fail(Status::Error(status.message, kUsageError));
  if (kind != MediaKind::kPngStill) return Fail(Status::Error("a thumbnail is one .png file, not " + output, kUsageError));
  Settings settings;
  ClipPlacement placement;
  std::unique_ptr<Session> session;
  if (ListsTitles(values)) {
    TitleList list;
    status = OpenTitleList(values, output, &settings, &placement, &list);
    if (!status.ok()) return Fail(status);
    const int index = std::max(titleIndex, 0);
    // With no --title-index the first title is taken. An empty list is refused by the same test,
    // since index 0 is already past its end.
    if (static_cast<size_t>(index) >= list.items.size()) {
      return Fail(Status::Error("--title-index " + std::to_string(index) + " names no title: the list holds " +
                                    ListSummary(list) + ", numbered from 0",
                                kUsageError));
    }
    status = OpenTitleSession(values.bundle, list.items[index], placement.clip.get(), &session);
    if (!status.ok()) return Fail(status);
  } else if (titleIndex >= 0) {
    // Refused rather than ignored, so that a forgotten --subtitles or project file does not
    // quietly give the still of another title.
    return Fail(Status::Error("--title-index picks a title of a list: a project file's \"titles\" or --subtitles",
                              kUsageError));
  } else {
    status = OpenSession(values, output, false, &session, &settings, &placement);
    if (!status.ok()) return Fail(status);
  }
  StartLoadingMediaLibraries();
  size_t warned = 0;
  PrintWarnings(*session, values.quiet, &warned);
  if (frame >= session->frameCount()) {
    return Fail(Status::Error("--frame " + std::to_string(frame) + " lies past the effect's last frame, " +
                                  std::to_string(session->frameCount() - 1),
                              kUsageError));
  }
  // The still is drawn while FFmpeg's libraries load; the output opens once they have.
  std::unique_ptr<FrameWorker> worker;
  status = session->NewWorker(&worker);
  if (status.ok()) status = session->DrawPlaceholder(*worker, frame);
  std::unique_ptr<MediaOut> out;
  if (status.ok()) status = OpenMediaOut(output, FormatOf(settings), &out);
  if (status.ok()) status = WriteWorkerFrame(*worker, 0, *out);
  if (status.ok()) status = out->Finish();
  if (!status.ok()) {
    // `out` is null when the drawing or the opening failed, and then there is nothing to abandon.
    // A failure in writing or in finishing ends the output through Abort.
    if (out) out->Abort();
    return Fail(status);
  }
  PrintWarnings(*session, values.quiet, &warned);
  if (!values.quiet) {
    // Repeats the session's choice for the message: without --frame the still is the frame the
    // bundle names, and that number is also the one to test for blankness.
    const int shown = frame >= 0 ? frame : session->info().getInfo.bestThumbOffset;
    std::fprintf(stderr, "titlefx: wrote %s (the still of frame %d)\n", output.c_str(), shown);
    if (StillIsBlank(*session, shown)) {
      std::fprintf(stderr,
                   "titlefx: note: frame %d lies where one pair has faded out and the next not begun, so the "
                   "still shows no text; choose another frame with --frame N\n",
                   shown);
    }
  }
  return 0;
}

// Puts together what the bundle answered and the settings it was asked with. RunInfo prints its
// plain listing from this same object, so renaming a key or changing the type of its value here
// breaks the listing as well as the JSON.
json InfoJson(const Session &session) {
  const QNPluginGetInfo &g = session.info().getInfo;
  const QN2PluginGetInfo &g2 = session.info().getInfo2;
  const Settings &s = session.settings();
  json j;
  j["style"] = s.style;
  j["pairs"] = s.pairs.size();
  j["frames"] = g.framesToBeRendered;
  j["seconds"] = g.framesToBeRendered * static_cast<double>(s.fps.den) / s.fps.num;
  j["fps"] = s.fps.text();
  j["speedRange"] = {{"min", g.minSpeedFrames}, {"max", g.maxSpeedFrames}};
  j["hangRange"] = {{"min", g2.minHangFrames}, {"max", g2.maxHangFrames}};
  j["speedFrames"] = g2.speedFrames;
  j["hangFrames"] = g2.hangFrames;
  j["pluginType"] = g.pluginType;
  j["titleType"] = g.titleType;
  j["flags"] = g.pluginFlags;
  j["thumbnailFrame"] = g.bestThumbOffset;
  j["takeFromClipBefore"] = g.takeFromClipBefore;
  j["takeFromClipAfter"] = g.takeFromClipAfter;
  j["defaultColor"] = FormatColor(g.defaultColor);
  j["defaultDirection"] = g.defaultDirection;
  j["tvSafe"] = s.tvSafe;
  j["overBlack"] = s.overBlack;
  j["size"] = std::to_string(s.width) + "x" + std::to_string(s.height);
  j["fonts"] = session.fonts();
  return j;
}

// What a clip holds, and what a whole-clip render keeps of it.
json ClipJson(const ClipFrameSource &clip) {
  const ClipInfo &c = clip.clip();
  // FFmpeg's name functions return null for a value they do not know, and building a std::string
  // from null is not allowed.
  auto named = [](const char *name) { return name != nullptr ? std::string(name) : std::string("unknown"); };
  json j;
  j["path"] = c.path;
  j["size"] = std::to_string(c.width) + "x" + std::to_string(c.height);
  j["turn"] = c.turn.empty() ? "none" : c.turn;
  j["codec"] = c.videoCodec;
  j["pixelFormat"] = named(av_get_pix_fmt_name(static_cast<AVPixelFormat>(c.pixelFormat)));
  // Only the full-range tag reads as "full"; a clip that states no range is told as "limited".
  j["range"] = c.colorRange == AVCOL_RANGE_JPEG ? "full" : "limited";
  j["transfer"] = named(av_color_transfer_name(static_cast<AVColorTransferCharacteristic>(c.colorTransfer)));
  j["primaries"] = named(av_color_primaries_name(static_cast<AVColorPrimaries>(c.colorPrimaries)));
  // FFmpeg numbers the unknown order 0, the progressive one 1 and the interlaced ones above, so
  // the comparison tells an unknown order as progressive.
  j["fieldOrder"] = c.fieldOrder > AV_FIELD_PROGRESSIVE ? "interlaced" : "progressive";
  j["pixelAspect"] = std::to_string(c.sarNum) + ":" + std::to_string(c.sarDen);
  j["frames"] = c.frameCount;
  j["seconds"] = c.durationSeconds;
  // Silence is a JSON null rather than a missing key, and RunInfo tests for that null before it
  // reads the codec and the channels.
  j["sound"] = c.hasAudio ? json{{"codec", c.audioCodec}, {"channels", c.audioChannels}, {"rate", c.audioSampleRate}}
                          : json(nullptr);
  return j;
}

// The object has two shapes, and a reader has to look at "reencode" first: "whole" comes with a
// reason, "spans" with the method, the crf, the number of re-encoded frames and the spans.
json PlanJson(const SplicePlan &plan) {
  json r;
  r["reencode"] = plan.splice ? "spans" : "whole";
  if (!plan.splice) r["reason"] = plan.reason;
  if (plan.splice) {
    r["method"] = plan.method;
    r["crf"] = plan.crf;
    r["reencodedFrames"] = plan.ReencodedFrames();
    json spans = json::array();
    for (const SplicedSpan &span : plan.spans) {
      // The cast keeps this from being a whole-number division, which would give 0 for common
      // rates. At 25/1 a frame lasts 0.04 s, so a span from frame 50 to frame 75 starts at 2 s and
      // ends at 3 s.
      const double perFrame = static_cast<double>(plan.fpsDen) / plan.fpsNum;
      spans.push_back({{"firstFrame", span.first},
                       {"endFrame", span.end},
                       {"start", static_cast<double>(span.first) * perFrame},
                       {"end", static_cast<double>(span.end) * perFrame}});
    }
    r["spans"] = spans;
  }
  return r;
}

// Goes through the same OpenTitleList as a render, with no output, so the places and lengths it
// tells are those a render of the same arguments starts from. It then prints them as JSON or as a
// table.
int RunInfoList(const FlagValues &values, bool asJson) {
  Settings settings;
  ClipPlacement placement;
  TitleList list;
  FlagValues quietValues = values;
  // For JSON the notes and warnings are kept off standard error because they go into the object
  // itself further down. The copy is made after parsing and carries the project file already read,
  // so a project from standard input is not read twice.
  quietValues.quiet = values.quiet || asJson;
  Status status = OpenTitleList(quietValues, std::string(), &settings, &placement, &list);
  if (!status.ok()) return Fail(status);
  std::string planLine;
  json planJson;
  if (placement.clip) {
    std::vector<TitleSpan> spans;
    for (const TitleItem &item : list.items) spans.push_back({item.start, item.length});
    SplicePlan plan;
    // Without -o the clip's own path stands for the output, so the plan is made for a file of the
    // same container. PlanRender is told each title's first frame and its length, not its end.
    status = PlanRender(settings, placement.clip.get(), spans,
                        values.planOutput.empty() ? placement.clip->clip().path : values.planOutput, std::string(),
                        false, &plan);
    if (!status.ok()) return Fail(status);
    planJson = PlanJson(plan);
    planLine = DescribePlan(plan);
  }
  const double secondsPerFrame = static_cast<double>(settings.fps.den) / settings.fps.num;
  // The clip is kept whole, and a title that outlasts it lengthens the output: 300 clip frames and
  // titles ending at 340 give 340. With no clip, or when only the effect is wanted, the end of the
  // list decides.
  const int64_t outputEnd =
      placement.clip && !settings.onlyEffect ? std::max(placement.clip->frameCount(), list.end()) : list.end();
  if (asJson) {
    json j;
    j["fps"] = settings.fps.text();
    j["size"] = std::to_string(settings.width) + "x" + std::to_string(settings.height);
    j["frames"] = outputEnd;
    j["seconds"] = static_cast<double>(outputEnd) * secondsPerFrame;
    json titles = json::array();
    for (size_t i = 0; i < list.items.size(); ++i) {
      const TitleItem &item = list.items[i];
      json t;
      t["index"] = i;
      t["style"] = item.settings.style;
      // Only the first pair's title stands for the item, whatever the number of its pairs. front()
      // needs at least one pair to be there.
      t["title"] = item.settings.pairs.front().title;
      t["startFrame"] = item.start;
      t["frames"] = item.length;
      t["endFrame"] = item.end();
      t["start"] = static_cast<double>(item.start) * secondsPerFrame;
      t["seconds"] = static_cast<double>(item.length) * secondsPerFrame;
      t["end"] = static_cast<double>(item.end()) * secondsPerFrame;
      // A negative value marks an item with no cue length to report, and its key is left out
      // rather than written as a number that means nothing.
      if (item.cueFrames >= 0) t["cueFrames"] = item.cueFrames;
      titles.push_back(t);
    }
    j["titles"] = titles;
    if (!planJson.is_null()) j["render"] = planJson;
    j["notes"] = list.notes;
    j["warnings"] = list.warnings;
    // Titles and paths can hold bytes that are not valid UTF-8, on which a plain dump() throws.
    // The replace handler writes a replacement character for them, so that one odd title does not
    // cost the whole report.
    std::cout << j.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
    return 0;
  }
  std::cout << ListSummary(list) << " over " << outputEnd << " frames (" << Seconds(outputEnd, settings.fps)
            << " s at " << settings.fps.text() << " fps)\n"
            << "   #   start (s)  frames  length (s)    end (s)  style  title\n";
  for (size_t i = 0; i < list.items.size(); ++i) {
    const TitleItem &item = list.items[i];
    char line[128];
    std::snprintf(line, sizeof line, "%4zu %11s %7d %11s %10s  %5d  ", i, Seconds(item.start, settings.fps).c_str(),
                  item.length, Seconds(item.length, settings.fps).c_str(), Seconds(item.end(), settings.fps).c_str(),
                  item.settings.style);
    // The title is streamed after the fixed columns instead of being formatted with them, because
    // its length has no limit and the buffer would cut it off.
    std::cout << line << item.settings.pairs.front().title << "\n";
  }
  if (!planLine.empty()) std::cout << "render plan: " << planLine << "\n";
  return 0;
}

// The whole report is built as one JSON object before anything is printed, and the plain listing
// then reads its figures from that object, which keeps the two forms in step.
int RunInfo(const FlagValues &values, bool asJson) {
  if (ListsTitles(values)) return RunInfoList(values, asJson);
  Settings settings;
  ClipPlacement placement;
  std::unique_ptr<Session> session;
  Status status = OpenSession(values, std::string(), false, &session, &settings, &placement);
  if (!status.ok()) return Fail(status);
  size_t warned = 0;
  PrintWarnings(*session, values.quiet || asJson, &warned);
  json j = InfoJson(*session);
  if (placement.clip) j["clip"] = ClipJson(*placement.clip);
  std::string planLine;
  if (placement.clip) {
    SplicePlan plan;
    // The title is a single span, given as its first frame and its length. The plan is made before
    // the choice between JSON and text because both forms show it.
    status = PlanRender(settings, placement.clip.get(), {{placement.startFrame, session->frameCount()}},
                        values.planOutput.empty() ? placement.clip->clip().path : values.planOutput, std::string(),
                        false, &plan);
    if (!status.ok()) return Fail(status);
    j["render"] = PlanJson(plan);
    planLine = DescribePlan(plan);
  }
  if (asJson) {
    std::cout << j.dump(2) << "\n";
    return 0;
  }
  if (placement.clip) {
    const json &c = j["clip"];
    // Text values are unwrapped with get<std::string>() because a JSON string sent straight to a
    // stream is printed with its quotes. Numbers have none and are streamed as they are.
    std::cout << "clip            " << c["path"].get<std::string>() << ": " << c["size"].get<std::string>() << " as shown"
              << (c["turn"] == "none" ? std::string() : " (stored turned: " + c["turn"].get<std::string>() + ")") << ", "
              << c["codec"].get<std::string>() << " " << c["pixelFormat"].get<std::string>() << ", "
              << c["range"].get<std::string>() << " range, " << c["transfer"].get<std::string>() << " transfer, "
              << c["fieldOrder"].get<std::string>() << ", " << c["frames"] << " frames\n"
              << "clip sound      "
              << (c["sound"].is_null() ? std::string("none")
                                       : c["sound"]["codec"].get<std::string>() + ", " +
                                             std::to_string(c["sound"]["channels"].get<int>()) + " channels")
              << "\n"
              << "a render keeps  the codec where the container takes it, the pixel format, range, colour tags,\n"
              << "                field order and sound channels; shown upright; the other tracks, chapters and\n"
              << "                metadata the container can hold (--strip leaves them out)\n"
              << "render plan     " << planLine << "\n";
  }
  const StyleInfo *style = FindStyle(settings.style);
  char flags[16];
  // Printed in hexadecimal because the value is a set of bits. Two characters of prefix, at most
  // eight digits and the closing null fit the 16 bytes.
  std::snprintf(flags, sizeof flags, "0x%X", static_cast<unsigned>(j["flags"].get<uint32_t>()));
  std::cout << "style " << settings.style << (style ? std::string(": ") + style->name : std::string()) << ", "
            << settings.pairs.size() << " pair" << (settings.pairs.size() == 1 ? "" : "s") << "\n"
            << "length          " << j["frames"] << " frames, " << Seconds(j["frames"].get<int64_t>(), settings.fps)
            << " s at " << settings.fps.text() << " fps\n"
            << "speed range     " << j["speedRange"]["min"] << " to " << j["speedRange"]["max"] << " frames\n"
            << "hang range      " << j["hangRange"]["min"] << " to " << j["hangRange"]["max"] << " frames\n"
            << "speed frames    " << j["speedFrames"] << " (fade in and out)\n"
            << "hang frames     " << j["hangFrames"] << " (hold)\n"
            << "flags           " << flags << "\n"
            << "title type      " << j["titleType"] << ", plug-in type " << j["pluginType"] << "\n"
            << "thumbnail frame " << j["thumbnailFrame"] << "\n"
            << "from the clip   " << j["takeFromClipBefore"] << " frames before, " << j["takeFromClipAfter"]
            << " after\n"
            << "default colour  " << j["defaultColor"].get<std::string>() << ", direction " << j["defaultDirection"]
            << "\n";
  // The heading is printed in place of a separator before the first name, so with no fonts there
  // is neither a heading nor, by the test on the next line, an empty line.
  for (size_t i = 0; i < session->fonts().size(); ++i) std::cout << (i ? ", " : "fonts           ") << session->fonts()[i];
  if (!session->fonts().empty()) std::cout << "\n";
  return 0;
}

int RunStyles() {
  for (const StyleInfo &style : kStyles) {
    std::printf("%d  %-32s %s\n", style.number, style.name, style.description);
  }
  return 0;
}

}  // namespace

// --pair takes two texts. The option parser would take a following option ("-o") as the second
// text and then complain about something else; say what is wrong instead.
CLI::App *FindCommand(CLI::App &app, int argc, char **argv) {
  // Works on the raw words, since it is needed before parsing and when parsing has failed. Only
  // argv[1] is looked at, so a command that follows an option is not found and null is returned.
  // The filter that accepts everything matters: without one the parser lists just the subcommands
  // it has already parsed.
  if (argc < 2) return nullptr;
  for (CLI::App *command : app.get_subcommands([](CLI::App *) { return true; })) {
    if (command->get_name() == argv[1]) return command;
  }
  return nullptr;
}

// A word that names no command, and an encoding flag given to a command that encodes nothing,
// are refused with what is wrong, before the option parser words it its own way.
Status CheckCommandAndFlags(CLI::App &app, int argc, char **argv) {
  const auto all = app.get_subcommands([](CLI::App *) { return true; });
  // Joins the names with commas and puts `last` before the final one, so three names give "a, b
  // and c" or, for a choice, "a, b or c". The names come from the parser, so the messages follow
  // the commands that are declared.
  auto list = [&](const char *last) {
    std::string names;
    for (size_t i = 0; i < all.size(); ++i) {
      names += (i == 0 ? "" : i + 1 == all.size() ? last : ", ") + all[i]->get_name();
    }
    return names;
  };
  const std::string commands = list(" and ");
  if (argc < 2) {
    return Status::Error("name a command: " + list(" or ") + " (titlefx --help describes them)", kUsageError);
  }
  const std::string first = argv[1];
  CLI::App *command = FindCommand(app, argc, argv);
  if (command == nullptr) {
    if (!first.empty() && first[0] == '-') return Status::Ok();  // --help and the like
    return Status::Error(first + " is not a command; the commands are " + commands +
                             " (titlefx --help describes them)",
                         kUsageError);
  }
  // These two encode video and take every setting flag, so there is nothing to refuse.
  if (first == "render" || first == "batch") return Status::Ok();
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    // After a bare -- the words are plain arguments, even when they begin with dashes.
    if (arg == "--") break;
    if (arg.rfind("--", 0) != 0) continue;
    // Cuts the dashes and any value off. In --crf=18 the equals sign is at index 5, so 5 - 2 = 3
    // characters are taken and "crf" remains; without the sign everything after the dashes is
    // taken.
    const std::string flag = arg.substr(2, arg.find('=') == std::string::npos ? std::string::npos : arg.find('=') - 2);
    if (RenderOnly(flag)) {
      return Status::Error("--" + flag + " does not apply to " + first + ": it says how render writes video",
                           kUsageError);
    }
  }
  return Status::Ok();
}

// Looks for the word --pair by itself and makes sure that two texts follow it. An unknown command
// is left alone here, because CheckCommandAndFlags, which runs first, has dealt with it.
Status CheckPairArguments(CLI::App &app, int argc, char **argv) {
  CLI::App *command = FindCommand(app, argc, argv);
  if (command == nullptr) return Status::Ok();
  // A word counts as an option only when this command knows it, so a title such as "-5" is still
  // accepted if no such option exists, and a single dash is a text. The name is cut at the equals
  // sign so that --output=x is recognised too.
  auto isOption = [&](const std::string &arg) {
    if (arg.size() < 2 || arg[0] != '-') return false;
    const std::string name = arg.substr(0, arg.find('='));
    return command->get_option_no_throw(name) != nullptr;
  };
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--") break;
    if (std::string(argv[i]) != "--pair") continue;
    // For --pair Hello -o out.mp4 the second word is a known option, so the pair is incomplete and
    // is refused here. The bound i + 2 < argc is tested first, because the two lookups would
    // otherwise read past the last argument.
    const bool complete = i + 2 < argc && !isOption(argv[i + 1]) && !isOption(argv[i + 2]);
    if (!complete) {
      return Status::Error("--pair takes two texts, a title and its subtitle (use \"\" for an empty one)",
                           kUsageError);
    }
    // Steps over the two texts, and the loop adds one more, so a text is not itself examined as an
    // option or as the end of the options.
    i += 2;
  }
  return Status::Ok();
}

// Declares, checks, parses and dispatches, in that order. The locals that receive the values have
// to live as long as `app`, whose options refer to them, and the commands run only after parsing
// has filled them in. The result is the exit status.
int RunTitlefx(int argc, char **argv) {
  // FFmpeg's own log lines would come on top of the one line a refusal prints: every failure it
  // reports reaches the user through the message of the step that failed, and only the
  // encoders' warnings and errors are shown as they come.
  RouteFfmpegLog();
  CLI::App app{"titlefx: text titles for video, in eight styles, over black or over video."};
  // Exactly one subcommand is required, which is why the dispatch at the end can take "styles" as
  // what remains once the others have been ruled out.
  app.require_subcommand(1, 1);
  app.set_help_all_flag("--help-all", "help for every command");

  // Each command needs its own set. The options are filed by flag name, so in a shared one the
  // command registered last would replace the others' entries, and FlagLayer would then count the
  // wrong options.
  FlagValues renderValues, thumbValues, infoValues;
  std::string renderOut, thumbOut, renderFormat;
  // -1 means not given. The range checks on these flags start at 0, so a user cannot type that
  // value.
  int renderFrame = -1, thumbFrame = -1, thumbTitle = -1;
  // Inside this function the name hides the JSON type used in the rest of the code.
  bool json = false;

  CLI::App *render = app.add_subcommand("render", "render the whole effect to video or numbered PNGs");
  render->add_option("-o,--output", renderOut,
                     "OUT.mp4, .mov, .mkv or any video file FFmpeg writes (H.264 by default), - for standard "
                     "output (with --format), NAME%04d.png, or a .png with --frame")
      ->required()
      ->option_text("OUT");
  render->add_option("--format", renderFormat,
                     "FFmpeg muxer to write (nut, matroska, mp4, mpegts, null, ...) whatever the name; needed "
                     "with -o -")
      ->option_text("NAME");
  render->add_option("--frame", renderFrame, "render only this frame (from 0) to a .png still")
      ->check(CLI::Range(0, 0x7FFFFFFF))
      ->option_text("N");
  render->add_flag("-q,--quiet", renderValues.quiet, "no progress bar and no summary");
  render->add_flag("--reencode", renderValues.reencode,
                   "with --input, re-encode the whole clip rather than only the pictures the title touches");
  render->add_flag("--no-verify", renderValues.noVerify,
                   "with --input, do not check the joins of a partial re-encode");
  AddSettingFlags(render, renderValues, true);

  CLI::App *thumb = app.add_subcommand("thumbnail", "render the still (the bundle's placeholder) to a .png");
  thumb->add_option("-o,--output", thumbOut, "OUT.png")->required()->option_text("OUT.png");
  thumb->add_option("--frame", thumbFrame, "show this frame of the effect instead of the bundle's choice")
      ->check(CLI::Range(0, 0x7FFFFFFF))
      ->option_text("N");
  thumb->add_option("--title-index", thumbTitle, "with a list of titles, the still of this one (from 0)")
      ->check(CLI::Range(0, 0x7FFFFFFF))
      ->option_text("N");
  thumb->add_flag("-q,--quiet", thumbValues.quiet, "no summary");
  AddSettingFlags(thumb, thumbValues, false);

  CLI::App *info = app.add_subcommand("info", "print the effect's length, slider ranges, flags and thumbnail frame");
  info->add_flag("--json", json, "print JSON");
  info->add_flag("-q,--quiet", infoValues.quiet, "no warnings");
  info->add_option("-o,--output", infoValues.planOutput,
                   "with --input, the output a render would write (default: a file of the clip's own container), "
                   "for the plan of which pictures it re-encodes")
      ->option_text("OUT");
  AddSettingFlags(info, infoValues, false);

  app.add_subcommand("styles", "list the eight title styles");

  FlagValues batchValues;
  BatchRequest batchRequest;
  CLI::App *batch = app.add_subcommand("batch", "render a title for every row of a CSV or JSON Lines table");
  batch->add_option("table", batchRequest.table, "the table: CSV (a header of setting keys) or JSON Lines")
      ->required()
      ->option_text("TABLE");
  batch->add_option("-o,--output", batchRequest.pattern,
                    "each row's output: {column} is the row's value, {row} or {row:04} its number "
                    "(out/{title}.mov, out/{row:04}.png); an \"output\" column names a row's own file")
      ->option_text("PATTERN");
  batch->add_flag("--resume", batchRequest.resume, "skip the rows whose output exists and is complete");
  batch->add_option("--shard", batchRequest.shard, "render only the rows whose index (from 0) is I modulo N")
      ->option_text("I/N");
  batch->add_option("--jobs", batchRequest.jobs, "rows rendered at once; default one a core")
      ->check(CLI::Range(1, 1024))
      ->option_text("N");
  batch->add_option("--frame", batchRequest.frame, "for PNG stills: this frame instead of the bundle's choice")
      ->check(CLI::Range(0, 0x7FFFFFFF))
      ->option_text("N");
  batch->add_flag("-q,--quiet", batchValues.quiet, "no progress line and no summary (failures are still told)");
  // Batch encodes video as render does, so it is offered the encoding flags too.
  AddSettingFlags(batch, batchValues, true);


  ServeArguments serveArgs;
  CLI::App *serve = app.add_subcommand("serve", "design a title in the browser: a local page with a live preview");
  serve->add_option("--port", serveArgs.port, "port to listen on; default any free one")->check(CLI::Range(0, 65535))->option_text("N");
  serve->add_option("--listen", serveArgs.listen, "address to listen on; default 127.0.0.1, this machine only")->option_text("ADDR");
  serve->add_option("--root", serveArgs.root, "folder the page reads clips from and writes outputs to; default the current one")->option_text("DIR");
  serve->add_option("--input", serveArgs.input, "a clip to start with, inside the root folder")->option_text("CLIP");
  serve->add_option("--project", serveArgs.project, "a project file to start with")->option_text("FILE.json");
  serve->add_option("--bundle", serveArgs.bundle, "the titlefx bundle to load; default ../lib/titlefx.so beside this program")->option_text("PATH");
  serve->add_flag("--open", serveArgs.open, "open the page in the desktop's browser");

  // Both checks come before the parser so that their wording is the one shown. The command is
  // checked first because the check of the pairs needs to know which options the command has.
  Status named = CheckCommandAndFlags(app, argc, argv);
  if (!named.ok()) return Fail(named);
  Status pairs = CheckPairArguments(app, argc, argv);
  if (!pairs.ok()) return Fail(pairs);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    // The parser reports a request for help as an exception derived from ParseError, so both kinds
    // are caught ahead of the general handler, which would print them as a usage error. exit()
    // prints the help and returns 0.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    // One line, like every other refusal.
    const std::string command = FindCommand(app, argc, argv) != nullptr ? std::string(" ") + argv[1] : "";
    std::fprintf(stderr, "titlefx: %s (titlefx%s --help lists the options)\n", e.what(), command.c_str());
    return kExitUsage;
  }

  // Expected failures come back as a Status and are mapped by Fail. This catches what is thrown
  // instead, such as a JSON value of an unexpected type or a failed allocation, and turns it into
  // one line and exit status 1.
  try {
    if (render->parsed()) return RunRender(renderValues, renderOut, renderFormat, renderFrame);
    if (thumb->parsed()) return RunThumbnail(thumbValues, thumbOut, thumbFrame, thumbTitle);
    if (info->parsed()) return RunInfo(infoValues, json);
    if (batch->parsed()) {
      // The functions for render and thumbnail install the handler themselves; for batch it is
      // done here, before the work starts, so that the cancel address passed below has something
      // to report.
      CatchInterrupts();
      batchRequest.quiet = batchValues.quiet;
      batchRequest.project = batchValues.project;
      batchRequest.bundle = batchValues.bundle;
      // The flags are handed over as a layer that is not yet applied, beside the project's path,
      // because each row of the table adds a layer of its own. GatherSettings is not used on this
      // path.
      batchRequest.flagLayer = FlagLayer(batchValues);
      batchRequest.cancel = &gInterrupted;
      return RunBatch(batchRequest);
    }
    if (serve->parsed()) return RunServe(serveArgs);
    return RunStyles();
  } catch (const std::exception &e) {
    std::fprintf(stderr, "titlefx: %s\n", e.what());
    return kExitFailed;
  }
}

}  // namespace titlefx::studio

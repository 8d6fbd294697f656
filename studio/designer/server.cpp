#include "studio/media/output_file.h"
#include "studio/designer/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include <fontconfig/fontconfig.h>
#include <httplib.h>

#include "studio/command/render_job.h"
#include "studio/command/styles.h"
#include "studio/command/video_job.h"
#include "studio/designer/page_assets.h"
#include "studio/designer/paths.h"
#include "studio/designer/png_encoder.h"
#include "studio/designer/previews.h"
#include "studio/hosting/settings.h"
#include "studio/media/media_libraries.h"
#include "studio/media/media_out.h"

namespace titlefx::studio {

using nlohmann::json;

namespace {

constexpr const char *kTokenHeader = "X-Titlefx-Token";
constexpr const char *kTokenCookie = "titlefx_token";
constexpr int kStyleWidth = 192;  // the style pictures' width; their height keeps the frame's shape
constexpr int kMaxFrameDigits = 10;

std::string Dump(const json &j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void SendJson(httplib::Response &res, int status, const json &body) {
  res.status = status;
  res.set_content(Dump(body), "application/json");
}

void SendError(httplib::Response &res, int status, const std::string &message) {
  SendJson(res, status, json{{"error", message}});
}

// A refusal of the user's input is 400; anything else that failed is 500.
void SendStatus(httplib::Response &res, const Status &status) {
  SendError(res, status.code == kHostParamError ? 400 : 500, status.message);
}

bool SameToken(const std::string &given, const std::string &token) {
  if (given.size() != token.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
  return diff == 0;
}

std::string CookieValue(const std::string &cookies, const std::string &name) {
  size_t from = 0;
  while (from < cookies.size()) {
    size_t end = cookies.find(';', from);
    if (end == std::string::npos) end = cookies.size();
    std::string part = cookies.substr(from, end - from);
    const size_t start = part.find_first_not_of(' ');
    if (start != std::string::npos) part = part.substr(start);
    if (part.size() > name.size() && part.compare(0, name.size(), name) == 0 && part[name.size()] == '=') {
      return part.substr(name.size() + 1);
    }
    from = end + 1;
  }
  return {};
}

bool IsIpLiteral(const std::string &name) {
  unsigned char buffer[16];
  if (name.size() > 2 && name.front() == '[' && name.back() == ']') {
    return inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), buffer) == 1;
  }
  return inet_pton(AF_INET, name.c_str(), buffer) == 1;
}

bool ParseCount(const std::string &text, int64_t *value) {
  if (text.empty() || text.size() > kMaxFrameDigits || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  *value = std::stoll(text);
  return true;
}

const char *KindName(SettingKind kind) {
  switch (kind) {
    case SettingKind::kInt: return "int";
    case SettingKind::kFloat: return "float";
    case SettingKind::kFlag: return "flag";
    case SettingKind::kText: return "text";
    case SettingKind::kPairs: return "pairs";
    case SettingKind::kColor: return "color";
    case SettingKind::kSize: return "size";
    case SettingKind::kRate: return "rate";
  }
  return "text";
}

json FontFamilies() {
  std::vector<std::string> names;
  FcConfig *config = FcInitLoadConfigAndFonts();
  FcPattern *pattern = FcPatternCreate();
  FcObjectSet *objects = FcObjectSetBuild(FC_FAMILY, static_cast<char *>(nullptr));
  FcFontSet *fonts = config && pattern && objects ? FcFontList(config, pattern, objects) : nullptr;
  if (fonts != nullptr) {
    for (int i = 0; i < fonts->nfont; ++i) {
      FcChar8 *family = nullptr;
      if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch && family != nullptr) {
        names.emplace_back(reinterpret_cast<const char *>(family));
      }
    }
    FcFontSetDestroy(fonts);
  }
  if (objects) FcObjectSetDestroy(objects);
  if (pattern) FcPatternDestroy(pattern);
  if (config) FcConfigDestroy(config);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return json(names);
}

// One of the server's drawing slots, taken for a preview and given back once the preview is
// answered; not held when none came free within the wait.
class PreviewSlot {
 public:
  PreviewSlot(std::counting_semaphore<64> &slots, int waitMs)
      : slots_(slots), held_(slots.try_acquire_for(std::chrono::milliseconds(waitMs))) {}
  ~PreviewSlot() {
    if (held_) slots_.release();
  }
  PreviewSlot(const PreviewSlot &) = delete;
  PreviewSlot &operator=(const PreviewSlot &) = delete;
  bool held() const { return held_; }

 private:
  std::counting_semaphore<64> &slots_;
  const bool held_;
};

}  // namespace

Status RandomToken(std::string *token) {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Status::Error("cannot read random bytes for the server's token", kHostInternalError);
    }
    got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  token->clear();
  for (unsigned char b : bytes) {
    token->push_back(kHex[b >> 4]);
    token->push_back(kHex[b & 15]);
  }
  return Status::Ok();
}

struct DesignerServer::Impl {
  explicit Impl(const DesignerOptions &o)
      : options(o),
        previews(o.bundlePath, 6),
        styles(o.bundlePath, 16),
        slots(std::max(1, o.previewSlots)) {}

  DesignerOptions options;
  std::string root;
  std::string token;
  int port = 0;
  std::vector<std::string> hosts;  // the Host values the server answers to
  bool anyAddress = false;         // listening on every address: any IP literal is its address
  httplib::Server server;
  std::thread listener;
  std::atomic<bool> listenerDone{false};
  PreviewCache previews;
  PreviewCache styles;
  std::counting_semaphore<64> slots;
  std::once_flag fontsOnce;
  json fonts;

  // The render: one at a time, on its own thread.
  std::mutex renderMutex;
  std::thread renderThread;
  // A cancel is asked for from any thread and handed to the render's own flag on the render's
  // thread (in its progress callback, which runs there), where the render reads it.
  std::atomic<bool> cancelRequested{false};
  volatile std::sig_atomic_t cancel = 0;
  json renderState = json{{"state", "idle"}};
  std::atomic<int64_t> renderDone{0}, renderTotal{0};
  std::atomic<bool> renderRunning{false};
  bool stopped = false;

  bool HostAllowed(const std::string &host) const {
    for (const auto &h : hosts)
      if (host == h) return true;
    if (!anyAddress) return false;
    const size_t colon = host.rfind(':');
    return colon != std::string::npos && host.substr(colon + 1) == std::to_string(port) &&
           IsIpLiteral(host.substr(0, colon));
  }

  bool HasToken(const httplib::Request &req) const {
    if (req.has_header(kTokenHeader)) return SameToken(req.get_header_value(kTokenHeader), token);
    const std::string cookie = CookieValue(req.get_header_value("Cookie"), kTokenCookie);
    return !cookie.empty() && SameToken(cookie, token);
  }

  // The settings a request's body gives, over the defaults, through the settings table; a clip
  // is named by its path under the root.
  Status SettingsFrom(const json &layer, Settings *settings) const {
    *settings = Settings{};
    Status status = ApplySettingsLayer(layer, "the page", false, settings);
    if (status.ok() && !settings->input.empty()) {
      std::string real;
      status = ResolveExistingUnder(root, settings->input, &real);
      if (status.ok()) settings->input = real;
    }
    if (status.ok()) status = CheckSettings(*settings);
    return status;
  }

  static bool ParseBody(const httplib::Request &req, httplib::Response &res, json *body) {
    *body = json::parse(req.body, nullptr, false);
    if (body->is_discarded()) {
      SendError(res, 400, "the request's body is not valid JSON");
      return false;
    }
    return true;
  }

  bool BodySettings(const httplib::Request &req, httplib::Response &res, Settings *settings) {
    json body;
    if (!ParseBody(req, res, &body)) return false;
    Status status = SettingsFrom(body, settings);
    if (!status.ok()) {
      SendStatus(res, status);
      return false;
    }
    return true;
  }

  void Routes();
  void Table(httplib::Response &res);
  void Info(const httplib::Request &req, httplib::Response &res);
  void Preview(const httplib::Request &req, httplib::Response &res);
  void Style(const httplib::Request &req, httplib::Response &res);
  void Project(const httplib::Request &req, httplib::Response &res);
  void StartRender(const httplib::Request &req, httplib::Response &res);
  void RenderProgress(httplib::Response &res);
  void File(const httplib::Request &req, httplib::Response &res);
  void RunRender(Settings settings, std::string target);
  void Upload(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader);
};

void DesignerServer::Impl::Table(httplib::Response &res) {
  json table = json::array();
  for (int i = 0; i < kSettingsCount; ++i) {
    const SettingDef &def = kSettingsTable[i];
    table.push_back({{"flag", def.flag},
                     {"key", def.key},
                     {"kind", KindName(def.kind)},
                     {"min", def.min},
                     {"max", def.max},
                     {"default", def.defaultText ? json(def.defaultText) : json(nullptr)},
                     {"help", def.help},
                     {"description", DescribeSetting(def)}});
  }
  json styleList = json::array();
  for (const StyleInfo &s : kStyles) {
    styleList.push_back({{"number", s.number}, {"name", s.name}, {"description", s.description}});
  }
  SendJson(res, 200,
           json{{"settings", table},
                {"styles", styleList},
                {"project", options.project},
                {"limits", {{"pairs", kMaxPairs}, {"textBytes", kMaxTextBytes}}}});
}

void DesignerServer::Impl::Info(const httplib::Request &req, httplib::Response &res) {
  Settings settings;
  if (!BodySettings(req, res, &settings)) return;
  std::shared_ptr<PreviewSession> entry;
  Status status = previews.Get(settings, &entry);
  if (!status.ok()) return SendStatus(res, status);
  const Session &session = entry->session();
  const QNPluginGetInfo &g = session.info().getInfo;
  const QN2PluginGetInfo &g2 = session.info().getInfo2;
  const Settings &s = session.settings();
  // Styles 5 to 8 play the pairs in turn, each for an equal share of the effect: fade in, hold
  // (the hang frames), fade out.
  const int pairs = s.style > 4 ? static_cast<int>(s.pairs.size()) : 1;
  const int32_t frames = g.framesToBeRendered;
  const int32_t share = frames / std::max(pairs, 1);
  json segments = json::array();
  for (int i = 0; i < pairs; ++i) {
    const int32_t start = share * i;
    const int32_t length = i + 1 == pairs ? frames - start : share;
    // The speed frames are the fade in and the fade out together; the lower thirds do not fade.
    // The reply counts them over every pair.
    const bool fades = s.style != 4 && s.style != 8;
    const int32_t speed = g2.speedFrames / std::max(pairs, 1);
    const int32_t fadeIn = fades ? std::min<int32_t>(speed / 2, length / 2) : 0;
    const int32_t fadeOut = fades ? std::min<int32_t>(speed - speed / 2, length - fadeIn) : 0;
    const int32_t hold = std::max<int32_t>(0, length - fadeIn - fadeOut);
    segments.push_back({{"start", start}, {"fadeIn", fadeIn}, {"hold", hold}, {"fadeOut", fadeOut}});
  }
  SendJson(res, 200,
           json{{"frames", frames},
                {"fps", s.fps.text()},
                {"fpsValue", s.fps.value()},
                {"width", s.width},
                {"height", s.height},
                {"speedFrames", g2.speedFrames},
                {"hangFrames", g2.hangFrames},
                {"thumbnailFrame", g.bestThumbOffset},
                {"defaultColor", FormatColor(g.defaultColor)},
                {"segments", segments},
                {"warnings", session.warnings()}});
}

void DesignerServer::Impl::Preview(const httplib::Request &req, httplib::Response &res) {
  int64_t frame = 0;
  if (req.has_param("frame") && !ParseCount(req.get_param_value("frame"), &frame)) {
    return SendError(res, 400, "frame must be a frame number, from 0");
  }
  const std::string format = req.has_param("format") ? req.get_param_value("format") : "png";
  if (format != "png" && format != "rgba" && format != "rle") {
    return SendError(res, 400, "format must be png, rgba or rle");
  }
  Settings settings;
  if (!BodySettings(req, res, &settings)) return;
  if (static_cast<int64_t>(settings.width) * settings.height > options.maxPreviewPixels) {
    return SendError(res, 413, "previews are drawn up to " + std::to_string(options.maxPreviewPixels) +
                                   " pixels a frame; render the file to see this size");
  }
  const PreviewSlot slot(slots, options.previewWaitMs);
  if (!slot.held()) return SendError(res, 503, "too many previews at once; try again");
  std::shared_ptr<PreviewSession> entry;
  Status status = previews.Get(settings, &entry);
  if (!status.ok()) return SendStatus(res, status);
  const int32_t count = entry->session().frameCount();
  if (frame >= count) {
    return SendError(res, 400, "frame " + std::to_string(frame) + " lies past the effect's last frame, " +
                                   std::to_string(count - 1));
  }
  std::string body;
  int width = 0, height = 0;
  status = entry->Draw(static_cast<int32_t>(frame), false, [&](GWorldPtr world) {
    body = format == "png" ? EncodeWorldPng(world) : WorldRgba(world, &width, &height);
  });
  if (!status.ok()) return SendStatus(res, status);
  if (body.empty()) return SendError(res, 500, "the frame's pixels could not be read");
  res.set_header("X-Frame-Count", std::to_string(count));
  if (format != "png") {
    res.set_header("X-Frame-Width", std::to_string(width));
    res.set_header("X-Frame-Height", std::to_string(height));
  }
  // Runs for the page: what the browser must carry from its network process into the page
  // costs more than any encoding here, and the runs are undone in a few milliseconds there.
  if (format == "rle") body = RunLengthRgba(body);
  res.set_content(std::move(body), format == "png" ? "image/png" : "application/octet-stream");
}

void DesignerServer::Impl::Style(const httplib::Request &req, httplib::Response &res) {
  int64_t style = 0;
  if (!ParseCount(req.get_param_value("style"), &style) || style < 1 || style > 8) {
    return SendError(res, 400, "style must be from 1 to 8");
  }
  Settings settings;
  if (!BodySettings(req, res, &settings)) return;
  settings.style = static_cast<int>(style);
  settings.height = std::clamp((kStyleWidth * settings.height + settings.width / 2) / settings.width, 16, 1080);
  settings.width = kStyleWidth;
  settings.sizeGiven = true;
  settings.input.clear();  // the styles are shown over the background colour
  const PreviewSlot slot(slots, options.previewWaitMs);
  if (!slot.held()) return SendError(res, 503, "too many previews at once; try again");
  std::shared_ptr<PreviewSession> entry;
  Status status = styles.Get(settings, &entry);
  if (!status.ok()) return SendStatus(res, status);
  std::string png;
  // A frame of the effect where the bundle would take its thumbnail: the style as it plays.
  const int32_t frame = std::clamp<int32_t>(entry->session().info().getInfo.bestThumbOffset, 0,
                                            entry->session().frameCount() - 1);
  status = entry->Draw(frame, false, [&](GWorldPtr world) { png = EncodeWorldPng(world); });
  if (!status.ok()) return SendStatus(res, status);
  if (png.empty()) return SendError(res, 500, "the picture's pixels could not be read");
  res.set_content(std::move(png), "image/png");
}

void DesignerServer::Impl::Project(const httplib::Request &req, httplib::Response &res) {
  json body;
  if (!ParseBody(req, res, &body)) return;
  // Read as a project file is read: the same keys, the same refusals.
  Settings settings;
  Status status = ApplySettingsLayer(body, "the project", false, &settings);
  if (status.ok()) status = CheckSettings(settings);
  if (!status.ok()) return SendStatus(res, status);
  res.set_header("Content-Disposition", "attachment; filename=\"title.json\"");
  SendJson(res, 200, SettingsToJson(settings));
}

void DesignerServer::Impl::StartRender(const httplib::Request &req, httplib::Response &res) {
  json body;
  if (!ParseBody(req, res, &body)) return;
  if (!body.is_object() || !body.contains("settings") || !body.contains("output") || !body["output"].is_string()) {
    return SendError(res, 400, "a render needs {\"settings\": {...}, \"output\": \"name.mp4\"}");
  }
  Settings settings;
  Status status = SettingsFrom(body["settings"], &settings);
  if (!status.ok()) return SendStatus(res, status);
  const std::string relative = body["output"].get<std::string>();
  std::string target;
  status = ResolveOutputUnder(root, relative, &target);
  if (!status.ok()) return SendStatus(res, status);
  if (!IsEncodedVideoTarget(target, "")) {
    MediaKind kind = MediaKind::kVideo;
    status = ClassifyTarget(target, &kind);
    if (!status.ok()) return SendStatus(res, Status::Error(status.message, kHostParamError));
    if (kind == MediaKind::kPngStill) {
      return SendError(res, 400, "a render writes video (.mp4, .mov, .mkv) or a sequence such as frames%04d.png");
    }
  }
  std::lock_guard<std::mutex> lock(renderMutex);
  if (stopped) return SendError(res, 503, "the server is stopping");
  if (renderRunning.load()) return SendError(res, 409, "a render is running; wait for it or cancel it");
  if (renderThread.joinable()) renderThread.join();
  cancel = 0;
  cancelRequested = false;
  renderDone = 0;
  renderTotal = 0;
  renderRunning = true;
  renderState = json{{"state", "running"}, {"output", relative}};
  renderThread = std::thread([this, settings, target] { RunRender(settings, target); });
  SendJson(res, 202, json{{"state", "running"}, {"output", relative}});
}

void DesignerServer::Impl::RunRender(Settings settings, std::string target) {
  ClipPlacement placement;
  std::unique_ptr<Session> session;
  Status status = OpenClipForSettings(&settings, &placement);
  if (status.ok()) {
    SessionOptions sessionOptions;
    sessionOptions.bundlePath = options.bundlePath;
    sessionOptions.frameSource = placement.clip.get();
    sessionOptions.startFrame = placement.startFrame;
    status = Session::Open(sessionOptions, settings, &session);
  }
  if (status.ok()) CheckPlacement(*session, &placement, true);
  if (status.ok()) {
    if (IsEncodedVideoTarget(target, "")) {
      EncodedJob job;
      job.output = target;
      job.cancel = &cancel;
      job.progress = [this](const RenderCounts &c) {
        if (cancelRequested) cancel = 1;
        renderDone = c.written;
        renderTotal = c.total;
      };
      RenderCounts counts;
      status = RenderEncoded(*session, placement.clip.get(), job, &counts);
    } else {
      StartLoadingMediaLibraries();
      std::unique_ptr<MediaOut> out;
      status = OpenMediaOut(target, {settings.width, settings.height, settings.fps.num, settings.fps.den}, &out);
      if (status.ok()) {
        RenderJobOptions job;
        job.threads = ThreadsFor(settings);
        job.cancel = &cancel;
        job.progress = [this](int64_t done, int64_t total) {
          if (cancelRequested) cancel = 1;
          renderDone = done;
          renderTotal = total;
        };
        status = RenderEffect(*session, *out, job);
      }
    }
  }
  session.reset();
  std::lock_guard<std::mutex> lock(renderMutex);
  const std::string output = renderState.value("output", "");
  if (status.ok()) {
    renderState = json{{"state", "done"}, {"output", output}};
  } else if (status.code == kInterrupted) {
    renderState = json{{"state", "cancelled"}, {"output", output}};
  } else {
    renderState = json{{"state", "failed"}, {"output", output}, {"error", status.message}};
  }
  renderRunning = false;
}

void DesignerServer::Impl::RenderProgress(httplib::Response &res) {
  json state;
  {
    std::lock_guard<std::mutex> lock(renderMutex);
    state = renderState;
  }
  state["done"] = renderDone.load();
  state["total"] = renderTotal.load();
  SendJson(res, 200, state);
}

void DesignerServer::Impl::File(const httplib::Request &req, httplib::Response &res) {
  std::string real;
  Status status = ResolveExistingUnder(root, req.get_param_value("path"), &real);
  if (!status.ok()) return SendError(res, status.code == kHostParamError ? 404 : 500, status.message);
  const int fd = open(real.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (fd >= 0) close(fd);
    return SendError(res, 404, "the file cannot be read");
  }
  std::string name = real.substr(real.rfind('/') + 1);
  std::string safe;
  for (char c : name) safe.push_back((c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20) ? '_' : c);
  res.set_header("Content-Disposition", "attachment; filename=\"" + safe + "\"");
  res.set_content_provider(
      static_cast<size_t>(info.st_size), "application/octet-stream",
      [fd](size_t offset, size_t length, httplib::DataSink &sink) {
        char buffer[65536];
        const size_t want = std::min(length, sizeof buffer);
        const ssize_t n = pread(fd, buffer, want, static_cast<off_t>(offset));
        if (n <= 0) return false;
        return sink.write(buffer, static_cast<size_t>(n));
      },
      [fd](bool) { close(fd); });
}

void DesignerServer::Impl::Upload(const httplib::Request &req, httplib::Response &res,
                                  const httplib::ContentReader &reader) {
  const std::string relative = req.get_param_value("name");
  std::string target;
  Status status = ResolveOutputUnder(root, relative, &target);
  if (!status.ok()) return SendStatus(res, status);
  struct stat info {};
  if (lstat(target.c_str(), &info) == 0) {
    return SendError(res, 409, relative + " already exists in the root folder; choose another name");
  }
  if (req.is_multipart_form_data()) return SendError(res, 400, "send the clip itself as the body");
  // A body declared larger than the limit is read and dropped by the library (so that the client
  // hears the answer), and the reader then answers false.
  const std::string declared = req.get_header_value("Content-Length");
  const bool declaredTooLarge = declared.size() > 19 || declared.find_first_not_of("0123456789") != std::string::npos ||
                                (!declared.empty() && std::stoull(declared) > options.maxUploadBytes);
  OutputFile file;
  status = InspectOutput(target, &file);
  if (!status.ok()) return SendStatus(res, status);
  std::string temp;
  status = MakeTempBeside(file, &temp);
  if (!status.ok()) return SendStatus(res, status);
  const int fd = open(temp.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  size_t total = 0;
  bool failed = fd < 0, tooLarge = false;
  const bool whole = reader([&](const char *data, size_t length) {
    total += length;
    if (total > options.maxUploadBytes) {
      tooLarge = true;
      return false;
    }
    while (!failed && length > 0) {
      const ssize_t n = write(fd, data, length);
      if (n <= 0) {
        failed = true;
        break;
      }
      data += n;
      length -= static_cast<size_t>(n);
    }
    return !failed;
  });
  if (fd >= 0 && close(fd) != 0) failed = true;
  tooLarge = tooLarge || declaredTooLarge;
  if (!whole && !tooLarge) failed = true;  // cut short
  if (failed || tooLarge || total == 0) {
    unlink(temp.c_str());
    if (tooLarge) return SendError(res, 413, "an upload may be at most " + std::to_string(options.maxUploadBytes) + " bytes");
    if (total == 0 && !failed) return SendError(res, 400, "the upload is empty");
    return SendError(res, whole ? 500 : 400, whole ? "the upload could not be written" : "the upload was cut short");
  }
  status = MoveIntoPlace(temp, file);
  if (!status.ok()) return SendStatus(res, status);
  SendJson(res, 201, json{{"path", relative}, {"bytes", total}});
}

void DesignerServer::Impl::Routes() {
  server.set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("Content-Security-Policy",
                   "default-src 'self'; img-src 'self' blob: data:; style-src 'self'; script-src 'self'; "
                   "frame-ancestors 'none'; form-action 'none'; base-uri 'none'");
    const std::string host = req.get_header_value("Host");
    if (!HostAllowed(host)) {
      SendError(res, 403, "this server answers only to its own address");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + host) {
      SendError(res, 403, "requests from other sites are refused");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.path.rfind("/api/", 0) != 0 && (req.method == "GET" || req.method == "HEAD")) {
      return httplib::Server::HandlerResponse::Unhandled;  // the page's own files, or 404
    }
    if (!HasToken(req)) {
      SendError(res, 403, "this request carries no valid token; open the address titlefx serve printed");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Only an upload may be large; every other body is held whole in memory.
    if (req.path != "/api/upload") {
      if (req.has_header("Transfer-Encoding")) {
        SendError(res, 411, "a request's body must come with its Content-Length");
        return httplib::Server::HandlerResponse::Handled;
      }
      const std::string length = req.get_header_value("Content-Length");
      if (length.size() > 12 || length.find_first_not_of("0123456789") != std::string::npos ||
          (!length.empty() && std::stoull(length) > options.maxBodyBytes)) {
        SendError(res, 413, "the request is too large");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  for (int i = 0; i < kPageAssetCount; ++i) {
    const PageAsset &asset = kPageAssets[i];
    auto serve = [this, &asset](const httplib::Request &req, httplib::Response &res) {
      // The first load of ?token=... sets the cookie and drops the token from the address.
      if (req.has_param("token") && SameToken(req.get_param_value("token"), token)) {
        res.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
        res.set_redirect("/");
        return;
      }
      res.set_content(asset.data, asset.size, asset.contentType);
    };
    server.Get(asset.path, serve);
    if (std::string(asset.path) == "/index.html") server.Get("/", serve);
  }
  server.Get("/api/table", [this](const httplib::Request &, httplib::Response &res) { Table(res); });
  server.Post("/api/info", [this](const httplib::Request &req, httplib::Response &res) { Info(req, res); });
  server.Post("/api/preview", [this](const httplib::Request &req, httplib::Response &res) { Preview(req, res); });
  server.Post("/api/style", [this](const httplib::Request &req, httplib::Response &res) { Style(req, res); });
  server.Get("/api/fonts", [this](const httplib::Request &, httplib::Response &res) {
    std::call_once(fontsOnce, [this] { fonts = FontFamilies(); });
    SendJson(res, 200, json{{"families", fonts}});
  });
  server.Post("/api/project", [this](const httplib::Request &req, httplib::Response &res) { Project(req, res); });
  server.Post("/api/render", [this](const httplib::Request &req, httplib::Response &res) { StartRender(req, res); });
  server.Get("/api/render", [this](const httplib::Request &, httplib::Response &res) { RenderProgress(res); });
  server.Post("/api/render/cancel", [this](const httplib::Request &, httplib::Response &res) {
    cancelRequested = true;
    RenderProgress(res);
  });
  server.Get("/api/file", [this](const httplib::Request &req, httplib::Response &res) { File(req, res); });
  server.Post("/api/upload", [this](const httplib::Request &req, httplib::Response &res,
                                    const httplib::ContentReader &reader) { Upload(req, res, reader); });
  server.Post("/api/session", [this](const httplib::Request &, httplib::Response &res) {
    res.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
    SendJson(res, 200, json{{"ok", true}});
  });
  server.set_error_handler([](const httplib::Request &, httplib::Response &res) {
    if (res.body.empty()) {
      const char *why = res.status == 404   ? "no such page"
                        : res.status == 413 ? "the request is too large"
                        : res.status == 414 ? "the address is too long"
                                            : "the request was refused";
      SendError(res, res.status, why);
    }
  });
  server.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr e) {
    std::string what = "the server failed";
    try {
      if (e) std::rethrow_exception(e);
    } catch (const std::exception &ex) {
      what += std::string(": ") + ex.what();
    } catch (...) {
    }
    SendError(res, 500, what);
  });
}

Status DesignerServer::Start(const DesignerOptions &options, std::unique_ptr<DesignerServer> *out) {
  out->reset();
  std::unique_ptr<DesignerServer> server(new DesignerServer);
  server->impl_ = std::make_unique<Impl>(options);
  Impl &impl = *server->impl_;
  Status status = ResolveRoot(options.root, &impl.root);
  if (status.ok()) status = RandomToken(&impl.token);
  if (!status.ok()) return status;

  const int threads = std::max(2, options.threads);
  impl.server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  // The library's own limit is the upload's; every other request is held to maxBodyBytes before
  // its body is read (Routes).
  impl.server.set_payload_max_length(std::max(options.maxBodyBytes, options.maxUploadBytes));
  impl.server.set_read_timeout(options.ioTimeoutSeconds, 0);
  impl.server.set_write_timeout(options.ioTimeoutSeconds, 0);
  impl.server.set_keep_alive_timeout(options.ioTimeoutSeconds);
  impl.server.set_keep_alive_max_count(1000);
  // A response's header and body leave in separate writes: without this, a small answer waits
  // for the client's delayed acknowledgement (some 40 ms) before its body goes.
  impl.server.set_tcp_nodelay(true);
  impl.Routes();

  const std::string &listen = options.listen;
  if (listen.find(':') != std::string::npos) impl.server.set_address_family(AF_INET6);
  int port = options.port;
  if (port == 0) {
    port = impl.server.bind_to_any_port(listen);
    if (port <= 0) return Status::Error("cannot listen on " + listen, kHostParamError);
  } else if (!impl.server.bind_to_port(listen, port)) {
    return Status::Error("cannot listen on " + listen + " port " + std::to_string(port) +
                             " (in use, or not an address of this machine)",
                         kHostParamError);
  }
  impl.port = port;
  const std::string p = ":" + std::to_string(port);
  const bool v6 = listen.find(':') != std::string::npos;
  impl.hosts.push_back((v6 ? "[" + listen + "]" : listen) + p);
  if (listen == "127.0.0.1" || listen == "::1" || listen == "localhost") {
    impl.hosts.push_back("localhost" + p);
    impl.hosts.push_back(v6 ? "[::1]" + p : "127.0.0.1" + p);
  }
  impl.anyAddress = listen == "0.0.0.0" || listen == "::";
  impl.listener = std::thread([&impl] {
    impl.server.listen_after_bind();
    impl.listenerDone = true;
  });
  // Stop only reaches a server that has begun to listen: wait for it.
  while (!impl.server.is_running() && !impl.listenerDone) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!impl.server.is_running()) return Status::Error("cannot listen on " + listen, kHostInternalError);
  *out = std::move(server);
  return Status::Ok();
}

DesignerServer::~DesignerServer() { Stop(); }

int DesignerServer::port() const { return impl_->port; }
const std::string &DesignerServer::token() const { return impl_->token; }

std::string DesignerServer::Address() const {
  const std::string &listen = impl_->options.listen;
  std::string host = listen.find(':') != std::string::npos ? "[" + listen + "]" : listen;
  if (impl_->anyAddress) host = listen == "::" ? "[::1]" : "127.0.0.1";
  return "http://" + host + ":" + std::to_string(impl_->port) + "/#token=" + impl_->token;
}

void DesignerServer::Stop() {
  if (!impl_) return;
  {
    std::lock_guard<std::mutex> lock(impl_->renderMutex);
    impl_->stopped = true;
    impl_->cancelRequested = true;
  }
  if (impl_->renderThread.joinable()) impl_->renderThread.join();
  impl_->server.stop();
  if (impl_->listener.joinable()) impl_->listener.join();
}

}  // namespace titlefx::studio

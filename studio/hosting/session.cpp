/*
 * Drives one title effect by filling a parameter record, setting its selector and passing it to
 * CallBundle, which turns the result code and whatever the bundle kept into a Status. Open leaves
 * a filled record_ behind; begin and end work on that record itself, while draws and placeholders
 * work on private copies of it. Begin therefore comes before the draws, because their copies carry
 * the clientData it left. The draw path reads record_ and settings_ without a lock, so nothing may
 * change them while frames are being drawn; warnings_ has its own mutex.
 */
#include "studio/hosting/session.h"

#include "studio/hosting/transparent_frame_source.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "studio/hosting/callbacks.h"
#include "studio/hosting/canvas.h"

namespace titlefx::studio {

namespace {

// The size the texts are read at when a session opens: any size chooses the same faces.
constexpr float kScanSizePx = 32.0f;

const char *SelectorName(int selector) {
  switch (selector) {
    case kSelectorGetInfo: return "get information";
    case kSelectorBegin: return "begin";
    case kSelectorMakePlaceHolder: return "placeholder";
    case kSelectorDrive: return "draw";
    case kSelectorEnd: return "end";
    default: return "unknown";
  }
}

}  // namespace

FrameWorker::~FrameWorker() {
  if (frame_ != nullptr) DisposeGWorld(frame_);
}

std::string Session::DescribeResult(int32_t result) {
  const char *words = "unknown result";
  switch (result) {
    case kResultOK: words = "no error"; break;
    case kResultError: words = "error"; break;
    case kResultOutOfMemory: words = "out of memory"; break;
    case kHostParamError: words = "the host refused a call"; break;
    case kHostMemoryError: words = "the host ran out of memory"; break;
    case kHostMediaError: words = "the host's video failed"; break;
    case kHostInternalError: words = "the host failed"; break;
    default: break;
  }
  return std::to_string(result) + " (" + words + ")";
}

Status Session::Open(const SessionOptions &options, const Settings &settings,
                     std::unique_ptr<Session> *out) {
  // Cleared first, so a failed Open leaves the caller with null and not with an earlier session.
  out->reset();
  Status status = CheckSettings(settings);
  if (!status.ok()) return status;
  // The constructor is private, so make_unique cannot call it. An early return destroys this
  // session with begun_ still false, so the destructor makes no call into a bundle that was never
  // loaded.
  std::unique_ptr<Session> session(new Session);
  session->settings_ = settings;
  status = Bundle::Load(options.bundlePath.empty() ? DefaultBundlePath() : options.bundlePath,
                        &session->bundle_);
  if (!status.ok()) return status;

  int16_t font = static_cast<int16_t>(settings.fontId);
  if (!settings.fontFamily.empty()) {
    int fellBack = 0;
    font = TitlefxRegisterFontFamily(settings.fontFamily.c_str(), &fellBack);
    if (font < 0) return Status::Error("the font \"" + settings.fontFamily + "\" cannot be used", kHostParamError);
    if (fellBack) {
      session->warnings_.push_back("no font matches \"" + settings.fontFamily + "\"; using the default face");
    }
  }
  session->host_.SetTitleInfo(settings, font);

  // The texts are read once here, so that what the text engine has to say about them (control
  // characters, characters no installed font has) is told before the first frame.
  session->control_ = std::make_unique<FrameWorker>();
  {
    TextEngine &text = session->control_->text();
    for (const TextPair &pair : settings.pairs) {
      for (const std::string *t : {&pair.title, &pair.subtitle}) {
        for (const TextRun &run : text.Runs(font, *t, kScanSizePx)) {
          // A face used twice is listed once, and the order of first use is kept: runs in A, B, A
          // give A, B.
          if (std::find(session->fonts_.begin(), session->fonts_.end(), run.family) == session->fonts_.end()) {
            session->fonts_.push_back(run.family);
          }
        }
      }
    }
    for (std::string &note : text.TakeNotes()) session->warnings_.push_back(std::move(note));
  }

  // A source from the caller stays the caller's. A default one belongs to ownSource_, which is
  // declared before host_ and so outlives the host that was given its pointer.
  FrameSource *source = options.frameSource;
  if (source == nullptr) {
    if (settings.transparent) session->ownSource_ = std::make_unique<TransparentFrameSource>();
    else session->ownSource_ = std::make_unique<SolidFrameSource>(settings.background);
    source = session->ownSource_.get();
  }
  session->host_.SetFrameSource(source);
  session->host_.SetPictureColour(options.pictureColour);

  QNPluginParams &record = session->record_;
  record.interfaceVersion = 1;
  record.instance = &session->host_;
  record.procs = session->host_.procs();
  // A Rect runs top, left, bottom, right, so the height comes first: 1920x1080 gives {0, 0, 1080,
  // 1920}. The checked maximum of 8192 fits in 16 bits.
  record.frameRect = {0, 0, static_cast<int16_t>(settings.height), static_cast<int16_t>(settings.width)};
  record.startFrame = options.startFrame;

  record.selector = kSelectorGetInfo;
  status = session->CallBundle("the title information", &record, session->control_.get());
  if (!status.ok()) return status;
  session->info_.getInfo = record.getInfo;
  session->info_.getInfo2 = record.getInfo2;
  if (record.getInfo.framesToBeRendered <= 0) {
    return Status::Error("the bundle announced an effect of " +
                             std::to_string(record.getInfo.framesToBeRendered) + " frames; there is nothing to render",
                         kResultError);
  }
  record.frameCount = record.getInfo.framesToBeRendered;
  // What an editor does with the reply: the announced defaults stand where the user chose nothing.
  QNPluginTitleInfo &info = session->host_.mutableTitleInfo();
  if (!settings.colorGiven) info.foreColor = record.getInfo.defaultColor;
  info.direction = record.getInfo.defaultDirection;
  info.duration = record.getInfo.framesToBeRendered;
  *out = std::move(session);
  return Status::Ok();
}

Session::~Session() {
  // The members are still alive here, which End needs for the bundle, the host and the control
  // worker. A destructor cannot return the status, so it is dropped.
  if (begun_) (void)End();
}

Status Session::CallBundle(const char *what, QNPluginParams *params, FrameWorker *worker) {
  // Read before the call, because the bundle gets a writable record and the error message below
  // needs the selector that was sent.
  const int selector = params->selector;
  int result = kResultOK;
  Status kept;
  {
    CallScope scope(host_, &worker->text(), &worker->audio());
    result = bundle_->Call(static_cast<short>(settings_.style), params);
    // Closed by hand so that what the scope finds can be kept; a call that returned kResultOK
    // still fails when this status is not ok.
    kept = scope.Close();
  }
  std::vector<std::string> reports = host_.TakeReports();
  if (result == kResultOK && kept.ok()) {
    // A problem that did not stop the call is told once, however many frames repeat it.
    std::lock_guard<std::mutex> lock(warningsMutex_);
    for (auto &r : reports) {
      // At 50 entries the list stops growing here, so messages that differ from frame to frame
      // cannot fill memory.
      if (warnings_.size() < 50 && std::find(warnings_.begin(), warnings_.end(), r) == warnings_.end()) {
        warnings_.push_back(r);
      }
    }
    return Status::Ok();
  }
  std::string message = std::string("the bundle failed on ") + what + " (" + SelectorName(selector) +
                        ", selector " + std::to_string(selector) + ")";
  if (result != kResultOK) message += ": result " + DescribeResult(result);
  if (!kept.ok()) message += "; " + kept.message;
  for (const auto &r : reports) message += "; " + r;
  return Status::Error(message, result != kResultOK ? result : kept.code);
}

Status Session::Begin() {
  record_.selector = kSelectorBegin;
  Status status = CallBundle("begin", &record_, control_.get());
  // A begin that failed after storing clientData still counts as begun, so that End gets a chance
  // to release it.
  begun_ = status.ok() || record_.clientData != nullptr;
  return status;
}

Status Session::End() {
  record_.selector = kSelectorEnd;
  Status status = CallBundle("end", &record_, control_.get());
  // Cleared even when the call failed, so the destructor does not send end a second time.
  begun_ = false;
  const size_t left = host_.BlocksOutstanding();
  if (status.ok() && left != 0) {
    status = Status::Error("the bundle left " + std::to_string(left) + " memory block" + (left > 1 ? "s" : "") +
                               " allocated after end (selector 8)",
                           kHostParamError);
  }
  return status;
}

Status Session::NewWorker(std::unique_ptr<FrameWorker> *out) {
  auto worker = std::make_unique<FrameWorker>();
  if (!worker->text().ok()) return Status::Error("FreeType could not start", kHostInternalError);
  Rect bounds = record_.frameRect;
  if (NewGWorld(&worker->frame_, 32, &bounds, nullptr, nullptr, 0) != noErr || worker->frame_ == nullptr) {
    return Status::Error("out of memory for a " + std::to_string(settings_.width) + "x" +
                             std::to_string(settings_.height) + " frame",
                         kHostMemoryError);
  }
  *out = std::move(worker);
  return Status::Ok();
}

Status Session::DrawFrame(FrameWorker &worker, int32_t renderFrame) {
  if (settings_.overBlack) {
    Canvas canvas(worker.frame_);
    canvas.Clear(Rgb8{});
  }
  return CallDraw(worker, renderFrame);
}

Status Session::CallDraw(FrameWorker &worker, int32_t renderFrame) {
  return CallDrawOn(worker, worker.frame_, renderFrame);
}

Status Session::DrawFrameInto(FrameWorker &worker, GWorldPtr frame, int32_t renderFrame) {
  Rect bounds = {0, 0, 0, 0};
  GetPortBounds(frame, &bounds);
  // All four edges must match, so a world of the right size whose bounds do not start at 0, 0 is
  // refused as well.
  if (std::memcmp(&bounds, &record_.frameRect, sizeof bounds) != 0) {
    return Status::Error("a frame of another size than the session's " + std::to_string(settings_.width) + "x" +
                             std::to_string(settings_.height) + " cannot be drawn",
                         kHostParamError);
  }
  if (settings_.overBlack) {
    Canvas canvas(frame);
    canvas.Clear(Rgb8{});
  }
  return CallDrawOn(worker, frame, renderFrame);
}

Status Session::CallDrawOn(FrameWorker &worker, GWorldPtr frame, int32_t renderFrame) {
  QNPluginParams params;
  // A copy for this frame, so that threads can set selector, frame number and buffer without
  // touching record_; the clientData pointer in it is still shared.
  std::memcpy(&params, &record_, sizeof params);
  params.selector = kSelectorDrive;
  params.renderFrame = renderFrame;
  params.frame = frame;
  PreparePort(frame);
  // The audio this frame spans on the output track, as silence for the sources to mix into:
  // the host frame's samples, rounded down to whole samples on the host's clock.
  AudioMix &audio = worker.audio_;
  const int64_t rate = audio.sampleRate;
  const int64_t hostFrame = static_cast<int64_t>(record_.startFrame) + renderFrame;
  const auto sampleOf = [&](int64_t n) {
    const int64_t scaled = n * rate * settings_.fps.den;
    const int64_t q = scaled / settings_.fps.num;
    // Division in C++ cuts toward zero, so negative frames need one less to round down: with 48000
    // samples a second at 30000/1001, frame -1 is at -1601.6 and gives -1602.
    return (scaled % settings_.fps.num != 0 && scaled < 0) ? q - 1 : q;
  };
  // Both ends come from the same rounding, so neighbouring slots meet without gap or overlap. In
  // the same case frame 1 starts at 1601 and frame 2 at 3203: frame 0 has 1601 samples and frame 1
  // has 1602.
  const int64_t first = sampleOf(hostFrame);
  const int64_t next = sampleOf(hostFrame + 1);
  audio.firstSample = first;
  audio.samples.assign(static_cast<size_t>(std::max<int64_t>(next - first, 0) * audio.channels), 0.0f);
  char what[32];
  std::snprintf(what, sizeof what, "frame %d", static_cast<int>(renderFrame));
  return CallBundle(what, &params, &worker);
}

// The frame buffer's port holds the title's font at the title's own size, as it does after a
// centred title has been drawn into it: a renderer that reads the port's metrics without choosing
// a font (the lower third) then spaces its lines for the text it draws, not for a 12-pixel default.
void Session::PreparePort(GWorldPtr frame) {
  const float fontSize = settings_.fontSize * 104.0f + 24.0f;
  const float titleSize = fontSize * static_cast<float>(settings_.height / 480.0) / 2.0f;
  CGrafPtr oldPort = nullptr;
  GDHandle oldDevice = nullptr;
  GetGWorld(&oldPort, &oldDevice);
  SetGWorld(frame, nullptr);
  TextFont(host_.titleInfo().fontID);
  // Slider 0 at a height of 16 comes to 0.4, which the cast would turn into size 0 without the
  // clamp.
  TextSize(static_cast<int16_t>(std::clamp(titleSize, 1.0f, 4096.0f)));
  SetGWorld(oldPort, oldDevice);
}

Status Session::DrawPlaceholder(FrameWorker &worker, int32_t thumbFrame) {
  QNPluginParams params;
  std::memcpy(&params, &record_, sizeof params);
  params.selector = kSelectorMakePlaceHolder;
  params.frame = worker.frame_;
  params.clientData = nullptr;  // the still runs an instance of its own
  params.renderFrame = 0;
  if (thumbFrame >= 0) params.getInfo.bestThumbOffset = thumbFrame;
  // A begun effect already holds blocks, so the count is compared with this one and not with zero;
  // no other call may allocate or free meanwhile.
  const size_t blocksBefore = host_.BlocksOutstanding();
  Status status = CallBundle("the placeholder", &params, &worker);
  if (status.ok() && host_.BlocksOutstanding() != blocksBefore) {
    status = Status::Error("the bundle's placeholder left memory allocated", kHostParamError);
  }
  return status;
}

}  // namespace titlefx::studio

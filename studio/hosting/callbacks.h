/*
 * callbacks.h: the host's callback table (QNProcs) and the scope of one call into the bundle.
 *
 * Every callback has C linkage and lets no exception out: a failure inside becomes a result code
 * (or a zero width, or a null block), and what went wrong is reported to the HostContext.
 *
 * Several callbacks take no `instance` (the memory and string slots, the text slots, FillRect).
 * They find the host through the calling thread's CallScope: the host opens a scope around each
 * call into the bundle, naming the context, the thread's text engine and the output frame's audio,
 * so that frames drawn on several threads at once each reach their own thread's state. Callbacks
 * that do take `instance` also check that it is the scope's context.
 *
 * Lending: GetTitleInfo lends a copy of the context's title information and GetFrame a frame of
 * the context's source; each lent object belongs to the scope that borrowed it. A release of
 * something this scope did not lend is refused (kHostParamError) and reported, never acted on.
 * Close checks that everything lent came back, takes back what did not, and says so.
 *
 * The constants the bundle passes, as this host reads them:
 * - GetFrame's mode (1): ignored; every frame is lent scaled to the size asked.
 * - FillRect's alpha (127): the colour is blended over the rectangle at alpha/255.
 * - TextBounds(bounds, text, size, originX, originY, padX, padY): the box of the text drawn with
 *   its baseline's left end at (originX, originY), grown by padX on the left and the right and by
 *   padY at the top and the bottom, rounded outward to whole pixels. The box spans the pen's
 *   advance and the face's ascender to descender, and any ink beyond. (0, 0, 2, 2) is the box at
 *   the drawing point with a 2-pixel margin.
 * - DrawText/CGDrawText flags: the value 4 asks for the drop shadow: the text drawn first in
 *   *shadowColor, offset by (shadowDx, shadowDy), then in the title information's foreColor,
 *   the two faded together by the opacity as one layer. A shadow offset of (0, 0) would lie under
 *   the text, so none is drawn.
 *   Other bits are ignored. The font is the title information's fontID.
 * - Text sizes are pixels to the em; CGStringWidth and StringWidth measure with the font of the
 *   context's title information.
 */
#ifndef TITLEFX_STUDIO_CALLBACKS_H
#define TITLEFX_STUDIO_CALLBACKS_H

#include <memory>
#include <string>
#include <vector>

#include "bundle/host/host_records.h"
#include "studio/hosting/frame_source.h"
#include "studio/hosting/host_context.h"
#include "studio/hosting/status.h"
#include "studio/hosting/text_engine.h"

namespace titlefx::studio {

constexpr int16_t kDrawTextShadowFlag = 4;

void FillCallbackTable(QNProcs *procs);

class CallScope {
 public:
  CallScope(HostContext &host, TextEngine *text, AudioMix *audio);
  ~CallScope();  // Close() if not done, then restores the thread's previous scope
  CallScope(const CallScope &) = delete;
  CallScope &operator=(const CallScope &) = delete;

  static CallScope *Current();

  // Ends the scope's lending: anything still lent is taken back, and the answer says what the
  // bundle kept (kHostParamError), or is OK.
  Status Close();

  HostContext &host() { return host_; }
  TextEngine *text() { return text_; }
  AudioMix *audio() { return audio_; }

  QNPluginTitleInfo *LendTitleInfo();
  bool ReturnTitleInfo(QNPluginTitleInfo *info);
  bool IsLentTitleInfo(const QNPluginTitleInfo *info) const;
  void NoteFrameLent(void *cookie) { frames_.push_back(cookie); }
  bool ForgetFrame(void *cookie);
  bool IsLentFrame(void *cookie) const;

 private:
  HostContext &host_;
  TextEngine *text_;
  AudioMix *audio_;
  CallScope *previous_;
  bool closed_ = false;
  std::vector<std::unique_ptr<QNPluginTitleInfo>> infos_;
  std::vector<std::unique_ptr<QNPluginTitleInfo>> returnedInfos_;
  std::vector<void *> frames_;
};

}  // namespace titlefx::studio

#endif

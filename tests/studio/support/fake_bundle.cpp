/*
 * fake_bundle.cpp: a small stand-in for the titlefx bundle that misbehaves on request, so the
 * host's checks can be seen working. It follows the real call order (get information, begin,
 * draw, end, placeholder) and draws the first pair's title centred on a half-dark box. The first
 * pair's title picks a behaviour:
 *   "release-twice"    draw releases the title information twice
 *   "release-foreign"  draw releases a title information it never borrowed
 *   "keep-info"        draw never releases the title information
 *   "keep-frame"       draw borrows a video frame and never hands it back
 *   "fail-at-N"        draw of frame N answers 3
 *   "leak"             end does not dispose of the instance block
 *   "dispose-foreign"  begin hands DisposePtr a block NewPtr never gave
 *   "slow"             every draw takes 200 ms
 *   "null-text"        draw passes DrawText no text
 *   "raw-row"          draw also paints the top row of the frame buffer white with its own
 *                      hands, through the address GetPixBaseAddr gave the first time it drew
 *                      into that buffer (kept for later frames, as plug-ins do)
 * Anything else draws normally.
 */
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "bundle/host/host_records.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT const RGBColor tvWhite = {0xEA00, 0xEA00, 0xEA00};
EXPORT const RGBColor tvBlack = {0, 0, 0};
EXPORT const RGBColor rgbWhite = {0xFFFF, 0xFFFF, 0xFFFF};

namespace {

constexpr int32_t kFrames = 10;

std::string FirstTitle(const QNPluginTitleInfo *info) {
  if (info == nullptr || info->pairCount < 1 || info->pairs[0].title == nullptr) return "";
  return info->pairs[0].title;
}

int Draw(QNPluginParams *params) {
  QNProcs *procs = params->procs;
  QNPluginTitleInfo *info = nullptr;
  int result = procs->GetTitleInfo(params->instance, &info);
  if (result != 0 || info == nullptr) return 3;
  const std::string mode = FirstTitle(info);
  if (mode.rfind("fail-at-", 0) == 0 && params->renderFrame == std::atoi(mode.c_str() + 8)) {
    procs->ReleaseTitleInfo(params->instance, info);
    return 3;
  }
  if (mode == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(200));
  CGrafPtr oldPort = nullptr;
  GDHandle oldDevice = nullptr;
  GetGWorld(&oldPort, &oldDevice);
  SetGWorld(params->frame, nullptr);
  if (mode == "raw-row") {
    thread_local GWorldPtr known = nullptr;
    thread_local uint8_t *base = nullptr;
    if (known != params->frame) {
      base = static_cast<uint8_t *>(GetPixBaseAddr(GetGWorldPixMap(params->frame)));
      known = params->frame;
    }
    Rect bounds{};
    GetPortBounds(params->frame, &bounds);
    if (base != nullptr) std::memset(base, 0xFF, static_cast<size_t>(bounds.right - bounds.left) * 4);
  }
  if (mode == "keep-frame") {
    GWorldPtr world = nullptr;
    int16_t volume = 0;
    void *cookie = nullptr;
    procs->GetFrame(params->instance, params->startFrame + params->renderFrame, &world, 16, 16, 1, &volume, &cookie);
  }
  Str255 text;
  const size_t length = std::min<size_t>(std::strlen(info->pairs[0].title), 255);
  text[0] = static_cast<unsigned char>(length);
  std::memcpy(text + 1, info->pairs[0].title, length);
  const float size = 20.0f;
  const float width = procs->CGStringWidth(text, size);
  const int w = params->frameRect.right - params->frameRect.left;
  const int h = params->frameRect.bottom - params->frameRect.top;
  const float x = w / 2.0f - width / 2.0f;
  const float y = h / 2.0f;
  Rect box{};
  result = procs->TextBounds(&box, text, size, 0.0f, 0.0f, 2.0f, 2.0f);
  if (result == 0) {
    OffsetRect(&box, static_cast<int16_t>(x), static_cast<int16_t>(y));
    result = procs->FillRect(&box, &tvBlack, 127);
  }
  if (result == 0) {
    result = procs->DrawText(mode == "null-text" ? nullptr : text, size, info, 255, 4, x, y, &info->shadowColor,
                             2.0f, 2.0f);
  }
  SetGWorld(oldPort, oldDevice);
  if (mode == "keep-info") return result;
  QNPluginTitleInfo mine = *info;
  int released = procs->ReleaseTitleInfo(params->instance, info);
  if (mode == "release-twice") released = procs->ReleaseTitleInfo(params->instance, info);
  if (mode == "release-foreign") released = procs->ReleaseTitleInfo(params->instance, &mine);
  return result != 0 ? result : released;
}

}  // namespace

EXPORT short ComputeDurationOneTitle(short, float, float, QNPluginParams *, QNPluginTitleInfo *, int32_t *,
                                     int32_t *) {
  return kFrames;
}

extern "C" __attribute__((visibility("default"))) int FakeBundleMain(short which, QNPluginParams *params) __asm__("main");

int FakeBundleMain(short /*which*/, QNPluginParams *params) {
  if (params == nullptr) return 3;
  QNProcs *procs = params->procs;
  switch (params->selector) {
    case kSelectorGetInfo: {
      QNPluginTitleInfo *info = nullptr;
      int result = procs->GetTitleInfo(params->instance, &info);
      if (result != 0 || info == nullptr) return result;
      params->getInfo.framesToBeRendered = kFrames;
      params->getInfo.bestThumbOffset = kFrames / 2;
      params->getInfo.defaultColor = tvWhite;
      params->getInfo.pluginType = 101;
      return procs->ReleaseTitleInfo(params->instance, info);
    }
    case kSelectorBegin: {
      QNPluginTitleInfo *info = nullptr;
      int result = procs->GetTitleInfo(params->instance, &info);
      if (result != 0 || info == nullptr) return result;
      const std::string mode = FirstTitle(info);
      procs->ReleaseTitleInfo(params->instance, info);
      if (params->clientData == nullptr) params->clientData = procs->NewPtrClear(64);
      if (params->clientData == nullptr) return 4;
      if (mode == "dispose-foreign") {
        static char notMine[8];
        procs->DisposePtr(notMine);
      }
      return 0;
    }
    case kSelectorDrive:
      return Draw(params);
    case kSelectorEnd: {
      QNPluginTitleInfo *info = nullptr;
      std::string mode;
      if (procs->GetTitleInfo(params->instance, &info) == 0 && info != nullptr) {
        mode = FirstTitle(info);
        procs->ReleaseTitleInfo(params->instance, info);
      }
      if (params->clientData != nullptr && mode != "leak") procs->DisposePtr(static_cast<Ptr>(params->clientData));
      params->clientData = nullptr;
      return 0;
    }
    case kSelectorMakePlaceHolder: {
      SetGWorld(params->frame, nullptr);
      RGBBackColor(&tvBlack);
      EraseRect(&params->frameRect);
      QNPluginParams copy;
      std::memcpy(&copy, params, sizeof copy);
      copy.renderFrame = copy.getInfo.bestThumbOffset;
      copy.clientData = procs->NewPtrClear(64);
      int result = Draw(&copy);
      procs->DisposePtr(static_cast<Ptr>(copy.clientData));
      return result;
    }
    default:
      return 0;
  }
}

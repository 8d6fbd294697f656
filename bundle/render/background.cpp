// background.cpp: the background frame pass; see background.h.
#include "bundle/render/background.h"

#include "bundle/host/host_services.h"

QNPluginResult DrawBackgroundFrame(QNPluginParams *params, const QNPluginTitleInfo *titleInfo,
                                   short width, short height) {
  if (titleInfo->overBlack) {
    return kResultOK;
  }
  // The host's frame numbers are 32-bit; the sum wraps as the host's processor wraps it.
  int32_t frame = static_cast<int32_t>(static_cast<uint32_t>(params->startFrame) +
                                       static_cast<uint32_t>(params->renderFrame));
  GWorldPtr lentFrame = nullptr;
  int16_t volume = 0;
  void *cookie = nullptr;
  QNPluginResult result =
      HostGetFrame(params, frame, &lentFrame, width, height, &volume, &cookie);
  if (result != kResultOK) {
    return result;
  }

  Rect srcRect;
  GetPortBounds(lentFrame, &srcRect);
  Rect dstRect = params->frameRect;
  RGBForeColor(&tvBlack);
  RGBBackColor(&rgbWhite);
  const BitMap *srcMap = GetPortBitMapForCopyBits(lentFrame);
  const BitMap *dstMap = GetPortBitMapForCopyBits(params->frame);
  CopyBits(srcMap, dstMap, &srcRect, &dstRect, 0, nullptr);

  if (!params->proxyOnly) {
    // A reported 255 is full volume: the mixer's unity is 256.
    if (volume == 255) {
      volume = 256;
    }
    result = HostMixAudio(params, cookie, volume);
  }
  QNPluginResult released = HostReleaseFrame(params, cookie);
  if (result == kResultOK) {
    result = released;
  }
  return result;
}

// title_state.cpp: begin and end of an effect instance; see title_data.h.
#include "bundle/host/host_services.h"
#include "bundle/lifecycle/title_data.h"
#include "bundle/timing/numeric.h"

QNPluginResult TitleBegin(short which, QNPluginParams *params) {
  (void)which;
  if (params == nullptr) {
    return kResultError;
  }
  if (params->clientData == nullptr) {
    // The block must come back cleared: nothing below fills title or subTitle, and
    // ComputeTargetSize measures both as length-prefixed strings.
    params->clientData = HostNewPtrClear(params, static_cast<int32_t>(sizeof(TitleData)));
    if (params->clientData == nullptr) {
      return kResultOutOfMemory;
    }
  }
  TitleData *data = static_cast<TitleData *>(params->clientData);

  QNPluginTitleInfo *titleInfo = nullptr;
  QNPluginResult result = HostGetTitleInfo(params, &titleInfo);
  if (result != kResultOK || titleInfo == nullptr) {
    return result;
  }
  if (titleInfo->pairCount <= 0) {
    HostReleaseTitleInfo(params, titleInfo);  // its result is not ours to report here
    return kResultError;
  }

  // The values are copied because titleInfo is handed back before this returns. PrepareFontSizes
  // later reads fontSizeScale from the record, while tvSafe is taken from the title information
  // borrowed for that draw.
  data->overBlack = titleInfo->overBlack;
  data->tvSafe = titleInfo->tvSafe;
  data->foreColor = titleInfo->foreColor;
  data->fontID = titleInfo->fontID;
  data->direction = titleInfo->direction;
  data->fontSizeScale = titleInfo->ver2.fontSizeScale;

  // Each step rounded to single precision, truncated toward zero, then taken as 16 bits.
  const float slowness = 1.0f - titleInfo->speed;
  // A higher speed gives a larger framesPerChar: speed 0.25 gives 0.75 x 140 = 105, so 150 - 105 =
  // 45 frames, and speed 0.5 gives 80.
  const float slownessFrames = slowness * 140.0f;
  const int16_t slownessWord = LowWord(TruncateTowardZero(slownessFrames));
  data->framesPerChar = LowWord(150 - slownessWord);
  const float delay = titleInfo->ver2.hangTime * 90.0f;
  // A hang time of 0.25 gives 22.5, stored as 22.
  data->delayFrames = LowWord(TruncateTowardZero(delay));

  return HostReleaseTitleInfo(params, titleInfo);
}

QNPluginResult TitleEnd(short which, QNPluginParams *params) {
  (void)which;
  if (params != nullptr && params->clientData != nullptr) {
    HostDisposePtr(params, static_cast<Ptr>(params->clientData));
    // With the pointer cleared, a second end does nothing and a later begin allocates a new block.
    params->clientData = nullptr;
  }
  return kResultOK;
}

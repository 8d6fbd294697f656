// info_reply.cpp: the answer to selector 1; see timing.h.
#include "bundle/host/host_services.h"
#include "bundle/timing/timing.h"

namespace {

// The host's 32-bit product: wraps rather than overflowing.
int32_t WrapMultiply(int32_t value, int32_t factor) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) * static_cast<uint32_t>(factor));
}

// A usable list has at least one pair, and its first pair at least one text.
bool HasUsablePairs(const QNPluginTitleInfo *titleInfo) {
  // This check comes first because pairs[0] below is read only once the list is known to exist and
  // to hold an entry.
  if (titleInfo->pairCount <= 0 || titleInfo->pairs == nullptr) {
    return false;
  }
  // Later pairs are not looked at, so one with neither text still counts towards the total length.
  const QNPluginTitlePair &first = titleInfo->pairs[0];
  return first.title != nullptr || first.subTitle != nullptr;
}

}  // namespace

QNPluginResult TitleGetInfo(short which, QNPluginParams *params) {
  if (params == nullptr) {
    return kResultError;
  }
  QNPluginTitleInfo *titleInfo = nullptr;
  QNPluginResult result = HostGetTitleInfo(params, &titleInfo);
  // A kResultOK with no title information is returned as it is; nothing was borrowed, so there is
  // nothing to release.
  if (result != kResultOK || titleInfo == nullptr) {
    return result;
  }
  // From here the title information is on loan, so each way out has to release it.
  if (!HasUsablePairs(titleInfo)) {
    HostReleaseTitleInfo(params, titleInfo);
    return kResultError;
  }

  const float speed = titleInfo->speed;
  const float hangTime = titleInfo->ver2.hangTime;
  const bool lowerThird = IsLowerThirdStyle(which) != 0;
  QNPluginGetInfo &info = params->getInfo;
  QN2PluginGetInfo &info2 = params->getInfo2;

  info.minSpeedFrames = 10;
  info.maxSpeedFrames = lowerThird ? 300 : 150;
  info.pluginFlags = lowerThird ? 0x1C : 0x3C;
  info2.minHangFrames = 0;
  info2.maxHangFrames = 90;
  info.pluginType = 101;
  info.titleType = 2;
  // A centred style with speed 1.0 and hangTime 0.5 gives 120 + 80 = 200 frames. Lower-third
  // styles leave both info2 outputs as they were.
  info.framesToBeRendered = ComputeDurationOneTitle(which, speed, hangTime, params, titleInfo,
                                                    &info2.speedFrames, &info2.hangFrames);

  // Lengths and slider ranges scale together: 200 frames a pair and three pairs make 600. The
  // per-pair count was already cut to 16 bits, while this product is 32-bit.
  if (IsMultiple(which)) {
    const int32_t pairCount = titleInfo->pairCount;
    info.titleType = 3;
    info.framesToBeRendered = WrapMultiply(info.framesToBeRendered, pairCount);
    info.minSpeedFrames = WrapMultiply(info.minSpeedFrames, pairCount);
    info.maxSpeedFrames = WrapMultiply(info.maxSpeedFrames, pairCount);
    info2.minHangFrames = WrapMultiply(info2.minHangFrames, pairCount);
    info2.maxHangFrames = WrapMultiply(info2.maxHangFrames, pairCount);
    info2.speedFrames = WrapMultiply(info2.speedFrames, pairCount);
    info2.hangFrames = WrapMultiply(info2.hangFrames, pairCount);
  }

  info.takeFromClipBefore = 0;
  // Needs the scaled total, so it has to follow the block above, as does the thumbnail frame (600
  // gives 300).
  info.takeFromClipAfter = titleInfo->overBlack != 0 ? 0 : info.framesToBeRendered;
  info.defaultDirection = 3;
  info.defaultColor = tvWhite;
  info.bestThumbOffset = info.framesToBeRendered / 2;

  // The record is already filled in here, even when the release reports a failure.
  return HostReleaseTitleInfo(params, titleInfo);
}

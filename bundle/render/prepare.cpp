// prepare.cpp: the renderers' shared front half; see prepare.h.
#include "bundle/render/prepare.h"

#include <string.h>

#include "bundle/host/host_services.h"
#include "bundle/timing/numeric.h"
#include "bundle/timing/timing.h"

namespace {

// Styles whose title (1, 5) or subtitle (3, 7) is drawn at 0.8 of the other's size. Other
// numbers, whatever their range, get no adjustment.
bool IsSmallTitleStyle(short which) { return which == 1 || which == 5; }
bool IsSmallSubtitleStyle(short which) { return which == 3 || which == 7; }

// The 0.8 products are formed in double and rounded to single.
float ScaleBy08(float value) { return static_cast<float>(static_cast<double>(value) * 0.8); }

// Copies a host text into a kTitleTextBytes buffer. The host's strcpy has no bound, so the
// text is measured first (the host's strlen): one that fits goes through the host's strcpy; a
// longer one keeps its first kTitleTextBytes - 1 bytes, copied here, and never reaches the
// host's strcpy. The bounded scan makes sure of the fit even should the host's measure be wrong.
void FetchText(const QNPluginParams *params, const char *text, char *buffer) {
  buffer[0] = '\0';
  if (text == nullptr) {
    return;
  }
  uint32_t length = HostStrlen(params, text);
  if (length < kTitleTextBytes && strnlen(text, kTitleTextBytes) < kTitleTextBytes) {
    HostStrcpy(params, buffer, text);
  } else {
    size_t kept = strnlen(text, kTitleTextBytes - 1);
    memcpy(buffer, text, kept);
    buffer[kept] = '\0';
  }
  buffer[kTitleTextBytes - 1] = '\0';
}

QNPluginResult Refuse(const QNPluginParams *params, RenderPrep *prep) {
  HostReleaseTitleInfo(params, prep->titleInfo);
  prep->titleInfo = nullptr;
  return kResultError;
}

}  // namespace

void MakePascalText(const QNPluginParams *params, const char *text, Str255 out) {
  uint32_t length = HostStrlen(params, text);
  if (length > 255) {
    length = 255;
  }
  out[0] = static_cast<unsigned char>(length);
  if (length > 0) {
    memmove(out + 1, text, length);
  }
}

float ComputeTargetSize(const QNPluginParams *params, short which, Boolean tvSafe,
                        const TitleData *data, short frameWidth, short frameHeight,
                        float targetSize) {
  float frameScale = static_cast<float>(static_cast<double>(frameHeight) / 480.0);
  float titleWidth = HostCGStringWidth(params, data->title, targetSize);
  float subWidth = HostCGStringWidth(params, data->subTitle, targetSize);
  if (IsSmallTitleStyle(which)) {
    titleWidth = ScaleBy08(titleWidth);
  } else if (IsSmallSubtitleStyle(which)) {
    subWidth = ScaleBy08(subWidth);
  }
  float longer = titleWidth;
  if (subWidth > longer) {
    longer = subWidth;
  }

  int32_t allowed = tvSafe ? frameWidth - 2 * (frameWidth / 10) : frameWidth - 12;
  float limit = static_cast<float>(allowed) / frameScale;

  // A frame narrower than the 12-pixel allowance leaves a negative limit, which no width can
  // meet; such a frame keeps the target size, as an empty text does on any frame, and the
  // renderer's own fitting to the frame's width does the shrinking.
  float textSize = targetSize;
  if (allowed >= 0 && longer > limit) {
    float multiplier = limit / longer;
    textSize = targetSize * multiplier;
    textSize = textSize - 0.5f;
  }
  return textSize * frameScale;
}

bool FitToWidth(float glyphWidth, float subGlyphWidth, int32_t maxWidth, float *titleFontSize,
                float *subTitleFontSize) {
  bool reCalculate = false;
  float factor = 1.0f;
  float subFactor = 1.0f;
  float limit = static_cast<float>(maxWidth);
  if (limit < glyphWidth) {
    factor = limit / glyphWidth;
    reCalculate = true;
  }
  if (limit < subGlyphWidth) {
    subFactor = limit / subGlyphWidth;
    reCalculate = true;
  }
  if (reCalculate) {
    float common = factor < subFactor ? factor : subFactor;
    *titleFontSize = *titleFontSize * common;
    *subTitleFontSize = *subTitleFontSize * common;
  }
  return reCalculate;
}

QNPluginResult PrepareTitleTexts(short which, QNPluginParams *params, RenderPrep *prep) {
  memset(prep, 0, sizeof *prep);

  QNPluginTitleInfo *titleInfo = nullptr;
  if (HostGetTitleInfo(params, &titleInfo) != kResultOK || titleInfo == nullptr) {
    return kResultError;
  }
  prep->titleInfo = titleInfo;

  // Without the instance's record (begin never ran, or its allocation failed) there is no
  // font-size setting to draw with.
  prep->data = static_cast<TitleData *>(params->clientData);
  if (prep->data == nullptr) {
    return Refuse(params, prep);
  }

  if (titleInfo->pairCount <= 0 || titleInfo->pairs == nullptr ||
      (titleInfo->pairs[0].title == nullptr && titleInfo->pairs[0].subTitle == nullptr)) {
    return Refuse(params, prep);
  }

  prep->durationOne =
      ComputeDurationOneTitle(which, -1.0f, -1.0f, params, titleInfo, nullptr, nullptr);
  if (!FindPairForFrame(which, prep->durationOne, params->renderFrame, &prep->pairIndex,
                        &prep->stateFrame) ||
      prep->pairIndex < 0 || prep->pairIndex >= titleInfo->pairCount) {
    return Refuse(params, prep);
  }

  const QNPluginTitlePair *pair = &titleInfo->pairs[prep->pairIndex];
  FetchText(params, pair->title, prep->title);
  FetchText(params, pair->subTitle, prep->subtitle);

  prep->width = LowWord(params->frameRect.right - params->frameRect.left);
  prep->height = LowWord(params->frameRect.bottom - params->frameRect.top);

  MakePascalText(params, prep->title, prep->titleStr);
  MakePascalText(params, prep->subtitle, prep->subTitleStr);
  return kResultOK;
}

void PrepareFontSizes(short which, const QNPluginParams *params, bool adjustStyle,
                      RenderPrep *prep) {
  float fontSize = prep->data->fontSizeScale * 104.0f;
  fontSize = fontSize + 24.0f;
  prep->titleFontSize = ComputeTargetSize(params, which, prep->titleInfo->tvSafe, prep->data,
                                          prep->width, prep->height, fontSize) /
                        2.0f;
  prep->subTitleFontSize = prep->titleFontSize;
  if (adjustStyle) {
    if (IsSmallTitleStyle(which)) {
      prep->titleFontSize = ScaleBy08(prep->titleFontSize);
    } else if (IsSmallSubtitleStyle(which)) {
      prep->subTitleFontSize = ScaleBy08(prep->titleFontSize);
    }
  }
  prep->maxWidth = prep->width;
  if (prep->titleInfo->tvSafe) {
    prep->maxWidth = 5 * prep->width / 6;
  }
}

QNPluginResult FinishRender(const QNPluginParams *params, const RenderPrep *prep,
                            QNPluginResult result, CGrafPtr oldPort, GDHandle oldDevice) {
  QNPluginResult released = HostReleaseTitleInfo(params, prep->titleInfo);
  if (result == kResultOK) {
    result = released;
  }
  SetGWorld(oldPort, oldDevice);
  return result;
}

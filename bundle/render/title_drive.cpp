// title_drive.cpp: the centred title renderer and its fade; see renderers.h.
#include <stdint.h>

#include "bundle/host/host_services.h"
#include "bundle/render/background.h"
#include "bundle/render/prepare.h"
#include "bundle/render/renderers.h"
#include "bundle/timing/numeric.h"

namespace {

// The host's 32-bit sum, wrapping as its processor wraps it (a huge font size saturates to
// the top of the range).
int32_t WrappingSum(int32_t a, int32_t b, int32_t c) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b) +
                              static_cast<uint32_t>(c));
}

}  // namespace

int16_t ComputeFadeOpacity(int32_t stateFrame, short durationOne, int32_t fadingFrames) {
  // Differences are formed in 64 bits: the position may be anything a host sends.
  const int64_t position = stateFrame;
  const int64_t fading = fadingFrames;
  int32_t opacity = 255;
  if (position < fading) {
    opacity = TruncateTowardZero(static_cast<double>(stateFrame) /
                                 static_cast<double>(fadingFrames) * 255.0);
  } else if (durationOne - position <= fading) {
    int64_t fadeFrame = durationOne - 1 - position;
    if (fadeFrame < 0) {
      fadeFrame = 0;
    }
    opacity = TruncateTowardZero(static_cast<double>(fadeFrame) /
                                 static_cast<double>(fadingFrames) * 255.0);
  }
  if (position >= durationOne) {
    opacity = 0;
  }
  // The host takes 0 to 255. Only a frame before the effect's start or a fade of no length or
  // of negative length (slider values below the sliders' range) falls outside; it is held to
  // the range, so such a frame is invisible or opaque, never a value the host cannot draw.
  if (opacity < 0) {
    opacity = 0;
  } else if (opacity > 255) {
    opacity = 255;
  }
  return LowWord(opacity);
}

/*
 * One frame of a centred style. The title's baseline lies on the frame's middle line and the
 * title is centred on it; the subtitle is centred below, one subtitle size down, or further
 * when that would make it touch the title. The font metrics are those of the title's font at
 * the title's size before the width fitting. Order: preparation, switch to the frame buffer,
 * metrics, measuring and fitting, the background pass, the title, the subtitle, release,
 * restore.
 */
QNPluginResult TitleDrive(short which, QNPluginParams *params) {
  RenderPrep prep;
  QNPluginResult result = PrepareTitleTexts(which, params, &prep);
  if (result != kResultOK) {
    return result;
  }
  PrepareFontSizes(which, params, true, &prep);
  QNPluginTitleInfo *titleInfo = prep.titleInfo;

  CGrafPtr oldPort = nullptr;
  GDHandle oldDevice = nullptr;
  GetGWorld(&oldPort, &oldDevice);
  SetGWorld(params->frame, nullptr);

  TextFont(titleInfo->fontID);
  TextSize(LowWord(TruncateTowardZero(prep.titleFontSize)));
  FontInfo fontInfo = {};
  GetFontInfo(&fontInfo);

  float glyphWidth = HostCGStringWidth(params, prep.titleStr, prep.titleFontSize);
  float subGlyphWidth = HostCGStringWidth(params, prep.subTitleStr, prep.subTitleFontSize);
  if (FitToWidth(glyphWidth, subGlyphWidth, prep.maxWidth, &prep.titleFontSize,
                 &prep.subTitleFontSize)) {
    glyphWidth = HostCGStringWidth(params, prep.titleStr, prep.titleFontSize);
    subGlyphWidth = HostCGStringWidth(params, prep.subTitleStr, prep.subTitleFontSize);
  }

  const Rect &frameRect = params->frameRect;
  const int32_t halfHeight = prep.height / 2;
  double titleX = static_cast<double>(prep.width) / 2.0 - static_cast<double>(glyphWidth) / 2.0 +
                  frameRect.left;
  double titleY = halfHeight + frameRect.top;
  int32_t subtitleHeight = TruncateTowardZero(prep.subTitleFontSize);
  int32_t tempY = WrappingSum(halfHeight, subtitleHeight, frameRect.top);
  if (static_cast<double>(tempY) - fontInfo.ascent < titleY + fontInfo.descent) {
    int32_t gap = fontInfo.ascent < subtitleHeight ? fontInfo.ascent : subtitleHeight;
    tempY = TruncateTowardZero(titleY + fontInfo.descent + gap);
  }
  float subtitleLeft = static_cast<float>(prep.width / 2) - subGlyphWidth / 2.0f;
  double subtitleX = static_cast<double>(subtitleLeft) + frameRect.left;
  double subtitleY = tempY;

  float fade = titleInfo->speed * 50.0f;
  fade = fade + 10.0f;
  int32_t fadingFrames = TruncateTowardZero(fade);
  int16_t opacity = ComputeFadeOpacity(prep.stateFrame, prep.durationOne, fadingFrames);

  result = DrawBackgroundFrame(params, titleInfo, prep.width, prep.height);
  if (result != kResultOK) {
    return FinishRender(params, &prep, result, oldPort, oldDevice);
  }
  if (prep.title[0] != '\0') {
    result = HostDrawText(params, prep.titleStr, prep.titleFontSize, titleInfo, opacity,
                          static_cast<float>(titleX), static_cast<float>(titleY),
                          &titleInfo->shadowColor, 2.0f, 2.0f);
  }
  if (result == kResultOK && prep.subtitle[0] != '\0') {
    result = HostDrawText(params, prep.subTitleStr, prep.subTitleFontSize, titleInfo, opacity,
                          static_cast<float>(subtitleX), static_cast<float>(subtitleY),
                          &titleInfo->shadowColor, 2.0f, 2.0f);
  }
  return FinishRender(params, &prep, result, oldPort, oldDevice);
}

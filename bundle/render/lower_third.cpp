// lower_third.cpp: the lower-third renderer; see renderers.h.
#include <stdint.h>

#include "bundle/host/host_services.h"
#include "bundle/render/background.h"
#include "bundle/render/prepare.h"
#include "bundle/render/renderers.h"
#include "bundle/timing/numeric.h"

namespace {

// Both texts' boxes as the host bounds them, relative to their drawing points. Stops at the
// first failure.
QNPluginResult BoundTexts(const QNPluginParams *params, const RenderPrep *prep, Rect *titleBounds,
                          Rect *subtitleBounds) {
  QNPluginResult result =
      HostTextBounds(params, titleBounds, prep->titleStr, prep->titleFontSize);
  if (result != kResultOK) {
    return result;
  }
  return HostTextBounds(params, subtitleBounds, prep->subTitleStr, prep->subTitleFontSize);
}

// Widens (or narrows) a box to the text's measured width: its right side moves by the measured
// width less the box's width, truncated toward zero, plus 2, all in 16 bits.
void FitBoxToWidth(Rect *bounds, float measuredWidth) {
  float boxWidth = static_cast<float>(bounds->right - bounds->left);
  int16_t diff = LowWord(TruncateTowardZero(measuredWidth - boxWidth));
  bounds->right = LowWord(bounds->right + diff + 2);
}

// Measures both texts and fits both boxes, title first.
void MeasureTexts(const QNPluginParams *params, const RenderPrep *prep, Rect *titleBounds,
                  Rect *subtitleBounds, float *glyphWidth, float *subGlyphWidth) {
  *glyphWidth = HostCGStringWidth(params, prep->titleStr, prep->titleFontSize);
  FitBoxToWidth(titleBounds, *glyphWidth);
  *subGlyphWidth = HostCGStringWidth(params, prep->subTitleStr, prep->subTitleFontSize);
  FitBoxToWidth(subtitleBounds, *subGlyphWidth);
}

// A black box, then the text on it, fully opaque, with no shadow offset.
QNPluginResult DrawBoxedText(const QNPluginParams *params, QNPluginTitleInfo *titleInfo,
                             Rect *bounds, ConstStr255Param text, float size, double x,
                             double y) {
  OffsetRect(bounds, LowWord(TruncateTowardZero(x)), LowWord(TruncateTowardZero(y)));
  QNPluginResult result = HostFillRect(params, bounds, &tvBlack, 127);
  if (result != kResultOK) {
    return result;
  }
  return HostDrawText(params, text, size, titleInfo, 255, static_cast<float>(x),
                      static_cast<float>(y), &titleInfo->shadowColor, 0.0f, 0.0f);
}

}  // namespace

/*
 * One frame of a lower-third style. The texts sit left-aligned at the frame's left edge (or one
 * twelfth of the width in, with TV-safe margins), the title above the subtitle near the bottom,
 * each on a black box. The frame buffer is made current before the sizes are computed, so every
 * host measurement runs with it current; the font metrics are whatever the frame buffer's port
 * holds, read once. Order: preparation, switch, sizes, bounds and widths (again after fitting),
 * the background pass, box and text of the title, box and text of the subtitle, release,
 * restore.
 */
QNPluginResult SubTitleDrive(short which, QNPluginParams *params) {
  RenderPrep prep;
  QNPluginResult result = PrepareTitleTexts(which, params, &prep);
  if (result != kResultOK) {
    return result;
  }
  QNPluginTitleInfo *titleInfo = prep.titleInfo;

  CGrafPtr oldPort = nullptr;
  GDHandle oldDevice = nullptr;
  GetGWorld(&oldPort, &oldDevice);
  SetGWorld(params->frame, nullptr);

  PrepareFontSizes(which, params, false, &prep);

  Rect titleBounds = {};
  Rect subtitleBounds = {};
  result = BoundTexts(params, &prep, &titleBounds, &subtitleBounds);
  if (result != kResultOK) {
    return FinishRender(params, &prep, result, oldPort, oldDevice);
  }
  float glyphWidth = 0.0f;
  float subGlyphWidth = 0.0f;
  MeasureTexts(params, &prep, &titleBounds, &subtitleBounds, &glyphWidth, &subGlyphWidth);

  FontInfo fontInfo = {};
  GetFontInfo(&fontInfo);

  const double width = prep.width;
  const double height = prep.height;
  double titleX = titleInfo->tvSafe ? width / 12.0 : 0.0;

  if (FitToWidth(glyphWidth, subGlyphWidth, prep.maxWidth, &prep.titleFontSize,
                 &prep.subTitleFontSize)) {
    result = BoundTexts(params, &prep, &titleBounds, &subtitleBounds);
    if (result != kResultOK) {
      return FinishRender(params, &prep, result, oldPort, oldDevice);
    }
    MeasureTexts(params, &prep, &titleBounds, &subtitleBounds, &glyphWidth, &subGlyphWidth);
  }

  const Rect &frameRect = params->frameRect;
  titleX = titleX + frameRect.left;
  const int32_t subtitleHeight = subtitleBounds.bottom - subtitleBounds.top;
  double titleY = prep.subtitle[0] != '\0'
                      ? height - 2.5 * fontInfo.descent - subtitleHeight
                      : height - 1.5 * fontInfo.descent;
  titleY = titleY + frameRect.top;
  if (titleInfo->tvSafe) {
    titleY = titleY - height / 12.0;
  }
  int32_t tempY = prep.height / 2 + subtitleHeight + frameRect.top;
  if (static_cast<double>(tempY) - fontInfo.ascent < titleY + fontInfo.descent) {
    tempY = TruncateTowardZero(2.0 * fontInfo.descent + titleY + subtitleHeight);
  }
  const double subtitleX = titleX;
  const double subtitleY = tempY;

  result = DrawBackgroundFrame(params, titleInfo, prep.width, prep.height);
  if (result != kResultOK) {
    return FinishRender(params, &prep, result, oldPort, oldDevice);
  }
  if (prep.title[0] != '\0') {
    result = DrawBoxedText(params, titleInfo, &titleBounds, prep.titleStr, prep.titleFontSize,
                           titleX, titleY);
  }
  if (result == kResultOK && prep.subtitle[0] != '\0') {
    result = DrawBoxedText(params, titleInfo, &subtitleBounds, prep.subTitleStr,
                           prep.subTitleFontSize, subtitleX, subtitleY);
  }
  return FinishRender(params, &prep, result, oldPort, oldDevice);
}

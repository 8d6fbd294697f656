// placeholder.cpp: the still picture of a title; see placeholder.h.
#include "bundle/lifecycle/placeholder.h"

#include <string.h>

#include "bundle/lifecycle/title_data.h"
#include "bundle/render/renderers.h"

/*
 * The black erase and the middle frame, drawn through a whole begin-draw-end cycle on a copy
 * of the record. The copy starts without a TitleData of its own, so that the cycle creates and
 * disposes of a private one and never releases a block that the caller's record still refers
 * to. The centred renderer draws every style here, the lower-third ones included; it restores
 * the graphics world that was current when it was called, which is the frame buffer.
 */
QNPluginResult MakeTitlePlaceHolder(short which, QNPluginParams *params) {
  SetGWorld(params->frame, nullptr);
  RGBBackColor(&tvBlack);
  EraseRect(&params->frameRect);
  RGBBackColor(&rgbWhite);

  QNPluginParams newParams;
  memcpy(&newParams, params, sizeof newParams);
  newParams.clientData = nullptr;
  newParams.renderFrame = newParams.getInfo.bestThumbOffset;

  newParams.selector = kSelectorBegin;
  QNPluginResult result = TitleBegin(which, &newParams);
  if (result == kResultOK) {
    newParams.selector = kSelectorDrive;
    result = TitleDrive(which, &newParams);
  }
  newParams.selector = kSelectorEnd;
  if (newParams.clientData != nullptr) {
    TitleEnd(which, &newParams);
  }
  return result;
}

// dispatch.cpp: the selector dispatch; see dispatch.h.
#include "bundle/plugin/dispatch.h"

#include "bundle/lifecycle/placeholder.h"
#include "bundle/lifecycle/title_data.h"
#include "bundle/render/renderers.h"
#include "bundle/timing/timing.h"

QNPluginResult TitlefxDispatch(short which, QNPluginParams *params) {
  if (params == nullptr) {
    return kResultError;
  }
  switch (static_cast<uint8_t>(params->selector)) {
    case kSelectorGetInfo:
      return TitleGetInfo(which, params);
    case kSelectorBegin:
      return TitleBegin(which, params);
    // Needs no earlier begin, since it runs its own begin, draw and end by calling the handlers
    // directly.
    case kSelectorMakePlaceHolder:
      return MakeTitlePlaceHolder(which, params);
    case kSelectorDrive:
      // Either renderer answers 3 unless a begin has left a record in clientData. The style choice
      // is made here only, so the placeholder's direct TitleDrive call bypasses it.
      return IsLowerThirdStyle(which) ? SubTitleDrive(which, params) : TitleDrive(which, params);
    case kSelectorEnd:
      return TitleEnd(which, params);
    default:
      return kResultOK;
  }
}

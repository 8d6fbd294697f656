// dispatch.cpp: the selector dispatch; see dispatch.h.
#include "plugin/dispatch.h"

#include "lifecycle/placeholder.h"
#include "lifecycle/title_data.h"
#include "render/renderers.h"
#include "timing/timing.h"

QNPluginResult TitlefxDispatch(short which, QNPluginParams *params) {
  if (params == nullptr) {
    return kResultError;
  }
  switch (static_cast<uint8_t>(params->selector)) {
    case kSelectorGetInfo:
      return TitleGetInfo(which, params);
    case kSelectorBegin:
      return TitleBegin(which, params);
    case kSelectorMakePlaceHolder:
      return MakeTitlePlaceHolder(which, params);
    case kSelectorDrive:
      return IsLowerThirdStyle(which) ? SubTitleDrive(which, params) : TitleDrive(which, params);
    case kSelectorEnd:
      return TitleEnd(which, params);
    default:
      return kResultOK;
  }
}

// durations.cpp: style tests, the duration of one pair and the pair lookup; see timing.h.
#include "bundle/timing/numeric.h"
#include "bundle/timing/timing.h"

Boolean IsMultiple(short which) { return which > 4 ? 1 : 0; }

Boolean IsLowerThirdStyle(short which) { return which == 4 || which == 8 ? 1 : 0; }

// Each step is stored in a float so that it is rounded to single precision before the next.
short ComputeDurationOneTitle(short which, float speed, float hangTime, QNPluginParams *params,
                              QNPluginTitleInfo *titleInfo, int32_t *speedFrames,
                              int32_t *hangFrames) {
  if (titleInfo == nullptr || params == nullptr) {
    return 0;
  }
  if (speed < 0.0f) {
    speed = titleInfo->speed;
  }
  if (hangTime < 0.0f) {
    hangTime = titleInfo->ver2.hangTime;
  }

  if (IsLowerThirdStyle(which)) {
    const float scaled = speed * 290.0f;
    const float frames = scaled + 10.0f;
    return LowWord(TruncateTowardZero(frames));
  }

  const float fadeScaled = speed * 50.0f;
  const float oneFade = fadeScaled + 10.0f;
  const float bothFades = 2.0f * oneFade;
  const int32_t speedFramesLoc = TruncateTowardZero(bothFades);
  if (speedFrames != nullptr) {
    *speedFrames = speedFramesLoc;
  }

  const float holdScaled = hangTime * 140.0f;
  const float hold = holdScaled + 10.0f;
  const int32_t hangFramesLoc = TruncateTowardZero(hold);
  if (hangFrames != nullptr) {
    *hangFrames = hangFramesLoc;
  }

  // The sum wraps in 16 bits; add unsigned so that saturated parts cannot overflow.
  const uint32_t sum = static_cast<uint32_t>(speedFramesLoc) + static_cast<uint32_t>(hangFramesLoc);
  return LowWord(static_cast<int32_t>(sum));
}

/*
 * The subtraction walk (while durationOne < stateFrame: subtract, next pair) in closed form:
 * for renderFrame above durationOne it takes (renderFrame - 1) / durationOne steps, which
 * leaves stateFrame in 1..durationOne.
 */
Boolean FindPairForFrame(short which, short durationOne, int32_t renderFrame, short *pairIndex,
                         int32_t *stateFrame) {
  if (durationOne <= 0) {
    return 0;
  }
  int32_t steps = 0;
  int32_t position = renderFrame;
  if (IsMultiple(which) && renderFrame > durationOne) {
    steps = (renderFrame - 1) / durationOne;
    if (steps > 32767) {
      return 0;
    }
    position = renderFrame - steps * durationOne;
  }
  if (pairIndex != nullptr) {
    *pairIndex = static_cast<short>(steps);
  }
  if (stateFrame != nullptr) {
    *stateFrame = position;
  }
  return 1;
}

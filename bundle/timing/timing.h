/*
 * timing.h: what a style number means, how long one title pair lasts, which pair a frame of
 * the effect shows, and the information reply (selector 1).
 *
 * Styles: 1 to 8 as the host sends them; any other value falls under the same two tests
 * (0 and below: single-pair centred; 9 and above: multiple centred).
 *
 * Arithmetic: slider values are single-precision, every product and sum is rounded to single
 * precision before the next step, float-to-integer conversions truncate toward zero
 * (TruncateTowardZero, saturating), and 16-bit values are the low word of the 32-bit ones.
 */
#ifndef TITLEFX_TIMING_TIMING_H
#define TITLEFX_TIMING_TIMING_H

#include <stdint.h>

#include "bundle/host/host_records.h"
#include "bundle/plugin/export.h"

/* Styles 5 to 8 (every which above 4) play all pairs in turn. */
Boolean IsMultiple(short which);
/* Styles 4 and 8 draw the lower third. */
Boolean IsLowerThirdStyle(short which);

/*
 * Frames of one pair, as a 16-bit count. A speed or hangTime below 0 stands for the value held
 * in titleInfo. Centred styles: fade-in plus fade-out, truncate(2 x (speed x 50 + 10)), into
 * *speedFrames, and the hold, truncate(hangTime x 140 + 10), into *hangFrames (each output
 * optional); the duration is their sum's low word. Lower-third styles: the low word of
 * truncate(speed x 290 + 10); neither output is written. A null titleInfo or params gives 0
 * and writes nothing. Exported from the bundle.
 */
extern "C" TITLEFX_EXPORT short ComputeDurationOneTitle(short which, float speed, float hangTime,
                                                        QNPluginParams *params,
                                                        QNPluginTitleInfo *titleInfo,
                                                        int32_t *speedFrames,
                                                        int32_t *hangFrames);

/*
 * The pair that frame renderFrame of the effect shows (*pairIndex) and the frame's position
 * inside that pair's span (*stateFrame), in constant time. Single-pair styles: pair 0 at
 * renderFrame. Multiple styles: pair 0 covers frames up to durationOne, and each later pair
 * the next durationOne frames, at positions 1 to durationOne; frames at or below 0 are pair 0
 * at that same position.
 *
 * Answers false, writing neither output, when the frame has no pair: a durationOne of 0 or
 * less (for every style), or a pair index beyond 32767. The caller still rejects a pair index
 * not below the pair count.
 */
Boolean FindPairForFrame(short which, short durationOne, int32_t renderFrame, short *pairIndex,
                         int32_t *stateFrame);

/*
 * Selector 1: borrows the title information and writes the effect's length, slider ranges,
 * flags, thumbnail frame and defaults into params->getInfo and params->getInfo2.
 * Results: the host's GetTitleInfo failure (record untouched); 0 when the host lends no title
 * information (record untouched); 3 for no usable pairs (a pair count of 0 or less, a null
 * pairs list, or a first pair with neither text; record untouched, title information
 * released); otherwise ReleaseTitleInfo's result. 3 for a null params.
 */
QNPluginResult TitleGetInfo(short which, QNPluginParams *params);

#endif

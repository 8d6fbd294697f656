/*
 * Holds the fixed table of title styles and looks entries up by number.
 */
#include "studio/command/styles.h"

namespace titlefx::studio {

// Style n must sit at index n - 1, since FindStyle indexes by position and doesn't compare the
// number field. Styles 5 to 8 repeat 1 to 4 for every pair.
const StyleInfo kStyles[8] = {
    {1, "centred, small title", "title and subtitle centred, fading in and out; the title smaller; first pair only"},
    {2, "centred", "title and subtitle centred at one size, fading in and out; first pair only"},
    {3, "centred, small subtitle", "title and subtitle centred, fading in and out; the subtitle smaller; first pair only"},
    {4, "lower third", "title and subtitle at the bottom left on half-dark boxes, no fade; first pair only"},
    {5, "multiple centred, small title", "as style 1, playing every pair in turn"},
    {6, "multiple centred", "as style 2, playing every pair in turn"},
    {7, "multiple centred, small subtitle", "as style 3, playing every pair in turn"},
    {8, "multiple lower third", "as style 4, playing every pair in turn"},
};

// FindStyle(4) gives &kStyles[3]; the pointer is into the static table, so callers don't free it.
const StyleInfo *FindStyle(int number) {
  return number >= 1 && number <= 8 ? &kStyles[number - 1] : nullptr;
}

}  // namespace titlefx::studio

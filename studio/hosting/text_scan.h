/*
 * text_scan.h: what the text engine reads in a text before it shapes it: control characters,
 * grapheme clusters, emoji presentation, and the names of scripts.
 *
 * Grapheme clusters follow the extended rules of Unicode's text segmentation, less the rare
 * prepended concatenation marks: a character with its combining and spacing marks, joiners and
 * variation selectors; an emoji with its skin-tone modifiers, tags and the pictographs a
 * zero-width joiner joins to it; regional indicators in pairs (flags); Hangul jamo as syllables.
 */
#ifndef TITLEFX_STUDIO_TEXT_SCAN_H
#define TITLEFX_STUDIO_TEXT_SCAN_H

#include <string>

namespace titlefx::studio {

struct ControlChars {
  bool breaks = false;  // a tab or a line or paragraph break was replaced by a space
  bool others = false;  // another control character was dropped
};

// The text as a title draws it on one line: tab, line feed, vertical tab, form feed, carriage
// return, NEL and the line and paragraph separators become a space (CR LF one space), and every
// other control character (C0, DEL, C1) is dropped.
std::u32string ReplaceControls(const std::u32string &text, ControlChars *found);

// The index just past the grapheme cluster that starts at `start` (start < text.size()).
int NextClusterBreak(const std::u32string &text, int start);

// Whether a cluster asks for a colour emoji (1: emoji presentation by default, U+FE0F, a
// modifier, a flag, a tag sequence, a joined sequence), for a plain glyph (-1: U+FE0E), or for
// neither (0).
int EmojiPresentation(const char32_t *cluster, int count);

// Joiners and selectors that change how their neighbours are drawn but draw nothing themselves:
// a face need not have them.
bool IsIgnorable(char32_t c);

// The character's script in capitals, as a warning names it: "SINHALA", "HAN"; "EMOJI" or
// "SYMBOL" for characters common to every script; "UNASSIGNED" for a code point Unicode has not
// given a character; the ISO 15924 code for the rarest scripts.
std::string ScriptName(char32_t c);

}  // namespace titlefx::studio

#endif

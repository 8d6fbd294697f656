/*
 * Scans decoded text ahead of shaping: it turns control characters into spaces or drops them,
 * finds where each grapheme cluster ends, decides whether a cluster asks for emoji or text style,
 * and names a character's script. Small classifiers at the top answer yes-or-no questions about
 * one code point from ranges or from HarfBuzz's Unicode data, and the public functions combine
 * them. No state is kept between calls; the only results passed out by pointer are the flags
 * ReplaceControls sets. Positions found by NextClusterBreak index the string it was given, so a
 * caller that also replaces controls has to do that first.
 */
#include "studio/hosting/text_scan.h"

#include <hb.h>

#include <algorithm>
#include <iterator>

namespace titlefx::studio {

namespace {

// Both ends are inclusive, so a single character is written with first equal to last.
struct Range {
  char32_t first, last;
};

// Unicode's Emoji_Presentation=Yes (emoji-data.txt, Unicode 15): drawn as emoji with no selector.
constexpr Range kEmojiPresentation[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F1E6, 0x1F1FF}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A},
    {0x1F22F, 0x1F22F}, {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F320},
    {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA}, {0x1F3CF, 0x1F3D3},
    {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E}, {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC},
    {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E}, {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596},
    {0x1F5A4, 0x1F5A4}, {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2},
    {0x1F6D5, 0x1F6D7}, {0x1F6DC, 0x1F6DF}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC}, {0x1F7E0, 0x1F7EB},
    {0x1F7F0, 0x1F7F0}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FA7C},
    {0x1FA80, 0x1FA88}, {0x1FA90, 0x1FABD}, {0x1FABF, 0x1FAC5}, {0x1FACE, 0x1FADB}, {0x1FAE0, 0x1FAE8},
    {0x1FAF0, 0x1FAF8},
};

// Needs the table sorted ascending with no overlaps, since only one range is ever tested; a row
// added out of order makes lookups miss.
template <size_t N>
bool InRanges(const Range (&ranges)[N], char32_t c) {
  // Finds the first range starting beyond c, so the one before it is the only range that could
  // hold c. For 0x231B that is {0x231A, 0x231B}, a hit; 0x2320 lands on the same range but exceeds
  // its last, a miss. If c lies below the whole table there is no range before, hence the test
  // against begin.
  const Range *it = std::upper_bound(std::begin(ranges), std::end(ranges), c,
                                     [](char32_t v, const Range &r) { return v < r.first; });
  return it != std::begin(ranges) && c <= (it - 1)->last;
}

bool IsEmojiPresentation(char32_t c) { return InRanges(kEmojiPresentation, c); }

// Close to Unicode's Extended_Pictographic: what a zero-width joiner joins into one emoji.
bool IsPictographic(char32_t c) {
  // Whole blocks are taken, so this also accepts regional indicators, skin-tone modifiers and
  // unassigned code points within them.
  return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2300 && c <= 0x23FF) ||
         (c >= 0x2B00 && c <= 0x2BFF) || (c >= 0x2190 && c <= 0x21FF) || c == 0x00A9 || c == 0x00AE ||
         c == 0x203C || c == 0x2049 || c == 0x2122 || c == 0x2139 || c == 0x3030 || c == 0x303D ||
         c == 0x3297 || c == 0x3299;
}

bool IsRegionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
bool IsModifier(char32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
bool IsTag(char32_t c) { return c >= 0xE0020 && c <= 0xE007F; }

bool IsExtend(char32_t c) {
  // These are listed by hand because their general category is not a mark: the two joiners,
  // modifiers, tags, and the Thai and Lao vowels AM. Variation selectors need no entry, being
  // non-spacing marks.
  if (c == 0x200C || c == 0x200D || IsModifier(c) || IsTag(c) || c == 0x0E33 || c == 0x0EB3) return true;
  switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
      return true;
    default:
      return false;
  }
}

enum class Jamo { kNone, kL, kV, kT, kLV, kLVT };

Jamo JamoOf(char32_t c) {
  if ((c >= 0x1100 && c <= 0x115F) || (c >= 0xA960 && c <= 0xA97C)) return Jamo::kL;
  if ((c >= 0x1160 && c <= 0x11A7) || (c >= 0xD7B0 && c <= 0xD7C6)) return Jamo::kV;
  if ((c >= 0x11A8 && c <= 0x11FF) || (c >= 0xD7CB && c <= 0xD7FB)) return Jamo::kT;
  // Precomposed syllables come in groups of 28: one without a final consonant, then 27 with one.
  // 0xAC00 gives remainder 0 (kLV), 0xAC01 gives 1 (kLVT), and 0xAC1C is 28 further on, so kLV
  // again.
  if (c >= 0xAC00 && c <= 0xD7A3) return (c - 0xAC00) % 28 == 0 ? Jamo::kLV : Jamo::kLVT;
  return Jamo::kNone;
}

// Whether b continues the Hangul syllable that a belongs to: leading consonants, then vowels, then
// finals, never backwards. kNone on either side joins nothing.
bool JamoJoin(Jamo a, Jamo b) {
  switch (a) {
    case Jamo::kL:
      return b == Jamo::kL || b == Jamo::kV || b == Jamo::kLV || b == Jamo::kLVT;
    case Jamo::kLV:
    case Jamo::kV:
      return b == Jamo::kV || b == Jamo::kT;
    case Jamo::kLVT:
    case Jamo::kT:
      return b == Jamo::kT;
    default:
      return false;
  }
}

bool IsBreakLike(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 ||
         c == 0x2029;
}

// Overlaps IsBreakLike on tab, line feed and others, so ReplaceControls must ask IsBreakLike first
// or those would be dropped instead of becoming spaces.
bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

// The flags in found are only ever set, so the caller clears them beforehand or lets them gather
// over several texts. A, CR, LF, tab, B becomes A, two spaces, B.
std::u32string ReplaceControls(const std::u32string &text, ControlChars *found) {
  std::u32string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (IsBreakLike(c)) {
      found->breaks = true;
      if (c == 0x0D && i + 1 < text.size() && text[i + 1] == 0x0A) ++i;  // CR LF: one break
      out.push_back(U' ');
    } else if (IsControl(c)) {
      found->others = true;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Returns the index just past the cluster that begins at start, always at least start + 1. start
// must be a valid index and itself a cluster start, because the flag count and the pictographic
// base are taken from that character alone.
int NextClusterBreak(const std::u32string &text, int start) {
  const int n = static_cast<int>(text.size());
  int i = start + 1;
  int regional = IsRegionalIndicator(text[start]) ? 1 : 0;  // regional indicators in a row so far
  bool pictographicBase = IsPictographic(text[start]);
  for (; i < n; ++i) {
    const char32_t prev = text[i - 1], c = text[i];
    if (IsExtend(c)) continue;
    // 0x1F468, 0x200D, 0x1F469 stays one cluster: the joiner passes as an extender, then is prev
    // here. After a letter the same joiner does not pull in the emoji.
    if (prev == 0x200D && pictographicBase && IsPictographic(c)) continue;
    // Flags are pairs: of four indicators in a row, the second joins (count 1, odd) and the third
    // does not (count 2), so the break falls at start + 2.
    if (IsRegionalIndicator(c) && regional % 2 == 1 && IsRegionalIndicator(prev)) {
      ++regional;
      continue;
    }
    if (JamoJoin(JamoOf(prev), JamoOf(c))) continue;
    break;
  }
  return i;
}

// Returns 1 for emoji style, -1 for text style and 0 when nothing asks for either. The first
// deciding character wins: 0x231A alone is 1 by the table, but followed by 0xFE0E it is -1.
int EmojiPresentation(const char32_t *cluster, int count) {
  bool joined = false;
  for (int i = 0; i < count; ++i) {
    const char32_t c = cluster[i];
    if (c == 0xFE0E) return -1;
    if (c == 0xFE0F || IsModifier(c) || IsRegionalIndicator(c) || IsTag(c)) return 1;
    // Only remembered, not returned, so that a selector later in the sequence can still decide.
    if (c == 0x200D && i + 1 < count && IsPictographic(cluster[i + 1])) joined = true;
  }
  if (joined && IsPictographic(cluster[0])) return 1;
  return count > 0 && IsEmojiPresentation(cluster[0]) ? 1 : 0;
}

// Narrower than IsExtend in leaving out combining marks, which have ink of their own; yet 0x2060
// and 0xFEFF are here and not there, so NextClusterBreak splits before them.
bool IsIgnorable(char32_t c) {
  return c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) ||
         c == 0x034F || c == 0x2060 || c == 0xFEFF;
}

std::string ScriptName(char32_t c) {
  struct Name {
    hb_script_t script;
    const char *name;
  };
  static constexpr Name kNames[] = {
      {HB_SCRIPT_LATIN, "LATIN"},           {HB_SCRIPT_GREEK, "GREEK"},
      {HB_SCRIPT_CYRILLIC, "CYRILLIC"},     {HB_SCRIPT_ARMENIAN, "ARMENIAN"},
      {HB_SCRIPT_HEBREW, "HEBREW"},         {HB_SCRIPT_ARABIC, "ARABIC"},
      {HB_SCRIPT_SYRIAC, "SYRIAC"},         {HB_SCRIPT_THAANA, "THAANA"},
      {HB_SCRIPT_NKO, "NKO"},               {HB_SCRIPT_DEVANAGARI, "DEVANAGARI"},
      {HB_SCRIPT_BENGALI, "BENGALI"},       {HB_SCRIPT_GURMUKHI, "GURMUKHI"},
      {HB_SCRIPT_GUJARATI, "GUJARATI"},     {HB_SCRIPT_ORIYA, "ORIYA"},
      {HB_SCRIPT_TAMIL, "TAMIL"},           {HB_SCRIPT_TELUGU, "TELUGU"},
      {HB_SCRIPT_KANNADA, "KANNADA"},       {HB_SCRIPT_MALAYALAM, "MALAYALAM"},
      {HB_SCRIPT_SINHALA, "SINHALA"},       {HB_SCRIPT_THAI, "THAI"},
      {HB_SCRIPT_LAO, "LAO"},               {HB_SCRIPT_TIBETAN, "TIBETAN"},
      {HB_SCRIPT_MYANMAR, "MYANMAR"},       {HB_SCRIPT_GEORGIAN, "GEORGIAN"},
      {HB_SCRIPT_HANGUL, "HANGUL"},         {HB_SCRIPT_ETHIOPIC, "ETHIOPIC"},
      {HB_SCRIPT_CHEROKEE, "CHEROKEE"},     {HB_SCRIPT_CANADIAN_SYLLABICS, "CANADIAN SYLLABICS"},
      {HB_SCRIPT_OGHAM, "OGHAM"},           {HB_SCRIPT_RUNIC, "RUNIC"},
      {HB_SCRIPT_KHMER, "KHMER"},           {HB_SCRIPT_MONGOLIAN, "MONGOLIAN"},
      {HB_SCRIPT_HIRAGANA, "HIRAGANA"},     {HB_SCRIPT_KATAKANA, "KATAKANA"},
      {HB_SCRIPT_BOPOMOFO, "BOPOMOFO"},     {HB_SCRIPT_HAN, "HAN"},
      {HB_SCRIPT_YI, "YI"},                 {HB_SCRIPT_COPTIC, "COPTIC"},
      {HB_SCRIPT_TIFINAGH, "TIFINAGH"},     {HB_SCRIPT_JAVANESE, "JAVANESE"},
      {HB_SCRIPT_BALINESE, "BALINESE"},     {HB_SCRIPT_SUNDANESE, "SUNDANESE"},
      {HB_SCRIPT_OL_CHIKI, "OL CHIKI"},     {HB_SCRIPT_VAI, "VAI"},
      {HB_SCRIPT_ADLAM, "ADLAM"},           {HB_SCRIPT_BRAILLE, "BRAILLE"},
      {HB_SCRIPT_GLAGOLITIC, "GLAGOLITIC"}, {HB_SCRIPT_GOTHIC, "GOTHIC"},
  };
  const hb_script_t script = hb_unicode_script(hb_unicode_funcs_get_default(), c);
  for (const Name &n : kNames) {
    if (n.script == script) return n.name;
  }
  // Tested before the common scripts, because unassigned code points have the unknown script and
  // would otherwise be called EMOJI or SYMBOL.
  if (hb_unicode_general_category(hb_unicode_funcs_get_default(), c) == HB_UNICODE_GENERAL_CATEGORY_UNASSIGNED) {
    return "UNASSIGNED";
  }
  if (script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED || script == HB_SCRIPT_UNKNOWN) {
    return IsEmojiPresentation(c) || IsPictographic(c) ? "EMOJI" : "SYMBOL";
  }
  char tag[5];
  hb_tag_to_string(hb_script_to_iso15924_tag(script), tag);
  // hb_tag_to_string writes exactly four characters and no terminator. Scripts outside the table
  // thus come out as their ISO 15924 code, such as Cari for Carian.
  tag[4] = '\0';
  return tag;
}

}  // namespace titlefx::studio

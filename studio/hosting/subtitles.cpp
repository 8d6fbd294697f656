/*
 * Turns the bytes of a subtitle file into cues in two passes. ParseSubtitles first removes the
 * byte-order mark, converts UTF-16 to UTF-8 and checks that everything is text; only then does a
 * Parser walk the result line by line. Parser::Run handles the WebVTT header and passes the first
 * line of each block to Block, which reads on to the next blank line through the shared NextLine
 * cursor and appends one cue. Helpers such as CutText lean on that first pass, because they assume
 * well-formed UTF-8. The first failure ends the parse, and the output is then emptied rather than
 * left half filled.
 */
#include "studio/hosting/subtitles.h"

#include "studio/hosting/text_file.h"


#include <cerrno>
#include <cstring>

#include "studio/hosting/settings.h"

namespace titlefx::studio {

namespace {

// UTF-16 (after its byte-order mark) as UTF-8; false at a broken surrogate pair.
bool Utf16ToUtf8(std::string_view bytes, bool bigEndian, std::string *out, size_t *badAt) {
  out->clear();
  // Room for the worst case: a two-byte unit becomes at most three bytes of UTF-8, while a
  // surrogate pair turns four bytes into four.
  out->reserve(bytes.size() + bytes.size() / 2);
  auto unit = [&](size_t i) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return bigEndian ? static_cast<uint32_t>(a << 8 | b) : static_cast<uint32_t>(b << 8 | a);
  };
  // An odd length is refused before the loop, since unit(i) always reads the byte at i + 1 too.
  if (bytes.size() % 2 != 0) {
    *badAt = bytes.size() - 1;
    return false;
  }
  for (size_t i = 0; i < bytes.size(); i += 2) {
    uint32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF) {
      // The second half of the pair must lie within the input before it is read.
      if (i + 4 > bytes.size()) {
        *badAt = i;
        return false;
      }
      const uint32_t low = unit(i + 2);
      if (low < 0xDC00 || low > 0xDFFF) {
        *badAt = i;
        return false;
      }
      // Each surrogate carries ten bits. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      // Steps over the low surrogate; the loop's own step then passes the high one.
      i += 2;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      *badAt = i;
      return false;
    }
    if (c < 0x80) {
      out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out->push_back(static_cast<char>(0xC0 | c >> 6));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | c >> 12));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | c >> 18));
      out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

// The length of the well-formed UTF-8 character at text[i], or 0.
size_t Utf8CharLength(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  size_t n = 0;
  // `min` is the smallest value that needs this many bytes, so that overlong forms can be told
  // apart: C0 80 decodes to 0, below 0x80, and is refused.
  uint32_t min = 0, value = 0;
  if ((c & 0xE0) == 0xC0) { n = 2; min = 0x80; value = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { n = 3; min = 0x800; value = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { n = 4; min = 0x10000; value = c & 0x07; }
  else return 0;
  // A character cut off by the end of the text is refused before its missing bytes are read.
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(text[i + k]);
    if ((d & 0xC0) != 0x80) return 0;
    value = value << 6 | (d & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return n;
}

// Text cut to at most `limit` bytes, at the end of a character.
std::string CutText(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // text[end] is the first byte left out. While it is a continuation byte the cut would split a
  // character, so the end moves back: "ab" plus a three-byte character, cut to 3, gives "ab".
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

// Strips spaces and tabs only; line ends never get this far because NextLine leaves them out of
// the line.
std::string_view TrimView(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Quotes a piece of the file for a message, kept to 40 bytes so that a huge line cannot flood it.
std::string Shown(std::string_view s) {
  std::string text = "\"" + CutText(s, 40) + (s.size() > 40 ? "...\"" : "\"");
  return text;
}

// A time of a cue: [HH:]MM:SS.mmm (SubRip writes a comma before the milliseconds).
bool ParseCueTime(std::string_view text, bool webVtt, int64_t *ms) {
  int64_t parts[3] = {0, 0, 0};
  int count = 0;
  size_t i = 0;
  for (;;) {
    // A third colon would lead to a fourth part, which `parts` has no room for.
    if (count == 3) return false;
    size_t digits = 0;
    int64_t v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Nine digits at most keep the sums within 64 bits: even 999999999 hours is about 3.6e15
      // milliseconds.
      if (++digits > 9) return false;
      v = v * 10 + (text[i] - '0');
      ++i;
    }
    if (digits == 0) return false;
    parts[count++] = v;
    if (i < text.size() && text[i] == ':') {
      ++i;
      continue;
    }
    break;
  }
  if (count < 2) return false;
  int64_t fraction = 0;
  if (i < text.size() && (text[i] == ',' || (text[i] == '.'))) {
    // WebVTT takes only a point before the fraction; a SubRip file may use either mark.
    if (webVtt && text[i] == ',') return false;
    ++i;
    size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (++digits > 3) return false;
      fraction = fraction * 10 + (text[i] - '0');
      ++i;
    }
    if (digits == 0) return false;
    // Short fractions are padded to milliseconds, so ".5" counts as 500 and ".05" as 50.
    for (; digits < 3; ++digits) fraction *= 10;
  } else {
    return false;
  }
  if (i != text.size()) return false;
  const int64_t hours = count == 3 ? parts[0] : 0;
  // Counted from the end, so the same lines serve both forms: "01:02.5" has two parts and gives
  // 62500 ms.
  const int64_t minutes = parts[count - 2];
  const int64_t seconds = parts[count - 1];
  if (minutes >= 60 || seconds >= 60) return false;
  *ms = ((hours * 60 + minutes) * 60 + seconds) * 1000 + fraction;
  return true;
}

// What a line of times holds.
struct Times {
  int64_t start = 0, end = 0;
  bool settings = false;  // something after the end time (WebVTT cue settings, SubRip's box)
};

// Three answers rather than two, because Block treats a line without an arrow (perhaps a number,
// an identifier or text) differently from one with an arrow whose times are wrong.
enum class TimesRead { kNotTimes, kBad, kOk };

// Splits the line at the first arrow and parses both sides. `why` is filled only for kBad, and
// `times` is to be relied on only after kOk.
TimesRead ReadTimes(std::string_view line, bool webVtt, Times *times, std::string *why) {
  const size_t arrow = line.find("-->");
  if (arrow == std::string_view::npos) return TimesRead::kNotTimes;
  const std::string_view left = TrimView(line.substr(0, arrow));
  std::string_view right = TrimView(line.substr(arrow + 3));
  const size_t space = right.find_first_of(" \t");
  // The end time stops at the first space or tab; whatever follows is only noted as settings,
  // never interpreted.
  const std::string_view endText = space == std::string_view::npos ? right : right.substr(0, space);
  times->settings = space != std::string_view::npos && !TrimView(right.substr(space)).empty();
  const char *form = webVtt ? "[HH:]MM:SS.mmm" : "HH:MM:SS,mmm";
  if (!ParseCueTime(left, webVtt, &times->start)) {
    *why = "the start " + Shown(left) + " is not a time (" + form + ")";
    return TimesRead::kBad;
  }
  if (!ParseCueTime(endText, webVtt, &times->end)) {
    *why = "the end " + Shown(endText) + " is not a time (" + form + ")";
    return TimesRead::kBad;
  }
  // Equal times pass, so a cue of no length is accepted.
  if (times->end < times->start) {
    *why = "the cue ends before it starts";
    return TimesRead::kBad;
  }
  return TimesRead::kOk;
}

bool AllDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A line of a cue's text without its markup; `marked` turns true when there was some.
std::string PlainText(std::string_view line, bool *marked) {
  std::string out;
  out.reserve(line.size());
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '<') {
      const size_t close = line.find('>', i + 1);
      // An opening mark with no closing one on the same line is ordinary text, so "a < b" keeps
      // its sign.
      if (close != std::string_view::npos) {
        *marked = true;
        // Lands on the closing mark; the loop's step then moves past it.
        i = close;
        continue;
      }
    } else if (c == '{' && i + 1 < line.size() && line[i + 1] == '\\') {
      const size_t close = line.find('}', i + 2);
      if (close != std::string_view::npos) {
        *marked = true;
        i = close;
        continue;
      }
    } else if (c == '&') {
      // Entities are replaced in a single pass and the result is not scanned again, so "&amp;lt;"
      // becomes "&lt;" and not "<". They do not set `marked`, as nothing is lost.
      static const struct {
        const char *name;
        const char *text;
      } kEntities[] = {{"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&nbsp;", "\xC2\xA0"},
                       {"&lrm;", "\xE2\x80\x8E"}, {"&rlm;", "\xE2\x80\x8F"}, {"&quot;", "\""},
                       {"&apos;", "'"}};
      bool replaced = false;
      for (const auto &e : kEntities) {
        const size_t n = std::strlen(e.name);
        if (line.substr(i, n) == e.name) {
          out += e.text;
          i += n - 1;
          replaced = true;
          break;
        }
      }
      if (replaced) continue;
    }
    out.push_back(c);
  }
  // Trimmed after the markup is gone, so a line of nothing but tags comes out empty and Block can
  // skip it.
  return std::string(TrimView(out));
}

// A parser for one run over one text. It holds the name by reference and the text as a view, so
// both must outlive it. pos_ and lineNumber_ move only in NextLine, and the notes' counters gather
// over all blocks until Run reports them.
class Parser {
 public:
  Parser(const std::string &name, std::string_view text, bool webVtt, SubtitleFile *out)
      : name_(name), text_(text), webVtt_(webVtt), out_(out) {}

  Status Run() {
    std::string_view line;
    if (webVtt_) {
      // Also reached for a file that is WebVTT by its name alone, which is refused here when the
      // signature is missing.
      if (!NextLine(&line) || !IsVttSignature(line)) {
        return Refuse(1, "a WebVTT file starts with the line WEBVTT");
      }
      // The header runs to the first blank line.
      while (NextLine(&line) && !TrimView(line).empty()) {
        // Without this check a cue directly under the header would be swallowed as part of it and
        // lost silently.
        if (line.find("-->") != std::string_view::npos) {
          return Refuse(lineNumber_, "a blank line must follow the WEBVTT header before the first cue");
        }
      }
    }
    while (NextLine(&line)) {
      if (TrimView(line).empty()) continue;
      Status s = Block(line);
      if (!s.ok()) return s;
    }
    if (out_->cues.empty()) return Status::Error(name_ + " holds no cues", kHostParamError);
    if (marked_) {
      out_->notes.push_back(name_ + ": styling tags were left out and their text kept");
    }
    if (settings_) {
      out_->notes.push_back(name_ + (webVtt_ ? ": cue settings (position, alignment) were left out"
                                             : ": cue positions after the times were left out"));
    }
    if (blocksSkipped_ > 0) {
      out_->notes.push_back(name_ + ": " + std::to_string(blocksSkipped_) + " STYLE or REGION block" +
                            (blocksSkipped_ == 1 ? " was" : "s were") + " left out");
    }
    if (cut_ > 0) {
      out_->notes.push_back(name_ + ": " + std::to_string(cut_) + " cue text" + (cut_ == 1 ? " was" : "s were") +
                            " cut to the " + std::to_string(kMaxTextBytes) + " bytes a title holds");
    }
    return Status::Ok();
  }

 private:
  static bool IsVttSignature(std::string_view line) {
    if (line.substr(0, 6) != "WEBVTT") return false;
    // The signature must stand alone or be followed by a space or tab, so "WEBVTTX" is refused.
    return line.size() == 6 || line[6] == ' ' || line[6] == '\t';
  }

  // Hands out the next line without its line end. A line end at the very end of the text does not
  // produce an extra empty line.
  bool NextLine(std::string_view *line) {
    if (pos_ >= text_.size()) return false;
    size_t end = pos_;
    while (end < text_.size() && text_[end] != '\n' && text_[end] != '\r') ++end;
    *line = text_.substr(pos_, end - pos_);
    pos_ = end;
    if (pos_ < text_.size()) {
      // CRLF counts as one line end; taken as two, it would put a blank line after every line and
      // break up the blocks.
      if (text_[pos_] == '\r' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '\n') ++pos_;
      ++pos_;
    }
    ++lineNumber_;
    return true;
  }

  Status Refuse(int line, const std::string &what) const {
    return Status::Error(name_ + " line " + std::to_string(line) + ": " + what, kHostParamError);
  }

  // One block: from its first line to the next blank line.
  Status Block(std::string_view first) {
    std::string_view line = first;
    // Kept because lineNumber_ moves on once the line of times is read, while a bad first line
    // must be reported at its own place.
    const int firstLine = lineNumber_;
    if (webVtt_) {
      // The whole first word is compared, so a cue identifier such as "NOTES" does not start a
      // comment.
      const std::string_view word = first.substr(0, first.find_first_of(" \t"));
      if (word == "NOTE" || word == "STYLE" || word == "REGION") {
        if (word != "NOTE") ++blocksSkipped_;
        while (NextLine(&line) && !TrimView(line).empty()) {
        }
        return Status::Ok();
      }
    }
    Times times;
    std::string why;
    TimesRead read = ReadTimes(line, webVtt_, &times, &why);
    if (read == TimesRead::kNotTimes) {
      // A cue's number (SubRip) or identifier (WebVTT), then its times.
      if (!webVtt_ && !AllDigits(TrimView(first))) {
        return Refuse(firstLine, "expected a cue's number or its times (00:00:01,000 --> 00:00:02,500), not " +
                                     Shown(first));
      }
      if (!NextLine(&line) || TrimView(line).empty()) {
        return Refuse(lineNumber_, "the cue's times (" +
                                       std::string(webVtt_ ? "00:01.000 --> 00:02.500" : "00:00:01,000 --> 00:00:02,500") +
                                       ") must follow " + (webVtt_ ? "its identifier" : "its number"));
      }
      read = ReadTimes(line, webVtt_, &times, &why);
      if (read == TimesRead::kNotTimes) {
        return Refuse(lineNumber_, "expected the cue's times after " +
                                       std::string(webVtt_ ? "its identifier" : "its number") + ", not " + Shown(line));
      }
    }
    // Serves both ways of reaching the times: lineNumber_ is the line they were read from, with or
    // without a number before them.
    if (read == TimesRead::kBad) return Refuse(lineNumber_, why);
    settings_ = settings_ || times.settings;
    SubtitleCue cue;
    cue.startMs = times.start;
    cue.endMs = times.end;
    cue.line = lineNumber_;
    bool anyText = false;
    bool cut = false;
    // Lines up to the next blank one; a line of times inside means the blank line before it is
    // missing (a number line before such times belongs to the next cue as well).
    size_t lines = 0;
    std::string_view previous;
    while (NextLine(&line) && !TrimView(line).empty()) {
      Times next;
      std::string ignored;
      // (An arrow in a text is a cue's times when they read as times or follow a cue's number.)
      const TimesRead inside = ReadTimes(line, webVtt_, &next, &ignored);
      // Looks at the raw line before this one, and only at lines of this cue's text, so the cue's
      // own number never counts.
      const bool afterNumber = lines > 0 && AllDigits(TrimView(previous));
      if (inside == TimesRead::kOk || (inside == TimesRead::kBad && afterNumber)) {
        // Points at the number line when there is one, since that is where the blank line is
        // missing. A text such as "left --> right" passes as text unless a line of digits comes
        // before it.
        return Refuse(afterNumber ? lineNumber_ - 1 : lineNumber_,
                      "a blank line must end the cue before it (the cue at line " + std::to_string(cue.line) + ")");
      }
      previous = line;
      std::string text = PlainText(line, &marked_);
      ++lines;
      if (text.empty()) continue;
      // Only what a title can hold is kept, however long the line.
      std::string &into = anyText ? cue.subtitle : cue.title;
      anyText = true;
      // Once full, a text takes nothing more; later lines are still read so that the block is
      // consumed to its end.
      if (into.size() >= kMaxTextBytes) {
        cut = true;
        continue;
      }
      if (!into.empty()) into.push_back(' ');
      // With 1000 bytes held including the joining space, a line of 30 would make 1030, so the
      // text is cut back to at most 1023, at the end of a character.
      if (into.size() + text.size() > kMaxTextBytes) {
        into += text;
        into = CutText(into, kMaxTextBytes);
        cut = true;
      } else {
        into += text;
      }
    }
    if (!anyText) return Refuse(cue.line, "the cue has no text");
    // Counted once for a cue, even when both its title and its subtitle were cut.
    if (cut) ++cut_;
    // Checked before adding, so exactly kMaxSubtitleCues cues are accepted and the next one is
    // refused.
    if (out_->cues.size() >= kMaxSubtitleCues) {
      return Refuse(cue.line, "more than " + std::to_string(kMaxSubtitleCues) + " cues are not read");
    }
    out_->cues.push_back(std::move(cue));
    return Status::Ok();
  }

  const std::string &name_;
  std::string_view text_;
  bool webVtt_;
  SubtitleFile *out_;
  size_t pos_ = 0;
  // The number of the line NextLine returned last, from 1; 0 before the first.
  int lineNumber_ = 0;
  bool marked_ = false;
  bool settings_ = false;
  int blocksSkipped_ = 0;
  int cut_ = 0;
};

bool EndsWithVtt(const std::string &name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  // Lowers ASCII letters by hand, so the result does not depend on the locale: ".VTT" matches as
  // well.
  for (char &c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".vtt";
}

}  // namespace

Status ParseSubtitles(const std::string &name, std::string_view bytes, SubtitleFile *out) {
  *out = SubtitleFile{};
  // Owns the converted UTF-16 text. `text` and the parser's view may point into it, so it has to
  // live until Run has returned.
  std::string decoded;
  std::string_view text = bytes;
  const auto starts = [&](const char *mark, size_t n) { return bytes.size() >= n && bytes.substr(0, n) == std::string_view(mark, n); };
  if (starts("\xEF\xBB\xBF", 3)) {
    text = bytes.substr(3);
  } else if (starts("\xFF\xFE", 2) || starts("\xFE\xFF", 2)) {
    size_t badAt = 0;
    if (!Utf16ToUtf8(bytes.substr(2), bytes[0] == '\xFE', &decoded, &badAt)) {
      // The 2 puts back the byte-order mark taken off before the conversion, so the position
      // counts from the start of the file.
      return Status::Error(name + " is not text: broken UTF-16 at byte " + std::to_string(badAt + 2), kHostParamError);
    }
    text = decoded;
  }
  // Every byte must be text: well-formed UTF-8, no control characters but tabs and line ends.
  int line = 1;
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Counts lines as Parser::NextLine does, so both passes report the same numbers: in CRLF only
    // the LF counts, while a lone CR counts itself.
    if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) ++line;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
      return Status::Error(name + " line " + std::to_string(line) + ": a byte that is not text (0x" +
                               "0123456789ABCDEF"[c >> 4] + "0123456789ABCDEF"[c & 15] +
                               "); subtitle files are UTF-8 or UTF-16 text",
                           kHostParamError);
    }
    const size_t n = Utf8CharLength(text, i);
    // Besides refusing the bytes, this keeps the loop moving: adding a length of 0 would never end
    // it.
    if (n == 0) {
      return Status::Error(name + " line " + std::to_string(line) +
                               ": bytes that are not UTF-8 text (save the file as UTF-8)",
                           kHostParamError);
    }
    i += n;
  }
  // Tested on the text after the byte-order mark is gone and UTF-16 is converted, so the signature
  // is found in every accepted encoding.
  const bool signature = text.substr(0, 6) == "WEBVTT";
  const bool webVtt = signature || EndsWithVtt(name);
  Parser parser(name, text, webVtt, out);
  Status s = parser.Run();
  // Drops the cues and notes gathered before the failure, so a caller never sees part of a file.
  if (!s.ok()) *out = SubtitleFile{};
  return s;
}

// The path doubles as the name given to ParseSubtitles: it appears in the messages, and its ending
// can select WebVTT.
Status ReadSubtitleFile(const std::string &path, SubtitleFile *out) {
  *out = SubtitleFile{};
  std::string bytes;
  Status read = ReadTextFile(path, kSubtitleFileRule, &bytes);
  if (!read.ok()) return read;
  return ParseSubtitles(path, bytes, out);
}

}  // namespace titlefx::studio

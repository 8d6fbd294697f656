/*
 * Parses JSON and turns failures into messages that give line and column in plain words. A
 * callback watches the keys during the parse, because a key given twice is not a syntax error to
 * the parser. It notes only the ordinal of the first repeat; the text is scanned again afterwards
 * to turn that ordinal into a position.
 */
#include "studio/hosting/json_text.h"

#include <set>
#include <vector>

namespace titlefx::studio {

namespace {

using nlohmann::json;

struct Place {
  size_t line = 1, column = 1;
};

// The line and column of byte `offset` (from 0), counting columns in bytes from 1.
Place PlaceOf(const std::string &text, size_t offset) {
  Place place;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++place.line;
      place.column = 1;
    } else {
      ++place.column;
    }
  }
  return place;
}

std::string Where(const std::string &origin, const Place &place) {
  return origin + ", line " + std::to_string(place.line) + ", column " + std::to_string(place.column);
}

// The offsets of every object key in the text, in order: strings followed by a colon. Used only
// once the text is known to parse up to the key looked for, so strings are well formed there.
std::vector<size_t> KeyOffsets(const std::string &text) {
  std::vector<size_t> keys;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    const size_t start = i;
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      // Skips the escaped character, so \" does not end the string.
      if (text[i] == '\\') ++i;
    }
    size_t next = i + 1;
    while (next < text.size() && (text[next] == ' ' || text[next] == '\t' || text[next] == '\n' || text[next] == '\r')) {
      ++next;
    }
    if (next < text.size() && text[next] == ':') keys.push_back(start);
  }
  return keys;
}

// The parser's own account of a syntax error ("syntax error while parsing object - unexpected
// '}'; expected string literal") in words.
std::string InWords(const std::string &message) {
  const std::string marker = " - ";
  const size_t dash = message.find(marker);
  std::string detail = dash == std::string::npos ? message : message.substr(dash + marker.size());
  // These specific causes are tested before the general "unexpected ...; expected ..." form, which
  // could also match some of them and would say less.
  if (detail.find("unexpected end of input") != std::string::npos) {
    return "the text ends too soon (a } or ] missing, or an unclosed \"text\")";
  }
  if (detail.find("invalid literal") != std::string::npos) {
    return "a word that is not true, false, null, a number or a \"text\" in double quotes";
  }
  if (detail.find("invalid string") != std::string::npos) {
    return "a \"text\" that is not closed, or holds a line break or a control character (write \\n)";
  }
  if (detail.find("invalid number") != std::string::npos) return "a number that is not written as JSON writes one";
  const size_t unexpected = detail.find("unexpected ");
  const size_t expected = detail.find("; expected ");
  if (unexpected != std::string::npos && expected != std::string::npos) {
    // Both "unexpected " and "; expected " are 11 characters long, hence the two offsets.
    std::string found = detail.substr(unexpected + 11, expected - unexpected - 11);
    if (found == "string literal") found = "a \"text\"";
    std::string wanted = detail.substr(expected + 11);
    // The same parser term reads differently on each side: a string that was found is some text,
    // while a string that was expected is an object key.
    if (wanted == "string literal") wanted = "a key in double quotes";
    else if (wanted == "','") wanted = "a comma";
    else if (wanted == "':'") wanted = "a colon after the key";
    else if (wanted == "',' or '}'") wanted = "a comma or the object's closing }";
    else if (wanted == "',' or ']'") wanted = "a comma or the list's closing ]";
    else if (wanted == "'}'") wanted = "a comma or the object's closing }";
    else if (wanted == "']'") wanted = "a comma or the list's closing ]";
    else if (wanted == "end of input") wanted = "nothing more (one value per file)";
    std::string said = "found " + found + " where " + wanted + " belongs";
    // {"a":1,} ends up here: after the comma the parser wants a key and meets the brace.
    if (found == "'}'" && wanted == "a key in double quotes") said += " (a comma too many before it?)";
    return said;
  }
  return detail;
}

}  // namespace

// On a syntax error `out` is left untouched, but when a duplicate key is reported it has already
// been assigned, so the status must be checked before using it.
Status ParseJsonText(const std::string &origin, const std::string &text, json *out) {
  // Keys seen in each object being read, innermost last; the first key given twice, by its
  // number among all keys read so far.
  std::vector<std::set<std::string>> open;
  size_t keysRead = 0;
  long duplicate = -1;
  std::string duplicateKey;
  auto watch = [&](int /*depth*/, json::parse_event_t event, json &parsed) {
    switch (event) {
      // Each object gets its own set, so the same key in a nested or neighbouring object is no
      // duplicate.
      case json::parse_event_t::object_start: open.emplace_back(); break;
      case json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open.empty() && parsed.is_string()) {
          const std::string &key = parsed.get_ref<const std::string &>();
          // insert reports false for a key already in the set; the test on `duplicate` keeps the
          // first repeat found.
          if (!open.back().insert(key).second && duplicate < 0) {
            duplicate = static_cast<long>(keysRead);
            duplicateKey = key;
          }
        }
        // Counts every key, repeated or not, to stay in step with KeyOffsets.
        ++keysRead;
        break;
      default: break;
    }
    // Returning false would make the parser discard the value.
    return true;
  };
  try {
    *out = json::parse(text, watch);
  } catch (const json::parse_error &e) {
    // The parser counts bytes from 1 and PlaceOf from 0; a count of 0 stays 0 instead of wrapping
    // round.
    const size_t offset = e.byte > 0 ? e.byte - 1 : 0;
    return Status::Error(Where(origin, PlaceOf(text, offset)) + ": not valid JSON: " + InWords(e.what()),
                         kHostParamError);
  } catch (const json::exception &e) {
    // Other library errors, such as a number out of range, carry no byte position, so only the
    // origin is named.
    return Status::Error(origin + ": not valid JSON: " + e.what(), kHostParamError);
  }
  if (duplicate >= 0) {
    // For {"a":1,"b":2,"a":3} the repeat is key number 2, whose offset is 13, reported as column
    // 14.
    const std::vector<size_t> keys = KeyOffsets(text);
    const std::string where = static_cast<size_t>(duplicate) < keys.size()
                                  ? Where(origin, PlaceOf(text, keys[static_cast<size_t>(duplicate)]))
                                  : origin;
    return Status::Error(where + ": \"" + duplicateKey + "\" is given twice in one object; keep one",
                         kHostParamError);
  }
  return Status::Ok();
}

}  // namespace titlefx::studio

/*
 * Turns the text of a CSV or JSON Lines table into numbered rows, and each row into checked
 * settings and an output name. ParseBatchTable has to come first: it fills the columns that
 * OutputPattern::Parse looks field names up in, and the csv flag by which RowLayer knows whether
 * cells are still plain text. RowSettings then lays a row's values over the shared settings and
 * hands back the row's own output, which Fill prefers to the pattern. Whichever way a name was
 * made, it must pass CheckInsideFolder. ParseShard stands apart and reads only the --shard
 * argument.
 */
#include "studio/command/batch_table.h"


#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "studio/hosting/json_text.h"

namespace titlefx::studio {

using nlohmann::json;

namespace {

// The one column that is not a setting; RowLayer takes it out before the settings see the row.
constexpr const char *kOutputColumn = "output";

Status Refused(const std::string &message) { return Status::Error(message, kHostParamError); }

// Only s is folded to lower case, so the suffix must be given in lower case. Folding is ASCII only
// and does not depend on the locale.
bool EndsWithNoCase(const std::string &s, const char *suffix) {
  const size_t n = std::strlen(suffix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = s[s.size() - n + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// Strips spaces and tabs only; line breaks stay, so a quoted CSV cell holding just a newline does
// not count as empty.
std::string Trim(const std::string &s) {
  const size_t a = s.find_first_not_of(" \t");
  const size_t b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::string Quoted(const std::string &s) { return "\"" + s + "\""; }

// The keys a table may hold, for a refusal that names one it may not.
std::string KnownColumns() {
  std::string list;
  for (int i = 0; i < kSettingsCount; ++i) list += std::string(kSettingsTable[i].key) + ", ";
  return list + kOutputColumn;
}

// Here where is the place as the user would look for it: "column 3" for a CSV header, "row 2" for
// a JSON Lines object.
Status CheckColumn(const BatchTable &table, const std::string &where, const std::string &column) {
  if (column == kOutputColumn || FindSettingByKey(column) != nullptr) return Status::Ok();
  return Refused(table.name + " " + where + ": " + Quoted(column) + " is no setting (a table's columns are " +
                 KnownColumns() + ")");
}


// One CSV record with its quoting already undone. Its line is the one it starts on, which differs
// from its position once a quoted field spans lines or blank lines were passed over.
struct Record {
  int line = 0;
  std::vector<std::string> fields;
};

// RFC 4180 records: fields separated by commas, quoted with "..." (a quote inside doubled), LF
// or CRLF line ends; a quoted field may span lines. Blank lines are passed over.
Status SplitCsv(const std::string &name, const std::string &text, std::vector<Record> *records) {
  // rfind with position 0 can match only at the start, so this is a prefix test that does not
  // search the whole text.
  size_t i = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;  // a byte-order mark
  int line = 1;
  while (i < text.size()) {
    Record record;
    record.line = line;
    std::string field;
    // A lone "" or a single comma sets this too, so both make a record; a line of spaces does as
    // well, since its field is not empty.
    bool any = false;  // the record holds more than an empty unquoted field
    for (;;) {
      if (i < text.size() && text[i] == '"') {
        any = true;
        // Kept apart from line, which moves on inside the field, so that the message points at the
        // opening quote and not at the end of the text.
        const int opened = line;
        ++i;
        for (;;) {
          if (i >= text.size()) {
            return Refused(name + " is not CSV: the quoted field that opens on line " + std::to_string(opened) +
                           " never closes");
          }
          const char c = text[i++];
          if (c == '"') {
            // A doubled quote stands for one and the field goes on: "say ""hi""" reads as say
            // "hi". Any other quote closes the field.
            if (i < text.size() && text[i] == '"') {
              field += '"';
              ++i;
              continue;
            }
            break;
          }
          // Line breaks inside quotes must be counted here, or every later record would report too
          // low a line.
          if (c == '\n') ++line;
          field += c;
        }
        if (i < text.size() && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
          return Refused(name + " is not CSV: line " + std::to_string(line) + " has text after a closing quote");
        }
      } else {
        // A carriage return ends the field only when a line feed follows; alone it is kept as part
        // of the text. A quote that is not the first character is plain text too.
        while (i < text.size() && text[i] != ',' && text[i] != '\n' && !(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
          field += text[i++];
        }
        if (!field.empty()) any = true;
      }
      record.fields.push_back(std::move(field));
      // The field was moved from, so it is cleared to a known state before the next one is
      // gathered.
      field.clear();
      if (i < text.size() && text[i] == ',') {
        // After a comma the loop always reads one more field, even at the end of the text: "a,"
        // gives two fields, the second empty.
        any = true;
        ++i;
        continue;
      }
      if (i < text.size() && text[i] == '\r') ++i;
      if (i < text.size() && text[i] == '\n') ++i;
      ++line;
      break;
    }
    if (any) records->push_back(std::move(record));
    // The extra one is the header. Testing after each record stops an oversized table early,
    // before the rest of it is split.
    if (records->size() > kMaxTableRows + 1) {
      return Refused(name + " holds more than " + std::to_string(kMaxTableRows) + " rows");
    }
  }
  return Status::Ok();
}

Status ParseCsv(const std::string &text, BatchTable *table) {
  std::vector<Record> records;
  Status status = SplitCsv(table->name, text, &records);
  if (!status.ok()) return status;
  if (records.empty()) return Refused(table->name + " is empty: it holds no header and no rows");
  const Record &header = records.front();
  for (size_t c = 0; c < header.fields.size(); ++c) {
    // Header names are trimmed, so "title, subtitle" works; the cells below are stored untrimmed,
    // because spaces in a text may be meant.
    const std::string column = Trim(header.fields[c]);
    const std::string where = "column " + std::to_string(c + 1);
    if (column.empty()) return Refused(table->name + " " + where + " has no name in the header");
    status = CheckColumn(*table, where, column);
    if (!status.ok()) return status;
    for (const std::string &seen : table->columns) {
      if (seen == column) return Refused(table->name + " " + where + ": " + Quoted(column) + " is a column twice");
    }
    table->columns.push_back(column);
  }
  for (size_t r = 1; r < records.size(); ++r) {
    const Record &record = records[r];
    // Equal counts are what makes indexing the columns by field position below valid, and they
    // give every CSV row a cell for every column.
    if (record.fields.size() != table->columns.size()) {
      return Refused(table->name + " is not CSV as its header says: line " + std::to_string(record.line) +
                     " (row " + std::to_string(r) + ") has " + std::to_string(record.fields.size()) +
                     " fields, the header " + std::to_string(table->columns.size()));
    }
    BatchRow row;
    // Record 0 is the header, so the first data row is number 1. Blank lines were dropped earlier
    // and take no number.
    row.number = static_cast<int>(r);
    row.line = record.line;
    for (size_t c = 0; c < record.fields.size(); ++c) row.cells[table->columns[c]] = record.fields[c];
    table->rows.push_back(std::move(row));
  }
  return Status::Ok();
}

Status ParseJsonLines(const std::string &text, BatchTable *table) {
  size_t from = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
  int line = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string content = text.substr(from, end - from);
    // With no final line feed this goes one past the end of the text, which still ends the loop.
    from = end + 1;
    ++line;
    if (!content.empty() && content.back() == '\r') content.pop_back();
    if (Trim(content).empty()) continue;
    const std::string where = "line " + std::to_string(line);
    json value;
    Status status = ParseJsonText(table->name + " " + where, content, &value);
    if (!status.ok()) return Refused(table->name + " is not JSON Lines: " + status.message);
    if (!value.is_object()) {
      return Refused(table->name + " is not JSON Lines: " + where + " is not an object {\"title\": ...}");
    }
    // Tested before the row is added, so a table of exactly kMaxTableRows rows is accepted.
    if (table->rows.size() >= kMaxTableRows) {
      return Refused(table->name + " holds more than " + std::to_string(kMaxTableRows) + " rows");
    }
    BatchRow row;
    row.number = static_cast<int>(table->rows.size()) + 1;
    row.line = line;
    for (auto it = value.begin(); it != value.end(); ++it) {
      status = CheckColumn(*table, "row " + std::to_string(row.number), it.key());
      if (!status.ok()) return status;
      // Objects need not share the same keys. The columns become the union over all rows, so a
      // listed column may be missing from a given row, which Fill has to allow for.
      if (!table->HasColumn(it.key())) table->columns.push_back(it.key());
    }
    // The values keep their JSON types here, unlike CSV cells, which are all strings. The move
    // comes last because the loop above still reads the object.
    row.cells = std::move(value);
    table->rows.push_back(std::move(row));
  }
  return Status::Ok();
}

// A CSV cell as the setting's kind reads it. Text that is not of the kind stays text, so that
// the settings table refuses it in its own words.
json CellValue(const SettingDef &def, const std::string &cell) {
  const std::string t = Trim(cell);
  switch (def.kind) {
    case SettingKind::kInt:
    case SettingKind::kFloat: {
      errno = 0;
      char *end = nullptr;
      const double v = std::strtod(t.c_str(), &end);
      // The whole trimmed cell must be one finite number in range: "30" gives 30.0, while "30px",
      // "inf" and "1e999" stay text. Whole-number settings pass through a double here as well.
      if (!t.empty() && errno == 0 && end != nullptr && *end == '\0' && std::isfinite(v)) return v;
      return cell;
    }
    case SettingKind::kFlag: {
      std::string lower;
      for (char c : t) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      if (lower == "true" || lower == "yes" || lower == "1") return true;
      if (lower == "false" || lower == "no" || lower == "0") return false;
      return cell;
    }
    case SettingKind::kPairs: {
      // Parsing with exceptions turned off gives a discarded value for bad JSON, and the cell then
      // goes on as text.
      json pairs = json::parse(t, nullptr, false);
      return pairs.is_discarded() ? json(cell) : pairs;
    }
    default:
      return cell;
  }
}

// These are the settings for which an empty CSV cell means an empty text; for the others it means
// the shared value.
bool IsText(const std::string &key) { return key == "title" || key == "subtitle"; }

}  // namespace

bool BatchTable::HasColumn(const std::string &column) const {
  for (const std::string &c : columns)
    if (c == column) return true;
  return false;
}

Status ParseBatchTable(const std::string &name, const std::string &text, BatchTable *table) {
  *table = BatchTable{};
  table->name = name;
  if (text.find('\0') != std::string::npos) {
    return Refused(name + " is not CSV or JSON Lines: it holds binary data");
  }
  // The first character that is not blank, past any byte-order mark, or npos when the text holds
  // nothing else.
  const size_t first = text.find_first_not_of(" \t\r\n", text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0);
  // A known ending settles the format whatever the content; under any other name a leading { means
  // JSON Lines and the rest is read as CSV.
  const bool jsonLines = EndsWithNoCase(name, ".jsonl") || EndsWithNoCase(name, ".ndjson") ||
                         (!EndsWithNoCase(name, ".csv") && first != std::string::npos && text[first] == '{');
  if (!jsonLines && first != std::string::npos && text[first] == '[' && !EndsWithNoCase(name, ".csv")) {
    return Refused(name + " is not CSV or JSON Lines: it holds a JSON list; write one object a line");
  }
  table->csv = !jsonLines;
  Status status = jsonLines ? ParseJsonLines(text, table) : ParseCsv(text, table);
  // Catches a CSV file with only a header and a JSON Lines file of blank lines, which both parse
  // without error.
  if (status.ok() && table->rows.empty()) status = Refused(name + " is empty: it holds no rows to render");
  return status;
}

// The path also serves as the table's name, so its ending helps choose the format and messages
// show it as the user typed it.
Status ReadBatchTable(const std::string &path, BatchTable *table) {
  std::string text;
  Status status = ReadTextFile(path, kBatchTableRule, &text);
  if (!status.ok()) return status;
  return ParseBatchTable(path, text, table);
}

// Builds only what the row itself sets, leaving out cells that fall back to the shared value. The
// output name is returned separately and is empty when the row gives none.
Status RowLayer(const BatchTable &table, const BatchRow &row, json *layer,
                std::string *output) {
  *layer = json::object();
  output->clear();
  const std::string where = table.name + " row " + std::to_string(row.number);
  const auto pairsCell = row.cells.find("pairs");
  // A blank pairs cell counts as not given, so the row's title and subtitle cells then keep their
  // usual meaning.
  const bool givesPairs = pairsCell != row.cells.end() && !(pairsCell->is_string() && Trim(pairsCell->get<std::string>()).empty());
  for (auto it = row.cells.begin(); it != row.cells.end(); ++it) {
    const std::string &key = it.key();
    if (key == kOutputColumn) {
      // Only a JSON Lines row can fail this, as with "output": 5; CSV cells are strings. A blank
      // name trims to empty, and Fill then uses the pattern.
      if (!it->is_string()) return Refused(where + ": \"output\" expects a file name, not " + it->dump());
      *output = Trim(it->get<std::string>());
      continue;
    }
    const SettingDef *def = FindSettingByKey(key);
    if (def == nullptr) return Refused(where + ": unknown setting " + Quoted(key));
    // JSON values are already typed, so they go on unchanged, empty strings included. Only CSV
    // needs the conversions and blank-cell rules below.
    if (!table.csv) {
      (*layer)[key] = *it;
      continue;
    }
    // This relies on ParseCsv having stored each cell as a string.
    const std::string cell = it->get<std::string>();
    if (IsText(key)) {
      // A row's texts are its own, empty ones included, unless it gives them as pairs (and a
      // text beside pairs is refused by the settings table as two ways of giving texts).
      if (!givesPairs || !Trim(cell).empty()) {
        (*layer)[key] = cell;
      }
      continue;
    }
    if (Trim(cell).empty()) continue;  // the shared value
    (*layer)[key] = CellValue(*def, cell);
  }
  return Status::Ok();
}

// The row is applied to a copy of the shared settings, and *settings is written only once
// everything has passed, so a refused row leaves it as it was. The output may already be filled by
// then.
Status RowSettings(const BatchTable &table, const BatchRow &row, const Settings &shared, Settings *settings,
                   std::string *output) {
  json layer;
  Status status = RowLayer(table, row, &layer, output);
  if (!status.ok()) return status;
  const std::string where = table.name + " row " + std::to_string(row.number);
  Settings next = shared;
  status = ApplySettingsLayer(layer, where, false, &next);
  if (status.ok()) {
    // The check runs on the merged result, since a row's value can be fine alone yet not fit the
    // shared ones.
    status = CheckSettings(next);
    if (!status.ok()) status.message = where + ": " + status.message;
  }
  if (!status.ok()) return status;
  *settings = std::move(next);
  return Status::Ok();
}

// Splits the pattern into literal and field pieces, checking fields against the table's columns so
// that an unknown one is refused once, before any name is made. An empty pattern parses well and
// merely leaves given_ false.
Status OutputPattern::Parse(const std::string &pattern, const BatchTable &table, OutputPattern *out) {
  *out = OutputPattern{};
  out->text_ = pattern;
  out->given_ = !pattern.empty();
  if (pattern.find('\0') != std::string::npos) return Refused("the output pattern holds a zero byte");
  std::string literal;
  size_t firstField = std::string::npos;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // Doubled braces are handled before single ones; otherwise "{{" would open a field.
    if ((c == '{' || c == '}') && i + 1 < pattern.size() && pattern[i + 1] == c) {
      literal += c;
      ++i;
      continue;
    }
    if (c == '}') return Refused("the output pattern " + pattern + " has a } that closes nothing (write }} for a brace)");
    if (c != '{') {
      literal += c;
      continue;
    }
    const size_t close = pattern.find('}', i);
    if (close == std::string::npos) {
      return Refused("the output pattern " + pattern + " has a { that never closes (write {{ for a brace)");
    }
    if (firstField == std::string::npos) firstField = i;
    std::string inside = pattern.substr(i + 1, close - i - 1);
    Piece field;
    field.field = true;
    const size_t colon = inside.find(':');
    if (colon != std::string::npos) {
      const std::string padding = inside.substr(colon + 1);
      inside = inside.substr(0, colon);
      // A false digits also covers empty padding, so the tests on padding[0] and padding[1] below
      // never read past the text.
      const bool digits = !padding.empty() && padding.size() <= 2 && padding.find_first_not_of("0123456789") == std::string::npos;
      // What is left is a 0 and one digit from 1 to 9: {row:04} gives width 4, while {row:4},
      // {row:00} and {row:012} are refused.
      if (inside != "row" || !digits || padding[0] != '0' || padding.size() != 2 || padding[1] == '0') {
        return Refused("the output pattern " + pattern + ": {" + inside + ":" + padding +
                       "} is not understood; only the row number takes a width, as {row:04}");
      }
      field.width = padding[1] - '0';
    }
    if (inside != "row" && !table.HasColumn(inside)) {
      std::string columns;
      for (const std::string &col : table.columns) columns += (columns.empty() ? "" : ", ") + col;
      return Refused("the output pattern " + pattern + " names the column {" + inside + "}, which " + table.name +
                     " does not have (its columns: " + columns + "; and {row})");
    }
    if (!literal.empty()) out->pieces_.push_back(Piece{false, literal, 0});
    literal.clear();
    field.text = inside;
    out->pieces_.push_back(field);
    i = close;
  }
  if (!literal.empty()) out->pieces_.push_back(Piece{false, literal, 0});
  // Only the pattern's own text can make the output a numbered sequence; a % that comes from a
  // cell does not.
  for (const Piece &p : out->pieces_) {
    if (!p.field && p.text.find('%') != std::string::npos) out->sequence_ = true;
  }
  if (out->given_) {
    // The folder is what the pattern fixes before its first field.
    const std::string fixed = pattern.substr(0, firstField == std::string::npos ? pattern.size() : firstField);
    // For "out/a-{row}/x.mp4" the fixed part is "out/a-" and the folder "out"; for "{title}.mp4"
    // nothing is fixed and the folder is ".".
    const size_t slash = fixed.rfind('/');
    out->folder_ = slash == std::string::npos ? "." : slash == 0 ? "/" : fixed.substr(0, slash);
  }
  return Status::Ok();
}

// The row's own output wins over the pattern but is still placed in the pattern's folder. *name is
// set only when the result passes the folder check.
Status OutputPattern::Fill(const BatchRow &row, const std::string &ownOutput, std::string *name) const {
  const std::string where = "row " + std::to_string(row.number);
  std::string filled;
  if (!ownOutput.empty()) {
    if (ownOutput.find('\0') != std::string::npos) return Refused(where + ": its output holds a zero byte");
    filled = folder_ == "." ? ownOutput : folder_ + "/" + ownOutput;
    // An absolute name is not put under the folder; the check at the end decides whether it lies
    // inside.
    if (!ownOutput.empty() && ownOutput[0] == '/') filled = ownOutput;
  } else if (!given_) {
    return Refused(where + " names no output: give -o PATTERN or an \"output\" column");
  } else {
    for (const Piece &p : pieces_) {
      if (!p.field) {
        filled += p.text;
        continue;
      }
      std::string value;
      if (p.text == "row") {
        value = std::to_string(row.number);
        // The width is a minimum: with {row:04}, row 7 gives 0007 and row 12345 stays 12345.
        if (static_cast<int>(value.size()) < p.width) value.insert(0, static_cast<size_t>(p.width) - value.size(), '0');
      } else {
        const auto cell = row.cells.find(p.text);
        // Happens with JSON Lines, where the column may come from another row.
        if (cell == row.cells.end()) return Refused(where + " has no " + Quoted(p.text) + " for the output name");
        if (cell->is_string()) value = cell->get<std::string>();
        else if (cell->is_number_integer() || cell->is_number_unsigned() || cell->is_boolean()) value = cell->dump();
        else if (cell->is_number()) value = cell->dump();
        else return Refused(where + ": its " + Quoted(p.text) + " cannot stand in a file name");
        if (value.find('\0') != std::string::npos) return Refused(where + ": its " + Quoted(p.text) + " holds a zero byte");
        if (Trim(value).empty()) return Refused(where + ": its " + Quoted(p.text) + " is empty, so it names no file");
      }
      // In a sequence name % introduces the frame number, so one from a cell is doubled to stay
      // literal: "50%" becomes "50%%".
      if (sequence_) {
        std::string doubled;
        for (char c : value) doubled += c == '%' ? std::string("%%") : std::string(1, c);
        value = doubled;
      }
      filled += value;
    }
  }
  std::string normal;
  // Cells may hold slashes or "..", so the check has to run on the filled name and not on the
  // pattern. The normalized form is not needed here.
  Status status = CheckInsideFolder(folder_, filled, &normal);
  if (!status.ok()) return Refused(where + ": " + status.message);
  *name = filled;
  return Status::Ok();
}

// Compares the paths as text, without touching the disk, so neither has to exist yet. *normal
// gives one spelling for names that differ only in form: "out/./a.mp4" and "out/a.mp4" both become
// "out/a.mp4".
Status CheckInsideFolder(const std::string &folder, const std::string &name, std::string *normal) {
  namespace fs = std::filesystem;
  if (name.empty() || name.back() == '/') return Refused("the output " + Quoted(name) + " names no file");
  const fs::path base = fs::path(folder).lexically_normal();
  const fs::path path = fs::path(name).lexically_normal();
  // For folder "out", "out/a/../b.mp4" gives "b.mp4" and is accepted, while "out/../b.mp4" gives
  // "../b.mp4" and is refused. A result of "." is the folder itself.
  const fs::path relative = path.lexically_relative(base);
  bool inside = !relative.empty() && relative != ".";
  for (const auto &part : relative) {
    if (part == "..") inside = false;
  }
  if (fs::path(name).is_absolute() != fs::path(folder).is_absolute()) inside = false;
  if (!inside) {
    return Refused("the output " + name + " lies outside the output folder " + folder);
  }
  *normal = path.string();
  return Status::Ok();
}

Status ParseShard(const std::string &text, Shard *shard) {
  const size_t slash = text.find('/');
  auto whole = [](const std::string &s, int64_t *v) {
    // Nine digits at most keeps strtoll far from overflow, and allowing digits alone shuts out
    // signs, spaces and a second slash.
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    *v = std::strtoll(s.c_str(), nullptr, 10);
    return true;
  };
  int64_t index = 0, count = 0;
  if (slash == std::string::npos || !whole(text.substr(0, slash), &index) || !whole(text.substr(slash + 1), &count)) {
    return Refused("--shard takes I/N, such as 0/4 (shard I of N, I from 0), not \"" + text + "\"");
  }
  if (count < 1) return Refused("--shard " + text + ": N must be 1 or more");
  if (index >= count) {
    return Refused("--shard " + text + ": I must be from 0 to " + std::to_string(count - 1));
  }
  shard->index = index;
  shard->count = count;
  return Status::Ok();
}

}  // namespace titlefx::studio

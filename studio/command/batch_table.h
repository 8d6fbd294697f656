/*
 * batch_table.h: the table a batch renders, and the names of its outputs.
 *
 * A table is CSV (its first row the columns: keys of the settings table, plus `output`) or JSON
 * Lines (one object a line, the same keys). Rows are numbered from 1 as people count them (the
 * first row under a CSV header, the first object of a JSON Lines file), and that number is what
 * messages and `{row}` show; shards take rows by their index from 0 (number - 1).
 *
 * Each row becomes a settings layer over the shared settings (flags and --project). CSV cells are
 * text; they are read as the setting's kind wants (numbers, true/false, a JSON list of pairs). An
 * empty CSV cell leaves the shared value, except the texts: as in any settings layer, a row that
 * gives a title or a subtitle gives all its texts (a title-only table has no subtitles), an empty
 * cell being an empty text.
 *
 * The output pattern names each row's file: `{column}` is that row's value, `{row}` or
 * `{row:04}` its number (zero-padded to 4), `{{` and `}}` are braces. The output folder is the
 * pattern's folder before its first brace (the current folder without a pattern); a row's own
 * `output` is a name inside that folder. No name may lead out of the folder.
 */
#ifndef TITLEFX_STUDIO_BATCH_TABLE_H
#define TITLEFX_STUDIO_BATCH_TABLE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "studio/hosting/text_file.h"
#include "studio/hosting/settings.h"
#include "studio/hosting/status.h"

namespace titlefx::studio {

struct BatchRow {
  int number = 0;  // from 1
  int line = 0;    // where the row starts in the file, from 1
  nlohmann::json cells = nlohmann::json::object();  // column -> value (text for CSV)
};

struct BatchTable {
  std::string name;  // the file, as messages show it
  bool csv = true;
  std::vector<std::string> columns;  // in order of first appearance
  std::vector<BatchRow> rows;
  bool HasColumn(const std::string &column) const;
};

// The most a table may hold.
constexpr size_t kMaxTableBytes = kBatchTableRule.maxBytes;
constexpr size_t kMaxTableRows = 1000000;

// Reads a table file (a regular file of at most kMaxTableBytes; devices and pipes are refused)
// and parses it. Refusals come back as kHostParamError, in one line.
Status ReadBatchTable(const std::string &path, BatchTable *table);
// Parses a table's text: JSON Lines for a .jsonl or .ndjson name or a text that opens with '{',
// CSV otherwise. `name` is used in messages and to tell the format.
Status ParseBatchTable(const std::string &name, const std::string &text, BatchTable *table);

// The row as a settings layer (keys of the settings table), and its own output name (empty when
// it names none).
Status RowLayer(const BatchTable &table, const BatchRow &row, nlohmann::json *layer, std::string *output);

// The row's settings: `shared` with the row's layer applied and every setting checked. Messages
// name the table and the row ("names.csv row 3: \"style\" must be from 1 to 8 (got 9)").
Status RowSettings(const BatchTable &table, const BatchRow &row, const Settings &shared,
                   Settings *settings, std::string *output);

class OutputPattern {
 public:
  // Parses a pattern against the table's columns; an unknown column is refused.
  static Status Parse(const std::string &pattern, const BatchTable &table, OutputPattern *out);

  const std::string &text() const { return text_; }
  // The folder every output must stay in ("out" for "out/{title}.mov", "." for "{row}.png").
  const std::string &folder() const { return folder_; }
  // Whether the name is a numbered PNG sequence (a % in the pattern's own text): values filled
  // in then have their % doubled, so that only the pattern's %04d numbers frames.
  bool sequence() const { return sequence_; }

  // The row's output: the pattern filled in, or the row's own `output` inside the folder.
  Status Fill(const BatchRow &row, const std::string &ownOutput, std::string *name) const;

 private:
  struct Piece {
    bool field = false;
    std::string text;  // literal text, or the column
    int width = 0;     // {row:0N}: at least N digits
  };
  std::string text_;
  std::string folder_ = ".";
  bool sequence_ = false;
  bool given_ = false;
  std::vector<Piece> pieces_;
};

// Refuses `name` unless, spelled lexically normal, it lies inside `folder`; answers that
// spelling.
Status CheckInsideFolder(const std::string &folder, const std::string &name, std::string *normal);

struct Shard {
  int64_t index = 0;
  int64_t count = 1;
  bool Takes(const BatchRow &row) const { return (row.number - 1) % count == index; }
};

// "I/N": N from 1, I from 0 to N - 1.
Status ParseShard(const std::string &text, Shard *shard);

}  // namespace titlefx::studio

#endif

// A batch's table, its rows as settings, the names its pattern makes, and shards.
#include "studio/command/batch_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace titlefx::studio {
namespace {

using nlohmann::json;

// Follows a batch table from its text to the settings, output name and shard of each row, without
// rendering anything. Parsed turns text into the table that the later steps read: RowSettings lays
// one row over the shared settings, while OutputPattern::Parse checks a pattern against the
// table's columns before Fill makes a row's name from it. Refusals come back as a Status and are
// checked by a telling part of the message. Parsed notes a failure and still returns its table, so
// it is meant for text that should be readable.
BatchTable Parsed(const std::string &name, const std::string &text) {
  BatchTable table;
  Status status = ParseBatchTable(name, text, &table);
  EXPECT_TRUE(status.ok()) << status.message;
  return table;
}

// One text joins the awkward cases: a byte order mark, blanks around a header name, both kinds of
// line ending, doubled quotes, a comma and a line break inside quotes, and a last line without an
// ending.
TEST(BatchTableTest, CsvFieldsRowsAndLines) {
  const BatchTable table = Parsed("names.csv",
                                  "\xEF\xBB\xBFtitle, subtitle ,style\r\n"
                                  "\"Lovelace, Ada\",\"She said \"\"hello\"\"\",4\r\n"
                                  "\n"
                                  "\"Two\nlines\",,6\n"
                                  "Turing,Computer scientist,2");
  EXPECT_TRUE(table.csv);
  EXPECT_EQ(table.columns, (std::vector<std::string>{"title", "subtitle", "style"}));
  ASSERT_EQ(table.rows.size(), 3u);
  EXPECT_EQ(table.rows[0].cells["title"], "Lovelace, Ada");
  EXPECT_EQ(table.rows[0].cells["subtitle"], "She said \"hello\"");
  EXPECT_EQ(table.rows[1].cells["title"], "Two\nlines");
  EXPECT_EQ(table.rows[1].cells["subtitle"], "");
  EXPECT_EQ(table.rows[2].cells["subtitle"], "Computer scientist");
  const int numbers[] = {1, 2, 3}, lines[] = {2, 4, 6};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(table.rows[i].number, numbers[i]);
    EXPECT_EQ(table.rows[i].line, lines[i]);
  }
}

// Values keep their JSON types, so the style compares equal to the number 4, not to a text.
TEST(BatchTableTest, JsonLinesRowsKeepTheirTypes) {
  const BatchTable table = Parsed("names.jsonl",
                                  "{\"title\": \"Ada\", \"style\": 4}\n\n"
                                  "{\"title\": \"Alan\", \"tv-safe\": true, \"output\": \"alan.mov\"}\r\n");
  EXPECT_FALSE(table.csv);
  // Columns are gathered over all rows in the order first met, and the keys within an object come
  // sorted. The first row gives style and title, the second adds output and tv-safe.
  EXPECT_EQ(table.columns, (std::vector<std::string>{"style", "title", "output", "tv-safe"}));
  ASSERT_EQ(table.rows.size(), 2u);
  EXPECT_EQ(table.rows[0].cells["style"], 4);
  EXPECT_EQ(table.rows[1].cells["tv-safe"], true);
  EXPECT_EQ(table.rows[1].number, 2);
  // The blank line between the objects counts as a line but not as a row.
  EXPECT_EQ(table.rows[1].line, 3);
  // Told apart by content where the name says nothing.
  EXPECT_FALSE(Parsed("names.txt", "  {\"title\": \"Ada\"}\n").csv);
  // Neither text has a telling extension. The JSON one above begins with blanks, so the choice has
  // to look past them to the brace.
  EXPECT_TRUE(Parsed("names.txt", "title\nAda\n").csv);
}

// Messages place the fault by line, row or column, whichever can be named at that stage.
TEST(BatchTableTest, TablesThatCannotBeReadAreRefusedInOneLine) {
  struct Case {
    const char *name;
    // A std::string and not a plain pointer, because the binary case holds a zero byte: its
    // explicit length of 9 keeps the three bytes after the line break.
    std::string text;
    const char *message;
  } cases[] = {
      {"t.csv", "", "t.csv is empty: it holds no header and no rows"},
      {"t.csv", "\n\n", "t.csv is empty: it holds no header and no rows"},
      {"t.csv", "title,style\n", "t.csv is empty: it holds no rows to render"},
      {"t.jsonl", "\n", "t.jsonl is empty: it holds no rows to render"},
      {"t.csv", std::string("title\n\0\x01\x02", 9), "t.csv is not CSV or JSON Lines: it holds binary data"},
      {"t.json", "[{\"title\": \"a\"}]", "it holds a JSON list; write one object a line"},
      {"t.csv", "title\n\"never closed\n", "t.csv is not CSV: the quoted field that opens on line 2 never closes"},
      {"t.csv", "title\n\"a\"b\n", "t.csv is not CSV: line 2 has text after a closing quote"},
      {"t.csv", "title,style\nAda\n", "line 2 (row 1) has 1 fields, the header 2"},
      {"t.csv", "title,colour\nAda,#FFFFFF\n", "t.csv column 2: \"colour\" is no setting"},
      {"t.csv", "title,,style\n", "t.csv column 2 has no name in the header"},
      {"t.csv", "title,title\nA,B\n", "t.csv column 2: \"title\" is a column twice"},
      {"t.jsonl", "{\"title\": \"a\"}\n[1]\n", "t.jsonl is not JSON Lines: line 2 is not an object"},
      {"t.jsonl", "{\"title\": \"a\"}\n{\"title\": \n", "t.jsonl is not JSON Lines: t.jsonl line 2"},
      {"t.jsonl", "{\"title\": \"a\"}\n{\"titel\": \"b\"}\n", "t.jsonl row 2: \"titel\" is no setting"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    BatchTable table;
    Status status = ParseBatchTable(c.name, c.text, &table);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.code, kHostParamError);
    EXPECT_NE(status.message.find(c.message), std::string::npos) << status.message;
    // The message itself holds no line break, even where it passes on a JSON parser's complaint or
    // the faulty field spans lines.
    EXPECT_EQ(status.message.find('\n'), std::string::npos) << status.message;
  }
}

// /dev/null reads as empty, so without a look at the kind of file it would be refused for having
// no rows, which would mislead the user.
TEST(BatchTableTest, ReadingRefusesWhatIsNoRegularFile) {
  BatchTable table;
  Status status = ReadBatchTable("/dev/null", &table);
  EXPECT_NE(status.message.find("/dev/null: it is a character device, not a file"), std::string::npos) << status.message;
  status = ReadBatchTable("/", &table);
  EXPECT_NE(status.message.find("it is a folder"), std::string::npos) << status.message;
  status = ReadBatchTable("/nonexistent/names.csv", &table);
  EXPECT_NE(status.message.find("cannot read the table /nonexistent/names.csv"), std::string::npos) << status.message;
}

// Shared settings fill what a row leaves open, and both rows use the same result objects, so what
// the first row set must not linger in the second.
TEST(BatchTableTest, CsvCellsBecomeSettingsOverTheSharedOnes) {
  Settings shared;
  // A title and a subtitle that must not show through: the table has no subtitle column, and a
  // row's own title still clears the shared subtitle.
  shared.pairs = {{"Shared title", "Shared subtitle"}};
  shared.fontSize = 0.25f;
  const BatchTable table = Parsed("t.csv",
                                  "title,style,tv-safe,color,font-size,pairs\n"
                                  "Ada,4,yes,#FF0000,,\n"
                                  ",6,0,,0.75,\"[[\"\"A\"\",\"\"B\"\"],[\"\"C\"\",\"\"D\"\"]]\"\n");
  Settings s;
  std::string output;
  Status status = RowSettings(table, table.rows[0], shared, &s, &output);
  ASSERT_TRUE(status.ok()) << status.message;
  EXPECT_EQ(s.style, 4);
  EXPECT_TRUE(s.tvSafe);
  EXPECT_EQ(FormatColor(s.color), "#FF0000");
  EXPECT_FLOAT_EQ(s.fontSize, 0.25f);  // an empty cell keeps the shared value
  ASSERT_EQ(s.pairs.size(), 1u);
  EXPECT_EQ(s.pairs[0].title, "Ada");
  EXPECT_EQ(s.pairs[0].subtitle, "");  // a row's texts replace the shared ones whole
  EXPECT_TRUE(output.empty());

  // The second row turns tv-safe off again with 0, where the first had yes, and its two pairs
  // replace the single one left in s instead of joining it.
  status = RowSettings(table, table.rows[1], shared, &s, &output);
  ASSERT_TRUE(status.ok()) << status.message;
  EXPECT_FALSE(s.tvSafe);
  EXPECT_FLOAT_EQ(s.fontSize, 0.75f);
  ASSERT_EQ(s.pairs.size(), 2u);  // the row gives its texts as pairs; its empty title is no text
  EXPECT_EQ(s.pairs[1].subtitle, "D");
}

// These tables all parse; the fault lies in a value and comes to light when the row is turned into
// settings.
TEST(BatchTableTest, ARowsRefusedValueNamesTheTableTheRowAndTheColumn) {
  struct Case {
    std::string table;
    const char *message;
  } cases[] = {
      {"title,style\nAda,9\n", "t.csv row 1: \"style\" must be from 1 to 8 (got 9)"},
      {"title,speed\nAda,fast\n", "t.csv row 1: \"speed\" expects a number, not \"fast\""},
      {"title,tv-safe\nAda,maybe\n", "t.csv row 1: \"tv-safe\" expects true or false, not \"maybe\""},
      {"title,color\nAda,red\n", "t.csv row 1: \"color\": a colour is #RRGGBB, not \"red\""},
      {"title,subtitle\n,\n", "t.csv row 1: every title and subtitle is empty"},
      {"title,pairs\nAda,\"[[\"\"A\"\",\"\"B\"\"]]\"\n", "t.csv row 1: give the texts either as"},
      {"title,size\nAda,10x10\n", "t.csv row 1: \"size\": width and height must each be from 16 to 8192"},
  };
  // The pairs case differs from the accepted row of the test above in its filled title: texts may
  // come as title and subtitle or as pairs, not both.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    const BatchTable table = Parsed("t.csv", c.table);
    Settings s;
    std::string output;
    Status status = RowSettings(table, table.rows[0], Settings{}, &s, &output);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.message.find(c.message), std::string::npos) << status.message;
  }
}

// The folder is the limit for whatever a row supplies, be it a column's value or its own output
// name. Slashes inside a value are allowed as long as the path stays within: a/b gives
// out/a/b.mov.
TEST(BatchTableTest, PatternsNameEachRowInsideTheOutputFolder) {
  const BatchTable table = Parsed("t.jsonl",
                                  "{\"title\": \"Ada\", \"style\": 4}\n{\"title\": \"../../etc/passwd\"}\n"
                                  "{\"title\": \"100%\"}\n{\"title\": \"  \"}\n{\"title\": \"a/b\"}\n"
                                  "{\"pairs\": [[\"a\", \"b\"]]}\n");
  // A non-empty own name takes the pattern's place but is still put in the pattern's folder:
  // special.mov becomes out/special.mov. With an empty pattern it stands as given. In a numbered
  // pattern a percent sign from a value is doubled, so 100% cannot be taken for part of the %04d
  // that follows.
  struct Case {
    const char *pattern;
    int row;  // index into the table
    const char *own;
    const char *name;     // expected, or null for a refusal
    const char *message;  // part of the refusal
  } cases[] = {
      {"out/{row:04}.mov", 0, "", "out/0001.mov", nullptr},
      {"out/{row}-{title}.png", 0, "", "out/1-Ada.png", nullptr},
      {"out/{style}/{{x}}.png", 0, "", "out/4/{x}.png", nullptr},
      {"{title}.mov", 0, "", "Ada.mov", nullptr},
      {"out/{title}.mov", 4, "", "out/a/b.mov", nullptr},
      {"out/{title}%04d.png", 2, "", "out/100%%%04d.png", nullptr},
      {"out/{row}.mov", 0, "special.mov", "out/special.mov", nullptr},
      {"", 0, "own/name.mov", "own/name.mov", nullptr},
      {"out/{title}.mov", 1, "", nullptr, "row 2: the output out/../../etc/passwd.mov lies outside the output folder out"},
      {"out/{row}.mov", 0, "../elsewhere.mov", nullptr, "lies outside the output folder out"},
      {"out/{row}.mov", 0, "/tmp/x.mov", nullptr, "lies outside the output folder out"},
      {"out/x{row}/../../y{row}.mov", 0, "", nullptr, "lies outside the output folder out"},
      {"out/{title}.mov", 3, "", nullptr, "row 4: its \"title\" is empty, so it names no file"},
      {"out/{style}.mov", 1, "", nullptr, "row 2 has no \"style\" for the output name"},
      {"out/{pairs}.mov", 5, "", nullptr, "row 6: its \"pairs\" cannot stand in a file name"},
      {"", 0, "", nullptr, "row 1 names no output: give -o PATTERN or an \"output\" column"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " row " + std::to_string(c.row + 1));
    OutputPattern pattern;
    Status status = OutputPattern::Parse(c.pattern, table, &pattern);
    // Parsing succeeds for all of these, even where the row lacks the column: a column counts as
    // known once any row has it, so the gap shows only when that row is filled in.
    ASSERT_TRUE(status.ok()) << status.message;
    std::string name;
    status = pattern.Fill(table.rows[c.row], c.own, &name);
    if (c.name != nullptr) {
      ASSERT_TRUE(status.ok()) << status.message;
      EXPECT_EQ(name, c.name);
    } else {
      ASSERT_FALSE(status.ok()) << name;
      EXPECT_NE(status.message.find(c.message), std::string::npos) << status.message;
    }
  }
}

// Faults in the pattern itself are found without looking at a row. A width needs its leading zero,
// so {row:4} is refused where {row:04} is accepted.
TEST(BatchTableTest, PatternsThatCannotBeReadAreRefused) {
  const BatchTable table = Parsed("t.csv", "title\nAda\n");
  struct Case {
    const char *pattern;
    const char *message;
  } cases[] = {
      {"out/{name}.mov", "names the column {name}, which t.csv does not have (its columns: title; and {row})"},
      {"out/{row:4}.mov", "{row:4} is not understood; only the row number takes a width"},
      {"out/{title:04}.mov", "{title:04} is not understood"},
      {"out/{row.mov", "has a { that never closes"},
      {"out/row}.mov", "has a } that closes nothing"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.pattern);
    OutputPattern pattern;
    Status status = OutputPattern::Parse(c.pattern, table, &pattern);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.message.find(c.message), std::string::npos) << status.message;
  }
  // The folder is the fixed part of the path before the first placeholder, cut at its last slash:
  // /srv/out/t{row}.mov gives /srv/out, without the t. With no slash there it is the current
  // folder.
  OutputPattern pattern;
  ASSERT_TRUE(OutputPattern::Parse("renders/2024/{title}/x.mov", table, &pattern).ok());
  EXPECT_EQ(pattern.folder(), "renders/2024");
  ASSERT_TRUE(OutputPattern::Parse("/srv/out/t{row}.mov", table, &pattern).ok());
  EXPECT_EQ(pattern.folder(), "/srv/out");
  ASSERT_TRUE(OutputPattern::Parse("{row}.mov", table, &pattern).ok());
  EXPECT_EQ(pattern.folder(), ".");
}

// Checks how I/N is read, then that the shards of one N cover the rows exactly.
TEST(BatchTableTest, ShardsSplitTheRowsWithNothingLeftOrTakenTwice) {
  struct Case {
    const char *text;
    // Compared for accepted texts; the zeros in the refused cases are fillers. Indexes start at 0,
    // so 3/4 is the last of four shards and 4/4 is out of range.
    int64_t index, count;
    const char *message;
  } cases[] = {
      {"0/1", 0, 1, nullptr},  {"3/4", 3, 4, nullptr},
      {"4/4", 0, 0, "--shard 4/4: I must be from 0 to 3"},
      {"0/0", 0, 0, "--shard 0/0: N must be 1 or more"},
      {"-1/4", 0, 0, "--shard takes I/N"},
      {"1", 0, 0, "--shard takes I/N"},
      {"a/b", 0, 0, "--shard takes I/N"},
      {"1/99999999999", 0, 0, "--shard takes I/N"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    Shard shard;
    Status status = ParseShard(c.text, &shard);
    if (c.message == nullptr) {
      ASSERT_TRUE(status.ok()) << status.message;
      EXPECT_EQ(shard.index, c.index);
      EXPECT_EQ(shard.count, c.count);
    } else {
      EXPECT_NE(status.message.find(c.message), std::string::npos) << status.message;
    }
  }
  for (int64_t count = 1; count <= 5; ++count) {
    // A multiset keeps repeats, so a row taken by two shards adds to the total. The size alone
    // could hide one row taken twice and another missed, hence the second count of distinct
    // numbers; both being 23 means each row was taken once.
    std::multiset<int> taken;
    for (int64_t index = 0; index < count; ++index) {
      // 23 rows do not divide evenly by 2, 3, 4 or 5, so shards of unequal size are covered as
      // well.
      for (int number = 1; number <= 23; ++number) {
        BatchRow row;
        row.number = number;
        if (Shard{index, count}.Takes(row)) taken.insert(number);
      }
    }
    EXPECT_EQ(taken.size(), 23u);
    EXPECT_EQ(std::set<int>(taken.begin(), taken.end()).size(), 23u);
  }
  // Row numbers start at 1 and shard indexes at 0; this pins the offset, which the counts above
  // would not notice if it shifted.
  BatchRow first;
  first.number = 1;
  EXPECT_TRUE((Shard{0, 4}.Takes(first)));  // the first row has index 0
}

}  // namespace
}  // namespace titlefx::studio

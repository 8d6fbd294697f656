// `titlefx batch` as a user runs it: real bundle (or the stand-in that fails on request), real
// files, outputs compared with what render and thumbnail write for the same settings.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/studio/support/png_reader.h"
#include "tests/studio/support/programs.h"
#include "tests/studio/support/test_files.h"

namespace titlefx::studio {
namespace {

using testing::ListDir;
using testing::ReadAll;

// Runs the batch command as a child process in a temporary folder made for each test, and judges
// it by its exit status, its error text and the files it leaves. A test writes a table, starts the
// command on it, and compares the outputs with those of render or thumbnail, of an earlier run, or
// with a list of expected names. Start sends a program's error output to one file in that folder,
// and Finish waits for the program and reads the file back, so one program must be finished before
// the next starts.
struct Outcome {
  // Stays -1 until Finish stores a result, so an Outcome never filled in cannot pass for a
  // success.
  int exitCode = -1;
  std::string err;
};

// Tables, error text and lone renders lie in dir_, batch outputs in out_ below it, so that
// Outputs() can be compared with an exact list.
class BatchCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X's in place.
    char name[] = "/tmp/titlefx_batch_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    out_ = dir_ + "/out";
    mkdir(out_.c_str(), 0755);
  }
  void TearDown() override { Remove(dir_); }

  // Deletes a tree from the leaves up, because rmdir takes only an empty folder. lstat does not
  // follow links: a symbolic link is removed itself and what it points to stays. A path that does
  // not exist is passed over.
  static void Remove(const std::string &path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return;
    if (S_ISDIR(info.st_mode)) {
      for (const auto &n : ListDir(path)) Remove(path + "/" + n);
      rmdir(path.c_str());
    } else {
      std::remove(path.c_str());
    }
  }

  // Starts the command (or, with `program`, another), in `folder` when one is given; its
  // standard output goes to `out`.
  pid_t Start(std::vector<std::string> args, const std::string &folder = "", const char *program = TITLEFX_COMMAND,
              const std::string &out = "/dev/null") {
    // The program's name becomes the first argument. `args` is a copy, so the caller's list can
    // serve for another run.
    args.insert(args.begin(), program);
    return testing::StartProgram(args, out, dir_ + "/stderr", folder);
  }
  // Waits before reading, so that the error text is complete.
  Outcome Finish(pid_t pid) {
    Outcome run;
    run.exitCode = testing::WaitForProgram(pid);
    run.err = ReadAll(dir_ + "/stderr");
    return run;
  }
  Outcome Titlefx(const std::vector<std::string> &args, const std::string &folder = "") {
    return Finish(Start(args, folder));
  }

  // The checksums of a video's decoded frames, as FFmpeg's own ffmpeg gives them.
  std::string FrameSums(const std::string &video) {
    const std::string sums = dir_ + "/framemd5";
    Outcome run = Finish(Start({"-v", "error", "-i", video, "-f", "framemd5", "-"}, "", "ffmpeg", sums));
    // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function returning a
    // string cannot do.
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::string text = ReadAll(sums);
    std::remove(sums.c_str());
    return text;
  }

  // The stream is a temporary, closed at the end of its statement, so the file is complete before
  // a command is given its path. `name` may reach into a folder that exists, as "out/1.png" does.
  std::string Write(const std::string &name, const std::string &text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  // The output folder's files, without the temporary files a finished batch never leaves.
  std::vector<std::string> Outputs() { return ListDir(out_); }

  std::string dir_, out_;
};

// Given to the batch and to the lone run alike: the byte comparisons hold only while both sides
// get the same settings.
const std::vector<std::string> kSmall = {"--size", "96x54", "--speed", "0", "--hang", "0"};

// Works on a copy of `args`, so one list can be run as it is and then again with, say, --resume
// added.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string> &more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST_F(BatchCommandTest, EveryRowEqualsTheSameTitleRenderedAlone) {
  // The second row holds a comma inside quotes and an empty color cell. Its lone counterpart below
  // passes no --color at all, so an empty cell has to mean the same as a setting not given.
  const std::string table = Write("names.csv",
                                  "title,subtitle,style,color\n"
                                  "Ada Lovelace,Mathematician,4,#FFCC00\n"
                                  "Alan Turing,\"Computer scientist, logician\",6,\n"
                                  "Grace Hopper,Rear admiral,2,#00FF00\n");
  Outcome run = Titlefx(With({"batch", table, "-o", out_ + "/{row:02}.png", "--shadow", "#FF0000"}, kSmall));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("3 rows, 3 done, 0 skipped, 0 failed"), std::string::npos) << run.err;
  EXPECT_EQ(Outputs(), (std::vector<std::string>{"01.png", "02.png", "03.png"}));
  // In the table's order: entry i is compared with the output of row i + 1, so entry 0 goes with
  // 01.png.
  const std::vector<std::vector<std::string>> alone = {
      {"--title", "Ada Lovelace", "--subtitle", "Mathematician", "--style", "4", "--color", "#FFCC00"},
      {"--title", "Alan Turing", "--subtitle", "Computer scientist, logician", "--style", "6"},
      {"--title", "Grace Hopper", "--subtitle", "Rear admiral", "--style", "2", "--color", "#00FF00"},
  };
  for (size_t i = 0; i < alone.size(); ++i) {
    SCOPED_TRACE(alone[i][1]);
    const std::string still = dir_ + "/alone.png";
    Outcome one = Titlefx(With(With({"thumbnail", "-q", "-o", still, "--shadow", "#FF0000"}, alone[i]), kSmall));
    ASSERT_EQ(one.exitCode, 0) << one.err;
    // Compared inside EXPECT_TRUE, so a mismatch does not print the bytes of two PNGs.
    EXPECT_TRUE(ReadAll(out_ + "/0" + std::to_string(i + 1) + ".png") == ReadAll(still));
  }
  // One row at a time, over nothing as over black: each still is drawn in the frame buffer the
  // still before it used, and still equals its title rendered alone.
  for (const char *over : {"--over-black", "--transparent"}) {
    SCOPED_TRACE(over);
    // The stills of the pass before go first, so that none of them can stand in for one this pass
    // failed to write.
    for (const auto &n : Outputs()) std::remove((out_ + "/" + n).c_str());
    run = Titlefx(With({"batch", table, "-o", out_ + "/{row:02}.png", "--jobs", "1", over}, kSmall));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (size_t i = 0; i < alone.size(); ++i) {
      SCOPED_TRACE(alone[i][1]);
      const std::string still = dir_ + "/alone.png";
      Outcome one = Titlefx(With(With({"thumbnail", "-q", "-o", still, over}, alone[i]), kSmall));
      ASSERT_EQ(one.exitCode, 0) << one.err;
      EXPECT_TRUE(ReadAll(out_ + "/0" + std::to_string(i + 1) + ".png") == ReadAll(still));
    }
  }
  // Video and numbered PNGs: the same frames as render writes.
  const std::string video = Write("one.jsonl", "{\"title\": \"Ada\", \"style\": 5}\n{\"title\": \"Alan\", \"style\": 3}\n");
  // (Lossless, since the encoder's threads, which may shape its choices, differ.)
  run = Titlefx(With({"batch", video, "-o", out_ + "/{title}.mp4", "--crf", "0", "--preset", "ultrafast"}, kSmall));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  run = Titlefx(With({"render", "-q", "-o", dir_ + "/alone.mp4", "--title", "Alan", "--style", "3", "--crf", "0",
                      "--preset", "ultrafast"},
                     kSmall));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string sums = FrameSums(dir_ + "/alone.mp4");
  // framemd5 lists each frame with its stream and then its timestamp. Finding timestamp 29 on
  // stream 0 shows that the listing reaches the thirtieth frame, counted from 0, so the equality
  // below does not compare two empty listings.
  EXPECT_NE(sums.find("0,         29,"), std::string::npos) << sums;
  EXPECT_EQ(FrameSums(out_ + "/Alan.mp4"), sums);
  run = Titlefx(With({"batch", video, "-o", out_ + "/{title}-%03d.png"}, kSmall));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  run = Titlefx(With({"render", "-q", "-o", dir_ + "/alone-%03d.png", "--title", "Ada", "--style", "5"}, kSmall));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  int frames = 0;
  for (const std::string &name : ListDir(dir_)) {
    // alone.png and alone.mp4 lie in the same folder; the dash singles out the numbered frames.
    if (name.rfind("alone-", 0) != 0) continue;
    ++frames;
    // substr(5) drops "alone" and keeps the dash: alone-007.png is compared with Ada-007.png.
    EXPECT_TRUE(ReadAll(out_ + "/Ada" + name.substr(5)) == ReadAll(dir_ + "/" + name)) << name;
  }
  // Without this, a render that wrote no frames would pass, the loop having compared nothing.
  EXPECT_GT(frames, 1);
}

TEST_F(BatchCommandTest, AFailingRowIsToldAndTheOthersGoOn) {
  // The stand-in bundle fails the draw of frame 3 for the title "fail-at-3".
  const std::string table = Write("names.csv", "title,style\nfirst,4\nfail-at-3,4\nthird,9\nfourth,4\n");
  // Two kinds of failure in one run: row 2 breaks while drawing, row 3 has a style out of range.
  // Rows are counted without the header, so "third,9", on the table's fourth line, is row 3. Both
  // leave exit status 1; a refusal of the whole batch gives 2.
  Outcome run = Titlefx(With({"batch", table, "-o", out_ + "/{title}.mp4", "--bundle", TITLEFX_FAKE_BUNDLE,
                              "--preset", "ultrafast"},
                             kSmall));
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_NE(run.err.find("names.csv row 3: \"style\" must be from 1 to 8 (got 9)"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("names.csv row 2 (" + out_ + "/fail-at-3.mp4) failed: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("frame 3 (draw, selector 6): result 3 (error)"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("4 rows, 2 done, 0 skipped, 2 failed"), std::string::npos) << run.err;
  // Nothing of the failed rows, no temporary file, the others whole.
  EXPECT_EQ(Outputs(), (std::vector<std::string>{"first.mp4", "fourth.mp4"}));
}

TEST_F(BatchCommandTest, ResumeSkipsCompleteOutputsAndRedoesTheRest) {
  const std::string table = Write("names.csv", "title\nA\nB\nC\nD\n");
  const std::vector<std::string> args = With({"batch", table, "-o", out_ + "/{title}.png"}, kSmall);
  ASSERT_EQ(Titlefx(args).exitCode, 0);
  const std::string whole = ReadAll(out_ + "/B.png");
  // A is missing and B damaged, C and D are untouched: hence 2 done and 2 skipped.
  std::remove((out_ + "/A.png").c_str());
  truncate((out_ + "/B.png").c_str(), 40);  // cut short, as by a copy that stopped
  struct stat before {};
  ASSERT_EQ(stat((out_ + "/C.png").c_str(), &before), 0);
  // Lets the clock move on, so that a rewrite of C.png would show in its modification time.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Outcome run = Titlefx(With(args, {"--resume"}));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("4 rows, 2 done, 2 skipped, 0 failed"), std::string::npos) << run.err;
  EXPECT_TRUE(ReadAll(out_ + "/B.png") == whole);
  struct stat after {};
  ASSERT_EQ(stat((out_ + "/C.png").c_str(), &after), 0);
  // A file replaced by renaming another over it gets a new inode, and one written in place a new
  // modification time, so the two checks cover both ways.
  EXPECT_EQ(after.st_ino, before.st_ino);  // never rewritten
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(Outputs(), (std::vector<std::string>{"A.png", "B.png", "C.png", "D.png"}));
  // A video cut short is done again; a whole one is skipped.
  const std::vector<std::string> video = With({"batch", table, "-o", out_ + "/{title}.mov", "--preset", "ultrafast"}, kSmall);
  ASSERT_EQ(Titlefx(video).exitCode, 0);
  truncate((out_ + "/A.mov").c_str(), 2000);
  run = Titlefx(With(video, {"--resume"}));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("4 rows, 1 done, 3 skipped, 0 failed"), std::string::npos) << run.err;
}

TEST_F(BatchCommandTest, ShardsTogetherEqualOneRun) {
  std::string text = "title,style\n";
  // Styles run from 2 (row 1) to 8 (row 7), inside the permitted 1 to 8.
  for (int i = 1; i <= 7; ++i) text += "Name " + std::to_string(i) + "," + std::to_string(1 + i % 8) + "\n";
  const std::string table = Write("names.csv", text);
  ASSERT_EQ(Titlefx(With({"batch", table, "-o", out_ + "/{row:03}.png"}, kSmall)).exitCode, 0);
  std::map<std::string, std::string> whole;
  for (const std::string &name : Outputs()) whole[name] = ReadAll(out_ + "/" + name);
  ASSERT_EQ(whole.size(), 7u);
  const std::string sharded = dir_ + "/sharded";
  mkdir(sharded.c_str(), 0755);
  // Rows are dealt out in turn: row r goes to shard (r - 1) % 3, so rows 1, 4 and 7 go to shard 0.
  // The shares are 3, 2 and 2 rows.
  const std::vector<std::vector<std::string>> taken = {{"001.png", "004.png", "007.png"}, {"002.png", "005.png"},
                                                       {"003.png", "006.png"}};
  for (int shard = 0; shard < 3; ++shard) {
    SCOPED_TRACE(shard);
    const std::vector<std::string> before = ListDir(sharded);
    Outcome run = Titlefx(With({"batch", table, "-o", sharded + "/{row:03}.png", "--shard", std::to_string(shard) + "/3"}, kSmall));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("shard " + std::to_string(shard) + "/3: " + std::to_string(taken[shard].size()) + " rows"),
              std::string::npos)
        << run.err;
    // The folder grows by exactly this shard's share, so no shard writes another's rows.
    EXPECT_EQ(ListDir(sharded).size(), before.size() + taken[shard].size());
    for (const std::string &name : taken[shard]) EXPECT_TRUE(ReadAll(sharded + "/" + name) == whole[name]) << name;
  }
  EXPECT_EQ(ListDir(sharded).size(), 7u);
}

TEST_F(BatchCommandTest, BadInputIsRefusedInOneLineAndNothingIsWritten) {
  Write("names.csv", "title,style\nAda,4\nAlan,6\n");
  Write("colour.csv", "title,colour\nAda,#FFFFFF\n");
  Write("empty.csv", "");
  Write("dup.csv", "title,subtitle\nAda,one\nAda,two\n");
  Write("escape.jsonl", "{\"title\": \"Ada\"}\n{\"title\": \"../../x\"}\n");
  Write("list.json", "[{\"title\": \"Ada\"}]\n");
  // Each message is the part of the refusal that must appear. A pattern without a placeholder, as
  // in `-o names.csv`, gives every row the same name and is refused as a clash, which also keeps
  // the table from being overwritten.
  struct Case {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {{"colour.csv", "-o", "out/{row}.png"}, "colour.csv column 2: \"colour\" is no setting"},
      {{"empty.csv", "-o", "out/{row}.png"}, "empty.csv is empty"},
      {{"list.json", "-o", "out/{row}.png"}, "list.json is not CSV or JSON Lines"},
      {{"missing.csv", "-o", "out/{row}.png"}, "cannot read the table missing.csv"},
      {{"names.csv", "-o", "out/{name}.png"}, "names the column {name}, which names.csv does not have"},
      {{"dup.csv", "-o", "out/{title}.png"}, "dup.csv rows 1 and 2 would both write out/Ada.png"},
      {{"escape.jsonl", "-o", "out/{title}.png"}, "escape.jsonl row 2: the output out/../../x.png lies outside the output folder out"},
      {{"names.csv", "-o", "out/{row}.png", "--shard", "2/2"}, "--shard 2/2: I must be from 0 to 1"},
      {{"names.csv", "-o", "out/{row}.png", "--shard", "1:2"}, "--shard takes I/N"},
      {{"names.csv", "-o", "elsewhere/{row}.png"}, "names.csv row 1: cannot write elsewhere/1.png: the folder elsewhere does not exist"},
      {{"names.csv", "-o", "out/{row}.txt"}, "names.csv row 1: cannot tell what to write from the name out/1.txt"},
      {{"names.csv", "-o", "out/{row}.mov", "--frame", "3"}, "--frame chooses the frame of PNG stills"},
      {{"names.csv", "-o", "names.csv"}, "names.csv rows 1 and 2 would both write names.csv"},
      {{"names.csv"}, "name the outputs: -o PATTERN"},
      {{"names.csv", "-o", "out/{row}.png", "--style", "12"}, "the command line: --style must be from 1 to 8"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {"batch"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Relative names, as a user types them in the table's folder.
    Outcome run = Titlefx(args, dir_);
    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    // The first line break must be the last character. Empty output would satisfy this too, npos
    // being equal to 0 - 1 in size_t; the message check above rules that out.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;  // one line
    EXPECT_TRUE(Outputs().empty());
  }
  // A refused table never touches outputs already there.
  Write("out/1.png", "KEEP");
  // With {row} the names no longer clash, so it is --style 0, below the lowest style 1, that gets
  // the batch refused. Row 1 would have written the very file that holds KEEP.
  EXPECT_EQ(Titlefx({"batch", dir_ + "/dup.csv", "-o", out_ + "/{row}.png", "--style", "0"}).exitCode, 2);
  EXPECT_EQ(ReadAll(out_ + "/1.png"), "KEEP");
}

TEST_F(BatchCommandTest, AnInterruptedBatchKeepsFinishedRowsAndLeavesNoPartialOne) {
  // Every draw of the stand-in's "slow" title takes 200 ms: rows finish one by one.
  const std::string table = Write("names.csv", "title,subtitle\nslow,1\nslow,2\nslow,3\nslow,4\n");
  const pid_t pid = Start(With({"batch", table, "-o", out_ + "/{subtitle}-%02d.png", "--jobs", "1", "--threads", "1",
                                "--bundle", TITLEFX_FAKE_BUNDLE},
                               kSmall));
  // Must hold before the kill below: a pid of 0 or -1 would send the signal to a whole group of
  // processes instead of one child.
  ASSERT_GT(pid, 0);
  // Bounds the wait. If nothing is finished in 20 seconds the batch is interrupted all the same,
  // and the check that some output is left then fails.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto finished = [&] {
    // Names with ".titlefx-" are temporary files, which do not count as finished output.
    for (const std::string &name : ListDir(out_))
      if (name.find(".titlefx-") == std::string::npos) return true;
    return false;
  };
  while (!finished() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGINT);
  Outcome run = Finish(pid);
  // 128 + 2, the shell's convention for a program ended by SIGINT.
  EXPECT_EQ(run.exitCode, 130) << run.err;
  const std::vector<std::string> left = Outputs();
  ASSERT_FALSE(left.empty());
  for (const std::string &name : left) {
    EXPECT_EQ(name.find(".titlefx-"), std::string::npos) << name;
    // The pattern starts with {subtitle}, which is 1 to 4 here, so the first character tells which
    // row a file belongs to.
    EXPECT_EQ(name[0], '1') << name;  // the first row whole, nothing of the one interrupted
  }
  EXPECT_NE(run.err.find("not finished"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace titlefx::studio

// Reading the files the command takes as text: every kind of thing a name can point at, each
// refused with what it is, in one line, without blocking; and within the size limit of its kind.
#include "studio/hosting/text_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>

namespace titlefx::studio {
namespace {

namespace fs = std::filesystem;

constexpr TextFileRule kSmallRule = {"the test file", 100, true};
constexpr TextFileRule kNoStandardInput = {"the test file", 100, false};

void WriteFile(const fs::path &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

class TextFileTest : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/titlefx-textfile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    start_ = fs::current_path();
  }
  void TearDown() override {
    fs::current_path(start_);  // a case may work inside its folder
    if (socket_ >= 0) close(socket_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  // A listening Unix socket at `path`.
  void MakeSocket(const fs::path &path) {
    socket_ = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(socket_, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(socket_, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(listen(socket_, 1), 0);
  }
  fs::path dir_, start_;
  int socket_ = -1;
};

struct TextFileCase {
  const char *name;
  // Makes the thing to read under the folder; answers the path to give.
  std::function<std::string(const fs::path &dir, TextFileTest &test)> make;
  const TextFileRule *rule;
  bool ok;
  std::string expected;  // the text read, or a part of the refusal
};

TEST_F(TextFileTest, ReadsRegularFilesAndRefusesEverythingElse) {
  const std::string good = "{\"style\": 3}\n";
  const TextFileCase cases[] = {
      {"good_file", [&](const fs::path &d, TextFileTest &) { WriteFile(d / "p.json", good); return (d / "p.json").string(); },
       &kProjectFileRule, true, good},
      {"empty_file", [](const fs::path &d, TextFileTest &) { WriteFile(d / "e.json", ""); return (d / "e.json").string(); },
       &kProjectFileRule, true, ""},
      {"at_the_limit", [](const fs::path &d, TextFileTest &) { WriteFile(d / "l", std::string(100, 'x')); return (d / "l").string(); },
       &kSmallRule, true, std::string(100, 'x')},
      {"one_byte_over_the_limit",
       [](const fs::path &d, TextFileTest &) { WriteFile(d / "o", std::string(101, 'x')); return (d / "o").string(); },
       &kSmallRule, false, "it is 101 bytes, more than the 100 bytes limit for the test file"},
      // Sparse: the size is refused before a byte is read.
      {"project_over_16_mb",
       [](const fs::path &d, TextFileTest &) {
         WriteFile(d / "big.json", "{}");
         fs::resize_file(d / "big.json", (size_t{16} << 20) + 1);
         return (d / "big.json").string();
       },
       &kProjectFileRule, false, "it is 16777217 bytes, more than the 16 MB limit for the project file"},
      {"project_of_a_gigabyte",
       [](const fs::path &d, TextFileTest &) {
         WriteFile(d / "huge.json", "{}");
         fs::resize_file(d / "huge.json", size_t{1} << 30);
         return (d / "huge.json").string();
       },
       &kProjectFileRule, false, "it is 1024 MB, more than the 16 MB limit"},
      {"endless_device", [](const fs::path &, TextFileTest &) { return std::string("/dev/zero"); }, &kProjectFileRule,
       false, "cannot read the project file /dev/zero: it is a character device, not a file"},
      {"link_to_a_device",
       [](const fs::path &d, TextFileTest &) {
         fs::create_symlink("/dev/zero", d / "zero.json");
         return (d / "zero.json").string();
       },
       &kProjectFileRule, false, "it is a character device, not a file"},
      // Nobody writes it: opening it to read would wait for ever.
      {"named_pipe",
       [](const fs::path &d, TextFileTest &) {
         EXPECT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
         return (d / "fifo").string();
       },
       &kProjectFileRule, false, "it is a named pipe, not a file"},
      {"folder", [](const fs::path &d, TextFileTest &) { return d.string(); }, &kProjectFileRule, false,
       "it is a folder"},
      {"socket",
       [](const fs::path &d, TextFileTest &t) {
         t.MakeSocket(d / "sock");
         return (d / "sock").string();
       },
       &kProjectFileRule, false, "it is a socket, not a file"},
      {"missing", [](const fs::path &d, TextFileTest &) { return (d / "none.json").string(); }, &kProjectFileRule,
       false, "none.json: no such file or directory"},
      {"no_name", [](const fs::path &, TextFileTest &) { return std::string(); }, &kProjectFileRule, false,
       "cannot read the project file: no file named"},
      // Where standard input is not allowed, "-" is a file of that name.
      {"dash_as_a_name",
       [&](const fs::path &d, TextFileTest &) {
         fs::current_path(d);
         WriteFile(d / "-", good);
         return std::string("-");
       },
       &kNoStandardInput, true, good},
  };
  for (const TextFileCase &c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = dir_ / c.name;
    fs::create_directories(dir);
    const std::string path = c.make(dir, *this);
    // On its own thread, so that a read that blocks fails the case instead of hanging the test.
    auto reading = std::async(std::launch::async, [&] {
      std::string text = "untouched";
      Status status = ReadTextFile(path, *c.rule, &text);
      return std::make_pair(status, text);
    });
    if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "the read blocked";
      // Let a blocked reader of the pipe go: a writer opens it and leaves.
      const int unblock = open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (unblock >= 0) close(unblock);
      reading.wait();
      continue;
    }
    const auto [status, text] = reading.get();
    if (c.ok) {
      ASSERT_TRUE(status.ok()) << status.message;
      EXPECT_EQ(text, c.expected);
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.code, kHostParamError);
      EXPECT_EQ(text, "untouched") << "a refused read gave a text";
      EXPECT_NE(status.message.find(c.expected), std::string::npos) << status.message;
      EXPECT_EQ(status.message.find('\n'), std::string::npos) << "more than one line: " << status.message;
      EXPECT_EQ(status.message.rfind("cannot read ", 0), 0u) << status.message;
    }
  }
}

// "-" reads standard input: a pipe until it ends, within the limit; a file only below it.
TEST_F(TextFileTest, DashReadsStandardInputWithinTheLimit) {
  struct StdinCase {
    const char *name;
    bool pipe;  // else a regular file
    std::string bytes;
    bool ok;
    const char *message;
  };
  const StdinCase cases[] = {
      {"pipe", true, "{\"style\": 4}", true, ""},
      {"empty_pipe", true, "", true, ""},
      {"pipe_over_the_limit", true, std::string(150, 'y'), false,
       "cannot read the test file from standard input: it holds more than the 100 bytes limit"},
      {"file", false, "{\"hang\": 1}", true, ""},
      {"file_over_the_limit", false, std::string(300, 'z'), false,
       "cannot read the test file from standard input: it is 300 bytes, more than the 100 bytes limit"},
  };
  const int savedStdin = dup(STDIN_FILENO);
  ASSERT_GE(savedStdin, 0);
  for (const StdinCase &c : cases) {
    SCOPED_TRACE(c.name);
    int source = -1;
    if (c.pipe) {
      int ends[2];
      ASSERT_EQ(pipe(ends), 0);
      // Small enough to sit in the pipe's buffer whole.
      ASSERT_EQ(write(ends[1], c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
      close(ends[1]);
      source = ends[0];
    } else {
      WriteFile(dir_ / "stdin", c.bytes);
      source = open((dir_ / "stdin").c_str(), O_RDONLY);
    }
    ASSERT_GE(source, 0);
    dup2(source, STDIN_FILENO);
    close(source);
    std::string text;
    const Status status = ReadTextFile("-", kSmallRule, &text);
    dup2(savedStdin, STDIN_FILENO);
    EXPECT_EQ(status.ok(), c.ok) << status.message;
    if (c.ok) EXPECT_EQ(text, c.bytes);
    else EXPECT_NE(status.message.find(c.message), std::string::npos) << status.message;
  }
  close(savedStdin);
}

}  // namespace
}  // namespace titlefx::studio

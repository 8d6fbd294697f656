// Replays every input of the fuzzer's corpus (fuzz/corpus: the seeds and every crash once
// found and fixed) through the fuzzing host, in every build, so that a fixed fault stays fixed
// without clang or libFuzzer: natively, under the sanitizers and on the PowerPC target. Each
// input must keep every rule of the fuzzing host (fuzz/fuzz_host.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "fuzz/scenario.h"
#ifdef TITLEFX_REPLAY_FAKE_DRAW
#include "tests/support/fake_draw.h"
#endif

namespace {

std::vector<std::filesystem::path> CorpusFiles() {
  std::vector<std::filesystem::path> files;
  for (const auto &entry : std::filesystem::directory_iterator(TITLEFX_FUZZ_CORPUS)) {
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(CorpusReplay, EveryInputKeepsEveryRule) {
  std::vector<std::filesystem::path> files = CorpusFiles();
  ASSERT_FALSE(files.empty()) << "no corpus in " << TITLEFX_FUZZ_CORPUS;
  for (const auto &path : files) {
    SCOPED_TRACE(path.filename().string());
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
#ifdef TITLEFX_REPLAY_FAKE_DRAW
    titlefx_test::FakeDraw draw;  // also reports any use of a world that is gone
#endif
    titlefx_fuzz::Scenario scenario = titlefx_fuzz::DecodeScenario(
        reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    titlefx_fuzz::RunOptions options;
    options.abortOnViolation = false;
    titlefx_fuzz::RunReport report = titlefx_fuzz::RunScenario(scenario, options);
    EXPECT_GE(report.calls, 1);
    for (const std::string &violation : report.violations) ADD_FAILURE() << violation;
  }
}

}  // namespace

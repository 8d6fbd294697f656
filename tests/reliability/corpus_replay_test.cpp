// Replays every input of the fuzzer's corpus (fuzz/corpus: the seeds and every crash once
// found and fixed) through the fuzzing host, in every build, so that a fixed fault stays fixed
// without clang or libFuzzer: natively, under the sanitizers and on the PowerPC target. Each
// input must keep every rule of the fuzzing host (fuzz/fuzz_host.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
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

// One test per input, named after its file.
class CorpusReplay : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(CorpusReplay, KeepsEveryRule) {
  std::ifstream in(GetParam(), std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << GetParam();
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

INSTANTIATE_TEST_SUITE_P(Fuzz, CorpusReplay, ::testing::ValuesIn(CorpusFiles()),
                         [](const ::testing::TestParamInfo<std::filesystem::path> &param) {
                           std::string name;
                           for (char c : param.param.filename().string()) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

TEST(CorpusReplayFiles, CorpusIsThere) {
  EXPECT_GE(CorpusFiles().size(), 100u) << "the corpus in " << TITLEFX_FUZZ_CORPUS << " is missing";
}

}  // namespace

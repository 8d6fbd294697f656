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

// Inputs with a name (the seeds, "seed-*", and fixed crashes, "crash-*") are one test each; the
// inputs the fuzzer found and kept for their coverage are named by their hash and replay in one
// test, so that a few hundred of them do not make a few hundred test processes.
bool IsNamed(const std::filesystem::path &path) {
  const std::string name = path.filename().string();
  return name.find('-') != std::string::npos;
}

std::vector<std::filesystem::path> CorpusFiles(bool named) {
  std::vector<std::filesystem::path> files;
  for (const auto &entry : std::filesystem::directory_iterator(TITLEFX_FUZZ_CORPUS)) {
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.' &&
        IsNamed(entry.path()) == named) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The rules the fuzzing host found broken while playing one input.
std::vector<std::string> Replay(const std::filesystem::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {"cannot read " + path.string()};
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
#ifdef TITLEFX_REPLAY_FAKE_DRAW
  titlefx_test::FakeDraw draw;  // also reports any use of a world that is gone
#endif
  titlefx_fuzz::Scenario scenario = titlefx_fuzz::DecodeScenario(
      reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  titlefx_fuzz::RunOptions options;
  options.abortOnViolation = false;
  titlefx_fuzz::RunReport report = titlefx_fuzz::RunScenario(scenario, options);
  if (report.calls < 1) report.violations.push_back("the bundle was never called");
  return report.violations;
}

class CorpusReplay : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(CorpusReplay, KeepsEveryRule) {
  for (const std::string &violation : Replay(GetParam())) ADD_FAILURE() << violation;
}

INSTANTIATE_TEST_SUITE_P(Fuzz, CorpusReplay, ::testing::ValuesIn(CorpusFiles(true)),
                         [](const ::testing::TestParamInfo<std::filesystem::path> &param) {
                           std::string name;
                           for (char c : param.param.filename().string()) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

TEST(CorpusReplayFound, EveryInputTheFuzzerKeptKeepsEveryRule) {
  for (const auto &path : CorpusFiles(false)) {
    SCOPED_TRACE(path.filename().string());
    for (const std::string &violation : Replay(path)) ADD_FAILURE() << violation;
  }
}

TEST(CorpusReplayFound, CorpusIsThere) {
  EXPECT_GE(CorpusFiles(true).size(), 100u) << "the seeds in " << TITLEFX_FUZZ_CORPUS << " are missing";
  EXPECT_GE(CorpusFiles(false).size(), 100u) << "the fuzzer's inputs in " << TITLEFX_FUZZ_CORPUS << " are missing";
}

}  // namespace

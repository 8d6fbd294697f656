// Replays every input of the media fuzzer's corpus (fuzz/corpus-media: the seeds, what the
// fuzzer kept, every fault once found and fixed) through the fuzzer's own entry, in every build
// with the reference host, natively and under the sanitizers: the whole-clip render over each
// clip must end in success or a refusal in words (the entry aborts otherwise).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

// Named inputs (seeds "seed-*", fixed faults "crash-*") are one test each; those named by their
// hash replay in one test.
bool IsNamed(const std::filesystem::path &path) {
  return path.filename().string().find('-') != std::string::npos;
}

std::vector<std::filesystem::path> CorpusFiles(bool named) {
  std::vector<std::filesystem::path> files;
  for (const auto &entry : std::filesystem::directory_iterator(TITLEFX_MEDIA_CORPUS)) {
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.' &&
        IsNamed(entry.path()) == named) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

void Replay(const std::filesystem::path &path) {
  static const int initialized = LLVMFuzzerInitialize(nullptr, nullptr);
  (void)initialized;
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << "cannot read " << path;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), 0);
}

class MediaCorpusReplay : public ::testing::TestWithParam<std::filesystem::path> {};

TEST_P(MediaCorpusReplay, RendersOrRefusesInWords) { Replay(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Fuzz, MediaCorpusReplay, ::testing::ValuesIn(CorpusFiles(true)),
                         [](const ::testing::TestParamInfo<std::filesystem::path> &param) {
                           std::string name;
                           for (char c : param.param.filename().string()) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

TEST(MediaCorpusReplayFound, EveryInputTheFuzzerKeptRendersOrRefusesInWords) {
  for (const auto &path : CorpusFiles(false)) {
    SCOPED_TRACE(path.filename().string());
    Replay(path);
  }
}

}  // namespace

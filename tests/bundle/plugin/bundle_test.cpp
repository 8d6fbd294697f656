// The built bundle as a host sees it: its dynamic symbol table, read from the ELF file, holds
// exactly the five exported names, and its entry point answers through dlopen and dlsym.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bundle/host/host_records.h"
#include "tests/support/fake_draw.h"
#include "tests/support/fake_host.h"

namespace {

using titlefx_test::FakeDraw;
using titlefx_test::FakeHost;
using titlefx_test::TitleInfoBuilder;

// Reads the defined global and weak symbols of an ELF file's dynamic symbol table, with their
// types (STT_FUNC 2, STT_OBJECT 1). Any byte order, 32 or 64 bits.
class ElfReader {
 public:
  // A file that cannot be opened leaves bytes_ empty, which DynamicSymbols then reports as not
  // being an ELF file.
  explicit ElfReader(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Walks the section headers to the first dynamic symbol table, follows its link to the string
  // table and adds name and type pairs to symbols. On false, error holds the reason. Offsets and
  // sizes come from the file, so each range is checked with In before it is walked.
  bool DynamicSymbols(std::map<std::string, int> *symbols, std::string *error) {
    // 64 bytes is the size of the larger, 64-bit header, so the fixed-offset reads below stay
    // inside the file. The literal is split because the E would otherwise be read as another digit
    // of the hex escape.
    if (bytes_.size() < 64 || std::memcmp(bytes_.data(), "\x7f" "ELF", 4) != 0) {
      *error = "not an ELF file";
      return false;
    }
    // Both flags must be set before the first U16, U32 or U64: wide_ picks the field offsets and
    // big_ the byte order used by Read.
    wide_ = bytes_[4] == 2;
    big_ = bytes_[5] == 2;
    const uint64_t shoff = wide_ ? U64(0x28) : U32(0x20);
    const uint64_t shentsize = U16(wide_ ? 0x3A : 0x2E);
    const uint64_t shnum = U16(wide_ ? 0x3C : 0x30);
    for (uint64_t i = 0; i < shnum; ++i) {
      const uint64_t sh = shoff + i * shentsize;
      if (!In(sh, shentsize)) {
        *error = "section header out of the file";
        return false;
      }
      if (U32(sh + 4) != 11) {  // SHT_DYNSYM
        continue;
      }
      const uint64_t offset = wide_ ? U64(sh + 0x18) : U32(sh + 0x10);
      const uint64_t size = wide_ ? U64(sh + 0x20) : U32(sh + 0x14);
      // Index of the section that holds the names; its header lies at shoff + link * shentsize.
      const uint64_t link = U32(sh + (wide_ ? 0x28 : 0x18));
      const uint64_t entsize = wide_ ? U64(sh + 0x38) : U32(sh + 0x24);
      const uint64_t strSh = shoff + link * shentsize;
      // An entry size of zero would keep the symbol loop below from ever advancing.
      if (entsize == 0 || !In(offset, size) || !In(strSh, shentsize)) {
        *error = "dynamic symbol table out of the file";
        return false;
      }
      const uint64_t strOffset = wide_ ? U64(strSh + 0x18) : U32(strSh + 0x10);
      const uint64_t strSize = wide_ ? U64(strSh + 0x20) : U32(strSh + 0x14);
      if (!In(strOffset, strSize)) {
        *error = "string table out of the file";
        return false;
      }
      // An incomplete entry at the end is ignored: with size 50 and entsize 24, the entries at 0
      // and 24 are read and the last 2 bytes are not.
      for (uint64_t s = offset; s + entsize <= offset + size; s += entsize) {
        const uint32_t name = U32(s);
        // The 32-bit and 64-bit entries order their fields differently, so info and shndx each
        // need two offsets.
        const uint8_t info = bytes_[s + (wide_ ? 4 : 12)];
        const uint16_t shndx = U16(s + (wide_ ? 6 : 14));
        // The high four bits are the binding and the low four the type: 0x12 is a global (1)
        // function (2), 0x11 a global object.
        const int binding = info >> 4;
        // Entries with other bindings, or with a name offset beyond the string table, are skipped
        // as well.
        if (shndx == 0 || (binding != 1 && binding != 2) || name >= strSize) {
          continue;  // undefined, or local
        }
        // The length is capped at the end of the string table, so a name without a terminator
        // cannot run past it.
        const char *text = reinterpret_cast<const char *>(&bytes_[strOffset + name]);
        (*symbols)[std::string(text, strnlen(text, strSize - name))] = info & 0xF;
      }
      return true;
    }
    *error = "no dynamic symbol table";
    return false;
  }

 private:
  // Compares by subtraction because at + size could wrap: at 10 with a size of 2^64 - 1, the sum
  // would be 9 and seem to fit.
  bool In(uint64_t at, uint64_t size) const {
    return at <= bytes_.size() && size <= bytes_.size() - at;
  }
  // Builds the value from the most significant byte down. The little-endian bytes 34 12 are taken
  // as 12, then 34, giving 0x1234. A read outside the file yields 0.
  uint64_t Read(uint64_t at, int width) const {
    if (!In(at, width)) {
      return 0;
    }
    uint64_t value = 0;
    for (int i = 0; i < width; ++i) {
      const uint64_t byte = bytes_[at + (big_ ? i : width - 1 - i)];
      value = value << 8 | byte;
    }
    return value;
  }
  uint16_t U16(uint64_t at) const { return static_cast<uint16_t>(Read(at, 2)); }
  uint32_t U32(uint64_t at) const { return static_cast<uint32_t>(Read(at, 4)); }
  uint64_t U64(uint64_t at) const { return Read(at, 8); }

  std::vector<uint8_t> bytes_;
  bool wide_ = false;
  bool big_ = false;
};

TEST(Bundle, ExportsExactlyTheEntryTheDurationAndTheThreeColours) {
  ElfReader reader(TITLEFX_BUNDLE_PATH);
  std::map<std::string, int> symbols;
  std::string error;
  ASSERT_TRUE(reader.DynamicSymbols(&symbols, &error)) << error << ": " << TITLEFX_BUNDLE_PATH;
  const std::map<std::string, int> expected = {
      {"main", 2}, {"ComputeDurationOneTitle", 2}, {"tvWhite", 1}, {"tvBlack", 1}, {"rgbWhite", 1}};
  // Comparing whole maps makes an additional export fail the test just as a missing one or a wrong
  // type does.
  EXPECT_EQ(symbols, expected);
}

// Loaded once and kept loaded for the whole program, as an editor keeps its plug-ins.
class LoadedBundle : public ::testing::Test {
 protected:
  // The assertions sit in SetUp because a fatal failure here keeps the test body from running with
  // null pointers.
  void SetUp() override {
    // The static local makes dlopen run once, in the first test that gets here. RTLD_NOW makes
    // unresolved functions fail at this point instead of at the first call, and RTLD_LOCAL keeps
    // the bundle's symbols, main among them, out of global lookup.
    static void *handle = dlopen(TITLEFX_BUNDLE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    handle_ = handle;
    // Looked up through the handle, so this finds the bundle's main and not the test program's
    // own.
    main_ = reinterpret_cast<QNPluginMainProc>(dlsym(handle_, "main"));
    duration_ = reinterpret_cast<QNComputeDurationOneTitleProc>(
        dlsym(handle_, "ComputeDurationOneTitle"));
    ASSERT_NE(main_, nullptr);
    ASSERT_NE(duration_, nullptr);
  }
  void *handle_ = nullptr;
  QNPluginMainProc main_ = nullptr;
  QNComputeDurationOneTitleProc duration_ = nullptr;
};

TEST_F(LoadedBundle, MainAnswersAsTheDispatchSays) {
  EXPECT_EQ(main_(1, nullptr), kResultError);

  FakeDraw draw;
  FakeHost host;
  host.SetTitleInfo(TitleInfoBuilder().Speed(0.5f).HangTime(0.5f).Pairs(3));
  QNPluginParams params = host.NewParams(0);
  const QNPluginParams before = params;
  // Selector 0 has no handler: the answer is OK and the record must come back unchanged.
  EXPECT_EQ(main_(6, &params), kResultOK);
  EXPECT_EQ(std::memcmp(&before, &params, sizeof params), 0);

  params.selector = kSelectorGetInfo;
  EXPECT_EQ(main_(6, &params), kResultOK);
  // Three pairs of 150 frames each make 450, and the thumbnail lies halfway, at 225.
  EXPECT_EQ(params.getInfo.framesToBeRendered, 450);
  EXPECT_EQ(params.getInfo.bestThumbOffset, 225);
  EXPECT_EQ(host.TitleInfosOutstanding(), 0);
}

TEST_F(LoadedBundle, ExportsTheDurationAndTheColours) {
  QNPluginParams params;
  QNPluginTitleInfo info;
  std::memset(&params, 0, sizeof params);
  std::memset(&info, 0, sizeof info);
  int32_t speedFrames = 0;
  int32_t hangFrames = 0;
  // The result is the sum of the two outputs, 90 + 136 = 226. Both start at 0, so the checks below
  // also show that the function wrote them.
  EXPECT_EQ(duration_(2, 0.7f, 0.9f, &params, &info, &speedFrames, &hangFrames), 226);
  EXPECT_EQ(speedFrames, 90);
  EXPECT_EQ(hangFrames, 136);

  struct Colour {
    const char *name;
    uint16_t value;
  } colours[] = {{"tvWhite", 0xEA00}, {"tvBlack", 0}, {"rgbWhite", 0xFFFF}};
  for (const Colour &c : colours) {
    SCOPED_TRACE(c.name);
    // For a variable dlsym returns the address of the object itself, so it is read through a
    // pointer; a missing name gives null and stops the test first.
    const auto *colour = static_cast<const RGBColor *>(dlsym(handle_, c.name));
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->red, c.value);
    EXPECT_EQ(colour->green, c.value);
    EXPECT_EQ(colour->blue, c.value);
  }
}

}  // namespace

// Picture memory: alignment by size, whole buffers writable, absurd sizes refused.
#include "draw/picture_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace titlefx {
namespace {

TEST(PictureMemory, AlignsByTheBuffersSize) {
  struct Case {
    const char *name;
    size_t bytes;
    size_t alignment;
  };
  const Case cases[] = {
      {"one byte", 1, 64},
      {"a 720p chroma plane", 640 * 360, 64},
      {"just under a huge page", kHugePageBytes - 1, 64},
      {"one huge page", kHugePageBytes, kHugePageBytes},
      {"a 1080p frame buffer (not a multiple of a huge page)", 1920 * 1080 * 4, kHugePageBytes},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto *p = static_cast<uint8_t *>(AllocatePictureMemory(c.bytes));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % c.alignment, 0u);
    // Every byte asked for is the caller's (an overrun shows under the address sanitizer).
    std::memset(p, 0xA5, c.bytes);
    EXPECT_EQ(p[c.bytes - 1], 0xA5);
    std::free(p);
  }
}

TEST(PictureMemory, RefusesSizesThatCannotBeRoundedUp) {
  EXPECT_EQ(AllocatePictureMemory(0), nullptr);
  EXPECT_EQ(AllocatePictureMemory(SIZE_MAX), nullptr);
  EXPECT_EQ(AllocatePictureMemory(SIZE_MAX - kHugePageBytes + 1), nullptr);
}

}  // namespace
}  // namespace titlefx

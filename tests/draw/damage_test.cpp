// Damage: the rows of a world that may have changed since the last take, as the drawing calls,
// the host's reports and handed-out buffer addresses leave them.
#include "draw/draw.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>

namespace titlefx {
namespace {

struct Rows {
  int taken;
  int32_t top, bottom;
  bool operator==(const Rows &) const = default;
};

std::ostream &operator<<(std::ostream &os, const Rows &r) {
  return os << (r.taken ? "rows " : "none ") << r.top << ".." << r.bottom;
}

Rows Take(GWorldPtr world) {
  Rows r{};
  r.taken = TitlefxTakeDamage(world, &r.top, &r.bottom);
  return r;
}

// A world off the origin: rows 100 to 200, columns 50 to 150.
constexpr Rect kBounds = {100, 50, 200, 150};

class DamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(NewGWorld(&world_, 32, &kBounds, nullptr, nullptr, 0), noErr);
    ASSERT_EQ(NewGWorld(&source_, 32, &kBounds, nullptr, nullptr, 0), noErr);
    GetGWorld(&oldPort_, &oldDevice_);
    SetGWorld(world_, nullptr);
  }
  void TearDown() override {
    SetGWorld(oldPort_, oldDevice_);
    DisposeGWorld(world_);
    DisposeGWorld(source_);
  }
  GWorldPtr world_ = nullptr;
  GWorldPtr source_ = nullptr;
  CGrafPtr oldPort_ = nullptr;
  GDHandle oldDevice_ = nullptr;
};

TEST_F(DamageTest, ANewWorldHasChangedEverywhereOnce) {
  EXPECT_EQ(Take(world_), (Rows{1, 100, 200}));
  EXPECT_EQ(Take(world_), (Rows{0, 0, 0}));
}

TEST_F(DamageTest, EachWriteAddsItsRowsClippedToTheWorld) {
  struct Case {
    const char *name;
    std::function<void(GWorldPtr, GWorldPtr)> write;
    Rows expected;
  };
  const Rect everything = {100, 50, 200, 150};
  const Case cases[] = {
      {"nothing", [](GWorldPtr, GWorldPtr) {}, {0, 0, 0}},
      {"erase across the top edge",
       [](GWorldPtr, GWorldPtr) {
         const Rect r = {90, 60, 120, 70};
         EraseRect(&r);
       },
       {1, 100, 120}},
      {"erase outside the world", [](GWorldPtr, GWorldPtr) {
         const Rect r = {300, 60, 320, 70};
         EraseRect(&r);
       },
       {0, 0, 0}},
      {"copy onto rows past the bottom",
       [everything](GWorldPtr dst, GWorldPtr src) {
         const Rect to = {180, 50, 260, 150};
         CopyBits(GetPortBitMapForCopyBits(src), GetPortBitMapForCopyBits(dst), &everything, &to, 0, nullptr);
       },
       {1, 180, 200}},
      {"two reports make one span", [](GWorldPtr dst, GWorldPtr) {
         TitlefxAddDamage(dst, 110, 120);
         TitlefxAddDamage(dst, 150, 160);
       },
       {1, 110, 160}},
      {"a report beyond every limit is the whole world",
       [](GWorldPtr dst, GWorldPtr) { TitlefxAddDamage(dst, INT32_MIN, INT32_MAX); }, {1, 100, 200}},
      {"an inverted report is nothing", [](GWorldPtr dst, GWorldPtr) { TitlefxAddDamage(dst, 160, 150); },
       {0, 0, 0}},
      {"the host's own access to the pixels is no damage",
       [](GWorldPtr dst, GWorldPtr) {
         int32_t rowBytes = 0;
         EXPECT_NE(TitlefxGetPixels(dst, &rowBytes), nullptr);
         EXPECT_GE(rowBytes, 100 * 4);
       },
       {0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Take(world_);
    Take(source_);
    c.write(world_, source_);
    EXPECT_EQ(Take(world_), c.expected);
    EXPECT_EQ(Take(source_), (Rows{0, 0, 0}));  // a copy's source is read, not written
  }
}

// Whoever holds a world's address may write anywhere at any time: from then on every take is the
// whole world, however little the drawing calls did.
TEST_F(DamageTest, AHandedOutAddressDamagesEverythingFromThenOn) {
  Take(world_);
  EXPECT_NE(GetPixBaseAddr(GetGWorldPixMap(world_)), nullptr);
  EXPECT_EQ(Take(world_), (Rows{1, 100, 200}));
  EXPECT_EQ(Take(world_), (Rows{1, 100, 200}));
}

TEST(Damage, ANullOrDeadWorldAnswersNothing) {
  int32_t rowBytes = 7;
  EXPECT_EQ(TitlefxGetPixels(nullptr, &rowBytes), nullptr);
  EXPECT_EQ(rowBytes, 0);
  TitlefxAddDamage(nullptr, 0, 10);
  int32_t top = 5, bottom = 6;
  EXPECT_EQ(TitlefxTakeDamage(nullptr, &top, &bottom), 0);
  EXPECT_EQ(top, 0);
  EXPECT_EQ(bottom, 0);
  EXPECT_EQ(TitlefxTakeDamage(nullptr, nullptr, nullptr), 0);
}

}  // namespace
}  // namespace titlefx

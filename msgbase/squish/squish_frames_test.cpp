// The pure parts of frame keeping: the index hash and the free-frame choice.
#include "squish_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zeltrak {
namespace {

TEST(SquishHash, KnownAnswers) {
  struct Case {
    const char* name;
    std::uint32_t want;
  } cases[] = {
      {"all", 26668},
      {"ALL", 26668},
      {"All", 26668},
      {"abcdefghi", 0x09ABEFE9},
      {"ABCDEFGHI", 0x09ABEFE9},
      {"", 0},
      {"Sysop", 8063584},
      {"John Doe", 368078933},
  };
  for (const auto& c : cases) EXPECT_EQ(squishHashName(c.name), c.want) << c.name;
  // Code-page-866 letters are not folded, and the top bit is always clear.
  EXPECT_NE(squishHashName("\x80\x81"), squishHashName("\xA0\xA1"));
  EXPECT_EQ(squishHashName(std::string(200, '\xFF')) & 0x80000000u, 0u);
}

TEST(SquishFreeFrameChoice, SmallestStrictlyLargerFirstOfEqual) {
  const std::vector<SquishFreeEntry> chain = {{300, 500}, {900, 300}, {1300, 300}, {0, 290}};
  const struct Case {
    std::int32_t needed;
    int slot;
  } cases[] = {
      {280, 1},   // the first of the two 300s
      {299, 1},
      {300, 0},   // a frame of exactly the size needed is not taken
      {499, 0},
      {500, -1},  // none larger
      {0, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(chooseFreeFrame(chain, c.needed), c.slot) << c.needed;
  // An emptied slot (offset 0) is never chosen, whatever its length.
  EXPECT_EQ(chooseFreeFrame(std::vector<SquishFreeEntry>{{0, 1000}}, 10), -1);
  EXPECT_EQ(chooseFreeFrame({}, 10), -1);
}

TEST(SquishWrapAdd, StoredWordsWrap) {
  EXPECT_EQ(squishWrapAdd(0x7FFFFFFF, 1), static_cast<std::int32_t>(0x80000000u));
  EXPECT_EQ(squishWrapAdd(static_cast<std::int32_t>(0x80000000u), -1), 0x7FFFFFFF);
  EXPECT_EQ(squishWrapAdd(5, -1), 4);
}

}  // namespace
}  // namespace zeltrak

// The pure parts of frame keeping: the index hash, the free-frame choice and
// the numbering of a chain's messages.
#include "squish_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zeltrak {
namespace {

// A short name is plain shift and add: "all" gives 97, then 97 * 16 + 108 = 1660, then 1660 * 16 +
// 108 = 26668. From the seventh letter on the top four bits fill and the OR steps count:
// "abcdefghi" reaches 0x89ABEFE9, and the closing mask leaves 0x09ABEFE9.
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
  // The last entry has offset 0, so its 290 bytes must not win for a need of 280, though it would
  // be the tightest fit.
  const std::vector<SquishFreeEntry> chain = {{300, 500}, {900, 300}, {1300, 300}, {0, 290}};
  const struct Case {
    std::int32_t needed;
    int slot;
  } cases[] = {
      {280, 1},             // the first of the two 300s
      {299, 1}, {300, 0},   // a frame of exactly the size needed is not taken
      {499, 0}, {500, -1},  // none larger
      {0, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(chooseFreeFrame(chain, c.needed), c.slot) << c.needed;
  // An emptied slot (offset 0) is never chosen, whatever its length.
  EXPECT_EQ(chooseFreeFrame(std::vector<SquishFreeEntry>{{0, 1000}}, 10), -1);
  EXPECT_EQ(chooseFreeFrame({}, 10), -1);
}

// The sum is made on unsigned words, as signed overflow would be undefined. numberSquishChain
// relies on the wrap: a number past the largest turns negative, and that sets ranPast.
TEST(SquishWrapAdd, StoredWordsWrap) {
  EXPECT_EQ(squishWrapAdd(0x7FFFFFFF, 1), static_cast<std::int32_t>(0x80000000u));
  EXPECT_EQ(squishWrapAdd(static_cast<std::int32_t>(0x80000000u), -1), 0x7FFFFFFF);
  EXPECT_EQ(squishWrapAdd(5, -1), 4);
}

// For {1, 0, 2} with next number 3, the 2 sits at place 2 and leaves no room for the message
// before it, so it is dropped; the two messages then take 3 and 4, and 5 comes next.
TEST(SquishChainNumbering, KeepsTheRisingNumbersAndNumbersTheRestBetweenOrAfter) {
  constexpr std::int32_t kLargest = 2147483647;
  struct Case {
    const char* what;
    std::vector<std::int32_t> indexed;
    std::int32_t nextMsgId;
    std::vector<std::int32_t> numbers;
    // What the first pass reports, even where the numbers are given again from 1.
    std::vector<bool> renumbered;
    std::int32_t next;
    // Whether either flag asks for numbering from 1; numbers and next then hold the result of that
    // second pass.
    bool again;
  } cases[] = {
      {"all known, rising", {1, 2, 5}, 6, {1, 2, 5}, {false, false, false}, 6, false},
      {"a lost one where there is room", {1, 0, 5}, 6, {1, 2, 5}, {false, true, false}, 6, false},
      {"a lost one where there is none", {1, 0, 2}, 3, {1, 3, 4}, {false, true, true}, 5, false},
      {"a lost last one", {3, 0}, 4, {3, 4}, {false, true}, 5, false},
      {"a number repeated", {2, 2}, 3, {2, 3}, {false, true}, 4, false},
      {"numbers that fall", {1048577, 3, 0}, 4, {1, 3, 4}, {true, false, true}, 5, false},
      {"a number too high for its place", {1, 5, 3}, 6, {1, 2, 3}, {false, true, false}, 6, false},
      {"past the largest", {kLargest, 0}, kLargest, {1, 2}, {false, true}, 3, true},
      {"none left after the last", {5, kLargest}, 6, {1, 2}, {false, false}, 3, true},
      {"the next number the largest", {5, 9}, kLargest, {1, 2}, {false, false}, 3, true},
      {"none, the next number the largest", {}, kLargest, {}, {}, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SquishChainNumbers n = numberSquishChain(c.indexed, c.nextMsgId);
    EXPECT_EQ(n.renumbered, c.renumbered);
    EXPECT_EQ(n.ranPast || n.noneLeft, c.again);
    // The same step tableFromChain takes. It rewrites only the numbers and the next number; with
    // no messages the next one is 1.
    if (n.ranPast || n.noneLeft) numberSquishChainFromOne(n);
    EXPECT_EQ(n.numbers, c.numbers);
    EXPECT_EQ(n.nextMsgId, c.next);
  }
}

}  // namespace
}  // namespace zeltrak

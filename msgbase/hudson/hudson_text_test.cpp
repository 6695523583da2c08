/*
 * Checks, on buffers of three records in memory, how text spills from one record into the next and
 * how a reading position skips to the next character.
 */
#include "hudson_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zeltrak {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(HudsonText, RecordsFillTo255AndDropWhatDoesNotFit) {
  // The 0xEE filler would show behind the c if record 2 were not cleared on entry.
  Bytes recs(3 * 256, 0xEE);
  std::fill_n(recs.begin(), 256, 0);  // record 1 as startNewMessage leaves it
  HudsonTextCursor at;
  EXPECT_EQ(appendHudsonText(recs.data(), 3, at, std::string(254, 'a')), 254u);
  EXPECT_EQ(recs[0], 254);
  EXPECT_EQ(appendHudsonText(recs.data(), 3, at, "bc"), 2u);  // b ends record 1, c opens 2
  EXPECT_EQ(recs[0], 255);
  EXPECT_EQ(recs[255], 'b');
  EXPECT_EQ(at.record, 2);
  EXPECT_EQ(at.count, 1);
  EXPECT_EQ(recs[256], 1);
  EXPECT_EQ(recs[257], 'c');
  // A record entered is cleared: nothing of what it held stays behind.
  EXPECT_EQ(std::count(recs.begin() + 258, recs.begin() + 512, 0), 254);
  // Record 2 has 254 places left and record 3 has 255, so 509 of the 600 are stored and 91
  // dropped.
  EXPECT_EQ(appendHudsonText(recs.data(), 3, at, std::string(600, 'z')), 254u + 255u);
  EXPECT_EQ(at.record, 3);
  EXPECT_EQ(at.count, 255);
  EXPECT_EQ(recs[512], 255);
  EXPECT_EQ(appendHudsonText(recs.data(), 3, at, "x"), 0u);  // full
}

TEST(HudsonText, NormalisingPassesEmptyAndSpentRecords) {
  // Three records: "ab", empty, "c".
  Bytes recs(3 * 256, 0);
  recs[0] = 2;
  recs[1] = 'a';
  recs[2] = 'b';
  recs[512] = 1;
  recs[513] = 'c';
  struct Case {
    std::uint16_t r, p, wantR, wantP;
  };
  // {1, 3} is past both characters of record 1 and passes the empty record 2; {3, 2} ends at 4,
  // one past loaded; r = 0 and r = 9 stay put.
  const Case cases[] = {
      {1, 1, 1, 1}, {1, 0, 1, 1}, {1, 3, 3, 1}, {2, 1, 3, 1},
      {3, 2, 4, 1}, {0, 5, 0, 5}, {9, 1, 9, 1},
  };
  for (const Case& c : cases) {
    std::uint16_t r = c.r;
    std::uint16_t p = c.p;
    normaliseHudsonText(recs.data(), 3, r, p);
    EXPECT_EQ(r, c.wantR) << c.r << "," << c.p;
    EXPECT_EQ(p, c.wantP) << c.r << "," << c.p;
  }
  EXPECT_EQ(hudsonTextPosition(1, 7), 0x00010007);
  EXPECT_EQ(hudsonTextPosition(64, 255), 0x004000FF);
}

}  // namespace
}  // namespace zeltrak

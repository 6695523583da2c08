// Last-read records per user and board.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "hudson.h"
#include "hudson_test_util.h"

namespace zeltrak {
namespace {

using namespace hudson_test;

TEST_F(HudsonReading, LastReadRecordsPerUserAndBoard) {
  OpenBase three(dir_, 3);
  OpenBase seven(dir_, 7);
  EXPECT_EQ(three.base.getLastRead(0), 0);  // no file yet
  three.base.setLastRead(2, 57);
  EXPECT_EQ(sizeOf(dir_ / "lastread.bbs"), 1200u);
  EXPECT_EQ(three.base.getLastRead(2), 57);
  EXPECT_EQ(three.base.getLastRead(0), 0);
  EXPECT_EQ(seven.base.getLastRead(2), 0);
  seven.base.setLastRead(2, 0x12345);  // the low 16 bits are stored
  seven.base.setLastRead(0, 4);
  EXPECT_EQ(three.base.getLastRead(2), 57);
  EXPECT_EQ(seven.base.getLastRead(2), 0x2345);
  EXPECT_EQ(three.base.getLastRead(3), 0);  // beyond the file
  EXPECT_EQ(three.base.getLastRead(-1), 0);
  three.base.setLastRead(-1, 9);  // no such user: nothing written
  EXPECT_EQ(sizeOf(dir_ / "lastread.bbs"), 1200u);

  Bytes expected(1200, 0);
  expected[0 * 400 + 2 * 6] = 4;
  expected[2 * 400 + 2 * 2] = 57;
  expected[2 * 400 + 2 * 6] = 0x45;
  expected[2 * 400 + 2 * 6 + 1] = 0x23;
  EXPECT_EQ(readBytes(dir_ / "lastread.bbs"), expected);
  HudsonLastReadRecord r;
  three.base.readLastReadRecord(2, r);
  EXPECT_EQ(r[2], 57);
  EXPECT_EQ(r[6], 0x2345);
  three.base.readLastReadRecord(5, r);
  EXPECT_EQ(r, HudsonLastReadRecord{});
}

}  // namespace
}  // namespace zeltrak

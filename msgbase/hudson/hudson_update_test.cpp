// Deleting and rewriting stored messages, and the counts.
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

// The fixture's delete took message 5 (board 3, record 4) out of the counts, so 7 of 8 remain, 3
// of them on board 3.
TEST_F(HudsonReading, DeleteCountsOnceAndMarksAllThreeRecords) {
  OpenBase ob(dir_, 3);
  HudsonInfo info = infoOnDisk(dir_);
  EXPECT_EQ(info.totalActive, 7);
  EXPECT_EQ(info.boardActive[2], 3);  // 1, 3, 8
  EXPECT_EQ(info.boardActive[4], 2);
  EXPECT_EQ(info.boardActive[6], 2);
  EXPECT_EQ(indexOnDisk(dir_, 4), (HudsonIndexEntry{0xFFFF, 3}));
  EXPECT_EQ(recipientOnDisk(dir_, 4), "* Deleted *");
  EXPECT_EQ(headerOnDisk(dir_, 4).msgAttr & 0x01, 0x01);
  EXPECT_EQ(headerOnDisk(dir_, 4).msgNum, 5);  // the header keeps its number

  OpenBase five(dir_, 5);
  five.base.seekFirst(6);
  five.base.deleteMessage();
  info = infoOnDisk(dir_);
  EXPECT_EQ(info.totalActive, 6);
  EXPECT_EQ(info.boardActive[4], 1);
  EXPECT_EQ(indexOnDisk(dir_, 5), (HudsonIndexEntry{0xFFFF, 5}));
  // The header already has the deleted bit, so neither count is lowered again.
  five.base.deleteMessage();  // again: records rewritten, counts alone
  EXPECT_EQ(infoOnDisk(dir_), info);
  EXPECT_FALSE(five.base.isLocked());
  EXPECT_EQ(five.base.countActive(), 1);
  EXPECT_EQ(ob.base.countActive(), 3);  // read from disk, not from the open buffer
  // Messages 6 and 7 belong to boards 5 and 7, so the walk on board 3 starts at 8.
  ob.base.seekFirst(6);
  EXPECT_EQ(walk(ob.base, true), (std::vector<int>{8}));
}

// With the caller's lock held, deleteMessage sees lockDepth_ above 0 and neither takes nor
// releases it. Board 3 goes from messages 1, 3 and 8 to 8 alone, the total from 7 to 5.
TEST_F(HudsonReading, DeleteUnderTheCallersLockKeepsIt) {
  OpenBase ob(dir_, 3);
  ASSERT_TRUE(ob.base.lock());
  ob.base.seekFirst(1);
  ob.base.deleteMessage();
  ob.base.seekNext();
  ob.base.deleteMessage();
  EXPECT_TRUE(ob.base.isLocked());
  // Each delete writes its counts at once: a half-done delete shows on disk.
  EXPECT_EQ(infoOnDisk(dir_).boardActive[2], 1);
  EXPECT_TRUE(ob.base.unlock());
  EXPECT_EQ(infoOnDisk(dir_).boardActive[2], 1);
  EXPECT_EQ(infoOnDisk(dir_).totalActive, 5);
}

TEST_F(HudsonReading, RewriteHeaderChangesNoSizeAndNoCounter) {
  OpenBase ob(dir_, 7);
  ob.base.seekFirst(1);
  // rewriteHeader stores the whole header held in memory, so the message must be loaded before its
  // fields are set. Here that is message 4, record 3, the first on board 7.
  ob.base.readHeader();
  ob.base.setSubject("Changed");
  ob.base.setReceived(true);
  const auto sizes = [&] {
    return std::vector<std::uintmax_t>{sizeOf(dir_ / "msghdr.bbs"), sizeOf(dir_ / "msgidx.bbs"),
                                       sizeOf(dir_ / "msgtoidx.bbs")};
  };
  const auto before = sizes();
  const HudsonInfo info = infoOnDisk(dir_);
  ob.base.rewriteHeader();
  EXPECT_EQ(headerOnDisk(dir_, 3).subject, "Changed");
  EXPECT_EQ(recipientOnDisk(dir_, 3), "* Received *");
  // Received changes the recipient entry but, unlike a delete, leaves number 4 in the index.
  EXPECT_EQ(indexOnDisk(dir_, 3), (HudsonIndexEntry{4, 7}));
  EXPECT_EQ(sizes(), before);
  EXPECT_EQ(infoOnDisk(dir_), info);
  // Past the end (a walk that ran off the start): nothing is written at all.
  ob.base.setCurrentMsgNum(0xFFFF);
  ob.base.rewriteHeader();
  EXPECT_EQ(sizes(), before);
}

TEST_F(HudsonReading, HighestPerBoardPassesOverDeletedEntries) {
  OpenBase ob(dir_, 3);
  // highestPerBoard zeroes the array itself, so boards without messages compare as 0.
  std::array<std::uint16_t, kHudsonBoardCount> high;
  ob.base.highestPerBoard(high);
  std::array<std::uint16_t, kHudsonBoardCount> expected{};
  expected[2] = 8;
  expected[4] = 6;
  expected[6] = 7;
  EXPECT_EQ(high, expected);
  ob.base.seekFirst(8);
  ob.base.deleteMessage();
  ob.base.highestPerBoard(high);
  // With 5 and 8 deleted, 3 is the highest left on board 3. Deleting overwrites records in place,
  // so the index still has 8 entries.
  EXPECT_EQ(high[2], 3);
  EXPECT_EQ(ob.base.getIndexCount(), 8);
  EXPECT_EQ(ob.base.getTotalActive(), 6);
}

}  // namespace
}  // namespace zeltrak

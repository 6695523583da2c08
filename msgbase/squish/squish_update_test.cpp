// Deleting, the free chain, the message limit and header rewrites.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../support/datetime.h"
#include "../../support/platform.h"
#include "squish.h"
#include "squish_test_util.h"

namespace zeltrak {
namespace {

using squish_test::DiskView;
using squish_test::FaultPlatform;
using squish_test::le32;
using squish_test::numbered;
using squish_test::patchBytes;
using squish_test::readBytes;
using squish_test::SquishTest;
using squish_test::writeRaw;
namespace fs = std::filesystem;

// --- Deletion and the free chain ---

TEST_F(SquishTest, DeletingFirstMiddleLastAndOnly) {
  struct Case {
    const char* what;
    int messages;
    std::int32_t id;
    std::vector<std::int32_t> left;
  } cases[] = {
      {"first", 3, 1, {2, 3}}, {"middle", 3, 2, {1, 3}},       {"last", 3, 3, {1, 2}},
      {"only", 1, 1, {}},      {"not there", 3, 9, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    fs::remove(sqd());
    fs::remove(sqi());
    auto b = makeBase();
    for (int i = 0; i < c.messages; ++i) ASSERT_EQ(save(*b, "Bob", std::string(static_cast<std::size_t>(10 + i), 'a')), 0);
    const DiskView before = disk();
    b->deleteByMsgId(c.id);
    auto d = disk();
    d.expectConsistent();
    std::vector<std::int32_t> ids;
    for (const auto& e : d.entries) ids.push_back(e.msgId);
    EXPECT_EQ(ids, c.left) << c.what;
    EXPECT_EQ(d.header.messageCount, static_cast<std::int32_t>(c.left.size())) << c.what;
    EXPECT_EQ(d.header.highMessage, static_cast<std::int32_t>(c.left.size())) << c.what;
    EXPECT_EQ(d.header.nextMsgId, c.messages + 1) << c.what;
    if (c.id > c.messages) {
      EXPECT_EQ(d.data, before.data);
      continue;
    }
    const std::int32_t freed = before.entries[static_cast<std::size_t>(c.id - 1)].frameOffset;
    EXPECT_EQ(d.header.firstFreeFrame, freed) << c.what;
    EXPECT_EQ(d.header.lastFreeFrame, freed) << c.what;
    SquishFrameHeader f = d.frame(freed);
    EXPECT_EQ(f.frameType, kSquishFrameFree);
    EXPECT_EQ(f.prevFrame, 0);
    EXPECT_EQ(f.nextFrame, 0);
    EXPECT_EQ(f.frameLength, before.frame(freed).frameLength);
    EXPECT_EQ(f.messageLength, before.frame(freed).messageLength);
    if (c.messages == 1) {
      EXPECT_EQ(d.header.firstFrame, 0);
      EXPECT_EQ(d.header.lastFrame, 0);
    }
  }
}

TEST_F(SquishTest, FreedFramesAreAppendedToTheFreeChain) {
  auto b = makeBase();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(save(*b, "Bob", std::string(10, 'a')), 0);
  const auto offsets = disk().entries;
  b->deleteByMsgId(2);
  b->deleteByMsgId(4);
  b->seekFirst(1);
  b->readHeader();
  b->deleteMessage();
  auto d = disk();
  d.expectConsistent();
  EXPECT_EQ(d.freeChain(),
            (std::vector<std::int32_t>{offsets[1].frameOffset, offsets[3].frameOffset,
                                       offsets[0].frameOffset}));
  EXPECT_EQ(d.messageChain(),
            (std::vector<std::int32_t>{offsets[2].frameOffset, offsets[4].frameOffset}));
  EXPECT_EQ(b->countActive(), 2);
}

TEST_F(SquishTest, OnlyMessageFrameIsReusedOnlyByAStrictlySmallerMessage) {
  auto b = makeBase();
  ASSERT_EQ(saveSized(*b, 300), 0);
  b->deleteByMsgId(1);
  const std::int32_t end = disk().header.endOfData;
  ASSERT_EQ(saveSized(*b, 300), 0);  // exactly as large: appended
  auto d = disk();
  EXPECT_EQ(d.header.lastFrame, end);
  EXPECT_EQ(d.header.firstFreeFrame, 256);
  ASSERT_EQ(saveSized(*b, 299), 0);  // smaller: takes the free frame
  d = disk();
  EXPECT_EQ(d.header.lastFrame, 256);
  EXPECT_EQ(d.header.firstFreeFrame, 0);
  EXPECT_EQ(d.header.lastFreeFrame, 0);
  EXPECT_EQ(d.header.endOfData, end + 28 + 300);
  SquishFrameHeader f = d.frame(256);
  EXPECT_EQ(f.frameLength, 300);  // keeps its whole length
  EXPECT_EQ(f.messageLength, 299);
  EXPECT_EQ(f.frameType, kSquishFrameMessage);
  d.expectConsistent();
  b->seekFirst(3);
  b->readHeader();
  b->rewindText();
  EXPECT_EQ(b->readLine(255).str(), std::string(60, 'x'));
}

TEST_F(SquishTest, BestFitAmongFreeFrames) {
  struct Case {
    std::int32_t need;
    int takes;  // index into the free frames (500, 300, 300), -1 new frame
  } cases[] = {{280, 1}, {300, 0}, {299, 1}, {499, 0}, {500, -1}, {600, -1}, {250, 1}};
  for (const auto& c : cases) {
    fs::remove(sqd());
    fs::remove(sqi());
    auto b = makeBase();
    ASSERT_EQ(saveSized(*b, 500), 0);
    ASSERT_EQ(saveSized(*b, 300), 0);
    ASSERT_EQ(saveSized(*b, 300), 0);
    ASSERT_EQ(saveSized(*b, 260), 0);  // stays
    const auto e = disk().entries;
    b->deleteByMsgId(1);
    b->deleteByMsgId(2);
    b->deleteByMsgId(3);
    const std::int32_t end = disk().header.endOfData;
    ASSERT_EQ(saveSized(*b, c.need), 0);
    auto d = disk();
    const std::int32_t want = c.takes < 0 ? end : e[static_cast<std::size_t>(c.takes)].frameOffset;
    EXPECT_EQ(d.header.lastFrame, want) << c.need;
    EXPECT_EQ(d.header.endOfData, c.takes < 0 ? end + 28 + c.need : end) << c.need;
    d.expectConsistent();
  }
}

TEST_F(SquishTest, FramesFreedUnderTheLockAreReusedFromTheTable) {
  auto b = makeBase();
  for (int i = 0; i < 4; ++i) ASSERT_EQ(saveSized(*b, 400), 0);
  const auto before = disk().entries;
  ASSERT_TRUE(b->lock());
  ASSERT_EQ(saveSized(*b, 300), 0);  // builds the free-frame table: nothing free yet
  b->deleteByMsgId(1);               // recorded in the built table
  b->deleteByMsgId(3);
  ASSERT_EQ(saveSized(*b, 300), 0);
  ASSERT_EQ(saveSized(*b, 300), 0);
  const std::int32_t end = b->baseHeader().endOfData;
  ASSERT_EQ(saveSized(*b, 300), 0);  // nothing left to reuse: a new frame
  ASSERT_TRUE(b->unlock());
  auto d = disk();
  d.expectConsistent();
  EXPECT_EQ(d.header.messageCount, 6);
  EXPECT_EQ(d.freeChain().size(), 0u);
  std::vector<std::int32_t> ids;
  for (const auto& e : d.entries) ids.push_back(e.msgId);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{2, 4, 5, 6, 7, 8}));
  EXPECT_EQ(d.entries[3].frameOffset, before[0].frameOffset);
  EXPECT_EQ(d.entries[4].frameOffset, before[2].frameOffset);
  EXPECT_EQ(d.entries[5].frameOffset, end);
}

TEST_F(SquishTest, OnlyTheFirst500FreeFramesAreCandidates) {
  auto b = makeBase();
  ASSERT_TRUE(b->lock());
  for (int i = 0; i < 500; ++i) ASSERT_EQ(saveSized(*b, 250), 0);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(saveSized(*b, 400), 0);
  for (int id = 1; id <= 600; ++id) b->deleteByMsgId(id);
  ASSERT_TRUE(b->unlock());
  auto d = disk();
  ASSERT_EQ(d.freeChain().size(), 600u);
  const std::int32_t end = d.header.endOfData;
  ASSERT_EQ(saveSized(*b, 300), 0);  // fits only the frames after the 500th
  d = disk();
  EXPECT_EQ(d.header.lastFrame, end);
  ASSERT_EQ(saveSized(*b, 240), 0);  // the first free frame fits
  d = disk();
  EXPECT_EQ(d.header.lastFrame, 256);
  d.expectConsistent();
}

// --- The message limit ---

TEST_F(SquishTest, MessageLimit) {
  struct Case {
    std::int32_t max;
    std::int32_t protectedCount;
    int saves;
    std::vector<std::int32_t> left;
  } cases[] = {
      {2, 0, 3, {2, 3}},
      {2, 1, 3, {1, 3}},
      {2, 1, 5, {1, 5}},
      {3, 1, 5, {1, 4, 5}},
      {0, 0, 3, {1, 2, 3}},
      {2, 2, 3, {1, 2, 3}},  // a limit not above the protected count deletes
                             // nothing
      {2, 5, 3, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    fs::remove(sqd());
    fs::remove(sqi());
    { auto b = makeBase(0); }
    patchBytes(sqd(), 124, le32(static_cast<std::uint32_t>(c.max)));
    patchBytes(sqd(), 12, le32(static_cast<std::uint32_t>(c.protectedCount)));
    auto b = openBase();
    for (int i = 0; i < c.saves; ++i) ASSERT_EQ(save(*b, "Bob", "text"), 0);
    auto d = disk();
    std::vector<std::int32_t> ids;
    for (const auto& e : d.entries) ids.push_back(e.msgId);
    EXPECT_EQ(ids, c.left) << c.max << "/" << c.protectedCount;
    d.expectConsistent();
    EXPECT_EQ(b->getMsgNum(), c.saves) << "the new message is current";
  }
}

TEST_F(SquishTest, RewriteHeaderOfAReceivedMessageClearsItsHash) {
  auto b = makeBase();
  ASSERT_EQ(save(*b, "Bob", "one"), 0);
  ASSERT_EQ(save(*b, "Bob", "two"), 0);
  b->seekAddressedFirst("bob", "");
  ASSERT_TRUE(b->addressedFound());
  ASSERT_EQ(b->getMsgNum(), 1);
  b->setReceived(true);
  b->setSubject("Seen");
  b->rewriteHeader();
  auto d = disk();
  EXPECT_EQ(d.entries[0].nameHash, 0u);
  EXPECT_EQ(d.entries[1].nameHash, b->hashName("Bob"));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.msg(256).subject.data())), "Seen");
  d.expectConsistent();
  b->seekAddressedFirst("Bob", "");
  EXPECT_EQ(b->getMsgNum(), 2);

  // Taking the flag back brings the hash back.
  b->seekFirst(1);
  b->readHeader();
  b->setReceived(false);
  b->rewriteHeader();
  EXPECT_EQ(disk().entries[0].nameHash, b->hashName("Bob"));
}

TEST_F(SquishTest, RewriteHeaderKeepsLinksChangedMeanwhileAndSkipsDeletedMessages) {
  auto b = makeBase();
  ASSERT_EQ(save(*b, "Bob", "one"), 0);
  b->seekFirst(1);
  b->readHeader();  // nextFrame 0 as read
  auto other = openBase();
  ASSERT_EQ(save(*other, "Carl", "two"), 0);
  b->setSubject("Changed");
  b->rewriteHeader();
  auto d = disk();
  d.expectConsistent();  // the chain still reaches the second message
  EXPECT_EQ(d.header.messageCount, 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.msg(256).subject.data())), "Changed");

  other->deleteByMsgId(1);
  const auto data = readBytes(sqd());
  b->setSubject("Too late");
  b->rewriteHeader();
  EXPECT_EQ(readBytes(sqd()), data);
}

}  // namespace
}  // namespace zeltrak

// Opening, creating, locking and the base header, against real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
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

// --- Files, location, open and create ---

TEST_F(SquishTest, CreateMakesAnEmptyBaseWithLowerCaseNames) {
  auto b = makeBase(200);
  ASSERT_TRUE(fs::exists(sqd()));
  EXPECT_EQ(fs::file_size(sqd()), 256u);
  EXPECT_EQ(fs::file_size(sqi()), 0u);
  EXPECT_EQ(fs::file_size(sql()), 0u);
  auto d = disk();
  EXPECT_EQ(d.header.headerLength, 256);
  EXPECT_EQ(d.header.frameHeaderSize, 28);
  EXPECT_EQ(d.header.nextMsgId, 1);
  EXPECT_EQ(d.header.endOfData, 256);
  EXPECT_EQ(d.header.maxMessages, 200);
  EXPECT_EQ(d.header.messageCount, 0);
  EXPECT_EQ(d.header.firstFrame, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.header.baseName.data())), stem_.string());
  EXPECT_EQ(b->indexCapacity(), 100u);
  EXPECT_TRUE(b->exists());

  const auto before = readBytes(sqd());
  EXPECT_EQ(b->create(5, 5), squish_status::kDataFileOpen);
  EXPECT_EQ(readBytes(sqd()), before);
}

TEST_F(SquishTest, CreateStoresKeepDaysAndMakesMissingDirectories) {
  SquishMessageBase b;
  const fs::path deep = dir_ / "one" / "two" / "echo";
  b.setAreaPath(Text(deep.string()));
  ASSERT_EQ(b.create(0, 30), 0);
  auto d = DiskView::load(deep);
  EXPECT_EQ(d.header.keepDays, 30);
  EXPECT_EQ(d.data.size(), 256u);
}

TEST(SquishAreaPath, ExpandsTheLinuxWayAndCutsOnlyTheLastExtension) {
  const std::string cwd = fs::current_path().string();
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"/srv/fido/net.sqd", "/srv/fido/net"},
      {"/srv/fido.net/area", "/srv/fido.net/area"},
      {"/srv/fido.net/area.SQD", "/srv/fido.net/area"},
      {"/home/u/.fido/echo", "/home/u/.fido/echo"},
      {"/home/u/.hidden", "/home/u/.hidden"},
      {"/a/./b/../c/AREA", "/a/c/AREA"},
      {"/a/b/../../../x", "/x"},
      {"\\srv\\squish\\MyArea", "/srv/squish/MyArea"},
      {"/srv/squish\\MyArea", "/srv/squish/MyArea"},
      {"rel/area", cwd + "/rel/area"},
      {"./area.sqd", cwd + "/area"},
  };
  for (const auto& c : cases) {
    SquishMessageBase b;
    b.setAreaPath(Text(c.in));
    EXPECT_EQ(b.areaPath().str(), c.want) << c.in;
    EXPECT_EQ(b.dataFileName().str(), c.want + ".sqd") << c.in;
  }
}

TEST_F(SquishTest, ExistingBaseIsFoundWhateverItsCase) {
  {
    auto b = makeBase();
    ASSERT_EQ(save(*b, "Bob", "hello"), 0);
  }
  fs::rename(sqd(), dir_ / "AREA.SQD");
  fs::rename(sqi(), dir_ / "AREA.SQI");
  fs::rename(sql(), dir_ / "AREA.SQL");
  SquishMessageBase b;
  b.setAreaPath(Text((dir_ / "Area").string()));
  ASSERT_TRUE(b.exists());
  ASSERT_EQ(b.open(), 0);
  EXPECT_EQ(b.countActive(), 1);
  b.seekFirst(1);
  b.readHeader();
  EXPECT_EQ(b.getToName(), "Bob");
  ASSERT_EQ(save(b, "Carl", "again"), 0);
  b.setLastRead(0, 2);
  EXPECT_EQ(b.getLastRead(0), 2);
  EXPECT_FALSE(fs::exists(sqd()));  // no second base beside the upper-case one
  EXPECT_FALSE(fs::exists(sql()));
}

TEST_F(SquishTest, OpenFailures) {
  { auto b = makeBase(); }
  struct Case {
    const char* what;
    std::function<void()> damage;
    MsgBaseStatus want;
  } cases[] = {
      {"index missing", [&] { fs::remove(sqi()); }, squish_status::kNoIndexFile},
      {"data missing", [&] { fs::remove(sqd()); }, dos::kFileNotFound},
      {"header length 357",
       [&] {
         patchBytes(sqd(), 0, {0x65, 0x01});
       },
       squish_status::kHeaderTooLong},
  };
  for (const auto& c : cases) {
    fs::remove(sqd());
    fs::remove(sqi());
    { auto b = makeBase(); }
    c.damage();
    SquishMessageBase b;
    b.setAreaPath(Text(stem_.string()));
    EXPECT_EQ(b.open(), c.want) << c.what;
  }
}

// A data file too short for its base header cannot be read: open refuses it,
// and a caller that goes on regardless writes nothing, least of all a header
// made up of zeros over the file.
TEST_F(SquishTest, DataFileShorterThanItsHeaderIsRefusedAndLeftAlone) {
  std::vector<std::uint8_t> hundred(100, 0);
  hundred[0] = 0x00;  // headerLength 256: more than the file holds
  hundred[1] = 0x01;
  for (std::size_t i = 2; i < hundred.size(); ++i) hundred[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> longer(300, 0x33);
  longer[0] = 0x64;  // headerLength 356
  longer[1] = 0x01;
  const struct Case {
    const char* what;
    std::vector<std::uint8_t> sqd;
  } cases[] = {
      {"empty", {}},
      {"one byte", {0x00}},
      {"100 bytes", hundred},
      {"300 bytes with a 356-byte header", longer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    squish_test::writeBytes(sqd(), c.sqd);
    squish_test::writeBytes(sqi(), {});
    {
      SquishMessageBase b;
      b.setAreaPath(Text(stem_.string()));
      EXPECT_EQ(b.open(), squish_status::kShortRead);
      EXPECT_NE(save(b, "Bob", "one"), 0);
      EXPECT_NE(b.lastStatus(), 0);
      EXPECT_EQ(b.close(), 0);
    }
    EXPECT_EQ(readBytes(sqd()), c.sqd);
    EXPECT_TRUE(readBytes(sqi()).empty());
  }
}

// Cut short by another program after the open: the lock re-reads too little,
// is refused, and neither that header nor the index goes back.
TEST_F(SquishTest, HeaderCutShortAfterTheOpenIsNotWrittenBack) {
  auto b = makeBase();
  ASSERT_EQ(save(*b, "Bob", "one"), 0);
  auto cut = readBytes(sqd());
  cut.resize(100);
  squish_test::writeBytes(sqd(), cut);
  const auto index = readBytes(sqi());
  EXPECT_NE(save(*b, "Carl", "two"), 0);
  // The header did not read: the lock is refused and released, nothing owed.
  EXPECT_FALSE(b->lock());
  EXPECT_NE(b->lastStatus(), 0);
  EXPECT_FALSE(b->unlock());
  EXPECT_EQ(b->close(), 0);
  EXPECT_EQ(readBytes(sqd()), cut);
  EXPECT_EQ(readBytes(sqi()), index);
}

TEST_F(SquishTest, LongerStoredHeaderIsReadAndWrittenWhole) {
  { auto b = makeBase(); }
  // 356 bytes of header, the tail holding another program's bytes.
  std::vector<std::uint8_t> tail(100, 0x5A);
  patchBytes(sqd(), 256, tail);
  patchBytes(sqd(), 0, {0x64, 0x01});
  patchBytes(sqd(), 120, le32(356));  // endOfData after the longer header
  auto b = openBase();
  EXPECT_EQ(b->baseHeaderLength(), 356);
  ASSERT_EQ(save(*b, "Bob", "hi"), 0);
  auto d = disk();
  EXPECT_EQ(d.header.firstFrame, 356);
  for (std::size_t i = 256; i < 356; ++i) ASSERT_EQ(d.data[i], 0x5A) << i;
  d.expectConsistent();
}

TEST_F(SquishTest, ZeroHeaderLengthAndFrameSizeMeanTheDefaults) {
  { auto b = makeBase(); }
  patchBytes(sqd(), 0, {0, 0});
  patchBytes(sqd(), 130, {0, 0});
  auto b = openBase();
  EXPECT_EQ(b->baseHeaderLength(), 256);
  EXPECT_EQ(b->frameHeaderSize(), 28);
  ASSERT_EQ(save(*b, "Bob", "hi"), 0);
  auto d = disk();
  EXPECT_EQ(d.header.headerLength, 0);      // the field itself stays 0
  EXPECT_EQ(d.header.frameHeaderSize, 28);  // written back as 28
  EXPECT_EQ(d.header.firstFrame, 256);
}

TEST_F(SquishTest, LargerFrameHeaderSizeMovesTheMessageHeader) {
  { auto b = makeBase(); }
  patchBytes(sqd(), 130, {32, 0});
  auto b = openBase();
  ASSERT_EQ(save(*b, "Bob", "abc"), 0);
  auto d = disk();
  EXPECT_EQ(d.header.endOfData, 256 + 32 + 238 + 4);
  EXPECT_EQ(d.data[256 + 32 + 40], 'B');  // toName of the message header
  b->seekFirst(0);
  b->readHeader();
  EXPECT_EQ(b->getToName(), "Bob");
  b->rewindText();
  EXPECT_EQ(b->readLine(80), "abc");
}

TEST_F(SquishTest, CloseWhileLockedWritesBackFirst) {
  auto b = makeBase();
  ASSERT_TRUE(b->lock());
  ASSERT_EQ(save(*b, "Bob", "x"), 0);
  EXPECT_EQ(b->close(), 0);
  auto d = disk();
  EXPECT_EQ(d.header.messageCount, 1);
  d.expectConsistent();
  auto again = openBase();
  EXPECT_TRUE(again->lock());  // the byte was released
  EXPECT_TRUE(again->unlock());
}

TEST_F(SquishTest, LocksNest) {
  for (const Durability d : {Durability::kNone, Durability::kFull}) {
    SCOPED_TRACE(d == Durability::kFull ? "Full" : "None");
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    auto b = makeBase();
    b->setDurability(d);
    auto other = openBase();
    FaultPlatform fp;
    ScopedPlatform scoped(fp);
    EXPECT_FALSE(b->unlock());  // not held: nothing happens
    ASSERT_TRUE(b->lock());
    ASSERT_TRUE(b->lock());
    ASSERT_EQ(save(*b, "Bob", "under two locks"), 0);
    EXPECT_TRUE(b->unlock());  // the inner one only counts
    EXPECT_TRUE(b->isLocked());
    EXPECT_FALSE(other->lock());
    // Without durability a save is whole on disk when it returns, whoever
    // holds the lock; with it, when the outermost unlock does.
    EXPECT_EQ(disk().header.messageCount, d == Durability::kNone ? 1 : 0);
    EXPECT_TRUE(b->unlock());
    EXPECT_EQ(disk().header.messageCount, 1);
    EXPECT_FALSE(b->isLocked());
    disk().expectConsistent();
    EXPECT_FALSE(b->unlock());
    EXPECT_TRUE(other->lock());
    EXPECT_TRUE(other->unlock());
  }
}

TEST_F(SquishTest, FailedLockLeavesNoStateAndTheNextLockTriesAgain) {
  auto b = makeBase();
  FaultPlatform fp;
  ScopedPlatform scoped(fp);
  fp.holdLock(true);
  EXPECT_FALSE(b->lock());
  EXPECT_EQ(b->lastStatus(), msgbase_status::kNotLocked);
  EXPECT_FALSE(b->isLocked());
  EXPECT_FALSE(b->unlock());  // no unlock is owed
  fp.holdLock(false);
  EXPECT_TRUE(b->lock());
  EXPECT_EQ(b->lastStatus(), 0);
  EXPECT_TRUE(b->unlock());
  EXPECT_FALSE(b->isLocked());
}

// Every operation that reaches the files starts from 0 and ends with how it
// went, also those that return nothing; a later success never clears a failure.
TEST_F(SquishTest, StatusOfEveryOperation) {
  auto b = makeBase();
  ASSERT_EQ(save(*b, "Bob", "one"), 0);
  FaultPlatform fp;
  ScopedPlatform scoped(fp);

  fp.holdLock(true);
  b->seekFirst(1);
  b->readHeader();
  EXPECT_EQ(b->lastStatus(), 0);
  const auto before = readBytes(sqd());
  b->rewriteHeader();
  EXPECT_EQ(b->lastStatus(), msgbase_status::kNotLocked);
  b->deleteMessage();
  EXPECT_EQ(b->lastStatus(), msgbase_status::kNotLocked);
  EXPECT_EQ(save(*b, "Bob", "two"), msgbase_status::kNotLocked);
  EXPECT_EQ(b->lastStatus(), msgbase_status::kNotLocked);
  EXPECT_EQ(readBytes(sqd()), before);
  fp.holdLock(false);
  b->readHeader();
  EXPECT_EQ(b->lastStatus(), 0);  // the next operation starts afresh

  // The last-read write fails; the close of the file after it succeeds.
  fp.failWritesAt([](std::int64_t pos, std::size_t n) { return pos == 0 && n == 4; });
  b->setLastRead(0, 7);
  EXPECT_EQ(b->lastStatus(), dos::kWriteFault);
  fp.failWritesAt([](std::int64_t, std::size_t) { return false; });
  b->setLastRead(0, 7);
  EXPECT_EQ(b->lastStatus(), 0);
  EXPECT_EQ(b->getLastRead(0), 7);
  EXPECT_EQ(b->lastStatus(), 0);

  // A release that is refused after a complete save is no failed save.
  fp.refuseReleases();
  EXPECT_EQ(save(*b, "Bob", "three"), 0);
  EXPECT_EQ(b->lastStatus(), 0);
  ASSERT_TRUE(b->lock());
  EXPECT_FALSE(b->unlock());  // but unlock says the byte was not released
  EXPECT_EQ(b->lastStatus(), dos::kLockViolation);
}

TEST_F(SquishTest, StatusCodesAreDistinctAndInTheSquishRange) {
  const MsgBaseStatus own[] = {squish_status::kNoIndexFile,  squish_status::kDataFileOpen,
                               squish_status::kIndexSeek,    squish_status::kNoIndexTable,
                               squish_status::kHeaderTooLong, squish_status::kShortRead};
  std::set<MsgBaseStatus> seen;
  for (MsgBaseStatus c : own) {
    EXPECT_GE(c, msgbase_status::kSquishFirst);
    EXPECT_LT(c, msgbase_status::kHudsonFirst);
    EXPECT_TRUE(seen.insert(c).second) << c;
  }
}

// A base that only may be looked at: files without write permission in a
// directory without it. Root ignores the bits on opens, so the bytes and times
// of every file are compared as well.
TEST_F(SquishTest, ReadOnlyOpenNeverWrites) {
  {
    auto b = makeBase();
    ASSERT_EQ(save(*b, "Bob", "one\rtwo\r"), 0);
    ASSERT_EQ(save(*b, "Ann", "three\r"), 0);
    b->setLastRead(1, 2);
  }
  const fs::path files[] = {sqd(), sqi(), sql()};
  std::vector<std::vector<std::uint8_t>> bytes;
  std::vector<fs::file_time_type> times;
  for (const auto& f : files) {
    fs::permissions(f, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    bytes.push_back(readBytes(f));
    times.push_back(fs::last_write_time(f));
  }
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  {
    SquishMessageBase b;
    b.setAreaPath(Text(stem_.string()));
    ASSERT_EQ(b.openReadOnly(), 0);
    EXPECT_TRUE(b.isReadOnly());
    b.seekFirst(2);
    b.readHeader();
    EXPECT_EQ(b.getToName(), "Ann");
    b.rewindText();
    EXPECT_EQ(b.readLine(80), "three");
    EXPECT_EQ(b.getLastRead(1), 2);
    EXPECT_EQ(b.countActive(), 2);

    EXPECT_FALSE(b.lock());
    EXPECT_EQ(b.lastStatus(), msgbase_status::kReadOnly);
    EXPECT_EQ(save(b, "Bob", "x"), msgbase_status::kReadOnly);
    EXPECT_EQ(b.lastStatus(), msgbase_status::kReadOnly);
    b.seekFirst(1);
    b.readHeader();
    b.setReceived(true);
    b.rewriteHeader();
    EXPECT_EQ(b.lastStatus(), msgbase_status::kReadOnly);
    b.deleteMessage();
    EXPECT_EQ(b.lastStatus(), msgbase_status::kReadOnly);
    b.setLastRead(1, 9);
    EXPECT_EQ(b.lastStatus(), msgbase_status::kReadOnly);
    std::vector<std::string> mends, left;
    EXPECT_EQ(b.repairStructure(mends, left), msgbase_status::kReadOnly);
    EXPECT_EQ(b.close(), 0);
  }
  fs::permissions(dir_, fs::perms::owner_all);
  for (std::size_t k = 0; k < std::size(files); ++k) {
    EXPECT_EQ(readBytes(files[k]), bytes[k]) << files[k];
    EXPECT_EQ(fs::last_write_time(files[k]), times[k]) << files[k];
  }
  // The byte was never taken: another writer gets it at once.
  fs::permissions(sqd(), fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(sqi(), fs::perms::owner_read | fs::perms::owner_write);
  auto w = openBase();
  EXPECT_TRUE(w->lock());
  EXPECT_TRUE(w->unlock());
}

TEST_F(SquishTest, ReadOnlyOpenOfAMissingBaseCreatesNothing) {
  SquishMessageBase b;
  b.setAreaPath(Text(stem_.string()));
  EXPECT_EQ(b.openReadOnly(), squish_status::kNoIndexFile);
  EXPECT_EQ(b.lastStatus(), squish_status::kNoIndexFile);
  EXPECT_TRUE(fs::is_empty(dir_));
}

class TracingSquish : public SquishMessageBase {
 public:
  std::vector<std::string> calls;
  void loadIndex() override {
    calls.push_back("loadIndex");
    SquishMessageBase::loadIndex();
  }
  void saveIndex() override {
    calls.push_back("saveIndex");
    SquishMessageBase::saveIndex();
  }
  bool takeFreeFrame(std::int32_t& size, std::int32_t& offset) override {
    calls.push_back("takeFreeFrame");
    return SquishMessageBase::takeFreeFrame(size, offset);
  }
  bool writeMsgText(std::int32_t offset) override {
    calls.push_back("writeMsgText");
    return SquishMessageBase::writeMsgText(offset);
  }
  std::uint32_t hashName(const Text&) override {
    calls.push_back("hashName");
    return 0x42;
  }
  bool unlinkFrame(const SquishFrameHeader& h) override {
    calls.push_back("unlinkFrame");
    return SquishMessageBase::unlinkFrame(h);
  }
  void readMsgText(std::int32_t offset) override {
    calls.push_back("readMsgText");
    SquishMessageBase::readMsgText(offset);
  }
};

TEST_F(SquishTest, DerivedTypeReplacesTheFormatOperations) {
  { auto b = makeBase(); }
  TracingSquish t;
  t.setAreaPath(Text(stem_.string()));
  ASSERT_EQ(t.open(), 0);
  t.calls.clear();
  ASSERT_EQ(save(t, "Bob", "one"), 0);
  // A save writes its frame and entry itself; the hash is still asked of the table.
  EXPECT_EQ(t.calls, (std::vector<std::string>{"hashName"}));
  EXPECT_EQ(disk().entries.at(0).nameHash, 0x42u);  // the replaced hash is what is stored

  t.calls.clear();
  t.seekAddressedFirst("Bob", "");
  EXPECT_TRUE(t.addressedFound());
  t.rewindText();
  EXPECT_EQ(t.readLine(80), "one");
  t.deleteMessage();
  EXPECT_EQ(t.calls, (std::vector<std::string>{"loadIndex", "hashName", "hashName", "readMsgText",
                                               "loadIndex"}));
  disk().expectConsistent();
}

}  // namespace
}  // namespace zeltrak

namespace zeltrak {
namespace {

// The changes under one lock are one batch: a durability set while it is
// held applies from the next lock on, and the batch is stored whole.
TEST_F(SquishTest, DurabilitySetUnderALockAppliesFromTheNextLock) {
  for (const Durability first : {Durability::kFull, Durability::kNone}) {
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    auto b = makeBase();
    b->setDurability(first);
    ASSERT_TRUE(b->lock());
    ASSERT_EQ(save(*b, "Bob", "one"), 0);
    b->setDurability(first == Durability::kFull ? Durability::kNone : Durability::kFull);
    ASSERT_EQ(save(*b, "Bob", "two"), 0);
    b->deleteByMsgId(1);
    EXPECT_EQ(b->lastStatus(), 0);
    ASSERT_EQ(save(*b, "Bob", "three"), 0);
    EXPECT_EQ(disk().header.messageCount, first == Durability::kFull ? 0 : 2);
    ASSERT_TRUE(b->unlock());
    disk().expectConsistent();
    EXPECT_EQ(disk().header.messageCount, 2);
    ASSERT_EQ(save(*b, "Bob", "four"), 0);  // under the new setting
    disk().expectConsistent();
    EXPECT_EQ(disk().header.messageCount, 3);
  }
}

}  // namespace
}  // namespace zeltrak

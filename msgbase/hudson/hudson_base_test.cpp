// Opening, making, judging and locking a base.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hudson.h"
#include "hudson_test_util.h"

namespace zeltrak {
namespace {

using namespace hudson_test;

// open() refuses a missing base as every format does and makes nothing; the
// factory's open to write makes it, as the node's programs do at first use.
TEST(HudsonOpen, MissingBaseIsRefusedByOpenAndMadeInLowerCaseWithItsDirectories) {
  TempDir top;
  HudsonMessageBase base;
  base.setAreaPath(Text("005" + (top.path() / "fido" / "hmb").string()));
  EXPECT_FALSE(base.exists());
  EXPECT_EQ(base.checkBaseFiles(), hudson_check::kNoBase);
  EXPECT_EQ(base.open(), dos::kFileNotFound);
  EXPECT_EQ(base.lastStatus(), dos::kFileNotFound);
  EXPECT_FALSE(base.isOpen());
  EXPECT_TRUE(fs::is_empty(top.path()));
  ASSERT_EQ(base.openMakingMissingBase(), 0);
  const fs::path dir = top.path() / "fido" / "hmb";
  for (const char* name : {"msgidx.bbs", "msgtoidx.bbs", "msghdr.bbs", "msgtxt.bbs"}) {
    EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_EQ(sizeOf(dir / name), 0u) << name;
  }
  Bytes expected(406, 0);
  expected[0] = 1;  // lowMsgNum 1, everything else 0
  EXPECT_EQ(readBytes(dir / "msginfo.bbs"), expected);
  EXPECT_TRUE(base.exists());
  EXPECT_EQ(base.getLowMsgNum(), 1);
  EXPECT_EQ(base.getHighMsgNum(), 0);
  EXPECT_EQ(base.close(), 0);
}

std::map<std::string, Bytes> filesIn(const TempDir& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    files[e.path().filename().string()] = readBytes(e.path());
  }
  return files;
}

// Damage no interrupted writer leaves (a missing file, an info file too long,
// a message without its recipient entry, files two records apart) is refused
// and left as it is, for the repair to look at.
TEST(HudsonOpen, DamageBeyondAnInterruptedWriteIsRefusedAndLeftUntouched) {
  struct Case {
    const char* what;
    void (*damage)(const TempDir&);
  };
  const Case cases[] = {
      {"info missing", [](const TempDir& d) { fs::remove(d / "msginfo.bbs"); }},
      {"text file missing", [](const TempDir& d) { fs::remove(d / "msgtxt.bbs"); }},
      {"info of 407 bytes", [](const TempDir& d) { patchBytes(d / "msginfo.bbs", 406, {0}); }},
      {"recipients one record shorter",
       [](const TempDir& d) { writeBytes(d / "msgtoidx.bbs", {}); }},
      {"headers two records longer",
       [](const TempDir& d) {
         patchBytes(d / "msghdr.bbs", kHudsonHeaderSize, Bytes(2 * kHudsonHeaderSize, 0));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    {
      OpenBase writer(dir);
      ASSERT_EQ(writer.status, 0);
      ASSERT_EQ(saveReport(writer.base, {"one"}), 0);
      (void)writer.base.close();
    }
    c.damage(dir);
    const auto before = filesIn(dir);
    HudsonMessageBase base;
    base.setAreaPath(dir.area(5));
    EXPECT_EQ(base.checkBaseFiles(), hudson_check::kInconsistent);
    EXPECT_TRUE(base.exists());
    EXPECT_EQ(base.open(), hudson_status::kInconsistent);
    EXPECT_EQ(base.lastStatus(), hudson_status::kInconsistent);
    EXPECT_FALSE(base.isOpen());
    EXPECT_EQ(filesIn(dir), before);
  }
}

// What an interrupted writer leaves is mended under the lock, by the open when
// the files disagree and by the next writer's lock when they agree in whole
// records: the message saved before stays, the next save takes a fresh number.
TEST(HudsonOpen, TailOfAnInterruptedWriterIsMendedAtOpen) {
  struct Case {
    const char* what;
    void (*damage)(const TempDir&);
  };
  const Case cases[] = {
      {"index one record longer",
       [](const TempDir& d) { patchBytes(d / "msgidx.bbs", 3, {2, 0, 5}); }},
      {"header and recipient of a save without its index entry",
       [](const TempDir& d) {
         patchBytes(d / "msghdr.bbs", kHudsonHeaderSize, Bytes(kHudsonHeaderSize, 7));
         patchBytes(d / "msgtoidx.bbs", kHudsonRecipientSize, Bytes(kHudsonRecipientSize, 0));
         patchBytes(d / "echomail.bbs", 2, {1, 0});
       }},
      {"torn header", [](const TempDir& d) { patchBytes(d / "msghdr.bbs", kHudsonHeaderSize, {9, 9}); }},
      {"info of 405 bytes",
       [](const TempDir& d) {
         Bytes b = readBytes(d / "msginfo.bbs");
         b.resize(405);
         writeBytes(d / "msginfo.bbs", b);
       }},
      {"empty info",
       [](const TempDir& d) { writeBytes(d / "msginfo.bbs", {}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    {
      OpenBase writer(dir);
      ASSERT_EQ(saveReport(writer.base, {"one"}), 0);
    }
    const Bytes hdr = readBytes(dir / "msghdr.bbs");
    c.damage(dir);
    OpenBase ob(dir);
    ASSERT_EQ(ob.status, 0);
    ASSERT_TRUE(ob.base.lock());  // as the next writer does
    ASSERT_TRUE(ob.base.unlock());
    std::vector<std::string> problems;
    EXPECT_EQ(ob.base.checkStructure(problems), 0);
    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_EQ(Bytes(readBytes(dir / "msghdr.bbs")), hdr);
    EXPECT_EQ(exportList(dir / "echomail.bbs"), (std::vector<std::uint16_t>{0}));
    EXPECT_EQ(infoOnDisk(dir).boardActive[4], 1);
    ASSERT_EQ(saveReport(ob.base, {"two"}), 0);
    EXPECT_EQ(headerOnDisk(dir, 1).msgNum, 2);
  }
}

TEST(HudsonOpen, AppendInProgressElsewhereIsJudgedUnderTheLock) {
  TempDir dir;
  {
    OpenBase writer(dir);
    ASSERT_EQ(saveReport(writer.base, {"one"}), 0);
  }
  // A peer holds the lock and has appended its header but not yet the rest.
  DosFile peer;
  ASSERT_TRUE(assignFile(peer, Text((dir / "msginfo.bbs").string())));
  ASSERT_TRUE(openFile(peer, 1, OpenKind::kReadWrite));
  ASSERT_EQ(lockRegion(peer, 406, 1), 0);
  patchBytes(dir / "msghdr.bbs", kHudsonHeaderSize, Bytes(kHudsonHeaderSize, 0));

  TestPlatform tp;
  tp.onSleep = [&] {  // the peer finishes its save while we wait for the lock
    if (tp.sleepCount() != 3) return;
    patchBytes(dir / "msgidx.bbs", kHudsonIndexSize, {2, 0, 5});
    patchBytes(dir / "msgtoidx.bbs", kHudsonRecipientSize, Bytes(kHudsonRecipientSize, 0));
    (void)unlockRegion(peer, 406, 1);
  };
  ScopedPlatform scoped(tp);
  OpenBase reader(dir);
  EXPECT_EQ(reader.status, 0);
  EXPECT_EQ(tp.sleepCount(), 3);
  (void)closeFile(peer);
}

TEST(HudsonOpen, BaseHalfMadeIsAwaitedWhileItsMakerHoldsTheLockAndFinishedAfter) {
  // A peer has created the info file, holds its lock byte and is making the rest.
  TempDir dir;
  writeBytes(dir / "msginfo.bbs", {});
  DosFile peer;
  ASSERT_TRUE(assignFile(peer, Text((dir / "msginfo.bbs").string())));
  ASSERT_TRUE(openFile(peer, 1, OpenKind::kReadWrite));
  ASSERT_EQ(lockRegion(peer, 406, 1), 0);
  HudsonInfo made;
  made.lowMsgNum = 1;
  made.highMsgNum = 7;  // and has saved into it before letting go
  made.totalActive = 7;
  made.boardActive[4] = 7;
  TestPlatform tp;
  tp.onSleep = [&] {
    if (tp.sleepCount() != 2) return;
    writeRawBase(dir, std::vector<HudsonIndexEntry>(7, HudsonIndexEntry{1, 5}), made);
    (void)unlockRegion(peer, 406, 1);
  };
  {
    ScopedPlatform scoped(tp);
    OpenBase ob(dir);
    EXPECT_EQ(ob.status, 0);
    EXPECT_EQ(ob.base.getHighMsgNum(), 7);
  }
  EXPECT_EQ(infoOnDisk(dir), made);
  EXPECT_EQ(sizeOf(dir / "msghdr.bbs"), 7 * kHudsonHeaderSize);
  (void)closeFile(peer);

  // Left half made by a program that was stopped: the next open finishes it.
  TempDir stale;
  writeBytes(stale / "msginfo.bbs", {});
  writeBytes(stale / "msgidx.bbs", {});
  OpenBase ob(stale);
  EXPECT_EQ(ob.status, 0);
  EXPECT_EQ(sizeOf(stale / "msginfo.bbs"), 406u);
  EXPECT_EQ(infoOnDisk(stale).lowMsgNum, 1);
  for (const char* name : {"msgtoidx.bbs", "msghdr.bbs", "msgtxt.bbs"}) {
    EXPECT_TRUE(fs::exists(stale / name)) << name;
  }
}

TEST(HudsonOpen, BoardOutsideOneTo200IsRefusedWithoutTouchingAFile) {
  for (const char* board : {"000", "201", "abc", "-05", "999"}) {
    SCOPED_TRACE(board);
    TempDir dir;
    HudsonMessageBase base;
    base.setAreaPath(Text(std::string(board) + dir.path().string()));
    EXPECT_EQ(base.open(), hudson_status::kBadBoard);
    EXPECT_EQ(base.openMakingMissingBase(), hudson_status::kBadBoard);
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
  TempDir dir;
  HudsonMessageBase base;
  base.setAreaPath(Text(" 7 " + dir.path().string()));  // blanks around the digits
  EXPECT_EQ(base.areaBoard(), 7);
  EXPECT_EQ(base.openMakingMissingBase(), 0);
}

TEST(HudsonOpen, ExistingFilesAreFoundWhateverTheirCase) {
  TempDir dir;
  {
    OpenBase writer(dir);
    ASSERT_EQ(saveReport(writer.base, {"one"}), 0);
    (void)writer.base.close();
  }
  // As a DOS tosser would have named them.
  for (const char* name :
       {"MSGINFO.BBS", "MsgIdx.Bbs", "MSGTOIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "ECHOMAIL.BBS"}) {
    fs::rename(dir / lowerCaseText(Text(name)).str(), dir / name);
  }
  OpenBase reader(dir);
  ASSERT_EQ(reader.status, 0);
  EXPECT_EQ(reader.base.getHighMsgNum(), 1);
  ASSERT_EQ(saveReport(reader.base, {"two"}), 0);
  EXPECT_EQ(reader.base.close(), 0);
  // No second, lower-case base appeared beside the first.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names.size(), 6u);
  EXPECT_EQ(decodeHudsonInfo(readBytes(dir / "MSGINFO.BBS").data()).highMsgNum, 2);
  EXPECT_EQ(sizeOf(dir / "MSGHDR.BBS"), 2 * kHudsonHeaderSize);
  EXPECT_EQ(exportList(dir / "ECHOMAIL.BBS"), (std::vector<std::uint16_t>{0, 1}));
}

TEST(HudsonLock, HeldOnByte406AndNested) {
  TempDir dir;
  OpenBase ob(dir);
  ASSERT_EQ(ob.status, 0);
  EXPECT_TRUE(ob.base.lock());
  EXPECT_TRUE(ob.base.lock());  // nested: only counted

  DosFile other;
  ASSERT_TRUE(assignFile(other, Text((dir / "msginfo.bbs").string())));
  ASSERT_TRUE(openFile(other, 1, OpenKind::kReadWrite));
  EXPECT_EQ(lockRegion(other, 406, 1), dos::kLockViolation);
  EXPECT_EQ(lockRegion(other, 0, 406), 0);  // the record itself is never locked
  EXPECT_EQ(unlockRegion(other, 0, 406), 0);

  EXPECT_TRUE(ob.base.unlock());  // the inner one keeps the byte
  EXPECT_TRUE(ob.base.isLocked());
  EXPECT_EQ(lockRegion(other, 406, 1), dos::kLockViolation);
  EXPECT_TRUE(ob.base.unlock());
  EXPECT_FALSE(ob.base.isLocked());
  EXPECT_FALSE(ob.base.unlock());  // not locked any more
  EXPECT_EQ(ob.base.lastStatus(), hudson_status::kNotLocked);
  EXPECT_EQ(lockRegion(other, 406, 1), 0);
  EXPECT_EQ(unlockRegion(other, 406, 1), 0);
  (void)closeFile(other);
}

TEST(HudsonLock, TakingItRereadsTheInfoRecordAndUnlockWithoutItWritesNothing) {
  TempDir dir;
  OpenBase ob(dir);
  ASSERT_EQ(ob.status, 0);
  {
    OpenBase peer(dir, 5);
    ASSERT_EQ(saveReport(peer.base, {"by a peer"}), 0);
  }
  EXPECT_EQ(ob.base.getHighMsgNum(), 0);  // as read at open
  EXPECT_EQ(ob.base.countActive(), 1);    // read afresh from the file
  const Bytes onDisk = readBytes(dir / "msginfo.bbs");
  EXPECT_FALSE(ob.base.unlock());  // not held: nothing written back
  EXPECT_EQ(readBytes(dir / "msginfo.bbs"), onDisk);
  ASSERT_TRUE(ob.base.lock());
  EXPECT_EQ(ob.base.getHighMsgNum(), 1);
  EXPECT_EQ(ob.base.info().boardActive[4], 1);
  EXPECT_TRUE(ob.base.unlock());

  HudsonMessageBase never;
  EXPECT_EQ(never.close(), 0);
  EXPECT_FALSE(never.unlock());
}

TEST(HudsonLock, LockHeldElsewhereRefusesTheSaveAfter150TriesAndWritesNothing) {
  TempDir dir;
  OpenBase ob(dir);
  ASSERT_EQ(ob.status, 0);
  DosFile other;
  ASSERT_TRUE(assignFile(other, Text((dir / "msginfo.bbs").string())));
  ASSERT_TRUE(openFile(other, 1, OpenKind::kReadWrite));
  ASSERT_EQ(lockRegion(other, 406, 1), 0);

  TestPlatform tp;
  {
    ScopedPlatform scoped(tp);
    EXPECT_EQ(saveReport(ob.base, {"blocked"}), hudson_status::kNotLocked);
  }
  EXPECT_EQ(tp.sleepCount(), 150);
  EXPECT_FALSE(ob.base.isLocked());
  EXPECT_EQ(sizeOf(dir / "msghdr.bbs"), 0u);
  EXPECT_EQ(sizeOf(dir / "msgtxt.bbs"), 0u);
  EXPECT_FALSE(fs::exists(dir / "echomail.bbs"));
  EXPECT_EQ(infoOnDisk(dir).highMsgNum, 0);

  // A refused lock leaves nothing behind: no unlock is owed, the next one tries.
  {
    ScopedPlatform scoped(tp);
    EXPECT_FALSE(ob.base.lock());
    EXPECT_EQ(ob.base.lastStatus(), hudson_status::kNotLocked);
  }
  EXPECT_FALSE(ob.base.unlock());
  ASSERT_EQ(unlockRegion(other, 406, 1), 0);
  EXPECT_TRUE(ob.base.lock());
  EXPECT_EQ(ob.base.lastStatus(), 0);
  EXPECT_TRUE(ob.base.unlock());
  EXPECT_FALSE(ob.base.isLocked());
  (void)closeFile(other);
}

}  // namespace
}  // namespace zeltrak

namespace zeltrak {
namespace {

using namespace hudson_test;

// Every operation that reaches the files tells how it ended through
// lastStatus, also those that return nothing; a failure of reading shows,
// and the same operation done again without it gives 0.
TEST(HudsonStatus, EveryOperationReportsThroughLastStatus) {
  TempDir dir;
  {
    OpenBase ob(dir);
    ASSERT_EQ(saveReport(ob.base, {"one"}), 0);
    ob.base.setLastRead(0, 1);
  }
  OpenBase ob(dir);
  ASSERT_EQ(ob.status, 0);
  HudsonMessageBase& b = ob.base;
  struct Case {
    const char* what;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"readHeader", [&] { b.setCurrentMsgNum(0); b.readHeader(); }},
      {"seekFirst", [&] { b.seekFirst(1); }},
      {"seekLast", [&] { (void)b.seekLast(); }},
      {"seekAddressedFirst", [&] { b.seekAddressedFirst("All", ""); }},
      {"countActive", [&] { (void)b.countActive(); }},
      {"getLastRead", [&] { (void)b.getLastRead(0); }},
      {"setLastRead", [&] { b.setLastRead(0, 1); }},
      {"deleteMessage", [&] { b.setCurrentMsgNum(0); b.deleteMessage(); }},
      {"rewriteHeader", [&] { b.setCurrentMsgNum(0); b.rewriteHeader(); }},
      {"lock", [&] { if (b.lock()) (void)b.unlock(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    {
      TestPlatform tp;
      tp.failReads({});
      ScopedPlatform scoped(tp);
      c.run();
      EXPECT_NE(b.lastStatus(), 0);
    }
    EXPECT_FALSE(b.isLocked());
  }
  // The message is still there, undeleted: the delete could not read it.
  b.setCurrentMsgNum(0);
  b.readHeader();
  EXPECT_EQ(b.lastStatus(), 0);
  EXPECT_FALSE(b.isDeleted());
  {
    TestPlatform tp;
    tp.failReads({});
    ScopedPlatform scoped(tp);
    b.rewindText();
    EXPECT_NE(b.lastStatus(), 0);
  }
  b.rewindText();
  EXPECT_EQ(b.lastStatus(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.run();
    EXPECT_EQ(b.lastStatus(), 0);
  }
  b.setCurrentMsgNum(0);
  b.readHeader();
  EXPECT_TRUE(b.isDeleted());
}

}  // namespace
}  // namespace zeltrak

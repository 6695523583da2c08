#include "hudson.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "hudson_test_util.h"

namespace zeltrak {
namespace {

using namespace hudson_test;

const FidoAddress kNode{2, 5020, 1, 0};

// The report writer's sequence of calls, with a text of our choosing.
MsgBaseStatus saveReport(HudsonMessageBase& base, const std::vector<std::string>& lines,
                         MsgKind kind = MsgKind::kEchomail, bool exportIt = true) {
  base.startNewMessage();
  for (const auto& l : lines) base.writeLine(Text(l));
  base.setFromName("Zeltrak");
  base.setToName("All");
  base.setSubject("Vexnodes");
  base.setPrivate(false);
  base.setDateText("12-22-26");
  base.setTimeText("11:37:45");
  base.setLocal(true);
  base.setExportPending(exportIt);
  base.setOrigAddr(kNode);
  base.setDestAddr(kNode);
  base.setSent(false);
  base.setMailType(kind);
  return base.saveMessage();
}

struct OpenBase {
  explicit OpenBase(const TempDir& dir, int board = 5) {
    base.setAreaPath(dir.area(board));
    status = base.open();
  }
  HudsonMessageBase base;
  MsgBaseStatus status;
};

// --- Opening, creating, checking, locking ---

TEST(HudsonOpen, MissingBaseIsCreatedInLowerCaseWithItsDirectories) {
  TempDir top;
  HudsonMessageBase base;
  base.setAreaPath(Text("005" + (top.path() / "fido" / "hmb").string()));
  EXPECT_FALSE(base.exists());
  EXPECT_EQ(base.checkBaseFiles(), hudson_check::kNoBase);
  ASSERT_EQ(base.open(), 0);
  const fs::path dir = top.path() / "fido" / "hmb";
  for (const char* name : {"msgidx.bbs", "msgtoidx.bbs", "msghdr.bbs", "msgtxt.bbs"}) {
    EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_EQ(sizeOf(dir / name), 0u) << name;
  }
  Bytes expected(406, 0);
  expected[0] = 1;  // lowMsgNum 1, everything else 0
  EXPECT_EQ(fileBytes(dir / "msginfo.bbs"), expected);
  EXPECT_TRUE(base.exists());
  EXPECT_EQ(base.getLowMsgNum(), 1);
  EXPECT_EQ(base.getHighMsgNum(), 0);
  EXPECT_EQ(base.close(), 0);
}

TEST(HudsonOpen, InconsistentBasesAreRefusedAndLeftUntouched) {
  struct Case {
    const char* what;
    void (*damage)(const TempDir&);
  };
  const Case cases[] = {
      {"info missing", [](const TempDir& d) { fs::remove(d / "msginfo.bbs"); }},
      {"text file missing", [](const TempDir& d) { fs::remove(d / "msgtxt.bbs"); }},
      {"info of 407 bytes", [](const TempDir& d) { patchFile(d / "msginfo.bbs", 406, {0}); }},
      {"info of 405 bytes",
       [](const TempDir& d) {
         Bytes b = fileBytes(d / "msginfo.bbs");
         b.pop_back();
         putFileBytes(d / "msginfo.bbs", b);
       }},
      {"index one record longer",
       [](const TempDir& d) {
         patchFile(d / "msgidx.bbs", 3, {2, 0, 5});
       }},
      {"recipients one record shorter",
       [](const TempDir& d) { putFileBytes(d / "msgtoidx.bbs", {}); }},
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
    std::map<std::string, Bytes> before;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      before[e.path().filename().string()] = fileBytes(e.path());
    }
    HudsonMessageBase base;
    base.setAreaPath(dir.area(5));
    EXPECT_EQ(base.checkBaseFiles(), hudson_check::kInconsistent);
    EXPECT_TRUE(base.exists());
    EXPECT_EQ(base.open(), hudson_status::kInconsistent);
    EXPECT_FALSE(base.isOpen());
    std::map<std::string, Bytes> after;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      after[e.path().filename().string()] = fileBytes(e.path());
    }
    EXPECT_EQ(after, before);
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
  fileMode = kModeReadWrite;
  ASSERT_TRUE(resetFile(peer, 1));
  ASSERT_EQ(lockRegion(peer, 406, 1), 0);
  patchFile(dir / "msghdr.bbs", kHudsonHeaderSize, Bytes(kHudsonHeaderSize, 0));

  TestPlatform tp;
  tp.onSleep = [&] {  // the peer finishes its save while we wait for the lock
    if (tp.sleeps != 3) return;
    patchFile(dir / "msgidx.bbs", kHudsonIndexSize, {2, 0, 5});
    patchFile(dir / "msgtoidx.bbs", kHudsonRecipientSize, Bytes(kHudsonRecipientSize, 0));
    (void)unlockRegion(peer, 406, 1);
  };
  ScopedPlatform scoped(tp);
  OpenBase reader(dir);
  EXPECT_EQ(reader.status, 0);
  EXPECT_EQ(tp.sleeps, 3);
  (void)closeFile(peer);
}

TEST(HudsonOpen, BaseHalfMadeByAnotherProgramIsAwaitedNotWiped) {
  // A peer has created the info file, holds its lock byte and is making the rest.
  TempDir dir;
  putFileBytes(dir / "msginfo.bbs", {});
  DosFile peer;
  ASSERT_TRUE(assignFile(peer, Text((dir / "msginfo.bbs").string())));
  fileMode = kModeReadWrite;
  ASSERT_TRUE(resetFile(peer, 1));
  ASSERT_EQ(lockRegion(peer, 406, 1), 0);
  HudsonInfo made;
  made.lowMsgNum = 1;
  made.highMsgNum = 7;  // and has saved into it before letting go
  made.totalActive = 7;
  made.boardActive[4] = 7;
  TestPlatform tp;
  tp.onSleep = [&] {
    if (tp.sleeps != 2) return;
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

  // Left half made, with nobody finishing it: refused after a short wait, untouched.
  TempDir stale;
  putFileBytes(stale / "msginfo.bbs", {});
  putFileBytes(stale / "msgidx.bbs", {});
  TestPlatform waits;
  ScopedPlatform scoped(waits);
  OpenBase ob(stale);
  EXPECT_EQ(ob.status, hudson_status::kInconsistent);
  EXPECT_EQ(waits.sleeps, 2);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(stale.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"msgidx.bbs", "msginfo.bbs"}));
  EXPECT_EQ(sizeOf(stale / "msginfo.bbs"), 0u);
}

TEST(HudsonOpen, BoardOutsideOneTo200IsRefusedWithoutTouchingAFile) {
  for (const char* board : {"000", "201", "abc", "-05", "999"}) {
    SCOPED_TRACE(board);
    TempDir dir;
    HudsonMessageBase base;
    base.setAreaPath(Text(std::string(board) + dir.path().string()));
    EXPECT_EQ(base.open(), hudson_status::kBadBoard);
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
  TempDir dir;
  HudsonMessageBase base;
  base.setAreaPath(Text(" 7 " + dir.path().string()));  // blanks around the digits
  EXPECT_EQ(base.areaBoard(), 7);
  EXPECT_EQ(base.open(), 0);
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
  EXPECT_EQ(decodeHudsonInfo(fileBytes(dir / "MSGINFO.BBS").data()).highMsgNum, 2);
  EXPECT_EQ(sizeOf(dir / "MSGHDR.BBS"), 2 * kHudsonHeaderSize);
  EXPECT_EQ(exportList(dir / "ECHOMAIL.BBS"), (std::vector<std::uint16_t>{0, 1}));
}

TEST(HudsonLock, HeldOnByte406AndReleasedByOneUnlock) {
  TempDir dir;
  OpenBase ob(dir);
  ASSERT_EQ(ob.status, 0);
  EXPECT_TRUE(ob.base.lock());
  EXPECT_TRUE(ob.base.lock());  // no nesting count

  DosFile other;
  ASSERT_TRUE(assignFile(other, Text((dir / "msginfo.bbs").string())));
  fileMode = kModeReadWrite;
  ASSERT_TRUE(resetFile(other, 1));
  EXPECT_EQ(lockRegion(other, 406, 1), dos::kLockViolation);
  EXPECT_EQ(lockRegion(other, 0, 406), 0);  // the record itself is never locked
  EXPECT_EQ(unlockRegion(other, 0, 406), 0);

  EXPECT_TRUE(ob.base.unlock());
  EXPECT_FALSE(ob.base.isLocked());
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
  const Bytes onDisk = fileBytes(dir / "msginfo.bbs");
  EXPECT_TRUE(ob.base.unlock());  // not held: nothing written back
  EXPECT_EQ(fileBytes(dir / "msginfo.bbs"), onDisk);
  ASSERT_TRUE(ob.base.lock());
  EXPECT_EQ(ob.base.getHighMsgNum(), 1);
  EXPECT_EQ(ob.base.info().boardActive[4], 1);
  EXPECT_TRUE(ob.base.unlock());

  HudsonMessageBase never;
  EXPECT_EQ(never.close(), 0);
  EXPECT_TRUE(never.unlock());
}

TEST(HudsonLock, LockHeldElsewhereRefusesTheSaveAfter150TriesAndWritesNothing) {
  TempDir dir;
  OpenBase ob(dir);
  ASSERT_EQ(ob.status, 0);
  DosFile other;
  ASSERT_TRUE(assignFile(other, Text((dir / "msginfo.bbs").string())));
  fileMode = kModeReadWrite;
  ASSERT_TRUE(resetFile(other, 1));
  ASSERT_EQ(lockRegion(other, 406, 1), 0);

  TestPlatform tp;
  {
    ScopedPlatform scoped(tp);
    EXPECT_EQ(saveReport(ob.base, {"blocked"}), hudson_status::kNotLocked);
  }
  EXPECT_EQ(tp.sleeps, 150);
  EXPECT_FALSE(ob.base.isLocked());
  EXPECT_EQ(sizeOf(dir / "msghdr.bbs"), 0u);
  EXPECT_EQ(sizeOf(dir / "msgtxt.bbs"), 0u);
  EXPECT_FALSE(fs::exists(dir / "echomail.bbs"));
  EXPECT_EQ(infoOnDisk(dir).highMsgNum, 0);
  (void)closeFile(other);
}

// --- Writing ---

TEST(HudsonSave, ReportIntoAnEmptyBase) {
  TempDir dir;
  OpenBase ob(dir, 5);
  ASSERT_EQ(ob.status, 0);
  ASSERT_EQ(saveReport(ob.base, {"\x01MSGID: 2:5020/1 12345678", "Body"}), 0);
  EXPECT_EQ(ob.base.getCurrentMsgNum(), 0);

  const HudsonHeader h = headerOnDisk(dir, 0);
  EXPECT_EQ(h.msgNum, 1);
  EXPECT_EQ(h.msgAttr, 0x60);
  EXPECT_EQ(h.netAttr, 0x00);
  EXPECT_EQ(h.board, 5);
  EXPECT_EQ(h.textStart, 0);
  EXPECT_EQ(h.textRecords, 1);
  EXPECT_EQ(h.timesRead, 0);
  EXPECT_EQ(h.postDate, "12-22-26");
  EXPECT_EQ(h.postTime, "11:37");
  EXPECT_EQ(h.fromName, "Zeltrak");
  EXPECT_EQ(h.toName, "All");
  EXPECT_EQ(h.subject, "Vexnodes");
  EXPECT_EQ(h.origZone, 2);
  EXPECT_EQ(h.origNet, 5020);
  EXPECT_EQ(h.destNode, 1);

  EXPECT_EQ(indexOnDisk(dir, 0), (HudsonIndexEntry{1, 5}));
  Bytes recipient(36, 0);
  recipient[0] = 3;
  recipient[1] = 'A';
  recipient[2] = 'l';
  recipient[3] = 'l';
  EXPECT_EQ(fileBytes(dir / "msgtoidx.bbs"), recipient);
  const Bytes txt = fileBytes(dir / "msgtxt.bbs");
  ASSERT_EQ(txt.size(), 256u);
  const std::string text = "\x01MSGID: 2:5020/1 12345678\rBody\r";
  EXPECT_EQ(txt[0], text.size());
  EXPECT_EQ(std::string(txt.begin() + 1, txt.begin() + 1 + text.size()), text);
  EXPECT_EQ(fileBytes(dir / "echomail.bbs"), (Bytes{0x00, 0x00}));
  EXPECT_FALSE(fs::exists(dir / "netmail.bbs"));

  const HudsonInfo info = infoOnDisk(dir);
  EXPECT_EQ(info.lowMsgNum, 1);
  EXPECT_EQ(info.highMsgNum, 1);
  EXPECT_EQ(info.totalActive, 1);
  EXPECT_EQ(info.boardActive[4], 1);
  EXPECT_EQ(ob.base.countActive(), 1);
  EXPECT_FALSE(ob.base.isLocked());
}

TEST(HudsonSave, MailTypesMarkAndExportTheirOwnWay) {
  struct Case {
    MsgKind kind;
    bool exportIt;
    std::uint8_t attrMask;  // of 02h, 04h, 20h
    std::vector<std::uint16_t> echo, net;
  };
  const Case cases[] = {
      {MsgKind::kLocal, true, 0x00, {}, {}},        {MsgKind::kLocal, false, 0x00, {}, {}},
      {MsgKind::kEchomail, true, 0x20, {0, 1}, {}}, {MsgKind::kEchomail, false, 0x00, {}, {}},
      {MsgKind::kNetmail, true, 0x06, {}, {0, 1}},  {MsgKind::kNetmail, false, 0x04, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " export " << c.exportIt);
    TempDir dir;
    OpenBase ob(dir, 3);
    ASSERT_EQ(ob.status, 0);
    for (int i = 0; i < 2; ++i) {
      // Bits a previous kind might have left are replaced, not added to.
      ob.base.startNewMessage();
      ob.base.setLocal(true);
      ob.base.writeLine("x");
      ob.base.setExportPending(c.exportIt);
      ob.base.setMailType(c.kind);
      ASSERT_EQ(ob.base.saveMessage(), 0);
      const HudsonHeader h = headerOnDisk(dir, static_cast<std::size_t>(i));
      EXPECT_EQ(h.msgAttr & 0x26, c.attrMask);
      EXPECT_EQ(h.msgAttr & 0x40, 0x40);
      ob.base.setCurrentMsgNum(i);
      ob.base.readHeader();
      EXPECT_EQ(ob.base.isExportPending(), (c.attrMask & 0x22) != 0);
    }
    EXPECT_EQ(exportList(dir / "echomail.bbs"), c.echo);
    EXPECT_EQ(exportList(dir / "netmail.bbs"), c.net);
    EXPECT_EQ(fs::exists(dir / "echomail.bbs"), !c.echo.empty());
    EXPECT_EQ(fs::exists(dir / "netmail.bbs"), !c.net.empty());
  }
}

TEST(HudsonSave, TextRecordsFillTo255AndStopAt64) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::size_t> lengths;  // of the stored records
    char lastChar;
  };
  const std::string full(64 * 255, 'z');
  const Case cases[] = {
      {"empty text", "", {0}, 0},
      {"254 characters", std::string(254, 'a'), {255}, '\r'},
      {"255 characters", std::string(255, 'a'), {255, 1}, '\r'},
      {"255 ending in CR", std::string(254, 'a') + "\r", {255}, '\r'},
      {"256 characters", std::string(256, 'a'), {255, 2}, '\r'},
      {"16320 characters", full, std::vector<std::size_t>(64, 255), 'z'},
      {"16400 characters", full + std::string(80, 'q'), std::vector<std::size_t>(64, 255), 'z'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    OpenBase ob(dir);
    ASSERT_EQ(ob.status, 0);
    ob.base.startNewMessage();
    for (char ch : c.text) ob.base.writeChar(ch);
    ASSERT_EQ(ob.base.saveMessage(), 0);
    const HudsonHeader h = headerOnDisk(dir, 0);
    ASSERT_EQ(h.textRecords, c.lengths.size());
    const Bytes txt = fileBytes(dir / "msgtxt.bbs");
    ASSERT_EQ(txt.size(), c.lengths.size() * 256);
    for (std::size_t r = 0; r < c.lengths.size(); ++r) EXPECT_EQ(txt[r * 256], c.lengths[r]);
    const std::size_t last = (c.lengths.size() - 1) * 256 + c.lengths.back();
    if (c.lastChar != 0) {
      EXPECT_EQ(static_cast<char>(txt[last]), c.lastChar);
    }
  }
}

TEST(HudsonSave, DateAndTimeTextsArePaddedAndShaped) {
  struct Case {
    const char* in;
    const char* date;
    const char* time;
  };
  const Case cases[] = {
      {"07-05-96", "07-05-96", "07:05"},   {"7-5-96", "00--5-96", "7-:-9"},
      {"07-05-1996", "07-05-19", "07:05"}, {"09:05:30", "09-05-30", "09:05"},
      {"9:05", "00-09-05", "09:05"},       {"", "00-00-00", "00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    HudsonMessageBase base;
    base.startNewMessage();
    EXPECT_EQ(base.getDateText(), "00-00-00");
    EXPECT_EQ(base.getTimeText(), "00:00");
    base.setDateText(c.in);
    base.setTimeText(c.in);
    EXPECT_EQ(base.getDateText(), c.date);
    EXPECT_EQ(base.getTimeText(), c.time);
  }
}

TEST(HudsonSave, PointLinesOnlyForNetmailSetBeforeTheAddress) {
  TempDir dir;
  OpenBase ob(dir);
  ASSERT_EQ(ob.status, 0);
  auto textOf = [&](std::size_t record) {
    const HudsonHeader h = headerOnDisk(dir, record);
    const Bytes txt = fileBytes(dir / "msgtxt.bbs");
    return std::string(txt.begin() + h.textStart * 256 + 1,
                       txt.begin() + h.textStart * 256 + 1 + txt[h.textStart * 256]);
  };
  ob.base.startNewMessage();
  ob.base.setMailType(MsgKind::kNetmail);
  ob.base.setDestAddr({2, 5020, 1, 3});
  ob.base.setOrigAddr({2, 5020, 2, 17});
  ob.base.writeLine("Hi");
  ASSERT_EQ(ob.base.saveMessage(), 0);
  EXPECT_EQ(textOf(0),
            "\x01TOPT 3\r\x01"
            "FMPT 17\rHi\r");

  ob.base.startNewMessage();
  ob.base.setMailType(MsgKind::kEchomail);
  ob.base.setDestAddr({2, 5020, 1, 3});
  ob.base.setMailType(MsgKind::kNetmail);  // too late for the line
  ob.base.setOrigAddr({2, 5020, 2, 0});    // point 0: no line
  ob.base.writeLine("Hi");
  ASSERT_EQ(ob.base.saveMessage(), 0);
  EXPECT_EQ(textOf(1), "Hi\r");
  FidoAddress dest;
  ob.base.getDestAddr(dest);
  EXPECT_EQ(dest, (FidoAddress{2, 5020, 1, 3}));
}

TEST(HudsonSave, SecondSaveWithoutNewMessageStoresACopyUnderTheNextNumber) {
  TempDir dir;
  OpenBase ob(dir);
  ASSERT_EQ(ob.status, 0);
  ASSERT_EQ(saveReport(ob.base, {std::string(300, 'w')}), 0);
  ASSERT_EQ(ob.base.saveMessage(), 0);
  const HudsonHeader a = headerOnDisk(dir, 0);
  const HudsonHeader b = headerOnDisk(dir, 1);
  EXPECT_EQ(a.msgNum, 1);
  EXPECT_EQ(b.msgNum, 2);
  EXPECT_EQ(a.textStart, 0);
  EXPECT_EQ(b.textStart, 2);
  EXPECT_EQ(a.textRecords, 2);
  EXPECT_EQ(b.textRecords, 2);
  const Bytes txt = fileBytes(dir / "msgtxt.bbs");
  ASSERT_EQ(txt.size(), 4 * 256u);
  EXPECT_TRUE(std::equal(txt.begin(), txt.begin() + 512, txt.begin() + 512));
  EXPECT_EQ(exportList(dir / "echomail.bbs"), (std::vector<std::uint16_t>{0, 1}));
  EXPECT_EQ(ob.base.getCurrentMsgNum(), 1);
}

TEST(HudsonSave, UnderTheCallersLockCountersReachTheDiskAtUnlock) {
  TempDir dir;
  OpenBase ob(dir);
  ASSERT_EQ(ob.status, 0);
  ASSERT_TRUE(ob.base.lock());
  for (int i = 0; i < 3; ++i) ASSERT_EQ(saveReport(ob.base, {"batch"}), 0);
  EXPECT_TRUE(ob.base.isLocked());
  EXPECT_EQ(infoOnDisk(dir).highMsgNum, 0);
  EXPECT_TRUE(ob.base.unlock());
  const HudsonInfo info = infoOnDisk(dir);
  EXPECT_EQ(info.highMsgNum, 3);
  EXPECT_EQ(info.totalActive, 3);
  EXPECT_EQ(info.boardActive[4], 3);
}

TEST(HudsonSave, CloseUnderTheCallersLockStillWritesTheCountersBack) {
  TempDir dir;
  OpenBase ob(dir);
  ASSERT_EQ(ob.status, 0);
  ASSERT_TRUE(ob.base.lock());
  ASSERT_EQ(saveReport(ob.base, {"a"}), 0);
  ASSERT_EQ(saveReport(ob.base, {"b"}), 0);
  EXPECT_EQ(ob.base.close(), 0);
  EXPECT_EQ(infoOnDisk(dir).highMsgNum, 2);
  OpenBase next(dir);
  ASSERT_TRUE(next.base.lock());
  ASSERT_EQ(saveReport(next.base, {"c"}), 0);
  EXPECT_EQ(next.base.header().msgNum, 3);  // never a number given out twice
  EXPECT_TRUE(next.base.unlock());
}

TEST(HudsonSave, UnusedBytesOfTextRecordsAreZero) {
  TempDir dir;
  OpenBase ob(dir);
  ASSERT_EQ(ob.status, 0);
  ASSERT_EQ(saveReport(ob.base, {std::string(255, 'a')}), 0);
  ob.base.readHeader();
  ob.base.rewindText();  // the buffer now holds the long text
  ob.base.startNewMessage();
  ob.base.writeText("b");
  ASSERT_EQ(ob.base.saveMessage(), 0);
  const Bytes txt = fileBytes(dir / "msgtxt.bbs");
  ASSERT_EQ(txt.size(), 3 * 256u);
  Bytes expected(256, 0);
  expected[0] = 2;
  expected[1] = 'b';
  expected[2] = '\r';
  EXPECT_EQ(Bytes(txt.begin() + 512, txt.end()), expected);
  EXPECT_EQ(txt[256], 1);  // a text holds 255 characters; its CR went on alone
  EXPECT_EQ(txt[257], '\r');
  EXPECT_EQ(std::count(txt.begin() + 258, txt.begin() + 512, 0), 254);
}

TEST(HudsonSave, FailureUnderTheLockLeavesAConsistentBaseAndReleasesTheLock) {
  for (const char* failing : {"msghdr", "msgtoidx", "msgidx", "msgtxt", "echomail", "msginfo"}) {
    SCOPED_TRACE(failing);
    TempDir dir;
    TestPlatform tp;  // installed before the open, so it knows every descriptor
    ScopedPlatform scoped(tp);
    OpenBase ob(dir);
    ASSERT_EQ(ob.status, 0);
    ASSERT_EQ(saveReport(ob.base, {"first"}), 0);
    std::map<std::string, Bytes> before;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      before[e.path().filename().string()] = fileBytes(e.path());
    }
    tp.failWritesTo = failing;
    EXPECT_EQ(saveReport(ob.base, {"second"}), dos::kWriteFault);
    tp.failWritesTo.clear();
    EXPECT_FALSE(ob.base.isLocked());
    EXPECT_EQ(ob.base.info().highMsgNum, 1);  // no raised counter kept for a later unlock
    std::map<std::string, Bytes> after;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      after[e.path().filename().string()] = fileBytes(e.path());
    }
    EXPECT_EQ(after, before);
    EXPECT_EQ(ob.base.checkBaseFiles(), hudson_check::kConsistent);
    // The lock byte is free again, and the next save takes the next number.
    ASSERT_EQ(saveReport(ob.base, {"third"}), 0);
    EXPECT_EQ(headerOnDisk(dir, 1).msgNum, 2);
    EXPECT_EQ(infoOnDisk(dir).highMsgNum, 2);
  }
}

TEST(HudsonSave, RefusedWhenNumbersOrTheTextFileRunOut) {
  struct Case {
    const char* what;
    std::uint16_t highMsgNum;
    std::uintmax_t textBytes;
    MsgBaseStatus status;
  };
  const Case cases[] = {
      {"number 65534 is the last", 65533, 0, 0},
      {"no number left", 65534, 0, hudson_status::kNumbersUsedUp},
      {"at the wrap", 65535, 0, hudson_status::kNumbersUsedUp},
      {"65280 text records still fit", 10, 65280u * 256, 0},
      {"65281 text records", 10, 65281u * 256, hudson_status::kTextFileFull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    HudsonInfo info;
    info.lowMsgNum = 1;
    info.highMsgNum = c.highMsgNum;
    writeRawBase(dir, {}, info);
    fs::resize_file(dir / "msgtxt.bbs", c.textBytes);  // sparse
    OpenBase ob(dir);
    ASSERT_EQ(ob.status, 0);
    EXPECT_EQ(saveReport(ob.base, {"x"}), c.status);
    EXPECT_FALSE(ob.base.isLocked());
    if (c.status == 0) {
      EXPECT_EQ(headerOnDisk(dir, 0).msgNum, c.highMsgNum + 1);
    } else {
      EXPECT_EQ(sizeOf(dir / "msghdr.bbs"), 0u);
      EXPECT_EQ(sizeOf(dir / "msgtxt.bbs"), c.textBytes);
      EXPECT_FALSE(fs::exists(dir / "echomail.bbs"));
      EXPECT_EQ(infoOnDisk(dir).highMsgNum, c.highMsgNum);
    }
  }
}

// --- Reading: boards 3, 5 and 7 interleaved, message 5 deleted ---

class HudsonReading : public testing::Test {
 protected:
  // Message n (1..8) is in board kBoards[n - 1], record n - 1.
  static constexpr int kBoards[8] = {3, 5, 3, 7, 3, 5, 7, 3};

  void SetUp() override {
    for (int n = 1; n <= 8; ++n) {
      OpenBase ob(dir_, kBoards[n - 1]);
      ASSERT_EQ(ob.status, 0);
      ob.base.startNewMessage();
      ob.base.writeLine(Text("Message " + std::to_string(n)));
      ob.base.setToName(n % 2 ? "SYSOP" : "Ivan");
      ob.base.setFromName("Writer");
      ob.base.setMailType(MsgKind::kEchomail);
      ob.base.setExportPending(true);
      ASSERT_EQ(ob.base.saveMessage(), 0);
    }
    OpenBase ob(dir_, 3);
    ob.base.setCurrentMsgNum(4);  // record 4: message 5
    ob.base.deleteMessage();
  }

  std::vector<int> walk(HudsonMessageBase& base, bool forward) {
    std::vector<int> found;
    while (base.seekFound() && found.size() < 20) {
      base.readHeader();
      EXPECT_EQ(base.getCurrentMsgNum(), base.getMsgNum() - 1);
      found.push_back(base.getMsgNum());
      if (forward) {
        base.seekNext();
      } else {
        base.seekPrior();
      }
    }
    return found;
  }

  TempDir dir_;
};

TEST_F(HudsonReading, SeeksWalkOneBoardInBothDirections) {
  struct Case {
    int board;
    int from;
    std::vector<int> forward;
    std::vector<int> backwardFromLast;
  };
  const Case cases[] = {
      {3, 1, {1, 3, 8}, {8, 3, 1}},
      {3, 0, {1, 3, 8}, {8, 3, 1}},
      {3, 4, {8}, {8, 3, 1}},
      {3, 9, {}, {8, 3, 1}},
      {5, 1, {2, 6}, {6, 2}},
      {7, 5, {7}, {7, 4}},
      {9, 1, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "board " << c.board << " from " << c.from);
    OpenBase ob(dir_, c.board);
    ASSERT_EQ(ob.status, 0);
    ob.base.seekFirst(c.from);
    EXPECT_EQ(walk(ob.base, true), c.forward);
    const std::int32_t last = ob.base.seekLast();
    EXPECT_EQ(last, c.backwardFromLast.empty() ? 0 : c.backwardFromLast.front());
    EXPECT_EQ(walk(ob.base, false), c.backwardFromLast);
    EXPECT_FALSE(ob.base.seekFound());
  }
}

TEST_F(HudsonReading, SeekPriorFromTheFirstMessageFindsNothing) {
  OpenBase ob(dir_, 3);
  ob.base.seekFirst(1);
  ASSERT_TRUE(ob.base.seekFound());
  ob.base.seekPrior();
  EXPECT_FALSE(ob.base.seekFound());
  EXPECT_EQ(ob.base.getCurrentMsgNum(), 0xFFFF);
  ob.base.seekNext();  // a walk can go on from there, with the first message
  EXPECT_TRUE(ob.base.seekFound());
  ob.base.readHeader();
  EXPECT_EQ(ob.base.getMsgNum(), 1);

  ob.base.seekFirst(8);
  ob.base.seekNext();
  EXPECT_FALSE(ob.base.seekFound());
  ob.base.seekPrior();  // and back from past the end, with the last
  EXPECT_TRUE(ob.base.seekFound());
  ob.base.readHeader();
  EXPECT_EQ(ob.base.getMsgNum(), 8);
}

TEST_F(HudsonReading, SeekLastSeesMessagesSavedElsewhereSinceTheOpen) {
  OpenBase reader(dir_, 5);
  ASSERT_EQ(reader.status, 0);
  for (int i = 0; i < 2; ++i) {  // numbers 9 and 10, both in board 5
    OpenBase peer(dir_, 5);
    ASSERT_EQ(saveReport(peer.base, {"later"}), 0);
  }
  EXPECT_EQ(reader.base.getHighMsgNum(), 8);  // the info buffer as read at open
  EXPECT_EQ(reader.base.seekLast(), 10);
  EXPECT_TRUE(reader.base.seekFound());
  EXPECT_EQ(reader.base.getCurrentMsgNum(), 9);
  reader.base.seekPrior();
  reader.base.readHeader();
  EXPECT_EQ(reader.base.getMsgNum(), 9);
}

TEST_F(HudsonReading, HeaderAndTextOfTheCurrentMessage) {
  OpenBase ob(dir_, 7);
  ob.base.seekFirst(5);
  ASSERT_TRUE(ob.base.seekFound());
  ob.base.readHeader();
  EXPECT_EQ(ob.base.getMsgNum(), 7);
  EXPECT_EQ(ob.base.getSubArea(), 7);
  EXPECT_EQ(ob.base.getToName(), "SYSOP");
  EXPECT_EQ(ob.base.getFromName(), "Writer");
  EXPECT_FALSE(ob.base.isDeleted());
  EXPECT_TRUE(ob.base.isExportPending());  // stored with 20h: the tosser has yet to send it
  ob.base.rewindText();
  EXPECT_EQ(ob.base.readLine(80), "Message 7");
  EXPECT_FALSE(ob.base.lineOpen());
  EXPECT_FALSE(ob.base.endOfText());
  EXPECT_EQ(ob.base.readLine(80), "");
  EXPECT_TRUE(ob.base.endOfText());

  ob.base.rewindText();
  std::string chars;
  while (true) {
    const char c = ob.base.readChar();
    if (ob.base.endOfText()) {
      EXPECT_EQ(c, '\0');
      break;
    }
    chars.push_back(c);
  }
  EXPECT_EQ(chars, "Message 7\r");
}

TEST_F(HudsonReading, AddressedSearchCoversAllBoardsAndSkipsReceived) {
  // Odd numbers are addressed to SYSOP; 5 is deleted; make 3 received by hand.
  {
    OpenBase ob(dir_, 3);
    ob.base.setCurrentMsgNum(2);
    ob.base.readHeader();
    ob.base.setReceived(true);
    ob.base.rewriteHeader();
    EXPECT_EQ(recipientOnDisk(dir_, 2), "* Received *");
  }
  // A stored trailing blank is not the same name.
  {
    OpenBase ob(dir_, 5);
    ob.base.startNewMessage();
    ob.base.setToName("Sysop ");
    ASSERT_EQ(ob.base.saveMessage(), 0);
  }
  // Received, but with the name still in its recipient entry (written by a peer).
  {
    OpenBase ob(dir_, 5);
    ob.base.startNewMessage();
    ob.base.setToName("sysop");
    ob.base.setReceived(true);
    ASSERT_EQ(ob.base.saveMessage(), 0);
  }
  struct Case {
    const char* name;
    const char* alias;
    std::vector<int> found;
  };
  const Case cases[] = {
      {"sysop", "", {1, 7}},
      {"  Sysop  ", "IVAN", {1, 2, 4, 6, 7, 8}},
      {"nobody", "ivan", {2, 4, 6, 8}},
      {"nobody", "none", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenBase ob(dir_, 9);  // the search ignores the object's own board
    std::vector<int> found;
    for (ob.base.seekAddressedFirst(c.name, c.alias); ob.base.addressedFound();
         ob.base.seekAddressedNext()) {
      EXPECT_EQ(ob.base.getCurrentMsgNum(), ob.base.getMsgNum() - 1);  // header loaded
      found.push_back(ob.base.getMsgNum());
    }
    EXPECT_EQ(found, c.found);
  }
}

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
  five.base.deleteMessage();  // again: records rewritten, counts alone
  EXPECT_EQ(infoOnDisk(dir_), info);
  EXPECT_FALSE(five.base.isLocked());
  EXPECT_EQ(five.base.countActive(), 1);
  EXPECT_EQ(ob.base.countActive(), 3);  // read from disk, not from the open buffer
  ob.base.seekFirst(6);
  EXPECT_EQ(walk(ob.base, true), (std::vector<int>{8}));
}

TEST_F(HudsonReading, DeleteUnderTheCallersLockKeepsIt) {
  OpenBase ob(dir_, 3);
  ASSERT_TRUE(ob.base.lock());
  ob.base.seekFirst(1);
  ob.base.deleteMessage();
  ob.base.seekNext();
  ob.base.deleteMessage();
  EXPECT_TRUE(ob.base.isLocked());
  EXPECT_EQ(infoOnDisk(dir_).boardActive[2], 3);
  EXPECT_TRUE(ob.base.unlock());
  EXPECT_EQ(infoOnDisk(dir_).boardActive[2], 1);
  EXPECT_EQ(infoOnDisk(dir_).totalActive, 5);
}

TEST_F(HudsonReading, RewriteHeaderChangesNoSizeAndNoCounter) {
  OpenBase ob(dir_, 7);
  ob.base.seekFirst(1);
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
  EXPECT_EQ(indexOnDisk(dir_, 3), (HudsonIndexEntry{4, 7}));
  EXPECT_EQ(sizes(), before);
  EXPECT_EQ(infoOnDisk(dir_), info);
  // Past the end (a walk that ran off the start): nothing is written at all.
  ob.base.setCurrentMsgNum(0xFFFF);
  ob.base.rewriteHeader();
  EXPECT_EQ(sizes(), before);
}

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
  EXPECT_EQ(fileBytes(dir_ / "lastread.bbs"), expected);
  HudsonLastReadRecord r;
  three.base.readLastReadRecord(2, r);
  EXPECT_EQ(r[2], 57);
  EXPECT_EQ(r[6], 0x2345);
  three.base.readLastReadRecord(5, r);
  EXPECT_EQ(r, HudsonLastReadRecord{});
}

TEST_F(HudsonReading, HighestPerBoardPassesOverDeletedEntries) {
  OpenBase ob(dir_, 3);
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
  EXPECT_EQ(high[2], 3);
  EXPECT_EQ(ob.base.getIndexCount(), 8);
  EXPECT_EQ(ob.base.getTotalActive(), 6);
}

// --- readLine on stored texts ---

TEST(HudsonReadLine, WrapsAtTheLastBlankAndCutsHardWithoutOne) {
  struct Case {
    const char* what;
    std::string text;
    std::uint16_t maxLen;
    std::vector<std::string> lines;  // until endOfText
  };
  const Case cases[] = {
      {"wrap after blanks", "HELLO WORLD AND MORE\r", 10, {"HELLO ", "WORLD AND ", "MORE", ""}},
      {"hard cut, continued blank dropped", "ABCDEFGHIJ KLM\r", 10, {"ABCDEFGHIJ", "KLM", ""}},
      {"one CR", "\r", 10, {"", ""}},
      {"empty text", "", 10, {""}},
      {"LF and soft return skipped, NUL kept",
       "A\nB\x8D"
       "C" +
           std::string(1, '\0') + "D\r\n",
       80,
       {std::string("ABC") + '\0' + "D", ""}},
      {"a line across two records",
       std::string(200, 'a') + "\r" + std::string(100, 'b') + "\r",
       255,
       {std::string(200, 'a'), std::string(100, 'b'), ""}},
      {"text that ends without CR", "no end", 80, {"no end", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    OpenBase ob(dir);
    ASSERT_EQ(ob.status, 0);
    ob.base.startNewMessage();
    for (char ch : c.text) ob.base.writeChar(ch);
    // Keep the text as written: a final CR would be added by the save otherwise.
    if (!c.text.empty() && c.text.back() != '\r' && c.text.back() != '\n') {
      ob.base.startNewMessage();
      for (char ch : c.text) ob.base.writeChar(ch);
    }
    ASSERT_EQ(ob.base.saveMessage(), 0);
    ob.base.setCurrentMsgNum(0);
    ob.base.readHeader();
    ob.base.rewindText();
    std::vector<std::string> lines;
    while (!ob.base.endOfText() && lines.size() < 10) {
      lines.push_back(ob.base.readLine(c.maxLen).str());
    }
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(HudsonReadLine, LineOpenAfterAWrapAndTextPositionRoundTrips) {
  TempDir dir;
  OpenBase ob(dir);
  ob.base.startNewMessage();
  ob.base.writeLine("HELLO WORLD");
  ASSERT_EQ(ob.base.saveMessage(), 0);
  ob.base.readHeader();
  ob.base.rewindText();
  EXPECT_EQ(ob.base.readLine(8), "HELLO ");
  EXPECT_TRUE(ob.base.lineOpen());
  const std::int32_t pos = ob.base.getTextPosition();
  EXPECT_EQ(pos, (1 << 16) | 7);
  EXPECT_EQ(ob.base.readLine(8), "WORLD");
  EXPECT_FALSE(ob.base.lineOpen());
  ob.base.setTextPosition(pos);
  EXPECT_EQ(ob.base.readChar(), 'W');
  ob.base.rewindText();
  EXPECT_FALSE(ob.base.lineOpen());
}

// --- Damaged files never make the base read outside a buffer ---

TEST(HudsonDamaged, ReadersStayInsideTheirBuffers) {
  TempDir dir;
  {
    OpenBase ob(dir, 3);
    ASSERT_EQ(saveReport(ob.base, {"only text"}), 0);
    ASSERT_EQ(saveReport(ob.base, {"second"}), 0);
    ASSERT_EQ(saveReport(ob.base, {"third"}), 0);
  }
  // Record 0: 300 text records; record 1: textStart far past the end;
  // record 2: board 250 and a recipient claiming 200 characters.
  patchFile(dir / "msghdr.bbs", 10, {0x2C, 0x01});
  patchFile(dir / "msghdr.bbs", kHudsonHeaderSize + 8, {0x00, 0xF0});
  patchFile(dir / "msghdr.bbs", 2 * kHudsonHeaderSize + 26, {250});
  patchFile(dir / "msghdr.bbs", 2 * kHudsonHeaderSize + 42, {200});
  patchFile(dir / "msgtoidx.bbs", 2 * kHudsonRecipientSize, {200});
  patchFile(dir / "msgtxt.bbs", 0, {255});  // the first record claims all of its room
  patchFile(dir / "msgidx.bbs", 2, {0});    // board 0 in the index

  OpenBase ob(dir, 3);
  ASSERT_EQ(ob.status, 0);
  auto drain = [&] {
    ob.base.rewindText();
    int lines = 0;
    while (!ob.base.endOfText() && lines < 200) {
      (void)ob.base.readLine(79);
      ++lines;
    }
    ob.base.rewindText();
    std::size_t chars = 0;
    for (int i = 0; i < 70000; ++i) {
      (void)ob.base.readChar();
      if (ob.base.endOfText()) break;
      ++chars;
    }
    EXPECT_TRUE(ob.base.endOfText());
    EXPECT_LT(lines, 200);
    return chars;
  };
  ob.base.setCurrentMsgNum(0);
  ob.base.readHeader();
  EXPECT_EQ(ob.base.header().textRecords, 300);
  EXPECT_EQ(drain(), 255u + 7 + 6);  // the three records there are, and no further
  ob.base.setCurrentMsgNum(1);
  ob.base.readHeader();
  EXPECT_EQ(drain(), 0u);  // nothing there: not the previous message's text
  ob.base.setCurrentMsgNum(2);
  ob.base.readHeader();
  EXPECT_EQ(ob.base.getSubArea(), 250);
  EXPECT_EQ(ob.base.getToName().size(), 35u);
  drain();
  // A position set by hand to nonsense.
  for (std::int32_t pos : {0, 0x00010000, 0x00400100, 0x7FFFFFFF, -1}) {
    ob.base.setTextPosition(pos);
    (void)ob.base.readLine(79);
    (void)ob.base.readChar();
  }
  ob.base.seekAddressedFirst("ALL", "");
  (void)ob.base.addressedFound();
  ob.base.seekFirst(0);
  (void)ob.base.seekFound();

  // Deleting the board-250 message lowers only the total.
  const HudsonInfo before = infoOnDisk(dir);
  ob.base.setCurrentMsgNum(2);
  ob.base.deleteMessage();
  const HudsonInfo after = infoOnDisk(dir);
  EXPECT_EQ(after.totalActive, before.totalActive - 1);
  EXPECT_EQ(after.boardActive, before.boardActive);
  std::array<std::uint16_t, kHudsonBoardCount> high;
  ob.base.highestPerBoard(high);
  EXPECT_EQ(high[2], 2);
}

TEST(HudsonDamaged, CountsAlreadyAtZeroDoNotWrap) {
  TempDir dir;
  HudsonInfo info;
  info.lowMsgNum = 1;
  info.highMsgNum = 1;
  writeRawBase(dir, {{1, 4}}, info);  // counts say nothing is active
  Bytes hdr(kHudsonHeaderSize, 0);
  hdr[0] = 1;
  hdr[26] = 4;
  putFileBytes(dir / "msghdr.bbs", hdr);
  OpenBase ob(dir, 4);
  ASSERT_EQ(ob.status, 0);
  ob.base.seekFirst(1);
  ob.base.deleteMessage();
  EXPECT_EQ(infoOnDisk(dir).totalActive, 0);
  EXPECT_EQ(infoOnDisk(dir).boardActive[3], 0);
  EXPECT_EQ(indexOnDisk(dir, 0), (HudsonIndexEntry{0xFFFF, 4}));
}

TEST(HudsonWalk, WindowsOf250EntriesAreCrossedBothWays) {
  // 700 entries: boards alternate 1 and 2, a few numbers deleted, one out of order.
  TempDir dir;
  std::vector<HudsonIndexEntry> entries;
  for (std::uint16_t n = 1; n <= 700; ++n)
    entries.push_back({n, static_cast<std::uint8_t>(1 + n % 2)});
  entries[249].msgNum = 0xFFFF;  // number 250, board 1
  entries[250].msgNum = 0xFFFF;  // number 251, board 2
  entries[500].msgNum = 3;       // out of order: passed over by both walks
  HudsonInfo info;
  info.lowMsgNum = 1;
  info.highMsgNum = 700;
  writeRawBase(dir, entries, info);

  std::vector<int> expected;
  for (int n = 2; n <= 700; n += 2) {
    if (n != 250 && n != 501) expected.push_back(n);
  }
  OpenBase ob(dir, 1);
  ASSERT_EQ(ob.status, 0);
  std::vector<int> forward;
  for (ob.base.seekFirst(1); ob.base.seekFound(); ob.base.seekNext()) {
    forward.push_back(static_cast<int>(entries[ob.base.getCurrentMsgNum()].msgNum));
  }
  EXPECT_EQ(forward, expected);
  std::vector<int> backward;
  const std::int32_t last = ob.base.seekLast();
  EXPECT_EQ(last, 700);
  for (; ob.base.seekFound(); ob.base.seekPrior()) {
    backward.push_back(static_cast<int>(entries[ob.base.getCurrentMsgNum()].msgNum));
  }
  EXPECT_EQ(std::vector<int>(backward.rbegin(), backward.rend()), expected);
}

}  // namespace
}  // namespace zeltrak

namespace zeltrak {
namespace {

using namespace hudson_test;

// What a reader that knows only the interface sees.
TEST(HudsonInterface, DefaultsWorkThroughTheTable) {
  TempDir dir;
  auto owned = std::make_unique<HudsonMessageBase>();
  MessageBase& base = *owned;
  base.setAreaPath(dir.area(12));
  ASSERT_EQ(base.open(), 0);
  EXPECT_EQ(base.seekLast(), 0);
  EXPECT_FALSE(base.seekFound());

  base.startNewMessage();
  base.writeKludge("\x01MSGID: 2:5020/1 1");
  base.writeKludge("\x01PID: Zeltrak");
  base.writeLine("First real line");
  base.setCost(7);
  base.setNextReply(99);
  base.setMailType(MsgKind::kLocal);
  ASSERT_EQ(base.saveMessage(), 0);

  EXPECT_EQ(base.seekLast(), 1);
  base.readHeader();
  EXPECT_EQ(base.getMsgOrdinal(), 1);
  EXPECT_EQ(base.getCost(), 7);
  EXPECT_EQ(base.getNextReply(), 0);
  base.rewindText();
  EXPECT_EQ(base.readTextLine(79), "First real line");

  base.startNewMessage();
  base.writeLine("\x01ONLY: kludges");
  ASSERT_EQ(base.saveMessage(), 0);
  base.seekFirst(2);
  base.readHeader();
  base.rewindText();
  // This base notices the end only when a read finds nothing, so the walk over
  // control lines reads once more and ends on that empty line.
  EXPECT_EQ(base.readTextLine(79), "");
  EXPECT_TRUE(base.endOfText());
  EXPECT_EQ(base.close(), 0);
}

}  // namespace
}  // namespace zeltrak

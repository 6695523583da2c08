// Composing and saving messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hudson.h"
#include "hudson_test_util.h"

namespace zeltrak {
namespace {

using namespace hudson_test;

// A first save is followed into each file it writes: it takes record 0, number 1 and text record
// 0, and the values are read back from the disk rather than from the object, so an encoding
// mistake shows as well as a wrong counter.
TEST(HudsonSave, ReportIntoAnEmptyBase) {
  TempDir dir;
  OpenBase ob(dir, 5);
  ASSERT_EQ(ob.status, 0);
  ASSERT_EQ(saveReport(ob.base, {"\x01MSGID: 2:5020/1 12345678", "Body"}), 0);
  EXPECT_EQ(ob.base.getCurrentMsgNum(), 0);

  const HudsonHeader h = headerOnDisk(dir, 0);
  EXPECT_EQ(h.msgNum, 1);
  // Two bits make up 0x60: 0x40 is the local mark and 0x20 the echomail-pending mark, which
  // markMailType adds at save time because the message is echomail waiting for export.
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
  // A recipient entry is a fixed 36-byte record: a length byte, the name's characters, then zeros.
  // "All" gives 3, 'A', 'l', 'l' and 32 zeros.
  Bytes recipient(36, 0);
  recipient[0] = 3;
  recipient[1] = 'A';
  recipient[2] = 'l';
  recipient[3] = 'l';
  EXPECT_EQ(readBytes(dir / "msgtoidx.bbs"), recipient);
  const Bytes txt = readBytes(dir / "msgtxt.bbs");
  // Text is stored in whole 256-byte records, one length byte and room for 255 characters, so even
  // a short message adds 256 bytes.
  ASSERT_EQ(txt.size(), 256u);
  const std::string text = "\x01MSGID: 2:5020/1 12345678\rBody\r";
  // The length byte counts the line ends too: 25 characters of the first line, its CR, 4 of "Body"
  // and its CR make 31.
  EXPECT_EQ(txt[0], text.size());
  EXPECT_EQ(std::string(txt.begin() + 1, txt.begin() + 1 + static_cast<std::ptrdiff_t>(text.size())), text);
  // An export entry is the two-byte number of the message's record, not its message number, hence
  // 0 for the first message. The netmail list is opened for writing only by a netmail save, so it
  // must not come into being here.
  EXPECT_EQ(readBytes(dir / "echomail.bbs"), (Bytes{0x00, 0x00}));
  EXPECT_FALSE(fs::exists(dir / "netmail.bbs"));

  const HudsonInfo info = infoOnDisk(dir);
  EXPECT_EQ(info.lowMsgNum, 1);
  EXPECT_EQ(info.highMsgNum, 1);
  EXPECT_EQ(info.totalActive, 1);
  // Board counters are indexed from 0 while boards count from 1, so board 5 is counted in slot 4.
  EXPECT_EQ(info.boardActive[4], 1);
  EXPECT_EQ(ob.base.countActive(), 1);
  EXPECT_FALSE(ob.base.isLocked());
}

// Runs each mail type with and without export and saves two messages per case, so that the lists
// show record numbers 0 and 1 in the order of the saves. A local message is never listed, even
// when export was asked for, since saveMessage picks a list only for echomail and netmail.
TEST(HudsonSave, MailTypesMarkAndExportTheirOwnWay) {
  struct Case {
    MsgKind kind;
    bool exportIt;
    std::uint8_t attrMask;  // of 02h, 04h, 20h
    std::vector<std::uint16_t> echo, net;
  };
  // In the masks, 0x20 marks echomail waiting for export, 0x04 netmail and 0x02 netmail waiting
  // for export. Exported netmail therefore shows 0x06, and netmail kept back still shows 0x04.
  const Case cases[] = {
      {MsgKind::kLocal, true, 0x00, {}, {}},        {MsgKind::kLocal, false, 0x00, {}, {}},
      {MsgKind::kEchomail, true, 0x20, {0, 1}, {}}, {MsgKind::kEchomail, false, 0x00, {}, {}},
      {MsgKind::kNetmail, true, 0x06, {}, {0, 1}},  {MsgKind::kNetmail, false, 0x04, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << int(c.kind) << " export " << c.exportIt);
    TempDir dir;
    OpenBase ob(dir, 3);
    ASSERT_EQ(ob.status, 0);
    for (int i = 0; i < 2; ++i) {
      // Bits a previous kind might have left are replaced, not added to.
      ob.base.startNewMessage();
      // The local mark and the pending flag have to be set after startNewMessage, which resets
      // both. The mail type is not reset there and would carry over from the message before.
      ob.base.setLocal(true);
      ob.base.writeLine("x");
      ob.base.setExportPending(c.exportIt);
      ob.base.setMailType(c.kind);
      ASSERT_EQ(ob.base.saveMessage(), 0);
      const HudsonHeader h = headerOnDisk(dir, static_cast<std::size_t>(i));
      // 0x26 picks out just the three bits that markMailType manages; the local bit 0x40 is
      // checked apart, to prove that they change without disturbing it.
      EXPECT_EQ(h.msgAttr & 0x26, c.attrMask);
      EXPECT_EQ(h.msgAttr & 0x40, 0x40);
      ob.base.setCurrentMsgNum(i);
      ob.base.readHeader();
      // After readHeader the flag has to come from the stored attributes, so it is true when
      // either pending bit, 0x20 or 0x02, was saved.
      EXPECT_EQ(ob.base.isExportPending(), (c.attrMask & 0x22) != 0);
    }
    EXPECT_EQ(exportList(dir / "echomail.bbs"), c.echo);
    EXPECT_EQ(exportList(dir / "netmail.bbs"), c.net);
    EXPECT_EQ(fs::exists(dir / "echomail.bbs"), !c.echo.empty());
    EXPECT_EQ(fs::exists(dir / "netmail.bbs"), !c.net.empty());
  }
}

// Checks the borders of the text buffer: 64 records of 255 characters, 16320 in all. The CR that
// saveMessage adds to an unfinished last line counts as a character, so it can open a new record
// or find no room.
TEST(HudsonSave, TextRecordsFillTo255AndStopAt64) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::size_t> lengths;  // of the stored records
    char lastChar;
  };
  const std::string full(64 * 255, 'z');
  // Traced: 254 characters and the added CR fill one record exactly; 255 push the CR into a second
  // record of length 1; a text already ending in CR gets no second one. At 16320 characters the CR
  // no longer fits, so the last character stays 'z'. An empty text counts as ended, gets no CR and
  // still takes one record of length 0.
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
    EXPECT_EQ(ob.base.textLimit(), 64u * 255);
    ob.base.startNewMessage();
    for (char ch : c.text) ob.base.writeChar(ch);
    ASSERT_EQ(ob.base.saveMessage(), 0);  // what does not fit is cut, not refused
    const HudsonHeader h = headerOnDisk(dir, 0);
    ASSERT_EQ(h.textRecords, c.lengths.size());
    const Bytes txt = readBytes(dir / "msgtxt.bbs");
    ASSERT_EQ(txt.size(), c.lengths.size() * 256);
    for (std::size_t r = 0; r < c.lengths.size(); ++r) EXPECT_EQ(txt[r * 256], c.lengths[r]);
    // Since byte 0 of a record is its length, character k sits at offset k. For lengths {255, 2}
    // the last character is at 1 * 256 + 2 = 258. With an empty text the offset would hit the
    // length byte, so that case is marked by a lastChar of 0 and skipped.
    const std::size_t last = (c.lengths.size() - 1) * 256 + c.lengths.back();
    if (c.lastChar != 0) {
      EXPECT_EQ(static_cast<char>(txt[last]), c.lastChar);
    }
  }
}

// No base is opened here: the setters only shape text in the header in memory. They pad or cut to
// a fixed width and then force the separators, without judging whether the result is a real date
// or time.
TEST(HudsonSave, DateAndTimeTextsArePaddedAndShaped) {
  struct Case {
    const char* in;
    const char* date;
    const char* time;
  };
  // "7-5-96" is padded to "007-5-96", and forcing position 2 to '-' gives "00--5-96"; as a time it
  // is cut to "7-5-9" and becomes "7-:-9". "9:05" as a date is padded to "00009:05" and, with
  // positions 2 and 5 forced, ends as "00-09-05".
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

// writePointLine looks at the mail type at the moment an address is set, so setMailType must come
// first and the lines land in the text in the order of the calls, ahead of whatever is written
// later.
TEST(HudsonSave, PointLinesOnlyForNetmailSetBeforeTheAddress) {
  TempDir dir;
  OpenBase ob(dir);
  ASSERT_EQ(ob.status, 0);
  // Returns the characters of a message's first text record only, which is enough for these short
  // texts: textStart counts 256-byte records, and the length byte there says how many characters
  // follow.
  auto textOf = [&](std::size_t record) {
    const HudsonHeader h = headerOnDisk(dir, record);
    const Bytes txt = readBytes(dir / "msgtxt.bbs");
    return std::string(txt.begin() + h.textStart * 256 + 1,
                       txt.begin() + h.textStart * 256 + 1 + txt[h.textStart * 256]);
  };
  ob.base.startNewMessage();
  ob.base.setMailType(MsgKind::kNetmail);
  ob.base.setDestAddr({2, 5020, 1, 3});
  ob.base.setOrigAddr({2, 5020, 2, 17});
  ob.base.writeLine("Hi");
  ASSERT_EQ(ob.base.saveMessage(), 0);
  // The literal is split before FMPT because 'F' is a hex digit and would otherwise be taken into
  // the \x01 escape.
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
  // The point is kept in the object even when no line was written for it, so the address comes
  // back whole although the stored text has no trace of point 3.
  ob.base.getDestAddr(dest);
  EXPECT_EQ(dest, (FidoAddress{2, 5020, 1, 3}));
}

// saveMessage leaves the text, the header and the pending flag as they are, so calling it again
// appends the same message as a new record with its own number, text and export entry.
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
  // 300 characters and a CR take two records, of 255 and 46 characters, so the copy starts at text
  // record 2. The first save left the text ending in CR, so the second adds none and the two
  // halves of the file match byte for byte.
  EXPECT_EQ(b.textStart, 2);
  EXPECT_EQ(a.textRecords, 2);
  EXPECT_EQ(b.textRecords, 2);
  const Bytes txt = readBytes(dir / "msgtxt.bbs");
  ASSERT_EQ(txt.size(), 4 * 256u);
  EXPECT_TRUE(std::equal(txt.begin(), txt.begin() + 512, txt.begin() + 512));
  EXPECT_EQ(exportList(dir / "echomail.bbs"), (std::vector<std::uint16_t>{0, 1}));
  EXPECT_EQ(ob.base.getCurrentMsgNum(), 1);
}

// Inside a lock the caller holds, saveMessage raises the counters in memory only and neither
// writes them nor releases the lock. The messages are already in their files while the info record
// on disk still says 0; the unlock brings it up to 3.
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
  // Read before any other object takes the lock, because a lock can recount a counter that lags
  // behind the index and would hide that close had not written it.
  EXPECT_EQ(infoOnDisk(dir).highMsgNum, 2);
  OpenBase next(dir);
  ASSERT_TRUE(next.base.lock());
  ASSERT_EQ(saveReport(next.base, {"c"}), 0);
  EXPECT_EQ(next.base.header().msgNum, 3);  // never a number given out twice
  EXPECT_TRUE(next.base.unlock());
}

// A long text goes first and is loaded back, so the buffer is full of old characters when the
// short message is composed; none of them may reach the disk behind the new text.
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
  const Bytes txt = readBytes(dir / "msgtxt.bbs");
  // The long text took two records (255 characters, then its CR alone) and "b" takes one, which
  // starts at offset 512. Of the second record, bytes 258 to 511 are unused: 254 zeros.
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

// Makes the write to one file fail per round, so that the save stops at a different step each
// time. Whatever was appended before that step must be cut off again, including the export entry
// and, when the info record is the one that fails, the finished index entry.
TEST(HudsonSave, FailureUnderTheLockLeavesAConsistentBaseAndReleasesTheLock) {
  for (const char* failing : {"msghdr", "msgtoidx", "msgidx", "msgtxt", "echomail", "msginfo"}) {
    SCOPED_TRACE(failing);
    TempDir dir;
    TestPlatform tp;  // installed before the open, so it knows every descriptor
    ScopedPlatform scoped(tp);
    OpenBase ob(dir);
    ASSERT_EQ(ob.status, 0);
    ASSERT_EQ(saveReport(ob.base, {"first"}), 0);
    // Whole files are compared, not just counters, so leftover bytes at the end of a file or a
    // list created by the failed save would be noticed.
    std::map<std::string, Bytes> before;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      before[e.path().filename().string()] = readBytes(e.path());
    }
    tp.failWritesTo(failing);
    EXPECT_EQ(saveReport(ob.base, {"second"}), dos::kWriteFault);
    tp.failWritesTo("");
    EXPECT_FALSE(ob.base.isLocked());
    EXPECT_EQ(ob.base.info().highMsgNum, 1);  // no raised counter kept for a later unlock
    std::map<std::string, Bytes> after;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      after[e.path().filename().string()] = readBytes(e.path());
    }
    EXPECT_EQ(after, before);
    EXPECT_EQ(ob.base.checkBaseFiles(), hudson_check::kConsistent);
    // The lock byte is free again, and the next save takes the next number.
    ASSERT_EQ(saveReport(ob.base, {"third"}), 0);
    // The number the failed save had taken is given back with the restored counters: the next
    // message is number 2, not 3.
    EXPECT_EQ(headerOnDisk(dir, 1).msgNum, 2);
    EXPECT_EQ(infoOnDisk(dir).highMsgNum, 2);
  }
}

// Tries the last value that fits and the first that does not, for both message numbers and text
// records. The base has no messages, so the limits come from the counter and the size of the text
// file alone.
TEST(HudsonSave, RefusedWhenNumbersOrTheTextFileRunOut) {
  struct Case {
    const char* what;
    std::uint16_t highMsgNum;
    std::uintmax_t textBytes;
    MsgBaseStatus status;
  };
  // With the counter at 65533 the save hands out 65534, the last number. A text file of 65280
  // records lets one more text start at record 65280; one record longer and the save is refused.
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
      // The room check runs before the first write, so a refusal leaves the sizes and the counter
      // untouched and creates no export list.
      EXPECT_EQ(sizeOf(dir / "msghdr.bbs"), 0u);
      EXPECT_EQ(sizeOf(dir / "msgtxt.bbs"), c.textBytes);
      EXPECT_FALSE(fs::exists(dir / "echomail.bbs"));
      EXPECT_EQ(infoOnDisk(dir).highMsgNum, c.highMsgNum);
    }
  }
}

}  // namespace
}  // namespace zeltrak

namespace zeltrak {
namespace {

using namespace hudson_test;

// Text written in bulk is stored as written one character at a time: the CR
// the save adds only when the last character that ends nothing is not one.
TEST(HudsonSave, BulkTextEndsAsCharacterByCharacterText) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::string stored;
  };
  // The flag that decides on the added CR is found by scanning a piece backwards past LF and the
  // soft return 0x8D: "ab\r\n" reaches the CR and counts as ended. An empty piece leaves the flag
  // alone, while "b" after "a\r" clears it, so a CR is added.
  const Case cases[] = {
      {"ends in CR", {"abc\r"}, "abc\r"},
      {"CR then LF", {"ab\r\n"}, "ab\r\n"},
      {"CR then soft return", {"ab\r\x8D"}, "ab\r\x8D"},
      {"no CR", {"ab"}, "ab\r"},
      {"CR in an earlier piece", {"a\r", "b"}, "a\rb\r"},
      {"empty piece after CR", {"a\r", ""}, "a\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    OpenBase ob(dir);
    ASSERT_EQ(ob.status, 0);
    ob.base.startNewMessage();
    for (const std::string& p : c.pieces) ob.base.writeText(Text(p));
    ASSERT_EQ(ob.base.saveMessage(), 0);
    const Bytes txt = readBytes(dir / "msgtxt.bbs");
    ASSERT_EQ(txt.size(), 256u);
    EXPECT_EQ(std::string(txt.begin() + 1, txt.begin() + 1 + txt[0]), c.stored);
  }
  // Past 64 full records the rest is dropped, as character by character.
  TempDir dir;
  OpenBase ob(dir);
  ob.base.startNewMessage();
  // 70 pieces of 250 are 17500 characters. The first 65 make 16250, the 66th is stored only up to
  // its 70th character, which reaches 16320, and the rest is dropped without failing the save.
  for (int i = 0; i < 70; ++i) ob.base.writeText(Text(std::string(250, 'w')));
  ASSERT_EQ(ob.base.saveMessage(), 0);
  EXPECT_EQ(headerOnDisk(dir, 0).textRecords, 64);
  EXPECT_EQ(sizeOf(dir / "msgtxt.bbs"), 64u * 256);
}

}  // namespace
}  // namespace zeltrak

namespace zeltrak {
namespace {

using namespace hudson_test;

// A post into a base that other programs or a power cut damaged: it lands
// above every text a header names and every number in use, whatever
// MSGTXT.BBS's size and highMsgNum say, and every older message reads as
// before; where no room is left above them, it fails and stores nothing.
TEST(HudsonSave, IntoADamagedBaseNeverWritesOverATextNorUnderANumberInUse) {
  struct Case {
    const char* what;
    void (*damage)(const TempDir&);
    MsgBaseStatus status;
    std::uint16_t textStart;  // the new message's, when saved
    std::uint16_t msgNum;
  };
  // Undamaged, the three messages use text records 0 to 2 and numbers 1 to 3. A file cut to two
  // records still has a header claiming record 2, so the new text starts at 3. A first text moved
  // to record 9 ends at 10, where the new one goes. A start of 0xFF00, 65280, ends at 65281, past
  // the last allowed start, so that save is refused.
  const Case cases[] = {
      {"MSGTXT.BBS ends inside the last text",
       [](const TempDir& d) { fs::resize_file(d / "msgtxt.bbs", 2 * kHudsonTextRecordSize); }, 0,
       3, 4},
      {"an earlier text named past the end",
       [](const TempDir& d) { patchBytes(d / "msghdr.bbs", 8, {9, 0}); }, 0, 10, 4},
      {"highMsgNum below a number in the middle of the index",
       [](const TempDir& d) {
         // The number is stored low byte first: 0x2901 is 10497. The last index entry still holds
         // 3, equal to the counter, so comparing those two reveals nothing; only reading all index
         // entries finds the higher number, and the new message gets 10498.
         patchBytes(d / "msgidx.bbs", 0, {0x01, 0x29});  // 10497
         patchBytes(d / "msginfo.bbs", 2, {3, 0});
       },
       0, 3, 10498},
      {"a text named past the text file's room",
       [](const TempDir& d) { patchBytes(d / "msghdr.bbs", kHudsonHeaderSize + 8, {0x00, 0xFF}); },
       hudson_status::kTextFileFull, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    {
      OpenBase ob(dir, 3);
      ASSERT_EQ(ob.status, 0);
      for (const char* text : {"one", "two", "three"}) ASSERT_EQ(saveReport(ob.base, {text}), 0);
    }
    c.damage(dir);
    std::map<std::string, Bytes> before;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      before[e.path().filename().string()] = readBytes(e.path());
    }
    auto texts = [&] {
      std::vector<std::string> out;
      HudsonMessageBase base;
      base.setAreaPath(dir.area(3));
      // EXPECT is needed here, since an ASSERT returns without a value and cannot be used in a
      // lambda that returns one.
      EXPECT_EQ(base.openReadOnly(), 0);
      for (std::uint16_t r = 0; r < 3; ++r) {
        base.setCurrentMsgNum(r);
        base.readHeader();
        base.rewindText();
        std::string lines;
        while (!base.endOfText()) lines += base.readLine(79).str() + "|";
        out.push_back(lines);
      }
      (void)base.close();
      return out;
    };
    // Taken after the damage and before the save: the older messages need not read as they were
    // first written, only exactly as they did just before the new one was added.
    const std::vector<std::string> older = texts();
    OpenBase ob(dir, 3);
    ASSERT_EQ(ob.status, 0);
    EXPECT_EQ(saveReport(ob.base, {"the report"}), c.status);
    ASSERT_EQ(ob.base.close(), 0);
    if (c.status != 0) {
      std::map<std::string, Bytes> after;
      for (const auto& e : fs::directory_iterator(dir.path())) {
        after[e.path().filename().string()] = readBytes(e.path());
      }
      EXPECT_EQ(after, before);
      continue;
    }
    EXPECT_EQ(texts(), older);
    const HudsonHeader h = headerOnDisk(dir, 3);
    EXPECT_EQ(h.textStart, c.textStart);
    EXPECT_EQ(h.msgNum, c.msgNum);
    EXPECT_EQ(infoOnDisk(dir).highMsgNum, c.msgNum);
    ob.base.setCurrentMsgNum(3);
    ASSERT_EQ(ob.base.openReadOnly(), 0);
    ob.base.setCurrentMsgNum(3);
    ob.base.readHeader();
    ob.base.rewindText();
    EXPECT_EQ(ob.base.readLine(79), "the report");
    // Walks pass over numbers that are out of order, so finding the new message as the last one
    // proves that its number is above all those in the index.
    EXPECT_EQ(ob.base.seekLast(), c.msgNum) << "the walks reach it";
  }
}

}  // namespace
}  // namespace zeltrak

namespace zeltrak {
namespace {

using namespace hudson_test;

// A power cut in a save after its header and recipient entry were on the
// disk, whose export entry's sector was lost with the list's size kept: the
// entry reads as record 0, which would send message 1 out again. The next
// lock cuts it with the rest of the save, and the check would name it.
TEST(HudsonSave, AnExportEntryAPowerCutZeroedIsCutWithTheSave) {
  // Builds the state by hand: three headers, recipients and export entries, but two index entries,
  // so the third message never became part of the base. A zeroed entry names an existing record,
  // which the survey before a save does not look for, so the lock has to remove it.
  TempDir dir;
  {
    OpenBase ob(dir, 3);
    ASSERT_EQ(ob.status, 0);
    for (const char* text : {"one", "two"}) ASSERT_EQ(saveReport(ob.base, {text}), 0);
  }
  ASSERT_EQ(exportList(dir / "echomail.bbs"), (std::vector<std::uint16_t>{0, 1}));
  Bytes hdr = readBytes(dir / "msghdr.bbs");
  hdr.insert(hdr.end(), hdr.begin() + kHudsonHeaderSize, hdr.end());  // the third's header
  writeBytes(dir / "msghdr.bbs", hdr);
  Bytes to = readBytes(dir / "msgtoidx.bbs");
  to.insert(to.end(), to.begin() + kHudsonRecipientSize, to.end());
  writeBytes(dir / "msgtoidx.bbs", to);
  Bytes echo = readBytes(dir / "echomail.bbs");
  echo.insert(echo.end(), {0, 0});
  writeBytes(dir / "echomail.bbs", echo);
  {
    HudsonMessageBase base;
    base.setAreaPath(dir.area(3));
    ASSERT_EQ(base.openReadOnly(), 0);
    std::vector<std::string> problems;
    // The read-only check comes first because it only reports; the lock taken further down would
    // already have cut the entry.
    ASSERT_EQ(base.checkStructure(problems), 0);
    EXPECT_NE(std::find(problems.begin(), problems.end(),
                        "ECHOMAIL.BBS entry 2 names record 0, as entry 0 does"),
              problems.end())
        << ::testing::PrintToString(problems);
  }
  OpenBase ob(dir, 3);
  ASSERT_EQ(ob.status, 0);
  ASSERT_TRUE(ob.base.lock());
  ASSERT_TRUE(ob.base.unlock());
  EXPECT_EQ(exportList(dir / "echomail.bbs"), (std::vector<std::uint16_t>{0, 1}));
  std::vector<std::string> problems;
  ASSERT_EQ(ob.base.checkStructure(problems), 0);
  EXPECT_EQ(problems, std::vector<std::string>{});
  // Saving once more shows that the cut left the files in step: the new message takes record 2 and
  // its export entry follows the two that remain.
  ASSERT_EQ(saveReport(ob.base, {"three"}), 0);
  EXPECT_EQ(exportList(dir / "echomail.bbs"), (std::vector<std::uint16_t>{0, 1, 2}));
}

}  // namespace
}  // namespace zeltrak

namespace zeltrak {
namespace {

using namespace hudson_test;

// An export entry in the middle of ECHOMAIL.BBS names record 2, which is not
// there yet: the save that would add record 2 would bring it to life, and a
// tosser would send the report twice. It fails, storing nothing; the repair
// drops the entry (keeping the order of the rest), and the save then lands.
TEST(HudsonSave, AnExportEntryNamingTheRecordToComeRefusesTheSaveUntilRepaired) {
  TempDir dir;
  {
    OpenBase ob(dir, 3);
    ASSERT_EQ(ob.status, 0);
    for (const char* text : {"one", "two"}) ASSERT_EQ(saveReport(ob.base, {text}), 0);
  }
  // Entries are two bytes, low byte first, so the list reads 0, 2, 1. The base has two records, 0
  // and 1, which makes 2 exactly the number the next save would use. Its place in the middle means
  // that looking at the last entry alone would miss it.
  writeBytes(dir / "echomail.bbs", Bytes{0, 0, 2, 0, 1, 0});
  std::map<std::string, Bytes> before;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    before[e.path().filename().string()] = readBytes(e.path());
  }
  {
    OpenBase ob(dir, 3);
    ASSERT_EQ(ob.status, 0);
    // The lock does not mend this, as header, recipient and index files agree in length; the
    // refusal comes from saveMessage, which finds the coming record number among the entries that
    // point past the last header.
    EXPECT_EQ(saveReport(ob.base, {"three"}), hudson_status::kInconsistent);
  }
  std::map<std::string, Bytes> after;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    after[e.path().filename().string()] = readBytes(e.path());
  }
  EXPECT_EQ(after, before);

  HudsonMessageBase base;
  base.setAreaPath(dir.area(3));
  std::vector<std::string> mends, left;
  ASSERT_EQ(base.repairStructure(mends, left), 0);
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_EQ(exportList(dir / "echomail.bbs"), (std::vector<std::uint16_t>{0, 1}));
  // A newly opened object starts its survey of the lists afresh, so it sees the repaired list and
  // the save can take record 2.
  OpenBase ob(dir, 3);
  ASSERT_EQ(ob.status, 0);
  ASSERT_EQ(saveReport(ob.base, {"three"}), 0);
  EXPECT_EQ(exportList(dir / "echomail.bbs"), (std::vector<std::uint16_t>{0, 1, 2}));
}

}  // namespace
}  // namespace zeltrak

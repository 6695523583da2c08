// Composing and saving JAM messages: the bytes stored, long texts, failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "jam.h"
#include "jam_test_util.h"
#include "support/datetime.h"
#include "testing/fault_platform.h"

namespace zeltrak {
namespace {

using jamtest::Bytes;
using jamtest::JamBaseTest;
using jamtest::JamWriteTest;
using jamtest::openDescriptors;
using jamtest::patternText;
using jamtest::readAllLines;
using jamtest::readAllText;
using jamtest::StoredSubfield;

// --- Writing ---

TEST_F(JamWriteTest, FirstMessageIsStoredByteForByte) {
  b_.startNewMessage();
  b_.writeLine("Hello");
  b_.setToName("All");
  b_.setFromName("Sysop");
  b_.setSubject("Hi");
  b_.setLocal(true);
  b_.setMailType(MsgKind::kEchomail);
  b_.setOrigAddr(FidoAddress{2, 5020, 1, 0});
  b_.setDateText("07-05-96");
  b_.setTimeText("09:04");
  ASSERT_EQ(b_.saveMessage(), 0);

  const Bytes expectedHeader = {
      'J',  'A',  'M',  0,    1,    0,    0,    0,    50,   0,    0,    0,     // sig rev res len
      0,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // read, crcs
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,     // reply links
      0x80, 0xDA, 0xDC, 0x31, 0,    0,    0,    0,    0,    0,    0,    0,     // dates
      1,    0,    0,    0,    0x01, 0,    0,    0x01, 0,    0,    0,    0,     // number, attrs
      0,    0,    0,    0,    6,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF,  // text, pw
      0,    0,    0,    0,                                                     // cost
      3,    0,    0,    0,    3,    0,    0,    0,    'A',  'l',  'l',         // receiver
      2,    0,    0,    0,    5,    0,    0,    0,    'S',  'y',  's',  'o',  'p', 6,   0,   0,
      0,    2,    0,    0,    0,    'H',  'i',  // subject
      0,    0,    0,    0,    8,    0,    0,    0,    '2',  ':',  '5',  '0',  '2', '0', '/', '1',
  };
  Bytes jhr = bytes(".jhr");
  ASSERT_EQ(jhr.size(), 1024 + expectedHeader.size());
  // dateProcessed is the moment of storing; checked apart.
  EXPECT_NE(getLe32(jhr.data() + 1024 + 44), 0u);
  std::fill(jhr.begin() + 1024 + 44, jhr.begin() + 1024 + 48, 0);
  EXPECT_EQ(Bytes(jhr.begin() + 1024, jhr.end()), expectedHeader);

  EXPECT_EQ(bytes(".jdx"), (Bytes{0x22, 0x8E, 0xE7, 0xC4, 0x00, 0x04, 0x00, 0x00}));
  EXPECT_EQ(bytes(".jdt"), (Bytes{'H', 'e', 'l', 'l', 'o', 13}));
  const JamBaseHeader h = baseHeader();
  EXPECT_EQ(h.activeMsgs, 1u);
  EXPECT_EQ(h.modCounter, 1u);
  EXPECT_EQ(b_.getHighMsgNum(), 1);
}

TEST_F(JamWriteTest, MessagesFollowOneAnother) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(save(b_, "All", "ab\r"), 0);
  EXPECT_EQ(b_.getHighMsgNum(), 3);
  const auto idx = index();
  ASSERT_EQ(idx.size(), 3u);
  std::uint32_t textAt = 0;
  for (std::size_t k = 0; k < idx.size(); ++k) {
    const auto m = stored(static_cast<std::size_t>(idx[k].hdrOffset));
    EXPECT_EQ(m.header.messageNumber, k + 1);
    EXPECT_EQ(m.header.txtOffset, textAt);
    textAt += m.header.txtLen;
  }
  EXPECT_EQ(baseHeader().activeMsgs, 3u);
  EXPECT_EQ(baseHeader().modCounter, 3u);
}

TEST_F(JamWriteTest, OpenLastLineIsClosedWithCrLf) {
  struct Case {
    const char* what;
    void (*write)(JamMessageBase&);
    std::string stored;
  };
  const Case cases[] = {
      {"writeText", [](JamMessageBase& b) { b.writeText("abc"); }, "abc\r\n"},
      {"writeLine", [](JamMessageBase& b) { b.writeLine("abc"); }, "abc\r"},
      {"line feed after CR", [](JamMessageBase& b) { b.writeText("abc\r\n"); }, "abc\r\n"},
      {"nothing", [](JamMessageBase&) {}, ""},
      {"empty line", [](JamMessageBase& b) { b.writeLine(""); }, "\r"},
  };
  std::size_t at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    b_.startNewMessage();
    c.write(b_);
    ASSERT_EQ(b_.saveMessage(), 0);
    const Bytes jdt = bytes(".jdt");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(jdt.data() + at), jdt.size() - at), c.stored);
    const auto m = stored(static_cast<std::size_t>(index().back().hdrOffset));
    EXPECT_EQ(m.header.txtLen, c.stored.size());
    EXPECT_EQ(m.header.txtOffset, at);
    // No names, subject or addresses: the header is the bare 76 bytes.
    EXPECT_EQ(m.header.subfieldLen, 0u);
    EXPECT_EQ(bytes(".jhr").size(), static_cast<std::size_t>(index().back().hdrOffset) + 76u);
    at = jdt.size();
  }
}

TEST_F(JamWriteTest, LineOpenFollowsTheCharactersWritten) {
  b_.startNewMessage();
  b_.writeText("abc");
  EXPECT_TRUE(b_.lineOpen());
  b_.writeChar(13);
  EXPECT_FALSE(b_.lineOpen());
  b_.writeChar(10);
  EXPECT_FALSE(b_.lineOpen());
  b_.writeChar('x');
  b_.writeChar(10);
  EXPECT_TRUE(b_.lineOpen());
}

TEST_F(JamWriteTest, KludgesBecomeSubfieldsInTheOrderWritten) {
  struct Case {
    std::string line;
    std::vector<StoredSubfield> subfields;  // before the receiver's
    std::uint32_t msgIdCrc;
    std::uint32_t replyCrc;
  };
  const Case cases[] = {
      {"\x01MSGID: 2:5020/1 12345678", {{4, "2:5020/1 12345678"}}, 0x16E9EA31u, 0xFFFFFFFFu},
      {"\x01REPLY: 2:5020/1 12345678", {{5, "2:5020/1 12345678"}}, 0xFFFFFFFFu, 0x16E9EA31u},
      // Without the blank after the colon both keep the zone.
      {"\x01REPLY:2:5020/1 12345678", {{5, "2:5020/1 12345678"}}, 0xFFFFFFFFu, 0x16E9EA31u},
      {"\x01MSGID:2:5020/1 12345678", {{4, "2:5020/1 12345678"}}, 0x16E9EA31u, 0xFFFFFFFFu},
      {"\x01PID: ZELTRAK 1.0 ", {{7, "ZELTRAK 1.0"}}, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"\x01PID: " + std::string(60, 'p'), {{7, std::string(40, 'p')}}, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"\x01PATH: 5020/1 5020/2", {{2002, "5020/1 5020/2"}}, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"\x01INTL 2:5020/2 2:5020/1", {}, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"\x01TOPT 3", {}, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"\x01"
       "FMPT 1",
       {},
       0xFFFFFFFFu,
       0xFFFFFFFFu},
      {"\x01"
       "CHRS: CP866 2 ",
       {{2000, "CHRS: CP866 2"}},
       0xFFFFFFFFu,
       0xFFFFFFFFu},
      {"TZUTC: 0300", {{2000, "TZUTC: 0300"}}, 0xFFFFFFFFu, 0xFFFFFFFFu},
      // The keyword test is case-sensitive.
      {"\x01pid: x", {{2000, "pid: x"}}, 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    b_.startNewMessage();
    b_.setToName("All");
    b_.writeKludge(Text(c.line));
    ASSERT_EQ(b_.saveMessage(), 0);
    const auto m = stored(static_cast<std::size_t>(index().back().hdrOffset));
    std::vector<StoredSubfield> expected = c.subfields;
    expected.push_back({3, "All"});
    EXPECT_EQ(m.subfields, expected);
    EXPECT_EQ(m.header.msgIdCrc, c.msgIdCrc);
    EXPECT_EQ(m.header.replyCrc, c.replyCrc);
    EXPECT_EQ(m.header.txtLen, 0u);
  }
}

TEST_F(JamWriteTest, SubfieldsAfterAFullAreaAreDropped) {
  b_.startNewMessage();
  b_.setToName("All");
  b_.setFromName("Sysop");
  b_.setSubject("s");
  const std::string value(200, 'k');
  // 18 kludges of 8 + 200 bytes fill 3744 bytes; one of 8 + 240 reaches 3992.
  for (int i = 0; i < 18; ++i) b_.writeKludge(Text("X" + value.substr(1)));
  b_.writeKludge(Text(std::string(240, 'y')));
  ASSERT_EQ(b_.saveMessage(), 0);
  const auto m = stored(static_cast<std::size_t>(index().back().hdrOffset));
  EXPECT_EQ(m.header.subfieldLen, 3992u);
  ASSERT_EQ(m.subfields.size(), 19u);  // receiver, sender, subject would pass 4000
  EXPECT_EQ(m.subfields.back().loId, 2000);
  EXPECT_EQ(bytes(".jhr").size(), 1024u + 76u + 3992u);
  EXPECT_EQ(index().back().toCrc, jamTextCrc("All"));  // the index still has the receiver
}

TEST_F(JamWriteTest, SubjectOfAFileRequestAndAddresses) {
  b_.startNewMessage();
  b_.setToName("All");
  b_.setSubject("FILES.ZIP");
  b_.setFileRequest(true);
  b_.setDestAddr(FidoAddress{2, 5020, 2, 7});
  b_.setOrigAddr(FidoAddress{0, 0, 0, 0});
  ASSERT_EQ(b_.saveMessage(), 0);
  const auto m = stored(1024);
  EXPECT_EQ(m.subfields,
            (std::vector<StoredSubfield>{{3, "All"}, {11, "FILES.ZIP"}, {1, "2:5020/2.7"}}));
}

TEST_F(JamWriteTest, AddressesOfSavesInARowAreEachOnesOwn) {
  struct Case {
    FidoAddress orig, dest;
    std::vector<StoredSubfield> addresses;
  };
  const FidoAddress a{2, 5020, 1, 0};
  const FidoAddress b{2, 5020, 2, 7};
  const FidoAddress c{1, 1, 1, 0};
  const Case cases[] = {
      {a, b, {{1, "2:5020/2.7"}, {0, "2:5020/1"}}},
      {b, a, {{1, "2:5020/1"}, {0, "2:5020/2.7"}}},
      {a, {}, {{0, "2:5020/1"}}},
      {c, b, {{1, "2:5020/2.7"}, {0, "1:1/1"}}},
      {a, c, {{1, "1:1/1"}, {0, "2:5020/1"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.addresses.back().value);
    b_.startNewMessage();
    b_.setToName("All");
    b_.setOrigAddr(k.orig);
    b_.setDestAddr(k.dest);
    ASSERT_EQ(b_.saveMessage(), 0);
    auto subfields = stored(static_cast<std::size_t>(index().back().hdrOffset)).subfields;
    std::erase_if(subfields, [](const StoredSubfield& f) { return f.loId > 1; });
    EXPECT_EQ(subfields, k.addresses);
  }
}

TEST_F(JamWriteTest, DateWrittenFromTheDateAndTimeTexts) {
  struct Case {
    const char* date;
    const char* time;
    std::uint32_t stamp;
    const char* timeRead;  // the hour comes back padded with a blank
  };
  const Case cases[] = {
      {"07-05-96", "09:04", 836557440u, " 9:04"},
      {"01-01-79", "00:00", 3439756800u, " 0:00"},  // 2079
      {"01-01-80", "00:00", 315532800u, " 0:00"},   // 1980
      {"12-31-99", "23:59:58", 946684740u, "23:59"},
      {"10-15-05", "10:30", 1129372200u, "10:30"},
      {"10-15-05", "10:31", 1129372260u, "10:31"},  // a minute on: not the last save's
      {"07-05-96", "09:04", 836557440u, " 9:04"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    b_.startNewMessage();
    b_.setToName("All");  // an empty receiver would hide the message from the seeks
    b_.setDateText(c.date);
    b_.setTimeText(c.time);
    ASSERT_EQ(b_.saveMessage(), 0);
    const auto m = stored(static_cast<std::size_t>(index().back().hdrOffset));
    EXPECT_EQ(m.header.dateWritten, c.stamp);
    // A reader of its own, so the texts cannot be the writer's leftovers.
    JamMessageBase r;
    openBase(r);
    r.seekFirst(r.getHighMsgNum());
    ASSERT_TRUE(r.seekFound());
    r.readHeader();
    EXPECT_EQ(r.getDateText(), c.date);
    EXPECT_EQ(r.getTimeText(), c.timeRead);
    EXPECT_EQ(r.close(), 0);
  }
}

TEST_F(JamWriteTest, StartNewMessagePresetsTodaysDate) {
  b_.startNewMessage();
  const PackedDateTime now = nowPacked();
  EXPECT_EQ(b_.getDateText(), dateTextOf(now));
  EXPECT_EQ(b_.getTimeText().size(), 5u);
}

TEST_F(JamWriteTest, AttributesAreStoredAndReadBack) {
  struct Case {
    const char* what;
    void (JamMessageBase::*set)(bool);
    bool (JamMessageBase::*test)();
    std::uint32_t bit;
  };
  const Case cases[] = {
      {"local", &JamMessageBase::setLocal, &JamMessageBase::isLocal, 0x1},
      {"private", &JamMessageBase::setPrivate, &JamMessageBase::isPrivate, 0x4},
      {"received", &JamMessageBase::setReceived, &JamMessageBase::isReceived, 0x8},
      {"sent", &JamMessageBase::setSent, &JamMessageBase::isSent, 0x10},
      {"kill/sent", &JamMessageBase::setKillSent, &JamMessageBase::isKillSent, 0x20},
      {"crash", &JamMessageBase::setCrash, &JamMessageBase::isCrash, 0x100},
      {"file request", &JamMessageBase::setFileRequest, &JamMessageBase::isFileRequest, 0x1000},
      {"file attach", &JamMessageBase::setFileAttach, &JamMessageBase::isFileAttach, 0x2000},
      {"receipt req", &JamMessageBase::setReceiptRequest, &JamMessageBase::isReceiptRequest,
       0x10000},
      {"audit req", &JamMessageBase::setAuditRequest, &JamMessageBase::isAuditRequest, 0x20000},
      {"return receipt", &JamMessageBase::setReturnReceipt, &JamMessageBase::isReturnReceipt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    b_.startNewMessage();
    b_.setToName("All");
    (b_.*c.set)(true);
    (b_.*c.set)(false);
    (b_.*c.set)(true);
    ASSERT_EQ(b_.saveMessage(), 0);
    const auto m = stored(static_cast<std::size_t>(index().back().hdrOffset));
    EXPECT_EQ(m.header.attribute, c.bit | 0x00800000u);  // mail kind 0: local mail
    JamMessageBase r;
    openBase(r);
    r.seekFirst(r.getHighMsgNum());
    ASSERT_TRUE(r.seekFound());
    r.readHeader();
    EXPECT_EQ((r.*c.test)(), c.bit != 0);
    EXPECT_FALSE(r.isDeleted());
    EXPECT_TRUE(r.isExportPending());
    EXPECT_EQ(r.close(), 0);
  }
}

TEST_F(JamWriteTest, ReportAttributeIsLocalEchomail) {
  b_.startNewMessage();
  b_.setLocal(true);
  b_.setMailType(MsgKind::kEchomail);
  ASSERT_EQ(b_.saveMessage(), 0);
  EXPECT_EQ(stored(1024).header.attribute, 0x01000001u);

  b_.startNewMessage();
  b_.setMailType(MsgKind::kNetmail);  // the kind is kept by startNewMessage
  b_.startNewMessage();
  ASSERT_EQ(b_.saveMessage(), 0);
  EXPECT_EQ(stored(static_cast<std::size_t>(index().back().hdrOffset)).header.attribute,
            0x02000000u);
}

TEST_F(JamWriteTest, ReplyLinksAndCostAreStoredAndReadBack) {
  b_.startNewMessage();
  b_.setToName("All");
  b_.setReplyTo(5);
  b_.setSeeAlso(6);
  b_.setNextReply(7);
  b_.setCost(65535);
  ASSERT_EQ(b_.saveMessage(), 0);
  const auto m = stored(1024);
  EXPECT_EQ(m.header.replyTo, 5u);
  EXPECT_EQ(m.header.reply1st, 6u);
  EXPECT_EQ(m.header.replyNext, 7u);
  EXPECT_EQ(m.header.cost, 65535u);
  b_.startNewMessage();
  b_.seekFirst(1);
  b_.readHeader();
  EXPECT_EQ(b_.getReplyTo(), 5);
  EXPECT_EQ(b_.getSeeAlso(), 6);
  EXPECT_EQ(b_.getNextReply(), 7);
  EXPECT_EQ(b_.getCost(), 65535);
}

// --- Long texts and the overflow file ---

TEST_F(JamWriteTest, TextsUnderAtAndOverTheBufferReadBackWhole) {
  for (std::size_t n : {0u, 1u, 3999u, 4000u, 4001u, 8000u, 8001u, 12345u}) {
    SCOPED_TRACE(n);
    const std::string text = patternText(n);
    const std::size_t at = bytes(".jdt").size();
    ASSERT_EQ(save(b_, "All", text), 0);
    EXPECT_TRUE(strayFiles().empty());  // the overflow file is gone

    const Bytes jdt = bytes(".jdt");
    const std::string expected = text + (n > 0 && text.back() != 13 ? "\r\n" : "");
    EXPECT_EQ(std::string(jdt.begin() + static_cast<std::ptrdiff_t>(at), jdt.end()), expected);

    JamMessageBase reader;
    openBase(reader);
    reader.seekFirst(b_.getHighMsgNum());
    reader.readHeader();
    EXPECT_EQ(readAllText(reader), expected);
    // And through the writer's own window, which still holds the last text.
    b_.seekFirst(b_.getHighMsgNum());
    b_.readHeader();
    EXPECT_EQ(readAllText(b_), expected);
    EXPECT_EQ(reader.close(), 0);
  }
}

TEST_F(JamWriteTest, ComposingAfterReadingNeverPassesForTheStoredText) {
  ASSERT_EQ(save(b_, "All", "stored text\r"), 0);
  JamMessageBase b;
  openBase(b);
  b.seekFirst(1);
  b.readHeader();
  EXPECT_EQ(readAllText(b), "stored text\r");
  b.startNewMessage();
  b.writeText("XXXXXXXXXXXXXXXXXXXXXXXXXXX");  // dropped, never saved
  b.seekFirst(1);
  b.readHeader();
  EXPECT_EQ(readAllText(b), "stored text\r");
}

TEST_F(JamWriteTest, LinesWrittenAcrossTheBufferEndAreStoredWhole) {
  // Lines of 100 bytes with their CR, shifted so that one ends at the buffer
  // end, one just before it and one across it; empty lines among them.
  for (std::size_t shift : {0u, 1u, 99u}) {
    SCOPED_TRACE(shift);
    b_.startNewMessage();
    b_.setToName("All");
    std::string expected;
    b_.writeText(Text(std::string(shift, 's')));
    expected += std::string(shift, 's');
    for (int i = 0; i < 85; ++i) {
      const std::string line = i % 20 == 7 ? "" : std::string(99, static_cast<char>('a' + i % 26));
      b_.writeLine(Text(line));
      expected += line + "\r";
    }
    EXPECT_FALSE(b_.lineOpen());
    ASSERT_EQ(b_.saveMessage(), 0);
    b_.seekFirst(b_.getHighMsgNum());
    b_.readHeader();
    EXPECT_EQ(readAllText(b_), expected);
  }
}

TEST_F(JamWriteTest, ALongTextSavedTwiceWithoutANewMessageFailsTheSecondTime) {
  b_.startNewMessage();
  b_.setToName("All");
  for (int i = 0; i < 9000; ++i) b_.writeChar('x');
  ASSERT_EQ(b_.saveMessage(), 0);
  const Bytes jdt = bytes(".jdt");
  EXPECT_EQ(b_.saveMessage(), jam_status::kSavedAlready);
  EXPECT_EQ(bytes(".jdt"), jdt);
  EXPECT_EQ(baseHeader().activeMsgs, 1u);
}

TEST_F(JamWriteTest, OverflowFileIsPrivateAndRemovedWhenTheMessageIsDropped) {
  b_.startNewMessage();
  for (int i = 0; i < 4000; ++i) b_.writeChar('b');
  EXPECT_TRUE(strayFiles().empty());  // exactly a full buffer
  b_.writeChar('c');                  // the 4001st moves the first 4000 out
  ASSERT_EQ(strayFiles().size(), 1u);
  const auto perms = std::filesystem::status(dir_ / strayFiles()[0]).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  b_.startNewMessage();  // the first message is never saved
  EXPECT_TRUE(strayFiles().empty());

  {
    JamMessageBase other;
    openBase(other);
    other.startNewMessage();
    for (int i = 0; i < 5000; ++i) other.writeChar('d');
    EXPECT_EQ(strayFiles().size(), 1u);
  }
  EXPECT_TRUE(strayFiles().empty());  // nor is this one, before destruction
  EXPECT_EQ(b_.getHighMsgNum(), 0);
}

TEST_F(JamWriteTest, TextThatCannotOverflowFailsTheSaveAndWritesNothing) {
  const Bytes jhr = bytes(".jhr");
  testing::FaultPlatform refusing;
  refusing.refuseOpens("", dos::kAccessDenied, testing::kAlways, OpenKind::kCreateNew);
  {
    ScopedPlatform scoped(refusing);
    b_.startNewMessage();
    for (int i = 0; i < 4100; ++i) b_.writeChar('x');
    EXPECT_NE(b_.saveMessage(), 0);
  }
  EXPECT_EQ(bytes(".jhr"), jhr);
  EXPECT_TRUE(bytes(".jdt").empty());
  EXPECT_TRUE(bytes(".jdx").empty());
  // The next message is unaffected.
  ASSERT_EQ(save(b_, "All", "ok\r"), 0);
  EXPECT_EQ(b_.getHighMsgNum(), 1);
}

TEST_F(JamWriteTest, SaveFailsWhenTheBaseHeaderCannotBeWrittenBack) {
  {
    // The base header's write (1024 bytes at 0) fails: the counters cannot
    // be put on disk.
    testing::FaultPlatform failing;
    failing.failWrites({[](const std::string&, std::int64_t pos, std::size_t n) {
                          return pos == 0 && n == kJamBaseHeaderSize;
                        },
                        dos::kWriteFault});
    ScopedPlatform scoped(failing);
    EXPECT_EQ(save(b_, "All", "text\r"), dos::kWriteFault);
  }
  EXPECT_EQ(baseHeader().activeMsgs, 0u);  // the counters on disk are stale: a failure
  // The lock byte is free again.
  DosFile other;
  ASSERT_TRUE(assignFile(other, Text(file(".jhr"))));
  ASSERT_TRUE(openFile(other, 1, OpenKind::kReadWrite));
  EXPECT_EQ(lockRegion(other, 0, 1), 0);
  EXPECT_TRUE(closeFile(other));
}

// Without durability asked for, saves inside a lock the caller holds count
// on disk as they go, so that a caller stopped before its unlock leaves no
// message uncounted; the byte is the caller's to let go.
TEST_F(JamWriteTest, SavesUnderTheCallersLockCountAsTheyGo) {
  b_.setDurability(Durability::kNone);
  ASSERT_TRUE(b_.lock());
  ASSERT_EQ(save(b_, "One", "one\r"), 0);
  ASSERT_EQ(save(b_, "Two", "two\r"), 0);
  EXPECT_EQ(baseHeader().activeMsgs, 2u);
  DosFile other;
  ASSERT_TRUE(assignFile(other, Text(file(".jhr"))));
  ASSERT_TRUE(openFile(other, 1, OpenKind::kReadWrite));
  EXPECT_EQ(lockRegion(other, 0, 1), dos::kLockViolation);
  EXPECT_TRUE(b_.unlock());
  EXPECT_EQ(baseHeader().activeMsgs, 2u);
  EXPECT_EQ(baseHeader().modCounter, 2u);
  EXPECT_EQ(lockRegion(other, 0, 1), 0);
  EXPECT_TRUE(closeFile(other));
  ASSERT_EQ(index().size(), 2u);
  EXPECT_EQ(stored(static_cast<std::size_t>(index()[1].hdrOffset)).header.messageNumber, 2u);
}

// With Full durability saves under the caller's lock are listed at its
// unlock: their texts and headers go at once, their index records and the
// counters once those are on the disk. The batch pays its four syncs once,
// however many saves it holds, and this object reads its own saves before.
TEST_F(JamWriteTest, SavesUnderTheCallersLockAreListedAtItsUnlockWithOneSetOfSyncs) {
  for (int saves : {2, 20}) {
    SCOPED_TRACE(saves);
    JamMessageBase b;
    openBase(b);
    const std::size_t records = index().size();
    const std::uint32_t active = baseHeader().activeMsgs;
    testing::FaultPlatform counting;
    {
      ScopedPlatform scoped(counting);
      ASSERT_TRUE(b.lock());
      for (int n = 0; n < saves; ++n) ASSERT_EQ(save(b, "Batch " + std::to_string(n), "text\r"), 0);
      EXPECT_EQ(index().size(), records);
      EXPECT_EQ(baseHeader().activeMsgs, active);
      EXPECT_EQ(b.getHighMsgNum(), static_cast<std::int32_t>(records) + saves);
      EXPECT_EQ(counting.counts().syncs, 0);
      EXPECT_TRUE(b.unlock());
      EXPECT_EQ(counting.counts().syncs, 4);
    }
    EXPECT_EQ(index().size(), records + static_cast<std::size_t>(saves));
    EXPECT_EQ(baseHeader().activeMsgs, active + static_cast<std::uint32_t>(saves));
    ASSERT_TRUE(b.lock());
    ASSERT_EQ(save(b, "Read back", "text\r"), 0);
    b.seekFirst(b.getHighMsgNum());
    b.readHeader();
    EXPECT_EQ(b.getToName(), "Read back");
    EXPECT_EQ(index().size(), records + static_cast<std::size_t>(saves) + 1);
    EXPECT_TRUE(b.unlock());
    EXPECT_EQ(b.close(), 0);
  }
}

TEST_F(JamWriteTest, ARefusedReleaseAloneDoesNotFailAStoredMessage) {
  testing::FaultPlatform failing;
  failing.refuseUnlocks(testing::kAlways);
  {
    ScopedPlatform scoped(failing);
    EXPECT_EQ(save(b_, "All", "text\r"), 0);
    EXPECT_TRUE(b_.lock());
    EXPECT_FALSE(b_.unlock());
  }
  EXPECT_EQ(baseHeader().activeMsgs, 1u);
}

}  // namespace
}  // namespace zeltrak

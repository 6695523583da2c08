/*
 * Drives JamMessageBase through its interface on real files and compares the result with the bytes
 * found in .jhr, .jdt, .jdx and .jlr. The fixtures build on one another: JamWriteTest holds a
 * newly made base open in b_, and JamFiveMessages adds five messages and deletes the third. Many
 * tests read back through a second object, so that values left in the writer cannot pass for
 * stored ones. Other programs are played by a second handle or object, or by writing raw bytes
 * into the files, and failing disks by a platform wrapper that refuses one kind of call.
 */
#include "jam.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "jam_test_util.h"
#include "support/datetime.h"

namespace zeltrak {
namespace {

using jamtest::Bytes;
using jamtest::JamBaseTest;
using jamtest::StoredSubfield;

// Open descriptors of this process, to see that a failed open closes its files.
std::size_t openDescriptors() {
  // Linux lists a process's open descriptors in this directory. The descriptor used for the
  // listing may be counted as well, but it is there in each count, so two counts can still be
  // compared.
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

// Starts at rewindText, which also goes back to the control lines rebuilt from subfields. The
// result therefore equals the stored text for messages without such subfields, which is what the
// callers save.
std::string readAllText(JamMessageBase& b) {
  std::string out;
  b.rewindText();
  while (!b.endOfText()) out.push_back(b.readChar());
  return out;
}

// Returns pieces of at most maxLen characters. It does not tell a line that was wrapped from one
// that ended with a CR; tests that need this ask lineOpen after each read.
std::vector<std::string> readAllLines(JamMessageBase& b, std::uint16_t maxLen = 79) {
  std::vector<std::string> out;
  b.rewindText();
  while (!b.endOfText()) out.push_back(b.readLine(maxLen).str());
  return out;
}

// --- Creating and opening ---

class JamOpenTest : public JamBaseTest {};

// A new base is one 1024-byte header and three empty files. The named fields take the first 24
// bytes, which leaves the 1000 zero bytes compared below. With no messages, seekLast returns 0 and
// seekFound is false, but opening still succeeds.
TEST_F(JamOpenTest, CreateMakesAnEmptyBaseWithLowerCaseExtensions) {
  makeBase();
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    EXPECT_TRUE(std::filesystem::exists(file(ext))) << ext;
  }
  const Bytes jhr = bytes(".jhr");
  ASSERT_EQ(jhr.size(), 1024u);
  EXPECT_EQ(Bytes(jhr.begin(), jhr.begin() + 4), (Bytes{'J', 'A', 'M', 0}));
  const JamBaseHeader h = baseHeader();
  EXPECT_EQ(h.modCounter, 0u);
  EXPECT_EQ(h.activeMsgs, 0u);
  EXPECT_EQ(h.passwordCrc, 0xFFFFFFFFu);
  EXPECT_EQ(h.baseMsgNum, 1u);
  EXPECT_NE(h.dateCreated, 0u);
  EXPECT_EQ(Bytes(jhr.begin() + 24, jhr.end()), Bytes(1000, 0));
  EXPECT_TRUE(bytes(".jdt").empty());
  EXPECT_TRUE(bytes(".jdx").empty());
  EXPECT_TRUE(bytes(".jlr").empty());

  JamMessageBase b;
  openBase(b);
  EXPECT_TRUE(b.exists());
  EXPECT_EQ(b.getHighMsgNum(), 0);
  EXPECT_EQ(b.countActive(), 0);
  EXPECT_EQ(b.seekLast(), 0);
  EXPECT_FALSE(b.seekFound());
  EXPECT_EQ(b.close(), 0);
}

TEST_F(JamOpenTest, CreateMakesMissingDirectoriesAndKeepsOtherFilesOfAnExistingBase) {
  const std::string deep = dir_ / "a/b/echo";
  JamMessageBase b;
  b.setAreaPath(Text(deep));
  ASSERT_EQ(b.create(0, 0), 0);
  EXPECT_EQ(jamtest::readBytes(deep + ".jhr").size(), 1024u);

  // These two bytes stand for text already in the base: a second create that emptied the file
  // would lose them.
  jamtest::writeBytes(deep + ".jdt", {'x', 'y'});
  ASSERT_EQ(b.create(0, 0), 0);
  EXPECT_EQ(jamtest::readBytes(deep + ".jdt"), (Bytes{'x', 'y'}));
}

TEST_F(JamOpenTest, AreaPathKeeps124Characters) {
  const std::string stem = dir_ / "";
  // Pads the path to 130 characters, so that 6 must be dropped. The extension comes after the cut,
  // which is why the file looked for has 124 characters and then ".jhr". The sums need a directory
  // path shorter than 124 characters.
  const std::string name(130 - stem.size(), 'n');
  JamMessageBase b;
  b.setAreaPath(Text(stem + name));
  ASSERT_EQ(b.create(0, 0), 0);
  EXPECT_TRUE(std::filesystem::exists(stem + name.substr(0, 124 - stem.size()) + ".jhr"));
}

TEST_F(JamOpenTest, FindsABaseATosserMadeInAnyLetterCase) {
  makeBase();
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    std::string upper = ext;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::filesystem::rename(file(ext), dir_ / ("AREA" + upper));
  }
  JamMessageBase b;
  // The path given still has its usual spelling, while both the name and the extensions on disk
  // are now in upper case. The save and the last-read calls below then have to reach all four
  // files.
  b.setAreaPath(Text(area()));
  EXPECT_TRUE(b.exists());
  ASSERT_EQ(b.open(), 0);
  ASSERT_EQ(save(b, "All", "text\r"), 0);
  b.setLastRead(1, 1);
  EXPECT_EQ(b.getLastRead(1), 1);
  EXPECT_EQ(b.close(), 0);
  // No second, lower-case base beside the tosser's.
  EXPECT_FALSE(std::filesystem::exists(file(".jhr")));
  // One index record is 8 bytes, so this size shows that the save went into the renamed file.
  EXPECT_EQ(jamtest::readBytes(dir_ / "AREA.JDX").size(), 8u);
}

TEST_F(JamOpenTest, FailedOpenReportsTheCodeAndClosesWhatItOpened) {
  struct Case {
    const char* what;
    void (*damage)(const std::string& area);
    MsgBaseStatus status;
  };
  // A missing file gives 2, whichever of the three it is, and a header file one byte short of its
  // 1024 gives 100. In the text and index cases the header file itself is good, so an open may
  // already hold files when it fails.
  const Case cases[] = {
      {"no header file", [](const std::string& a) { std::filesystem::remove(a + ".jhr"); }, 2},
      {"short header file",
       [](const std::string& a) { std::filesystem::resize_file(a + ".jhr", 1023); }, 100},
      {"no text file", [](const std::string& a) { std::filesystem::remove(a + ".jdt"); }, 2},
      {"no index file", [](const std::string& a) { std::filesystem::remove(a + ".jdx"); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeBase();
    c.damage(area());
    // Counted after the damage is done and before the open, so that any difference comes from the
    // open alone.
    const std::size_t before = openDescriptors();
    JamMessageBase b;
    b.setAreaPath(Text(area()));
    EXPECT_EQ(b.open(), c.status);
    EXPECT_EQ(openDescriptors(), before);
    // Clears what is left, so that the next case starts from nothing. Removing a file that is
    // already gone is no error for std::filesystem::remove.
    for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) std::filesystem::remove(file(ext));
  }
}

// --- Lock nesting ---

TEST_F(JamOpenTest, NestedLocksTouchTheFilesOnceAndKeepOthersCounters) {
  makeBase();
  JamMessageBase b;
  openBase(b);
  ASSERT_TRUE(b.lock());
  ASSERT_TRUE(b.lock());

  // Another program cannot take the byte meanwhile.
  DosFile other;
  // A second handle in the same process plays the other program. This needs locks that conflict
  // between two opens of one file; classic POSIX record locks belong to the process and would let
  // the second one through.
  ASSERT_TRUE(assignFile(other, Text(file(".jhr"))));
  ASSERT_TRUE(resetFile(other, 1));
  EXPECT_EQ(lockRegion(other, 0, 1), dos::kLockViolation);

  EXPECT_TRUE(b.unlock());
  EXPECT_EQ(lockRegion(other, 0, 1), dos::kLockViolation);  // still held by the outer lock
  EXPECT_TRUE(b.unlock());
  ASSERT_EQ(lockRegion(other, 0, 1), 0);

  // A counter raised by the other program while it held the lock survives our
  // next lock/unlock: the base header is read fresh under the lock.
  JamBaseHeader h = baseHeader();
  // b last saw the counter at 0. If it wrote back a copy kept from its earlier lock, 77 would be
  // lost. The test wants exactly 77 afterwards, so a lock and unlock with nothing to mend must not
  // raise the counter either.
  h.modCounter = 77;
  h.reserved[10] = 0x5A;  // and the bytes it keeps in the reserved area
  std::array<std::uint8_t, kJamBaseHeaderSize> raw{};
  encodeJamBaseHeader(h, raw.data());
  ASSERT_TRUE(seekFile(other, 0) && writeRecords(other, raw.data(), raw.size()));
  ASSERT_EQ(unlockRegion(other, 0, 1), 0);
  ASSERT_TRUE(b.lock());
  EXPECT_TRUE(b.unlock());
  EXPECT_EQ(baseHeader().modCounter, 77u);
  EXPECT_EQ(baseHeader().reserved[10], 0x5A);

  EXPECT_FALSE(b.unlock());  // unbalanced: nothing held, nothing written
  EXPECT_TRUE(closeFile(other));
}

// --- Writing ---

class JamWriteTest : public JamBaseTest {
 protected:
  // The base class goes first, since makeBase and openBase build on what it sets up. GoogleTest
  // makes a new fixture for each test, so b_ never carries a half-written message from one test
  // into the next.
  void SetUp() override {
    JamBaseTest::SetUp();
    makeBase();
    openBase(b_);
  }
  JamMessageBase b_;
};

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

  // The subfield length of 50 is the sum of four records, each with 8 bytes before its value:
  // receiver 8 + 3, sender 8 + 5, subject 8 + 2 and origin 8 + 8. The address is "2:5020/1", as a
  // point of 0 is not written. The text length of 6 is "Hello" and its CR.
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
  // Set to zero so that the rest of the header can be compared exactly; the clock decides these
  // four bytes.
  std::fill(jhr.begin() + 1024 + 44, jhr.begin() + 1024 + 48, 0);
  EXPECT_EQ(Bytes(jhr.begin() + 1024, jhr.end()), expectedHeader);

  // The checksum of the receiver's name, low byte first, and then the header's offset: 00 04 00 00
  // is 1024, directly after the base header.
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
  // Each text is 3 bytes, so the offsets must be 0, 3 and 6: a text starts where the one before it
  // ended. Numbers start at 1, so index record k belongs to message k + 1.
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
  // What counts is whether the last line is still open when the message is saved. "abc" from
  // writeText gets CR LF; writeLine has closed its line with a CR and gets nothing more; a line
  // feed after a CR does not open a new line. An empty text stays empty.
  const Case cases[] = {
      {"writeText", [](JamMessageBase& b) { b.writeText("abc"); }, "abc\r\n"},
      {"writeLine", [](JamMessageBase& b) { b.writeLine("abc"); }, "abc\r"},
      {"line feed after CR", [](JamMessageBase& b) { b.writeText("abc\r\n"); }, "abc\r\n"},
      {"nothing", [](JamMessageBase&) {}, ""},
      {"empty line", [](JamMessageBase& b) { b.writeLine(""); }, "\r"},
  };
  // The end of the text file before each save, so that just the newly added bytes are compared.
  std::size_t at = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    b_.startNewMessage();
    c.write(b_);
    ASSERT_EQ(b_.saveMessage(), 0);
    const Bytes jdt = bytes(".jdt");
    EXPECT_EQ(std::string(jdt.begin() + at, jdt.end()), c.stored);
    const auto m = stored(static_cast<std::size_t>(index().back().hdrOffset));
    EXPECT_EQ(m.header.txtLen, c.stored.size());
    EXPECT_EQ(m.header.txtOffset, at);
    // No names, subject or addresses: the header is the bare 76 bytes.
    EXPECT_EQ(m.header.subfieldLen, 0u);
    EXPECT_EQ(bytes(".jhr").size(), static_cast<std::size_t>(index().back().hdrOffset) + 76u);
    at = jdt.size();
  }
}

// A line feed changes nothing in either direction: after a CR the line stays closed, and after 'x'
// it stays open until a CR comes.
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
  // MSGID and REPLY with the same value must give the same checksum, or a reply could not be
  // matched to its message by comparing the two. 0xFFFFFFFF is what the header holds when the
  // message has no such line. The last columns also show that a PID or PATH leaves both checksums
  // alone.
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
    // The receiver is set before the kludge is written and still comes after it: kludges go into
    // the area as they are written, the names when the message is saved.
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
  // 18 × 208 = 3744, and 248 more make 3992. The total must stay below 4000, so the receiver (8 +
  // 3), the sender (8 + 5) and even the subject (8 + 1, giving 4001) no longer fit. The save still
  // succeeds; the subfields are left out without an error.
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
  // Set after the subject, so the kind of the subject subfield has to be chosen at the save and
  // not in setSubject.
  b_.setFileRequest(true);
  b_.setDestAddr(FidoAddress{2, 5020, 2, 7});
  b_.setOrigAddr(FidoAddress{0, 0, 0, 0});
  ASSERT_EQ(b_.saveMessage(), 0);
  const auto m = stored(1024);
  // The file request turns the subject's kind from 6 into 11. An origin of all zeros gives no
  // subfield, while the destination keeps its point, as 2:5020/2.7.
  EXPECT_EQ(m.subfields,
            (std::vector<StoredSubfield>{{3, "All"}, {11, "FILES.ZIP"}, {1, "2:5020/2.7"}}));
}

TEST_F(JamWriteTest, DateWrittenFromTheDateAndTimeTexts) {
  struct Case {
    const char* date;
    const char* time;
    std::uint32_t stamp;
    const char* timeRead;  // the hour comes back padded with a blank
  };
  // Two-digit years run from 1980 to 2079: 80 is 1980 and 79 is 2079. The stamp for 2079 is above
  // 2147483647, so it needs an unsigned 32-bit field. Seconds in the time text are dropped:
  // 23:59:58 is stored as 23:59:00, which is 946684740.
  const Case cases[] = {
      {"07-05-96", "09:04", 836557440u, " 9:04"},
      {"01-01-79", "00:00", 3439756800u, " 0:00"},  // 2079
      {"01-01-80", "00:00", 315532800u, " 0:00"},   // 1980
      {"12-31-99", "23:59:58", 946684740u, "23:59"},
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
  // Just the length is checked, since the minute may change between the two looks at the clock.
  EXPECT_EQ(b_.getTimeText().size(), 5u);
}

TEST_F(JamWriteTest, AttributesAreStoredAndReadBack) {
  struct Case {
    const char* what;
    void (JamMessageBase::*set)(bool);
    bool (JamMessageBase::*test)();
    std::uint32_t bit;
  };
  // A bit of 0 marks a setter without a place in the stored attribute: after
  // setReturnReceipt(true) the field holds the mail kind alone, and isReturnReceipt reads false.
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
    // Setting, clearing and setting again shows that a setter can also take its bit away, and that
    // doing so leaves the mail kind in place.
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
  // 0x01000000 for echomail and 0x1 for local.
  EXPECT_EQ(stored(1024).header.attribute, 0x01000001u);

  b_.startNewMessage();
  b_.setMailType(MsgKind::kNetmail);  // the kind is kept by startNewMessage
  b_.startNewMessage();
  ASSERT_EQ(b_.saveMessage(), 0);
  // The netmail kind is there but the local bit of the first message is not: startNewMessage
  // clears the attributes and keeps the kind.
  EXPECT_EQ(stored(static_cast<std::size_t>(index().back().hdrOffset)).header.attribute,
            0x02000000u);
}

TEST_F(JamWriteTest, ReplyLinksAndCostAreStoredAndReadBack) {
  b_.startNewMessage();
  b_.setToName("All");
  b_.setReplyTo(5);
  // The interface and the stored header use different names here: setSeeAlso fills reply1st and
  // setNextReply fills replyNext.
  b_.setSeeAlso(6);
  b_.setNextReply(7);
  b_.setCost(65535);
  ASSERT_EQ(b_.saveMessage(), 0);
  const auto m = stored(1024);
  EXPECT_EQ(m.header.replyTo, 5u);
  EXPECT_EQ(m.header.reply1st, 6u);
  EXPECT_EQ(m.header.replyNext, 7u);
  EXPECT_EQ(m.header.cost, 65535u);
  // Another message is started before reading, so the getters have to take their values from the
  // stored header and not from the calls above.
  b_.startNewMessage();
  b_.seekFirst(1);
  b_.readHeader();
  EXPECT_EQ(b_.getReplyTo(), 5);
  EXPECT_EQ(b_.getSeeAlso(), 6);
  EXPECT_EQ(b_.getNextReply(), 7);
  EXPECT_EQ(b_.getCost(), 65535);
}

// --- Long texts and the overflow file ---

std::string patternText(std::size_t n) {
  // Every line carries its number, so a block that is lost, repeated or out of place shows as a
  // difference. The cut at n can fall within a line and leave the text without a closing CR.
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) {
    s += "line " + std::to_string(i) + " of the text";
    s.push_back(13);
  }
  s.resize(n);
  return s;
}

TEST_F(JamWriteTest, TextsUnderAtAndOverTheBufferReadBackWhole) {
  // The sizes lie around one and two fills of the 4000-character buffer. All of them but 0 cut the
  // pattern within a line, so CR LF is added at the save; at 3999 that makes 4001 characters, and
  // the closing itself passes the buffer's size.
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
  // More characters than the 12 that are stored, and for a message that is never saved. If the
  // memory used for composing were still taken for the loaded text, the second reading would
  // return these.
  b.writeText("XXXXXXXXXXXXXXXXXXXXXXXXXXX");  // dropped, never saved
  b.seekFirst(1);
  b.readHeader();
  EXPECT_EQ(readAllText(b), "stored text\r");
}

TEST_F(JamWriteTest, ALongTextSavedTwiceWithoutANewMessageFailsTheSecondTime) {
  b_.startNewMessage();
  b_.setToName("All");
  // 9000 characters do not fit the 4000-character buffer, so the beginning is moved to the
  // overflow file, which is gone once the message is saved.
  for (int i = 0; i < 9000; ++i) b_.writeChar('x');
  ASSERT_EQ(b_.saveMessage(), 0);
  const Bytes jdt = bytes(".jdt");
  // A second save would no longer have the beginning of the text. It has to be refused before
  // anything is written, so the text file and the message count are compared as well.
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
  // Owner read and write alone: a text on its way into the base may be private mail, which other
  // users of the machine must not be able to open.
  const auto perms = std::filesystem::status(dir_ / strayFiles()[0]).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  b_.startNewMessage();  // the first message is never saved
  EXPECT_TRUE(strayFiles().empty());

  {
    JamMessageBase other;
    openBase(other);
    other.startNewMessage();
    // Neither a save nor a new message follows, so it is left to the destructor at the end of the
    // block to remove the file.
    for (int i = 0; i < 5000; ++i) other.writeChar('d');
    EXPECT_EQ(strayFiles().size(), 1u);
  }
  EXPECT_TRUE(strayFiles().empty());  // nor is this one, before destruction
  EXPECT_EQ(b_.getHighMsgNum(), 0);
}

// Refuses every exclusive create: the overflow file cannot be made.
class NoCreateNew : public PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  std::uint16_t open(const std::string& p, OpenKind k, int& fd) override {
    // Other kinds of open pass through, so the base itself works as usual and the failure is
    // confined to the overflow file.
    if (k == OpenKind::kCreateNew) return dos::kAccessDenied;
    return PlatformWrapper::open(p, k, fd);
  }
};

TEST_F(JamWriteTest, TextThatCannotOverflowFailsTheSaveAndWritesNothing) {
  const Bytes jhr = bytes(".jhr");
  NoCreateNew refusing(posixPlatform());
  {
    ScopedPlatform scoped(refusing);
    b_.startNewMessage();
    // The 4001st character needs the overflow file. writeChar reports nothing here, so the failure
    // has to be remembered until saveMessage returns it.
    for (int i = 0; i < 4100; ++i) b_.writeChar('x');
    EXPECT_NE(b_.saveMessage(), 0);
  }
  // The comparison takes in the base header, so a refused save must not raise modCounter either.
  EXPECT_EQ(bytes(".jhr"), jhr);
  EXPECT_TRUE(bytes(".jdt").empty());
  EXPECT_TRUE(bytes(".jdx").empty());
  // The next message is unaffected.
  ASSERT_EQ(save(b_, "All", "ok\r"), 0);
  EXPECT_EQ(b_.getHighMsgNum(), 1);
}

// Fails the write of the base header (1024 bytes at 0): the counters cannot
// be put back on disk.
class FailBaseHeaderWrite : public PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  std::uint16_t writeAt(int fd, std::int64_t pos, const void* b, std::size_t n) override {
    // Offset and length are tested together: the first index record and the first text also go to
    // offset 0 of their files, but they are shorter and must get through.
    if (pos == 0 && n == kJamBaseHeaderSize) return dos::kWriteFault;
    return PlatformWrapper::writeAt(fd, pos, b, n);
  }
};

// Refuses to let the lock byte go.
class FailRelease : public PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  // The wrapped platform is not called, so the byte really stays locked, just as when the system
  // itself refuses.
  std::uint16_t unlock(int, std::uint32_t, std::uint32_t) override { return dos::kAccessDenied; }
};

TEST_F(JamWriteTest, SaveFailsWhenTheBaseHeaderCannotBeWrittenBack) {
  {
    FailBaseHeaderWrite failing(posixPlatform());
    ScopedPlatform scoped(failing);
    // The message may already be in the files at this point, but without the counters on disk the
    // save has not succeeded, and the caller gets the code of the failed write.
    EXPECT_EQ(save(b_, "All", "text\r"), dos::kWriteFault);
  }
  EXPECT_EQ(baseHeader().activeMsgs, 0u);  // the counters on disk are stale: a failure
  // The lock byte is free again.
  DosFile other;
  ASSERT_TRUE(assignFile(other, Text(file(".jhr"))));
  ASSERT_TRUE(resetFile(other, 1));
  EXPECT_EQ(lockRegion(other, 0, 1), 0);
  EXPECT_TRUE(closeFile(other));
}

// Saves inside a lock the caller holds count on disk as they go, so that a
// caller stopped before its unlock leaves no message uncounted; the byte is
// the caller's to let go.
TEST_F(JamWriteTest, SavesUnderTheCallersLockCountAsTheyGo) {
  ASSERT_TRUE(b_.lock());
  ASSERT_EQ(save(b_, "One", "one\r"), 0);
  ASSERT_EQ(save(b_, "Two", "two\r"), 0);
  // Read from disk while the outer lock is still held, so the counters cannot have been left for
  // the last unlock to write.
  EXPECT_EQ(baseHeader().activeMsgs, 2u);
  DosFile other;
  ASSERT_TRUE(assignFile(other, Text(file(".jhr"))));
  ASSERT_TRUE(resetFile(other, 1));
  EXPECT_EQ(lockRegion(other, 0, 1), dos::kLockViolation);
  EXPECT_TRUE(b_.unlock());
  EXPECT_EQ(baseHeader().activeMsgs, 2u);
  // One step for each save: taking and releasing the outer lock adds none.
  EXPECT_EQ(baseHeader().modCounter, 2u);
  EXPECT_EQ(lockRegion(other, 0, 1), 0);
  EXPECT_TRUE(closeFile(other));
  ASSERT_EQ(index().size(), 2u);
  EXPECT_EQ(stored(static_cast<std::size_t>(index()[1].hdrOffset)).header.messageNumber, 2u);
}

TEST_F(JamWriteTest, ARefusedReleaseAloneDoesNotFailAStoredMessage) {
  FailRelease failing(posixPlatform());
  {
    ScopedPlatform scoped(failing);
    // By the time of the release the message and the counters are on disk. Reporting a failure
    // could make a caller save again and store the message twice. A caller's own unlock still
    // returns false, since there the release is all that was asked for.
    EXPECT_EQ(save(b_, "All", "text\r"), 0);
    EXPECT_TRUE(b_.lock());
    EXPECT_FALSE(b_.unlock());
  }
  EXPECT_EQ(baseHeader().activeMsgs, 1u);
}

// --- Reading back ---

class JamReadTest : public JamWriteTest {};

TEST_F(JamReadTest, HeaderFieldsAndControlLinesReadBack) {
  b_.startNewMessage();
  b_.writeKludge("\x01MSGID: 2:5020/1 12345678");
  b_.writeKludge("\x01PID: ZELTRAK");
  b_.writeKludge("\x01REPLY: 2:5020/2 abcdef01");
  b_.writeKludge("\x01PATH: 5020/1");
  b_.writeKludge(
      "\x01"
      "CHRS: CP866 2");
  b_.writeLine("word");
  b_.setToName("Vasya Pupkin");
  b_.setFromName("Sysop");
  b_.setSubject("Subject");
  b_.setOrigAddr(FidoAddress{2, 5020, 1, 3});
  b_.setDestAddr(FidoAddress{2, 5020, 2, 0});
  ASSERT_EQ(b_.saveMessage(), 0);

  JamMessageBase r;
  openBase(r);
  r.seekFirst(1);
  ASSERT_TRUE(r.seekFound());
  r.readHeader();
  EXPECT_EQ(r.getMsgNum(), 1);
  EXPECT_EQ(r.getCurrentMsgNum(), 1);
  EXPECT_EQ(r.getMsgOrdinal(), 1);
  EXPECT_EQ(r.getToName(), "Vasya Pupkin");
  EXPECT_EQ(r.getFromName(), "Sysop");
  EXPECT_EQ(r.getSubject(), "Subject");
  FidoAddress a;
  r.getOrigAddr(a);
  EXPECT_EQ(a, (FidoAddress{2, 5020, 1, 3}));
  r.getDestAddr(a);
  EXPECT_EQ(a, (FidoAddress{2, 5020, 2, 0}));
  EXPECT_EQ(r.getSubArea(), 0);
  // Control lines come first, in the order they were written. PATH is among them, although
  // jamLinePlace puts that kind after the text. Names, subject and addresses give no lines.
  EXPECT_EQ(readAllLines(r), (std::vector<std::string>{
                                 "\x01MSGID: 2:5020/1 12345678",
                                 "\x01PID: ZELTRAK",
                                 "\x01REPLY: 2:5020/2 abcdef01",
                                 "\x01PATH: 5020/1",
                                 "\x01"
                                 "CHRS: CP866 2",
                                 "word",
                             }));
  r.rewindText();
  // readTextLine passes over the control lines, while readLine returns them.
  EXPECT_EQ(r.readTextLine(79), "word");
  EXPECT_TRUE(r.endOfText());
}

TEST_F(JamReadTest, TextOfOnlyControlLinesEndsWithTheLastOfThem) {
  b_.startNewMessage();
  b_.setToName("All");
  b_.writeKludge("\x01MSGID: 1:1/1 1");
  b_.writeKludge("\x01PID: P");
  ASSERT_EQ(b_.saveMessage(), 0);
  b_.seekFirst(1);
  b_.readHeader();
  b_.rewindText();
  // With no text to stop at, the skipping ends at the last control line and returns it. A caller
  // can therefore get a line that starts with ^A from readTextLine.
  EXPECT_EQ(b_.readTextLine(79), "\x01PID: P");
  EXPECT_TRUE(b_.endOfText());
}

TEST_F(JamReadTest, ReadLineWrapsAtTheLastBlank) {
  struct Case {
    const char* what;
    std::string text;
    std::uint16_t maxLen;
    std::vector<std::string> lines;
    std::vector<bool> openAfter;
  };
  // With a limit of 10, "abc def gh" is cut back to just after its last blank, which stays at the
  // end of the line; "ghijk" follows. With a limit of 5, "abcde" is full, and of the two blanks
  // after it one is dropped, so " fg" keeps the other.
  const Case cases[] = {
      {"two words fit, the third follows",
       "abc def ghijk\r",
       10,
       {"abc def ", "ghijk"},
       {true, false}},
      {"no blank: cut at the limit",
       "abcdefghijkl\r",
       5,
       {"abcde", "fghij", "kl"},
       {true, true, false}},
      {"blank at the start of a continued line dropped",
       "abcde  fg\r",
       5,
       {"abcde", " fg"},
       {true, false}},
      {"line feeds, NULs and soft returns dropped",
       std::string("a\nb\0c\x8D"
                   "d\r",
                   8) +
           "e\r",
       79,
       {"abcd", "e"},
       {false, false}},
      {"empty lines", "\r\rz\r", 79, {"", "", "z"}, {false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(save(b_, "All", c.text), 0);
    b_.seekFirst(b_.getHighMsgNum());
    b_.readHeader();
    b_.rewindText();
    std::vector<std::string> lines;
    std::vector<bool> open;
    // The bound of 10 lines turns a reader that never reaches the end into a failed test instead
    // of an endless loop.
    while (!b_.endOfText() && lines.size() < 10) {
      lines.push_back(b_.readLine(c.maxLen).str());
      // Open after a read means that the line was wrapped and goes on in the next one; closed
      // means that a CR ended it.
      open.push_back(b_.lineOpen());
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(open, c.openAfter);
  }
}

TEST_F(JamReadTest, ATextWithoutFinalCrReturnsItsLastCharacter) {
  // Stored by another program without the closing CR: cut txtLen by one.
  ASSERT_EQ(save(b_, "All", "abc\rxyz\r"), 0);
  Bytes jhr = bytes(".jhr");
  // The length field is at offset 64 of the message header, which itself starts at 1024. The text
  // has 8 bytes, and 7 leaves out its last CR.
  putLe32(jhr.data() + 1024 + 64, 7);
  jamtest::writeBytes(file(".jhr"), jhr);
  b_.seekFirst(1);
  b_.readHeader();
  EXPECT_EQ(readAllLines(b_), (std::vector<std::string>{"abc", "xyz"}));
  // The end of the text closes "xyz" for the reader, but lineOpen still shows that no CR was
  // found.
  EXPECT_TRUE(b_.lineOpen());
}

TEST_F(JamReadTest, TextPositionCanBeKeptAndRestored) {
  b_.startNewMessage();
  b_.setToName("All");
  b_.writeKludge("\x01PID: P");
  b_.writeLine("one");
  b_.writeLine("two");
  ASSERT_EQ(b_.saveMessage(), 0);
  b_.seekFirst(1);
  b_.readHeader();
  b_.rewindText();
  EXPECT_LT(b_.getTextPosition(), 0);  // in the rebuilt control lines
  EXPECT_EQ(b_.readLine(79), "\x01PID: P");
  EXPECT_EQ(b_.getTextPosition(), 0);  // the text's offset in the text file
  EXPECT_EQ(b_.readLine(79), "one");
  // This is 4, the offset after "one" and its CR. Setting it again must bring the reader back to
  // the start of "two", even though that line has been read by then.
  const std::int32_t pos = b_.getTextPosition();
  EXPECT_EQ(b_.readLine(79), "two");
  b_.setTextPosition(pos);
  EXPECT_EQ(b_.readLine(79), "two");
  EXPECT_TRUE(b_.endOfText());
}

TEST_F(JamReadTest, LongReceiverSubfieldReadsBackCut) {
  // Written by another program: a 300-byte receiver subfield.
  ASSERT_EQ(save(b_, "r", ""), 0);
  Bytes jhr = bytes(".jhr");
  jhr.resize(1024 + kJamMessageHeaderSize);
  // The length bytes 0x2C, 0x01 are 300, low byte first. With its 8-byte header the subfield takes
  // 308 bytes, and that is the value put into the message header's subfield length. The resize
  // above has removed the subfield that the save wrote.
  Bytes sub = {3, 0, 0, 0, 0x2C, 0x01, 0, 0};
  sub.insert(sub.end(), 300, 'r');
  putLe32(jhr.data() + 1024 + 8, static_cast<std::uint32_t>(sub.size()));
  jhr.insert(jhr.end(), sub.begin(), sub.end());
  jamtest::writeBytes(file(".jhr"), jhr);
  b_.seekFirst(1);
  b_.readHeader();
  // The subfield is valid and is read in full length; the name is then cut to 65 characters rather
  // than refused.
  EXPECT_EQ(b_.getToName(), Text(std::string(65, 'r')));
}

TEST_F(JamReadTest, SeenByViaFlagsAndUnknownSubfieldsOfOtherPrograms) {
  ASSERT_EQ(save(b_, "All", "", "", ""), 0);
  Bytes jhr = bytes(".jhr");
  jhr.resize(1024 + kJamMessageHeaderSize);
  Bytes subs;
  const auto add = [&](std::uint16_t id, const std::string& v) {
    Bytes h(8);
    JamSubfieldHeader s;
    s.loId = id;
    s.hiId = 0x1234;  // ignored when read
    s.datLen = static_cast<std::uint32_t>(v.size());
    encodeJamSubfieldHeader(s, h.data());
    subs.insert(subs.end(), h.begin(), h.end());
    subs.insert(subs.end(), v.begin(), v.end());
  };
  add(2001, "5020/1 2");
  add(8, "2:5020/1 @20260101");
  add(2003, "DIR");
  add(9999, "unknown");
  add(9, "attached.txt");  // file-attached bit not set: not the subject
  // The length in the header has to agree with what is appended, as the walk stops at the smaller
  // of the two.
  putLe32(jhr.data() + 1024 + 8, static_cast<std::uint32_t>(subs.size()));
  jhr.insert(jhr.end(), subs.begin(), subs.end());
  jamtest::writeBytes(file(".jhr"), jhr);
  b_.seekFirst(1);
  b_.readHeader();
  EXPECT_EQ(b_.getSubject(), "");
  // Kinds 9999 and 9 give no line. SEEN-BY starts with ^A here, whereas jamSubfieldLine writes it
  // without.
  EXPECT_EQ(readAllLines(b_),
            (std::vector<std::string>{"\x01SEEN-BY: 5020/1 2", "\x01Via 2:5020/1 @20260101",
                                      "\x01"
                                      "FLAGS: DIR"}));
}

// --- Navigation, search, rewrite and delete on a base with a deleted message ---

class JamFiveMessages : public JamWriteTest {
 protected:
  // Three spellings of one name serve the searches that ignore case, and each text carries its
  // message number so that a reader can tell what it landed on. Message 3 is deleted at the end,
  // and b_ is left standing on it with its header loaded.
  void SetUp() override {
    JamWriteTest::SetUp();
    const char* to[] = {"Vasya", "All", "vasya", "Petya", "VASYA"};
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(save(b_, to[i], "text " + std::to_string(i + 1) + "\r"), 0);
    }
    b_.seekFirst(3);
    b_.readHeader();
    b_.deleteMessage();
  }
};

TEST_F(JamFiveMessages, DeletingKeepsTheRecordAndMarksIt) {
  const auto idx = index();
  ASSERT_EQ(idx.size(), 5u);
  // Both fields of a deleted record are all ones. The record itself stays, because a message's
  // number follows from its place in the index: taking it out would renumber messages 4 and 5.
  EXPECT_EQ(idx[2].toCrc, 0xFFFFFFFFu);
  EXPECT_EQ(idx[2].hdrOffset, -1);
  const Bytes jhr = bytes(".jhr");
  std::size_t hdr3 = 0;
  // The index no longer says where header 3 is, so the header file is walked from its start. Each
  // step is the fixed part and the subfields behind it.
  for (std::size_t off = 1024; off < jhr.size();) {
    const auto m = jamtest::storedMessageAt(jhr, off);
    if (m.header.messageNumber == 3) hdr3 = off;
    off += kJamMessageHeaderSize + m.header.subfieldLen;
  }
  EXPECT_EQ(jamtest::storedMessageAt(jhr, hdr3).header.attribute & 0x80000000u, 0x80000000u);
  EXPECT_EQ(baseHeader().activeMsgs, 4u);
  // Five saves and one deletion, each raising the counter by one.
  EXPECT_EQ(baseHeader().modCounter, 6u);
  EXPECT_EQ(b_.getHighMsgNum(), 5);
  EXPECT_EQ(b_.countActive(), 4);
  EXPECT_TRUE(b_.isDeleted());

  // A message already deleted is left alone.
  const Bytes before = bytes(".jhr");
  b_.deleteMessage();
  EXPECT_EQ(bytes(".jhr"), before);
}

TEST_F(JamFiveMessages, SeeksPassOverTheDeletedMessage) {
  struct Step {
    const char* what;
    void (*move)(JamMessageBase&);
    bool found;
    std::int32_t current;  // meaningful when found
  };
  // The steps run on one object and each starts where the one before it stopped, so their order
  // matters. Running off the end leaves the position outside the messages: after seekFirst(6)
  // fails, seekPrior comes back to 5.
  const Step steps[] = {
      {"seekFirst(3) lands on 4", [](JamMessageBase& b) { b.seekFirst(3); }, true, 4},
      {"seekPrior from 4 lands on 2", [](JamMessageBase& b) { b.seekPrior(); }, true, 2},
      {"seekNext from 2 lands on 4", [](JamMessageBase& b) { b.seekNext(); }, true, 4},
      {"seekNext from 4", [](JamMessageBase& b) { b.seekNext(); }, true, 5},
      {"seekNext from 5 runs off", [](JamMessageBase& b) { b.seekNext(); }, false, 0},
      {"seekFirst(0) lands on 1", [](JamMessageBase& b) { b.seekFirst(0); }, true, 1},
      {"seekPrior from 1 runs off", [](JamMessageBase& b) { b.seekPrior(); }, false, 0},
      {"seekFirst(-7) lands on 1", [](JamMessageBase& b) { b.seekFirst(-7); }, true, 1},
      {"seekFirst(6) runs off", [](JamMessageBase& b) { b.seekFirst(6); }, false, 0},
      {"seekPrior from past the end", [](JamMessageBase& b) { b.seekPrior(); }, true, 5},
  };
  JamMessageBase r;
  openBase(r);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.move(r);
    EXPECT_EQ(r.seekFound(), s.found);
    // Called even when the seek found nothing, to show that the name of the message read before is
    // then cleared and not left standing.
    r.readHeader();
    if (s.found) {
      EXPECT_EQ(r.getMsgNum(), s.current);
      r.rewindText();
      EXPECT_EQ(r.readLine(79).str(), "text " + std::to_string(s.current));
    } else {
      EXPECT_EQ(r.getToName(), "");
    }
  }
  EXPECT_EQ(r.seekLast(), 5);
}

TEST_F(JamFiveMessages, SearchForTheAddresseeIgnoresCaseAndReceivedMessages) {
  // Message 5 is marked received.
  b_.seekFirst(5);
  b_.readHeader();
  // The received mark is in the message header. An index record holds just the name's checksum and
  // an offset, so the search has to look at the header as well before it can pass over message 5.
  b_.setReceived(true);
  b_.rewriteHeader();

  struct Case {
    const char* name;
    const char* alias;
    std::vector<std::int32_t> found;
  };
  // Either name may match, and the results come in message order: "All" with the alias "Petya"
  // gives 2 and 4. The empty name needs a rule of its own, since its checksum is 0xFFFFFFFF, the
  // value that deleted records hold. An empty alias must match nothing for the same reason.
  const Case cases[] = {
      {"vasya", "", {1}},  // 3 is deleted, 5 received
      {"Nobody", "PETYA", {4}},
      {"All", "Petya", {2, 4}},
      {"", "", {}},  // deleted records carry the checksum of the empty name
      {"Vasy", "", {}},
  };
  JamMessageBase r;
  openBase(r);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::int32_t> found;
    for (r.seekAddressedFirst(c.name, c.alias); r.addressedFound() && found.size() < 10;
         r.seekAddressedNext()) {
      r.readHeader();
      found.push_back(r.getMsgNum());
    }
    EXPECT_EQ(found, c.found);
  }
}

TEST_F(JamFiveMessages, RewriteChangesTheFixedHeaderOnly) {
  b_.seekFirst(2);
  b_.readHeader();
  const auto idx = index();
  const std::size_t off = static_cast<std::size_t>(idx[1].hdrOffset);
  const auto before = stored(off);
  b_.setPrivate(true);
  b_.setReplyTo(1);
  b_.setToName("Changed");  // names live in subfields, which are not rewritten
  const std::uint32_t mods = baseHeader().modCounter;
  b_.rewriteHeader();
  const auto after = stored(off);
  EXPECT_EQ(after.header.attribute, before.header.attribute | 0x4u);
  EXPECT_EQ(after.header.replyTo, 1u);
  EXPECT_EQ(after.subfields, before.subfields);
  // The rewrite counts as a change of the base, so that other programs can see from the counter
  // that something is new.
  EXPECT_EQ(baseHeader().modCounter, mods + 1);
  EXPECT_EQ(b_.lastStatus(), 0);

  JamMessageBase r;
  openBase(r);
  r.seekFirst(2);
  r.readHeader();
  EXPECT_TRUE(r.isPrivate());
  EXPECT_EQ(r.getToName(), "All");
}

// Another program may change a header between our readHeader and our lock
// (a tosser marking it sent, a reply linker): only the fields we changed are
// ours to write.
TEST_F(JamFiveMessages, RewriteAndDeleteKeepWhatAnotherProgramChangedMeanwhile) {
  // Writes straight into the file, without the lock and without b_ hearing of it. The offsets are
  // counted from the start of the message header.
  const auto peerChanges = [&](std::size_t off) {
    Bytes jhr = bytes(".jhr");
    putLe32(jhr.data() + off + 12, 9);                                      // timesRead
    putLe32(jhr.data() + off + 32, 77);                                     // replyNext
    putLe32(jhr.data() + off + 52, getLe32(jhr.data() + off + 52) | 0x10);  // sent
    jamtest::writeBytes(file(".jhr"), jhr);
  };
  const auto idx = index();

  const std::size_t two = static_cast<std::size_t>(idx[1].hdrOffset);
  const auto before = stored(two);
  b_.seekFirst(2);
  b_.readHeader();
  // The order is what is tested: b_ has loaded the header before the change, so its copy in memory
  // is out of date when rewriteHeader is called.
  peerChanges(two);
  b_.setPrivate(true);
  b_.setReplyTo(1);
  b_.rewriteHeader();
  EXPECT_EQ(b_.lastStatus(), 0);
  auto m = stored(two);
  // The bits of both sides are there: 0x10 from the other program and 0x4 from setPrivate. Writing
  // the loaded header back whole would lose the first, and set replyNext and timesRead back as
  // well.
  EXPECT_EQ(m.header.attribute, before.header.attribute | 0x10u | 0x4u);
  EXPECT_EQ(m.header.replyTo, 1u);
  EXPECT_EQ(m.header.replyNext, 77u);
  EXPECT_EQ(m.header.timesRead, 9u);
  EXPECT_EQ(m.subfields, before.subfields);

  const std::size_t four = static_cast<std::size_t>(idx[3].hdrOffset);
  b_.seekFirst(4);
  b_.readHeader();
  peerChanges(four);
  b_.deleteMessage();
  EXPECT_TRUE(b_.isDeleted());
  m = stored(four);
  // The attribute is taken from message 2, which was saved in the same way as message 4 and so
  // began with the same bits.
  EXPECT_EQ(m.header.attribute, before.header.attribute | 0x10u | 0x80000000u);
  EXPECT_EQ(m.header.replyNext, 77u);
  EXPECT_EQ(m.header.timesRead, 9u);
  EXPECT_EQ(index()[3].hdrOffset, -1);
  EXPECT_EQ(baseHeader().activeMsgs, 3u);
}

TEST_F(JamFiveMessages, RewriteAndDeleteNeedTheLoadedHeaderOfTheCurrentMessage) {
  const Bytes jhr = bytes(".jhr");
  const Bytes jdx = bytes(".jdx");
  struct Case {
    const char* what;
    void (*act)(JamMessageBase&);
  };
  // A change must go to the message whose header was loaded. If the loaded header of message 1
  // were written at the place of the current message 2, it would destroy that one. Where the two
  // do not agree, or the current message is deleted or does not exist, nothing may be written.
  const Case cases[] = {
      {"current moved after readHeader, rewrite",
       [](JamMessageBase& b) {
         b.seekFirst(1);
         b.readHeader();
         b.setCurrentMsgNum(2);
         b.setPrivate(true);
         b.rewriteHeader();
       }},
      {"current moved after readHeader, delete",
       [](JamMessageBase& b) {
         b.seekFirst(1);
         b.readHeader();
         b.setCurrentMsgNum(4);
         b.deleteMessage();
       }},
      {"deleted message, rewrite",
       [](JamMessageBase& b) {
         b.setCurrentMsgNum(3);
         b.readHeader();
         b.rewriteHeader();
       }},
      {"past the end, delete",
       [](JamMessageBase& b) {
         b.seekFirst(1);
         b.readHeader();
         b.setCurrentMsgNum(9);
         b.deleteMessage();
       }},
      {"nothing loaded yet, delete",
       [](JamMessageBase& b) {
         b.startNewMessage();
         b.setCurrentMsgNum(2);
         b.deleteMessage();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    JamMessageBase r;
    openBase(r);
    c.act(r);
    EXPECT_EQ(bytes(".jdx"), jdx);
    const Bytes now = bytes(".jhr");
    // The base header may be written back; the messages must not change.
    EXPECT_EQ(Bytes(now.begin() + 1024, now.end()), Bytes(jhr.begin() + 1024, jhr.end()));
    EXPECT_EQ(baseHeader().activeMsgs, 4u);
  }
}

TEST_F(JamFiveMessages, DeleteThenSaveKeepsNumbersGoingUp) {
  b_.seekFirst(5);
  b_.readHeader();
  b_.deleteMessage();
  // Still 5 after the deletion, because the record stays. The next message gets 6: a number used
  // twice would make last-read pointers and reply links lead to the wrong message.
  EXPECT_EQ(b_.getHighMsgNum(), 5);
  EXPECT_EQ(b_.seekLast(), 4);
  ASSERT_EQ(save(b_, "All", "six\r"), 0);
  EXPECT_EQ(b_.getHighMsgNum(), 6);
  EXPECT_EQ(b_.countActive(), 4);
  EXPECT_EQ(b_.seekLast(), 6);
}

TEST_F(JamFiveMessages, AReaderSeesWhatAnotherWriterAddedSinceItsLastLook) {
  JamMessageBase r;
  openBase(r);
  EXPECT_EQ(r.seekLast(), 5);
  // r has now reached the end of the base as it knows it, which is the state from which it must
  // notice a message added by someone else.
  r.seekNext();
  EXPECT_FALSE(r.seekFound());

  JamMessageBase w;
  openBase(w);
  ASSERT_EQ(save(w, "Later", "six\r"), 0);

  // Seeking by number, stepping from 5 and searching by name are each tried, as every one of these
  // ways has to see the longer index without opening the base again.
  r.seekFirst(6);
  ASSERT_TRUE(r.seekFound());
  r.readHeader();
  EXPECT_EQ(r.getToName(), "Later");
  r.seekFirst(5);
  r.seekNext();
  EXPECT_EQ(r.getHighMsgNum(), 6);
  EXPECT_TRUE(r.seekFound());
  r.seekAddressedFirst("later", "");
  EXPECT_TRUE(r.addressedFound());
}

// --- Last-read pointers ---

class JamLastReadTest : public JamWriteTest {};

TEST_F(JamLastReadTest, RecordsAreFoundAddedAndChanged) {
  EXPECT_EQ(b_.getLastRead(7), 0);
  b_.setLastRead(7, 42);
  EXPECT_EQ(b_.getLastRead(7), 42);
  // A new record is 16 bytes: the user's number twice and the message number twice. A later call
  // for the same user changes the record where it is, and a new user is added at the end.
  EXPECT_EQ(bytes(".jlr"), (Bytes{7, 0, 0, 0, 7, 0, 0, 0, 42, 0, 0, 0, 42, 0, 0, 0}));
  b_.setLastRead(9, 1);
  b_.setLastRead(7, 43);
  EXPECT_EQ(bytes(".jlr"), (Bytes{7, 0, 0, 0, 7, 0, 0, 0, 43, 0, 0, 0, 43, 0, 0, 0,  //
                                  9, 0, 0, 0, 9, 0, 0, 0, 1,  0, 0, 0, 1,  0, 0, 0}));
  EXPECT_EQ(b_.getLastRead(9), 1);
  EXPECT_EQ(b_.getLastRead(8), 0);
}

TEST_F(JamLastReadTest, TheLaterOfTwoRecordsOfAUserWins) {
  Bytes jlr;
  // User 5 has two records with different numbers, so the result tells which one was used, and
  // also which field: getLastRead returns the fourth number, 31, not the third.
  for (const auto& r : {JamLastReadRecord{0, 5, 10, 11}, JamLastReadRecord{0, 7, 20, 21},
                        JamLastReadRecord{0, 5, 30, 31}}) {
    Bytes raw(kJamLastReadRecordSize);
    encodeJamLastReadRecord(r, raw.data());
    jlr.insert(jlr.end(), raw.begin(), raw.end());
  }
  jamtest::writeBytes(file(".jlr"), jlr);
  EXPECT_EQ(b_.getLastRead(5), 31);
  b_.setLastRead(5, 99);
  const Bytes now = bytes(".jlr");
  ASSERT_EQ(now.size(), 48u);
  // The first two records are unchanged, so the write went to the same record that the read had
  // chosen.
  EXPECT_EQ(Bytes(now.begin(), now.begin() + 32), Bytes(jlr.begin(), jlr.begin() + 32));
  EXPECT_EQ(decodeJamLastReadRecord(now.data() + 32).lastReadMsg, 99u);
  EXPECT_EQ(decodeJamLastReadRecord(now.data() + 32).userCrc, 0u);  // kept as found
}

TEST_F(JamLastReadTest, RecordsBeyondTheFirstHundredAreFound) {
  Bytes jlr;
  for (std::uint32_t u = 1; u <= 250; ++u) {
    Bytes raw(kJamLastReadRecordSize);
    // The third and fourth numbers differ for each user, so the expected values, 250 × 3 = 750 and
    // 101 × 3 = 303, show both the right record and the right field. User 101 is the first one
    // after a hundred records.
    encodeJamLastReadRecord({u, u, u * 2, u * 3}, raw.data());
    jlr.insert(jlr.end(), raw.begin(), raw.end());
  }
  jamtest::writeBytes(file(".jlr"), jlr);
  EXPECT_EQ(b_.getLastRead(250), 750);
  EXPECT_EQ(b_.getLastRead(101), 303);
  // Lower than the 600 stored before: the pointer may also go back.
  b_.setLastRead(200, 5);
  EXPECT_EQ(b_.getLastRead(200), 5);
  EXPECT_EQ(bytes(".jlr").size(), jlr.size());
}

TEST_F(JamLastReadTest, AMissingFileIsNotCreated) {
  std::filesystem::remove(file(".jlr"));
  // The call has no effect, and reading then gives 0, the same as for a user without a record.
  b_.setLastRead(1, 2);
  EXPECT_EQ(b_.getLastRead(1), 0);
  EXPECT_FALSE(std::filesystem::exists(file(".jlr")));
}

}  // namespace
}  // namespace zeltrak

// Navigation, headers, texts and the addressed search.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hudson.h"
#include "hudson_test_util.h"

namespace zeltrak {
namespace {

using namespace hudson_test;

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
    SCOPED_TRACE(::testing::Message() << "board " << c.board << " from " << c.from);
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
  EXPECT_EQ(ob.base.storedLocation(), -1);  // nothing loaded yet
  ob.base.readHeader();
  EXPECT_EQ(ob.base.getMsgNum(), 7);
  EXPECT_EQ(ob.base.storedLocation(), 6);  // the header's record
  EXPECT_EQ(ob.base.getSubArea(), 7);
  EXPECT_EQ(ob.base.getToName(), "SYSOP");
  EXPECT_EQ(ob.base.getFromName(), "Writer");
  EXPECT_FALSE(ob.base.isDeleted());
  EXPECT_TRUE(ob.base.isExportPending());  // stored with 20h: the tosser has yet to send it
  ob.base.rewindText();
  EXPECT_EQ(ob.base.readLine(80), "Message 7");
  EXPECT_FALSE(ob.base.lineOpen());
  EXPECT_TRUE(ob.base.endOfText());  // the line read took the last character
  EXPECT_EQ(ob.base.readLine(80), "");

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

TEST(HudsonReadLine, WrapsAtTheLastBlankAndCutsHardWithoutOne) {
  struct Case {
    const char* what;
    std::string text;
    std::uint16_t maxLen;
    std::vector<std::string> lines;  // until endOfText
  };
  const Case cases[] = {
      {"wrap after blanks", "HELLO WORLD AND MORE\r", 10, {"HELLO ", "WORLD AND ", "MORE"}},
      {"hard cut, continued blank dropped", "ABCDEFGHIJ KLM\r", 10, {"ABCDEFGHIJ", "KLM"}},
      {"one CR", "\r", 10, {""}},
      {"empty text", "", 10, {""}},
      {"LF, soft return and NUL dropped",
       "A\nB\x8D"
       "C" +
           std::string(1, '\0') + "D\r\n",
       80,
       {"ABCD", ""}},
      {"a line across two records",
       std::string(200, 'a') + "\r" + std::string(100, 'b') + "\r",
       255,
       {std::string(200, 'a'), std::string(100, 'b')}},
      {"a wrap across two records, its blank in the first",
       std::string(254, 'a') + " " + std::string(20, 'b') + "\r",
       260,
       {std::string(254, 'a') + " ", std::string(20, 'b')}},
      {"text that ends without CR", "no end", 80, {"no end"}},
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
  EXPECT_TRUE(ob.base.endOfText());
  ob.base.setTextPosition(pos);  // back into the text: its end is no longer met
  EXPECT_FALSE(ob.base.endOfText());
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
  patchBytes(dir / "msghdr.bbs", 10, {0x2C, 0x01});
  patchBytes(dir / "msghdr.bbs", kHudsonHeaderSize + 8, {0x00, 0xF0});
  patchBytes(dir / "msghdr.bbs", 2 * kHudsonHeaderSize + 26, {250});
  patchBytes(dir / "msghdr.bbs", 2 * kHudsonHeaderSize + 42, {200});
  patchBytes(dir / "msgtoidx.bbs", 2 * kHudsonRecipientSize, {200});
  patchBytes(dir / "msgtxt.bbs", 0, {255});  // the first record claims all of its room
  patchBytes(dir / "msgidx.bbs", 2, {0});    // board 0 in the index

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

// Each kind of damage a reader can meet, in a base of three messages of
// board 3 (records 0..2, one text record each): the walk reads every message
// it can reach, each under its index entry's number, and then says it met
// damage; a walk of the sound base meets none, and the next open forgets it.
TEST(HudsonDamaged, AWalkThatMeetsDamageReadsOnAndSaysSo) {
  struct Case {
    const char* what;
    void (*damage)(const TempDir&);
    std::vector<int> walked;
  };
  const Case cases[] = {
      {"none", [](const TempDir&) {}, {1, 2, 3}},
      {"a header numbered 0",
       [](const TempDir& d) { patchBytes(d / "msghdr.bbs", kHudsonHeaderSize, {0, 0}); },
       {1, 2, 3}},
      {"a header of another board",
       [](const TempDir& d) { patchBytes(d / "msghdr.bbs", kHudsonHeaderSize + 26, {9}); },
       {1, 2, 3}},
      {"a header marked deleted that the index lists",
       [](const TempDir& d) {
         patchBytes(d / "msghdr.bbs", kHudsonHeaderSize + 24,
                    {hudson_attr::kDeleted | hudson_attr::kLocal});
       },
       {1, 2, 3}},
      {"the last text cut from MSGTXT.BBS",
       [](const TempDir& d) {
         fs::resize_file(d / "msgtxt.bbs", 2 * kHudsonTextRecordSize);
       },
       {1, 2, 3}},
      {"two texts sharing a record",
       [](const TempDir& d) { patchBytes(d / "msghdr.bbs", kHudsonHeaderSize + 8, {0, 0}); },
       {1, 2, 3}},
      {"a number out of order, passed over",
       [](const TempDir& d) { patchBytes(d / "msgidx.bbs", kHudsonIndexSize, {5, 0}); },
       {1, 5}},
      {"an index entry with no header",
       [](const TempDir& d) {
         fs::resize_file(d / "msghdr.bbs", 2 * kHudsonHeaderSize);
       },
       {1, 2}},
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
    HudsonMessageBase base;
    base.setAreaPath(dir.area(3));
    ASSERT_EQ(base.openReadOnly(), 0);
    std::vector<int> walked;
    for (base.seekFirst(1); base.seekFound() && walked.size() < 10; base.seekNext()) {
      base.readHeader();
      if (base.lastStatus() != 0) continue;
      walked.push_back(base.getMsgNum());
      base.rewindText();
      while (!base.endOfText()) (void)base.readLine(79);
    }
    EXPECT_EQ(walked, c.walked);
    const bool damaged = std::string_view(c.what) != "none";
    EXPECT_EQ(base.metDamage(), damaged);
    std::vector<std::string> problems;
    ASSERT_EQ(base.checkStructure(problems), 0);
    EXPECT_EQ(problems.empty(), !damaged) << "the check finds what the walk met";
    (void)base.close();
    ASSERT_EQ(base.openReadOnly(), 0);
    EXPECT_FALSE(base.metDamage());
    (void)base.close();
  }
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
  writeBytes(dir / "msghdr.bbs", hdr);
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
    forward.push_back(entries[static_cast<std::size_t>(ob.base.getCurrentMsgNum())].msgNum);
  }
  EXPECT_EQ(forward, expected);
  std::vector<int> backward;
  const std::int32_t last = ob.base.seekLast();
  EXPECT_EQ(last, 700);
  for (; ob.base.seekFound(); ob.base.seekPrior()) {
    backward.push_back(entries[static_cast<std::size_t>(ob.base.getCurrentMsgNum())].msgNum);
  }
  EXPECT_EQ(std::vector<int>(backward.rbegin(), backward.rend()), expected);
}

TEST(HudsonInterface, DefaultsWorkThroughTheTable) {
  TempDir dir;
  auto owned = std::make_unique<HudsonMessageBase>();
  MessageBase& base = *owned;
  base.setAreaPath(dir.area(12));
  ASSERT_EQ(base.create(0, 0), 0);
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
  // A text of nothing but control lines gives its last one.
  EXPECT_EQ(base.readTextLine(79), "\x01ONLY: kludges");
  EXPECT_TRUE(base.endOfText());
  EXPECT_EQ(base.close(), 0);
}

}  // namespace
}  // namespace zeltrak

namespace zeltrak {
namespace {

using namespace hudson_test;

// Another program's message of 100 text records (25,500 bytes, more than the
// 64 records Zeltrak writes), made by hand: read whole through the interface.
TEST(HudsonLongText, AStoredTextOfAnyLengthIsReadWhole) {
  TempDir dir;
  constexpr std::size_t kRecords = 100;
  std::string text;
  for (std::size_t i = 0; text.size() < kRecords * kHudsonTextChars; ++i) {
    text += "line " + std::to_string(i) + " of a long message\r";
  }
  text.resize(kRecords * kHudsonTextChars - 1);
  text += '\r';
  Bytes txt(kRecords * kHudsonTextRecordSize, 0);
  for (std::size_t r = 0; r < kRecords; ++r) {
    txt[r * kHudsonTextRecordSize] = static_cast<std::uint8_t>(kHudsonTextChars);
    std::copy_n(text.begin() + static_cast<std::ptrdiff_t>(r * kHudsonTextChars), kHudsonTextChars,
                txt.begin() + static_cast<std::ptrdiff_t>(r * kHudsonTextRecordSize + 1));
  }
  HudsonInfo info;
  info.lowMsgNum = 1;
  info.highMsgNum = 1;
  info.totalActive = 1;
  info.boardActive[4] = 1;
  writeRawBase(dir, {{1, 5}}, info);
  HudsonHeader h;
  h.msgNum = 1;
  h.board = 5;
  h.textStart = 0;
  h.textRecords = kRecords;
  Bytes hdr(kHudsonHeaderSize);
  encodeHudsonHeader(h, hdr.data());
  writeBytes(dir / "msghdr.bbs", hdr);
  writeBytes(dir / "msgtxt.bbs", txt);

  HudsonMessageBase base;
  base.setAreaPath(dir.area(5));
  ASSERT_EQ(base.openReadOnly(), 0);
  base.seekFirst(1);
  base.readHeader();
  base.rewindText();
  std::string lines;
  while (!base.endOfText()) lines += base.readLine(79).str() + "\r";
  EXPECT_EQ(lines, text);
  base.rewindText();
  std::string chars;
  for (char c = base.readChar(); !base.endOfText(); c = base.readChar()) chars += c;
  EXPECT_EQ(chars, text);
}

}  // namespace
}  // namespace zeltrak

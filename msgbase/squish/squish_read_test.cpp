// Navigation, headers and the text of stored messages.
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

// --- Reading and navigation ---

// A caller that holds the lock over a series of saves, walks and deletions
// (a purge run): the walk must see the table as changed under the lock, and the
// index written at the release must match the chains.
TEST_F(SquishTest, WalkingUnderAHeldLockKeepsTheChangesMadeUnderIt) {
  auto b = makeBase();
  ASSERT_EQ(save(*b, "Bob", "one"), 0);
  ASSERT_TRUE(b->lock());
  ASSERT_EQ(save(*b, "Carl", "two"), 0);
  ASSERT_EQ(save(*b, "Bob", "three"), 0);
  std::vector<std::int32_t> ids;
  for (b->seekFirst(0); b->seekFound(); b->seekNext()) {
    b->readHeader();
    ids.push_back(b->getMsgNum());
    if (b->getToName() == "Bob") b->deleteMessage();
  }
  EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 3}));  // a deletion closes the gap under the walk
  for (b->seekAddressedFirst("Bob", ""); b->addressedFound(); b->seekAddressedNext()) {
    b->deleteMessage();
  }
  ids.clear();
  for (b->seekFirst(0); b->seekFound(); b->seekNext()) ids.push_back(b->getMsgNum());
  EXPECT_EQ(ids, (std::vector<std::int32_t>{2}));
  ASSERT_TRUE(b->unlock());
  auto d = disk();
  d.expectConsistent();
  EXPECT_EQ(d.header.messageCount, 1);
  ASSERT_EQ(d.entries.size(), 1u);
  EXPECT_EQ(d.entries[0].msgId, 2);
}

TEST_F(SquishTest, Seeking) {
  auto b = makeBase();
  EXPECT_EQ(b->seekLast(), 0);
  EXPECT_FALSE(b->seekFound());
  for (int i = 0; i < 4; ++i) ASSERT_EQ(save(*b, "Bob", "x"), 0);
  b->deleteByMsgId(2);  // ids 1, 3, 4
  struct Case {
    std::int32_t seek;
    std::uint32_t index;
    std::int32_t msgNum;
  } cases[] = {{0, 1, 1}, {1, 1, 1}, {2, 2, 3}, {3, 2, 3}, {4, 3, 4}, {5, 4, -1}, {-7, 1, 1}};
  for (const auto& c : cases) {
    b->seekFirst(c.seek);
    EXPECT_EQ(b->currentIndex(), c.index) << c.seek;
    EXPECT_EQ(b->getMsgNum(), c.msgNum) << c.seek;
    EXPECT_EQ(b->seekFound(), c.msgNum >= 0) << c.seek;
  }
  b->setCurrentMsgNum(3);
  EXPECT_EQ(b->getCurrentMsgNum(), 3);
  EXPECT_EQ(b->getMsgOrdinal(), 2);
  b->seekNext();
  EXPECT_EQ(b->getMsgNum(), 4);
  b->seekNext();
  EXPECT_FALSE(b->seekFound());
  EXPECT_EQ(b->getCurrentFrameOffset(), -1);
  EXPECT_EQ(b->getCurrentHash(), 0u);
  b->seekFirst(1);
  b->seekPrior();
  EXPECT_EQ(b->currentIndex(), 0u);
  EXPECT_EQ(b->getMsgNum(), -1);
  b->seekPrior();
  EXPECT_EQ(b->currentIndex(), 0u);
  EXPECT_EQ(b->seekLast(), 4);
  EXPECT_EQ(b->getHighMsgNum(), 4);
  EXPECT_EQ(b->getHighestMsgId(), 4);
  EXPECT_EQ(b->getSubArea(), 0);
  b->readHeader();
  EXPECT_EQ(b->getCurrentHash(), b->hashName("Bob"));
}

TEST_F(SquishTest, ReadHeaderWithoutACurrentMessageReadsEmpty) {
  auto b = makeBase();
  ASSERT_EQ(save(*b, "Bob", "x"), 0);
  b->seekFirst(1);
  b->readHeader();
  EXPECT_EQ(b->getToName(), "Bob");
  b->seekNext();
  b->readHeader();
  EXPECT_EQ(b->getToName(), "");
  EXPECT_EQ(b->getFromName(), "");
  EXPECT_EQ(b->getSubject(), "");
  b->rewindText();
  EXPECT_EQ(b->readChar(), '\0');
  EXPECT_TRUE(b->endOfText());
}

TEST_F(SquishTest, ReadLineWrapsAtTheLastBlank) {
  struct Case {
    std::string text;
    std::uint16_t maxLen;
    std::vector<std::string> lines;
    std::vector<bool> open;
  } cases[] = {
      {"Hello wonderful world\r", 10, {"Hello ", "wonderful ", "world"}, {true, true, false}},
      {"abcde fgh\r", 5, {"abcde", "fgh"}, {true, false}},
      {"abcdefgh\r", 5, {"abcde", "fgh"}, {true, false}},
      {"ab   c\r", 3, {"ab ", " c"}, {true, false}},  // only one blank dropped
      {"one\r\ntwo\r", 80, {"one", "two"}, {false, false}},
      {"s\x8Doft\rx", 80, {"soft", "x"}, {false, true}},
      {"\rlast", 80, {"", "last"}, {false, true}},
      {" lead\r", 80, {" lead"}, {false}},  // a blank is kept at the start of a fresh line
  };
  for (const auto& c : cases) {
    fs::remove(sqd());
    fs::remove(sqi());
    auto b = makeBase();
    ASSERT_EQ(save(*b, "Bob", c.text), 0);
    b->seekFirst(1);
    b->readHeader();
    b->rewindText();
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      EXPECT_EQ(b->readLine(c.maxLen).str(), c.lines[i]) << c.text << " line " << i;
      EXPECT_EQ(b->lineOpen(), c.open[i]) << c.text << " line " << i;
    }
    EXPECT_EQ(b->readLine(c.maxLen), "");
    EXPECT_TRUE(b->endOfText()) << c.text;
  }
}

TEST_F(SquishTest, SavedLinesReadBackAndControlLinesAreSkipped) {
  auto b = makeBase();
  b->startNewMessage();
  const std::vector<std::string> lines = {
      "\x01MSGID: 2:5020/1 abcd", "\x01PID: Zeltrak", "\x8F\xE0\xA8\xA2\xA5\xE2", "", "--- Zeltrak",
      " * Origin: x (2:5020/1)"};
  for (const auto& l : lines) b->writeLine(Text(l));
  b->writeKludge("\x01Via tail");
  ASSERT_EQ(b->saveMessage(), 0);
  b->seekFirst(1);
  b->readHeader();
  b->rewindText();
  for (const auto& l : lines) EXPECT_EQ(b->readLine(255).str(), l);
  EXPECT_EQ(b->readLine(255), "\x01Via tail");
  EXPECT_EQ(b->readLine(255), "");
  EXPECT_TRUE(b->endOfText());

  b->rewindText();
  EXPECT_EQ(b->readTextLine(255).str(), lines[2]);
  const std::int32_t pos = b->getTextPosition();
  b->rewindText();
  b->setTextPosition(pos);
  EXPECT_EQ(b->readLine(255), "");
  EXPECT_EQ(b->readLine(255), "--- Zeltrak");
}

// Another program's frame with control information: a byte fixture of the
// area as tossers write it (fields led by ^A, no line ends, a NUL after them),
// shown as ^A control lines before the text.
TEST_F(SquishTest, ControlInformationIsShownAsControlLines) {
  const std::string control =
      "\x01MSGID: 2:5020/1 0badcafe\x01REPLY: 2:5020/2 12345678\x01PID: Tosser 1.0"
      "\x01INTL 2:5020/3 2:5020/1\x01" "FMPT 1\x01TOPT 2\x01" "CHRS: CP866 2\x01TZUTC: 0300";
  const std::string text = "Hello\rworld\r";
  auto b = makeBase();
  ASSERT_EQ(save(*b, "Bob", control + std::string(1, '\0') + text), 0);
  patchBytes(sqd(), 256 + 20, le32(static_cast<std::uint32_t>(control.size() + 1)));
  std::unique_ptr<MessageBase> m = openBase();
  m->seekFirst(1);
  m->readHeader();
  m->rewindText();
  std::vector<std::string> lines;
  for (int guard = 0; guard < 100 && !m->endOfText(); ++guard) {
    const Text line = m->readLine(79);
    if (line.empty() && m->endOfText()) break;
    lines.push_back(line.str());
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "\x01MSGID: 2:5020/1 0badcafe", "\x01REPLY: 2:5020/2 12345678",
                       "\x01PID: Tosser 1.0", "\x01INTL 2:5020/3 2:5020/1", "\x01" "FMPT 1",
                       "\x01TOPT 2", "\x01" "CHRS: CP866 2", "\x01TZUTC: 0300", "Hello", "world"}));
  m->rewindText();
  EXPECT_EQ(m->readTextLine(79), "Hello");
}

TEST(SquishControlLines, FieldsBecomeLines) {
  const struct Case {
    std::string area, lines;
  } cases[] = {
      {"", ""},
      {std::string("\x01" "A: 1\x01" "B", 7), "\x01" "A: 1\r\x01" "B\r"},
      {std::string("\x01" "A\0\x01" "B", 5), "\x01" "A\r"},  // a NUL ends the area
      {"\x01\x01" "A\x01", "\x01" "A\r"},                    // empty fields are no lines
      {"X\x01" "A", "\x01X\r\x01" "A\r"},                    // a damaged start is still shown
  };
  for (const Case& c : cases) EXPECT_EQ(controlLines(c.area), c.lines) << c.area;
}

// A text longer than anything Zeltrak writes, made by hand: read back whole.
TEST_F(SquishTest, LongTextOfAnotherProgramIsReadWhole) {
  auto b = makeBase();
  ASSERT_EQ(save(*b, "Bob", "x"), 0);
  // One frame of 60,000 bytes of text, in lines of 60, appended by hand.
  std::string text;
  for (int i = 0; text.size() < 60000; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(59, '.');
    text += line + "\r";
  }
  text.resize(60000);
  text.back() = '\r';
  text += '\0';
  auto d = disk();
  SquishFrameHeader f;
  f.frameId = kSquishFrameId;
  f.prevFrame = 256;
  f.frameLength = f.messageLength = static_cast<std::int32_t>(238 + text.size());
  const std::int32_t at = d.header.endOfData;
  std::vector<std::uint8_t> bytes = d.data;
  bytes.resize(static_cast<std::size_t>(at) + 28 + 238);
  encodeFrameHeader(f, bytes.data() + at);
  SquishMessageHeader h;
  h.toName[0] = 'A';
  encodeMsgHeader(h, bytes.data() + at + 28);
  bytes.insert(bytes.end(), text.begin(), text.end());
  SquishFrameHeader first = d.frame(256);
  first.nextFrame = at;
  encodeFrameHeader(first, bytes.data() + 256);
  SquishBaseHeader bh = d.header;
  bh.messageCount = 2;
  bh.highMessage = 2;
  bh.lastFrame = at;
  bh.nextMsgId = 3;
  bh.endOfData = at + 28 + f.frameLength;
  encodeBaseHeader(bh, bytes.data());
  squish_test::writeBytes(sqd(), bytes);
  auto idx = d.index;
  std::uint8_t e[12];
  encodeIndexEntry({at, 2, 0}, e);
  idx.insert(idx.end(), e, e + 12);
  squish_test::writeBytes(sqi(), idx);

  std::unique_ptr<MessageBase> m = openBase();
  m->seekFirst(2);
  m->readHeader();
  m->rewindText();
  std::string back;
  while (!m->endOfText()) {
    const Text line = m->readLine(79);
    back += line.str();
    if (!m->lineOpen() && !m->endOfText()) back += '\r';
  }
  EXPECT_EQ(back.size(), 60000u);
  EXPECT_EQ(back, text.substr(0, 60000));
  std::vector<std::string> problems;
  EXPECT_EQ(m->checkStructure(problems), 0);
  EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

// The header read takes the start of the text with it: texts that end just
// before, at and after what it takes, with a control area and a frame behind
// them, read back whole and nothing of the next frame.
TEST_F(SquishTest, TextAroundWhatTheHeaderReadTakesReadsWhole) {
  auto b = makeBase();
  const std::string control = "\x01MSGID: 2:5020/1 0badcafe";
  std::vector<std::string> texts;
  for (std::size_t len : {1u, 3828u, 3829u, 3830u, 3831u, 3860u, 9000u}) {
    std::string t;
    for (std::size_t i = 0; t.size() < len; ++i) t += static_cast<char>('a' + i % 26);
    t.back() = '\r';
    texts.push_back(t);
    ASSERT_EQ(save(*b, "Bob", control + "\r" + t), 0);
  }
  ASSERT_EQ(save(*b, "Next", std::string(5000, 'Z')), 0);
  std::unique_ptr<MessageBase> m = openBase();
  for (std::size_t k = 0; k < texts.size(); ++k) {
    m->seekFirst(static_cast<std::int32_t>(k + 1));
    m->readHeader();
    m->rewindText();
    std::string back;
    for (char c = m->readChar(); !m->endOfText(); c = m->readChar()) back += c;
    EXPECT_EQ(back, control + "\r" + texts[k]) << texts[k].size();
  }
}

// What the header read took of the text is not shown once this handle has
// written over the frame since, under a lock held all along.
TEST_F(SquishTest, TextReadAfterOwnWritesIsWhatIsOnDisk) {
  auto b = makeBase();
  ASSERT_EQ(save(*b, "Bob", "old text\r"), 0);
  ASSERT_EQ(save(*b, "Carl", "keep\r"), 0);
  ASSERT_TRUE(b->lock());
  b->seekFirst(1);
  b->readHeader();
  const std::int64_t frame = b->storedLocation();
  b->deleteByMsgId(1);
  ASSERT_EQ(save(*b, "Dave", "new\r"), 0);  // smaller: into the freed frame
  ASSERT_EQ(disk().entries.back().frameOffset, frame);
  b->rewindText();
  std::string back;
  for (char c = b->readChar(); !b->endOfText(); c = b->readChar()) back += c;
  EXPECT_EQ(back, "new\r");
  EXPECT_TRUE(b->unlock());
}

// Reading and composing keep positions of their own: a reading position set
// anywhere can neither move past the text read nor change what a save stores.
TEST_F(SquishTest, TextPositionsStayInsideTheText) {
  auto b = makeBase();
  ASSERT_EQ(save(*b, "Bob", "abc\r"), 0);
  b->seekFirst(1);
  b->readHeader();
  b->rewindText();
  const struct Case {
    std::int32_t set, got;
  } cases[] = {{-5, 0}, {0, 0}, {1, 1}, {4, 4}, {5, 5}, {6, 5}, {65531, 5}, {0x7FFFFFFF, 5}};
  for (const Case& c : cases) {
    b->setTextPosition(c.set);
    EXPECT_EQ(b->getTextPosition(), c.got) << c.set;
  }
  b->setTextPosition(2);
  EXPECT_EQ(b->readChar(), 'b');

  b->startNewMessage();
  writeRaw(*b, "xyz");
  b->setTextPosition(-5);
  ASSERT_EQ(b->saveMessage(), 0);
  const auto d = disk();
  ASSERT_EQ(d.entries.size(), 2u);
  EXPECT_EQ(d.text(d.entries[1].frameOffset), std::string("xyz\0", 4));
}

// A control length past the text area is damage: the whole area is then
// control information, and reading still stays inside what was read.
TEST_F(SquishTest, ControlLengthBeyondTheTextStaysInsideTheText) {
  auto b = makeBase();
  ASSERT_EQ(save(*b, "Bob", std::string(33000, 'x')), 0);
  for (std::uint32_t control : {34000u, 34001u, 40000u, 0x7FFFFFFFu}) {
    patchBytes(sqd(), 256 + 20, le32(control));
    b->seekFirst(1);
    b->readHeader();
    b->rewindText();
    std::size_t chars = 0;
    for (int guard = 0; guard < 1000 && !b->endOfText(); ++guard) chars += b->readLine(255).size();
    EXPECT_TRUE(b->endOfText()) << control;
    EXPECT_LE(chars, 33001u) << control;
    EXPECT_LE(b->getTextPosition(), 33003) << control;
  }
}

// The line rules every format keeps, met through the interface on stored bytes.
TEST_F(SquishTest, SharedLineRulesThroughTheInterface) {
  const struct Case {
    const char* what;
    std::string stored;
    std::vector<std::string> textLines;  // readTextLine(80) until the end
  } cases[] = {
      {"only control lines", "\x01MSGID: 1\r\x01PID: x\r", {"\x01PID: x"}},
      {"LF, soft return dropped", "a\nb\x8D" "c\r", {"abc"}},
      {"control lines skipped", "\x01PID: x\rtext\r", {"text"}},
      {"no closing CR", "tail", {"tail"}},
  };
  for (const Case& c : cases) {
    auto b = makeBase();
    ASSERT_EQ(save(*b, "", c.stored), 0);  // an empty receiver is a message like any other
    std::unique_ptr<MessageBase> m = openBase();
    m->seekFirst(0);
    ASSERT_TRUE(m->seekFound()) << c.what;
    m->readHeader();
    m->rewindText();
    std::vector<std::string> got;
    while (!m->endOfText()) {
      std::string line = m->readTextLine(80).str();
      if (!line.empty() || !m->endOfText()) got.push_back(line);
    }
    EXPECT_EQ(got, c.textLines) << c.what;
    m.reset();
    b.reset();
    fs::remove(sqd());
  }
}

TEST_F(SquishTest, StoredLocationIsTheFrameOfTheHeaderRead) {
  auto b = makeBase();
  ASSERT_EQ(save(*b, "Bob", "one"), 0);
  ASSERT_EQ(save(*b, "Bob", "two"), 0);
  std::unique_ptr<MessageBase> m = openBase();
  EXPECT_EQ(m->storedLocation(), -1);
  m->seekFirst(2);
  m->readHeader();
  EXPECT_EQ(m->storedLocation(), disk().entries[1].frameOffset);
  m->seekNext();
  m->readHeader();  // past the last: no header loaded
  EXPECT_EQ(m->storedLocation(), -1);
}

TEST_F(SquishTest, SearchByNameAndAlias) {
  auto b = makeBase();
  struct Msg {
    const char* to;
    bool received;
  } msgs[] = {{"Sysop", false}, {"john doe", false}, {"JOHN DOE", true},
              {"Other", false}, {"John Doe", false}, {"Johnny", false}};
  for (const auto& m : msgs) ASSERT_EQ(save(*b, m.to, "x", m.received), 0);
  struct Case {
    const char* name;
    const char* alias;
    std::vector<std::int32_t> found;
  } cases[] = {
      {"John Doe", "", {2, 5}},
      {"SYSOP", "john DOE", {1, 2, 5}},
      {"Nobody", "Other", {4}},
      {"Nobody", "Nobody", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::int32_t> got;
    for (b->seekAddressedFirst(c.name, c.alias); b->addressedFound(); b->seekAddressedNext()) {
      got.push_back(b->getMsgNum());
      EXPECT_FALSE(b->isReceived());
    }
    EXPECT_EQ(got, c.found) << c.name << "/" << c.alias;
  }
}

TEST_F(SquishTest, ThroughTheInterface) {
  std::unique_ptr<MessageBase> m = std::make_unique<SquishMessageBase>();
  m->setAreaPath(Text(stem_.string()));
  ASSERT_EQ(m->create(0, 0), 0);
  ASSERT_EQ(m->open(), 0);
  m->startNewMessage();
  m->setFromName("Zeltrak");
  m->setToName("All");
  m->setSubject("Vexnodes");
  m->setCost(99);
  m->setNextReply(5);
  m->setDateText("12-22-26");
  m->setTimeText("13:14:15");
  m->setLocal(true);
  m->setExportPending(true);
  m->setMailType(MsgKind::kEchomail);
  m->writeLine("\x01PID: Zeltrak");
  m->writeLine("Body");
  ASSERT_EQ(m->saveMessage(), 0);
  EXPECT_EQ(m->getMsgNum(), 1);
  EXPECT_EQ(m->seekLast(), 1);
  m->readHeader();
  EXPECT_EQ(m->getFromName(), "Zeltrak");
  EXPECT_EQ(m->getCost(), 0);
  EXPECT_EQ(m->getNextReply(), 0);
  EXPECT_EQ(m->getDateText(), "12-22-26");
  EXPECT_EQ(m->getTimeText(), "13:14:00");
  EXPECT_TRUE(m->isLocal());
  EXPECT_TRUE(m->isExportPending());
  EXPECT_EQ(m->getMsgOrdinal(), 1);
  m->rewindText();
  EXPECT_EQ(m->readTextLine(80), "Body");
  EXPECT_EQ(m->countActive(), 1);
  m->deleteMessage();
  EXPECT_EQ(m->countActive(), 0);
  EXPECT_EQ(m->seekLast(), 0);
  EXPECT_EQ(m->close(), 0);
}

// The small operations of the format's own table that the base itself never
// calls, or calls only on the way: each against the bytes on disk.
TEST_F(SquishTest, FrameAndHeaderAccessors) {
  { auto b = makeBase(); }
  patchBytes(sqd(), 16, le32(0x01020304u));  // highWater, another program's
  auto b = openBase();
  ASSERT_EQ(save(*b, "Bob", "one"), 0);
  const std::int32_t second = disk().header.endOfData;
  ASSERT_EQ(save(*b, "Bob", "two"), 0);
  EXPECT_EQ(b->getFirstFrame(), 256);
  EXPECT_EQ(b->getHighWater(), 0x01020304);
  EXPECT_EQ(disk().header.highWater, 0x01020304);  // never changed by a save

  ASSERT_TRUE(b->readFrameHeader(256));
  EXPECT_EQ(b->getNextFrame(), second);
  ASSERT_TRUE(b->readMsgHeader(second));
  EXPECT_EQ(b->getToName(), "Bob");

  // linkFrameAfter: offset 0 touches nothing; otherwise the frame there points
  // on to the next offset on disk and the record points back to it.
  SquishFrameHeader rec;
  const auto before = readBytes(sqd());
  ASSERT_TRUE(b->linkFrameAfter(rec, 0, 999));
  EXPECT_EQ(rec.prevFrame, 0);
  EXPECT_EQ(readBytes(sqd()), before);
  ASSERT_TRUE(b->linkFrameAfter(rec, second, 4096));
  EXPECT_EQ(rec.prevFrame, second);
  EXPECT_EQ(disk().frame(second).nextFrame, 4096);
  EXPECT_EQ(disk().frame(second).prevFrame, 256);  // nothing else of it changed

  b->startNewMessage();
  b->setAttributeBits(true, 0x00010004u);
  EXPECT_TRUE(b->isReceived());
  EXPECT_FALSE(b->isExportPending());
  b->setAttributeBits(false, 0x00000004u);
  EXPECT_FALSE(b->isReceived());
  EXPECT_EQ(b->msgHeader().attributes, 0x00010000u);

  b->seekFirst(2);
  b->readHeader();
  b->rewindText();
  EXPECT_EQ(b->readChar(), 't');
  b->resetTextPosition();
  EXPECT_EQ(b->getTextPosition(), 0);
}

// The format's own operations are a table a derived type can replace: the
// base's work reaches them through it, not past it.

}  // namespace
}  // namespace zeltrak

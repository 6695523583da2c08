// Reading JAM messages back: header fields, control lines, text lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "jam.h"
#include "jam_test_util.h"
#include "support/datetime.h"
#include "support/fault_platform.h"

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
  EXPECT_EQ(readAllLines(r), (std::vector<std::string>{
                                 "\x01MSGID: 2:5020/1 12345678",
                                 "\x01PID: ZELTRAK",
                                 "\x01REPLY: 2:5020/2 abcdef01",
                                 "\x01"
                                 "CHRS: CP866 2",
                                 "word",
                                 "\x01PATH: 5020/1",  // after the text, as readers show it
                             }));
  r.rewindText();
  EXPECT_EQ(r.readTextLine(79), "word");
  EXPECT_FALSE(r.endOfText());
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
    while (!b_.endOfText() && lines.size() < 10) {
      lines.push_back(b_.readLine(c.maxLen).str());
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
  putLe32(jhr.data() + 1024 + 64, 7);
  jamtest::writeBytes(file(".jhr"), jhr);
  b_.seekFirst(1);
  b_.readHeader();
  EXPECT_EQ(readAllLines(b_), (std::vector<std::string>{"abc", "xyz"}));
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
  Bytes sub = {3, 0, 0, 0, 0x2C, 0x01, 0, 0};
  sub.insert(sub.end(), 300, 'r');
  putLe32(jhr.data() + 1024 + 8, static_cast<std::uint32_t>(sub.size()));
  jhr.insert(jhr.end(), sub.begin(), sub.end());
  jamtest::writeBytes(file(".jhr"), jhr);
  b_.seekFirst(1);
  b_.readHeader();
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
  putLe32(jhr.data() + 1024 + 8, static_cast<std::uint32_t>(subs.size()));
  jhr.insert(jhr.end(), subs.begin(), subs.end());
  jamtest::writeBytes(file(".jhr"), jhr);
  b_.seekFirst(1);
  b_.readHeader();
  EXPECT_EQ(b_.getSubject(), "");
  // Every kind shows: control lines first (a kind of no name by its number),
  // then the empty text, then SEEN-BY without ^A, as a FidoNet reader shows it.
  EXPECT_EQ(readAllLines(b_), (std::vector<std::string>{"\x01Via 2:5020/1 @20260101",
                                                        "\x01" "FLAGS: DIR",
                                                        "\x01" "9999: unknown",
                                                        "\x01" "9: attached.txt",
                                                        "SEEN-BY: 5020/1 2"}));
}

}  // namespace
}  // namespace zeltrak

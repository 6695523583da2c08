// Messages another program wrote, built byte by byte: every stored subfield
// and every text byte comes back through the interface, in the order a
// FidoNet reader shows them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jam.h"
#include "jam_test_util.h"

namespace zeltrak {
namespace {

using jamtest::Bytes;
using jamtest::JamBaseTest;
using jamtest::readAllLines;
using jamtest::readAllText;

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

class JamDisplayTest : public JamBaseTest {
 protected:
  // One message: base header, the message header with the subfields given as
  // raw bytes, one index record, the text.
  void writeArea(const Bytes& subfields, const std::string& text) {
    Bytes jhr(1024, 0);
    jhr[0] = 'J', jhr[1] = 'A', jhr[2] = 'M';
    put32(jhr, 12, 1);            // activeMsgs
    put32(jhr, 16, 0xFFFFFFFFu);  // passwordCrc
    put32(jhr, 20, 1);            // baseMsgNum
    Bytes h(76, 0);
    h[0] = 'J', h[1] = 'A', h[2] = 'M';
    h[4] = 1;                                                       // revision
    put32(h, 8, static_cast<std::uint32_t>(subfields.size()));      // subfieldLen
    put32(h, 16, 0xFFFFFFFFu);                                      // msgIdCrc
    put32(h, 20, 0xFFFFFFFFu);                                      // replyCrc
    put32(h, 48, 1);                                                // messageNumber
    put32(h, 52, 0x01000000u);                                      // echomail
    put32(h, 64, static_cast<std::uint32_t>(text.size()));          // txtLen
    jhr.insert(jhr.end(), h.begin(), h.end());
    jhr.insert(jhr.end(), subfields.begin(), subfields.end());
    jamtest::writeBytes(file(".jhr"), jhr);
    jamtest::writeBytes(file(".jdx"), {0x11, 0x22, 0x33, 0x44, 0x00, 0x04, 0x00, 0x00});
    jamtest::writeBytes(file(".jdt"), Bytes(text.begin(), text.end()));
    jamtest::writeBytes(file(".jlr"), {});
  }
  static void add(Bytes& b, std::uint16_t id, const std::string& v) {
    const Bytes h = {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8), 0, 0,
                     static_cast<std::uint8_t>(v.size()), static_cast<std::uint8_t>(v.size() >> 8),
                     static_cast<std::uint8_t>(v.size() >> 16), 0};
    b.insert(b.end(), h.begin(), h.end());
    b.insert(b.end(), v.begin(), v.end());
  }
};

TEST_F(JamDisplayTest, ControlLinesFirstThenTheTextThenSeenByAndPath) {
  // Subfields as a tosser stores an echomail message: receiver, sender,
  // subject, MSGID, the FTS kludges 2000-2004 in the order it met them, and
  // a binary kind of no name.
  const Bytes subs = {
      0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 'A', 'l', 'l',                  // receiver
      0x02, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 'I', 'v', 'a', 'n',             // sender
      0x06, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 'H', 'i',                       // subject
      0x04, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, '2', ':', '5', '0', '2', '0', '/', '1',
      ' ', '1',                                                                      // MSGID
      0xD1, 0x07, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, '5', '0', '2', '0', '/', '1', ' ', '2',
                                                                                     // 2001 SEEN-BY
      0xD0, 0x07, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00, 'C', 'H', 'R', 'S', ':', ' ', 'C', 'P',
      '8', '6', '6',                                                                 // 2000 CHRS
      0xD2, 0x07, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, '5', '0', '2', '0', '/', '1',  // 2002 PATH
      0xD3, 0x07, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 'D', 'I', 'R',                 // 2003 FLAGS
      0xD4, 0x07, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, '0', '3', '0', '0',            // 2004 TZUTC
      0xE8, 0x03, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 'a', 0x0D, 'b',                // 1000, binary
      0xD1, 0x07, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, '5', '0', '2', '1', '/', '3',  // 2001 again
  };
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> body;
  };
  const Case cases[] = {
      {"text ending with CR", "Hello\rworld\r", {"Hello", "world"}},
      {"text ending with CR LF", "Hello\r\n", {"Hello"}},
      {"text without a final CR", "Hello", {"Hello"}},
      {"no text at all", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeArea(subs, c.text);
    JamMessageBase b;
    b.setAreaPath(Text(area()));
    ASSERT_EQ(b.openReadOnly(), 0);
    b.seekFirst(1);
    b.readHeader();
    ASSERT_EQ(b.lastStatus(), 0);
    EXPECT_EQ(b.getToName(), "All");
    EXPECT_EQ(b.getFromName(), "Ivan");
    EXPECT_EQ(b.getSubject(), "Hi");
    std::vector<std::string> want = {"\x01MSGID: 2:5020/1 1", "\x01" "CHRS: CP866",
                                     "\x01" "FLAGS: DIR", "\x01TZUTC: 0300", "\x01" "1000: a b"};
    want.insert(want.end(), c.body.begin(), c.body.end());
    for (const char* tail : {"SEEN-BY: 5020/1 2", "\x01PATH: 5020/1", "SEEN-BY: 5021/3"}) {
      want.push_back(tail);
    }
    EXPECT_EQ(readAllLines(b), want);
    b.rewindText();
    EXPECT_EQ(b.readTextLine(79).str(), c.body.empty() ? "SEEN-BY: 5020/1 2" : c.body[0]);
    EXPECT_EQ(b.close(), 0);
  }
}

TEST_F(JamDisplayTest, AMessageOfAHundredThousandBytesReadsBackWhole) {
  std::string text;
  for (int i = 0; text.size() < 100000; ++i) text += "line " + std::to_string(i) + " of a long text\r";
  text.resize(100000);
  text.back() = '\r';
  Bytes subs;
  add(subs, 3, "All");
  writeArea(subs, text);
  JamMessageBase b;
  b.setAreaPath(Text(area()));
  ASSERT_EQ(b.openReadOnly(), 0);
  b.seekFirst(1);
  b.readHeader();
  EXPECT_EQ(readAllText(b), text);
  std::string joined;
  for (const std::string& line : readAllLines(b, 255)) joined += line + "\r";
  EXPECT_EQ(joined, text);
  EXPECT_EQ(b.lastStatus(), 0);
}

TEST_F(JamDisplayTest, SubfieldsPastTheComposingAreaAreAllShown) {
  // 60 SEEN-BY lines of 80 bytes: 5280 bytes of subfields, more than a
  // header this program composes may hold.
  Bytes subs;
  add(subs, 3, "All");
  for (int i = 0; i < 60; ++i) add(subs, 2001, std::string(79, static_cast<char>('a' + i % 26)) + "!");
  writeArea(subs, "text\r");
  JamMessageBase b;
  b.setAreaPath(Text(area()));
  ASSERT_EQ(b.openReadOnly(), 0);
  b.seekFirst(1);
  b.readHeader();
  const std::vector<std::string> lines = readAllLines(b, 255);
  ASSERT_EQ(lines.size(), 61u);
  EXPECT_EQ(lines[0], "text");
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ(lines[static_cast<std::size_t>(i) + 1],
              "SEEN-BY: " + std::string(79, static_cast<char>('a' + i % 26)) + "!");
  }
}

}  // namespace
}  // namespace zeltrak

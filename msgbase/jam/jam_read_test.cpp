// Reading JAM messages back: header fields, control lines, text lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "jam.h"
#include "jam_test_util.h"
#include "support/datetime.h"
#include "support/le.h"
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
      // Bytes that look like line ends once their top bit is dropped, a
      // control byte and a tab are text; the real ends lie past 16 bytes.
      {"look-alikes kept, far line ends found",
       std::string("0123456789abcdef\x8A\x80\x01\tghijklmnopqrstuvwxyz0123456789\nAB\r"
                   "0123456789abcdefghijklmnopqrstu\0v\r",
                   88),
       79,
       {"0123456789abcdef\x8A\x80\x01\tghijklmnopqrstuvwxyz0123456789AB",
        "0123456789abcdefghijklmnopqrstuv"},
       {false, false}},
      {"a wrap blank in an earlier block than the limit",
       "ab cdefghijklmnopqrstuvwxyz0123456789\r",
       20,
       {"ab ", "cdefghijklmnopqrstuv", "wxyz0123456789"},
       {true, true, false}},
      {"the limit just before the CR: the line stays open",
       "abcdefghijklmnopq\rr\r",
       17,
       {"abcdefghijklmnopq", "", "r"},
       {true, false, false}},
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

// The line rules applied one stored byte at a time, for comparing.
struct ByteRules {
  std::string text;
  std::size_t pos = 0;
  bool open = false;

  std::string readLine(std::size_t maxLen) {
    const std::size_t limit = std::min<std::size_t>(maxLen, 255);
    bool wasOpen = open;
    open = true;
    std::string line;
    std::size_t lastBlank = 0;
    std::size_t blankPos = 0;
    bool done = false;
    while (!done && line.size() < limit && pos < text.size()) {
      const char ch = text[pos++];
      if (ch == '\r') {
        done = true;
        open = false;
      } else if (ch == ' ' && line.empty() && wasOpen) {
        wasOpen = false;
      } else if (ch != '\n' && ch != '\0' && ch != '\x8D') {
        line.push_back(ch);
        if (ch == ' ') {
          lastBlank = line.size();
          blankPos = pos;
        }
      }
    }
    if (!done && pos < text.size() && lastBlank > 0) {
      line.resize(lastBlank);
      pos = blankPos;
    }
    return line;
  }
};

TEST_F(JamReadTest, ReadLineKeepsTheByteRulesAcrossTextWindows) {
  // Longer than three text windows, dense in blanks, breaks and look-alikes.
  std::string text;
  std::uint32_t seed = 12345;
  const std::string alphabet = std::string("abcdefghij  \r\n\0\x8D\x8A\x80\x01\t", 20);
  while (text.size() < 13000) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t run = (seed >> 8) % 40;
    for (std::size_t i = 0; i < run; ++i) {
      seed = seed * 1103515245u + 12345u;
      text.push_back((seed >> 16) % 3 == 0 ? alphabet[(seed >> 20) % alphabet.size()]
                                           : static_cast<char>('k' + (seed >> 20) % 10));
    }
    text.push_back(' ');
  }
  text.push_back('\r');
  ASSERT_EQ(save(b_, "All", text), 0);
  for (const int maxLen : {1, 5, 16, 17, 33, 79, 255, 300}) {
    SCOPED_TRACE(maxLen);
    b_.seekFirst(b_.getHighMsgNum());
    b_.readHeader();
    b_.rewindText();
    ByteRules want{text};
    for (int guard = 0; guard < 20000 && want.pos < text.size(); ++guard) {
      const std::string expected = want.readLine(static_cast<std::size_t>(maxLen));
      ASSERT_FALSE(b_.endOfText()) << "at " << want.pos;
      ASSERT_EQ(b_.readLine(static_cast<std::uint16_t>(maxLen)).str(), expected) << "at " << want.pos;
      ASSERT_EQ(b_.lineOpen(), want.open) << "at " << want.pos;
    }
    EXPECT_TRUE(b_.endOfText());
  }
}

TEST_F(JamReadTest, StoredAddressesOfEveryFormReadAsTheAddressParserReadsThem) {
  // Plain forms and those the quick reading must leave to the parser.
  const char* const forms[] = {"2:5020/1",       "2:5020/1.3",     "21:1/0.65535",
                               "65537:5020/1",   "2:5020/1@fidonet", " 2:5020/1 ",
                               "2:5020/1.",      "5020/1",         "2:5020",
                               "1234567890:1/1", "2:5020/1.2.3",   "2:50x0/1",
                               "2:5020/1.$10",   ""};
  for (const char* form : forms) {
    SCOPED_TRACE(std::string("\"") + form + "\"");
    // Stored as the subject, then relabelled as the origin address.
    ASSERT_EQ(save(b_, "All", "x\r", "Sysop", form), 0);
    const std::size_t at = static_cast<std::size_t>(index().back().hdrOffset);
    Bytes jhr = bytes(".jhr");
    std::size_t p = at + kJamMessageHeaderSize;
    const std::size_t end = p + decodeJamMessageHeader(jhr.data() + at).subfieldLen;
    for (; p < end; p += kJamSubfieldHeaderSize + decodeJamSubfieldHeader(jhr.data() + p).datLen) {
      if (decodeJamSubfieldHeader(jhr.data() + p).loId == jamsub::kSubject) break;
    }
    if (*form != '\0') {
      ASSERT_LT(p, end);
      jhr[p] = static_cast<std::uint8_t>(jamsub::kOAddress);
      jamtest::writeBytes(file(".jhr"), jhr);
    }
    b_.seekFirst(b_.getHighMsgNum());
    b_.readHeader();
    FidoAddress got;
    b_.getOrigAddr(got);
    EXPECT_EQ(got, *form != '\0' ? parseAddress(Text(form), FidoAddress{}) : FidoAddress{});
  }
}

// --- Walks over many headers ---

class JamWalkTest : public JamBaseTest {
 protected:
  static void addSubfield(Bytes& b, std::uint16_t id, const std::string& v) {
    Bytes h(8, 0);
    putLe16(h.data(), id);
    putLe32(h.data() + 4, static_cast<std::uint32_t>(v.size()));
    b.insert(b.end(), h.begin(), h.end());
    b.insert(b.end(), v.begin(), v.end());
  }
  // Headers of uneven sizes, one every `seenByEvery` carrying a SEEN-BY
  // longer than the subfield area Zeltrak composes, as a tosser may store.
  void writeArea(int messages, int seenByEvery) {
    Bytes jhr(1024, 0);
    JamBaseHeader base;
    base.signature = kJamSignature;
    base.baseMsgNum = 1;
    base.activeMsgs = static_cast<std::uint32_t>(messages);
    base.passwordCrc = kJamNoCrc;
    encodeJamBaseHeader(base, jhr.data());
    Bytes jdx;
    std::string jdt;
    for (int k = 1; k <= messages; ++k) {
      Bytes subs;
      addSubfield(subs, jamsub::kReceiverName, "All");
      addSubfield(subs, jamsub::kSenderName, "Sender " + std::to_string(k));
      addSubfield(subs, jamsub::kSubject, std::string(static_cast<std::size_t>(k % 97), 's'));
      if (k % seenByEvery == 0) addSubfield(subs, jamsub::kSeenBy2D, seenBy(k));
      JamMessageHeader h;
      h.signature = kJamSignature;
      h.revision = 1;
      h.subfieldLen = static_cast<std::uint32_t>(subs.size());
      h.messageNumber = static_cast<std::uint32_t>(k);
      h.txtOffset = static_cast<std::uint32_t>(jdt.size());
      const std::string text = "text " + std::to_string(k) + "\r";
      h.txtLen = static_cast<std::uint32_t>(text.size());
      jdt += text;
      JamIndexRecord rec;
      rec.toCrc = jamTextCrc("All");
      rec.hdrOffset = static_cast<std::int32_t>(jhr.size());
      jdx.resize(jdx.size() + kJamIndexRecordSize);
      encodeJamIndexRecord(rec, jdx.data() + jdx.size() - kJamIndexRecordSize);
      jhr.resize(jhr.size() + kJamMessageHeaderSize);
      encodeJamMessageHeader(h, jhr.data() + jhr.size() - kJamMessageHeaderSize);
      jhr.insert(jhr.end(), subs.begin(), subs.end());
    }
    jamtest::writeBytes(file(".jhr"), jhr);
    jamtest::writeBytes(file(".jdx"), jdx);
    jamtest::writeBytes(file(".jdt"), Bytes(jdt.begin(), jdt.end()));
    jamtest::writeBytes(file(".jlr"), {});
  }
  static std::string seenBy(int k) {
    std::string v;
    while (v.size() < 9000) v += "5020/" + std::to_string(k) + " ";
    return v;
  }
};

TEST_F(JamWalkTest, EveryHeaderOfALongWalkReadsAsStored) {
  // Some 60 KB of headers: runs of them cross every block the walk reads.
  writeArea(300, 37);
  JamMessageBase r;
  r.setAreaPath(Text(area()));
  ASSERT_EQ(r.openReadOnly(), 0);
  int k = 0;
  for (r.seekFirst(1); r.seekFound(); r.seekNext()) {
    ++k;
    SCOPED_TRACE(k);
    r.readHeader();
    ASSERT_EQ(r.lastStatus(), 0);
    EXPECT_EQ(r.getMsgNum(), k);
    EXPECT_EQ(r.getFromName().str(), "Sender " + std::to_string(k));
    EXPECT_EQ(r.getSubject().str(), std::string(static_cast<std::size_t>(k % 97), 's'));
    const std::string text = readAllText(r);
    EXPECT_EQ(text.substr(0, text.find('\r') + 1), "text " + std::to_string(k) + "\r");
    EXPECT_EQ(text.find("SEEN-BY: " + seenBy(k)) != std::string::npos, k % 37 == 0);
  }
  EXPECT_EQ(k, 300);
  EXPECT_EQ(r.close(), 0);
}

TEST_F(JamWalkTest, AWalkStartedAnewSeesHeadersChangedSinceTheLast) {
  writeArea(40, 1000);
  JamMessageBase r;
  r.setAreaPath(Text(area()));
  ASSERT_EQ(r.openReadOnly(), 0);
  for (r.seekFirst(1); r.seekFound(); r.seekNext()) r.readHeader();

  // Another program marks message 20 received and adds message 41.
  JamMessageBase w;
  w.setAreaPath(Text(area()));
  ASSERT_EQ(w.open(), 0);
  w.seekFirst(20);
  w.readHeader();
  w.setReceived(true);
  w.rewriteHeader();
  ASSERT_EQ(w.lastStatus(), 0);
  ASSERT_EQ(save(w, "All", "new\r", "Late"), 0);

  r.seekFirst(19);
  r.readHeader();
  EXPECT_FALSE(r.isReceived());
  r.seekNext();
  r.readHeader();
  EXPECT_EQ(r.getMsgNum(), 20);
  EXPECT_TRUE(r.isReceived());
  r.seekFirst(40);
  r.readHeader();
  r.seekNext();
  ASSERT_TRUE(r.seekFound());
  r.readHeader();
  EXPECT_EQ(r.getMsgNum(), 41);
  EXPECT_EQ(r.getFromName(), "Late");
  EXPECT_EQ(w.close(), 0);
  EXPECT_EQ(r.close(), 0);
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

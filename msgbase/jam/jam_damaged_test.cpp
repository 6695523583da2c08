// Damaged bases: stored lengths and offsets that run past their files must
// never make a reader leave its buffers (run under ASan/UBSan in CI), and the
// base says what it could read, and that it met damage.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "jam.h"
#include "jam_test_util.h"

namespace zeltrak {
namespace {

using jamtest::Bytes;
using jamtest::JamBaseTest;

struct Seen {
  std::string to;
  std::string from;
  std::vector<std::string> lines;
  std::uint16_t status = 0;
};

// Everything a reader gets from message n, with a bound on the lines so that
// a reader that never ends shows as a failure, not a hang.
Seen readMessage(JamMessageBase& b, std::int32_t n) {
  Seen s;
  b.setCurrentMsgNum(n);
  b.readHeader();
  s.status = b.lastStatus();
  s.to = b.getToName().str();
  s.from = b.getFromName().str();
  b.rewindText();
  while (!b.endOfText() && s.lines.size() < 100) s.lines.push_back(b.readLine(79).str());
  return s;
}

class JamDamagedTest : public JamBaseTest {
 protected:
  // Two messages; the second is the last header and the last text in the files.
  void SetUp() override {
    JamBaseTest::SetUp();
    makeBase();
    JamMessageBase b;
    openBase(b);
    ASSERT_EQ(save(b, "First Receiver", "first text\r", "First Sender"), 0);
    ASSERT_EQ(save(b, "Second", "second text\r", "Sender"), 0);
    ASSERT_EQ(b.close(), 0);
    second_ = static_cast<std::size_t>(index()[1].hdrOffset);
  }
  void patchJhr32(std::size_t at, std::uint32_t v) {
    Bytes jhr = bytes(".jhr");
    putLe32(jhr.data() + at, v);
    jamtest::writeBytes(file(".jhr"), jhr);
  }
  std::size_t second_ = 0;
};

TEST_F(JamDamagedTest, LengthsRunningPastTheEndAreCut) {
  struct Case {
    const char* what;
    std::size_t field;  // offset within the second header
    std::uint32_t value;
    Seen expected;
  };
  // Subfields of the second header: receiver (8 + 6), sender (8 + 6), subject.
  const Case cases[] = {
      {"subfieldLen past the end of the file",
       8,
       0xFFFFFFF0u,
       {"Second", "Sender", {"second text"}, 0}},
      {"first datLen past the end", 76 + 4, 0x7FFFFFFFu, {"", "", {"second text"}, 0}},
      {"second datLen past the end", 76 + 14 + 4, 0xFFFFFFFFu, {"Second", "", {"second text"}, 0}},
      // The text ends with the last byte the text file holds, and reads as
      // it does once a repair has cut its length to what is there.
      {"txtLen past the end of the text file",
       64,
       100000u,
       {"Second", "Sender", {"second text"}, 0}},
      {"txtOffset past the end of the text file", 60, 0xFFFFFF00u, {"Second", "Sender", {}, 0}},
      {"txtOffset near the top of the signed range",
       60,
       0x7FFFFFFFu,
       {"Second", "Sender", {}, 0}},
  };
  const Bytes pristine = bytes(".jhr");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    jamtest::writeBytes(file(".jhr"), pristine);
    patchJhr32(second_ + c.field, c.value);
    JamMessageBase b;
    openBase(b);
    // The first message fills the work areas; none of it may show in the second.
    const Seen first = readMessage(b, 1);
    EXPECT_EQ(first.to, "First Receiver");
    EXPECT_FALSE(b.metDamage());
    const Seen s = readMessage(b, 2);
    EXPECT_TRUE(b.metDamage()) << "the reader says it met damage";
    EXPECT_EQ(s.to, c.expected.to);
    EXPECT_EQ(s.from, c.expected.from);
    EXPECT_EQ(s.lines, c.expected.lines);
    EXPECT_EQ(s.status, c.expected.status);
    // The search walks the same subfields.
    b.seekAddressedFirst("Second", "");
    EXPECT_EQ(b.addressedFound(), c.expected.to == "Second");
  }
}

// The second header says it is message 7: it is read under its record's
// number, 2, so that a walk goes on from there and a seek finds it again.
TEST_F(JamDamagedTest, AHeaderNumberedForAnotherMessageIsReadUnderItsRecordsNumber) {
  patchJhr32(second_ + 48, 7);
  JamMessageBase b;
  openBase(b);
  b.seekFirst(2);
  ASSERT_TRUE(b.seekFound());
  b.readHeader();
  EXPECT_EQ(b.lastStatus(), 0);
  EXPECT_EQ(b.getMsgNum(), 2);
  EXPECT_EQ(b.getToName(), "Second");
  std::vector<std::int32_t> walked;
  for (b.seekFirst(1); b.seekFound(); b.seekNext()) {
    b.readHeader();
    walked.push_back(b.getMsgNum());
  }
  EXPECT_EQ(walked, (std::vector<std::int32_t>{1, 2}));
  EXPECT_TRUE(b.metDamage());
  // The next open forgets it; message 1 alone is sound.
  ASSERT_EQ(b.close(), 0);
  openBase(b);
  EXPECT_FALSE(b.metDamage());
  (void)readMessage(b, 1);
  EXPECT_FALSE(b.metDamage());
}

// A text that starts at the very beginning of the text file and claims more
// than the file holds ends where the file does (the end must not be taken
// for the byte before offset 0, which no reader ever passes).
TEST_F(JamDamagedTest, TextFromOffsetZeroPastTheEndOfTheFileEnds) {
  patchJhr32(second_ + 60, 0);
  patchJhr32(second_ + 64, 100000u);
  JamMessageBase b;
  openBase(b);
  const Seen s = readMessage(b, 2);
  EXPECT_EQ(s.lines, (std::vector<std::string>{"first text", "second text"}));
  b.rewindText();
  for (int i = 0; i < 100 && !b.endOfText(); ++i) (void)b.readTextLine(1);
  EXPECT_TRUE(b.endOfText());
}

TEST_F(JamDamagedTest, IndexRecordsPointingOutsideTheHeaderFile) {
  // What the next writer's lock does with message 2's record, the last.
  enum class ByTheNextLock {
    // It points where an interrupted save would have put its header: the
    // record is cut (not the header that stands there, whose number is taken).
    kCut,
    // Far past the end, where a later save's header would go: it is pointed
    // at the header numbered for it again.
    kMadeAgain,
  };
  struct Case {
    const char* what;
    std::int32_t hdrOffset;
    ByTheNextLock next;
  };
  const Bytes jhr = bytes(".jhr");
  const Case cases[] = {
      {"far past the end", 10'000'000, ByTheNextLock::kMadeAgain},
      {"the last bytes of the file", static_cast<std::int32_t>(jhr.size() - 10), ByTheNextLock::kCut},
      {"just past the end", static_cast<std::int32_t>(jhr.size()), ByTheNextLock::kCut},
  };
  const Bytes pristineIdx = bytes(".jdx");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes jdx = pristineIdx;
    putLe32(jdx.data() + 8 + 4, static_cast<std::uint32_t>(c.hdrOffset));
    jamtest::writeBytes(file(".jdx"), jdx);
    JamMessageBase b;
    openBase(b);
    (void)readMessage(b, 1);
    EXPECT_FALSE(b.metDamage());
    const Seen s = readMessage(b, 2);
    EXPECT_EQ(s.status, msgbase_status::kDamaged);
    EXPECT_TRUE(b.metDamage());
    EXPECT_EQ(s.to, "");
    EXPECT_TRUE(s.lines.empty());
    b.seekAddressedFirst("Second", "");
    EXPECT_EQ(b.lastStatus(), msgbase_status::kDamaged);  // the search stops on the bad record
    EXPECT_EQ(b.getCurrentMsgNum(), 0);  // no header is held

    // Nothing is written at the bad offset, nor anywhere else.
    b.setCurrentMsgNum(2);
    b.readHeader();
    b.setPrivate(true);
    b.rewriteHeader();
    b.deleteMessage();
    Bytes wantJhr = jhr;
    Bytes wantJdx = c.next == ByTheNextLock::kCut ? Bytes(jdx.begin(), jdx.begin() + 8) : pristineIdx;
    JamBaseHeader h = decodeJamBaseHeader(wantJhr.data());
    if (c.next == ByTheNextLock::kCut) h.activeMsgs = 1;
    ++h.modCounter;
    encodeJamBaseHeader(h, wantJhr.data());
    EXPECT_EQ(bytes(".jhr"), wantJhr);
    EXPECT_EQ(bytes(".jdx"), wantJdx);

    b.seekAddressedFirst("Second", "");
    EXPECT_EQ(b.addressedFound(), c.next == ByTheNextLock::kMadeAgain);
    EXPECT_EQ(b.getCurrentMsgNum(), c.next == ByTheNextLock::kMadeAgain ? 2 : 0);
    jamtest::writeBytes(file(".jhr"), jhr);
  }
}

TEST_F(JamDamagedTest, AHeaderFileCutShortUnderTheLockRefusesTheSave) {
  JamMessageBase b;
  openBase(b);
  std::filesystem::resize_file(file(".jhr"), 500);
  const Bytes jdt = bytes(".jdt");
  const Bytes jdx = bytes(".jdx");
  // The lock was had, but not a whole base header under it: the read's code.
  EXPECT_EQ(save(b, "All", "text\r"), dos::kReadFault);
  EXPECT_EQ(bytes(".jhr").size(), 500u);
  EXPECT_EQ(bytes(".jdt"), jdt);
  EXPECT_EQ(bytes(".jdx"), jdx);
  // The lock byte was let go again.
  DosFile other;
  ASSERT_TRUE(assignFile(other, Text(file(".jhr"))));
  ASSERT_TRUE(openFile(other, 1, OpenKind::kReadWrite));
  EXPECT_EQ(lockRegion(other, 0, 1), 0);
  EXPECT_TRUE(closeFile(other));
}

TEST_F(JamDamagedTest, ManyLongControlLinesAreAllShownAfterTheText) {
  // 15 PATH subfields of 240 bytes rebuild to 3720 bytes of lines.
  JamMessageBase b;
  openBase(b);
  b.startNewMessage();
  b.setToName("All");
  for (int i = 0; i < 15; ++i) b.writeKludge(Text("\x01PATH: " + std::string(240, 'p')));
  b.writeLine("body");
  ASSERT_EQ(b.saveMessage(), 0);
  b.setCurrentMsgNum(3);
  b.readHeader();
  b.rewindText();
  std::vector<std::string> lines;
  while (!b.endOfText() && lines.size() < 100) lines.push_back(b.readLine(255).str());
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(lines[0], "body");
  for (std::size_t i = 1; i < 16; ++i) EXPECT_EQ(lines[i], "\x01PATH: " + std::string(240, 'p'));
}

TEST_F(JamDamagedTest, OddTextPositionsAndNumbersStayInBounds) {
  JamMessageBase b;
  openBase(b);
  b.seekFirst(2);
  b.readHeader();
  b.rewindText();
  for (const std::int32_t pos : {-5000, -1, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max(), 1 << 30}) {
    SCOPED_TRACE(pos);
    b.setTextPosition(pos);
    for (int i = 0; i < 3; ++i) (void)b.readChar();
    int lines = 0;
    while (!b.endOfText() && lines < 100) {
      (void)b.readLine(79);
      ++lines;
    }
    EXPECT_LT(lines, 100);
  }
  for (const std::int32_t n : {std::numeric_limits<std::int32_t>::min(), -1, 0, 3,
                               std::numeric_limits<std::int32_t>::max()}) {
    SCOPED_TRACE(n);
    b.seekFirst(n);
    b.seekPrior();
    b.setCurrentMsgNum(n);
    b.seekNext();
    b.setCurrentMsgNum(n);
    b.seekPrior();
    b.readHeader();
  }
}

// Saving again what was loaded, without a new message, must not copy a
// damaged subfield length's worth of bytes out of the work area.
TEST_F(JamDamagedTest, ALoadedHeaderWithAHugeSubfieldLengthIsNotStoredAgain) {
  patchJhr32(second_ + 8, 0xFFFFFFF0u);
  const Bytes jhr = bytes(".jhr");
  const Bytes jdt = bytes(".jdt");
  const Bytes jdx = bytes(".jdx");
  JamMessageBase b;
  openBase(b);
  b.seekFirst(2);
  b.readHeader();
  ASSERT_EQ(b.getToName(), "Second");
  EXPECT_NE(b.saveMessage(), 0);
  EXPECT_EQ(bytes(".jhr"), jhr);
  EXPECT_EQ(bytes(".jdt"), jdt);
  EXPECT_EQ(bytes(".jdx"), jdx);
  EXPECT_EQ(save(b, "All", "fresh\r"), 0);  // a new message is stored as usual
  EXPECT_EQ(b.getHighMsgNum(), 3);
}

TEST_F(JamDamagedTest, AHugeBaseNumberDoesNotOverflow) {
  patchJhr32(20, 0xFFFFFFF0u);  // baseMsgNum
  JamMessageBase b;
  openBase(b);
  EXPECT_EQ(b.getHighMsgNum(), std::numeric_limits<std::int32_t>::max());
  b.seekFirst(std::numeric_limits<std::int32_t>::max());
  b.seekNext();
  b.seekPrior();
  (void)b.seekLast();
  b.seekAddressedFirst("Second", "");
}

}  // namespace
}  // namespace zeltrak

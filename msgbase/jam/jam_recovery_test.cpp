// What a power cut or an interrupted writer leaves at the ends of the files,
// as byte fixtures: the next writer's lock mends it so that nothing listed is
// lost and no two records share a header or a text, and a repair says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "jam.h"
#include "jam_test_util.h"
#include "support/le.h"

namespace zeltrak {
namespace {

using jamtest::Bytes;
using jamtest::JamWriteTest;

class JamRecoveryTest : public JamWriteTest {
 protected:
  std::vector<std::string> check() {
    JamMessageBase b;
    b.setAreaPath(Text(area()));
    EXPECT_EQ(b.openReadOnly(), 0);
    std::vector<std::string> problems;
    EXPECT_EQ(b.checkStructure(problems), 0);
    (void)b.close();
    return problems;
  }
  // What the repair mended, without the lines that say where it copied the
  // bytes it cut or overwrote.
  std::vector<std::string> repair(std::vector<std::string>& left) {
    JamMessageBase b;
    openBase(b);
    std::vector<std::string> all;
    EXPECT_EQ(b.repairStructure(all, left), 0);
    EXPECT_EQ(b.close(), 0);
    std::vector<std::string> mends;
    for (const std::string& m : all) {
      if (m.find(" set aside in ") == std::string::npos) mends.push_back(m);
    }
    return mends;
  }
  // The receiver and first text line of message n, as a reader gets them.
  std::pair<std::string, std::string> read(std::int32_t n) {
    JamMessageBase b;
    b.setAreaPath(Text(area()));
    EXPECT_EQ(b.openReadOnly(), 0);
    b.seekFirst(n);
    b.readHeader();
    std::pair<std::string, std::string> out{b.getToName().str(), ""};
    if (b.getMsgNum() != n) out.first = "(absent)";
    const std::vector<std::string> lines = jamtest::readAllLines(b);
    if (!lines.empty()) out.second = lines.front();
    (void)b.close();
    return out;
  }
  void patch32(const char* ext, std::size_t at, std::uint32_t v) {
    Bytes b = bytes(ext);
    putLe32(b.data() + at, v);
    jamtest::writeBytes(file(ext), b);
  }
  // The header file cut to n bytes.
  void cutHeaderFile(std::size_t n) { std::filesystem::resize_file(file(".jhr"), n); }
};

// A power cut kept the header and index record of message 3 but lost its
// text: it was listed with no text, the next save's text landed where its
// header points, and two messages showed one report. Message 3 keeps what
// a reader could read of it (its header) with an empty text, and the next
// save's text is its own.
TEST_F(JamRecoveryTest, AMessageNoneOfWhoseTextReachedTheDiskDoesNotTakeTheNextOnesText) {
  ASSERT_EQ(save(b_, "One", "one\r"), 0);
  ASSERT_EQ(save(b_, "Two", "two\r"), 0);
  const std::uintmax_t textBefore = std::filesystem::file_size(file(".jdt"));
  ASSERT_EQ(save(b_, "Three", "the report\r"), 0);
  ASSERT_EQ(b_.close(), 0);
  std::filesystem::resize_file(file(".jdt"), textBefore);
  const std::vector<std::string> found = check();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].find("message 3: its text"), std::string::npos) << found[0];

  JamMessageBase next;
  openBase(next);
  ASSERT_EQ(save(next, "Next", "the next report\r"), 0);
  EXPECT_EQ(next.getHighMsgNum(), 4);
  ASSERT_EQ(next.close(), 0);
  EXPECT_EQ(check(), std::vector<std::string>{});
  EXPECT_EQ(read(3), (std::pair<std::string, std::string>{"Three", ""}));
  EXPECT_EQ(read(4), (std::pair<std::string, std::string>{"Next", "the next report"}));
  EXPECT_EQ(read(2), (std::pair<std::string, std::string>{"Two", "two"}));
}

// A power cut kept the header and index record of message 3 and the first
// 7 of its 11 bytes of text. The next save's text, appended where the text
// file ended, fell inside message 3's length, and message 3 showed the start
// of the next report. The next writer's lock, and the repair, cut message
// 3's length to the 7 bytes there; each message then reads its own text.
TEST_F(JamRecoveryTest, ATextCutShortByTheEndOfTheFileKeepsWhatIsThereAndNoMore) {
  ASSERT_EQ(save(b_, "One", "one\r"), 0);
  ASSERT_EQ(save(b_, "Two", "two\r"), 0);
  ASSERT_EQ(save(b_, "Three", "the report\r"), 0);
  ASSERT_EQ(b_.close(), 0);
  const std::size_t third = static_cast<std::size_t>(index()[2].hdrOffset);
  ASSERT_EQ(stored(third).header.txtLen, 11u);
  Bytes cut = bytes(".jdt");
  cut.resize(cut.size() - 4);
  const Bytes jhr = bytes(".jhr");
  for (const bool viaRepair : {false, true}) {
    SCOPED_TRACE(viaRepair ? "the repair" : "the next lock");
    jamtest::writeBytes(file(".jhr"), jhr);
    jamtest::writeBytes(file(".jdt"), cut);
    const std::vector<std::string> found = check();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].find("message 3: its text (11 bytes"), std::string::npos) << found[0];
    EXPECT_EQ(read(3), (std::pair<std::string, std::string>{"Three", "the rep"}));
    if (viaRepair) {
      std::vector<std::string> left;
      EXPECT_EQ(repair(left),
                std::vector<std::string>{"header file: the text of message 3 is cut short by the "
                                         "end of the text file; its length set to the 7 bytes "
                                         "there"});
      EXPECT_EQ(left, std::vector<std::string>{});
      EXPECT_EQ(stored(third).header.txtLen, 7u);
      EXPECT_EQ(check(), std::vector<std::string>{});
      left.clear();
      EXPECT_EQ(repair(left), std::vector<std::string>{}) << "a second repair has nothing to mend";
    }

    JamMessageBase next;
    openBase(next);
    ASSERT_EQ(save(next, "Next", "the next report\r"), 0);
    ASSERT_EQ(next.getHighMsgNum(), 4);
    ASSERT_EQ(next.close(), 0);
    EXPECT_EQ(stored(third).header.txtLen, 7u);
    EXPECT_EQ(check(), std::vector<std::string>{});
    EXPECT_EQ(read(3), (std::pair<std::string, std::string>{"Three", "the rep"}));
    EXPECT_EQ(read(4), (std::pair<std::string, std::string>{"Next", "the next report"}));
    JamMessageBase reader;
    reader.setAreaPath(Text(area()));
    ASSERT_EQ(reader.openReadOnly(), 0);
    reader.setCurrentMsgNum(3);
    reader.readHeader();
    EXPECT_EQ(jamtest::readAllText(reader), "the rep");
    (void)reader.close();
    std::filesystem::resize_file(file(".jdx"), 3 * kJamIndexRecordSize);
  }
}

// Message 1's text length is damaged: it claims more than the text file
// holds, over the text after it. The next save's text would be read as the
// rest of it: the next lock, as the repair, cuts it to the bytes the file
// holds, which a reader showed of it before.
TEST_F(JamRecoveryTest, ATextLengthDamagedAnywhereIsCutToTheEndOfTheFile) {
  ASSERT_EQ(save(b_, "One", "one\r"), 0);
  ASSERT_EQ(save(b_, "Two", "two\r"), 0);
  ASSERT_EQ(b_.close(), 0);
  const std::size_t first = static_cast<std::size_t>(index()[0].hdrOffset);
  patch32(".jhr", first + 64, 100000);
  const Bytes jhr = bytes(".jhr");
  const std::vector<std::string> found = check();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].find("message 1: its text (100000 bytes"), std::string::npos) << found[0];
  const auto textOfOne = [this] {
    JamMessageBase reader;
    reader.setAreaPath(Text(area()));
    EXPECT_EQ(reader.openReadOnly(), 0);
    reader.setCurrentMsgNum(1);
    reader.readHeader();
    const std::string text = jamtest::readAllText(reader);
    (void)reader.close();
    return text;
  };
  EXPECT_EQ(textOfOne(), "one\rtwo\r");

  std::vector<std::string> left;
  EXPECT_EQ(repair(left),
            std::vector<std::string>{"header file: the text of message 1 is cut short by the end "
                                     "of the text file; its length set to the 8 bytes there"});
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_EQ(check(), std::vector<std::string>{});
  EXPECT_EQ(stored(first).header.txtLen, 8u);
  EXPECT_EQ(textOfOne(), "one\rtwo\r");

  jamtest::writeBytes(file(".jhr"), jhr);
  JamMessageBase next;
  openBase(next);
  ASSERT_EQ(save(next, "Three", "three\r"), 0);
  ASSERT_EQ(next.close(), 0);
  EXPECT_EQ(stored(first).header.txtLen, 8u);
  EXPECT_EQ(check(), std::vector<std::string>{});
  EXPECT_EQ(textOfOne(), "one\rtwo\r");
}

// A power cut lost the first sector of message 3's header (it reads as
// zeros) and kept its second sector and its index record: a walk stopped
// there and the repair could not mend it. The record and the torn header go,
// the repair says so, and the next save is listed.
TEST_F(JamRecoveryTest, AHeaderWhoseFirstSectorIsLostGoesWithItsRecord) {
  // Headers until the next one starts late in a sector and crosses into
  // the next, as a long report's does.
  for (int n = 0; n < 40; ++n) {
    const std::size_t at = bytes(".jhr").size();
    if (at % 512 > 440) break;
    ASSERT_EQ(save(b_, "Filler " + std::to_string(n), "filler\r"), 0);
  }
  const std::size_t at = bytes(".jhr").size();
  ASSERT_GT(at % 512, 440u);
  ASSERT_EQ(save(b_, "A receiver whose name is rather long", "the report\r",
                 "A sender whose name is also long", "A subject long enough to cross"),
            0);
  const std::int32_t lost = b_.getHighMsgNum();
  ASSERT_EQ(b_.close(), 0);
  Bytes jhr = bytes(".jhr");
  ASSERT_GT(jhr.size(), (at / 512 + 1) * 512);
  std::fill(jhr.begin() + static_cast<std::ptrdiff_t>(at),
            jhr.begin() + static_cast<std::ptrdiff_t>((at / 512 + 1) * 512), 0);
  jamtest::writeBytes(file(".jhr"), jhr);
  const std::vector<std::string> found = check();
  ASSERT_FALSE(found.empty());
  EXPECT_NE(found[0].find("no message header at " + std::to_string(at)), std::string::npos)
      << found[0];

  std::vector<std::string> left;
  const std::vector<std::string> mends = repair(left);
  EXPECT_EQ(left, std::vector<std::string>{});
  ASSERT_GE(mends.size(), 2u);
  EXPECT_NE(mends[0].find("cut the record of message " + std::to_string(lost)), std::string::npos)
      << mends[0];
  EXPECT_EQ(check(), std::vector<std::string>{});
  EXPECT_EQ(bytes(".jhr").size(), at);
  left.clear();
  EXPECT_EQ(repair(left), std::vector<std::string>{}) << "a second repair has nothing to mend";

  JamMessageBase next;
  openBase(next);
  ASSERT_EQ(save(next, "Next", "listed\r"), 0);
  ASSERT_EQ(next.close(), 0);
  EXPECT_EQ(read(lost), (std::pair<std::string, std::string>{"Next", "listed"}));
  EXPECT_EQ(check(), std::vector<std::string>{});
}

// Message 2's record points at the last header of the file, which is torn;
// message 3's, the last record, at the header before it. The torn bytes are
// judged against every record before any is cut: cutting them would leave
// message 2 pointing at the end of the file, where the next save's header
// would go, one header under two numbers. Message 2 keeps the subfields it
// has, and the next save lands after it.
TEST_F(JamRecoveryTest, ATornHeaderARecordPointsAtIsNotCutFromUnderIt) {
  ASSERT_EQ(save(b_, "One", "one\r"), 0);
  ASSERT_EQ(save(b_, "Two", "two\r", "From", "A subject for two"), 0);
  ASSERT_EQ(save(b_, "Three", "three\r"), 0);
  ASSERT_EQ(b_.close(), 0);
  const auto idx = index();
  const std::size_t h2 = static_cast<std::size_t>(idx[1].hdrOffset);
  const std::size_t h3 = static_cast<std::size_t>(idx[2].hdrOffset);
  // The two headers change places in the file: message 3's first.
  Bytes jhr = bytes(".jhr");
  const Bytes two(jhr.begin() + static_cast<std::ptrdiff_t>(h2),
                  jhr.begin() + static_cast<std::ptrdiff_t>(h3));
  const Bytes three(jhr.begin() + static_cast<std::ptrdiff_t>(h3), jhr.end());
  jhr.resize(h2);
  jhr.insert(jhr.end(), three.begin(), three.end());
  jhr.insert(jhr.end(), two.begin(), two.end());
  const std::size_t newTwo = h2 + three.size();
  // Message 2's header loses its last 10 bytes: its subject.
  jhr.resize(jhr.size() - 10);
  jamtest::writeBytes(file(".jhr"), jhr);
  patch32(".jdx", 8 + 4, static_cast<std::uint32_t>(newTwo));
  patch32(".jdx", 16 + 4, static_cast<std::uint32_t>(h2));
  ASSERT_EQ(check(), std::vector<std::string>{"message 2: its header at " + std::to_string(newTwo) +
                                              " is torn"});

  JamMessageBase next;
  openBase(next);
  ASSERT_EQ(save(next, "Four", "four\r"), 0);
  ASSERT_EQ(next.close(), 0);
  EXPECT_EQ(check(), std::vector<std::string>{});
  EXPECT_GT(index()[3].hdrOffset, index()[1].hdrOffset);
  EXPECT_EQ(read(2), (std::pair<std::string, std::string>{"Two", "two"}));
  EXPECT_EQ(read(3), (std::pair<std::string, std::string>{"Three", "three"}));
  EXPECT_EQ(read(4), (std::pair<std::string, std::string>{"Four", "four"}));
}

// Message 3's header is torn at the end of the file, and the record of
// message 4 after it points into the middle of message 2's header (damage of
// another kind, left for the repair to report). The tail is judged from the
// last header a record points at, whichever record that is: message 3 keeps
// the subfields it has, and the next save's header lands after them instead
// of being read as the rest of message 3's.
TEST_F(JamRecoveryTest, ATornHeaderIsJudgedPastARecordThatPointsAtNoHeader) {
  ASSERT_EQ(save(b_, "One", "one\r"), 0);
  ASSERT_EQ(save(b_, "Two", "two\r"), 0);
  ASSERT_EQ(save(b_, "Three", "three\r", "From", "A subject for three"), 0);
  ASSERT_EQ(b_.close(), 0);
  const std::size_t h2 = static_cast<std::size_t>(index()[1].hdrOffset);
  const std::size_t h3 = static_cast<std::size_t>(index()[2].hdrOffset);
  Bytes jhr = bytes(".jhr");
  jhr.resize(jhr.size() - 10);  // message 3's subject cut short
  jamtest::writeBytes(file(".jhr"), jhr);
  Bytes jdx = bytes(".jdx");
  jdx.resize(jdx.size() + kJamIndexRecordSize);
  putLe32(jdx.data() + jdx.size() - 8, 0x12345678u);
  putLe32(jdx.data() + jdx.size() - 4, static_cast<std::uint32_t>(h2 + 20));
  jamtest::writeBytes(file(".jdx"), jdx);
  const std::vector<std::string> nowhere = {"message 4: no message header at " +
                                            std::to_string(h2 + 20)};
  std::vector<std::string> found = nowhere;
  found.insert(found.begin(), "message 3: its header at " + std::to_string(h3) + " is torn");
  found.push_back("base header: activeMsgs is 3 but 4 messages are present");
  ASSERT_EQ(check(), found);

  JamMessageBase next;
  openBase(next);
  ASSERT_EQ(save(next, "Next", "the next report\r"), 0);
  ASSERT_EQ(next.getHighMsgNum(), 5);
  ASSERT_EQ(next.close(), 0);
  EXPECT_EQ(check(), nowhere);
  EXPECT_GT(static_cast<std::size_t>(index()[4].hdrOffset), h3);
  EXPECT_EQ(read(3), (std::pair<std::string, std::string>{"Three", "three"}));
  EXPECT_EQ(read(5), (std::pair<std::string, std::string>{"Next", "the next report"}));
  // Message 3's header ends where its last whole subfield does: it lost its
  // subject, and takes none from the next header's bytes.
  EXPECT_EQ(stored(h3).subfields.size(), 2u);
  JamMessageBase reader;
  reader.setAreaPath(Text(area()));
  ASSERT_EQ(reader.openReadOnly(), 0);
  reader.setCurrentMsgNum(3);
  reader.readHeader();
  EXPECT_EQ(reader.getFromName(), "From");
  EXPECT_EQ(reader.getSubject(), "");
  (void)reader.close();
}

// The records of messages 2 and 4 point past the end of the header file:
// no header is there to read, and the next save's would be, so that two
// messages would show one header. The lock points message 2's record at the
// header numbered 2 again; message 4's header was deleted, so its record is
// marked deleted too, and the next save is listed under 6 alone.
TEST_F(JamRecoveryTest, ARecordPointingPastTheEndOfTheHeaderFileIsNeverGivenTheNextHeader) {
  for (const char* to : {"One", "Two", "Three", "Four", "Five"}) {
    ASSERT_EQ(save(b_, to, std::string(to) + "\r"), 0);
  }
  ASSERT_EQ(b_.close(), 0);
  const auto idx = index();
  const std::uint32_t end = static_cast<std::uint32_t>(bytes(".jhr").size());
  patch32(".jhr", static_cast<std::size_t>(idx[3].hdrOffset) + 52, jamattr::kDeleted);
  patch32(".jdx", 8 + 4, end);
  patch32(".jdx", 24 + 4, end + 5000);
  const std::vector<std::string> found = check();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_NE(found[0].find("message 2: its index record points at"), std::string::npos);
  EXPECT_NE(found[1].find("message 4: its index record points at"), std::string::npos);

  std::vector<std::string> left;
  EXPECT_EQ(repair(left),
            (std::vector<std::string>{
                "index file: the record of message 2 pointed past the end of the header file; "
                "made again from its header at " + std::to_string(idx[1].hdrOffset),
                "index file: the record of message 4 pointed past the end of the header file; "
                "no header of that number, marked deleted",
                "base header: activeMsgs 5 set to 4, the messages present"}));
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_EQ(check(), std::vector<std::string>{});
  JamMessageBase next;
  openBase(next);
  ASSERT_EQ(save(next, "Next", "the next report\r"), 0);
  ASSERT_EQ(next.getHighMsgNum(), 6);
  ASSERT_EQ(next.close(), 0);
  EXPECT_EQ(check(), std::vector<std::string>{});
  EXPECT_EQ(read(2), (std::pair<std::string, std::string>{"Two", "Two"}));
  EXPECT_EQ(read(4).first, "(absent)");
  EXPECT_EQ(read(6), (std::pair<std::string, std::string>{"Next", "the next report"}));
}

// Saves under one lock list their records in one write at its unlock; a
// power cut that kept a later sector of that write and lost an earlier one
// leaves empty records between sound ones. Their headers are on the disk:
// the records are made again from them.
TEST_F(JamRecoveryTest, RecordsALostSectorLeftEmptyAreMadeAgainFromTheirHeaders) {
  ASSERT_TRUE(b_.lock());
  for (int n = 1; n <= 80; ++n) ASSERT_EQ(save(b_, "To " + std::to_string(n), "text\r"), 0);
  ASSERT_TRUE(b_.unlock());
  ASSERT_EQ(b_.close(), 0);
  const Bytes before = bytes(".jdx");
  Bytes jdx = before;
  // The first sector lost: records 1 to 64 zero; and the last three too,
  // which have headers all the same.
  std::fill(jdx.begin(), jdx.begin() + 512, 0);
  std::fill(jdx.end() - 24, jdx.end(), 0);
  jamtest::writeBytes(file(".jdx"), jdx);
  EXPECT_FALSE(check().empty());

  std::vector<std::string> left;
  const std::vector<std::string> mends = repair(left);
  EXPECT_EQ(left, std::vector<std::string>{});
  EXPECT_FALSE(mends.empty());
  EXPECT_EQ(bytes(".jdx"), before);
  EXPECT_EQ(check(), std::vector<std::string>{});
  EXPECT_EQ(read(1), (std::pair<std::string, std::string>{"To 1", "text"}));
  EXPECT_EQ(read(80), (std::pair<std::string, std::string>{"To 80", "text"}));
}

}  // namespace
}  // namespace zeltrak

#include "jam_check.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zeltrak {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A small area image: two messages (numbers 1 and 2) with a receiver subfield
// each, texts of 5 bytes, and an index that points at both.
struct Image {
  Bytes jhr, jdx;
  std::int64_t jdtBytes = 10;
  std::int64_t jlrBytes = 16;
  std::vector<std::size_t> at;  // header offsets

  Image() {
    JamBaseHeader b;
    b.signature = kJamSignature;
    b.activeMsgs = 2;
    b.baseMsgNum = 1;
    jhr.assign(kJamBaseHeaderSize, 0);
    encodeJamBaseHeader(b, jhr.data());
    for (std::uint32_t n = 1; n <= 2; ++n) addHeader(n, (n - 1) * 5, 0, true);
  }
  void addHeader(std::uint32_t number, std::uint32_t txtOffset, std::uint32_t attribute,
                 bool indexed) {
    JamMessageHeader h;
    h.signature = kJamSignature;
    h.revision = 1;
    h.subfieldLen = 8 + 3;
    h.messageNumber = number;
    h.attribute = attribute;
    h.txtOffset = txtOffset;
    h.txtLen = 5;
    const std::size_t off = jhr.size();
    jhr.resize(off + kJamMessageHeaderSize + h.subfieldLen);
    encodeJamMessageHeader(h, jhr.data() + off);
    const Bytes sub = {3, 0, 0, 0, 3, 0, 0, 0, 'A', 'l', 'l'};
    std::copy(sub.begin(), sub.end(), jhr.begin() + static_cast<std::ptrdiff_t>(off + 76));
    at.push_back(off);
    if (indexed) setRecord(number - 1, jamTextCrc("All"), static_cast<std::int32_t>(off));
  }
  void setRecord(std::size_t k, std::uint32_t crc, std::int32_t offset) {
    if (jdx.size() < (k + 1) * 8) jdx.resize((k + 1) * 8);
    encodeJamIndexRecord({crc, offset}, jdx.data() + k * 8);
  }
  void put32(std::size_t off, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) jhr[off + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  std::vector<std::string> check() const { return checkJamImage(jhr, jdx, jdtBytes, jlrBytes); }
};

TEST(JamCheck, ASoundAreaHasNoProblems) {
  Image img;
  EXPECT_EQ(img.check(), std::vector<std::string>{});
  // A deleted message keeps its header (marked) and its record (erased).
  img.put32(img.at[1] + 52, jamattr::kDeleted);
  img.setRecord(1, 0xFFFFFFFFu, -1);
  img.put32(12, 1);
  EXPECT_EQ(img.check(), std::vector<std::string>{});
  // A message with an empty receiver is present: its checksum is that of a
  // deleted record, its offset is not.
  Image empty;
  empty.setRecord(1, 0xFFFFFFFFu, static_cast<std::int32_t>(empty.at[1]));
  EXPECT_EQ(empty.check(), std::vector<std::string>{});
  // An empty text reads nothing, wherever it is said to start: what the
  // repair leaves of a text none of which reached the text file.
  Image cut;
  cut.put32(cut.at[1] + 64, 0);
  cut.jdtBytes = 5;
  EXPECT_EQ(cut.check(), std::vector<std::string>{});
}

TEST(JamCheck, EachProblemIsOneLine) {
  struct Case {
    const char* what;
    std::function<void(Image&)> damage;
    const char* line;  // a part of the one line expected
  };
  const Case cases[] = {
      {"index torn", [](Image& i) { i.jdx.resize(20); }, "index file: a torn record"},
      {"last-read torn", [](Image& i) { i.jlrBytes = 20; }, "last-read file: a torn record"},
      {"record past the end",
       [](Image& i) { i.setRecord(1, 0, static_cast<std::int32_t>(i.jhr.size() + 100)); },
       "message 2: its index record points at"},
      {"header torn", [](Image& i) { i.jhr.resize(i.jhr.size() - 2); }, "message 2: its header at"},
      {"no header there", [](Image& i) { i.setRecord(1, 0, static_cast<std::int32_t>(i.at[1] + 4)); },
       "message 2: no message header at"},
      {"shared", [](Image& i) { i.setRecord(1, 0, static_cast<std::int32_t>(i.at[0])); },
       "message 2: shares its header"},
      {"numbered wrong", [](Image& i) { i.put32(i.at[1] + 48, 7); }, "is numbered 7"},
      {"marked deleted", [](Image& i) { i.put32(i.at[1] + 52, jamattr::kDeleted); },
       "marked deleted but its index record is not"},
      {"text past the end", [](Image& i) { i.jdtBytes = 9; }, "runs past the end of the text file"},
      {"an unfinished save", [](Image& i) { i.addHeader(3, 10, 0, false); },
       "has no index record: an unfinished save"},
      {"torn bytes at the end", [](Image& i) { i.jhr.resize(i.jhr.size() + 30, 'J'); },
       "30 torn bytes at its end"},
      {"counter", [](Image& i) { i.put32(12, 5); }, "activeMsgs is 5 but 2 messages are present"},
      {"no signature", [](Image& i) { i.jhr[0] = 'X'; }, "header file: no JAM signature"},
      {"short header file", [](Image& i) { i.jhr.resize(1000); }, "shorter than its base header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image img;
    c.damage(img);
    const auto problems = img.check();
    ASSERT_EQ(problems.size(), 1u) << (problems.empty() ? "" : problems[0] + " / " + problems.back());
    EXPECT_NE(problems[0].find(c.line), std::string::npos) << problems[0];
  }
  // A deleted message's header after the last present one is no problem.
  Image img;
  img.addHeader(3, 10, jamattr::kDeleted, false);
  img.setRecord(2, 0xFFFFFFFFu, -1);
  img.jdtBytes = 15;
  EXPECT_EQ(img.check(), std::vector<std::string>{});
}

// Messages numbered from 0: a walk, which starts at message 1, never
// reaches the first, and no save is made under number 0.
TEST(JamCheck, NumbersFromZeroAreAProblem) {
  Image img;
  img.put32(20, 0);
  img.put32(img.at[0] + 48, 0);
  img.put32(img.at[1] + 48, 1);
  EXPECT_EQ(img.check(), std::vector<std::string>{"base header: baseMsgNum is 0, below message 1"});
}

TEST(JamCheck, HeaderStateAtAnOffset) {
  Image img;
  JamMessageHeader h;
  const auto state = [&](std::int64_t off, std::int64_t size) {
    const std::size_t avail = off < size ? static_cast<std::size_t>(size - off) : 0;
    return jamHeaderState(img.jhr.data() + std::min<std::int64_t>(off, std::ssize(img.jhr)),
                          avail, off, size, h);
  };
  const std::int64_t end = std::ssize(img.jhr);
  const std::int64_t second = static_cast<std::int64_t>(img.at[1]);
  EXPECT_EQ(state(second, end), JamHeaderState::kWhole);
  EXPECT_EQ(h.messageNumber, 2u);
  EXPECT_EQ(state(end, end), JamHeaderState::kPastEnd);
  EXPECT_EQ(state(second, end - 1), JamHeaderState::kTorn);  // a subfield byte missing
  EXPECT_EQ(state(second, second + 75), JamHeaderState::kTorn);  // the fixed part cut
  EXPECT_EQ(state(second + 1, end), JamHeaderState::kNoSignature);
}

}  // namespace
}  // namespace zeltrak

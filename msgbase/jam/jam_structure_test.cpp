// The structure check and repair through the interface, on real files that
// other programs (or an interrupted writer) left damaged.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "jam.h"
#include "jam_test_util.h"
#include "testing/crash_driver.h"

namespace zeltrak {
namespace {

using jamtest::Bytes;
using jamtest::JamWriteTest;

class JamStructureTest : public JamWriteTest {
 protected:
  void SetUp() override {
    JamWriteTest::SetUp();
    for (const char* to : {"One", "Two", "Three"}) ASSERT_EQ(save(b_, to, std::string(to) + "\r"), 0);
    ASSERT_EQ(b_.close(), 0);
  }
  std::vector<std::string> check() {
    JamMessageBase b;
    b.setAreaPath(Text(area()));
    EXPECT_EQ(b.openReadOnly(), 0);
    std::vector<std::string> problems;
    EXPECT_EQ(b.checkStructure(problems), 0);
    return problems;
  }
  static std::vector<std::string> withoutCopies(const std::vector<std::string>& mends) {
    std::vector<std::string> out;
    for (const std::string& m : mends) {
      if (m.find(" set aside in ") == std::string::npos) out.push_back(m);
    }
    return out;
  }
  std::vector<std::string> copiesBeside() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      if (e.path().extension() == ".lost") out.push_back(e.path().filename().string());
    }
    return out;
  }
  void setActive(std::uint32_t n) {
    Bytes jhr = bytes(".jhr");
    putLe32(jhr.data() + 12, n);
    jamtest::writeBytes(file(".jhr"), jhr);
  }
};

TEST_F(JamStructureTest, RepairMendsWhatLosesNoMessageAndReportsTheRest) {
  // A tosser wrote back a base header it read long ago; an interrupted save
  // left a header without its index record and half an index record; a
  // record in the middle points past the end of the header file, and the
  // first into the middle of the last header.
  setActive(1);
  Bytes jhr = bytes(".jhr");
  const Bytes lastHeader(jhr.begin() + index()[2].hdrOffset, jhr.end());
  Bytes orphan = lastHeader;
  putLe32(orphan.data() + 48, 4);  // numbered for the record that never came
  jhr.insert(jhr.end(), orphan.begin(), orphan.end());
  jamtest::writeBytes(file(".jhr"), jhr);
  Bytes jdx = bytes(".jdx");
  const std::uint32_t intoThree = static_cast<std::uint32_t>(index()[2].hdrOffset) + 30;
  putLe32(jdx.data() + 4, intoThree);
  putLe32(jdx.data() + 8 + 4, 0x00FFFFFFu);
  jdx.insert(jdx.end(), {1, 2, 3});
  jamtest::writeBytes(file(".jdx"), jdx);

  const std::vector<std::string> found = check();
  ASSERT_EQ(found.size(), 5u);
  EXPECT_NE(found[0].find("index file: a torn record"), std::string::npos) << found[0];
  EXPECT_EQ(found[1], "message 1: no message header at " + std::to_string(intoThree));
  EXPECT_NE(found[2].find("message 2: its index record points at"), std::string::npos);
  EXPECT_NE(found[3].find("an unfinished save"), std::string::npos);
  EXPECT_NE(found[4].find("activeMsgs is 1 but 3"), std::string::npos);

  JamMessageBase b;
  openBase(b);
  std::vector<std::string> all, left;
  EXPECT_EQ(b.repairStructure(all, left), 0);
  // First where the bytes it cut or overwrote went, then what it mended.
  const std::vector<std::string> mends = withoutCopies(all);
  ASSERT_GE(all.size(), mends.size() + 3);
  for (std::size_t i = 0; i < all.size() - mends.size(); ++i) {
    EXPECT_NE(all[i].find(" set aside in "), std::string::npos) << all[i];
  }
  EXPECT_EQ(copiesBeside().size(), all.size() - mends.size());
  ASSERT_EQ(mends.size(), 4u);
  EXPECT_NE(mends[0].find("torn record"), std::string::npos) << mends[0];
  // Message 2's record pointed where no header is, and where a later save's
  // would be: it points at the header numbered 2 again.
  EXPECT_NE(mends[1].find("the record of message 2 pointed past the end of the header file; "
                          "made again from its header"),
            std::string::npos)
      << mends[1];
  EXPECT_NE(mends[2].find("unfinished save"), std::string::npos) << mends[2];
  EXPECT_NE(mends[3].find("activeMsgs 1 set to 3"), std::string::npos) << mends[3];
  // Mending message 1's record would mean guessing which header is its own.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0].find("message 1"), std::string::npos);
  EXPECT_EQ(check(), left);
  EXPECT_EQ(bytes(".jdx").size(), 24u);
  const Bytes mended = bytes(".jhr");
  EXPECT_EQ(Bytes(mended.end() - std::ssize(lastHeader), mended.end()), lastHeader);
  // Messages 2 and 3 read as before.
  b.seekFirst(2);
  b.readHeader();
  EXPECT_EQ(b.getToName(), "Two");
  b.seekFirst(3);
  b.readHeader();
  EXPECT_EQ(b.getToName(), "Three");
  EXPECT_EQ(b.close(), 0);

  // A second repair finds nothing more to mend, and copies nothing.
  const std::size_t copies = copiesBeside().size();
  JamMessageBase again;
  openBase(again);
  all.clear();
  left.clear();
  EXPECT_EQ(again.repairStructure(all, left), 0);
  EXPECT_TRUE(all.empty());
  EXPECT_EQ(left.size(), 1u);
  EXPECT_EQ(copiesBeside().size(), copies);
}

TEST_F(JamStructureTest, TheNextSaveAfterAnotherProgramsStaleCountsSetsThemRight) {
  setActive(0);
  JamMessageBase b;
  openBase(b);
  ASSERT_EQ(save(b, "Four", "four\r"), 0);
  EXPECT_EQ(baseHeader().activeMsgs, 4u);
  EXPECT_TRUE(check().empty());
}

// Seeded damage of every kind a disk or another program leaves (a sector
// zeroed, a file cut short or grown, a field overwritten), one to three at a
// time: the repair never makes a message that read before unreadable or
// different, leaves what a check then finds, and a second repair changes
// no byte and copies nothing.
TEST_F(JamStructureTest, RepairOfAnyDamageNeverMakesThingsWorseAndSticks) {
  {
    JamMessageBase b;
    openBase(b);
    ASSERT_EQ(save(b, "Long", jamtest::patternText(9000)), 0);
    ASSERT_EQ(save(b, "Five", "five\r"), 0);
    b.seekFirst(2);
    b.readHeader();
    b.deleteMessage();
    b.setLastRead(7, 3);
    b.setLastRead(8, 5);
    ASSERT_EQ(b.close(), 0);
  }
  const std::vector<const char*> exts = {".jhr", ".jdt", ".jdx", ".jlr"};
  std::map<std::string, Bytes> pristine;
  for (const char* e : exts) pristine[e] = bytes(e);
  const auto files = [&] {
    std::map<std::string, Bytes> out;
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      out[e.path().filename().string()] = jamtest::readBytes(e.path());
    }
    return out;
  };
  const auto readable = [&] {
    std::map<std::int32_t, testing::SeenMessage> out;
    JamMessageBase b;
    b.setAreaPath(Text(area()));
    if (b.openReadOnly() != 0) return out;
    for (std::int32_t n = 1; n <= b.getHighMsgNum() && n < 100; ++n) {
      const testing::SeenMessage m = testing::seeMessage(b, n);
      if (m.present) out[n] = m;
    }
    (void)b.close();
    return out;
  };
  int repaired = 0;
  for (std::uint32_t seed = 1; seed <= 1000; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
      std::filesystem::remove_all(e.path());
    }
    for (const auto& [ext, b] : pristine) jamtest::writeBytes(file(ext), b);
    std::mt19937 rng(seed);
    const auto below = [&](std::size_t n) {
      return n == 0 ? std::size_t{0} : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
    };
    const int damages = 1 + static_cast<int>(below(3));
    for (int d = 0; d < damages; ++d) {
      const std::string ext = exts[below(exts.size())];
      Bytes b = bytes(ext);
      switch (below(4)) {
        case 0:  // a sector lost
          if (b.size() > 0) {
            const std::size_t at = below((b.size() + 511) / 512) * 512;
            std::fill(b.begin() + static_cast<std::ptrdiff_t>(at),
                      b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + 512)), 0);
          }
          break;
        case 1:  // cut short
          b.resize(below(b.size() + 1));
          break;
        case 2:  // a field overwritten
          if (b.size() >= 4) {
            putLe32(b.data() + below(b.size() - 3), static_cast<std::uint32_t>(rng()));
          }
          break;
        default:  // grown
          for (std::size_t n = 1 + below(200); n > 0; --n) b.push_back(static_cast<std::uint8_t>(rng()));
          break;
      }
      jamtest::writeBytes(file(ext), b);
    }
    JamMessageBase first;
    first.setAreaPath(Text(area()));
    if (first.open() != 0) continue;  // past what a repair of an open base is for
    const auto before = readable();
    std::vector<std::string> mends, left;
    ASSERT_EQ(first.repairStructure(mends, left), 0);
    ASSERT_EQ(first.close(), 0);
    if (!mends.empty()) ++repaired;
    const auto after = readable();
    for (const auto& [n, m] : before) {
      const auto it = after.find(n);
      ASSERT_NE(it, after.end()) << "message " << n << " could be read before the repair";
      EXPECT_EQ(it->second, m) << "message " << n;
    }
    EXPECT_EQ(check(), left);

    const auto once = files();
    JamMessageBase second;
    openBase(second);
    std::vector<std::string> again, stillLeft;
    ASSERT_EQ(second.repairStructure(again, stillLeft), 0);
    ASSERT_EQ(second.close(), 0);
    EXPECT_EQ(again, std::vector<std::string>{});
    EXPECT_EQ(stillLeft, left);
    EXPECT_TRUE(files() == once) << "the second repair changed a byte";
    if (HasFailure()) return;
  }
  EXPECT_GT(repaired, 300);
}

}  // namespace
}  // namespace zeltrak

// The structure check and repair through the interface, on real files that
// other programs (or an interrupted writer) left damaged.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "jam.h"
#include "jam_test_util.h"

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
  void setActive(std::uint32_t n) {
    Bytes jhr = bytes(".jhr");
    putLe32(jhr.data() + 12, n);
    jamtest::writeBytes(file(".jhr"), jhr);
  }
};

TEST_F(JamStructureTest, RepairMendsWhatLosesNoMessageAndReportsTheRest) {
  // A tosser wrote back a base header it read long ago; an interrupted save
  // left a header without its index record and half an index record; and a
  // record in the middle points past the end of the header file.
  setActive(1);
  Bytes jhr = bytes(".jhr");
  const Bytes lastHeader(jhr.begin() + index()[2].hdrOffset, jhr.end());
  Bytes orphan = lastHeader;
  putLe32(orphan.data() + 48, 4);  // numbered for the record that never came
  jhr.insert(jhr.end(), orphan.begin(), orphan.end());
  jamtest::writeBytes(file(".jhr"), jhr);
  Bytes jdx = bytes(".jdx");
  putLe32(jdx.data() + 8 + 4, 0x00FFFFFFu);
  jdx.insert(jdx.end(), {1, 2, 3});
  jamtest::writeBytes(file(".jdx"), jdx);

  const std::vector<std::string> found = check();
  ASSERT_EQ(found.size(), 4u);
  EXPECT_NE(found[0].find("index file: a torn record"), std::string::npos) << found[0];
  EXPECT_NE(found[1].find("message 2: its index record points at"), std::string::npos);
  EXPECT_NE(found[2].find("an unfinished save"), std::string::npos);
  EXPECT_NE(found[3].find("activeMsgs is 1 but 3"), std::string::npos);

  JamMessageBase b;
  openBase(b);
  std::vector<std::string> mends, left;
  EXPECT_EQ(b.repairStructure(mends, left), 0);
  ASSERT_EQ(mends.size(), 3u);
  EXPECT_NE(mends[0].find("torn record"), std::string::npos) << mends[0];
  EXPECT_NE(mends[1].find("unfinished save"), std::string::npos) << mends[1];
  EXPECT_NE(mends[2].find("activeMsgs 1 set to 3"), std::string::npos) << mends[2];
  // Mending message 2's record would mean guessing which header is its own.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0].find("message 2"), std::string::npos);
  EXPECT_EQ(check(), left);
  EXPECT_EQ(bytes(".jdx").size(), 24u);
  const Bytes mended = bytes(".jhr");
  EXPECT_EQ(Bytes(mended.end() - std::ssize(lastHeader), mended.end()), lastHeader);
  // Messages 1 and 3 read as before.
  b.seekFirst(3);
  b.readHeader();
  EXPECT_EQ(b.getToName(), "Three");
  EXPECT_EQ(b.close(), 0);

  // A second repair finds nothing more to mend.
  JamMessageBase again;
  openBase(again);
  mends.clear();
  left.clear();
  EXPECT_EQ(again.repairStructure(mends, left), 0);
  EXPECT_TRUE(mends.empty());
  EXPECT_EQ(left.size(), 1u);
}

TEST_F(JamStructureTest, TheNextSaveAfterAnotherProgramsStaleCountsSetsThemRight) {
  setActive(0);
  JamMessageBase b;
  openBase(b);
  ASSERT_EQ(save(b, "Four", "four\r"), 0);
  EXPECT_EQ(baseHeader().activeMsgs, 4u);
  EXPECT_TRUE(check().empty());
}

}  // namespace
}  // namespace zeltrak

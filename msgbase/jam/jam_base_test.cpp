// Making, opening and locking a JAM base.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "jam.h"
#include "jam_test_util.h"
#include "support/datetime.h"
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

// --- Creating and opening ---

class JamOpenTest : public JamBaseTest {};

TEST_F(JamOpenTest, CreateMakesAnEmptyBaseWithLowerCaseExtensions) {
  makeBase();
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    EXPECT_TRUE(std::filesystem::exists(file(ext))) << ext;
  }
  const Bytes jhr = bytes(".jhr");
  ASSERT_EQ(jhr.size(), 1024u);
  EXPECT_EQ(Bytes(jhr.begin(), jhr.begin() + 4), (Bytes{'J', 'A', 'M', 0}));
  const JamBaseHeader h = baseHeader();
  EXPECT_EQ(h.modCounter, 0u);
  EXPECT_EQ(h.activeMsgs, 0u);
  EXPECT_EQ(h.passwordCrc, 0xFFFFFFFFu);
  EXPECT_EQ(h.baseMsgNum, 1u);
  EXPECT_NE(h.dateCreated, 0u);
  EXPECT_EQ(Bytes(jhr.begin() + 24, jhr.end()), Bytes(1000, 0));
  EXPECT_TRUE(bytes(".jdt").empty());
  EXPECT_TRUE(bytes(".jdx").empty());
  EXPECT_TRUE(bytes(".jlr").empty());

  JamMessageBase b;
  openBase(b);
  EXPECT_TRUE(b.exists());
  EXPECT_EQ(b.getHighMsgNum(), 0);
  EXPECT_EQ(b.countActive(), 0);
  EXPECT_EQ(b.seekLast(), 0);
  EXPECT_FALSE(b.seekFound());
  EXPECT_EQ(b.close(), 0);
}

TEST_F(JamOpenTest, CreateMakesMissingDirectoriesAndKeepsOtherFilesOfAnExistingBase) {
  const std::string deep = dir_ / "a/b/echo";
  JamMessageBase b;
  b.setAreaPath(Text(deep));
  ASSERT_EQ(b.create(0, 0), 0);
  EXPECT_EQ(jamtest::readBytes(deep + ".jhr").size(), 1024u);

  jamtest::writeBytes(deep + ".jdt", {'x', 'y'});
  ASSERT_EQ(b.create(0, 0), 0);
  EXPECT_EQ(jamtest::readBytes(deep + ".jdt"), (Bytes{'x', 'y'}));
}

// Making a base where one is already keeps its base header: counters and the
// base number describe messages that are there. Only a header file that is
// no whole base header (a create cut short) gets a fresh one.
TEST_F(JamOpenTest, CreateOverAnExistingBaseKeepsItsMessages) {
  makeBase();
  {
    JamMessageBase b;
    openBase(b);
    ASSERT_EQ(save(b, "All", "kept\r"), 0);
  }
  const Bytes jhr = bytes(".jhr");
  makeBase();
  EXPECT_EQ(bytes(".jhr"), jhr);
  JamMessageBase b;
  openBase(b);
  EXPECT_EQ(b.countActive(), 1);
  b.seekFirst(1);
  b.readHeader();
  EXPECT_EQ(b.getToName(), "All");
  EXPECT_EQ(b.close(), 0);

  for (std::size_t torn : {std::size_t{0}, std::size_t{500}}) {
    jamtest::writeBytes(file(".jhr"), Bytes(jhr.begin(), jhr.begin() + static_cast<std::ptrdiff_t>(torn)));
    makeBase();
    EXPECT_EQ(bytes(".jhr").size(), 1024u);
    EXPECT_EQ(baseHeader().baseMsgNum, 1u);
    EXPECT_EQ(baseHeader().activeMsgs, 0u);
  }
}

TEST_F(JamOpenTest, AreaPathKeeps124Characters) {
  const std::string stem = dir_ / "";
  const std::string name(130 - stem.size(), 'n');
  JamMessageBase b;
  b.setAreaPath(Text(stem + name));
  ASSERT_EQ(b.create(0, 0), 0);
  EXPECT_TRUE(std::filesystem::exists(stem + name.substr(0, 124 - stem.size()) + ".jhr"));
}

TEST_F(JamOpenTest, FindsABaseATosserMadeInAnyLetterCase) {
  makeBase();
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    std::string upper = ext;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::filesystem::rename(file(ext), dir_ / ("AREA" + upper));
  }
  JamMessageBase b;
  b.setAreaPath(Text(area()));
  EXPECT_TRUE(b.exists());
  ASSERT_EQ(b.open(), 0);
  ASSERT_EQ(save(b, "All", "text\r"), 0);
  b.setLastRead(1, 1);
  EXPECT_EQ(b.getLastRead(1), 1);
  EXPECT_EQ(b.close(), 0);
  // No second, lower-case base beside the tosser's.
  EXPECT_FALSE(std::filesystem::exists(file(".jhr")));
  EXPECT_EQ(jamtest::readBytes(dir_ / "AREA.JDX").size(), 8u);
}

TEST_F(JamOpenTest, FailedOpenReportsTheCodeAndClosesWhatItOpened) {
  struct Case {
    const char* what;
    void (*damage)(const std::string& area);
    MsgBaseStatus status;
  };
  const Case cases[] = {
      {"no header file", [](const std::string& a) { std::filesystem::remove(a + ".jhr"); }, 2},
      {"short header file",
       [](const std::string& a) { std::filesystem::resize_file(a + ".jhr", 1023); }, 100},
      {"no text file", [](const std::string& a) { std::filesystem::remove(a + ".jdt"); }, 2},
      {"no index file", [](const std::string& a) { std::filesystem::remove(a + ".jdx"); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    makeBase();
    c.damage(area());
    const std::size_t before = openDescriptors();
    JamMessageBase b;
    b.setAreaPath(Text(area()));
    EXPECT_EQ(b.open(), c.status);
    EXPECT_EQ(openDescriptors(), before);
    for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) std::filesystem::remove(file(ext));
  }
}

// --- Lock nesting ---

TEST_F(JamOpenTest, NestedLocksTouchTheFilesOnceAndKeepOthersCounters) {
  makeBase();
  JamMessageBase b;
  openBase(b);
  ASSERT_TRUE(b.lock());
  ASSERT_TRUE(b.lock());

  // Another program cannot take the byte meanwhile.
  DosFile other;
  ASSERT_TRUE(assignFile(other, Text(file(".jhr"))));
  ASSERT_TRUE(openFile(other, 1, OpenKind::kReadWrite));
  EXPECT_EQ(lockRegion(other, 0, 1), dos::kLockViolation);

  EXPECT_TRUE(b.unlock());
  EXPECT_EQ(lockRegion(other, 0, 1), dos::kLockViolation);  // still held by the outer lock
  EXPECT_TRUE(b.unlock());
  ASSERT_EQ(lockRegion(other, 0, 1), 0);

  // A counter raised by the other program while it held the lock survives our
  // next lock/unlock: the base header is read fresh under the lock.
  JamBaseHeader h = baseHeader();
  h.modCounter = 77;
  h.reserved[10] = 0x5A;  // and the bytes it keeps in the reserved area
  std::array<std::uint8_t, kJamBaseHeaderSize> raw{};
  encodeJamBaseHeader(h, raw.data());
  ASSERT_TRUE(seekFile(other, 0) && writeRecords(other, raw.data(), raw.size()));
  ASSERT_EQ(unlockRegion(other, 0, 1), 0);
  ASSERT_TRUE(b.lock());
  EXPECT_TRUE(b.unlock());
  EXPECT_EQ(baseHeader().modCounter, 77u);
  EXPECT_EQ(baseHeader().reserved[10], 0x5A);

  EXPECT_FALSE(b.unlock());  // unbalanced: nothing held, nothing written
  EXPECT_TRUE(closeFile(other));
}

}  // namespace
}  // namespace zeltrak

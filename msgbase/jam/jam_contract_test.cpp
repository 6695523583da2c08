// The interface's contract as JAM keeps it: locks that leave no state when
// refused, one status with its first failure, the read-only open, and the
// messages every reader must reach.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "jam.h"
#include "jam_test_util.h"
#include "testing/fault_platform.h"

namespace zeltrak {
namespace {

using jamtest::Bytes;
using jamtest::JamWriteTest;
using jamtest::readAllLines;
namespace fs = std::filesystem;

class JamContractTest : public JamWriteTest {};

TEST_F(JamContractTest, ARefusedLockLeavesNoStateAndTheNextLockTriesAgain) {
  testing::FaultPlatform busy;
  busy.capSleeps(0);
  busy.refuseLocks(fileRetryCount);  // every try of one lock
  {
    ScopedPlatform scoped(busy);
    EXPECT_FALSE(b_.lock());
    EXPECT_EQ(b_.lastStatus(), msgbase_status::kNotLocked);
    EXPECT_FALSE(b_.unlock());  // no unlock is owed
    EXPECT_TRUE(b_.lock());     // the byte is free again: this one takes it
    EXPECT_TRUE(b_.lock());
    EXPECT_TRUE(b_.unlock());
    EXPECT_TRUE(b_.unlock());
    EXPECT_FALSE(b_.unlock());
  }
  // A save refused the lock writes nothing and says so; the next one lands.
  busy.reset();
  busy.capSleeps(0);
  busy.refuseLocks(fileRetryCount);
  const Bytes jhr = bytes(".jhr");
  {
    ScopedPlatform scoped(busy);
    EXPECT_EQ(save(b_, "All", "text\r"), msgbase_status::kNotLocked);
    EXPECT_EQ(b_.lastStatus(), msgbase_status::kNotLocked);
    EXPECT_EQ(bytes(".jhr"), jhr);
    EXPECT_EQ(save(b_, "All", "text\r"), 0);
  }
  EXPECT_EQ(b_.getHighMsgNum(), 1);
}

TEST_F(JamContractTest, TheFirstFailedStepDecidesTheStatus) {
  ASSERT_EQ(save(b_, "All", "text\r"), 0);
  b_.setLastRead(7, 1);
  ASSERT_EQ(b_.lastStatus(), 0);
  testing::FaultPlatform failing;
  const auto jlr = [](const std::string& p, std::int64_t, std::size_t) {
    return p.ends_with(".jlr");
  };
  {
    // The record's write fails; the close that follows succeeds and must not
    // turn the outcome into a success.
    failing.failWrites({jlr, dos::kWriteFault, 0, 0, testing::kAlways});
    ScopedPlatform scoped(failing);
    b_.setLastRead(7, 5);
    EXPECT_EQ(b_.lastStatus(), dos::kWriteFault);
    b_.setLastRead(8, 5);  // a new user's record: appended, and failing the same way
    EXPECT_EQ(b_.lastStatus(), dos::kWriteFault);
  }
  failing.reset();
  {
    failing.failReads({jlr, dos::kReadFault});
    ScopedPlatform scoped(failing);
    EXPECT_EQ(b_.getLastRead(7), 0);
    EXPECT_EQ(b_.lastStatus(), dos::kReadFault);
  }
  EXPECT_EQ(b_.getLastRead(7), 1);
  EXPECT_EQ(b_.lastStatus(), 0);
  EXPECT_EQ(bytes(".jlr").size(), 16u);

  // A later success in another operation starts afresh.
  b_.seekFirst(1);
  EXPECT_EQ(b_.lastStatus(), 0);
}

TEST_F(JamContractTest, AMessageWithAnEmptyReceiverIsReachedAndCounted) {
  ASSERT_EQ(save(b_, "", "to nobody\r"), 0);
  ASSERT_EQ(save(b_, "All", "to all\r"), 0);
  EXPECT_EQ(index()[0].toCrc, 0xFFFFFFFFu);  // the checksum of the empty name

  JamMessageBase r;
  openBase(r);
  r.seekFirst(1);
  ASSERT_TRUE(r.seekFound());
  r.readHeader();
  EXPECT_EQ(r.lastStatus(), 0);
  EXPECT_EQ(r.getMsgNum(), 1);
  EXPECT_EQ(readAllLines(r), std::vector<std::string>{"to nobody"});
  EXPECT_EQ(r.seekLast(), 2);
  r.seekPrior();
  EXPECT_EQ(r.getCurrentMsgNum(), 1);  // the header held is still the one read last
  r.readHeader();
  EXPECT_EQ(r.getMsgNum(), 1);
  EXPECT_EQ(r.countActive(), 2);
  // It can be deleted like any other, and then it is gone.
  r.deleteMessage();
  EXPECT_EQ(r.lastStatus(), 0);
  EXPECT_EQ(r.countActive(), 1);
  r.seekFirst(1);
  r.readHeader();
  EXPECT_EQ(r.getMsgNum(), 2);
}

TEST_F(JamContractTest, AFileWithoutTheJamSignatureIsRefused) {
  ASSERT_EQ(save(b_, "All", "text\r"), 0);
  ASSERT_EQ(b_.close(), 0);
  Bytes jhr = bytes(".jhr");
  jhr[0] = 'S';  // a header file of some other kind
  jamtest::writeBytes(file(".jhr"), jhr);
  JamMessageBase b;
  b.setAreaPath(Text(area()));
  EXPECT_EQ(b.open(), jam_status::kNotJam);
  EXPECT_EQ(b.lastStatus(), jam_status::kNotJam);
  EXPECT_EQ(b.openReadOnly(), jam_status::kNotJam);
  EXPECT_EQ(bytes(".jhr"), jhr);
}

TEST_F(JamContractTest, ASearchFromFarBelowTheBaseNumberStartsAtTheFirstRecord) {
  ASSERT_EQ(save(b_, "Sysop", "for you\r"), 0);
  b_.seekAddressedFirst("Sysop", "");
  ASSERT_TRUE(b_.addressedFound());
  b_.setCurrentMsgNum(std::numeric_limits<std::int32_t>::min());
  const auto start = std::chrono::steady_clock::now();
  b_.seekAddressedNext();
  EXPECT_TRUE(b_.addressedFound());
  b_.readHeader();
  EXPECT_EQ(b_.getMsgNum(), 1);
  // One record, not two thousand million numbers below it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(JamContractTest, StoredLocationNamesTheHeaderHeld) {
  ASSERT_EQ(save(b_, "One", "1\r"), 0);
  ASSERT_EQ(save(b_, "Two", "2\r"), 0);
  JamMessageBase r;
  openBase(r);
  EXPECT_EQ(r.storedLocation(), -1);
  r.seekFirst(2);
  r.readHeader();
  EXPECT_EQ(r.storedLocation(), index()[1].hdrOffset);
  r.setCurrentMsgNum(9);
  r.readHeader();
  EXPECT_EQ(r.storedLocation(), -1);
  EXPECT_EQ(r.textLimit(), 0u);
}

// --- The read-only open ---

std::map<std::string, std::pair<Bytes, fs::file_time_type>> snapshot(const fs::path& dir) {
  std::map<std::string, std::pair<Bytes, fs::file_time_type>> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    out[e.path().filename()] = {jamtest::readBytes(e.path()), fs::last_write_time(e.path())};
  }
  return out;
}

TEST_F(JamContractTest, AReadOnlyOpenReadsAndNeverWritesOrCreates) {
  b_.startNewMessage();
  b_.writeKludge("\x01MSGID: 2:5020/1 1");
  b_.setToName("Sysop");
  b_.writeLine("first");
  ASSERT_EQ(b_.saveMessage(), 0);
  ASSERT_EQ(save(b_, "All", "second\r"), 0);
  b_.setLastRead(3, 1);
  ASSERT_EQ(b_.close(), 0);

  // The area in a directory of its own, nothing writable, the process's
  // current directory elsewhere (where no overflow file may appear either).
  const fs::path ro = dir_.path() / "ro";
  fs::create_directory(ro);
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    fs::rename(file(ext), ro / (std::string("area") + ext));
    fs::permissions(ro / (std::string("area") + ext), fs::perms(0444));
  }
  fs::permissions(ro, fs::perms(0555));
  const fs::path oldCwd = fs::current_path();
  fs::current_path(ro);
  const auto before = snapshot(ro);

  JamMessageBase r;
  r.setAreaPath(Text((ro / "area").string()));
  ASSERT_EQ(r.openReadOnly(), 0);
  r.seekFirst(1);
  r.readHeader();
  EXPECT_EQ(r.getToName(), "Sysop");
  EXPECT_EQ(readAllLines(r), (std::vector<std::string>{"\x01MSGID: 2:5020/1 1", "first"}));
  EXPECT_EQ(r.getLastRead(3), 1);
  EXPECT_EQ(r.lastStatus(), 0);
  std::vector<std::string> problems;
  EXPECT_EQ(r.checkStructure(problems), 0);
  EXPECT_TRUE(problems.empty());

  EXPECT_FALSE(r.lock());
  EXPECT_EQ(r.lastStatus(), msgbase_status::kReadOnly);
  EXPECT_FALSE(r.unlock());
  r.setPrivate(true);
  r.rewriteHeader();
  EXPECT_EQ(r.lastStatus(), msgbase_status::kReadOnly);
  r.deleteMessage();
  EXPECT_EQ(r.lastStatus(), msgbase_status::kReadOnly);
  r.setLastRead(3, 2);
  EXPECT_EQ(r.lastStatus(), msgbase_status::kReadOnly);
  std::vector<std::string> mends, left;
  EXPECT_EQ(r.repairStructure(mends, left), msgbase_status::kReadOnly);
  r.startNewMessage();
  r.setToName("All");
  for (int i = 0; i < 5000; ++i) r.writeChar('x');  // past the buffer: no overflow file
  EXPECT_EQ(r.saveMessage(), msgbase_status::kReadOnly);
  EXPECT_EQ(r.lastStatus(), msgbase_status::kReadOnly);
  EXPECT_EQ(r.close(), 0);

  EXPECT_EQ(snapshot(ro), before);
  fs::current_path(oldCwd);
  fs::permissions(ro, fs::perms(0755));
}

}  // namespace
}  // namespace zeltrak

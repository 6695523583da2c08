// What is tried again and what is not, through faults injected at the
// platform seam, and the wait between tries.
#include "support/files/dos_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fault_platform.h"
#include "testing/temp_dir.h"

namespace zeltrak {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::readBytes;
using testing::TempDir;
using testing::writeBytes;
using testing::FaultPlatform;
using testing::kAlways;

class FileRetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lastFileError = 0;
  }
  Text name(const std::string& rel) const { return Text(dir / rel); }
  TempDir dir;
};

// A conflict with another program passes, so it is tried again; a permanent
// refusal gives the same answer every time and comes back at once.
struct RefusalCase {
  std::uint16_t code;
  int tries;  // when refused for good
};
constexpr RefusalCase kRefusals[] = {
    {dos::kSharingViolation, fileRetryCount},
    {dos::kLockViolation, fileRetryCount},
    {dos::kAccessDenied, 1},
    {dos::kGeneralFailure, 1},
    {dos::kFileNotFound, 1},
};

TEST_F(FileRetryTest, OnlyAConflictRefusingAnOpenIsTriedAgain) {
  writeBytes(dir / "shared.dat", Bytes{1});
  {
    FaultPlatform os;
    os.refuseOpens("", dos::kSharingViolation, 3);
    ScopedPlatform scope(os);
    DosFile f;
    ASSERT_TRUE(assignFile(f, name("shared.dat")));
    EXPECT_TRUE(resetFile(f, 1));
    EXPECT_EQ(os.counts().opens, 4);
    EXPECT_EQ(lastFileError, 0);
  }
  for (const RefusalCase& c : kRefusals) {
    FaultPlatform os;
    os.refuseOpens("", c.code);
    ScopedPlatform scope(os);
    DosFile f;
    ASSERT_TRUE(assignFile(f, name("shared.dat")));
    EXPECT_FALSE(resetFile(f, 1));
    EXPECT_EQ(os.counts().opens, c.tries) << c.code;
    EXPECT_EQ(lastFileError, c.code);
    EXPECT_EQ(readFile(name("shared.dat"), nullptr, 0), c.code);
  }
}

TEST_F(FileRetryTest, ReadAndWriteFaults) {
  writeBytes(dir / "io.dat", Bytes{1, 2, 3, 4});
  FaultPlatform os;
  ScopedPlatform scope(os);
  DosFile f;
  ASSERT_TRUE(assignFile(f, name("io.dat")));
  ASSERT_TRUE(resetFile(f, 2));
  std::uint8_t buf[4] = {};
  std::size_t got = 0;

  os.failReads({.code = dos::kLockViolation, .times = 2});  // a locked region, then through
  EXPECT_TRUE(readRecords(f, buf, 2, got));
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(os.counts().reads, 3);

  for (const RefusalCase& c : kRefusals) {
    os.reset();
    os.failReads({.code = c.code});
    ASSERT_TRUE(seekFile(f, 0));
    EXPECT_FALSE(readRecords(f, buf, 2, got));
    EXPECT_EQ(lastFileError, c.code);
    EXPECT_EQ(os.counts().reads, c.tries) << c.code;
  }
  os.reset();
  os.failReads({.code = dos::kReadFault, .times = 1});
  EXPECT_FALSE(readRecords(f, buf, 2, got));
  EXPECT_EQ(lastFileError, dos::kReadFault);
  EXPECT_EQ(os.counts().reads, 1);

  os.failWrites({.code = 101});  // a short write
  const std::uint8_t rec[2] = {9, 9};
  EXPECT_FALSE(writeRecords(f, rec, 1));
  EXPECT_EQ(lastFileError, 101);
  std::int64_t pos = -1;
  ASSERT_TRUE(filePos(f, pos));
  EXPECT_EQ(pos, 0);  // the position does not move on a failed write

  for (const RefusalCase& c : kRefusals) {
    os.reset();
    os.failWrites({.code = c.code, .times = kAlways});
    EXPECT_FALSE(writeRecords(f, rec, 1));
    EXPECT_EQ(lastFileError, c.code);
    EXPECT_EQ(os.counts().writes, c.tries) << c.code;
  }
  ASSERT_TRUE(closeFile(f));
  os.reset();
  EXPECT_EQ(readBytes(dir / "io.dat"), (Bytes{1, 2, 3, 4}));

  // A failed later step of a by-name write returns its code and closes the file.
  os.failWrites({.code = 101});
  EXPECT_EQ(writeFileAt(name("io.dat"), rec, 2, 0), 101);
}

TEST(WaitMs, SleepsThroughThePlatform) {
  FaultPlatform os;
  os.capSleeps(0);
  ScopedPlatform scope(os);
  detectMultitasker();
  EXPECT_EQ(multitasker, MultitaskerKind::kNone);
  waitMs(0);
  waitMs(250);
  EXPECT_EQ(os.sleeps(), (std::vector<std::int32_t>{0, 250}));
}

}  // namespace
}  // namespace zeltrak

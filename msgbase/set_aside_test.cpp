// The copies a repair keeps of what it cuts or overwrites, on real files: the
// bytes and only those, named for the file and the time, never over an earlier
// copy, on the disk before the repair may go on, and none left when that fails.
#include "set_aside.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testing/fault_platform.h"
#include "testing/temp_dir.h"

namespace zeltrak {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::readBytes;
using testing::writeBytes;

}  // namespace

void PrintTo(const ByteRange& r, std::ostream* os) {
  *os << "[" << r.from << ", " << r.to << ")";
}

namespace {

constexpr LocalClock kWhen{2027, 1, 3, 7, 15, 0, 0};

class SetAsideTest : public ::testing::Test {
 protected:
  void SetUp() override {
    os_.setClock(kWhen);
    Bytes b(1000);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7);
    writeBytes(path(), b);
    ASSERT_TRUE(assignFile(file_, Text(path())));
    ASSERT_TRUE(resetFile(file_, 12));  // a record size the byte positions ignore
  }
  std::string path() const { return tmp_ / "area.sqd"; }
  Bytes slice(std::size_t from, std::size_t to) const {
    const Bytes all = readBytes(path());
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(from),
                 all.begin() + static_cast<std::ptrdiff_t>(to));
  }
  std::vector<std::string> lostFiles() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp_.path())) {
      if (e.path().extension() == ".lost") out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::TempDir tmp_;
  testing::FaultPlatform os_;
  ScopedPlatform scope_{os_};
  DosFile file_;
};

TEST_F(SetAsideTest, CopiesTheBytesBesideTheFileUnderItsNameAndTheTime) {
  SetAside aside;
  ASSERT_TRUE(aside.keep(file_, 0, 256));
  ASSERT_TRUE(aside.keep(file_, 719, 5000));  // to the end of the file
  const std::string head = path() + ".20270103T071500.lost";
  const std::string tail = path() + ".20270103T071500.719.lost";
  EXPECT_EQ(aside.copies(), (std::vector<std::string>{head, tail}));
  EXPECT_EQ(readBytes(head), slice(0, 256));
  EXPECT_EQ(readBytes(tail), slice(719, 1000));
  EXPECT_EQ(aside.lines(),
            (std::vector<std::string>{"256 bytes of area.sqd from 0 on set aside in " + head,
                                      "281 bytes of area.sqd from 719 on set aside in " + tail}));
  // The reads went through the caller's descriptor, its position untouched.
  std::int64_t at = -1;
  ASSERT_TRUE(filePos(file_, at));
  EXPECT_EQ(at, 0);
  // Nothing to copy: no file, no line.
  ASSERT_TRUE(aside.keep(file_, 1000, 1200));
  ASSERT_TRUE(aside.keep(file_, 30, 30));
  EXPECT_EQ(aside.copies().size(), 2u);
}

TEST_F(SetAsideTest, NeverWritesOverAnEarlierCopy) {
  SetAside first;
  ASSERT_TRUE(first.keep(file_, 0, 100));
  const Bytes kept = readBytes(first.copies()[0]);
  Bytes changed = readBytes(path());
  changed[5] ^= 0xFF;
  writeBytes(path(), changed);
  SetAside second;  // another repair in the same second
  ASSERT_TRUE(second.keep(file_, 0, 100));
  ASSERT_TRUE(second.keep(file_, 0, 100));
  EXPECT_EQ(lostFiles(), (std::vector<std::string>{"area.sqd.20270103T071500-2.lost",
                                                   "area.sqd.20270103T071500-3.lost",
                                                   "area.sqd.20270103T071500.lost"}));
  EXPECT_EQ(readBytes(first.copies()[0]), kept);
  EXPECT_EQ(readBytes(second.copies()[0]), slice(0, 100));
}

// The copy and the entry that names it reach the disk before the repair may
// cut: the file's sync and its directory's.
TEST_F(SetAsideTest, TheCopyIsOnTheDiskBeforeKeepReturns) {
  SetAside aside;
  const int before = os_.counts().syncs;
  ASSERT_TRUE(aside.keep(file_, 10, 20));
  EXPECT_EQ(os_.counts().syncs - before, 2);
}

// A copy that cannot be made whole, or put on the disk, is no copy: none is
// left, and the repair hears that it must not cut.
TEST_F(SetAsideTest, ACopyThatFailsLeavesNoneAndSaysSo) {
  const struct Case {
    const char* what;
    std::function<void(testing::FaultPlatform&)> fault;
    std::uint16_t code;
  } cases[] = {
      {"the disk is full",
       [](testing::FaultPlatform& os) {
         os.failWrites({.match = [](const std::string& p, std::int64_t,
                                    std::size_t) { return p.ends_with(".lost"); },
                        .code = testing::kDiskFullCode,
                        .keep = 3});
       },
       testing::kDiskFullCode},
      {"the file's sync fails",
       [](testing::FaultPlatform& os) { os.failSyncs(1, testing::kIoErrorCode); },
       testing::kIoErrorCode},
      {"the directory's sync fails",
       // The copy's open, its write and its sync come first.
       [](testing::FaultPlatform& os) { os.arm(4, testing::kEio); }, testing::kIoErrorCode},
      {"the directory cannot take a new file",
       [](testing::FaultPlatform& os) {
         os.refuseOpens(".lost", dos::kAccessDenied, testing::kAlways, OpenKind::kCreateNew);
       },
       dos::kAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    os_.reset();
    os_.setClock(kWhen);
    c.fault(os_);
    SetAside aside;
    EXPECT_FALSE(aside.keep(file_, 0, 500));
    EXPECT_EQ(aside.code(), c.code);
    EXPECT_TRUE(aside.copies().empty());
    EXPECT_TRUE(aside.lines().empty());
    EXPECT_EQ(lostFiles(), std::vector<std::string>{});
  }
}

TEST(JoinRanges, JoinsWhatOverlapsOrLiesClose) {
  const std::vector<ByteRange> in = {{900, 928}, {0, 256}, {300, 328},  {5000, 5028},
                                     {310, 320}, {40, 40}, {5028, 6000}};
  EXPECT_EQ(joinRanges(in, 100), (std::vector<ByteRange>{{0, 328}, {900, 928}, {5000, 6000}}));
  EXPECT_EQ(joinRanges(in, 0),
            (std::vector<ByteRange>{{0, 256}, {300, 328}, {900, 928}, {5000, 6000}}));
  EXPECT_EQ(joinRanges({}, 100), std::vector<ByteRange>{});
}

}  // namespace
}  // namespace zeltrak

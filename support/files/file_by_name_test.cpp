// Reads, writes and extensions of a file given by name.
#include "support/files/dos_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/fault_platform.h"
#include "testing/temp_dir.h"

namespace zeltrak {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::readBytes;
using testing::TempDir;
using testing::writeBytes;
using testing::FaultPlatform;

class FileByNameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lastFileError = 0;
  }
  Text name(const std::string& rel) const { return Text(dir / rel); }
  TempDir dir;
};

TEST_F(FileByNameTest, ReadFileAt) {
  writeBytes(dir / "LASTREAD.BBS", Bytes{1, 2, 3, 4, 5});
  std::uint8_t buf[4];

  std::memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(readFileAt(name("missing.bbs"), buf, 4, 0), kNoSuchFileByName);
  EXPECT_EQ(buf[0], 0xEE);

  EXPECT_EQ(readFileAt(name("lastread.bbs"), buf, 4, 1), 0);
  EXPECT_EQ(buf[0], 2);
  EXPECT_EQ(buf[3], 5);

  std::memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(readFileAt(name("lastread.bbs"), buf, 4, 3), 0);  // runs past the end
  EXPECT_EQ(buf[0], 4);
  EXPECT_EQ(buf[1], 5);
  EXPECT_EQ(buf[2], 0xEE);
  EXPECT_EQ(buf[3], 0xEE);

  std::memset(buf, 0xEE, sizeof buf);
  EXPECT_EQ(readFileAt(name("lastread.bbs"), buf, 4, 5), 0);  // starts at the end
  EXPECT_EQ(buf[0], 0xEE);
  EXPECT_EQ(readFileAt(name("lastread.bbs"), buf, 4, 100), 0);
  EXPECT_EQ(buf[0], 0xEE);

  EXPECT_EQ(readFile(name("LastRead.Bbs"), buf, 2), 0);
  EXPECT_EQ(buf[1], 2);
}

TEST_F(FileByNameTest, ByNameHelpersLeaveTheOpenModeAlone) {
  writeBytes(dir / "a.bbs", Bytes{1, 2});
  std::uint8_t buf[2];
  for (std::uint8_t mode : {kModeReadOnly, kModeReadWrite}) {
    EXPECT_EQ(readFileAt(name("a.bbs"), buf, 2, 0), 0);
    EXPECT_EQ(writeFileAt(name("a.bbs"), buf, 2, 2), 0);  // writes whatever the mode
    EXPECT_EQ(extendFile(name("a.bbs"), 6), 0);
    // The next open of the program's own is the kind it asked for.
    DosFile f;
    ASSERT_TRUE(assignFile(f, name("a.bbs")));
    ASSERT_TRUE(resetFile(f, 1, openKindOfMode(mode)));
    EXPECT_EQ(writeRecords(f, buf, 1), mode != kModeReadOnly);
    ASSERT_TRUE(closeFile(f));
  }
  EXPECT_EQ(readBytes(dir / "a.bbs"), (Bytes{1, 2, 1, 2, 0, 0}));
}

TEST_F(FileByNameTest, WriteFileAt) {
  EXPECT_EQ(writeFileAt(name("empty.jlr"), nullptr, 0, 0), 0);  // count 0 still creates it
  EXPECT_EQ(fileSizeByName(name("empty.jlr")), 0);

  const std::uint8_t rec[3] = {7, 8, 9};
  EXPECT_EQ(writeFileAt(name("lr.jlr"), rec, 3, 4), 0);
  EXPECT_EQ(readBytes(dir / "lr.jlr"), (Bytes{0, 0, 0, 0, 7, 8, 9}));
  EXPECT_EQ(writeFile(name("LR.JLR"), rec, 2), 0);  // existing file: kept, overwritten in place
  EXPECT_EQ(readBytes(dir / "lr.jlr"), (Bytes{7, 8, 0, 0, 7, 8, 9}));
  EXPECT_FALSE(fs::exists(dir / "LR.JLR"));

  EXPECT_EQ(writeFileAt(name("nodir/x.jlr"), rec, 3, 0), 2);
}

TEST_F(FileByNameTest, ExtendFile) {
  std::vector<std::size_t> sizes;
  {
    FaultPlatform spy;
    spy.failWrites({.match = [&](const std::string&, std::int64_t, std::size_t n) {
      sizes.push_back(n);
      return false;
    }});
    ScopedPlatform scope(spy);
    EXPECT_EQ(extendFile(name("new.sql"), 20000), 0);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{8000, 8000, 4000}));
  EXPECT_EQ(readBytes(dir / "new.sql"), Bytes(20000, 0));

  // Existing contents are kept; the zeros go after them.
  writeBytes(dir / "old.sql", Bytes{1, 2, 3});
  EXPECT_EQ(extendFile(name("OLD.SQL"), 8010), 0);
  Bytes want(8010, 0);
  want[0] = 1, want[1] = 2, want[2] = 3;
  EXPECT_EQ(readBytes(dir / "old.sql"), want);

  // Never shortens.
  EXPECT_EQ(extendFile(name("old.sql"), 10), 0);
  EXPECT_EQ(fileSizeByName(name("old.sql")), 8010);
  EXPECT_EQ(extendFile(name("zero.sql"), 0), 0);
  EXPECT_EQ(fileSizeByName(name("zero.sql")), 0);
}

}  // namespace
}  // namespace zeltrak

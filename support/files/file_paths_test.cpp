// Names as DOS spells them, found on Linux: case-insensitive, "\" as a
// separator; what is asked by name; directories made level by level.
#include "support/files/dos_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace zeltrak {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::readBytes;
using testing::TempDir;
using testing::writeBytes;

class FilePathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lastFileError = 0;
  }
  Text name(const std::string& rel) const { return Text(dir / rel); }
  TempDir dir;
};

TEST_F(FilePathsTest, NamesResolveIgnoringCase) {
  fs::create_directories(dir.path() / "Fido" / "jam");
  writeBytes(dir / "MSGINFO.BBS", Bytes{1});
  writeBytes(dir / "Fido/jam/echo.jhr", Bytes{1, 2});

  EXPECT_EQ(resolvePath(dir / "MsgInfo.Bbs"), dir / "MSGINFO.BBS");
  EXPECT_EQ(resolvePath(dir / "FIDO/JAM/ECHO.JHR"), dir / "Fido/jam/echo.jhr");
  EXPECT_TRUE(fileExists(name("MsgInfo.Bbs")));
  EXPECT_TRUE(fileExists(name("FIDO\\JAM\\ECHO.JHR")));
  EXPECT_EQ(fileSizeByName(name("fido\\Jam\\Echo.Jhr")), 2);

  // A missing last component keeps its spelling inside the resolved directory.
  EXPECT_EQ(resolvePath(dir / "FIDO\\JAM\\New.Jdt"), dir / "Fido/jam/New.Jdt");
  // A missing directory keeps its spelling too.
  EXPECT_EQ(resolvePath(dir / "none/X.JHR"), dir / "none/X.JHR");

  // Opened by another spelling, the existing file is the one written.
  const std::uint8_t b[1] = {0x55};
  EXPECT_EQ(writeFileAt(name("fido/JAM/ECHO.jhr"), b, 1, 2), 0);
  EXPECT_EQ(readBytes(dir / "Fido/jam/echo.jhr"), (Bytes{1, 2, 0x55}));
  EXPECT_FALSE(fs::exists(dir / "fido"));

  EXPECT_TRUE(eraseFile(name("msginfo.BBS")));
  EXPECT_FALSE(fs::exists(dir / "MSGINFO.BBS"));
}

TEST_F(FilePathsTest, ExactSpellingWinsThenFirstInByteOrder) {
  writeBytes(dir / "abc", Bytes{1});
  writeBytes(dir / "Abc", Bytes{2, 2});
  writeBytes(dir / "ABC", Bytes{3, 3, 3});
  EXPECT_EQ(resolvePath(dir / "Abc"), dir / "Abc");
  EXPECT_EQ(resolvePath(dir / "aBC"), dir / "ABC");  // "ABC" < "Abc" < "abc"
  EXPECT_EQ(fileSizeByName(name("abC")), 3);
}

TEST_F(FilePathsTest, PathComponentsHandledSanely) {
  fs::create_directories(dir.path() / "a" / "B");
  writeBytes(dir / "a/B/f.txt", Bytes{1});
  EXPECT_TRUE(fileExists(name("A\\\\b\\.\\F.TXT")));
  EXPECT_TRUE(fileExists(name("A/b/../b/F.TXT")));
  EXPECT_EQ(resolvePath(dir / "A\\B\\"), dir / "a/B/");
  EXPECT_EQ(resolvePath(""), "");
}

TEST_F(FilePathsTest, FileExistsAndSizeByName) {
  fs::create_directory(dir / "ADIR");
  writeBytes(dir / ".hidden", Bytes{1, 2, 3, 4});
  writeBytes(dir / "empty", Bytes{});
  EXPECT_FALSE(fileExists(name("adir")));
  EXPECT_TRUE(fileExists(name(".HIDDEN")));
  EXPECT_FALSE(fileExists(name("missing")));
  EXPECT_FALSE(fileExists(""));
  EXPECT_EQ(fileSizeByName(name("missing")), -1);
  EXPECT_EQ(fileSizeByName(name("EMPTY")), 0);
  EXPECT_EQ(fileSizeByName(name(".hidden")), 4);
  EXPECT_GE(fileSizeByName(name("adir")), 0);  // any kind of entry has a size

  // The by-name tests leave the error state of other operations alone.
  lastFileError = 1234;
  (void)fileExists(name("missing"));
  (void)fileSizeByName(name("missing"));
  EXPECT_EQ(lastFileError, 1234);
}

TEST_F(FilePathsTest, EnsureDirectory) {
  EXPECT_TRUE(ensureDirectory(Text(dir / "Fido\\HMB\\")));
  EXPECT_TRUE(fs::is_directory(dir / "Fido/HMB"));
  EXPECT_TRUE(ensureDirectory(Text(dir / "FIDO/hmb")));  // exists in another spelling
  EXPECT_FALSE(fs::exists(dir / "FIDO"));
  EXPECT_TRUE(ensureDirectory(Text(dir / "fido/hmb/deeper/still")));
  EXPECT_TRUE(fs::is_directory(dir / "Fido/HMB/deeper/still"));
  EXPECT_TRUE(ensureDirectory(""));  // the root

  writeBytes(dir / "plainfile", Bytes{1});
  EXPECT_FALSE(ensureDirectory(name("plainfile")));
  EXPECT_FALSE(ensureDirectory(name("plainfile/sub")));
}

}  // namespace
}  // namespace zeltrak

#include "support/dos_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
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
using testing::kAlways;

class DosFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lastFileError = 0;
  }
  Text name(const std::string& rel) const { return Text(dir / rel); }
  TempDir dir;
};

// --- Records on real files ---

TEST_F(DosFileTest, RecordsAreSizedAtOpen) {
  DosFile f;
  ASSERT_TRUE(assignFile(f, name("REC.DAT")));
  ASSERT_TRUE(rewriteFile(f, 4));
  const std::uint8_t recs[12] = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
  ASSERT_TRUE(writeRecords(f, recs, 3));
  std::int64_t n = 0;
  ASSERT_TRUE(fileSize(f, n));
  EXPECT_EQ(n, 3);
  ASSERT_TRUE(filePos(f, n));
  EXPECT_EQ(n, 3);

  ASSERT_TRUE(seekFile(f, 1));
  std::uint8_t buf[20];
  std::memset(buf, 0xAA, sizeof buf);
  std::size_t got = 99;
  ASSERT_TRUE(readRecords(f, buf, 5, got));  // fewer than asked at the end: success
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(buf[0], 2);
  EXPECT_EQ(buf[7], 3);
  EXPECT_EQ(buf[8], 0xAA);  // untouched beyond what was read

  // Overwrite record 0 in place, then cut the file after record 1.
  const std::uint8_t nine[4] = {9, 9, 9, 9};
  ASSERT_TRUE(seekFile(f, 0));
  ASSERT_TRUE(writeRecords(f, nine, 1));
  ASSERT_TRUE(seekFile(f, 2));
  ASSERT_TRUE(truncateFile(f));
  ASSERT_TRUE(closeFile(f));
  EXPECT_EQ(readBytes(dir / "REC.DAT"), (Bytes{9, 9, 9, 9, 2, 2, 2, 2}));
}

TEST_F(DosFileTest, PartialTrailingRecordIsNotCounted) {
  writeBytes(dir / "odd.dat", Bytes(10, 7));
  DosFile f;
  ASSERT_TRUE(assignFile(f, name("odd.dat")));
  ASSERT_TRUE(resetFile(f, 4));
  std::int64_t n = 0;
  ASSERT_TRUE(fileSize(f, n));
  EXPECT_EQ(n, 2);
  std::uint8_t buf[12] = {};
  std::size_t got = 0;
  ASSERT_TRUE(readRecords(f, buf, 3, got));
  EXPECT_EQ(got, 2u);
  ASSERT_TRUE(readRecords(f, buf, 1, got));
  EXPECT_EQ(got, 0u);
  ASSERT_TRUE(closeFile(f));
}

TEST_F(DosFileTest, WriteBeyondEndLeavesAZeroGap) {
  DosFile f;
  ASSERT_TRUE(assignFile(f, name("gap.dat")));
  ASSERT_TRUE(rewriteFile(f, 2));
  ASSERT_TRUE(seekFile(f, 2));
  const std::uint8_t rec[2] = {0xAB, 0xCD};
  ASSERT_TRUE(writeRecords(f, rec, 1));
  ASSERT_TRUE(closeFile(f));
  EXPECT_EQ(readBytes(dir / "gap.dat"), (Bytes{0, 0, 0, 0, 0xAB, 0xCD}));
}

TEST_F(DosFileTest, OperationsOnAClosedFileGive103) {
  DosFile f;
  ASSERT_TRUE(assignFile(f, name("x.dat")));
  std::uint8_t b[1] = {};
  std::size_t got = 0;
  std::int64_t n = 0;
  EXPECT_FALSE(readRecords(f, b, 1, got));
  EXPECT_EQ(lastFileError, 103);
  EXPECT_FALSE(writeRecords(f, b, 1));
  EXPECT_EQ(lastFileError, 103);
  EXPECT_FALSE(seekFile(f, 0));
  EXPECT_FALSE(fileSize(f, n));
  EXPECT_FALSE(closeFile(f));
  EXPECT_EQ(lastFileError, 103);

  ASSERT_TRUE(rewriteFile(f, 1));
  ASSERT_TRUE(closeFile(f));
  EXPECT_FALSE(closeFile(f));  // twice
  EXPECT_EQ(lastFileError, 103);
}

TEST_F(DosFileTest, ResetOfAMissingFileGives2) {
  DosFile f;
  ASSERT_TRUE(assignFile(f, name("none.dat")));
  EXPECT_FALSE(resetFile(f, 1));
  EXPECT_EQ(lastFileError, 2);
  ASSERT_TRUE(assignFile(f, name("nodir/none.dat")));
  EXPECT_FALSE(resetFile(f, 1));
  EXPECT_EQ(lastFileError, 2);
  EXPECT_FALSE(f.isOpen());
}

TEST_F(DosFileTest, ReadOnlyModeRefusesWrites) {
  writeBytes(dir / "ro.dat", Bytes{1, 2, 3});
  DosFile f;
  ASSERT_TRUE(assignFile(f, name("ro.dat")));
  ASSERT_TRUE(resetFile(f, 1, openKindOfMode(kModeReadOnly)));
  const std::uint8_t b[1] = {9};
  EXPECT_FALSE(writeRecords(f, b, 1));
  EXPECT_EQ(lastFileError, 5);  // as DOS answers a write through a read-only handle
  ASSERT_TRUE(closeFile(f));
  EXPECT_EQ(readBytes(dir / "ro.dat"), (Bytes{1, 2, 3}));
}

// The DOS read-only attribute: no write bit at all. Refused for writing by our
// own check, so the test holds when run as root too.
TEST_F(DosFileTest, FileWithoutWriteBitsIsRefusedForWriting) {
  const std::string path = dir / "LOCKED.BBS";
  writeBytes(path, Bytes{1, 2, 3});
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);

  for (std::uint8_t mode : {kModeReadWrite, kModeDefault}) {
    DosFile f;
    ASSERT_TRUE(assignFile(f, name("locked.bbs")));
    EXPECT_FALSE(resetFile(f, 1, openKindOfMode(mode)));
    EXPECT_EQ(lastFileError, 5);
    EXPECT_FALSE(rewriteFile(f, 1));
    EXPECT_EQ(lastFileError, 5);
  }
  const std::uint8_t b[2] = {7, 7};
  EXPECT_EQ(writeFileAt(name("LOCKED.BBS"), b, 2, 0), 5);
  EXPECT_EQ(extendFile(name("LOCKED.BBS"), 100), 5);
  EXPECT_EQ(readBytes(path), (Bytes{1, 2, 3}));

  DosFile r;
  ASSERT_TRUE(assignFile(r, name("LOCKED.BBS")));
  EXPECT_TRUE(resetFile(r, 1, openKindOfMode(kModeReadOnly)));
  EXPECT_TRUE(closeFile(r));
  std::uint8_t buf[3] = {};
  EXPECT_EQ(readFile(name("locked.bbs"), buf, 3), 0);
  EXPECT_EQ(buf[2], 3);
}

TEST_F(DosFileTest, DirectoryCannotBeOpenedAsAFile) {
  fs::create_directory(dir / "SUB");
  DosFile f;
  ASSERT_TRUE(assignFile(f, name("sub")));
  EXPECT_FALSE(resetFile(f, 1, openKindOfMode(kModeReadOnly)));
  EXPECT_EQ(lastFileError, 5);
  EXPECT_FALSE(rewriteFile(f, 1));
  EXPECT_EQ(lastFileError, 5);
}

TEST_F(DosFileTest, WriteToAFullDiskGives101) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  DosFile f;
  ASSERT_TRUE(assignFile(f, "/dev/full"));
  ASSERT_TRUE(resetFile(f, 1));
  const std::uint8_t b[4] = {1, 2, 3, 4};
  EXPECT_FALSE(writeRecords(f, b, 4));
  EXPECT_EQ(lastFileError, 101);
  std::int64_t pos = -1;
  ASSERT_TRUE(filePos(f, pos));
  EXPECT_EQ(pos, 0);
  EXPECT_TRUE(closeFile(f));
}

// --- Names: case-insensitive, "\" as a separator, Linux spelling of new files ---

TEST_F(DosFileTest, NamesResolveIgnoringCase) {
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

TEST_F(DosFileTest, ExactSpellingWinsThenFirstInByteOrder) {
  writeBytes(dir / "abc", Bytes{1});
  writeBytes(dir / "Abc", Bytes{2, 2});
  writeBytes(dir / "ABC", Bytes{3, 3, 3});
  EXPECT_EQ(resolvePath(dir / "Abc"), dir / "Abc");
  EXPECT_EQ(resolvePath(dir / "aBC"), dir / "ABC");  // "ABC" < "Abc" < "abc"
  EXPECT_EQ(fileSizeByName(name("abC")), 3);
}

TEST_F(DosFileTest, PathComponentsHandledSanely) {
  fs::create_directories(dir.path() / "a" / "B");
  writeBytes(dir / "a/B/f.txt", Bytes{1});
  EXPECT_TRUE(fileExists(name("A\\\\b\\.\\F.TXT")));
  EXPECT_TRUE(fileExists(name("A/b/../b/F.TXT")));
  EXPECT_EQ(resolvePath(dir / "A\\B\\"), dir / "a/B/");
  EXPECT_EQ(resolvePath(""), "");
}

TEST_F(DosFileTest, BaseFileSpelling) {
  EXPECT_EQ(baseFileName("C:\\FIDO\\ECHO", ".JHR"), "C:\\FIDO\\ECHO.jhr");
  EXPECT_EQ(baseFileName("/srv/fido/MyArea", ".SQD"), "/srv/fido/MyArea.sqd");
  EXPECT_EQ(sharedBaseFileName("/srv/hmb", "MSGINFO.BBS"), "/srv/hmb/msginfo.bbs");
  EXPECT_EQ(sharedBaseFileName("/srv/hmb/", "MSGTXT.BBS"), "/srv/hmb/msgtxt.bbs");
  EXPECT_EQ(sharedBaseFileName("C:\\HMB", "LastRead.Bbs"), "C:\\HMB\\lastread.bbs");
  EXPECT_EQ(sharedBaseFileName("C:\\HMB\\", "ECHOMAIL.BBS"), "C:\\HMB\\echomail.bbs");
  EXPECT_EQ(sharedBaseFileName("", "NETMAIL.BBS"), "netmail.bbs");
}

TEST_F(DosFileTest, FileExistsAndSizeByName) {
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

// --- By-name reads and writes ---

TEST_F(DosFileTest, ReadFileAt) {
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

TEST_F(DosFileTest, ByNameHelpersLeaveTheOpenModeAlone) {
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

TEST_F(DosFileTest, WriteFileAt) {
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

TEST_F(DosFileTest, ExtendFile) {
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

// --- Exclusive creation, unique names, directories ---

TEST_F(DosFileTest, CreateNewRefusesAnythingPlanted) {
  DosFile f;
  ASSERT_TRUE(assignFile(f, name("FRESH.TMP")));
  ASSERT_TRUE(createNewFile(f, 1));
  ASSERT_TRUE(closeFile(f));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "FRESH.TMP").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A file already there.
  EXPECT_FALSE(createNewFile(f, 1));
  EXPECT_TRUE(lastFileError == 80 || lastFileError == 5) << lastFileError;

  // A link planted to a victim file, and a dangling one.
  writeBytes(dir / "victim", Bytes{1, 2, 3});
  fs::create_symlink(dir / "victim", dir / "link.tmp");
  fs::create_symlink(dir / "nowhere", dir / "dangling.tmp");
  for (const char* planted : {"link.tmp", "dangling.tmp"}) {
    DosFile g;
    ASSERT_TRUE(assignFile(g, name(planted)));
    EXPECT_FALSE(createNewFile(g, 1)) << planted;
    EXPECT_TRUE(lastFileError == 80 || lastFileError == 5) << lastFileError;
    EXPECT_FALSE(g.isOpen());
  }
  EXPECT_EQ(readBytes(dir / "victim"), (Bytes{1, 2, 3}));
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST_F(DosFileTest, OpenOrCreateNeverTruncates) {
  // Missing: made empty. Present (in another spelling): opened as it is.
  DosFile f;
  ASSERT_TRUE(assignFile(f, name("MSGINFO.BBS")));
  ASSERT_TRUE(openOrCreateFile(f, 1));
  ASSERT_TRUE(closeFile(f));
  EXPECT_EQ(fs::file_size(dir / "MSGINFO.BBS"), 0u);

  writeBytes(dir / "echo.bbs", Bytes{7, 8, 9});
  DosFile g;
  ASSERT_TRUE(assignFile(g, name("ECHO.BBS")));
  ASSERT_TRUE(openOrCreateFile(g, 1));
  const std::uint8_t one = 1;
  ASSERT_TRUE(seekFile(g, 3));
  ASSERT_TRUE(writeRecords(g, &one, 1));
  ASSERT_TRUE(closeFile(g));
  EXPECT_EQ(readBytes(dir / "echo.bbs"), (Bytes{7, 8, 9, 1}));
  EXPECT_FALSE(fs::exists(dir / "ECHO.BBS"));

  // A file without any write bit is refused like any open for writing.
  fs::permissions(dir / "echo.bbs", fs::perms::owner_read);
  EXPECT_FALSE(openOrCreateFile(g, 1));
  EXPECT_EQ(lastFileError, 5);
}

// Runs the body with the current directory set to `to`.
template <typename Body>
void inDirectory(const fs::path& to, Body body) {
  const fs::path old = fs::current_path();
  fs::current_path(to);
  body();
  fs::current_path(old);
}

TEST_F(DosFileTest, UniqueFileName) {
  inDirectory(dir.path(), [&] {
    const Text n = uniqueFileName("");
    ASSERT_FALSE(n.empty());
    EXPECT_EQ(n.find('\\'), Text::npos);
    EXPECT_EQ(n.find('/'), Text::npos);
    EXPECT_FALSE(fs::exists(dir.path() / n.str()));  // free, and nothing left behind
    EXPECT_TRUE(fs::is_empty(dir.path()));
    // The caller then creates it exclusively.
    DosFile f;
    ASSERT_TRUE(assignFile(f, n));
    ASSERT_TRUE(createNewFile(f, 1));
    ASSERT_TRUE(closeFile(f));
    EXPECT_TRUE(fs::exists(dir.path() / n.str()));
  });

  const Text inDir = uniqueFileName(Text(dir.path().string()));
  ASSERT_FALSE(inDir.empty());
  EXPECT_EQ(inDir.substr(0, dir.path().string().size() + 1), Text(dir.path().string() + "\\"));
  EXPECT_NE(uniqueFileName(Text(dir.path().string())), inDir);

  EXPECT_TRUE(uniqueFileName(name("no/such/dir")).empty());
}

TEST_F(DosFileTest, EnsureDirectory) {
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

// --- Faults injected through the platform seam ---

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

TEST_F(DosFileTest, OnlyAConflictRefusingAnOpenIsTriedAgain) {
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

TEST_F(DosFileTest, ReadAndWriteFaults) {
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

TEST_F(DosFileTest, LockWaitRetriesOnlyLockViolations) {
  writeBytes(dir / "lock.dat", Bytes{});
  DosFile f;
  ASSERT_TRUE(assignFile(f, name("lock.dat")));
  ASSERT_TRUE(resetFile(f, 1));
  {
    FaultPlatform os;
    os.capSleeps(0);
    os.refuseLocks(kAlways);  // held for good
    ScopedPlatform scope(os);
    EXPECT_EQ(lockRegionWait(f, 0, 1), 33);
    EXPECT_EQ(os.counts().locks, fileRetryCount);
    EXPECT_EQ(os.sleeps(), std::vector<std::int32_t>(fileRetryCount, lockRetryDelayMs));
  }
  {
    FaultPlatform os;
    os.capSleeps(0);
    os.refuseLocks(3);
    ScopedPlatform scope(os);
    EXPECT_EQ(lockRegionWait(f, 0, 1), 0);
    EXPECT_EQ(os.counts().locks, 4);
    EXPECT_EQ(os.sleeps().size(), 3u);
    EXPECT_EQ(unlockRegion(f, 0, 1), 0);
  }
  {
    // No lock of either kind: a refusal, and a permanent one.
    FaultPlatform os;
    os.capSleeps(0);
    os.refuseLocks(kAlways, dos::kInvalidFunction);
    os.refuseProcessLocks(kAlways, dos::kInvalidFunction);
    ScopedPlatform scope(os);
    EXPECT_EQ(lockRegion(f, 0, 1), dos::kInvalidFunction);
    EXPECT_EQ(lockRegionWait(f, 0, 1), dos::kInvalidFunction);
    EXPECT_TRUE(os.sleeps().empty());
    EXPECT_EQ(unlockRegion(f, 0, 1), 0);  // nothing held, nothing to release
  }
  {
    FaultPlatform os;
    os.capSleeps(0);
    os.refuseLocks(kAlways, dos::kInvalidHandle);  // not retried
    ScopedPlatform scope(os);
    EXPECT_EQ(lockRegionWait(f, 0, 1), 6);
    EXPECT_EQ(os.counts().locks, 1);
  }
  ASSERT_TRUE(closeFile(f));
  EXPECT_EQ(lockRegion(f, 0, 1), 6);  // no handle
}

TEST_F(DosFileTest, CommitThatFailsIsAFailedStep) {
  DosFile f;
  ASSERT_TRUE(assignFile(f, name("commit.dat")));
  ASSERT_TRUE(rewriteFile(f, 1));
  const std::uint8_t one = 1;
  ASSERT_TRUE(writeRecords(f, &one, 1));
  EXPECT_TRUE(commitFile(f));
  EXPECT_EQ(lastFileError, 0);
  {
    FaultPlatform os;
    os.failSyncs(1, testing::kIoErrorCode);
    ScopedPlatform scope(os);
    EXPECT_FALSE(commitFile(f));
    EXPECT_EQ(lastFileError, testing::kIoErrorCode);
  }
  ASSERT_TRUE(closeFile(f));
  EXPECT_FALSE(commitFile(f));
  EXPECT_EQ(lastFileError, dos::kFileNotOpen);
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

// What the system really answers, as the file layer reports it.
TEST_F(DosFileTest, RefusalsOfTheSystemGiveTheirDosCodes) {
  writeBytes(dir / "plain", Bytes{1});
  struct Case {
    const char* what;
    std::string name;
    OpenKind kind;
    std::uint16_t code;
  } cases[] = {
      {"a missing file", "missing.dat", OpenKind::kReadOnly, dos::kFileNotFound},
      {"a file used as a directory", "plain/x.dat", OpenKind::kReadOnly, dos::kPathNotFound},
      {"an existing name made anew", "plain", OpenKind::kCreateNew, dos::kFileExists},
      {"a directory opened as a file", "", OpenKind::kReadOnly, dos::kAccessDenied},
  };
  for (const Case& c : cases) {
    DosFile f;
    ASSERT_TRUE(assignFile(f, Text((dir.path() / c.name).string())));
    EXPECT_FALSE(openFile(f, 1, c.kind)) << c.what;
    EXPECT_EQ(lastFileError, c.code) << c.what;
  }
  // Out of descriptors: 4, once the process may open no more.
  const std::string path = dir / "plain";
  EXPECT_EQ(testing::runInChild([&] {
              const rlimit few{16, 16};
              if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return 1;
              std::vector<DosFile> files(32);
              for (DosFile& f : files) {
                if (!assignFile(f, Text(path))) return 2;
                if (!openFile(f, 1, OpenKind::kReadOnly)) return lastFileError == 4 ? 0 : 3;
              }
              return 4;
            }),
            0);
}

// Errors no test can make the system give: a failing device, and errnos the
// table does not know, are never taken for a refused permission.
TEST(ErrnoTable, FaultsAreNotRefusals) {
  for (int err : {EIO, EXDEV, ENOMEM, EOVERFLOW}) {
    EXPECT_EQ(dosCodeOfErrno(err), dos::kGeneralFailure) << err;
  }
  for (int err : {ENOSPC, EDQUOT, EFBIG}) EXPECT_EQ(dosCodeOfErrno(err), dos::kWriteFault) << err;
}

}  // namespace
}  // namespace zeltrak

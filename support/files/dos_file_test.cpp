// The file object on real files: records sized at open, the kinds of open and
// what each refuses, the commit, and the codes the system's refusals give.
#include "support/files/dos_file.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// A read at a byte position, as a repair copies bytes aside through the file
// it holds locked, neither needs nor moves the record position.
TEST_F(DosFileTest, ByteReadLeavesTheRecordPosition) {
  writeBytes(dir / "rec.dat", Bytes{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3});
  DosFile f;
  ASSERT_TRUE(assignFile(f, name("rec.dat")));
  ASSERT_TRUE(resetFile(f, 4));
  ASSERT_TRUE(seekFile(f, 2));
  std::uint8_t buf[8] = {};
  std::size_t got = 0;
  ASSERT_TRUE(readBytesAt(f, 3, buf, 8, got));
  EXPECT_EQ(got, 8u);
  EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + 8), (Bytes{1, 2, 2, 2, 2, 3, 3, 3}));
  ASSERT_TRUE(readBytesAt(f, 10, buf, 8, got));
  EXPECT_EQ(got, 2u);  // short at the end: success
  std::int64_t at = 0;
  ASSERT_TRUE(filePos(f, at));
  EXPECT_EQ(at, 2);
  EXPECT_FALSE(readBytesAt(f, -1, buf, 1, got));
  ASSERT_TRUE(closeFile(f));
  EXPECT_FALSE(readBytesAt(f, 0, buf, 1, got));
  EXPECT_EQ(lastFileError, dos::kFileNotOpen);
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

// --- Exclusive creation, and an open that never truncates ---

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

// --- Faults injected through the platform seam ---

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

// A directory is committed through a descriptor of its own, and a failed
// commit is a failed step like a file's.
TEST_F(DosFileTest, DirectoryCommitIsASync) {
  {
    FaultPlatform os;
    ScopedPlatform scope(os);
    EXPECT_TRUE(commitDirectory(Text(dir.path().string())));
    EXPECT_EQ(os.counts().syncs, 1);
    os.failSyncs(1, testing::kIoErrorCode);
    EXPECT_FALSE(commitDirectory(Text(dir.path().string())));
    EXPECT_EQ(lastFileError, testing::kIoErrorCode);
  }
  EXPECT_FALSE(commitDirectory(name("missing")));
  EXPECT_EQ(lastFileError, dos::kFileNotFound);
}

// What the system really answers, as the file layer reports it.
TEST_F(DosFileTest, RefusalsOfTheSystemGiveTheirDosCodes) {
  writeBytes(dir / "plain", Bytes{1});
  writeBytes(dir / "readonly", Bytes{1});
  ASSERT_EQ(::chmod((dir / "readonly").c_str(), 0444), 0);
  // The code, and beside it the reason a sysop is told.
  struct Case {
    const char* what;
    std::string name;
    OpenKind kind;
    std::uint16_t code;
    int error;
  } cases[] = {
      {"a missing file", "missing.dat", OpenKind::kReadOnly, dos::kFileNotFound, ENOENT},
      {"a file used as a directory", "plain/x.dat", OpenKind::kReadOnly, dos::kPathNotFound,
       ENOTDIR},
      {"an existing name made anew", "plain", OpenKind::kCreateNew, dos::kFileExists, EEXIST},
      {"a directory opened as a file", "", OpenKind::kReadOnly, dos::kAccessDenied, EISDIR},
      {"a read-only file opened to write", "readonly", OpenKind::kReadWrite, dos::kAccessDenied,
       EACCES},
  };
  for (const Case& c : cases) {
    DosFile f;
    ASSERT_TRUE(assignFile(f, Text((dir.path() / c.name).string())));
    setLastSystemError(0);
    EXPECT_FALSE(openFile(f, 1, c.kind)) << c.what;
    EXPECT_EQ(lastFileError, c.code) << c.what;
    EXPECT_EQ(lastSystemError(), c.error) << c.what;
  }
  // A success after a failure leaves its reason for the caller to read.
  DosFile ok;
  ASSERT_TRUE(assignFile(ok, Text(dir / "plain")));
  EXPECT_TRUE(openFile(ok, 1, OpenKind::kReadOnly));
  EXPECT_TRUE(closeFile(ok));
  EXPECT_EQ(lastSystemError(), EACCES);
  EXPECT_EQ(systemErrorText(EACCES), "Permission denied");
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

// The kernel's refusal of a file the user may not read, and refusals the
// fault platform makes as the system would: one DOS code, 5, for reasons the
// sysop must tell apart.
TEST_F(DosFileTest, ReasonOfARefusalIsTheSystemsOwn) {
  writeBytes(dir / "secret", Bytes{1});
  ASSERT_EQ(::chmod((dir / "secret").c_str(), 0600), 0);
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() == 0 && nobody != nullptr) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const Text secret(dir / "secret");
    EXPECT_EQ(testing::runInChild([&] {
                if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) return 1;
                DosFile f;
                if (!assignFile(f, secret) || openFile(f, 1, OpenKind::kReadOnly)) return 2;
                if (lastFileError != dos::kAccessDenied) return 3;
                return lastSystemError() == EACCES ? 0 : 4;
              }),
              0);
  }

  FaultPlatform faults;
  ScopedPlatform scoped(faults);
  faults.refuseOpensWith("plain", EROFS, 1);
  faults.refuseOpensWith("plain", EACCES, 1);
  writeBytes(dir / "plain", Bytes{1});
  for (const int error : {EROFS, EACCES}) {
    DosFile f;
    ASSERT_TRUE(assignFile(f, name("plain")));
    EXPECT_FALSE(openFile(f, 1, OpenKind::kReadWrite));
    EXPECT_EQ(lastFileError, dos::kAccessDenied);
    EXPECT_EQ(lastSystemError(), error);
  }
  EXPECT_EQ(systemErrorText(EROFS), "Read-only file system");

  // A read that fails with EIO and a write that fails for want of room both
  // read as their call's code; the reason tells which.
  DosFile f;
  ASSERT_TRUE(assignFile(f, name("plain")));
  ASSERT_TRUE(openFile(f, 1, OpenKind::kReadWrite));
  faults.failReads({.code = dosCodeOfFailure(FailedCall::kRead, EIO), .times = 1, .error = EIO});
  std::uint8_t b[1];
  std::size_t got = 0;
  EXPECT_FALSE(readRecords(f, b, 1, got));
  EXPECT_EQ(lastSystemError(), EIO);
  faults.arm(1, testing::kEnospc);
  EXPECT_FALSE(writeRecords(f, b, 1));
  EXPECT_EQ(lastFileError, dos::kWriteFault);
  EXPECT_EQ(lastSystemError(), ENOSPC);
  EXPECT_TRUE(closeFile(f));
}

}  // namespace
}  // namespace zeltrak

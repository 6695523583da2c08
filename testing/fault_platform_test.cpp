#include "testing/fault_platform.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/files/dos_file.h"
#include "testing/small_fs.h"
#include "testing/temp_dir.h"

namespace zeltrak::testing {
namespace {

// Each step is one platform call on a file of the temp dir.
struct Step {
  const char* what;
  bool mutates;
  std::function<void(Platform&, const TempDir&)> run;
};

void openAs(Platform& p, const std::string& path, OpenKind k) {
  int fd = -1;
  if (p.open(path, k, fd) == 0) (void)p.close(fd);
}

std::vector<Step> steps() {
  return {
      {"open read-only", false, [](Platform& p, const TempDir& d) { openAs(p, d / "a", OpenKind::kReadOnly); }},
      {"open read-write", true, [](Platform& p, const TempDir& d) { openAs(p, d / "a", OpenKind::kReadWrite); }},
      {"open create", true, [](Platform& p, const TempDir& d) { openAs(p, d / "b", OpenKind::kCreate); }},
      {"open create-new", true, [](Platform& p, const TempDir& d) { openAs(p, d / "c", OpenKind::kCreateNew); }},
      {"open always", true, [](Platform& p, const TempDir& d) { openAs(p, d / "a", OpenKind::kOpenAlways); }},
      {"read, size, lock, unlock", false,
       [](Platform& p, const TempDir& d) {
         int fd = -1;
         ASSERT_EQ(posixPlatform().open(d / "a", OpenKind::kReadWrite, fd), 0);
         char buf[4];
         std::size_t got = 0;
         std::int64_t size = 0;
         EXPECT_EQ(p.readAt(fd, 0, buf, 4, got), 0);
         EXPECT_EQ(p.size(fd, size), 0);
         EXPECT_EQ(p.lock(fd, 0, 1), 0);
         EXPECT_EQ(p.unlock(fd, 0, 1), 0);
         (void)posixPlatform().close(fd);
       }},
      {"write", true,
       [](Platform& p, const TempDir& d) {
         int fd = -1;
         ASSERT_EQ(posixPlatform().open(d / "a", OpenKind::kReadWrite, fd), 0);
         (void)p.writeAt(fd, 0, "wxyz", 4);
         (void)posixPlatform().close(fd);
       }},
      {"truncate", true,
       [](Platform& p, const TempDir& d) {
         int fd = -1;
         ASSERT_EQ(posixPlatform().open(d / "a", OpenKind::kReadWrite, fd), 0);
         (void)p.truncate(fd, 2);
         (void)posixPlatform().close(fd);
       }},
      {"sync", true,
       [](Platform& p, const TempDir& d) {
         int fd = -1;
         ASSERT_EQ(posixPlatform().open(d / "a", OpenKind::kReadWrite, fd), 0);
         (void)p.sync(fd);
         (void)posixPlatform().close(fd);
       }},
      {"make directory", true, [](Platform& p, const TempDir& d) { (void)p.makeDirectory(d / "sub"); }},
      {"remove", true, [](Platform& p, const TempDir& d) { (void)p.remove(d / "b"); }},
      {"stat, list", false,
       [](Platform& p, const TempDir& d) {
         (void)p.stat(d / "a");
         (void)p.listDirectory(d.path().string());
       }},
  };
}

TEST(FaultPlatform, CountsExactlyTheCallsThatMayChangeTheDisk) {
  TempDir dir;
  writeBytes(dir / "a", Bytes{1, 2, 3, 4});
  FaultPlatform fp;
  for (const Step& s : steps()) {
    const std::size_t before = fp.mutatingCalls();
    s.run(fp, dir);
    EXPECT_EQ(fp.mutatingCalls() - before, s.mutates ? 1u : 0u) << s.what;
  }
  fp.reset();
  EXPECT_EQ(fp.mutatingCalls(), 0u);
}

// The record a power cut is replayed from: every change under the directory,
// in order, as made; a refused call or one elsewhere is not there.
TEST(FaultPlatform, RecordsTheChangesMadeUnderADirectory) {
  TempDir dir;
  TempDir elsewhere;
  writeBytes(dir / "old", Bytes{1, 2, 3});
  FaultPlatform fp;
  fp.skipSyncs(true);
  fp.recordDisk(dir.path().string());
  int fd = -1;
  ASSERT_EQ(fp.open(dir / "old", OpenKind::kOpenAlways, fd), 0);  // there already: nothing
  EXPECT_EQ(fp.writeAt(fd, 1, "xy", 2), 0);
  EXPECT_EQ(fp.truncate(fd, 2), 0);
  EXPECT_EQ(fp.sync(fd), 0);
  fp.failSyncs(1);
  EXPECT_NE(fp.sync(fd), 0);
  EXPECT_EQ(fp.close(fd), 0);
  ASSERT_EQ(fp.open(dir / "new", OpenKind::kOpenAlways, fd), 0);
  EXPECT_EQ(fp.close(fd), 0);
  ASSERT_EQ(fp.open(dir / "old", OpenKind::kCreate, fd), 0);
  EXPECT_EQ(fp.close(fd), 0);
  EXPECT_EQ(fp.remove(dir / "new"), 0);
  ASSERT_EQ(fp.open(elsewhere / "x", OpenKind::kCreate, fd), 0);
  EXPECT_EQ(fp.writeAt(fd, 0, "z", 1), 0);
  EXPECT_EQ(fp.close(fd), 0);
  using K = DiskEvent::Kind;
  const std::vector<DiskEvent> want = {
      {K::kWrite, dir / "old", 1, Bytes{'x', 'y'}}, {K::kTruncate, dir / "old", 2, {}},
      {K::kSync, dir / "old", 0, {}},               {K::kCreate, dir / "new", 0, {}},
      {K::kCreate, dir / "old", 0, {}},             {K::kRemove, dir / "new", 0, {}},
  };
  EXPECT_EQ(fp.diskEvents(), want);
  fp.recordDisk("");
  ASSERT_EQ(fp.open(dir / "old", OpenKind::kCreate, fd), 0);
  EXPECT_EQ(fp.close(fd), 0);
  EXPECT_TRUE(fp.diskEvents().empty());
}

TEST(FaultPlatform, ArmedFailureTakesOnlyTheNthCallAndDoesNothing) {
  TempDir dir;
  writeBytes(dir / "f", Bytes{0, 0, 0, 0});
  FaultPlatform fp;
  int fd = -1;
  ASSERT_EQ(fp.open(dir / "f", OpenKind::kReadWrite, fd), 0);  // call 1, before arming
  fp.arm(2, kEnospc);
  EXPECT_EQ(fp.writeAt(fd, 0, "a", 1), 0);                  // 1st from now
  EXPECT_FALSE(fp.injected());
  EXPECT_EQ(fp.writeAt(fd, 1, "b", 1), kDiskFullCode);      // 2nd: refused
  ASSERT_TRUE(fp.injected());
  EXPECT_EQ(fp.injected()->fault.error, ENOSPC);
  EXPECT_EQ(fp.injected()->path, dir / "f");
  EXPECT_EQ(fp.writeAt(fd, 2, "c", 1), 0);                  // and only it
  EXPECT_EQ(fp.close(fd), 0);
  EXPECT_EQ(readBytes(dir / "f"), (Bytes{'a', 0, 'c', 0}));

  // Any mutating kind can be the one: an open that would create.
  fp.arm(1, failsWith(EACCES, "EACCES"));
  EXPECT_EQ(fp.open(dir / "new", OpenKind::kCreate, fd), dos::kAccessDenied);
  EXPECT_EQ(fd, -1);
  EXPECT_FALSE(std::filesystem::exists(dir / "new"));
}

// EIO and ENOSPC are two faults: each call fails with the errno armed, and the
// errno table makes of it the code the system's own failure would give. Where
// the codes agree (a write, a commit), the platform still tells which it was.
TEST(FaultPlatform, EioAndEnospcReachTheFileLayerThroughTheErrnoTable) {
  struct Call {
    const char* what;
    FailedCall kind;
    std::uint16_t eio, enospc;  // the codes the file layer sees
    std::function<std::uint16_t(Platform&, const TempDir&, int fd)> run;
  };
  const Call calls[] = {
      {"write", FailedCall::kWrite, dos::kWriteFault, dos::kWriteFault,
       [](Platform& p, const TempDir&, int fd) { return p.writeAt(fd, 0, "w", 1); }},
      {"truncate", FailedCall::kTruncate, dos::kWriteFault, dos::kWriteFault,
       [](Platform& p, const TempDir&, int fd) { return p.truncate(fd, 0); }},
      {"sync", FailedCall::kSync, dos::kWriteFault, dos::kWriteFault,
       [](Platform& p, const TempDir&, int fd) { return p.sync(fd); }},
      {"create", FailedCall::kOther, dos::kGeneralFailure, dos::kWriteFault,
       [](Platform& p, const TempDir& d, int) {
         int fd = -1;
         return p.open(d / "new", OpenKind::kCreate, fd);
       }},
      {"remove", FailedCall::kOther, dos::kGeneralFailure, dos::kWriteFault,
       [](Platform& p, const TempDir& d, int) { return p.remove(d / "f"); }},
      {"make directory", FailedCall::kOther, dos::kGeneralFailure, dos::kWriteFault,
       [](Platform& p, const TempDir& d, int) { return p.makeDirectory(d / "sub"); }},
  };
  EXPECT_EQ(kIoErrorCode, dos::kWriteFault);
  EXPECT_EQ(kDiskFullCode, dos::kWriteFault);
  for (const Call& c : calls) {
    for (const Fault& f : {kEio, kEnospc}) {
      SCOPED_TRACE(std::string(c.what) + ", " + f.name);
      TempDir dir;
      writeBytes(dir / "f", Bytes{1, 2});
      FaultPlatform fp;
      int fd = -1;
      ASSERT_EQ(posixPlatform().open(dir / "f", OpenKind::kReadWrite, fd), 0);
      fp.arm(1, f);
      const std::uint16_t code = c.run(fp, dir, fd);
      EXPECT_EQ(code, f.error == EIO ? c.eio : c.enospc);
      EXPECT_EQ(code, dosCodeOfFailure(c.kind, f.error));
      ASSERT_TRUE(fp.injected());
      EXPECT_EQ(fp.injected()->fault.error, f.error);
      EXPECT_EQ(fp.injected()->call, c.kind);
      EXPECT_EQ(fp.injected()->code, code);
      // The call was not made.
      EXPECT_EQ(readBytes(dir / "f"), (Bytes{1, 2}));
      EXPECT_FALSE(std::filesystem::exists(dir / "new"));
      EXPECT_FALSE(std::filesystem::exists(dir / "sub"));
      (void)posixPlatform().close(fd);
    }
  }

  // Through the file layer, as the formats meet it.
  for (const Fault& f : {kEio, kEnospc}) {
    TempDir dir;
    FaultPlatform fp;
    ScopedPlatform scoped(fp);
    DosFile file;
    ASSERT_TRUE(assignFile(file, Text(dir / "g")));
    ASSERT_TRUE(rewriteFile(file, 1));
    fp.arm(1, f);
    EXPECT_FALSE(writeRecords(file, "x", 1));
    EXPECT_EQ(lastFileError, f.error == EIO ? kIoErrorCode : kDiskFullCode) << f.name;
    EXPECT_TRUE(closeFile(file));
  }
}

TEST(FaultPlatform, ArmedExitEndsTheChildJustBeforeTheCall) {
  TempDir dir;
  for (std::size_t n = 1; n <= 4; ++n) {
    const std::string path = dir / ("f" + std::to_string(n));
    const int code = runInChild([&] {
      FaultPlatform fp;
      ScopedPlatform scoped(fp);
      fp.arm(n, kStopBefore);
      // Through the file layer, as the formats run: create, then three writes.
      DosFile f;
      if (!assignFile(f, Text(path)) || !rewriteFile(f, 1)) return 1;
      for (char c : std::string("xyz")) {
        if (!writeRecords(f, &c, 1)) return 2;
      }
      return 0;
    });
    EXPECT_EQ(code, kCrashExitCode) << n;
    if (n == 1) {
      EXPECT_FALSE(std::filesystem::exists(path));
    } else {
      const std::string written = std::string("xyz").substr(0, n - 2);
      EXPECT_EQ(readBytes(path), Bytes(written.begin(), written.end())) << n;
    }
  }
}

TEST(FaultPlatform, PartialWriteLeavesTheFirstHalf) {
  struct Case {
    std::size_t length, kept;
  } cases[] = {{10, 5}, {3, 1}, {2, 1}, {1, 0}};
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir / ("p" + std::to_string(c.length));
    writeBytes(path, {});
    const int code = runInChild([&] {
      FaultPlatform fp;
      int fd = -1;
      if (fp.open(path, OpenKind::kReadOnly, fd) != 0) return 1;  // not counted
      (void)fp.close(fd);
      if (posixPlatform().open(path, OpenKind::kReadWrite, fd) != 0) return 1;
      fp.arm(1, kHalfWrite, 7);
      const std::string data(c.length, 'q');
      (void)fp.writeAt(fd, 0, data.data(), data.size());
      return 0;
    });
    EXPECT_EQ(code, 7) << c.length;
    EXPECT_EQ(readBytes(path), Bytes(c.kept, 'q')) << c.length;
  }
  // On a call that is not a write it stops before it.
  const int code = runInChild([&] {
    FaultPlatform fp;
    fp.arm(1, kHalfWrite);
    (void)fp.makeDirectory(dir / "never");
    return 0;
  });
  EXPECT_EQ(code, kCrashExitCode);
  EXPECT_FALSE(std::filesystem::exists(dir / "never"));
}

TEST(RunInChild, GivesTheExitCodeOrTheSignal) {
  EXPECT_EQ(runInChild([] { return 0; }), 0);
  EXPECT_EQ(runInChild([] { return 42; }), 42);
  EXPECT_EQ(runInChild([]() -> int { ::raise(SIGKILL); return 0; }), 128 + SIGKILL);
  // The parent's state is the child's own copy.
  int touched = 0;
  EXPECT_EQ(runInChild([&] { touched = 1; return touched; }), 1);
  EXPECT_EQ(touched, 0);
}

TEST(FaultPlatform, ScriptedOpenAndLockRefusals) {
  TempDir dir;
  writeBytes(dir / "AREA.JHR", Bytes{1});
  writeBytes(dir / "AREA.JDT", Bytes{1});
  FaultPlatform fp;
  fp.refuseOpens(".JHR", dos::kAccessDenied, 2);
  fp.refuseOpens(".JDT", dos::kFileNotFound, kAlways, OpenKind::kReadWrite);
  int fd = -1;
  EXPECT_EQ(fp.open(dir / "AREA.JHR", OpenKind::kReadOnly, fd), dos::kAccessDenied);
  EXPECT_EQ(fp.open(dir / "AREA.JHR", OpenKind::kReadWrite, fd), dos::kAccessDenied);
  ASSERT_EQ(fp.open(dir / "AREA.JHR", OpenKind::kReadWrite, fd), 0);  // the third gets through
  EXPECT_EQ(fp.pathOf(fd), dir / "AREA.JHR");

  fp.refuseLocks(2);
  EXPECT_EQ(fp.lock(fd, 0, 1), dos::kLockViolation);
  EXPECT_EQ(fp.lock(fd, 0, 1), dos::kLockViolation);
  EXPECT_EQ(fp.lock(fd, 0, 1), 0);
  fp.refuseUnlocks(1);
  EXPECT_EQ(fp.unlock(fd, 0, 1), dos::kAccessDenied);
  EXPECT_EQ(fp.lock(fd, 0, 1), 0);  // the region was released all the same
  EXPECT_EQ(fp.unlock(fd, 0, 1), 0);
  EXPECT_EQ(fp.counts().locks, 4);
  EXPECT_EQ(fp.close(fd), 0);

  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(fp.open(dir / "AREA.JDT", OpenKind::kReadWrite, fd), dos::kFileNotFound);
  }
  ASSERT_EQ(fp.open(dir / "AREA.JDT", OpenKind::kReadOnly, fd), 0);  // another kind
  EXPECT_EQ(fp.close(fd), 0);
  EXPECT_EQ(fp.counts().opens, 7);
}

TEST(FaultPlatform, ScriptedShortWriteAndFailingReads) {
  TempDir dir;
  writeBytes(dir / "base.sqd", Bytes(8, 0));
  writeBytes(dir / "base.sqi", Bytes(8, 0));
  FaultPlatform fp;
  int sqd = -1, sqi = -1;
  ASSERT_EQ(fp.open(dir / "base.sqd", OpenKind::kReadWrite, sqd), 0);
  ASSERT_EQ(fp.open(dir / "base.sqi", OpenKind::kReadWrite, sqi), 0);
  // The second write of 4 bytes to the index keeps 3 of them, then fails.
  fp.failWrites({.match = [](const std::string& p, std::int64_t, std::size_t n) {
                   return p.ends_with(".sqi") && n == 4;
                 },
                 .keep = 3,
                 .skip = 1});
  EXPECT_EQ(fp.writeAt(sqd, 0, "DDDD", 4), 0);
  EXPECT_EQ(fp.writeAt(sqi, 0, "AAAA", 4), 0);
  EXPECT_EQ(fp.writeAt(sqi, 4, "BBBB", 4), dos::kWriteFault);
  EXPECT_EQ(fp.writeAt(sqi, 4, "CCCC", 4), 0);  // once only
  EXPECT_EQ(readBytes(dir / "base.sqi"), (Bytes{'A', 'A', 'A', 'A', 'C', 'C', 'C', 'C'}));
  fp.failWrites({.keep = 3});
  EXPECT_EQ(fp.writeAt(sqd, 4, "EEEE", 4), dos::kWriteFault);
  EXPECT_EQ(readBytes(dir / "base.sqd"), (Bytes{'D', 'D', 'D', 'D', 'E', 'E', 'E', 0}));

  fp.failReads({.match = [](const std::string&, std::int64_t pos, std::size_t) { return pos == 4; },
                .code = 30});
  char buf[4];
  std::size_t got = 9;
  EXPECT_EQ(fp.readAt(sqi, 0, buf, 4, got), 0);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(fp.readAt(sqi, 4, buf, 4, got), 30);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(fp.readAt(sqi, 4, buf, 4, got), 30);  // for good unless told otherwise
  EXPECT_EQ(fp.close(sqd), 0);
  EXPECT_EQ(fp.close(sqi), 0);
}

TEST(FaultPlatform, ClockSleepsAndSyncs) {
  FaultPlatform fp;
  const LocalClock t{1999, 12, 31, 23, 59, 58, 99};
  fp.setClock(t);
  EXPECT_EQ(fp.localNow().year, 1999);
  EXPECT_EQ(fp.localNow().hundredths, 99);
  fp.clearClock();
  EXPECT_GE(fp.localNow().year, 2000);

  int meanwhile = 0;
  fp.onSleep = [&] { ++meanwhile; };
  fp.capSleeps(0);
  fp.sleepMs(100000);  // would hang the test if it slept
  fp.sleepMs(5);
  EXPECT_EQ(fp.sleeps(), (std::vector<std::int32_t>{100000, 5}));
  EXPECT_EQ(meanwhile, 2);

  TempDir dir;
  writeBytes(dir / "s", Bytes{1});
  int fd = -1;
  ASSERT_EQ(fp.open(dir / "s", OpenKind::kReadWrite, fd), 0);
  fp.failSyncs(1, kIoErrorCode);
  EXPECT_EQ(fp.sync(fd), kIoErrorCode);
  EXPECT_EQ(fp.sync(fd), 0);
  fp.skipSyncs(true);
  EXPECT_EQ(fp.sync(-1), 0);  // not made, so no bad handle either
  EXPECT_EQ(fp.counts().syncs, 3);
  EXPECT_EQ(fp.close(fd), 0);
}

TEST(SmallFs, FillsUpForReal) {
  SmallFs disk(64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  DosFile f;
  ASSERT_TRUE(assignFile(f, Text(disk / "fill")));
  ASSERT_TRUE(rewriteFile(f, 1));
  const std::vector<char> block(4096, 'x');
  int blocks = 0;
  while (writeRecords(f, block.data(), block.size())) ++blocks;
  EXPECT_EQ(lastFileError, kDiskFullCode);
  EXPECT_LT(blocks, 17);
  EXPECT_TRUE(closeFile(f));
}

}  // namespace
}  // namespace zeltrak::testing

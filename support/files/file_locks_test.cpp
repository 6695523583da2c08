// Region locks between real processes and between handles of one process,
// and the tries of a lock wait.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/files/dos_file.h"
#include "testing/fault_platform.h"
#include "support/le.h"
#include "testing/temp_dir.h"

namespace zeltrak {
namespace {

using testing::TempDir;
using testing::writeBytes;

// A child process that runs `body` and reports back over pipes: the parent
// waits for "ready", then tells it to go on.
class Child {
 public:
  template <typename Body>
  explicit Child(Body body) {
    int up[2], down[2];
    if (::pipe(up) != 0 || ::pipe(down) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(up[0]);
      ::close(down[1]);
      up_ = up[1];
      down_ = down[0];
      ::_exit(body(*this));
    }
    ::close(up[1]);
    ::close(down[0]);
    up_ = up[0];
    down_ = down[1];
  }
  ~Child() {
    if (pid_ > 0) (void)exitCode();
    ::close(up_);
    ::close(down_);
  }

  // In the child.
  void ready() { (void)!::write(up_, "r", 1); }
  void waitForGo() {
    char c;
    (void)!::read(down_, &c, 1);
  }

  // In the parent.
  bool waitReady() {
    char c;
    return ::read(up_, &c, 1) == 1;
  }
  void go() { (void)!::write(down_, "g", 1); }
  int exitCode() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
  }

 private:
  pid_t pid_ = -1;
  int up_ = -1, down_ = -1;
};

bool openShared(DosFile& f, const std::string& path) {
  return assignFile(f, Text(path)) && resetFile(f, 1);
}

// A classic process-owned POSIX record lock, as other programs take them.
int posixLock(int fd, short type, off_t start, off_t len) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = len;
  return ::fcntl(fd, F_SETLK, &fl);
}

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override { writeBytes(path, {1, 2, 3, 4}); }
  TempDir dir;
  std::string path = dir / "echo.jhr";
};

TEST_F(LockTest, ByteHeldByAnotherProcessGives33) {
  Child child([&](Child& self) {
    DosFile f;
    if (!openShared(f, path) || lockRegion(f, 0, 1) != 0) return 1;
    self.ready();
    self.waitForGo();
    return 0;
  });
  ASSERT_TRUE(child.waitReady());
  DosFile f;
  ASSERT_TRUE(openShared(f, path));
  EXPECT_EQ(lockRegion(f, 0, 1), 33);
  EXPECT_EQ(lockRegion(f, 1, 1), 0);  // the next byte is free
  child.go();
  EXPECT_EQ(child.exitCode(), 0);
  EXPECT_EQ(lockRegion(f, 0, 1), 0);  // the lock went with the process
}

TEST_F(LockTest, WaitSucceedsOnceTheHolderReleases) {
  Child child([&](Child& self) {
    DosFile f;
    if (!openShared(f, path) || lockRegion(f, 0, 1) != 0) return 1;
    self.ready();
    ::usleep(300 * 1000);
    return unlockRegion(f, 0, 1) == 0 ? 0 : 2;  // and stays alive with the file open
  });
  ASSERT_TRUE(child.waitReady());
  DosFile f;
  ASSERT_TRUE(openShared(f, path));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(lockRegionWait(f, 0, 1), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(child.exitCode(), 0);
}

TEST_F(LockTest, TwoHandlesInOneProcessContend) {
  DosFile a, b;
  ASSERT_TRUE(openShared(a, path));
  ASSERT_TRUE(openShared(b, path));
  EXPECT_EQ(lockRegion(a, 0, 1), 0);
  EXPECT_EQ(lockRegion(b, 0, 1), 33);
  EXPECT_EQ(lockRegion(b, 406, 1), 0);  // beyond the end of the file
  EXPECT_EQ(lockRegion(a, 406, 1), 33);
  EXPECT_EQ(unlockRegion(a, 0, 1), 0);
  EXPECT_EQ(lockRegion(b, 0, 1), 0);
}

TEST_F(LockTest, ClosingAnotherDescriptorKeepsTheLock) {
  DosFile holder;
  ASSERT_TRUE(openShared(holder, path));
  ASSERT_EQ(lockRegion(holder, 0, 1), 0);
  {
    DosFile other;
    ASSERT_TRUE(openShared(other, path));
    ASSERT_TRUE(closeFile(other));
  }
  const int raw = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(raw, 0);
  ::close(raw);

  // Another process still finds the byte taken, by either kind of lock.
  Child child([&](Child&) {
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) return 10;
    if (posixLock(fd, F_WRLCK, 0, 1) == 0) return 1;
    DosFile f;
    if (!openShared(f, path)) return 11;
    return lockRegion(f, 0, 1) == 33 ? 0 : 2;
  });
  EXPECT_EQ(child.exitCode(), 0);
}

TEST_F(LockTest, ClassicPosixLocksOfOtherProgramsAreRespected) {
  Child child([&](Child& self) {
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0 || posixLock(fd, F_WRLCK, 406, 1) != 0) return 1;
    self.ready();
    self.waitForGo();
    return 0;
  });
  ASSERT_TRUE(child.waitReady());
  DosFile f;
  ASSERT_TRUE(openShared(f, path));
  EXPECT_EQ(lockRegion(f, 406, 1), 33);
  child.go();
  EXPECT_EQ(child.exitCode(), 0);
  EXPECT_EQ(lockRegion(f, 406, 1), 0);
}

// Several processes raise one counter under the lock: no update may be lost.
TEST_F(LockTest, ContendingProcessesLoseNoUpdate) {
  constexpr int kProcesses = 4;
  constexpr int kRounds = 200;
  writeBytes(path, {0, 0, 0, 0});
  std::vector<std::unique_ptr<Child>> children;
  for (int p = 0; p < kProcesses; ++p) {
    children.push_back(std::make_unique<Child>([&](Child&) {
      DosFile f;
      if (!openShared(f, path)) return 1;
      for (int i = 0; i < kRounds; ++i) {
        if (lockRegionWait(f, 0, 1) != 0) return 2;
        std::uint8_t b[4];
        std::size_t got = 0;
        if (!seekFile(f, 0) || !readRecords(f, b, 4, got) || got != 4) return 3;
        std::uint32_t n = getLe32(b) + 1;
        putLe32(b, n);
        if (!seekFile(f, 0) || !writeRecords(f, b, 4)) return 4;
        if (unlockRegion(f, 0, 1) != 0) return 5;
      }
      return closeFile(f) ? 0 : 6;
    }));
  }
  for (auto& c : children) EXPECT_EQ(c->exitCode(), 0);
  const auto bytes = testing::readBytes(path);
  ASSERT_EQ(bytes.size(), 4u);
  EXPECT_EQ(getLe32(bytes.data()), std::uint32_t{kProcesses * kRounds});
}

// The same through a program of another language, both ways round.
TEST_F(LockTest, PythonLockfExcludesUsAndIsExcluded) {
  if (std::system("python3 -c 'import fcntl' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  const std::string script =
      "import fcntl, os, sys, time\n"
      "fd = os.open(sys.argv[1], os.O_RDWR)\n"
      "if sys.argv[2] == 'hold':\n"
      "    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)\n"
      "    print('held', flush=True)\n"
      "    sys.stdin.read()\n"
      "else:\n"
      "    try:\n"
      "        fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)\n"
      "        sys.exit(0)\n"
      "    except OSError:\n"
      "        sys.exit(3)\n";
  const std::string scriptPath = dir / "peer.py";
  writeBytes(scriptPath, std::vector<std::uint8_t>(script.begin(), script.end()));

  // Python holds byte 0 until its standard input closes: we are refused.
  int toPeer[2], fromPeer[2];
  ASSERT_EQ(::pipe(toPeer), 0);
  ASSERT_EQ(::pipe(fromPeer), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(toPeer[0], 0);
    ::dup2(fromPeer[1], 1);
    ::close(toPeer[1]);
    ::close(fromPeer[0]);
    ::execlp("python3", "python3", scriptPath.c_str(), path.c_str(), "hold", nullptr);
    ::_exit(127);
  }
  ::close(toPeer[0]);
  ::close(fromPeer[1]);
  char line[8] = {};
  ASSERT_EQ(::read(fromPeer[0], line, 4), 4);
  DosFile f;
  ASSERT_TRUE(openShared(f, path));
  EXPECT_EQ(lockRegion(f, 0, 1), 33);
  ::close(toPeer[1]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(fromPeer[0]);
  EXPECT_EQ(lockRegion(f, 0, 1), 0);

  // We hold byte 0: Python is refused.
  const int rc = std::system(("python3 " + scriptPath + " " + path + " try </dev/null").c_str());
  EXPECT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 3);
  EXPECT_EQ(unlockRegion(f, 0, 1), 0);
  const int rc2 = std::system(("python3 " + scriptPath + " " + path + " try </dev/null").c_str());
  EXPECT_EQ(WEXITSTATUS(rc2), 0);
}

// A file system without open-file-description locks, as the file layer meets
// it through the platform: the classic process-owned lock takes their place.
TEST_F(LockTest, WithoutOpenFileLocksTheProcessLockGuardsTheFile) {
  testing::FaultPlatform noOfd;
  noOfd.refuseLocks(testing::kAlways, dos::kInvalidFunction);
  ScopedPlatform scope(noOfd);
  DosFile f;
  ASSERT_TRUE(openShared(f, path));
  ASSERT_EQ(lockRegion(f, 0, 1), 0);
  // Another program's classic lock on the same byte meets it.
  EXPECT_EQ(testing::runInChild([&] {
              const int fd = ::open(path.c_str(), O_RDWR);
              return posixLock(fd, F_WRLCK, 0, 1) == 0 ? 0 : 1;
            }),
            1);
  ASSERT_EQ(unlockRegion(f, 0, 1), 0);
  EXPECT_EQ(testing::runInChild([&] {
              const int fd = ::open(path.c_str(), O_RDWR);
              return posixLock(fd, F_WRLCK, 0, 1) == 0 ? 0 : 1;
            }),
            0);
  // The kind was found once for this file and kept.
  ASSERT_EQ(lockRegion(f, 0, 1), 0);
  ASSERT_EQ(unlockRegion(f, 0, 1), 0);
  EXPECT_EQ(noOfd.counts().locks, 1);
  EXPECT_EQ(noOfd.counts().processLocks, 2);

  // And a holder elsewhere is a conflict, tried again and reported as one.
  Child holder([&](Child& self) {
    const int fd = ::open(path.c_str(), O_RDWR);
    if (posixLock(fd, F_WRLCK, 0, 1) != 0) return 1;
    self.ready();
    self.waitForGo();
    return 0;
  });
  ASSERT_TRUE(holder.waitReady());
  noOfd.capSleeps(0);
  DosFile g;
  ASSERT_TRUE(openShared(g, path));
  EXPECT_EQ(lockRegionWait(g, 0, 1), 33);
  EXPECT_EQ(noOfd.sleeps().size(), static_cast<std::size_t>(fileRetryCount));
  holder.go();
  EXPECT_EQ(holder.exitCode(), 0);
}

TEST_F(LockTest, WithoutAnyLocksTheLockIsRefusedNotPretended) {
  testing::FaultPlatform noLocks;
  noLocks.refuseLocks(testing::kAlways, dos::kInvalidFunction);
  noLocks.refuseProcessLocks(testing::kAlways, dos::kInvalidFunction);
  ScopedPlatform scope(noLocks);
  DosFile f;
  ASSERT_TRUE(openShared(f, path));
  EXPECT_EQ(lockRegion(f, 0, 1), dos::kInvalidFunction);
  EXPECT_EQ(lockRegion(f, 0, 1), dos::kInvalidFunction);
  EXPECT_EQ(noLocks.counts().locks + noLocks.counts().processLocks, 2);  // probed once
  // A new open probes again: the name may now be on another file system.
  ASSERT_TRUE(openShared(f, path));
  EXPECT_EQ(lockRegion(f, 0, 1), dos::kInvalidFunction);
  EXPECT_EQ(noLocks.counts().locks, 2);
}

// The tries of a wait, counted at the platform seam.
class LockWaitTest : public ::testing::Test {
 protected:
  void SetUp() override { lastFileError = 0; }
  Text name(const std::string& rel) const { return Text(dir / rel); }
  TempDir dir;
};
using Bytes = std::vector<std::uint8_t>;
using testing::FaultPlatform;
using testing::kAlways;

TEST_F(LockWaitTest, LockWaitRetriesOnlyLockViolations) {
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

}  // namespace
}  // namespace zeltrak

// The POSIX platform's own promises: the errno table, and, in child processes,
// that a program started with standard descriptors closed never has a file of
// its opening given one of those numbers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/files/dos_file.h"
#include "testing/temp_dir.h"

namespace zeltrak {
namespace {

using testing::readBytes;
using testing::TempDir;
using testing::writeBytes;

constexpr OpenKind kKinds[] = {OpenKind::kReadOnly, OpenKind::kReadWrite, OpenKind::kCreate,
                               OpenKind::kCreateNew, OpenKind::kOpenAlways};

bool writes(OpenKind kind) {
  return kind != OpenKind::kReadOnly;
}

// The child: closes `closed`, opens one file of each kind through the file
// layer, writes its record, and prints on standard output and error the two
// ways the programs print (stdio, as zeltrak-dump does, and write(2), as the
// tracker's console does) while the files are open. Its exit code tells the
// first promise broken; it prints all the same, so that the files show where
// the prints went.
int childOpeningFiles(const TempDir& dir, const std::vector<int>& closed) {
  for (int fd : closed) ::close(fd);
  int broken = 0;
  const auto fails = [&](int code) {
    if (broken == 0) broken = code;
  };
  DosFile files[std::size(kKinds)];
  for (std::size_t k = 0; k < std::size(kKinds); ++k) {
    if (!assignFile(files[k], Text(dir / ("FILE" + std::to_string(k)))) ||
        !openFile(files[k], 1, kKinds[k])) {
      return 10;
    }
    if (files[k].descriptor() <= STDERR_FILENO) fails(11);
  }
  for (int fd : closed) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) fails(12);  // stays closed
  }
  for (std::size_t k = 0; k < std::size(kKinds); ++k) {
    if (writes(kKinds[k]) && !writeRecords(files[k], "record", 6)) fails(13);
  }
  std::printf("printed on standard output\n");
  std::fprintf(stderr, "printed on standard error\n");
  std::fflush(nullptr);
  (void)!::write(STDOUT_FILENO, "written to descriptor 1\n", 24);
  (void)!::write(STDERR_FILENO, "written to descriptor 2\n", 24);
  for (DosFile& f : files) {
    if (!closeFile(f)) fails(14);
  }
  return broken;
}

TEST(PosixPlatform, FilesNeverTakeAClosedStandardDescriptor) {
  const std::initializer_list<std::vector<int>> cases = {{0}, {1}, {2}, {1, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    SCOPED_TRACE(::testing::PrintToString(closed));
    TempDir dir;
    // The kinds that open an existing file find one.
    writeBytes(dir / "FILE0", {});
    writeBytes(dir / "FILE1", {});
    std::fflush(nullptr);  // nothing of ours is written twice by the child
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(childOpeningFiles(dir, closed));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (std::size_t k = 0; k < std::size(kKinds); ++k) {
      SCOPED_TRACE(k);
      const std::vector<std::uint8_t> bytes = readBytes(dir / ("FILE" + std::to_string(k)));
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), writes(kKinds[k]) ? "record" : "");
    }
  }
}

// The processors are those the program may run on, as a sysop's taskset or a
// unit's CPUAffinity leaves them: one of them, in a child tied to it.
TEST(PosixPlatform, ProcessorsAreThoseThisProgramMayRunOn) {
  const int all = posixPlatform().processors();
  EXPECT_GE(all, 1);
  EXPECT_LE(all, static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN)));
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(static_cast<std::size_t>(::sched_getcpu()), &one);
    if (::sched_setaffinity(0, sizeof one, &one) != 0) ::_exit(2);
    ::_exit(posixPlatform().processors() == 1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no process can be tied to one processor here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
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

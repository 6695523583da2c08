// The state file's write: at every step stopped (a power cut, a kill) or
// failed (EIO, a full disk), the file holds the old contents or the new,
// whole, and a failure before the rename leaves no file of its own behind.
#include "support/files/file_replace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "testing/fault_platform.h"
#include "testing/temp_dir.h"

namespace zeltrak {
namespace {

namespace fs = std::filesystem;
using testing::FaultPlatform;

std::string contents(const fs::path& p) {
  const testing::Bytes b = testing::readBytes(p);
  return std::string(b.begin(), b.end());
}

std::set<std::string> names(const fs::path& dir) {
  std::set<std::string> n;
  for (const auto& e : fs::directory_iterator(dir)) n.insert(e.path().filename().string());
  return n;
}

TEST(FileReplace, NewFileAndReplacedFile) {
  testing::TempDir dir;
  const Text name(dir / "state");
  ASSERT_EQ(replaceFileContents(name, "one\n"), 0);
  EXPECT_EQ(contents(dir / "state"), "one\n");
  ASSERT_EQ(replaceFileContents(name, "two, longer\n"), 0);
  EXPECT_EQ(contents(dir / "state"), "two, longer\n");
  ASSERT_EQ(replaceFileContents(name, "3\n"), 0);
  EXPECT_EQ(contents(dir / "state"), "3\n");
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"state"}));
  // The steps, in order: the new file made, written, put on the disk, renamed
  // over, and the directory put on the disk.
  FaultPlatform counting;
  {
    ScopedPlatform scoped(counting);
    ASSERT_EQ(replaceFileContents(name, "4\n"), 0);
  }
  EXPECT_EQ(counting.mutatingCalls(), 5u) << "create, write, sync, rename, the directory's sync";
  EXPECT_EQ(counting.counts().syncs, 2);
  EXPECT_EQ(counting.counts().renames, 1);
}

TEST(FileReplace, StoppedOrFailedAtEveryStep) {
  const testing::Fault faults[] = {testing::kStopBefore, testing::kHalfWrite, testing::kEio,
                                   testing::kEnospc};
  for (const testing::Fault& fault : faults) {
    for (std::size_t step = 1; step <= 6; ++step) {
      SCOPED_TRACE(std::string(fault.name) + " at step " + std::to_string(step));
      testing::TempDir dir;
      const Text name(dir / "state");
      ASSERT_EQ(replaceFileContents(name, "old contents\n"), 0);
      const int code = testing::runInChild([&] {
        FaultPlatform faulty;
        faulty.arm(step, fault);
        ScopedPlatform scoped(faulty);
        const std::uint16_t r = replaceFileContents(name, "new contents, longer\n");
        return r == 0 ? 0 : 1;
      });
      const std::string now = contents(dir / "state");
      EXPECT_TRUE(now == "old contents\n" || now == "new contents, longer\n") << now;
      if (fault.stops()) {
        EXPECT_TRUE(code == testing::kCrashExitCode || code == 0) << code;
      } else if (code == 1 && now == "old contents\n") {
        EXPECT_EQ(names(dir.path()), (std::set<std::string>{"state"})) << "a failed write leaves nothing";
      }
      if (code == 0) {
        EXPECT_EQ(now, "new contents, longer\n");
      }
    }
  }
}

TEST(FileReplace, CommitThatFailsIsAFailure) {
  testing::TempDir dir;
  const Text name(dir / "state");
  ASSERT_EQ(replaceFileContents(name, "old\n"), 0);
  FaultPlatform faulty;
  faulty.failSyncs(1);
  {
    ScopedPlatform scoped(faulty);
    EXPECT_NE(replaceFileContents(name, "new\n"), 0);
  }
  EXPECT_EQ(contents(dir / "state"), "old\n");
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"state"}));
  // A directory that is not there.
  EXPECT_NE(replaceFileContents(Text(dir / "no/state"), "x\n"), 0);
}

}  // namespace
}  // namespace zeltrak

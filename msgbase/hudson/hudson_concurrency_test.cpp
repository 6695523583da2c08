// Real processes sharing one base: each child saves into its own board while
// the others do the same, all through the lock byte at offset 406.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "hudson.h"
#include "hudson_test_util.h"

namespace zeltrak {
namespace {

using namespace hudson_test;

constexpr int kChildren = 8;
constexpr int kSavesEach = 100;
constexpr int kFirstBoard = 11;

std::string textFor(int board, int i) {
  return "board " + std::to_string(board) + " message " + std::to_string(i);
}

// Runs in the child: 0 when every save succeeded.
int saveMany(const TempDir& dir, int board, int startFd, int saves = kSavesEach) {
  // Lock waits are shortened (the pause, not the protocol), so the test runs
  // in seconds rather than in 100 ms steps.
  TestPlatform tp;
  tp.capSleeps(1);
  ScopedPlatform scoped(tp);
  char go = 0;
  if (::read(startFd, &go, 1) != 1) return 2;
  HudsonMessageBase base;
  base.setAreaPath(dir.area(board));
  // A lock kept from us (see below), or a base that another child has begun to
  // make and not finished within the shortened pauses, is tried again; what
  // the base holds in the end shows whether anyone's work was lost.
  MsgBaseStatus opened = 5;
  for (int attempt = 0; attempt < 100 && (opened == 5 || opened == hudson_status::kInconsistent);
       ++attempt) {
    opened = base.openMakingMissingBase();
  }
  if (opened != 0) {
    std::fprintf(stderr, "open gave %u\n", static_cast<unsigned>(opened));
    return 3;
  }
  for (int i = 0; i < saves; ++i) {
    // With the pause shortened, a busy machine can keep the lock from us past
    // all tries; such a save writes nothing (tested elsewhere), so it is simply
    // made again. Any other failure fails the test.
    MsgBaseStatus status = 5;
    for (int attempt = 0; attempt < 100 && status == 5; ++attempt) {
      base.startNewMessage();
      base.writeLine(Text(textFor(board, i)));
      base.setToName("All");
      base.setMailType(MsgKind::kEchomail);
      base.setExportPending(true);
      status = base.saveMessage();
    }
    if (status != 0) return 4;
  }
  return base.close() == 0 ? 0 : 5;
}

TEST(HudsonConcurrency, EightProcessesSaveIntoTheirOwnBoardsOfOneBase) {
  TempDir dir;
  {
    HudsonMessageBase base;
    base.setAreaPath(dir.area(1));
    ASSERT_EQ(base.openMakingMissingBase(), 0);  // makes the base before anyone races for it
    ASSERT_EQ(base.close(), 0);
  }
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      ::_exit(saveMany(dir, kFirstBoard + c, start[0]));
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  const std::string go(kChildren, 'g');  // all start at once
  ASSERT_EQ(::write(start[1], go.data(), go.size()), static_cast<ssize_t>(go.size()));
  ::close(start[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }

  constexpr std::size_t total = kChildren * kSavesEach;
  const HudsonInfo info = infoOnDisk(dir);
  EXPECT_EQ(info.highMsgNum, total);
  EXPECT_EQ(info.totalActive, total);
  for (std::size_t c = 0; c < kChildren; ++c) {
    EXPECT_EQ(info.boardActive[kFirstBoard + c - 1], kSavesEach);
  }

  EXPECT_EQ(sizeOf(dir / "msghdr.bbs"), total * kHudsonHeaderSize);
  EXPECT_EQ(sizeOf(dir / "msgidx.bbs"), total * kHudsonIndexSize);
  EXPECT_EQ(sizeOf(dir / "msgtoidx.bbs"), total * kHudsonRecipientSize);
  EXPECT_EQ(sizeOf(dir / "msgtxt.bbs"), total * kHudsonTextRecordSize);

  const Bytes txt = readBytes(dir / "msgtxt.bbs");
  std::set<int> numbers;
  std::vector<int> nextOfBoard(kChildren, 0);
  for (std::size_t k = 0; k < total; ++k) {
    const HudsonHeader h = headerOnDisk(dir, k);
    numbers.insert(h.msgNum);
    EXPECT_EQ(indexOnDisk(dir, k), (HudsonIndexEntry{h.msgNum, h.board}));
    EXPECT_EQ(recipientOnDisk(dir, k), "All");
    // Each record holds its own message's text, in the board's own order.
    ASSERT_TRUE(h.board >= kFirstBoard && h.board < kFirstBoard + kChildren)
        << "board " << int(h.board);
    const auto c = static_cast<std::size_t>(h.board - kFirstBoard);
    ASSERT_EQ(h.textRecords, 1);
    ASSERT_LT(static_cast<std::size_t>(h.textStart) * 256, txt.size());
    const std::size_t at = static_cast<std::size_t>(h.textStart) * 256;
    const auto from = txt.begin() + static_cast<std::ptrdiff_t>(at) + 1;
    EXPECT_EQ(std::string(from, from + txt[at]),
              textFor(h.board, nextOfBoard[c]++) + "\r");
  }
  EXPECT_EQ(numbers.size(), total);
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), total);

  const std::vector<std::uint16_t> exports = exportList(dir / "echomail.bbs");
  ASSERT_EQ(exports.size(), static_cast<std::size_t>(total));
  EXPECT_EQ(std::set<std::uint16_t>(exports.begin(), exports.end()).size(),
            static_cast<std::size_t>(total));
  for (std::uint16_t record : exports) EXPECT_LT(record, total);
}

// Forks the children, starts them together and returns their exit codes.
std::vector<int> runTogether(int children, const std::function<int(int child, int startFd)>& run) {
  int start[2];
  if (::pipe(start) != 0) return {};
  std::vector<pid_t> pids;
  for (int c = 0; c < children; ++c) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(start[1]);
      ::_exit(run(c, start[0]));
    }
    if (pid > 0) pids.push_back(pid);
  }
  ::close(start[0]);
  const std::string go(pids.size(), 'g');
  if (::write(start[1], go.data(), go.size()) != static_cast<ssize_t>(go.size())) return {};
  ::close(start[1]);
  std::vector<int> codes;
  for (pid_t pid : pids) {
    int status = 0;
    codes.push_back(::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status)
                                                                           : -1);
  }
  return codes;
}

// Every process that finds no base makes one; none may wipe what another made
// and already wrote into it.
TEST(HudsonConcurrency, ProcessesFindingNoBaseAtOnceShareTheOneThatIsMade) {
  constexpr int kRounds = 10;
  constexpr int kOpeners = 6;
  constexpr int kSaves = 3;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    TempDir dir;  // only its name: the base and its directory do not exist yet
    const fs::path base = dir.path();
    fs::remove_all(base);
    const std::vector<int> codes = runTogether(kOpeners, [&](int c, int startFd) {
      return saveMany(dir, kFirstBoard + c, startFd, kSaves);
    });
    EXPECT_EQ(codes, std::vector<int>(kOpeners, 0));
    const int total = kOpeners * kSaves;
    const HudsonInfo info = infoOnDisk(dir);
    EXPECT_EQ(info.lowMsgNum, 1);
    EXPECT_EQ(info.highMsgNum, total);
    EXPECT_EQ(info.totalActive, total);
    EXPECT_EQ(sizeOf(base / "msghdr.bbs"), total * kHudsonHeaderSize);
    EXPECT_EQ(sizeOf(base / "msgidx.bbs"), total * kHudsonIndexSize);
    EXPECT_EQ(sizeOf(base / "msgtoidx.bbs"), total * kHudsonRecipientSize);
    EXPECT_EQ(sizeOf(base / "msgtxt.bbs"), total * kHudsonTextRecordSize);
    EXPECT_EQ(exportList(base / "echomail.bbs").size(), static_cast<std::size_t>(total));
    if (HasFailure()) break;
  }
}

// A writer killed with SIGKILL at a random moment of its save loop, while
// another saves into the same base: after the next writer's lock the base is
// sound, the survivor's messages are all there and whole, and no number was
// given out twice.
TEST(HudsonConcurrency, WriterKilledAtRandomWhileAnotherSaves) {
  constexpr int kRounds = 8;
  constexpr int kSaves = 40;
  TempDir dir;
  {
    HudsonMessageBase base;
    base.setAreaPath(dir.area(kFirstBoard));
    ASSERT_EQ(base.openMakingMissingBase(), 0);
  }
  std::mt19937 random(12345);
  for (int round = 0; round < kRounds; ++round) {
    int start[2];
    ASSERT_EQ(::pipe(start), 0);
    pid_t pids[2];
    for (int c = 0; c < 2; ++c) {
      pids[c] = ::fork();
      if (pids[c] == 0) {
        ::close(start[1]);
        testing::FaultPlatform fp;
        fp.skipSyncs(true);  // speed only: a kill is no power cut
        fp.capSleeps(1);
        ScopedPlatform scoped(fp);
        ::_exit(saveMany(dir, kFirstBoard + c, start[0], kSaves));
      }
    }
    ::close(start[0]);
    ASSERT_EQ(::write(start[1], "gg", 2), 2);
    ::close(start[1]);
    ::usleep(static_cast<useconds_t>(std::uniform_int_distribution<int>(0, 8000)(random)));
    ::kill(pids[0], SIGKILL);
    int status = 0;
    ::waitpid(pids[0], &status, 0);
    ASSERT_EQ(::waitpid(pids[1], &status, 0), pids[1]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  HudsonMessageBase base;
  base.setAreaPath(dir.area(kFirstBoard + 1));
  ASSERT_EQ(base.open(), 0);
  ASSERT_TRUE(base.lock());
  ASSERT_TRUE(base.unlock());
  std::vector<std::string> problems;
  ASSERT_EQ(base.checkStructure(problems), 0);
  EXPECT_EQ(problems, std::vector<std::string>{});
  // The survivor's messages, in order and whole.
  int next = 0;
  for (base.seekFirst(1); base.seekFound(); base.seekNext()) {
    base.readHeader();
    base.rewindText();
    EXPECT_EQ(base.readLine(255).str(), textFor(kFirstBoard + 1, next % kSaves));
    ++next;
  }
  EXPECT_EQ(next, kRounds * kSaves);
  // Whatever of the killed writer's messages stayed is whole too.
  HudsonMessageBase killed;
  killed.setAreaPath(dir.area(kFirstBoard));
  ASSERT_EQ(killed.openReadOnly(), 0);
  std::set<int> numbers;
  for (killed.seekFirst(1); killed.seekFound(); killed.seekNext()) {
    killed.readHeader();
    killed.rewindText();
    EXPECT_EQ(killed.readLine(255).str().rfind("board " + std::to_string(kFirstBoard), 0), 0u);
    numbers.insert(killed.getMsgNum());
  }
  EXPECT_EQ(killed.countActive(), static_cast<std::int32_t>(numbers.size()));
  ASSERT_EQ(saveReport(base, {"after"}), 0);
  EXPECT_EQ(base.header().msgNum, base.getHighMsgNum());
}

}  // namespace
}  // namespace zeltrak

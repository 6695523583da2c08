// Real processes sharing one base: each child saves into its own board while
// the others do the same, all through the lock byte at offset 406.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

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
int saveMany(const TempDir& dir, int board, int startFd) {
  // Lock waits are shortened (the pause, not the protocol), so the test runs
  // in seconds rather than in 100 ms steps.
  TestPlatform tp;
  tp.realSleepMs = 1;
  ScopedPlatform scoped(tp);
  char go = 0;
  if (::read(startFd, &go, 1) != 1) return 2;
  HudsonMessageBase base;
  base.setAreaPath(dir.area(board));
  if (base.open() != 0) return 3;
  for (int i = 0; i < kSavesEach; ++i) {
    base.startNewMessage();
    base.writeLine(Text(textFor(board, i)));
    base.setToName("All");
    base.setMailType(MsgKind::kEchomail);
    base.setExportPending(true);
    if (base.saveMessage() != 0) return 4;
  }
  return base.close() == 0 ? 0 : 5;
}

TEST(HudsonConcurrency, EightProcessesSaveIntoTheirOwnBoardsOfOneBase) {
  TempDir dir;
  {
    HudsonMessageBase base;
    base.setAreaPath(dir.area(1));
    ASSERT_EQ(base.open(), 0);  // creates the base before anyone races for it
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

  const int total = kChildren * kSavesEach;
  const HudsonInfo info = infoOnDisk(dir);
  EXPECT_EQ(info.highMsgNum, total);
  EXPECT_EQ(info.totalActive, total);
  for (int c = 0; c < kChildren; ++c) EXPECT_EQ(info.boardActive[kFirstBoard + c - 1], kSavesEach);

  EXPECT_EQ(sizeOf(dir / "msghdr.bbs"), total * kHudsonHeaderSize);
  EXPECT_EQ(sizeOf(dir / "msgidx.bbs"), total * kHudsonIndexSize);
  EXPECT_EQ(sizeOf(dir / "msgtoidx.bbs"), total * kHudsonRecipientSize);
  EXPECT_EQ(sizeOf(dir / "msgtxt.bbs"), total * kHudsonTextRecordSize);

  const Bytes txt = fileBytes(dir / "msgtxt.bbs");
  std::set<int> numbers;
  std::vector<int> nextOfBoard(kChildren, 0);
  for (int k = 0; k < total; ++k) {
    const HudsonHeader h = headerOnDisk(dir, k);
    numbers.insert(h.msgNum);
    EXPECT_EQ(indexOnDisk(dir, k), (HudsonIndexEntry{h.msgNum, h.board}));
    EXPECT_EQ(recipientOnDisk(dir, k), "All");
    // Each record holds its own message's text, in the board's own order.
    const int c = h.board - kFirstBoard;
    ASSERT_TRUE(c >= 0 && c < kChildren) << "board " << int(h.board);
    ASSERT_EQ(h.textRecords, 1);
    ASSERT_LT(static_cast<std::size_t>(h.textStart) * 256, txt.size());
    const std::size_t at = static_cast<std::size_t>(h.textStart) * 256;
    EXPECT_EQ(std::string(txt.begin() + at + 1, txt.begin() + at + 1 + txt[at]),
              textFor(h.board, nextOfBoard[c]++) + "\r");
  }
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(total));
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), total);

  const std::vector<std::uint16_t> exports = exportList(dir / "echomail.bbs");
  ASSERT_EQ(exports.size(), static_cast<std::size_t>(total));
  EXPECT_EQ(std::set<std::uint16_t>(exports.begin(), exports.end()).size(),
            static_cast<std::size_t>(total));
  for (std::uint16_t record : exports) EXPECT_LT(record, total);
}

}  // namespace
}  // namespace zeltrak

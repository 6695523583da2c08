// The base shared with other processes: real children contending for the lock
// byte, and a lock held by a peer for a while or for good.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "jam.h"
#include "jam_test_util.h"
#include "testing/fault_platform.h"

namespace zeltrak {
namespace {

using jamtest::Bytes;
using jamtest::JamBaseTest;

std::string messageText(int child, int i) {
  return "child " + std::to_string(child) + " message " + std::to_string(i) + "\r";
}

TEST_F(JamBaseTest, EightProcessesSavingAtOnceLoseNothing) {
  constexpr int kChildren = 8;
  constexpr int kEach = 100;
  makeBase();

  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(gate[1]);
      char x;
      (void)!read(gate[0], &x, 1);  // all start together once the gate closes
      JamMessageBase b;
      b.setAreaPath(Text(area()));
      if (b.open() != 0) _exit(2);
      for (int i = 0; i < kEach; ++i) {
        // Kept from the lock for all its tries on a busy machine: a refused
        // save wrote nothing, so the message is simply made again.
        MsgBaseStatus st = dos::kAccessDenied;
        for (int attempt = 0; attempt < 100 && st == dos::kAccessDenied; ++attempt) {
          b.startNewMessage();
          b.setToName("All");
          b.setFromName(Text("child " + std::to_string(c)));
          b.writeText(Text(messageText(c, i)));
          st = b.saveMessage();
        }
        if (st != 0) _exit(3);
      }
      _exit(b.close() == 0 ? 0 : 4);
    }
    children.push_back(pid);
  }
  close(gate[0]);
  close(gate[1]);
  for (pid_t pid : children) {
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "child status " << st;
  }

  const JamBaseHeader bh = baseHeader();
  EXPECT_EQ(bh.activeMsgs, 800u);
  EXPECT_EQ(bh.modCounter, 800u);
  const Bytes jhr = bytes(".jhr");
  const Bytes jdt = bytes(".jdt");
  const auto idx = index();
  ASSERT_EQ(idx.size(), 800u);

  std::map<std::int32_t, std::size_t> headerEnds;  // offset -> end
  std::map<std::uint32_t, std::uint32_t> texts;    // offset -> length
  std::map<std::string, int> nextOfChild;
  for (std::size_t k = 0; k < idx.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_GE(idx[k].hdrOffset, 1024);
    const auto m = jamtest::storedMessageAt(jhr, static_cast<std::size_t>(idx[k].hdrOffset));
    EXPECT_EQ(m.header.signature, kJamSignature);
    EXPECT_EQ(m.header.messageNumber, k + 1);
    EXPECT_EQ(idx[k].toCrc, jamTextCrc("All"));
    headerEnds[idx[k].hdrOffset] =
        static_cast<std::size_t>(idx[k].hdrOffset) + kJamMessageHeaderSize + m.header.subfieldLen;
    texts[m.header.txtOffset] = m.header.txtLen;

    ASSERT_EQ(m.subfields.size(), 2u);
    const std::string from = m.subfields[1].value;
    const int c = std::stoi(from.substr(6));
    const int i = nextOfChild[from]++;  // each child's messages in its own order
    ASSERT_LE(std::size_t{m.header.txtOffset} + m.header.txtLen, jdt.size());
    EXPECT_EQ(std::string(jdt.begin() + m.header.txtOffset,
                          jdt.begin() + m.header.txtOffset + m.header.txtLen),
              messageText(c, i));
  }
  EXPECT_EQ(nextOfChild.size(), 8u);
  for (const auto& [from, n] : nextOfChild) EXPECT_EQ(n, kEach) << from;

  // Headers and texts tile their files exactly: nothing overlaps, no gaps.
  std::size_t at = 1024;
  for (const auto& [off, end] : headerEnds) {
    EXPECT_EQ(static_cast<std::size_t>(off), at);
    at = end;
  }
  EXPECT_EQ(at, jhr.size());
  std::uint32_t t = 0;
  for (const auto& [off, len] : texts) {
    EXPECT_EQ(off, t);
    t += len;
  }
  EXPECT_EQ(t, jdt.size());
}

// A peer process that holds byte 0 of the header file until told to let go,
// with an open-file-description lock (as this program's own file layer takes)
// or a classic POSIX record lock (as Linux tossers take).
class LockHolder {
 public:
  LockHolder(const std::string& path, bool classic, int holdMs) {
    if (pipe(toParent_) != 0 || pipe(toChild_) != 0) return;
    pid_ = fork();
    if (pid_ != 0) {
      close(toParent_[1]);
      close(toChild_[0]);
      char x = 0;
      locked_ = read(toParent_[0], &x, 1) == 1 && x == 'L';
      return;
    }
    close(toParent_[0]);
    close(toChild_[1]);
    const int fd = ::open(path.c_str(), O_RDWR);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    const int rc = fd < 0 ? -1 : fcntl(fd, classic ? F_SETLK : F_OFD_SETLK, &fl);
    const char answer = rc == 0 ? 'L' : 'E';
    (void)!write(toParent_[1], &answer, 1);
    if (holdMs > 0) {
      usleep(static_cast<useconds_t>(holdMs) * 1000);
    } else {
      char x;
      (void)!read(toChild_[0], &x, 1);
    }
    _exit(0);
  }
  ~LockHolder() { release(); }
  bool locked() const { return locked_; }
  void release() {
    if (pid_ <= 0) return;
    close(toChild_[1]);
    int st = 0;
    waitpid(pid_, &st, 0);
    close(toParent_[0]);
    pid_ = -1;
  }

 private:
  int toParent_[2] = {-1, -1};
  int toChild_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool locked_ = false;
};

TEST_F(JamBaseTest, SaveWaitsForALockHeldAWhileThenSucceeds) {
  makeBase();
  JamMessageBase b;
  openBase(b);
  LockHolder holder(file(".jhr"), /*classic=*/false, /*holdMs=*/0);
  ASSERT_TRUE(holder.locked());
  // The peer lets go after the third pause, however slow the machine is.
  testing::FaultPlatform counting;
  counting.onSleep = [&] {
    if (counting.sleeps().size() == 3) holder.release();
  };
  {
    ScopedPlatform scoped(counting);
    EXPECT_EQ(save(b, "All", "after the wait\r"), 0);
  }
  EXPECT_EQ(counting.sleeps().size(), 3u);
  EXPECT_EQ(b.getHighMsgNum(), 1);
  EXPECT_EQ(baseHeader().activeMsgs, 1u);
}

TEST_F(JamBaseTest, ALockHeldPastTheRetriesLeavesTheFilesUnchanged) {
  for (const bool classic : {false, true}) {
    SCOPED_TRACE(classic ? "classic record lock" : "open-file-description lock");
    makeBase();
    {
      JamMessageBase b;
      openBase(b);
      ASSERT_EQ(save(b, "All", "first\r"), 0);
    }
    const Bytes jhr = bytes(".jhr");
    const Bytes jdt = bytes(".jdt");
    const Bytes jdx = bytes(".jdx");

    JamMessageBase b;
    openBase(b);
    LockHolder holder(file(".jhr"), classic, /*holdMs=*/0);
    ASSERT_TRUE(holder.locked());
    testing::FaultPlatform instant;
    instant.capSleeps(0);  // no 15 seconds of waiting
    {
      ScopedPlatform scoped(instant);
      EXPECT_EQ(save(b, "All", "never stored\r"), 5);
      EXPECT_EQ(instant.sleeps().size(), 150u);
      b.seekFirst(1);
      b.readHeader();
      b.setPrivate(true);
      b.rewriteHeader();
      EXPECT_EQ(b.lastStatus(), 5);
      b.deleteMessage();
      EXPECT_FALSE(b.lock());
      EXPECT_FALSE(b.unlock());
    }
    EXPECT_EQ(bytes(".jhr"), jhr);
    EXPECT_EQ(bytes(".jdt"), jdt);
    EXPECT_EQ(bytes(".jdx"), jdx);

    holder.release();
    EXPECT_EQ(save(b, "All", "now stored\r"), 0);  // the object is usable afterwards
    EXPECT_EQ(b.getHighMsgNum(), 2);
    EXPECT_EQ(b.close(), 0);
    for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) std::filesystem::remove(file(ext));
  }
}

}  // namespace
}  // namespace zeltrak

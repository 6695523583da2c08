// Real processes sharing one Squish base: writers and a deleter contend for the
// lock byte; afterwards the files must describe every message exactly once.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testing/fault_platform.h"
#include "../../support/platform.h"
#include "squish.h"
#include "squish_test_util.h"

namespace zeltrak {
namespace {

using squish_test::DiskView;
namespace fs = std::filesystem;

constexpr int kWriters = 8;
constexpr int kPerWriter = 100;

// Keeps the pause between lock tries short so the contention stays brisk.
class BriskPlatform : public testing::FaultPlatform {
 public:
  BriskPlatform() { capSleeps(2); }
};

std::string bodyOf(int writer, int n) {
  // Lengths vary so that freed frames are reused by some messages and not others.
  std::string s = "writer " + std::to_string(writer) + " message " + std::to_string(n) + "\r";
  s.append(static_cast<std::size_t>((writer * 37 + n * 53) % 300), '.');
  return s;
}

std::string nameOf(int writer) {
  return "Writer " + std::to_string(writer);
}

int runWriter(const fs::path& stem, int writer) {
  BriskPlatform brisk;
  ScopedPlatform scoped(brisk);
  SquishMessageBase b;
  b.setAreaPath(Text(stem.string()));
  if (b.open() != 0) return 10;
  for (int n = 0; n < kPerWriter; ++n) {
    b.startNewMessage();
    b.setToName(Text(nameOf(writer)));
    b.setFromName("Tester");
    b.setDateText("12-22-26");
    b.setTimeText("12:00:00");
    const std::string text = bodyOf(writer, n);
    for (char c : text) b.writeChar(c);
    MsgBaseStatus rc = squish_status::kNotLocked;
    for (int attempt = 0; attempt < 200 && rc == squish_status::kNotLocked; ++attempt) {
      rc = b.saveMessage();
    }
    if (rc != 0) return 20;
  }
  return b.close() == 0 ? 0 : 30;
}

int runDeleter(const fs::path& stem, int deletions) {
  BriskPlatform brisk;
  ScopedPlatform scoped(brisk);
  SquishMessageBase b;
  b.setAreaPath(Text(stem.string()));
  if (b.open() != 0) return 10;
  std::mt19937 rng(12345);
  int done = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (done < deletions && std::chrono::steady_clock::now() < deadline) {
    if (b.lock()) {
      const std::uint32_t n = b.indexEntriesInUse();
      if (n > 0) {
        const std::int32_t id = b.indexEntry(1 + static_cast<std::uint32_t>(rng() % n)).msgId;
        b.deleteByMsgId(id);
        if (b.indexEntriesInUse() == n - 1) ++done;
      }
      if (!b.unlock()) return 40;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  if (b.lastStatus() != 0) return 50;
  return done == deletions ? 0 : 60;
}

template <typename F>
pid_t spawn(F body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

class SquishConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    stem_ = dir_ / "shared";
    SquishMessageBase b;
    b.setAreaPath(Text(stem_.string()));
    ASSERT_EQ(b.create(0, 0), 0);
  }

  static void expectExitZero(const std::vector<pid_t>& pids) {
    for (pid_t p : pids) {
      int st = 0;
      ASSERT_EQ(waitpid(p, &st, 0), p);
      EXPECT_TRUE(WIFEXITED(st)) << "child " << p;
      EXPECT_EQ(WEXITSTATUS(st), 0) << "child " << p;
    }
  }

  // Each stored message is whole: its text and its receiver belong together,
  // and no (writer, message) pair is stored twice.
  static std::map<std::string, int> storedBodies(const DiskView& d) {
    std::map<std::string, int> seen;
    for (const auto& e : d.entries) {
      const std::string text = d.text(e.frameOffset);
      const std::string to(reinterpret_cast<const char*>(d.msg(e.frameOffset).toName.data()));
      const std::size_t sp = text.find(' ', 7);
      EXPECT_EQ(to, "Writer " + text.substr(7, sp - 7)) << text;
      const std::string key = text.substr(0, text.find('\r'));
      ++seen[key];
    }
    return seen;
  }

  testing::TempDir tmp_;
  fs::path dir_;
  fs::path stem_;
};

TEST_F(SquishConcurrencyTest, EightWritersLoseNothing) {
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) pids.push_back(spawn([&, w] { return runWriter(stem_, w); }));
  expectExitZero(pids);

  DiskView d = DiskView::load(stem_);
  EXPECT_EQ(d.header.messageCount, kWriters * kPerWriter);
  EXPECT_EQ(d.header.nextMsgId, kWriters * kPerWriter + 1);
  d.expectConsistent();
  std::vector<std::int32_t> ids;
  for (const auto& e : d.entries) ids.push_back(e.msgId);
  std::sort(ids.begin(), ids.end());
  std::vector<std::int32_t> want(kWriters * kPerWriter);
  for (std::size_t i = 0; i < want.size(); ++i) want[i] = static_cast<std::int32_t>(i + 1);
  EXPECT_EQ(ids, want);

  auto bodies = storedBodies(d);
  EXPECT_EQ(bodies.size(), static_cast<std::size_t>(kWriters * kPerWriter));
  for (int w = 0; w < kWriters; ++w) {
    for (int n = 0; n < kPerWriter; ++n) {
      const std::string key = bodyOf(w, n).substr(0, bodyOf(w, n).find('\r'));
      EXPECT_EQ(bodies[key], 1) << key;
    }
  }
  // Stored in the order of their ids.
  for (std::size_t k = 1; k < d.entries.size(); ++k) {
    EXPECT_LT(d.entries[k - 1].msgId, d.entries[k].msgId);
  }
}

TEST_F(SquishConcurrencyTest, WritersAndADeleterKeepBothChainsWhole) {
  constexpr int kDeletions = 300;
  std::vector<pid_t> pids;
  for (int w = 0; w < kWriters; ++w) pids.push_back(spawn([&, w] { return runWriter(stem_, w); }));
  pids.push_back(spawn([&] { return runDeleter(stem_, kDeletions); }));
  expectExitZero(pids);

  DiskView d = DiskView::load(stem_);
  const int left = kWriters * kPerWriter - kDeletions;
  EXPECT_EQ(d.header.messageCount, left);
  EXPECT_EQ(d.header.nextMsgId, kWriters * kPerWriter + 1);
  // Chains intact both ways, the index equal to the message chain, no frame on
  // both chains and none lost.
  d.expectConsistent();
  EXPECT_GT(d.freeChain().size(), 0u);
  std::vector<std::int32_t> ids;
  for (const auto& e : d.entries) ids.push_back(e.msgId);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
  EXPECT_GE(ids.front(), 1);
  EXPECT_LE(ids.back(), kWriters * kPerWriter);
  auto bodies = storedBodies(d);
  EXPECT_EQ(bodies.size(), static_cast<std::size_t>(left));
  for (const auto& [key, count] : bodies) EXPECT_EQ(count, 1) << key;
}

}  // namespace
}  // namespace zeltrak

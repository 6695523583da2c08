#include "open_sessions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace zeltrak {
namespace {

TEST(OpenSessions, FindOpenCloseAndReopen) {
  OpenSessions t;
  EXPECT_EQ(t.find(7), nullptr);
  t.open(7).time[0] = 'a';
  t.open(8).time[0] = 'b';
  ASSERT_NE(t.find(7), nullptr);
  EXPECT_EQ(t.find(7)->time[0], 'a');
  // Opening again starts afresh: nothing of the old session is kept.
  t.open(7).hasCall = false;
  EXPECT_EQ(t.find(7)->time[0], '\0');
  EXPECT_EQ(t.size(), 2u);
  OpenSession taken;
  EXPECT_TRUE(t.take(8, taken));
  EXPECT_EQ(taken.time[0], 'b');
  EXPECT_FALSE(t.take(8, taken));
  t.open(8).time[0] = 'b';
  t.close(7);
  t.close(7);
  t.close(99);
  EXPECT_EQ(t.find(7), nullptr);
  EXPECT_EQ(t.find(8)->time[0], 'b');
  EXPECT_EQ(t.size(), 1u);
}

TEST(OpenSessions, FullTableGivesUpTheOldestOpenSession) {
  OpenSessions t;
  for (std::uint64_t id = 0; id < OpenSessions::kCapacity; ++id) t.open(id * 1000);
  t.close(0);                        // the oldest ends normally
  t.open(OpenSessions::kCapacity * 1000);  // fills the place
  EXPECT_EQ(t.size(), OpenSessions::kCapacity);
  EXPECT_NE(t.find(1000), nullptr);
  t.open(1000);  // reopened: now the newest
  t.open(1);     // full: 2000 is now the oldest open one
  EXPECT_EQ(t.find(2000), nullptr);
  EXPECT_NE(t.find(1000), nullptr);
  EXPECT_NE(t.find(3000), nullptr);
  EXPECT_NE(t.find(1), nullptr);
  EXPECT_EQ(t.size(), OpenSessions::kCapacity);
}

// Against a plain map with the opening order kept beside it, over many
// operations on ids that collide in the hash table and wrap it.
TEST(OpenSessions, AgreesWithAPlainMapUnderChurn) {
  OpenSessions t;
  std::map<std::uint64_t, std::uint64_t> opened;  // id -> opening sequence
  std::map<std::uint64_t, std::uint64_t> order;   // opening sequence -> id
  const auto forget = [&](std::uint64_t id) {
    if (auto it = opened.find(id); it != opened.end()) {
      order.erase(it->second);
      opened.erase(it);
    }
  };
  std::uint64_t seq = 0;
  std::mt19937_64 rng(4096);
  for (int step = 0; step < 300000; ++step) {
    const std::uint64_t id = rng() % 6000 * 8192;  // many share a home bucket
    forget(id);
    if (rng() % 3 == 0) {
      t.close(id);
    } else {
      t.open(id).call = static_cast<std::uint32_t>(id);
      if (opened.size() == OpenSessions::kCapacity) forget(order.begin()->second);
      opened[id] = seq;
      order[seq++] = id;
    }
    if (step % 997 == 0) {
      ASSERT_EQ(t.size(), opened.size());
      for (std::uint64_t probe = 0; probe < 6000; probe += 7) {
        const OpenSession* s = t.find(probe * 8192);
        ASSERT_EQ(s != nullptr, opened.count(probe * 8192) == 1) << step << " " << probe;
        if (s) {
          ASSERT_EQ(s->call, static_cast<std::uint32_t>(probe * 8192));
        }
      }
    }
  }
}

}  // namespace
}  // namespace zeltrak

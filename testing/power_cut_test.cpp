#include "testing/power_cut.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace zeltrak::testing {
namespace {

using Files = std::map<std::string, Bytes>;

const std::string kDir = "/base";

DiskEvent write(const std::string& name, std::int64_t pos, std::size_t n, std::uint8_t fill) {
  return DiskEvent{DiskEvent::Kind::kWrite, kDir + "/" + name, pos, Bytes(n, fill)};
}
DiskEvent event(DiskEvent::Kind kind, const std::string& name, std::int64_t pos = 0) {
  return DiskEvent{kind, kDir + "/" + name, pos, {}};
}

bool hasState(const std::vector<PowerCutState>& states, const Files& files, bool afterReturn) {
  return std::any_of(states.begin(), states.end(), [&](const PowerCutState& s) {
    return s.files == files && s.afterReturn == afterReturn;
  });
}

TEST(PowerCut, UnsyncedWritesReachTheDiskInAnyCombination) {
  const Files before = {{"a", Bytes(4, 0)}, {"b", {}}};
  const std::vector<DiskEvent> events = {write("a", 0, 4, 1), write("b", 0, 2, 2)};
  const auto states = powerCutStates(before, events, kDir);
  EXPECT_TRUE(hasState(states, before, true));
  EXPECT_TRUE(hasState(states, {{"a", Bytes(4, 1)}, {"b", {}}}, true));
  EXPECT_TRUE(hasState(states, {{"a", Bytes(4, 0)}, {"b", Bytes(2, 2)}}, true));
  EXPECT_TRUE(hasState(states, {{"a", Bytes(4, 1)}, {"b", Bytes(2, 2)}}, true));
  // The size of b on the disk, its bytes not.
  EXPECT_TRUE(hasState(states, {{"a", Bytes(4, 1)}, {"b", Bytes(2, 0)}}, true));
  // Prefixes: before the change returned.
  EXPECT_TRUE(hasState(states, {{"a", Bytes(4, 1)}, {"b", {}}}, false));
  for (const PowerCutState& s : states) EXPECT_FALSE(s.how.empty());
}

TEST(PowerCut, ASyncMakesWhatCameBeforeItSure) {
  const Files before = {{"a", {}}, {"b", {}}};
  const std::vector<DiskEvent> events = {write("a", 0, 3, 1), event(DiskEvent::Kind::kSync, "a"),
                                         write("b", 0, 3, 2), write("a", 3, 1, 3)};
  const auto states = powerCutStates(before, events, kDir);
  bool lostBeforeTheSync = false;
  for (const PowerCutState& s : states) {
    const Bytes& a = s.files.at("a");
    if (s.afterReturn) {
      EXPECT_GE(a.size(), 3u) << s.how;
      EXPECT_TRUE(std::equal(a.begin(), a.begin() + 3, Bytes(3, 1).begin())) << s.how;
    }
    if (a.empty()) lostBeforeTheSync = true;
  }
  EXPECT_TRUE(lostBeforeTheSync) << "a cut before the sync may lose what it would have made sure";
  // The write after the sync may be lost while b's is kept.
  EXPECT_TRUE(hasState(states, {{"a", Bytes(3, 1)}, {"b", Bytes(3, 2)}}, true));
}

TEST(PowerCut, AWriteOfSeveralSectorsIsTornAtEachBoundaryAndLosesAnySector) {
  const Files before = {{"a", {}}};
  const std::vector<DiskEvent> events = {write("a", 100, 1100, 7)};
  const auto states = powerCutStates(before, events, kDir);
  // Sectors 100-511, 512-1023 and 1024-1199.
  const auto grown = [](std::size_t keep, bool firstLost = false) {
    Bytes b(100 + keep, 0);
    std::fill(b.begin() + (firstLost ? 512 : 100), b.end(), 7);
    return b;
  };
  EXPECT_TRUE(hasState(states, {{"a", grown(412)}}, false));
  EXPECT_TRUE(hasState(states, {{"a", grown(924)}}, false));
  EXPECT_TRUE(hasState(states, {{"a", grown(1100, true)}}, true)) << "the first sector alone lost";
}

// The page cache writes a sector back whole: a later write to it that
// reached the disk brought every earlier one with it, while another
// sector's may still be lost.
TEST(PowerCut, ALaterWriteToASectorNeverReachesTheDiskWithoutAnEarlierOne) {
  const Files before = {{"a", Bytes(1024, 0)}};
  const std::vector<DiskEvent> events = {write("a", 0, 4, 1), write("a", 600, 4, 3),
                                         write("a", 4, 4, 2)};
  const auto states = powerCutStates(before, events, kDir);
  for (const PowerCutState& s : states) {
    const Bytes& a = s.files.at("a");
    if (a[4] == 2) {
      EXPECT_EQ(a[0], 1) << s.how;
    }
  }
  Bytes both(1024, 0);
  std::fill_n(both.begin(), 4, 1);
  std::fill_n(both.begin() + 4, 4, 2);
  EXPECT_TRUE(hasState(states, {{"a", both}}, true)) << "the other sector's write lost";
  Bytes first(1024, 0);
  std::fill_n(first.begin(), 4, 1);
  EXPECT_TRUE(hasState(states, {{"a", first}}, true)) << "written back between the two";
}

TEST(PowerCut, AFileMadeIsSureOnlyOnceSyncedAndScratchFilesAreLeftOut) {
  const std::vector<DiskEvent> events = {
      event(DiskEvent::Kind::kCreate, "tmp"),  write("tmp", 0, 10, 1),
      event(DiskEvent::Kind::kRemove, "tmp"),  event(DiskEvent::Kind::kCreate, "new"),
      write("new", 0, 2, 5),                   event(DiskEvent::Kind::kTruncate, "old", 1),
      DiskEvent{DiskEvent::Kind::kWrite, "/elsewhere/x", 0, Bytes(1, 1)},
  };
  const auto states = powerCutStates({{"old", Bytes(3, 9)}}, events, kDir);
  EXPECT_TRUE(hasState(states, {{"old", Bytes(3, 9)}}, true)) << "nothing reached the disk";
  EXPECT_TRUE(hasState(states, {{"old", Bytes(1, 9)}, {"new", Bytes(2, 5)}}, true));
  EXPECT_TRUE(hasState(states, {{"old", Bytes(3, 9)}, {"new", {}}}, true)) << "made, not written";
  for (const PowerCutState& s : states) {
    EXPECT_EQ(s.files.count("tmp"), 0u) << s.how;
    EXPECT_EQ(s.files.count("x"), 0u) << s.how;
  }
}

TEST(PowerCut, TooManyStatesAreSampledTheSameWayEachTime) {
  std::vector<DiskEvent> events;
  for (int i = 0; i < 30; ++i) events.push_back(write("a", i * 512, 512, static_cast<std::uint8_t>(i + 1)));
  PowerCutOptions options;
  options.maxStates = 100;
  const auto first = powerCutStates({{"a", {}}}, events, kDir, options);
  const auto second = powerCutStates({{"a", {}}}, events, kDir, options);
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].files, second[i].files);
  // 31 prefixes and the sample; every one of them different.
  EXPECT_LE(first.size(), 31u + options.maxStates);
  EXPECT_GT(first.size(), 31u + options.maxStates / 2);
  options.seed = 20;
  const auto other = powerCutStates({{"a", {}}}, events, kDir, options);
  bool differs = other.size() != first.size();
  for (std::size_t i = 0; !differs && i < first.size(); ++i) differs = other[i].files != first[i].files;
  EXPECT_TRUE(differs) << "another seed draws another sample";
}

}  // namespace
}  // namespace zeltrak::testing

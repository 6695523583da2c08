// The structure check and its repair, through the interface, on bases damaged
// the ways other programs and cut-short writers damage them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "squish.h"
#include "squish_test_util.h"

namespace zeltrak {
namespace {

using squish_test::DiskView;
using squish_test::le32;
using squish_test::patchBytes;
using squish_test::readBytes;
using squish_test::SquishTest;
namespace fs = std::filesystem;

bool mentions(const std::vector<std::string>& lines, const std::string& what) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(what) != std::string::npos; });
}

class SquishCheckTest : public SquishTest {
 public:
  using SquishTest::disk;
  using SquishTest::openBase;
  using SquishTest::sqd;
  using SquishTest::sqi;

 protected:
  // Three messages; the texts are how the test knows them again.
  void makeThree() {
    auto b = makeBase();
    for (const char* t : {"alpha\r", "bravo\r", "charlie\r"}) ASSERT_EQ(save(*b, "Bob", t), 0);
  }
  std::vector<std::string> check() {
    std::unique_ptr<MessageBase> m = std::make_unique<SquishMessageBase>();
    m->setAreaPath(Text(stem_.string()));
    std::vector<std::string> problems;
    EXPECT_EQ(m->openReadOnly(), 0);
    EXPECT_EQ(m->checkStructure(problems), 0);
    (void)m->close();
    return problems;
  }
  // Every message's text, in the order a reader walks them.
  std::multiset<std::string> texts() {
    std::unique_ptr<MessageBase> m = std::make_unique<SquishMessageBase>();
    m->setAreaPath(Text(stem_.string()));
    EXPECT_EQ(m->openReadOnly(), 0);
    std::multiset<std::string> out;
    for (m->seekFirst(0); m->seekFound(); m->seekNext()) {
      m->readHeader();
      m->rewindText();
      out.insert(m->readLine(80).str());
    }
    (void)m->close();
    return out;
  }
};

TEST_F(SquishCheckTest, SoundBaseHasNothingToMend) {
  makeThree();
  { auto b = openBase(); b->deleteByMsgId(2); }
  EXPECT_TRUE(check().empty()) << ::testing::PrintToString(check());
  const auto before = disk();
  auto b = openBase();
  std::vector<std::string> mends, left;
  EXPECT_EQ(b->repairStructure(mends, left), 0);
  EXPECT_TRUE(mends.empty()) << ::testing::PrintToString(mends);
  EXPECT_TRUE(left.empty());
  EXPECT_EQ(disk().data, before.data);
  EXPECT_EQ(disk().index, before.index);
}

TEST_F(SquishCheckTest, DamageIsListedAndMendedWithoutLosingAMessage) {
  const struct Case {
    const char* what;
    std::function<void(SquishCheckTest&)> damage;
    const char* listed;  // part of one problem line
  } cases[] = {
      {"count one high",
       [](SquishCheckTest& t) { patchBytes(t.sqd(), 4, le32(4)); }, "messageCount is 4"},
      // A writer that wrote back the header it read at open, after others saved.
      {"count below the records",
       [](SquishCheckTest& t) { patchBytes(t.sqd(), 4, le32(1)); }, "messageCount is 1"},
      {"index entry zeroed by another writer",
       [](SquishCheckTest& t) { patchBytes(t.sqi(), 12, std::vector<std::uint8_t>(12, 0)); },
       "index entry 2 names frame 0"},
      {"whole index zeroed by another writer",
       [](SquishCheckTest& t) { patchBytes(t.sqi(), 0, std::vector<std::uint8_t>(36, 0)); },
       "index entry 3 names frame 0"},
      {"index cut short",
       [](SquishCheckTest& t) { fs::resize_file(t.sqi(), 24); }, "index holds 2 entries"},
      {"broken link in the message chain",
       [](SquishCheckTest& t) {
         const auto d = t.disk();
         patchBytes(t.sqd(), static_cast<std::size_t>(d.entries[1].frameOffset) + 4,
                   le32(0x00F00000));
       },
       "leads to no frame"},
      {"freed frame on no chain",
       [](SquishCheckTest& t) {
         {
           auto b = t.openBase();
           b->deleteByMsgId(2);
         }
         patchBytes(t.sqd(), 112, le32(0));
         patchBytes(t.sqd(), 116, le32(0));
       },
       "is on no chain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(sqd());
    fs::remove(sqi());
    makeThree();
    const auto want = texts();
    c.damage(*this);
    const auto problems = check();
    EXPECT_TRUE(mentions(problems, c.listed)) << ::testing::PrintToString(problems);

    auto b = openBase();
    std::vector<std::string> mends, left;
    EXPECT_EQ(b->repairStructure(mends, left), 0);
    EXPECT_FALSE(mends.empty());
    EXPECT_EQ(left, std::vector<std::string>{}) << "all of it was mended";
    b.reset();
    EXPECT_TRUE(check().empty()) << ::testing::PrintToString(check());
    disk().expectConsistent();
    auto got = texts();
    if (std::string(c.what) == "freed frame on no chain") got.insert("bravo");
    EXPECT_EQ(got, want);
    // Numbers still rise along the walk, a lost one given back in its place.
    std::vector<std::int32_t> numbers;
    for (const auto& e : disk().entries) numbers.push_back(e.msgId);
    EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
    EXPECT_EQ(std::set<std::int32_t>(numbers.begin(), numbers.end()).size(), numbers.size());
    // And the base takes new messages again.
    auto w = openBase();
    ASSERT_EQ(save(*w, "Bob", "delta\r"), 0);
    EXPECT_TRUE(check().empty());
  }
}

// Damage the repair cannot mend without changing a message is left, and said
// to be left: what the repair returns as left is what a check still finds.
TEST_F(SquishCheckTest, WhatTheRepairLeavesIsWhatACheckStillFinds) {
  const struct Case {
    const char* what;
    std::function<void(SquishCheckTest&)> damage;
    const char* listed;
  } cases[] = {
      {"a message length past its frame",
       [](SquishCheckTest& t) {
         const auto d = t.disk();
         patchBytes(t.sqd(), static_cast<std::size_t>(d.entries[1].frameOffset) + 16,
                   le32(5000));
       },
       "lengths do not fit"},
      {"the data file cut inside the last text",
       [](SquishCheckTest& t) { fs::resize_file(t.sqd(), fs::file_size(t.sqd()) - 3); },
       "runs past the end of the data file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(sqd());
    fs::remove(sqi());
    makeThree();
    c.damage(*this);
    ASSERT_TRUE(mentions(check(), c.listed)) << ::testing::PrintToString(check());
    auto b = openBase();
    std::vector<std::string> mends, left;
    EXPECT_EQ(b->repairStructure(mends, left), 0);
    b.reset();
    EXPECT_TRUE(mentions(left, c.listed)) << ::testing::PrintToString(left);
    EXPECT_EQ(left, check());
  }
}

// Damage that is not what a cut-short writer leaves is not mended behind the
// sysop's back: changes are refused until a repair, and the base is as it was.
TEST_F(SquishCheckTest, OtherDamageRefusesChangesUntilRepaired) {
  makeThree();
  patchBytes(sqd(), 4, le32(4));
  const auto damaged = disk();
  auto b = openBase();
  EXPECT_EQ(save(*b, "Bob", "delta\r"), msgbase_status::kDamaged);
  b->deleteByMsgId(1);
  EXPECT_EQ(b->lastStatus(), msgbase_status::kDamaged);
  EXPECT_EQ(disk().data, damaged.data);
  EXPECT_EQ(disk().index, damaged.index);
}

// What a writer cut short leaves is mended by the next writer's lock: an
// entry past the count (torn or whole), a frame past endOfData.
TEST_F(SquishCheckTest, NextWritersLockMendsACutShortChange) {
  makeThree();
  const auto sound = disk();
  const struct Case {
    const char* what;
    std::function<void(SquishCheckTest&)> leave;
  } cases[] = {
      {"torn entry", [](SquishCheckTest& t) {
         auto i = readBytes(t.sqi());
         i.resize(i.size() + 5, 0x11);
         squish_test::writeBytes(t.sqi(), i);
       }},
      {"whole entry and a frame past endOfData", [&](SquishCheckTest& t) {
         auto i = readBytes(t.sqi());
         const auto e = le32(static_cast<std::uint32_t>(sound.header.endOfData));
         i.insert(i.end(), e.begin(), e.end());
         i.insert(i.end(), 8, 0);
         squish_test::writeBytes(t.sqi(), i);
         auto d = readBytes(t.sqd());
         d.resize(d.size() + 300, 0x22);
         squish_test::writeBytes(t.sqd(), d);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    squish_test::writeBytes(sqd(), sound.data);
    squish_test::writeBytes(sqi(), sound.index);
    c.leave(*this);
    EXPECT_FALSE(check().empty());
    auto b = openBase();
    ASSERT_TRUE(b->lock());
    EXPECT_EQ(b->lastStatus(), 0);
    ASSERT_TRUE(b->unlock());
    EXPECT_EQ(disk().data, sound.data);
    EXPECT_EQ(disk().index, sound.index);
  }
}

}  // namespace
}  // namespace zeltrak

// Squish's changes for the crash-test driver: saves into a new frame and
// into a free one, deletes of a middle and of the last message, deletes and a
// delete with a save under one held lock, a header rewrite, a last-read update
// that grows the file, and a create, each stopped or failed at every mutating
// call. Beside the driver's judge, what a tosser reading the files directly
// sees: both chains and the index agree, every earlier message's bytes as
// they were, the interrupted one whole or absent, and a failed save leaving
// the index (and a new frame's data file) as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../../support/le.h"
#include "squish.h"
#include "squish_test_util.h"
#include "testing/crash_driver.h"

namespace zeltrak {
namespace {

using squish_test::DiskView;
using squish_test::readBytes;
using testing::CrashDriver;
using testing::CrashOperation;
using testing::CrashState;
namespace fs = std::filesystem;

// The stored bytes of every message (header and text area), by number.
std::map<std::int32_t, std::vector<std::uint8_t>> messagesOf(const DiskView& d) {
  std::map<std::int32_t, std::vector<std::uint8_t>> out;
  for (const SquishIndexEntry& e : d.entries) {
    const SquishFrameHeader f = d.frame(e.frameOffset);
    const auto from = d.data.begin() + e.frameOffset + 28;
    if (f.messageLength < 238 || e.frameOffset + 28 + static_cast<std::int64_t>(f.messageLength) >
                                     static_cast<std::int64_t>(d.data.size())) {
      out[e.msgId] = {};
      continue;
    }
    out[e.msgId] = std::vector<std::uint8_t>(from, from + f.messageLength);
  }
  return out;
}

MsgBaseStatus saveText(SquishMessageBase& b, const std::string& to, const std::string& text) {
  b.startNewMessage();
  b.setFromName("Crash Test");
  b.setToName(Text(to));
  b.setSubject("Step by step");
  b.setDateText("12-25-26");
  b.setTimeText("06:00:00");
  b.setLocal(true);
  for (char c : text) b.writeChar(c);
  return b.saveMessage();
}

SquishMessageBase& squish(MessageBase& b) {
  return static_cast<SquishMessageBase&>(b);
}

void seedThree(const fs::path& stem, std::vector<std::int32_t> deleted) {
  SquishMessageBase b;
  b.setAreaPath(Text(stem.string()));
  ASSERT_EQ(b.create(0, 0), 0);
  ASSERT_EQ(b.open(), 0);
  ASSERT_EQ(saveText(b, "Ann", "first message\r" + std::string(300, 'a') + "\r"), 0);
  ASSERT_EQ(saveText(b, "Bob", "second message\r" + std::string(300, 'b') + "\r"), 0);
  ASSERT_EQ(saveText(b, "Cid", "third message\r"), 0);
  for (std::int32_t id : deleted) b.deleteByMsgId(id);
  ASSERT_EQ(b.lastStatus(), 0);
  b.setLastRead(0, 0x00030003);
  b.setLastRead(2, 0x00050005);
}

const std::string kNewText = "the message in flight\r";
// A text over several sectors: a power cut may keep any of them.
const std::string kLongText = "a longer message\r" + std::string(1500, 'L') + "\r";

// One change of the table.
struct Change {
  const char* name;
  std::vector<std::int32_t> seedDeletes = {};  // messages deleted from the three seeded
  bool seeded = true;                          // false: a create, into an empty directory
  bool opensFirst = true;
  // The change on the base (opened unless a create); true when it reported success.
  std::function<bool(SquishMessageBase& b)> change;
  std::set<std::int32_t> touches = {};  // the messages it may alter or remove
  std::size_t removes = 1;              // messages a delete removes when it succeeds
  bool several = false;                 // several changes: a failure may follow some that landed
  std::vector<std::string> saved = {kNewText};  // the texts a save stores, in order
  // Damage the seeded base is given (a repair's), and the next writer's
  // repair before it opens the base.
  std::function<void(const fs::path& stem)> damage = nullptr;
  bool repair = false;
};

// Another writer zeroed the second index entry, and a cut-short writer left
// bytes past endOfData: the repair renumbers the message, rewrites the index
// and the base header, and cuts the tail, setting aside what it changes.
void damageForRepair(const fs::path& stem) {
  squish_test::patchBytes(stem.string() + ".sqi", 12, std::vector<std::uint8_t>(12, 0));
  auto d = readBytes(stem.string() + ".sqd");
  d.resize(d.size() + 700, 0x5A);
  squish_test::writeBytes(stem.string() + ".sqd", d);
}

bool repairs(SquishMessageBase& b) {
  std::vector<std::string> mends, left;
  return b.repairStructure(mends, left) == 0 && left.empty();
}

std::vector<Change> changes() {
  return {
      {.name = "save of a new frame",
       .change = [](SquishMessageBase& b) { return saveText(b, "Dee", kNewText) == 0; }},
      {.name = "save of a text over several sectors",
       .change = [](SquishMessageBase& b) { return saveText(b, "Dee", kLongText) == 0; },
       .saved = {kLongText}},
      {.name = "saves under one held lock",
       .change =
           [](SquishMessageBase& b) {
             if (!b.lock()) return false;
             bool ok = saveText(b, "Dee", kNewText) == 0;
             ok = ok && saveText(b, "Eve", kLongText) == 0;
             ok = ok && saveText(b, "Fay", "third in the batch\r") == 0;
             return b.unlock() && ok;
           },
       .several = true,
       .saved = {kNewText, kLongText, "third in the batch\r"}},
      // Two free frames of one size: the first is taken and its neighbour relinked.
      {.name = "save into a free frame",
       .seedDeletes = {1, 2},
       .change = [](SquishMessageBase& b) { return saveText(b, "Dee", kNewText) == 0; }},
      {.name = "delete of the middle message",
       .change =
           [](SquishMessageBase& b) {
             b.deleteByMsgId(2);
             return b.lastStatus() == 0;
           },
       .touches = {2}},
      {.name = "delete of the last message",
       .seedDeletes = {2},
       .change =
           [](SquishMessageBase& b) {
             b.deleteByMsgId(3);
             return b.lastStatus() == 0;
           },
       .touches = {3}},
      // The caller holds the lock: the index entries are moved up at the release.
      {.name = "deletes under one held lock",
       .change =
           [](SquishMessageBase& b) {
             if (!b.lock()) return false;
             b.deleteByMsgId(2);
             bool ok = b.lastStatus() == 0;
             b.deleteByMsgId(3);
             ok = ok && b.lastStatus() == 0;
             return b.unlock() && ok;
           },
       .touches = {2, 3},
       .removes = 2,
       .several = true},
      {.name = "delete then save under one held lock",
       .change =
           [](SquishMessageBase& b) {
             if (!b.lock()) return false;
             b.deleteByMsgId(2);
             bool ok = b.lastStatus() == 0;
             ok = saveText(b, "Dee", kNewText) == 0 && ok;
             return b.unlock() && ok;
           },
       .touches = {2},
       .removes = 0,
       .several = true},
      {.name = "header rewrite",
       .change =
           [](SquishMessageBase& b) {
             b.seekFirst(2);
             b.readHeader();
             b.setReceived(true);
             b.rewriteHeader();
             return b.lastStatus() == 0;
           },
       .touches = {2}},
      {.name = "last-read update",
       .change =
           [](SquishMessageBase& b) {
             b.setLastRead(2, 0x00070007);
             const bool first = b.lastStatus() == 0;
             b.setLastRead(5, 0x00090009);  // past the end: the file grows first
             return first && b.lastStatus() == 0;
           }},
      {.name = "create",
       .seeded = false,
       .opensFirst = false,
       .change = [](SquishMessageBase& b) { return b.create(0, 0) == 0; }},
      // Message 2, which readers no longer found, is found again.
      {.name = "repair",
       .change = repairs,
       .touches = {2},
       .damage = damageForRepair,
       .repair = true},
  };
}

class SquishCrashTest : public ::testing::Test {
 protected:
  fs::path stem() const { return tmp_.path() / "area"; }
  std::vector<std::uint8_t> seededBytes(const std::string& ext) const {
    const auto it = driver_.pristine().find("area" + ext);
    return it == driver_.pristine().end() ? std::vector<std::uint8_t>{} : it->second;
  }

  CrashOperation operationOf(const Change& c) {
    CrashOperation op;
    op.name = c.name;
    if (c.seeded) {
      op.seed = [this, deletes = c.seedDeletes, damage = c.damage](const fs::path&) {
        seedThree(stem(), deletes);
        before_ = messagesOf(DiskView::load(stem()));
        if (damage) damage(stem());
      };
    } else {
      op.seed = [this](const fs::path&) { before_.clear(); };
    }
    if (c.opensFirst) op.prepare = [](MessageBase& b) { return b.open() == 0; };
    op.change = [change = c.change](MessageBase& b) {
      const bool ok = change(squish(b));
      (void)b.close();
      return ok;
    };
    op.touches = c.touches;
    // A repair cut short is finished by the next repair, as a sysop would
    // run it again.
    if (c.repair) op.beforeOpen = [](MessageBase& next) { (void)repairs(squish(next)); };
    op.judge = [this, c](CrashState& s, MessageBase&) { judge(c, s); };
    return op;
  }

  // What a tosser finds in the files once the next writer has locked them.
  void judge(const Change& c, CrashState& s) {
    const bool failed = s.failed();
    const DiskView d = DiskView::load(stem());
    d.expectConsistent();
    const auto after = messagesOf(d);
    const std::string name = c.name;
    if (c.repair) {
      // Every message is there, the one whose number was lost under a new one.
      std::multiset<std::vector<std::uint8_t>> want, got;
      for (const auto& [id, bytes] : before_) want.insert(bytes);
      for (const auto& [id, bytes] : after) got.insert(bytes);
      EXPECT_EQ(got, want);
      for (const auto& [id, bytes] : after) s.numberFloor = std::max(s.numberFloor, id);
      return;
    }
    for (const auto& [id, bytes] : before_) {
      auto it = after.find(id);
      if (name.starts_with("delete") && (id == 2 || id == 3) && it == after.end()) {
        EXPECT_FALSE(failed && !c.several) << "a delete that reported failure removed " << id;
        continue;
      }
      ASSERT_NE(it, after.end()) << "message " << id << " lost";
      if (name == "header rewrite" && id == 2) {
        // Old or new header; the received bit is the only change.
        std::vector<std::uint8_t> unmarked = it->second;
        unmarked[0] &= static_cast<std::uint8_t>(~squish_attr::kReceived);
        EXPECT_EQ(unmarked, bytes);
        if (s.succeeded()) {
          EXPECT_NE(it->second[0] & squish_attr::kReceived, 0);
        }
        if (failed) {
          EXPECT_EQ(it->second, bytes);
        }
        continue;
      }
      EXPECT_EQ(it->second, bytes) << "message " << id << " changed";
    }
    if (name.starts_with("delete") && s.succeeded()) {
      EXPECT_EQ(after.size(), before_.size() - c.removes);
    }
    if (name.starts_with("save")) {
      // The first of the saves, each whole, and all of them once they
      // reported success; none of one that reported failure alone.
      ASSERT_GE(after.size(), before_.size());
      const std::size_t stored = after.size() - before_.size();
      ASSERT_LE(stored, c.saved.size());
      if (s.succeeded()) {
        EXPECT_EQ(stored, c.saved.size()) << "a save that reported success is missing";
      }
      if (failed && !c.several) {
        EXPECT_EQ(stored, 0u) << "a save that reported failure is stored";
      }
      auto it = after.begin();
      std::advance(it, static_cast<std::ptrdiff_t>(before_.size()));
      for (std::size_t k = 0; k < stored; ++k, ++it) {
        ASSERT_GE(it->second.size(), 238u) << "the new message is not whole";
        const std::string text(it->second.begin() + 238, it->second.end());
        EXPECT_EQ(text, c.saved[k] + std::string(1, '\0')) << "the new message is not whole";
      }
      if (failed && !c.several) {
        EXPECT_EQ(readBytes(stem().string() + ".sqi"), seededBytes(".sqi"));
      }
      if (failed && name == "save of a new frame") {
        EXPECT_EQ(readBytes(stem().string() + ".sqd"), seededBytes(".sqd"));
      }
    }
    if (name == "last-read update") {
      const auto lr = readBytes(stem().string() + ".sql");
      const auto lastReadBefore = seededBytes(".sql");
      ASSERT_GE(lr.size(), lastReadBefore.size());
      // Users 0 and 1 never change; user 2 is old or new unless its own
      // four bytes were cut in half.
      EXPECT_TRUE(std::equal(lastReadBefore.begin(), lastReadBefore.begin() + 8, lr.begin()));
      const std::uint32_t v2 = getLe32(lr.data() + 8);
      if (s.fault->kind != testing::Fault::Kind::kHalfWriteThenStop) {
        EXPECT_TRUE(v2 == 0x00050005u || v2 == 0x00070007u) << v2;
      }
    }
    // The next save gets a number above every one in the index.
    for (const auto& [id, bytes] : after) s.numberFloor = std::max(s.numberFloor, id);
  }

  testing::TempDir tmp_;
  std::map<std::int32_t, std::vector<std::uint8_t>> before_;
  CrashDriver driver_{tmp_.path(), [this] {
                        auto b = std::make_unique<SquishMessageBase>();
                        b->setAreaPath(Text(stem().string()));
                        return b;
                      }};
};

TEST_F(SquishCrashTest, PowerCut) {
  for (const Change& c : changes()) {
    const testing::PowerCutTally tally = driver_.runEveryPowerCut(operationOf(c));
    EXPECT_TRUE(tally.allConsistent()) << c.name << ": " << ::testing::PrintToString(tally);
  }
}

TEST_F(SquishCrashTest, EveryStepOfEveryChange) {
  for (const Change& c : changes()) {
    driver_.runEveryCrash(operationOf(c));
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace zeltrak

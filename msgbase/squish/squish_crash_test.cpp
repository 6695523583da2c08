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
};

std::vector<Change> changes() {
  return {
      {.name = "save of a new frame",
       .change = [](SquishMessageBase& b) { return saveText(b, "Dee", kNewText) == 0; }},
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
      op.seed = [this, deletes = c.seedDeletes](const fs::path&) {
        seedThree(stem(), deletes);
        before_ = messagesOf(DiskView::load(stem()));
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
      const bool stored = after.size() == before_.size() + 1;
      if (s.succeeded()) {
        EXPECT_TRUE(stored) << "a save that reported success is missing";
      }
      if (failed) {
        EXPECT_FALSE(stored) << "a save that reported failure is stored";
      }
      if (stored) {
        const auto& bytes = after.rbegin()->second;
        const std::string text(bytes.begin() + 238, bytes.end());
        EXPECT_EQ(text, kNewText + std::string(1, '\0')) << "the new message is not whole";
      }
      if (failed) {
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

TEST_F(SquishCrashTest, EveryStepOfEveryChange) {
  for (const Change& c : changes()) {
    driver_.runEveryCrash(operationOf(c));
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace zeltrak

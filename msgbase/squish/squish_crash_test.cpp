// A process stopped at every step of a change, and every step failing: a
// child makes the change through the fault platform and is ended just before
// its n-th mutating call (or after writing half of it), or has that call fail
// with an I/O error or a full disk. The parent then judges the base as the
// next writer finds it: sound after its lock, every earlier message as it
// was, the interrupted one whole or absent, and room for one more save.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "testing/fault_platform.h"
#include "../../support/le.h"
#include "testing/small_fs.h"
#include "squish.h"
#include "squish_test_util.h"

namespace zeltrak {
namespace {

using squish_test::DiskView;
using squish_test::readBytes;
using squish_test::writeBytes;
using testing::Fault;
using testing::FaultPlatform;
using testing::runInChild;
namespace fs = std::filesystem;

// The stored bytes of every message (header and text area), by number.
std::map<std::int32_t, std::vector<std::uint8_t>> messagesOf(const DiskView& d) {
  std::map<std::int32_t, std::vector<std::uint8_t>> out;
  for (const SquishIndexEntry& e : d.entries) {
    const SquishFrameHeader f = d.frame(e.frameOffset);
    const auto from = d.data.begin() + e.frameOffset + 28;
    if (f.messageLength < 238 ||
        e.frameOffset + 28 + static_cast<std::int64_t>(f.messageLength) >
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

struct Op {
  const char* name;
  // Makes the base the change starts from, in dir (nothing for a create).
  std::function<void(const fs::path& stem)> seed;
  // The change, in the child, on an opened base (not opened for a create);
  // true when it reported success.
  std::function<bool(SquishMessageBase& b)> change;
  bool opensFirst = true;
  std::size_t removes = 1;  // messages a delete op removes when it succeeds
  bool several = false;     // several changes: a failure may follow some that landed
};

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

std::vector<Op> ops() {
  return {
      {"save of a new frame", [](const fs::path& s) { seedThree(s, {}); },
       [](SquishMessageBase& b) { return saveText(b, "Dee", kNewText) == 0; }},
      // Two free frames of one size: the first is taken and its neighbour relinked.
      {"save into a free frame", [](const fs::path& s) { seedThree(s, {1, 2}); },
       [](SquishMessageBase& b) { return saveText(b, "Dee", kNewText) == 0; }},
      {"delete of the middle message", [](const fs::path& s) { seedThree(s, {}); },
       [](SquishMessageBase& b) {
         b.deleteByMsgId(2);
         return b.lastStatus() == 0;
       }},
      {"delete of the last message", [](const fs::path& s) { seedThree(s, {2}); },
       [](SquishMessageBase& b) {
         b.deleteByMsgId(3);
         return b.lastStatus() == 0;
       }},
      // The caller holds the lock: the index entries are moved up at the release.
      {"deletes under one held lock", [](const fs::path& s) { seedThree(s, {}); },
       [](SquishMessageBase& b) {
         if (!b.lock()) return false;
         b.deleteByMsgId(2);
         bool ok = b.lastStatus() == 0;
         b.deleteByMsgId(3);
         ok = ok && b.lastStatus() == 0;
         return b.unlock() && ok;
       },
       true, 2, true},
      {"delete then save under one held lock", [](const fs::path& s) { seedThree(s, {}); },
       [](SquishMessageBase& b) {
         if (!b.lock()) return false;
         b.deleteByMsgId(2);
         bool ok = b.lastStatus() == 0;
         ok = saveText(b, "Dee", kNewText) == 0 && ok;
         return b.unlock() && ok;
       },
       true, 0, true},
      {"header rewrite", [](const fs::path& s) { seedThree(s, {}); },
       [](SquishMessageBase& b) {
         b.seekFirst(2);
         b.readHeader();
         b.setReceived(true);
         b.rewriteHeader();
         return b.lastStatus() == 0;
       }},
      {"last-read update", [](const fs::path& s) { seedThree(s, {}); },
       [](SquishMessageBase& b) {
         b.setLastRead(2, 0x00070007);
         const bool first = b.lastStatus() == 0;
         b.setLastRead(5, 0x00090009);  // past the end: the file grows first
         return first && b.lastStatus() == 0;
       }},
      {"create", [](const fs::path&) {},
       [](SquishMessageBase& b) { return b.create(0, 0) == 0; }, false},
  };
}

class SquishCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    seedDir_ = tmp_.path() / "seed";
    workDir_ = tmp_.path() / "work";
  }
  fs::path seedStem() const { return seedDir_ / "area"; }
  fs::path workStem() const { return workDir_ / "area"; }

  void reseedWork() {
    fs::remove_all(workDir_);
    fs::create_directories(workDir_);
    for (const auto& e : fs::directory_iterator(seedDir_)) {
      fs::copy_file(e.path(), workDir_ / e.path().filename());
    }
  }

  // Runs the change in a child with the fault armed at call n (0: none);
  // returns the child's exit code: 0 success, 1 failure reported, or the crash code.
  int runChange(const Op& op, std::size_t n, const Fault& fault) {
    const fs::path stem = workStem();
    return runInChild([&]() -> int {
      FaultPlatform fp;
      fp.capSleeps(0);
      ScopedPlatform scoped(fp);
      SquishMessageBase b;
      b.setAreaPath(Text(stem.string()));
      if (op.opensFirst && b.open() != 0) return 2;
      fp.arm(n, fault);
      const bool ok = op.change(b);
      (void)b.close();
      return ok ? 0 : 1;
    });
  }

  std::size_t callsOf(const Op& op) {
    reseedWork();
    FaultPlatform fp;
    fp.capSleeps(0);
    ScopedPlatform scoped(fp);
    SquishMessageBase b;
    b.setAreaPath(Text(workStem().string()));
    if (op.opensFirst) {
      EXPECT_EQ(b.open(), 0);
    }
    fp.reset();
    fp.capSleeps(0);
    EXPECT_TRUE(op.change(b)) << op.name;
    (void)b.close();
    return fp.mutatingCalls();
  }

  // The next writer: it finds (or makes) the base, takes the lock and saves.
  void judge(const Op& op, const std::string& how, int exit,
             const std::map<std::int32_t, std::vector<std::uint8_t>>& before,
             const std::vector<std::uint8_t>& lastReadBefore) {
    SCOPED_TRACE(std::string(op.name) + ", " + how + ", child exit " + std::to_string(exit));
    const bool failed = exit == 1;
    const bool crashed = exit == testing::kCrashExitCode;
    ASSERT_TRUE(exit == 0 || failed || crashed);

    SquishMessageBase w;
    w.setAreaPath(Text(workStem().string()));
    if (!w.exists()) {
      ASSERT_EQ(w.create(0, 0), 0);
    }
    ASSERT_EQ(w.open(), 0);
    ASSERT_TRUE(w.lock());
    ASSERT_EQ(w.lastStatus(), 0);
    ASSERT_TRUE(w.unlock());
    std::vector<std::string> problems;
    ASSERT_EQ(w.checkStructure(problems), 0);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);

    const DiskView d = DiskView::load(workStem());
    d.expectConsistent();
    const auto after = messagesOf(d);
    const std::string name = op.name;
    for (const auto& [id, bytes] : before) {
      auto it = after.find(id);
      if (name.starts_with("delete") && (id == 2 || id == 3) && it == after.end()) {
        EXPECT_FALSE(failed && !op.several) << "a delete that reported failure removed " << id;
        continue;
      }
      ASSERT_NE(it, after.end()) << "message " << id << " lost";
      if (name == "header rewrite" && id == 2) {
        // Old or new header; the received bit is the only change.
        std::vector<std::uint8_t> unmarked = it->second;
        unmarked[0] &= static_cast<std::uint8_t>(~squish_attr::kReceived);
        EXPECT_EQ(unmarked, bytes);
        if (exit == 0) {
          EXPECT_NE(it->second[0] & squish_attr::kReceived, 0);
        }
        if (failed) {
          EXPECT_EQ(it->second, bytes);
        }
        continue;
      }
      EXPECT_EQ(it->second, bytes) << "message " << id << " changed";
    }
    if (name.starts_with("delete") && exit == 0) {
      EXPECT_EQ(after.size(), before.size() - op.removes);
    }
    if (name.starts_with("save")) {
      const bool stored = after.size() == before.size() + 1;
      if (exit == 0) {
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
        EXPECT_EQ(readBytes(workStem().string() + ".sqi"),
                  readBytes(seedStem().string() + ".sqi"));
      }
      if (failed && name == "save of a new frame") {
        EXPECT_EQ(readBytes(workStem().string() + ".sqd"),
                  readBytes(seedStem().string() + ".sqd"));
      }
    }
    if (name == "last-read update") {
      const auto lr = readBytes(workStem().string() + ".sql");
      ASSERT_GE(lr.size(), lastReadBefore.size());
      // Users 0 and 1 never change; user 2 is old or new unless its own
      // four bytes were cut in half.
      EXPECT_TRUE(std::equal(lastReadBefore.begin(), lastReadBefore.begin() + 8, lr.begin()));
      const std::uint32_t v2 = getLe32(lr.data() + 8);
      if (!how.starts_with("partial")) {
        EXPECT_TRUE(v2 == 0x00050005u || v2 == 0x00070007u) << v2;
      }
    }

    // One more save lands, with a number above every other.
    std::int32_t high = 0;
    for (const auto& [id, bytes] : after) high = std::max(high, id);
    ASSERT_EQ(saveText(w, "Eve", "one more\r"), 0);
    EXPECT_GT(w.getMsgNum(), high);
    problems.clear();
    ASSERT_EQ(w.checkStructure(problems), 0);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
    EXPECT_EQ(w.close(), 0);
  }

  testing::TempDir tmp_;
  fs::path seedDir_;
  fs::path workDir_;
};

TEST_F(SquishCrashTest, EveryStepOfEveryChange) {
  for (const Op& op : ops()) {
    fs::remove_all(seedDir_);
    fs::create_directories(seedDir_);
    op.seed(seedStem());
    const auto before = messagesOf(DiskView::load(seedStem()));
    const auto lastRead = readBytes(seedStem().string() + ".sql");
    const std::size_t calls = callsOf(op);
    ASSERT_GT(calls, 0u) << op.name;
    const struct Variant {
      const char* how;
      Fault fault;
    } variants[] = {
        {"exit before", testing::kStopBefore},
        {"partial write", testing::kHalfWrite},
        {"I/O error", testing::kEio},
        {"disk full", testing::kEnospc},
    };
    for (std::size_t n = 1; n <= calls; ++n) {
      for (const Variant& v : variants) {
        reseedWork();
        const int exit = runChange(op, n, v.fault);
        judge(op, std::string(v.how) + " at call " + std::to_string(n), exit, before, lastRead);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace zeltrak

namespace zeltrak {
namespace {

// A disk that fills up for real: saves fail cleanly once it is full, the
// base stays sound throughout, and saves land again once space is freed.
TEST(SquishFullDisk, SavesFailCleanlyAndLandAgainWhenSpaceIsFreed) {
  testing::SmallFs disk(256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  const fs::path stem = disk.path() / "area";
  // A filler that leaves little room, removed later to free it.
  squish_test::writeBytes(disk.path() / "filler", std::vector<std::uint8_t>(150 * 1024, 'f'));
  SquishMessageBase b;
  b.setAreaPath(Text(stem.string()));
  ASSERT_EQ(b.create(0, 0), 0);
  ASSERT_EQ(b.open(), 0);
  auto sound = [&] {
    std::vector<std::string> problems;
    EXPECT_EQ(b.checkStructure(problems), 0);
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
  };
  const std::string text = std::string(2000, 'x') + "\r";
  int stored = 0;
  MsgBaseStatus rc = 0;
  for (int i = 0; i < 1000 && rc == 0; ++i) {
    rc = saveText(b, "All", text);
    if (rc == 0) ++stored;
    sound();
  }
  ASSERT_NE(rc, 0) << "the disk never filled";
  EXPECT_EQ(b.countActive(), stored);
  // Failing again changes nothing.
  EXPECT_NE(saveText(b, "All", text), 0);
  sound();
  fs::remove(disk.path() / "filler");
  for (int i = 0; i < 5; ++i) ASSERT_EQ(saveText(b, "All", text), 0) << i;
  sound();
  EXPECT_EQ(b.countActive(), stored + 5);
  EXPECT_EQ(b.close(), 0);
}

}  // namespace
}  // namespace zeltrak

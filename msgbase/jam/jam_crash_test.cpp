// JAM's changes for the crash-test driver: a save (of a short text and of one
// that overflows the composing buffer), a create, a delete, a header rewrite
// and a last-read update of a known and of a new user, each stopped or failed
// at every mutating call. Beside the driver's judge: the interrupted message
// whole or absent, a rewritten header old or new field by field, a failed
// save or last-read update leaving no byte behind, the last-read pointers,
// and the independent JAM reader reading what a short save or a delete left.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "jam.h"
#include "jam_test_util.h"
#include "support/le.h"
#include "testing/crash_driver.h"

namespace zeltrak {
namespace {

using jamtest::Bytes;
using jamtest::JamBaseTest;
namespace fs = std::filesystem;
using testing::CrashDriver;
using testing::CrashOperation;
using testing::CrashState;
using testing::SeenMessage;

std::string fourthText(bool longText) {
  return (longText ? jamtest::patternText(6000) : std::string("fourth text")) + "\r";
}

class JamCrashTest : public JamBaseTest {
 protected:
  // Three messages, the second of some 9000 bytes, and user 5 at message 2.
  void seedThree() {
    makeBase();
    JamMessageBase b;
    openBase(b);
    ASSERT_EQ(save(b, "First", "first text\r"), 0);
    ASSERT_EQ(save(b, "Second", jamtest::patternText(9000)), 0);
    ASSERT_EQ(save(b, "Third", "third text\r"), 0);
    b.setLastRead(5, 2);
    ASSERT_EQ(b.close(), 0);
    const std::vector<SeenMessage> seen = driver_.seeAll();
    ASSERT_EQ(seen.size(), 3u);
    for (const SeenMessage& m : seen) ASSERT_TRUE(m.present);
    ASSERT_GT(seen[1].lines.size(), 400u);
  }

  static bool openAt(MessageBase& b, std::int32_t n) {
    if (b.open() != 0) return false;
    b.seekFirst(n);
    b.readHeader();
    return b.getMsgNum() == n;
  }

  CrashOperation saveOp(bool longText) {
    CrashOperation op;
    op.name = longText ? "save of a long text" : "save";
    op.seed = [this](const fs::path&) { seedThree(); };
    op.prepare = [longText](MessageBase& b) {
      if (b.open() != 0) return false;
      b.startNewMessage();
      b.setToName("Fourth");
      b.setFromName("Writer");
      b.setSubject("Interrupted");
      b.setDateText("12-25-26");
      b.setTimeText("06:00");
      for (char c : fourthText(longText)) b.writeChar(c);
      return true;
    };
    op.change = [](MessageBase& b) { return b.saveMessage() == 0; };
    op.failureLeavesFiles = true;
    op.judge = [longText](CrashState& s, MessageBase&) {
      const std::vector<SeenMessage>& after = s.after;
      const bool stored = after.size() == 4 && after[3].present;
      if (stored) {
        EXPECT_EQ(after[3].to, "Fourth");
        EXPECT_EQ(after[3].subject, "Interrupted");
        std::vector<std::string> want;
        const std::string text = fourthText(longText);
        for (std::size_t p = 0, q; (q = text.find('\r', p)) != std::string::npos; p = q + 1) {
          want.push_back(text.substr(p, q - p));
        }
        EXPECT_EQ(after[3].lines, want);
      } else {
        EXPECT_EQ(after.size(), 3u);
      }
      if (s.errorFault()) {
        EXPECT_EQ(stored, s.succeeded());
      }
      if (s.mustHaveLasted()) {
        EXPECT_TRUE(stored) << "a save that reported success is lost";
      }
    };
    if (!longText) op.afterSave = [this](const CrashState&) { readByPeer(); };
    return op;
  }

  // Three saves under one lock the caller holds, paid for at its unlock.
  CrashOperation batchOp() {
    CrashOperation op;
    op.name = "saves under one held lock";
    op.seed = [this](const fs::path&) { seedThree(); };
    op.prepare = [](MessageBase& b) { return b.open() == 0; };
    op.change = [](MessageBase& b) {
      if (!b.lock()) return false;
      bool ok = true;
      for (int n = 4; n <= 6; ++n) {
        b.startNewMessage();
        b.setToName(Text("Batch " + std::to_string(n)));
        b.setSubject("Under one lock");
        b.setDateText("12-25-26");
        b.setTimeText("06:00");
        b.writeLine(Text("batch message " + std::to_string(n)));
        ok = b.saveMessage() == 0 && ok;
      }
      return b.unlock() && ok;
    };
    op.judge = [](CrashState& s, MessageBase&) {
      ASSERT_GE(s.after.size(), 3u);
      ASSERT_LE(s.after.size(), 6u);
      // Each stored one whole, in the order written; a save that failed
      // leaves the next its number.
      std::size_t stored = 0;
      int last = 3;
      for (std::size_t i = 3; i < s.after.size(); ++i) {
        if (!s.after[i].present) continue;
        ++stored;
        int n = 0;
        for (int k = 4; k <= 6; ++k) {
          if (s.after[i].to == "Batch " + std::to_string(k)) n = k;
        }
        EXPECT_GT(n, last) << s.after[i].to;
        last = n;
        EXPECT_EQ(s.after[i].lines, std::vector<std::string>{"batch message " + std::to_string(n)});
      }
      if (s.mustHaveLasted() || (s.errorFault() && s.succeeded())) {
        EXPECT_EQ(stored, 3u) << "a batch whose unlock reported success lost a message";
      }
    };
    return op;
  }

  // A repair of what an interrupted writer and a lost index sector left: a
  // torn record and an unfinished save's header at the ends, the record of
  // message 2 empty, the counters stale and a torn last-read record. Each
  // state is run through the repair again, as a sysop would, before the
  // next writer comes.
  CrashOperation repairOp() {
    CrashOperation op;
    op.name = "repair";
    op.seed = [this](const fs::path&) {
      seedThree();
      Bytes jhr = bytes(".jhr");
      const auto idx = index();
      Bytes orphan(jhr.begin() + idx[2].hdrOffset, jhr.end());
      putLe32(orphan.data() + 48, 4);  // numbered for the record that never came
      jhr.insert(jhr.end(), orphan.begin(), orphan.end());
      putLe32(jhr.data() + 12, 7);
      jamtest::writeBytes(file(".jhr"), jhr);
      Bytes jdx = bytes(".jdx");
      std::fill(jdx.begin() + 8, jdx.begin() + 16, 0);
      jdx.insert(jdx.end(), {1, 2, 3});
      jamtest::writeBytes(file(".jdx"), jdx);
      Bytes jlr = bytes(".jlr");
      jlr.insert(jlr.end(), {9, 9, 9});
      jamtest::writeBytes(file(".jlr"), jlr);
    };
    op.prepare = [](MessageBase& b) { return b.open() == 0; };
    op.change = [](MessageBase& b) {
      std::vector<std::string> mends, left;
      return b.repairStructure(mends, left) == 0 && left.empty();
    };
    op.touches = {2};
    op.beforeOpen = [](MessageBase& again) {
      ASSERT_EQ(again.open(), 0);
      std::vector<std::string> mends, left;
      ASSERT_EQ(again.repairStructure(mends, left), 0);
      EXPECT_EQ(left, std::vector<std::string>{});
      (void)again.close();
    };
    op.judge = [this](CrashState& s, MessageBase& next) {
      // Message 2, which the lost sector hid, is listed again, and every
      // byte the repair cut or overwrote is in a copy beside the base.
      ASSERT_GT(s.after.size(), 1u);
      EXPECT_EQ(s.after[1].to, "Second");
      EXPECT_GT(s.after[1].lines.size(), 400u);
      EXPECT_EQ(next.getLastRead(5), 2);
      std::size_t copies = 0;
      for (const auto& e : fs::directory_iterator(dir_.path())) {
        if (e.path().extension() == ".lost") ++copies;
      }
      EXPECT_GT(copies, 0u);
    };
    return op;
  }

  CrashOperation createOp() {
    CrashOperation op;
    op.name = "create";
    op.change = [](MessageBase& b) { return b.create(0, 0) == 0; };
    // A second create completes what the first left.
    op.beforeOpen = [](MessageBase& next) { ASSERT_EQ(next.create(0, 0), 0); };
    op.judge = [](CrashState& s, MessageBase&) {
      if (!s.mustHaveLasted()) return;
      for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
        EXPECT_EQ(s.found.count(std::string("area") + ext), 1u) << ext << " lost";
      }
      const auto jhr = s.found.find("area.jhr");
      if (jhr != s.found.end()) {
        EXPECT_EQ(jhr->second.size(), kJamBaseHeaderSize) << "the base header is lost";
      }
    };
    return op;
  }

  CrashOperation deleteOp() {
    CrashOperation op;
    op.name = "delete";
    op.seed = [this](const fs::path&) { seedThree(); };
    op.prepare = [](MessageBase& b) { return openAt(b, 2); };
    op.change = [](MessageBase& b) {
      b.deleteMessage();
      return b.lastStatus() == 0;
    };
    op.touches = {2};
    op.judge = [](CrashState& s, MessageBase&) {
      const SeenMessage& was = s.before->at(1);
      const SeenMessage now = s.after.size() > 1 ? s.after[1] : SeenMessage{};
      const bool gone = !now.present;
      if (!gone) {
        EXPECT_EQ(now, was);
      }
      if (s.errorFault()) {
        EXPECT_EQ(gone, s.succeeded());
      }
      if (s.mustHaveLasted()) {
        EXPECT_TRUE(gone) << "a delete that reported success is undone";
      }
    };
    op.afterSave = [this](const CrashState&) { readByPeer(); };
    return op;
  }

  CrashOperation rewriteOp() {
    CrashOperation op;
    op.name = "header rewrite";
    op.seed = [this](const fs::path&) { seedThree(); };
    op.prepare = [](MessageBase& b) { return openAt(b, 2); };
    op.change = [](MessageBase& b) {
      b.setPrivate(true);
      b.setReplyTo(1);
      b.rewriteHeader();
      return b.lastStatus() == 0;
    };
    op.touches = {2};
    op.judge = [](CrashState& s, MessageBase&) {
      const SeenMessage& was = s.before->at(1);
      ASSERT_GT(s.after.size(), 1u);
      SeenMessage changed = was;
      changed.priv = true;
      changed.replyTo = 1;
      const bool done = s.after[1] == changed;
      // A write cut in half may land some of the changed fields and not
      // others; each field is then its old or its new value, never a mix
      // of bytes, and nothing else moves.
      SeenMessage mixed = s.after[1];
      EXPECT_TRUE(mixed.priv == was.priv || mixed.priv == changed.priv);
      EXPECT_TRUE(mixed.replyTo == was.replyTo || mixed.replyTo == changed.replyTo);
      mixed.priv = was.priv;
      mixed.replyTo = was.replyTo;
      EXPECT_EQ(mixed, was);
      if (s.errorFault()) {
        EXPECT_EQ(done, s.succeeded());
      }
      if (s.mustHaveLasted()) {
        EXPECT_TRUE(done) << "a rewrite that reported success is undone";
      }
    };
    return op;
  }

  CrashOperation lastReadOp(std::int32_t user) {
    CrashOperation op;
    op.name = user == 5 ? "last-read of a known user" : "last-read of a new user";
    op.seed = [this](const fs::path&) { seedThree(); };
    op.prepare = [](MessageBase& b) { return b.open() == 0; };
    op.change = [user](MessageBase& b) {
      b.setLastRead(user, 3);
      return b.lastStatus() == 0;
    };
    op.failureLeavesFiles = true;
    op.judge = [user](CrashState& s, MessageBase& next) {
      const std::int32_t got = next.getLastRead(user);
      EXPECT_TRUE(got == 3 || got == (user == 5 ? 2 : 0)) << got;
      if (s.errorFault()) {
        EXPECT_EQ(got == 3, s.succeeded());
      }
      if (s.mustHaveLasted()) {
        EXPECT_EQ(got, 3) << "a last-read update that reported success is undone";
      }
      EXPECT_EQ(next.getLastRead(5), user == 5 && got == 3 ? 3 : 2);
    };
    return op;
  }

  // The independent JAM reader, where it is installed, reads the base whole.
  void readByPeer() {
#ifdef ZELTRAK_JAM_INTEROP_DIR
    const fs::path script = fs::path(ZELTRAK_JAM_INTEROP_DIR);
    if (!fs::exists(script / "node_modules" / "fidonet-jam")) return;
    const std::string cmd = "node '" + (script / "read_jam.js").string() + "' '" + area() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
    EXPECT_EQ(pclose(p), 0) << out;
    JamMessageBase b;
    b.setAreaPath(Text(area()));
    ASSERT_EQ(b.openReadOnly(), 0);
    EXPECT_NE(out.find("activemsgs\t" + std::to_string(b.countActive()) + "\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find(" to\tNext\n"), std::string::npos) << out;
    (void)b.close();
#endif
  }

  CrashDriver driver_{dir_.path(), [this] {
                        auto b = std::make_unique<JamMessageBase>();
                        b->setAreaPath(Text(area()));
                        return b;
                      }};
};

TEST_F(JamCrashTest, Save) {
  driver_.runEveryCrash(saveOp(false));
}
TEST_F(JamCrashTest, SaveOfATextThatOverflows) {
  driver_.runEveryCrash(saveOp(true));
}
TEST_F(JamCrashTest, Create) {
  driver_.runEveryCrash(createOp());
}
TEST_F(JamCrashTest, Delete) {
  driver_.runEveryCrash(deleteOp());
}
TEST_F(JamCrashTest, HeaderRewrite) {
  driver_.runEveryCrash(rewriteOp());
}
TEST_F(JamCrashTest, LastReadUpdate) {
  driver_.runEveryCrash(lastReadOp(5));
  if (HasFatalFailure()) return;
  driver_.runEveryCrash(lastReadOp(6));
}
TEST_F(JamCrashTest, SavesUnderOneHeldLock) {
  driver_.runEveryCrash(batchOp());
}
TEST_F(JamCrashTest, Repair) {
  driver_.runEveryCrash(repairOp());
}

// Every state a power cut can leave, for every change.
TEST_F(JamCrashTest, PowerCut) {
  for (const CrashOperation& op : {saveOp(false), saveOp(true), batchOp(), createOp(), deleteOp(),
                                   rewriteOp(), lastReadOp(5), lastReadOp(6), repairOp()}) {
    const testing::PowerCutTally tally = driver_.runEveryPowerCut(op);
    EXPECT_TRUE(tally.allConsistent()) << op.name << ": " << ::testing::PrintToString(tally);
  }
}

}  // namespace
}  // namespace zeltrak

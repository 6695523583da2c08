// Every way one file-layer call can end a change: the process stops right
// before it, stops after writing half of it, or the call fails with an I/O
// error or a full disk. Run for every mutating call that a save, a create, a
// delete, a header rewrite and a last-read update make; after each, the next
// writer's lock must leave a sound base (judged by checkStructure), every
// other message as it was, the interrupted one whole or absent, and room for
// one more message under a fresh number.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "jam.h"
#include "jam_test_util.h"
#include "testing/fault_platform.h"

namespace zeltrak {
namespace {

using jamtest::Bytes;
using jamtest::JamBaseTest;
namespace fs = std::filesystem;
using testing::Fault;
using testing::FaultPlatform;

// What a reader gets of one message.
struct Seen {
  bool present = false;
  std::string to, from, subject, date, time;
  bool priv = false, deleted = false;
  std::int32_t replyTo = 0;
  std::vector<std::string> lines;
  friend bool operator==(const Seen&, const Seen&) = default;
};

Seen seeMessage(JamMessageBase& b, std::int32_t n) {
  Seen s;
  b.seekFirst(n);
  if (!b.seekFound()) return s;
  b.readHeader();
  if (b.lastStatus() != 0 || b.getMsgNum() != n) return s;
  s.present = true;
  s.to = b.getToName().str();
  s.from = b.getFromName().str();
  s.subject = b.getSubject().str();
  s.date = b.getDateText().str();
  s.time = b.getTimeText().str();
  s.priv = b.isPrivate();
  s.deleted = b.isDeleted();
  s.replyTo = b.getReplyTo();
  b.rewindText();
  while (!b.endOfText() && s.lines.size() < 500) s.lines.push_back(b.readLine(79).str());
  return s;
}

enum class Op { kSave, kSaveLong, kCreate, kDelete, kRewrite, kLastReadOld, kLastReadNew };

const char* nameOf(Op op) {
  switch (op) {
    case Op::kSave: return "save";
    case Op::kSaveLong: return "save of a long text";
    case Op::kCreate: return "create";
    case Op::kDelete: return "delete";
    case Op::kRewrite: return "rewrite";
    case Op::kLastReadOld: return "last-read of a known user";
    case Op::kLastReadNew: return "last-read of a new user";
  }
  return "?";
}

struct Variant {
  const char* name;
  Fault fault;
};
const Variant kVariants[] = {
    {"exit before", testing::kStopBefore},
    {"half written, then exit", testing::kHalfWrite},
    {"EIO", testing::kEio},
    {"ENOSPC", testing::kEnospc},
};

// Exit codes of the child beside the crash code.
constexpr int kReportedSuccess = 0;
constexpr int kReportedFailure = 1;
constexpr int kSetUpFailed = 2;

class JamCrashTest : public JamBaseTest {
 protected:
  void SetUp() override {
    JamBaseTest::SetUp();
    makeBase();
    JamMessageBase b;
    openBase(b);
    ASSERT_EQ(save(b, "First", "first text\r"), 0);
    ASSERT_EQ(save(b, "Second", jamtest::patternText(9000)), 0);
    ASSERT_EQ(save(b, "Third", "third text\r"), 0);
    b.setLastRead(5, 2);
    ASSERT_EQ(b.close(), 0);
    pristine_ = files();
    before_ = seeAll();
    ASSERT_EQ(before_.size(), 3u);
    for (const Seen& m : before_) ASSERT_TRUE(m.present);
    ASSERT_GT(before_[1].lines.size(), 400u);
  }

  std::map<std::string, Bytes> files() const {
    std::map<std::string, Bytes> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      out[e.path().filename()] = jamtest::readBytes(e.path());
    }
    return out;
  }
  void restore(const std::map<std::string, Bytes>& snap) {
    for (const auto& e : fs::directory_iterator(dir_.path())) fs::remove(e.path());
    for (const auto& [name, b] : snap) jamtest::writeBytes(dir_ / name, b);
  }
  std::vector<Seen> seeAll() {
    JamMessageBase b;
    b.setAreaPath(Text(area()));
    std::vector<Seen> out;
    if (b.openReadOnly() != 0) return out;
    for (std::int32_t n = 1; n <= b.getHighMsgNum(); ++n) out.push_back(seeMessage(b, n));
    (void)b.close();
    return out;
  }

  // The operation, in the child, with `fp` counting or armed.
  static int run(Op op, const std::string& areaPath, FaultPlatform& fp, std::size_t n,
                 const Variant& v) {
    JamMessageBase b;
    b.setAreaPath(Text(areaPath));
    if (op == Op::kCreate) {
      for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) fs::remove(areaPath + ext);
    } else if (b.open() != 0) {
      return kSetUpFailed;
    }
    if (op == Op::kDelete || op == Op::kRewrite) {
      b.seekFirst(2);
      b.readHeader();
      if (b.getMsgNum() != 2) return kSetUpFailed;
    }
    if (op == Op::kSave || op == Op::kSaveLong) {
      b.startNewMessage();
      b.setToName("Fourth");
      b.setFromName("Writer");
      b.setSubject("Interrupted");
      b.setDateText("12-25-26");
      b.setTimeText("06:00");
      const std::string text =
          (op == Op::kSave ? std::string("fourth text") : jamtest::patternText(6000)) + "\r";
      for (char c : text) b.writeChar(c);
    }
    ScopedPlatform scoped(fp);
    fp.reset();
    fp.skipSyncs(true);
    if (n > 0) fp.arm(n, v.fault);
    bool ok = true;
    switch (op) {
      case Op::kSave:
      case Op::kSaveLong:
        ok = b.saveMessage() == 0;
        break;
      case Op::kCreate:
        ok = b.create(0, 0) == 0;
        break;
      case Op::kDelete:
        b.deleteMessage();
        ok = b.lastStatus() == 0;
        break;
      case Op::kRewrite:
        b.setPrivate(true);
        b.setReplyTo(1);
        b.rewriteHeader();
        ok = b.lastStatus() == 0;
        break;
      case Op::kLastReadOld:
        b.setLastRead(5, 3);
        ok = b.lastStatus() == 0;
        break;
      case Op::kLastReadNew:
        b.setLastRead(6, 3);
        ok = b.lastStatus() == 0;
        break;
    }
    if (n == 0) return static_cast<int>(fp.mutatingCalls());
    return ok ? kReportedSuccess : kReportedFailure;
  }

  // The interrupted message (or the changed one) as it may read afterwards:
  // as it was, or as the operation meant it.
  void expectWholeOrAbsent(Op op, const std::vector<Seen>& after, bool reportedOk,
                           bool failed) {
    const std::size_t target = op == Op::kDelete || op == Op::kRewrite ? 1 : 3;
    for (std::size_t i = 0; i < before_.size(); ++i) {
      if (i == target) continue;
      EXPECT_EQ(after[i], before_[i]) << "message " << i + 1;
    }
    switch (op) {
      case Op::kSave:
      case Op::kSaveLong: {
        const bool stored = after.size() == 4 && after[3].present;
        if (stored) {
          EXPECT_EQ(after[3].to, "Fourth");
          EXPECT_EQ(after[3].subject, "Interrupted");
          std::vector<std::string> want;
          const std::string text =
              (op == Op::kSave ? std::string("fourth text") : jamtest::patternText(6000)) + "\r";
          for (std::size_t p = 0, q; (q = text.find('\r', p)) != std::string::npos; p = q + 1) {
            want.push_back(text.substr(p, q - p));
          }
          EXPECT_EQ(after[3].lines, want);
        } else {
          EXPECT_EQ(after.size(), 3u);
        }
        if (failed) {
          EXPECT_EQ(stored, reportedOk);
        }
        break;
      }
      case Op::kDelete: {
        const bool gone = !after[1].present;
        if (!gone) {
          EXPECT_EQ(after[1], before_[1]);
        }
        if (failed) {
          EXPECT_EQ(gone, reportedOk);
        }
        break;
      }
      case Op::kRewrite: {
        Seen changed = before_[1];
        changed.priv = true;
        changed.replyTo = 1;
        const bool done = after[1] == changed;
        // A write cut in half may land some of the changed fields and not
        // others; each field is then its old or its new value, never a mix
        // of bytes, and nothing else moves.
        Seen mixed = after[1];
        EXPECT_TRUE(mixed.priv == before_[1].priv || mixed.priv == changed.priv);
        EXPECT_TRUE(mixed.replyTo == before_[1].replyTo || mixed.replyTo == changed.replyTo);
        mixed.priv = before_[1].priv;
        mixed.replyTo = before_[1].replyTo;
        EXPECT_EQ(mixed, before_[1]);
        if (failed) {
          EXPECT_EQ(done, reportedOk);
        }
        break;
      }
      default:
        break;
    }
  }

  void checkAfter(Op op, const Variant& v, int child) {
    const bool failed = !v.fault.stops();
    if (failed) {
      ASSERT_TRUE(child == kReportedSuccess || child == kReportedFailure) << child;
    } else {
      ASSERT_TRUE(child == testing::kCrashExitCode || child == kReportedSuccess) << child;
    }
    JamMessageBase b;
    b.setAreaPath(Text(area()));
    if (op == Op::kCreate) {
      // A second create completes what the first left.
      ASSERT_EQ(b.create(0, 0), 0);
    }
    ASSERT_EQ(b.open(), 0);
    // The next writer's lock, as a save or a sysop's repair would take it.
    ASSERT_TRUE(b.lock());
    ASSERT_TRUE(b.unlock());
    std::vector<std::string> problems;
    ASSERT_EQ(b.checkStructure(problems), 0);
    EXPECT_EQ(problems, std::vector<std::string>{});

    if (op != Op::kCreate) {
      expectWholeOrAbsent(op, seeAll(), child == kReportedSuccess, failed);
      if (failed && child == kReportedFailure &&
          (op == Op::kSave || op == Op::kSaveLong || op == Op::kLastReadOld ||
           op == Op::kLastReadNew)) {
        // Nothing of it is left.
        auto now = files();
        EXPECT_EQ(now, pristine_);
      }
      if (op == Op::kLastReadOld || op == Op::kLastReadNew) {
        const std::int32_t user = op == Op::kLastReadOld ? 5 : 6;
        const std::int32_t got = b.getLastRead(user);
        EXPECT_TRUE(got == 3 || got == (user == 5 ? 2 : 0)) << got;
        if (failed) {
          EXPECT_EQ(got == 3, child == kReportedSuccess);
        }
        EXPECT_EQ(b.getLastRead(5), op == Op::kLastReadOld && got == 3 ? 3 : 2);
      }
    }

    // One more message lands, under a number no other message has.
    const std::int32_t high = b.getHighMsgNum();
    ASSERT_EQ(save(b, "Next", "one more\r"), 0);
    EXPECT_EQ(b.getHighMsgNum(), high + 1);
    b.seekFirst(high + 1);
    b.readHeader();
    EXPECT_EQ(b.getToName(), "Next");
    problems.clear();
    ASSERT_EQ(b.checkStructure(problems), 0);
    EXPECT_EQ(problems, std::vector<std::string>{});
    ASSERT_EQ(b.close(), 0);
    if (op == Op::kSave || op == Op::kDelete) readByPeer();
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
    EXPECT_NE(out.find("activemsgs\t" + std::to_string(b.countActive()) + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(" to\tNext\n"), std::string::npos) << out;
    (void)b.close();
#endif
  }

  void runEveryPoint(Op op) {
    SCOPED_TRACE(nameOf(op));
    FaultPlatform fp;
    const int calls = testing::runInChild([&] { return run(op, area(), fp, 0, kVariants[0]); });
    ASSERT_GT(calls, 0);
    ASSERT_LT(calls, 100);
    for (const Variant& v : kVariants) {
      for (int n = 1; n <= calls; ++n) {
        SCOPED_TRACE(std::string(v.name) + " at mutating call " + std::to_string(n) + " of " +
                     std::to_string(calls));
        restore(pristine_);
        const int child = testing::runInChild(
            [&] { return run(op, area(), fp, static_cast<std::size_t>(n), v); });
        checkAfter(op, v, child);
        if (HasFatalFailure()) return;
      }
    }
  }

  std::map<std::string, Bytes> pristine_;
  std::vector<Seen> before_;
};

TEST_F(JamCrashTest, Save) {
  runEveryPoint(Op::kSave);
}
TEST_F(JamCrashTest, SaveOfATextThatOverflows) {
  runEveryPoint(Op::kSaveLong);
}
TEST_F(JamCrashTest, Create) {
  runEveryPoint(Op::kCreate);
}
TEST_F(JamCrashTest, Delete) {
  runEveryPoint(Op::kDelete);
}
TEST_F(JamCrashTest, HeaderRewrite) {
  runEveryPoint(Op::kRewrite);
}
TEST_F(JamCrashTest, LastReadUpdate) {
  runEveryPoint(Op::kLastReadOld);
  runEveryPoint(Op::kLastReadNew);
}

}  // namespace
}  // namespace zeltrak

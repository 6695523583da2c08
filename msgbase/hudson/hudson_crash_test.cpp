// Hudson's changes for the crash-test driver: a save, a create, a delete, a
// header rewrite, a last-read update and the repair of a base that no longer
// opens, each with its open and close, stopped or failed at every mutating
// call, and cut off by a power cut in every state the disk can be left in.
// Beside the driver's judge: every record's header and text as they
// were, the interrupted message whole or absent (at most its text records
// left at the end), a delete done or not, and a repair cut short finished by
// running it again.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "hudson.h"
#include "hudson_test_util.h"
#include "testing/crash_driver.h"

namespace zeltrak {
namespace {

using namespace hudson_test;
using zeltrak::testing::CrashDriver;
using zeltrak::testing::CrashOperation;
using zeltrak::testing::CrashState;

constexpr int kBoard = 5;
const char* const kCrashText = "the message in flight";

enum class Op { kSave, kCreate, kDelete, kRewrite, kLastRead, kRepair };

const char* nameOf(Op op) {
  switch (op) {
    case Op::kSave:
      return "save";
    case Op::kCreate:
      return "create";
    case Op::kDelete:
      return "delete";
    case Op::kRewrite:
      return "rewrite";
    case Op::kLastRead:
      return "last-read";
    case Op::kRepair:
      return "repair";
  }
  return "?";
}

// A base of three messages (two in our board, one echomail in another) and a
// last-read file, as the starting point of every case.
void makeBase(const TempDir& dir) {
  for (int board : {kBoard, 3, kBoard}) {
    OpenBase ob(dir, board);
    ASSERT_EQ(ob.status, 0);
    ASSERT_EQ(
        saveReport(ob.base, {"message in board " + std::to_string(board), std::string(300, 'x')}),
        0);
  }
  OpenBase ob(dir, kBoard);
  ob.base.setLastRead(1, 2);
}

// The operation as a program would run it, its open and close included;
// true when it reported success.
bool runOp(Op op, HudsonMessageBase& base) {
  if (op == Op::kCreate) return base.create(0, 0) == 0;
  if (op == Op::kRepair) {
    // The base no longer opens: the repair opens what it needs itself.
    std::vector<std::string> mends, left;
    const bool repaired = base.repairStructure(mends, left) == 0 && left.empty();
    return base.close() == 0 && repaired;
  }
  if (base.open() != 0) return false;
  bool ok = false;
  switch (op) {
    case Op::kSave:
      ok = saveReport(base, {kCrashText}) == 0;
      break;
    case Op::kDelete:
      base.setCurrentMsgNum(2);
      base.deleteMessage();
      ok = base.lastStatus() == 0;
      break;
    case Op::kRewrite:
      base.setCurrentMsgNum(0);
      base.readHeader();
      base.setReceived(true);
      base.setSubject("Changed");
      base.rewriteHeader();
      ok = base.lastStatus() == 0;
      break;
    case Op::kLastRead:
      base.setLastRead(4, 3);
      ok = base.lastStatus() == 0;
      break;
    case Op::kCreate:
    case Op::kRepair:
      break;
  }
  return base.close() == 0 && ok;
}

// Record k's header and text as stored.
std::map<std::size_t, Bytes> messagesOf(const TempDir& dir) {
  std::map<std::size_t, Bytes> out;
  const Bytes hdr = readBytes(dir / "msghdr.bbs");
  const Bytes txt = readBytes(dir / "msgtxt.bbs");
  for (std::size_t k = 0; (k + 1) * kHudsonHeaderSize <= hdr.size(); ++k) {
    Bytes m(hdr.begin() + static_cast<std::ptrdiff_t>(k * kHudsonHeaderSize),
            hdr.begin() + static_cast<std::ptrdiff_t>((k + 1) * kHudsonHeaderSize));
    const HudsonHeader h = decodeHudsonHeader(m.data());
    const std::size_t from = std::size_t{h.textStart} * kHudsonTextRecordSize;
    const std::size_t to = from + std::size_t{h.textRecords} * kHudsonTextRecordSize;
    if (to <= txt.size())
      m.insert(m.end(), txt.begin() + static_cast<std::ptrdiff_t>(from),
               txt.begin() + static_cast<std::ptrdiff_t>(to));
    out[k] = m;
  }
  return out;
}

class HudsonCrash : public ::testing::Test {
 protected:
  CrashOperation operationOf(Op op) {
    CrashOperation c;
    c.name = nameOf(op);
    c.seed = [this, op](const fs::path&) {
      if (op != Op::kCreate) makeBase(dir_);
      if (op == Op::kRepair) {
        // The recipient file loses its last entry: the base refuses to open.
        Bytes toIdx = readBytes(dir_ / "msgtoidx.bbs");
        toIdx.resize(toIdx.size() - kHudsonRecipientSize);
        writeBytes(dir_ / "msgtoidx.bbs", toIdx);
      }
      before_ = messagesOf(dir_);
      highBefore_ = op == Op::kCreate ? 0 : infoOnDisk(dir_).highMsgNum;
      textBytesBefore_ = sizeOf(dir_ / "msgtxt.bbs");
    };
    c.change = [op](MessageBase& b) { return runOp(op, static_cast<HudsonMessageBase&>(b)); };
    // Reported as it is: a failure leaves nothing of the operation.
    c.failureLeavesFiles = op != Op::kCreate && op != Op::kRepair;
    // Record 2 is message 3, record 0 message 1.
    if (op == Op::kDelete) c.touches = {3};
    if (op == Op::kRewrite) c.touches = {1};
    if (op == Op::kRepair) {
      // A repair cut short is run again, as the sysop would.
      c.beforeOpen = [](MessageBase& again) {
        std::vector<std::string> mends, left;
        ASSERT_EQ(again.repairStructure(mends, left), 0);
        EXPECT_EQ(left, std::vector<std::string>{});
        (void)again.close();
      };
    }
    c.judge = [this, op](CrashState& s, MessageBase& next) {
      judge(op, s, static_cast<HudsonMessageBase&>(next));
    };
    return c;
  }

  void judge(Op op, CrashState& s, HudsonMessageBase& base) {
    const std::map<std::size_t, Bytes> after = messagesOf(dir_);
    std::set<std::size_t> changedAllowed;
    if (op == Op::kDelete) changedAllowed.insert(2);
    if (op == Op::kRewrite) changedAllowed.insert(0);
    if (op != Op::kCreate) {
      for (const auto& [k, bytes] : before_) {
        if (changedAllowed.count(k)) continue;
        ASSERT_TRUE(after.count(k)) << "record " << k << " lost";
        EXPECT_EQ(after.at(k), bytes) << "record " << k << " changed";
      }
    }
    std::int32_t highest = highBefore_;
    if (op == Op::kSave && after.size() > before_.size()) {
      // Whole: the new message reads back as written.
      EXPECT_EQ(after.size(), before_.size() + 1);
      base.setCurrentMsgNum(static_cast<std::int32_t>(before_.size()));
      base.readHeader();
      base.rewindText();
      EXPECT_EQ(base.readLine(255), kCrashText);
      highest = base.getMsgNum();
      EXPECT_GT(highest, highBefore_);
    }
    if (op == Op::kDelete) {
      base.setCurrentMsgNum(2);
      base.readHeader();
      if (!base.isDeleted()) {
        EXPECT_EQ(after.at(2), before_.at(2));
      }
      if (s.succeeded()) {
        EXPECT_TRUE(base.isDeleted());
      }
    }
    if (op == Op::kSave && s.succeeded()) {
      EXPECT_EQ(after.size(), before_.size() + 1);
    }
    if (op == Op::kSave && after.size() == before_.size()) {
      // Absent: at most its text records are left at the end, which no header
      // names and the next save writes after.
      EXPECT_GE(sizeOf(dir_ / "msgtxt.bbs"), textBytesBefore_);
      EXPECT_LE(sizeOf(dir_ / "msgtxt.bbs"), textBytesBefore_ + kHudsonTextRecordSize);
    }
    // One more save lands under a fresh number.
    s.numberFloor = std::max(s.numberFloor, highest);
  }

  TempDir dir_;
  std::map<std::size_t, Bytes> before_;
  std::int32_t highBefore_ = 0;
  std::uintmax_t textBytesBefore_ = 0;
  CrashDriver driver_{dir_.path(), [this] {
                        auto b = std::make_unique<HudsonMessageBase>();
                        b->setAreaPath(dir_.area(kBoard));
                        return b;
                      }};
};

TEST_F(HudsonCrash, SaveStoppedOrFailedAtEveryStep) {
  driver_.runEveryCrash(operationOf(Op::kSave));
}
TEST_F(HudsonCrash, CreateStoppedOrFailedAtEveryStep) {
  driver_.runEveryCrash(operationOf(Op::kCreate));
}
TEST_F(HudsonCrash, DeleteStoppedOrFailedAtEveryStep) {
  driver_.runEveryCrash(operationOf(Op::kDelete));
}
TEST_F(HudsonCrash, HeaderRewriteStoppedOrFailedAtEveryStep) {
  driver_.runEveryCrash(operationOf(Op::kRewrite));
}
TEST_F(HudsonCrash, LastReadUpdateStoppedOrFailedAtEveryStep) {
  driver_.runEveryCrash(operationOf(Op::kLastRead));
}
TEST_F(HudsonCrash, RepairStoppedOrFailedAtEveryStep) {
  driver_.runEveryCrash(operationOf(Op::kRepair));
}

}  // namespace
}  // namespace zeltrak

namespace zeltrak {
namespace {

// Every state a power cut can leave, for every change.
TEST_F(HudsonCrash, PowerCut) {
  for (Op op : {Op::kSave, Op::kCreate, Op::kDelete, Op::kRewrite, Op::kLastRead, Op::kRepair}) {
    const testing::PowerCutTally tally = driver_.runEveryPowerCut(operationOf(op));
    EXPECT_TRUE(tally.allConsistent()) << nameOf(op) << ": " << ::testing::PrintToString(tally);
  }
}

}  // namespace
}  // namespace zeltrak

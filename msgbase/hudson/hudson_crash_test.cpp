// A writer stopped or failed at each step: for every mutating file call that
// a save, a create, a delete, a header rewrite and a last-read update make
// (their open included), a child process is ended just before it, ended after
// writing half of it, or sees it fail with the codes of EIO and ENOSPC. The
// judge is the structure check after the next writer's lock.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "hudson.h"
#include "hudson_test_util.h"

namespace zeltrak {
namespace {

using namespace hudson_test;
using zeltrak::testing::Fault;
using zeltrak::testing::FaultPlatform;
using zeltrak::testing::runInChild;

constexpr int kBoard = 5;
const char* const kCrashText = "the message in flight";

enum class Op { kSave, kCreate, kDelete, kRewrite, kLastRead, kRepair };

const char* nameOf(Op op) {
  switch (op) {
    case Op::kSave: return "save";
    case Op::kCreate: return "create";
    case Op::kDelete: return "delete";
    case Op::kRewrite: return "rewrite";
    case Op::kLastRead: return "last-read";
    case Op::kRepair: return "repair";
  }
  return "?";
}

// A base of three messages (two in our board, one echomail in another) and a
// last-read file, as the starting point of every case.
void makeBase(const TempDir& dir) {
  for (int board : {kBoard, 3, kBoard}) {
    OpenBase ob(dir, board);
    ASSERT_EQ(ob.status, 0);
    ASSERT_EQ(saveReport(ob.base, {"message in board " + std::to_string(board), std::string(300, 'x')}),
              0);
  }
  OpenBase ob(dir, kBoard);
  ob.base.setLastRead(1, 2);
}

// The operation as a program would run it; true when it reported success.
bool runOp(Op op, const TempDir& dir) {
  HudsonMessageBase base;
  base.setAreaPath(dir.area(kBoard));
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
    if (to <= txt.size()) m.insert(m.end(), txt.begin() + static_cast<std::ptrdiff_t>(from),
                                   txt.begin() + static_cast<std::ptrdiff_t>(to));
    out[k] = m;
  }
  return out;
}

std::map<std::string, Bytes> filesIn(const TempDir& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::directory_iterator(dir.path())) {
    files[e.path().filename().string()] = readBytes(e.path());
  }
  return files;
}

void copyBase(const TempDir& from, const TempDir& to) {
  for (const auto& e : fs::directory_iterator(to.path())) fs::remove(e.path());
  for (const auto& e : fs::directory_iterator(from.path())) {
    fs::copy_file(e.path(), to.path() / e.path().filename());
  }
}

struct Variant {
  const char* what;
  Fault fault;
};
const Variant kVariants[] = {
    {"exit before", zeltrak::testing::kStopBefore},
    {"half written, then exit", zeltrak::testing::kHalfWrite},
    {"fails with EIO", zeltrak::testing::kEio},
    {"fails with ENOSPC", zeltrak::testing::kEnospc},
};

void judge(Op op, const TempDir& dir, const std::map<std::size_t, Bytes>& before,
           std::uint16_t highBefore, std::uintmax_t textBytesBefore, int childResult) {
  if (op == Op::kRepair) {
    // A repair cut short is run again, as the sysop would.
    HudsonMessageBase again;
    again.setAreaPath(dir.area(kBoard));
    std::vector<std::string> mends, left;
    ASSERT_EQ(again.repairStructure(mends, left), 0);
    EXPECT_EQ(left, std::vector<std::string>{});
    (void)again.close();
  }
  // The next writer: its open and its lock mend what the child left.
  OpenBase ob(dir, kBoard);
  ASSERT_EQ(ob.status, 0);
  ASSERT_TRUE(ob.base.lock());
  ASSERT_TRUE(ob.base.unlock());
  std::vector<std::string> problems;
  ASSERT_EQ(ob.base.checkStructure(problems), 0);
  EXPECT_EQ(problems, std::vector<std::string>{});

  const std::map<std::size_t, Bytes> after = messagesOf(dir);
  std::set<std::size_t> changedAllowed;
  if (op == Op::kDelete) changedAllowed.insert(2);
  if (op == Op::kRewrite) changedAllowed.insert(0);
  if (op != Op::kCreate) {
    for (const auto& [k, bytes] : before) {
      if (changedAllowed.count(k)) continue;
      ASSERT_TRUE(after.count(k)) << "record " << k << " lost";
      EXPECT_EQ(after.at(k), bytes) << "record " << k << " changed";
    }
  }
  std::uint16_t highest = highBefore;
  if (op == Op::kSave && after.size() > before.size()) {
    // Whole: the new message reads back as written.
    EXPECT_EQ(after.size(), before.size() + 1);
    ob.base.setCurrentMsgNum(static_cast<std::int32_t>(before.size()));
    ob.base.readHeader();
    ob.base.rewindText();
    EXPECT_EQ(ob.base.readLine(255), kCrashText);
    highest = static_cast<std::uint16_t>(ob.base.getMsgNum());
    EXPECT_GT(highest, highBefore);
  }
  if (op == Op::kDelete) {
    ob.base.setCurrentMsgNum(2);
    ob.base.readHeader();
    if (!ob.base.isDeleted()) {
      EXPECT_EQ(after.at(2), before.at(2));
    }
    if (childResult == 0) {
      EXPECT_TRUE(ob.base.isDeleted());
    }
  }
  if (op == Op::kSave && childResult == 0) {
    EXPECT_EQ(after.size(), before.size() + 1);
  }
  if (op == Op::kSave && after.size() == before.size()) {
    // Absent: at most its text records are left at the end, which no header
    // names and the next save writes after.
    EXPECT_GE(sizeOf(dir / "msgtxt.bbs"), textBytesBefore);
    EXPECT_LE(sizeOf(dir / "msgtxt.bbs"), textBytesBefore + kHudsonTextRecordSize);
  }
  // One more save lands under a fresh number.
  ASSERT_EQ(saveReport(ob.base, {"after"}), 0);
  EXPECT_GT(ob.base.header().msgNum, highest);
  problems.clear();
  ASSERT_EQ(ob.base.checkStructure(problems), 0);
  EXPECT_EQ(problems, std::vector<std::string>{});
}

void crashEveryStep(Op op) {
  TempDir original;
  if (op != Op::kCreate) makeBase(original);
  if (op == Op::kRepair) {
    // The recipient file loses its last entry: the base refuses to open.
    Bytes toIdx = readBytes(original / "msgtoidx.bbs");
    toIdx.resize(toIdx.size() - kHudsonRecipientSize);
    testing::writeBytes((original / "msgtoidx.bbs").string(), toIdx);
  }
  const std::map<std::size_t, Bytes> before = messagesOf(original);
  const std::map<std::string, Bytes> filesBefore = filesIn(original);
  const std::uint16_t highBefore = op == Op::kCreate ? 0 : infoOnDisk(original).highMsgNum;

  TempDir dir;
  copyBase(original, dir);
  const int calls = runInChild([&] {
    FaultPlatform fp;
    fp.capSleeps(0);
    ScopedPlatform scoped(fp);
    const bool ok = runOp(op, dir);
    return ok ? static_cast<int>(fp.mutatingCalls()) : 255;
  });
  ASSERT_GT(calls, 0);
  ASSERT_LT(calls, 255);

  for (const Variant& v : kVariants) {
    for (int n = 1; n <= calls; ++n) {
      SCOPED_TRACE(::testing::Message() << nameOf(op) << ": call " << n << " " << v.what);
      copyBase(original, dir);
      const int result = runInChild([&] {
        FaultPlatform fp;
        fp.capSleeps(0);
        ScopedPlatform scoped(fp);
        fp.arm(static_cast<std::size_t>(n), v.fault);
        return runOp(op, dir) ? 0 : 1;
      });
      if (!v.fault.stops()) {
        ASSERT_TRUE(result == 0 || result == 1) << result;
        // Reported as it is: a failure leaves nothing of the operation.
        if (result == 1 && op != Op::kCreate && op != Op::kRepair) {
          EXPECT_EQ(filesIn(dir), filesBefore);
        }
      } else {
        ASSERT_EQ(result, zeltrak::testing::kCrashExitCode);
      }
      judge(op, dir, before, highBefore, sizeOf(original / "msgtxt.bbs"), result);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(HudsonCrash, SaveStoppedOrFailedAtEveryStep) {
  crashEveryStep(Op::kSave);
}
TEST(HudsonCrash, CreateStoppedOrFailedAtEveryStep) {
  crashEveryStep(Op::kCreate);
}
TEST(HudsonCrash, DeleteStoppedOrFailedAtEveryStep) {
  crashEveryStep(Op::kDelete);
}
TEST(HudsonCrash, HeaderRewriteStoppedOrFailedAtEveryStep) {
  crashEveryStep(Op::kRewrite);
}
TEST(HudsonCrash, LastReadUpdateStoppedOrFailedAtEveryStep) {
  crashEveryStep(Op::kLastRead);
}
TEST(HudsonCrash, RepairStoppedOrFailedAtEveryStep) {
  crashEveryStep(Op::kRepair);
}

}  // namespace
}  // namespace zeltrak

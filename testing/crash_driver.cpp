#include "testing/crash_driver.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace zeltrak::testing {

namespace fs = std::filesystem;

namespace {

// Exit codes of the child beside kCrashExitCode.
constexpr int kReportedSuccess = 0;
constexpr int kReportedFailure = 1;
constexpr int kSetUpFailed = 2;

// A damaged base may lead a walk round in a circle.
constexpr std::size_t kMaxLines = 500;

// The platform of the parent's own work, the seeding and the next writer:
// what they read is the same whether their writes were synced, and a disk
// busy with other work would otherwise make each sync cost milliseconds.
class Unsynced {
 public:
  Unsynced() : scoped_(platform_) {
    platform_.skipSyncs(true);
    platform_.capSleeps(0);
  }

 private:
  FaultPlatform platform_;
  ScopedPlatform scoped_;
};

const char* nameOf(Outcome o) {
  switch (o) {
    case Outcome::kSucceeded:
      return "reported success";
    case Outcome::kFailed:
      return "reported failure";
    case Outcome::kStopped:
      return "stopped";
  }
  return "?";
}

// The next writer's message, the same in every format.
MsgBaseStatus saveOneMore(MessageBase& b) {
  b.startNewMessage();
  b.setFromName("Crash Test");
  b.setToName("Next");
  b.setSubject("One more");
  b.setDateText("12-25-26");
  b.setTimeText("07:00:00");
  b.setLocal(true);
  b.setMailType(MsgKind::kEchomail);
  b.setExportPending(true);
  b.writeLine("one more");
  return b.saveMessage();
}

// The record of a child's disk calls, handed to the parent in a file.
void putNumber(Bytes& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint64_t takeNumber(const Bytes& in, std::size_t& at) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8 && at < in.size(); ++i, ++at) v |= std::uint64_t{in[at]} << (8 * i);
  return v;
}

Bytes encodeEvents(const std::vector<DiskEvent>& events) {
  Bytes out;
  for (const DiskEvent& e : events) {
    putNumber(out, static_cast<std::uint64_t>(e.kind));
    putNumber(out, static_cast<std::uint64_t>(e.pos));
    putNumber(out, e.path.size());
    out.insert(out.end(), e.path.begin(), e.path.end());
    putNumber(out, e.bytes.size());
    out.insert(out.end(), e.bytes.begin(), e.bytes.end());
  }
  return out;
}

std::vector<DiskEvent> decodeEvents(const Bytes& in) {
  std::vector<DiskEvent> out;
  std::size_t at = 0;
  while (at < in.size()) {
    DiskEvent e;
    e.kind = static_cast<DiskEvent::Kind>(takeNumber(in, at));
    e.pos = static_cast<std::int64_t>(takeNumber(in, at));
    const std::size_t pathBytes = std::min<std::size_t>(takeNumber(in, at), in.size() - at);
    e.path.assign(in.begin() + static_cast<std::ptrdiff_t>(at),
                  in.begin() + static_cast<std::ptrdiff_t>(at + pathBytes));
    at += pathBytes;
    const std::size_t n = std::min<std::size_t>(takeNumber(in, at), in.size() - at);
    e.bytes.assign(in.begin() + static_cast<std::ptrdiff_t>(at),
                   in.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    out.push_back(std::move(e));
  }
  return out;
}

std::int32_t highestPresent(const std::vector<SeenMessage>& seen) {
  for (std::size_t i = seen.size(); i > 0; --i) {
    if (seen[i - 1].present) return static_cast<std::int32_t>(i);
  }
  return 0;
}

}  // namespace

void PrintTo(const SeenMessage& m, std::ostream* os) {
  if (!m.present) {
    *os << "(absent)";
    return;
  }
  *os << "to \"" << m.to << "\", from \"" << m.from << "\", subject \"" << m.subject << "\", "
      << m.date << " " << m.time << (m.priv ? ", private" : "") << (m.deleted ? ", deleted" : "")
      << ", reply to " << m.replyTo << ", " << m.lines.size() << " lines";
  if (!m.lines.empty()) *os << ", the first \"" << m.lines.front() << "\"";
}

SeenMessage seeMessage(MessageBase& b, std::int32_t n) {
  SeenMessage s;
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
  while (!b.endOfText() && s.lines.size() < kMaxLines) s.lines.push_back(b.readLine(79).str());
  return s;
}

std::vector<SeenMessage> seeAll(MessageBase& b) {
  std::vector<SeenMessage> out;
  for (std::int32_t n = 1; n <= b.getHighMsgNum(); ++n) out.push_back(seeMessage(b, n));
  return out;
}

CrashDriver::CrashDriver(fs::path dir, NewBase newBase)
    : dir_(std::move(dir)), newBase_(std::move(newBase)) {}

CrashDriver::Files CrashDriver::files() const {
  Files out;
  for (const auto& e : fs::directory_iterator(dir_)) {
    out[e.path().filename().string()] = readBytes(e.path());
  }
  return out;
}

std::vector<SeenMessage> CrashDriver::seeAll() const {
  std::unique_ptr<MessageBase> b = newBase_();
  if (b->openReadOnly() != 0) return {};
  std::vector<SeenMessage> out = testing::seeAll(*b);
  (void)b->close();
  return out;
}

void CrashDriver::restore() {
  for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
  for (const auto& [name, bytes] : pristine_) writeBytes(dir_ / name, bytes);
}

void CrashDriver::seed(const CrashOperation& op) {
  Unsynced unsynced;
  for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
  if (op.seed) op.seed(dir_);
  pristine_ = files();
  before_ = seeAll();
  highBefore_ = 0;
  std::unique_ptr<MessageBase> b = newBase_();
  if (b->openReadOnly() == 0) {
    highBefore_ = b->getHighMsgNum();
    (void)b->close();
  }
}

void PrintTo(const PowerCutTally& t, std::ostream* os) {
  *os << t.consistent << " of " << t.states << " power-cut states consistent";
  for (const std::string& f : t.failures) *os << "\n--- " << f;
}

int CrashDriver::runChild(const CrashOperation& op, const Fault* fault, std::size_t call,
                          std::size_t* calls, const std::string* recordTo) {
  int pipeEnds[2] = {-1, -1};
  if (calls != nullptr && ::pipe(pipeEnds) != 0) return -1;
  const int code = runInChild([&]() -> int {
    if (calls != nullptr) (void)::close(pipeEnds[0]);
    FaultPlatform fp;
    // A crash leaves what the writes left, synced or not, and no lock is
    // contended: neither syncs nor pauses change what a state holds.
    fp.skipSyncs(true);
    fp.capSleeps(0);
    ScopedPlatform scoped(fp);
    std::unique_ptr<MessageBase> b = newBase_();
    b->setDurability(op.durability);
    if (op.prepare && !op.prepare(*b)) return kSetUpFailed;
    const std::size_t start = fp.mutatingCalls();
    if (fault != nullptr) fp.arm(call, *fault);
    if (recordTo != nullptr) fp.recordDisk(dir_.string());
    const bool ok = op.change(*b);
    if (recordTo != nullptr) {
      b.reset();  // what a close on destruction writes belongs to the change
      writeBytes(*recordTo, encodeEvents(fp.diskEvents()));
    }
    if (calls != nullptr) {
      const std::size_t made = fp.mutatingCalls() - start;
      if (::write(pipeEnds[1], &made, sizeof made) != static_cast<ssize_t>(sizeof made)) {
        return kSetUpFailed;
      }
    }
    return ok ? kReportedSuccess : kReportedFailure;
  });
  if (calls != nullptr) {
    (void)::close(pipeEnds[1]);
    std::size_t made = 0;
    *calls =
        ::read(pipeEnds[0], &made, sizeof made) == static_cast<ssize_t>(sizeof made) ? made : 0;
    (void)::close(pipeEnds[0]);
  }
  return code;
}

std::size_t CrashDriver::countCalls(const CrashOperation& op) {
  restore();
  std::size_t calls = 0;
  const int code = runChild(op, nullptr, 0, &calls);
  EXPECT_EQ(code, kReportedSuccess) << op.name << ": the change fails when nothing disturbs it";
  return calls;
}

std::optional<Outcome> CrashDriver::runWithFault(const CrashOperation& op, const Fault& fault,
                                                 std::size_t call) {
  const int code = runChild(op, &fault, call, nullptr);
  switch (code) {
    case kReportedSuccess:
      return Outcome::kSucceeded;
    case kReportedFailure:
      return Outcome::kFailed;
    case kCrashExitCode:
      return Outcome::kStopped;
    default:
      ADD_FAILURE() << "the child ended with " << code
                    << (code == kSetUpFailed ? " (its set-up failed)" : "");
      return std::nullopt;
  }
}

std::optional<Outcome> CrashDriver::runRecorded(const CrashOperation& op,
                                                std::vector<DiskEvent>& events) {
  const TempDir scratch("zeltrak-power-cut-");
  const std::string record = scratch / "record";
  const int code = runChild(op, nullptr, 0, nullptr, &record);
  events = decodeEvents(readBytes(record));
  switch (code) {
    case kReportedSuccess:
      return Outcome::kSucceeded;
    case kReportedFailure:
      return Outcome::kFailed;
    default:
      ADD_FAILURE() << "the recorded child ended with " << code
                    << (code == kSetUpFailed ? " (its set-up failed)" : "");
      return std::nullopt;
  }
}

void CrashDriver::place(const std::map<std::string, Bytes>& files) {
  for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
  for (const auto& [name, bytes] : files) writeBytes(dir_ / name, bytes);
}

PowerCutTally CrashDriver::runEveryPowerCut(const CrashOperation& op,
                                            const PowerCutOptions& options) {
  SCOPED_TRACE(op.name + ", power cut");
  PowerCutTally tally;
  seed(op);
  if (::testing::Test::HasFatalFailure()) return tally;
  restore();
  std::vector<DiskEvent> events;
  const std::optional<Outcome> outcome = runRecorded(op, events);
  if (!outcome) return tally;
  EXPECT_EQ(*outcome, Outcome::kSucceeded) << op.name << ": the change fails when nothing disturbs it";
  const std::vector<PowerCutState> states =
      powerCutStates(pristine_, events, dir_.string(), options);
  for (const PowerCutState& cut : states) {
    place(cut.files);
    CrashState state;
    state.fault = &kPowerCut;
    state.how = cut.how;
    state.outcome = cut.afterReturn ? *outcome : Outcome::kStopped;
    state.durability = op.durability;
    // The judge's failures are this state's verdict, collected here.
    ::testing::TestPartResultArray failures;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      judge(op, state);
    }
    ++tally.states;
    if (failures.size() == 0) {
      ++tally.consistent;
    } else if (tally.failures.size() < 3) {
      std::string what = cut.how + ":";
      for (int i = 0; i < failures.size() && i < 3; ++i) {
        what += "\n  " + std::string(failures.GetTestPartResult(i).message());
      }
      tally.failures.push_back(what);
    }
  }
  return tally;
}

void CrashDriver::judge(const CrashOperation& op, CrashState& state) {
  Unsynced unsynced;
  // The undisturbed run reached the n-th call, so a fault that stops the
  // process always stops it there; an error never does. A power cut comes
  // during the change or after it returned.
  if (!state.powerCut()) {
    if (state.fault->stops()) {
      ASSERT_EQ(state.outcome, Outcome::kStopped) << nameOf(state.outcome);
    } else {
      ASSERT_NE(state.outcome, Outcome::kStopped);
    }
  }
  const bool leftAsItWas = op.failureLeavesFiles && state.failed();
  if (leftAsItWas) {
    EXPECT_EQ(files(), pristine_) << "a change that reported failure left something behind";
  }

  // The next writer: it finds the base, or makes it, and takes the lock.
  state.found = files();
  std::unique_ptr<MessageBase> next = newBase_();
  if (op.beforeOpen) {
    op.beforeOpen(*next);
    if (::testing::Test::HasFatalFailure()) return;
  }
  if (!next->exists()) {
    ASSERT_EQ(next->create(0, 0), 0);
  }
  ASSERT_EQ(next->open(), 0);
  ASSERT_TRUE(next->lock());
  ASSERT_EQ(next->lastStatus(), 0);
  ASSERT_TRUE(next->unlock());
  std::vector<std::string> problems;
  ASSERT_EQ(next->checkStructure(problems), 0);
  EXPECT_EQ(problems, std::vector<std::string>{});
  if (leftAsItWas) {
    EXPECT_EQ(files(), pristine_) << "the next writer's lock changed a base that a failure left";
  }

  // Every message the change did not touch reads as it did.
  state.before = &before_;
  state.after = seeAll();
  for (std::size_t i = 0; i < before_.size(); ++i) {
    const auto n = static_cast<std::int32_t>(i + 1);
    if (op.touches.count(n) != 0) continue;
    const SeenMessage absent;
    EXPECT_EQ(i < state.after.size() ? state.after[i] : absent, before_[i]) << "message " << n;
  }
  state.numberFloor = std::max({state.numberFloor, highBefore_, highestPresent(state.after)});

  if (op.judge) {
    op.judge(state, *next);
    if (::testing::Test::HasFatalFailure()) return;
  }

  // One more message lands, under a number above every other.
  const std::int32_t high = next->getHighMsgNum();
  ASSERT_EQ(saveOneMore(*next), 0);
  EXPECT_EQ(next->getHighMsgNum(), high + 1);
  EXPECT_GT(high + 1, state.numberFloor);
  next->seekFirst(high + 1);
  next->readHeader();
  EXPECT_EQ(next->getMsgNum(), high + 1);
  EXPECT_EQ(next->getToName(), "Next");
  problems.clear();
  ASSERT_EQ(next->checkStructure(problems), 0);
  EXPECT_EQ(problems, std::vector<std::string>{});
  ASSERT_EQ(next->close(), 0);
  if (op.afterSave) op.afterSave(state);
}

void CrashDriver::runEveryCrash(const CrashOperation& op, std::span<const Fault> faults) {
  SCOPED_TRACE(op.name);
  seed(op);
  if (::testing::Test::HasFatalFailure()) return;
  const std::size_t calls = countCalls(op);
  ASSERT_GT(calls, 0u);
  ASSERT_LT(calls, 100u);
  for (const Fault& fault : faults) {
    for (std::size_t n = 1; n <= calls; ++n) {
      SCOPED_TRACE(std::string(fault.name) + " at mutating call " + std::to_string(n) + " of " +
                   std::to_string(calls));
      restore();
      const std::optional<Outcome> outcome = runWithFault(op, fault, n);
      ASSERT_TRUE(outcome);
      CrashState state;
      state.fault = &fault;
      state.call = n;
      state.calls = calls;
      state.outcome = *outcome;
      state.durability = op.durability;
      judge(op, state);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

}  // namespace zeltrak::testing

// What a caller may rely on from any message base, asked of all three formats
// through the interface alone: lock nesting and release, the status of every
// operation, the read-only open, the messages every walk must reach, and the
// shared text rules.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "message_base.h"
#include "testing/fault_platform.h"
#include "testing/formats.h"
#include "testing/temp_dir.h"

namespace zeltrak {
namespace {

namespace fs = std::filesystem;
using testing::FaultPlatform;
using testing::Format;
using testing::TempDir;

// Every file of a directory with its bytes and modification time.
using Snapshot = std::map<std::string, std::pair<std::vector<std::uint8_t>, fs::file_time_type>>;

Snapshot snapshot(const fs::path& dir) {
  Snapshot s;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    s[e.path().filename().string()] = {testing::readBytes(e.path().string()),
                                       fs::last_write_time(e.path())};
  }
  return s;
}

const Format& formatOf(const Format& f) {
  return f;
}
template <typename Case>
const Format& formatOf(const std::tuple<Format, Case>& p) {
  return std::get<0>(p);
}

// A base of the format under test in a fresh directory. The parameter is the
// format, or the format and one case of a table.
template <typename Param>
class AreaTest : public ::testing::TestWithParam<Param> {
 protected:
  const Format& format() const { return formatOf(this->GetParam()); }
  AreaId areaId() const {
    return format().areaId(dir_.path().string());
  }

  // A fresh base holding one message for each receiver.
  void makeBase(const std::vector<std::string>& receivers) {
    MessageBaseHandle b;
    ASSERT_TRUE(createMessageBase(b, areaId()));
    ASSERT_EQ(b->create(100, 0), 0);
    ASSERT_EQ(b->open(), 0);
    for (std::size_t i = 0; i < receivers.size(); ++i) {
      ASSERT_EQ(save(*b, receivers[i], "body " + std::to_string(i + 1)), 0);
    }
    ASSERT_TRUE(closeMessageBase(b));
  }

  static MsgBaseStatus save(MessageBase& b, const std::string& to, const std::string& line) {
    b.startNewMessage();
    b.setFromName("Writer");
    b.setToName(Text(to));
    b.setSubject("subject");
    b.setDateText("12-25-26");
    b.setTimeText("06:40:00");
    b.setMailType(MsgKind::kEchomail);
    b.writeLine(Text(line));
    return b.saveMessage();
  }

  MessageBaseHandle opened() {
    MessageBaseHandle b;
    EXPECT_TRUE(openMessageBase(b, areaId()));
    return b;
  }

  // The lock waits of the file layer made short: a refused lock is tried as
  // often as ever, but without the pauses.
  FaultPlatform fast_;
  TempDir dir_;
};

class Contract : public AreaTest<Format> {};

std::vector<std::int32_t> walk(MessageBase& b) {
  std::vector<std::int32_t> nums;
  for (b.seekFirst(1); b.seekFound() && nums.size() < 50; b.seekNext()) {
    b.readHeader();
    nums.push_back(b.getMsgNum());
  }
  return nums;
}

// --- Locks ---

TEST_P(Contract, OnlyTheOutermostUnlockReleasesTheLock) {
  makeBase({"All"});
  fast_.capSleeps(0);
  ScopedPlatform scoped(fast_);
  MessageBaseHandle a = opened();
  MessageBaseHandle other = opened();
  ASSERT_TRUE(a && other);

  EXPECT_FALSE(a->unlock());  // never locked
  ASSERT_TRUE(a->lock());
  ASSERT_TRUE(a->lock());
  EXPECT_FALSE(other->lock()) << "the outer lock is held";
  EXPECT_EQ(other->lastStatus(), msgbase_status::kNotLocked);
  EXPECT_FALSE(other->unlock()) << "a refused lock owes no unlock";

  ASSERT_EQ(save(*a, "Sysop", "under the caller's lock"), 0);
  EXPECT_TRUE(a->unlock());  // the inner one only counts
  EXPECT_FALSE(other->lock()) << "an inner unlock released the lock";
  EXPECT_FALSE(other->unlock());

  EXPECT_TRUE(a->unlock());
  EXPECT_EQ(a->lastStatus(), 0);
  EXPECT_FALSE(a->unlock());
  ASSERT_TRUE(other->lock()) << "the outermost unlock left the lock held";
  EXPECT_EQ(other->lastStatus(), 0);
  // The other handle took the lock after the write-back: it sees the message.
  EXPECT_EQ(other->countActive(), 2);
  EXPECT_EQ(walk(*other).size(), 2u);
  EXPECT_TRUE(other->unlock());
  EXPECT_FALSE(other->unlock());
  EXPECT_TRUE(closeMessageBase(other));
  EXPECT_TRUE(closeMessageBase(a));
}

TEST_P(Contract, AnotherProcessGetsTheLockOnlyAfterTheOutermostUnlock) {
  makeBase({"All"});
  fast_.capSleeps(0);
  ScopedPlatform scoped(fast_);
  const AreaId id = areaId();
  // 0: the child took the lock; 1: refused as it should be while held.
  auto childLocks = [&id] {
    return testing::runInChild([&id] {
      MessageBaseHandle b;
      if (!openMessageBase(b, id)) return 2;
      const bool took = b->lock();
      if (took && !b->unlock()) return 3;
      if (!took && b->lastStatus() == 0) return 4;  // a refusal must be told
      return took ? 0 : 1;
    });
  };
  MessageBaseHandle a = opened();
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->lock());
  ASSERT_TRUE(a->lock());
  EXPECT_EQ(childLocks(), 1);
  EXPECT_TRUE(a->unlock());
  EXPECT_EQ(childLocks(), 1) << "an inner unlock released the lock";
  EXPECT_TRUE(a->unlock());
  EXPECT_EQ(childLocks(), 0);
  EXPECT_TRUE(closeMessageBase(a));
}

TEST_P(Contract, ARefusedLockLeavesNoStateAndTheNextLockTriesAgain) {
  makeBase({"All"});
  fast_.capSleeps(0);
  ScopedPlatform scoped(fast_);
  MessageBaseHandle b = opened();
  ASSERT_TRUE(b);
  const Snapshot before = snapshot(dir_.path());

  fast_.refuseLocks(testing::kAlways);
  EXPECT_FALSE(b->lock());
  EXPECT_EQ(b->lastStatus(), msgbase_status::kNotLocked);
  EXPECT_FALSE(b->unlock());
  EXPECT_NE(save(*b, "Sysop", "refused"), 0);
  EXPECT_NE(b->lastStatus(), 0);
  EXPECT_EQ(snapshot(dir_.path()), before) << "a change was made without the lock";

  fast_.refuseLocks(0);
  ASSERT_TRUE(b->lock());
  EXPECT_TRUE(b->unlock());
  EXPECT_FALSE(b->unlock());
  EXPECT_EQ(save(*b, "Sysop", "taken"), 0);
  EXPECT_EQ(b->countActive(), 2);

  // Refused while another program holds it: the same, and taken once it lets go.
  fast_.refuseLocks(3);
  ASSERT_TRUE(b->lock()) << "a lock held for a short while is waited for";
  EXPECT_TRUE(b->unlock());
  EXPECT_TRUE(closeMessageBase(b));
}

// --- Status of every operation ---

enum class Inject { kWrite, kRead, kSync };
using Outcome = std::optional<bool>;
enum class Start {
  kClosed,  // the object made, no file open
  kFresh,   // the base open, nothing read yet
  kLoaded,  // the base open and its first message loaded
};

struct StatusCase {
  const char* name;
  Inject fault;
  Start start;
  std::function<void(MessageBase&)> prepare;  // before the fault; may be empty
  // The boolean an operation returns, for those that return one.
  std::function<Outcome(MessageBase&, const std::string&)> run;
};

void composeOne(MessageBase& b) {
  b.startNewMessage();
  b.setToName("All");
  b.writeLine("text");
}

void saveUnderLock(MessageBase& b) {
  ASSERT_TRUE(b.lock());
  composeOne(b);
  ASSERT_EQ(b.saveMessage(), 0);
}

using Run = std::function<Outcome(MessageBase&, const std::string& otherArea)>;
// An operation that returns nothing to judge by but its status.
Run act(std::function<void(MessageBase&)> f) {
  return [f](MessageBase& b, const std::string&) -> Outcome {
    f(b);
    return std::nullopt;
  };
}

const StatusCase kStatusCases[] = {
    {"open", Inject::kRead, Start::kClosed, nullptr, act([](MessageBase& b) { (void)b.open(); })},
    {"openReadOnly", Inject::kRead, Start::kClosed, nullptr,
     act([](MessageBase& b) { (void)b.openReadOnly(); })},
    {"create", Inject::kWrite, Start::kClosed, nullptr,
     [](MessageBase& b, const std::string& other) -> Outcome {
       b.setAreaPath(Text(other));
       (void)b.create(100, 0);
       return std::nullopt;
     }},
    {"close with the counters to write back", Inject::kWrite, Start::kFresh, saveUnderLock,
     act([](MessageBase& b) { (void)b.close(); })},
    {"lock", Inject::kRead, Start::kLoaded, nullptr,
     [](MessageBase& b, const std::string&) -> Outcome { return b.lock(); }},
    {"unlock with the counters to write back", Inject::kWrite, Start::kFresh, saveUnderLock,
     [](MessageBase& b, const std::string&) -> Outcome { return b.unlock(); }},
    {"saveMessage", Inject::kWrite, Start::kLoaded, nullptr, act([](MessageBase& b) {
       composeOne(b);
       (void)b.saveMessage();
     })},
    {"saveMessage commit", Inject::kSync, Start::kLoaded, nullptr, act([](MessageBase& b) {
       composeOne(b);
       (void)b.saveMessage();
     })},
    {"readHeader", Inject::kRead, Start::kLoaded, [](MessageBase& b) { b.seekNext(); },
     act([](MessageBase& b) { b.readHeader(); })},
    {"seekFirst", Inject::kRead, Start::kFresh, nullptr,
     act([](MessageBase& b) { b.seekFirst(1); })},
    {"seekLast", Inject::kRead, Start::kFresh, nullptr,
     act([](MessageBase& b) { (void)b.seekLast(); })},
    {"seekAddressedFirst", Inject::kRead, Start::kFresh, nullptr,
     act([](MessageBase& b) { b.seekAddressedFirst("Sysop", "All"); })},
    {"rewriteHeader", Inject::kWrite, Start::kLoaded, nullptr, act([](MessageBase& b) {
       b.setReceived(true);
       b.rewriteHeader();
     })},
    {"deleteMessage", Inject::kWrite, Start::kLoaded, nullptr,
     act([](MessageBase& b) { b.deleteMessage(); })},
    {"getLastRead", Inject::kRead, Start::kLoaded, nullptr,
     act([](MessageBase& b) { (void)b.getLastRead(7); })},
    {"setLastRead", Inject::kWrite, Start::kLoaded, nullptr,
     act([](MessageBase& b) { b.setLastRead(7, 2); })},
    {"setLastRead of a new user", Inject::kWrite, Start::kLoaded, nullptr,
     act([](MessageBase& b) { b.setLastRead(8, 2); })},
    {"countActive", Inject::kRead, Start::kFresh, nullptr,
     act([](MessageBase& b) { (void)b.countActive(); })},
    {"checkStructure", Inject::kRead, Start::kFresh, nullptr, act([](MessageBase& b) {
       std::vector<std::string> problems;
       (void)b.checkStructure(problems);
     })},
};

void PrintTo(const StatusCase& c, std::ostream* os) {
  *os << c.name;
}

class Status : public AreaTest<std::tuple<Format, StatusCase>> {};

TEST_P(Contract, EveryOperationReportsSuccessAsZero) {
  makeBase({"Sysop", "All"});
  MessageBaseHandle b;
  ASSERT_TRUE(createMessageBase(b, areaId()));
  EXPECT_EQ(b->open(), 0);
  EXPECT_EQ(b->lastStatus(), 0);
  const std::vector<std::pair<const char*, std::function<void()>>> steps = {
      {"lock", [&] { EXPECT_TRUE(b->lock()); }},
      {"unlock", [&] { EXPECT_TRUE(b->unlock()); }},
      {"seekFirst", [&] { b->seekFirst(1); }},
      {"readHeader", [&] { b->readHeader(); }},
      {"seekNext", [&] { b->seekNext(); }},
      {"seekPrior", [&] { b->seekPrior(); }},
      {"seekLast", [&] { EXPECT_NE(b->seekLast(), 0); }},
      {"seekAddressedFirst", [&] { b->seekAddressedFirst("sysop", "all"); }},
      {"seekAddressedNext", [&] { b->seekAddressedNext(); }},
      {"saveMessage", [&] { EXPECT_EQ(save(*b, "Sysop", "third"), 0); }},
      {"rewriteHeader",
       [&] {
         b->seekFirst(1);
         b->readHeader();
         b->setReceived(true);
         b->rewriteHeader();
       }},
      {"deleteMessage", [&] { b->deleteMessage(); }},
      {"countActive", [&] { EXPECT_EQ(b->countActive(), 2); }},
      {"setLastRead", [&] { b->setLastRead(7, 2); }},
      {"getLastRead", [&] { EXPECT_EQ(b->getLastRead(7), 2); }},
      {"checkStructure",
       [&] {
         std::vector<std::string> problems;
         EXPECT_EQ(b->checkStructure(problems), 0);
         EXPECT_TRUE(problems.empty()) << problems.front();
       }},
      {"close", [&] { EXPECT_EQ(b->close(), 0); }},
      {"openReadOnly", [&] { EXPECT_EQ(b->openReadOnly(), 0); }},
      {"close read-only", [&] { EXPECT_EQ(b->close(), 0); }},
  };
  for (const auto& [name, step] : steps) {
    step();
    EXPECT_EQ(b->lastStatus(), 0) << name;
  }
}

// Each operation on a base whose disk fails at the step it needs: the failure
// shows in lastStatus (the code the file layer gave, not one overwritten by the
// closes and releases that follow it), and the next operation that succeeds
// starts again from 0.
TEST_P(Status, AFailedStepIsReportedAndKept) {
  const StatusCase& c = std::get<1>(GetParam());
  makeBase({"Sysop", "All"});
  MessageBaseHandle b;
  ASSERT_TRUE(createMessageBase(b, areaId()));
  if (c.start != Start::kClosed) {
    ASSERT_EQ(b->open(), 0);
    b->setLastRead(7, 1);
    ASSERT_TRUE(closeMessageBase(b));
    b = opened();
    ASSERT_TRUE(b);
  }
  if (c.start == Start::kLoaded) {
    b->seekFirst(1);
    ASSERT_TRUE(b->seekFound());
    b->readHeader();
    ASSERT_EQ(b->lastStatus(), 0);
  }
  if (c.prepare) c.prepare(*b);
  if (HasFatalFailure()) return;
  const fs::path other = dir_.path() / "other";
  fs::create_directory(other);

  fast_.capSleeps(0);
  std::uint16_t code = 0;
  switch (c.fault) {
    case Inject::kWrite:
      code = dos::kWriteFault;
      fast_.failWrites({nullptr, code, 0, 0, testing::kAlways});
      break;
    case Inject::kRead:
      code = dos::kReadFault;
      fast_.failReads({nullptr, code, 0, testing::kAlways});
      break;
    case Inject::kSync:
      code = dos::kWriteFault;
      fast_.failSyncs(testing::kAlways, code);
      break;
  }
  {
    ScopedPlatform scoped(fast_);
    const Outcome result = c.run(*b, format().location(other.string()));
    // A format may have nothing to write, commit or read at this step (its
    // counters already on disk, its index already in memory).
    const FaultPlatform::Counts& n = fast_.counts();
    if ((c.fault == Inject::kWrite && n.writes == 0) ||
        (c.fault == Inject::kRead && n.reads == 0) || (c.fault == Inject::kSync && n.syncs == 0)) {
      EXPECT_EQ(b->lastStatus(), 0) << c.name;
      GTEST_SKIP() << "the format does not reach the disk here";
    }
    EXPECT_EQ(b->lastStatus(), code) << c.name;
    if (result) {
      EXPECT_FALSE(*result) << c.name << " reported success";
    }
  }
  // The disk works again. Whatever failed left no lock behind, neither one
  // this handle still owes nor the byte on disk, and the next operation that
  // reaches the files starts afresh.
  fast_.reset();
  fast_.capSleeps(0);
  ScopedPlatform scoped(fast_);
  if (!c.prepare) {
    EXPECT_FALSE(b->unlock()) << c.name << " left its lock held";
  }
  MessageBaseHandle second = opened();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->lock()) << c.name << " left the lock byte taken";
  EXPECT_TRUE(second->unlock());
  if (c.start != Start::kClosed && !std::string_view(c.name).starts_with("close")) {
    b->seekFirst(1);
    EXPECT_EQ(b->lastStatus(), 0) << "after " << c.name;
  }
}

// --- The read-only open ---

TEST_P(Contract, AReadOnlyOpenReadsEverythingAndChangesNothing) {
  makeBase({"Sysop", "All"});
  {
    MessageBaseHandle b = opened();
    ASSERT_TRUE(b);
    b->setLastRead(1, 2);
    ASSERT_TRUE(closeMessageBase(b));
  }
  for (const fs::directory_entry& e : fs::directory_iterator(dir_.path()))
    fs::permissions(e.path(), fs::perms(0444));
  fs::permissions(dir_.path(), fs::perms(0555));
  // Writable again at the end, whatever fails, so that the directory can go.
  struct Restore {
    fs::path dir;
    ~Restore() { fs::permissions(dir, fs::perms(0755)); }
  } restore{dir_.path()};
  const Snapshot before = snapshot(dir_.path());

  MessageBaseHandle b;
  ASSERT_TRUE(openMessageBaseReadOnly(b, areaId()));
  EXPECT_EQ(b->lastStatus(), 0);
  EXPECT_EQ(b->countActive(), 2);
  EXPECT_EQ(walk(*b).size(), 2u);
  EXPECT_EQ(b->lastStatus(), 0);
  EXPECT_NE(b->seekLast(), 0);
  b->seekAddressedFirst("sysop", "");
  EXPECT_TRUE(b->addressedFound());
  b->readHeader();
  EXPECT_EQ(b->getToName(), "Sysop");
  b->rewindText();
  EXPECT_EQ(b->readTextLine(79), "body 1");
  EXPECT_EQ(b->getLastRead(1), 2);
  EXPECT_EQ(b->lastStatus(), 0);
  std::vector<std::string> problems;
  EXPECT_EQ(b->checkStructure(problems), 0);
  EXPECT_TRUE(problems.empty());

  using msgbase_status::kReadOnly;
  EXPECT_FALSE(b->lock());
  EXPECT_EQ(b->lastStatus(), kReadOnly);
  EXPECT_FALSE(b->unlock());
  EXPECT_EQ(save(*b, "All", "new"), kReadOnly);
  EXPECT_EQ(b->lastStatus(), kReadOnly);
  b->seekFirst(1);
  b->readHeader();
  b->setReceived(true);
  b->rewriteHeader();
  EXPECT_EQ(b->lastStatus(), kReadOnly);
  b->deleteMessage();
  EXPECT_EQ(b->lastStatus(), kReadOnly);
  b->setLastRead(1, 1);
  EXPECT_EQ(b->lastStatus(), kReadOnly);
  std::vector<std::string> mends, left;
  EXPECT_EQ(b->repairStructure(mends, left), kReadOnly);
  EXPECT_EQ(b->getLastRead(1), 2);
  EXPECT_EQ(b->countActive(), 2);
  EXPECT_EQ(b->close(), 0);
  disposeMessageBase(b);

  EXPECT_EQ(snapshot(dir_.path()), before);
}

TEST_P(Contract, AReadOnlyOpenOfAMissingBaseCreatesNothing) {
  MessageBaseHandle b;
  EXPECT_FALSE(openMessageBaseReadOnly(b, areaId()));
  EXPECT_FALSE(b);
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

// --- Missing bases ---

// open() of a base none of whose files exist fails and makes nothing, not
// even its directory; create() makes bases. Opening to
// write through the factory makes a Hudson base alone, as the node's programs
// make it when the first of its boards is written to.
TEST_P(Contract, OpenOfAMissingBaseFailsAndMakesNothing) {
  const Format& f = format();
  const AreaId inMissingDir = f.areaId((dir_.path() / "sub").string());
  for (const AreaId& id : {areaId(), inMissingDir}) {
    SCOPED_TRACE(id.str());
    MessageBaseHandle b;
    ASSERT_TRUE(createMessageBase(b, id));
    EXPECT_FALSE(b->exists());
    const MsgBaseStatus opened = b->open();
    EXPECT_NE(opened, 0);
    EXPECT_EQ(b->lastStatus(), opened);
    EXPECT_NE(b->openReadOnly(), 0);
    EXPECT_FALSE(b->exists());
    disposeMessageBase(b);
    EXPECT_TRUE(fs::is_empty(dir_.path()));
  }

  MessageBaseHandle b;
  const bool madeAtFirstUse = f.madeAtFirstUse;
  EXPECT_EQ(openMessageBase(b, inMissingDir), madeAtFirstUse);
  EXPECT_EQ(static_cast<bool>(b), madeAtFirstUse);
  if (!madeAtFirstUse) {
    EXPECT_TRUE(fs::is_empty(dir_.path()));
    return;
  }
  EXPECT_TRUE(b->exists());
  EXPECT_EQ(walk(*b), std::vector<std::int32_t>{});
  ASSERT_EQ(save(*b, "All", "first"), 0);
  EXPECT_EQ(walk(*b).size(), 1u);
  std::vector<std::string> problems;
  EXPECT_EQ(b->checkStructure(problems), 0);
  EXPECT_EQ(problems, std::vector<std::string>{});
  EXPECT_TRUE(closeMessageBase(b));
  // Made once: a second open finds the message there.
  ASSERT_TRUE(openMessageBase(b, inMissingDir));
  EXPECT_EQ(b->countActive(), 1);
  EXPECT_TRUE(closeMessageBase(b));
}

// --- Check and repair ---

// What a repair leaves is what is still broken: exactly what a check then
// finds, in every format. Here a text file cut inside its last message's
// text, which no repair can give back: JAM cuts that text's length to what
// the file holds (the next save's text would otherwise be read as its
// rest), and is then given two index records sharing one header, which no
// repair can tell apart. A sound base has nothing to mend.
TEST_P(Contract, WhatTheRepairLeavesIsWhatACheckThenFinds) {
  makeBase({"Sysop", "All"});
  const auto check = [&] {
    MessageBaseHandle b;
    std::vector<std::string> problems;
    EXPECT_TRUE(openMessageBaseReadOnly(b, areaId()));
    if (b) {
      EXPECT_EQ(b->checkStructure(problems), 0);
    }
    (void)closeMessageBase(b);
    return problems;
  };
  const auto repair = [&](std::vector<std::string>& mends, std::vector<std::string>& left) {
    MessageBaseHandle b = opened();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->repairStructure(mends, left), 0);
    EXPECT_TRUE(closeMessageBase(b));
  };
  std::vector<std::string> mends, left;
  repair(mends, left);
  EXPECT_EQ(mends, std::vector<std::string>{});
  EXPECT_EQ(left, std::vector<std::string>{});

  const char* textFile = format().letter == 'J'   ? "area.jdt"
                         : format().letter == 'S' ? "area.sqd"
                                                  : "msgtxt.bbs";
  const fs::path text = dir_.path() / textFile;
  fs::resize_file(text, fs::file_size(text) - 3);
  ASSERT_NE(check(), std::vector<std::string>{});
  mends.clear();
  repair(mends, left);
  if (format().letter == 'J') {
    EXPECT_NE(mends, std::vector<std::string>{});
    EXPECT_EQ(left, std::vector<std::string>{});
    EXPECT_EQ(left, check());
    const fs::path index = dir_.path() / "area.jdx";
    const testing::Bytes jdx = testing::readBytes(index);
    ASSERT_EQ(jdx.size(), 16u);
    testing::patchBytes(index, 12, testing::Bytes(jdx.begin() + 4, jdx.begin() + 8));
    ASSERT_NE(check(), std::vector<std::string>{});
    mends.clear();
    repair(mends, left);
  }
  EXPECT_NE(left, std::vector<std::string>{});
  EXPECT_EQ(left, check());
}

// --- Messages every walk reaches ---

// Damage met by a reader is told only where there is some: a walk of a
// sound base, headers and texts, meets none.
TEST_P(Contract, AWalkOfASoundBaseMeetsNoDamage) {
  makeBase({"Sysop", "", "All"});
  MessageBaseHandle b;
  ASSERT_TRUE(openMessageBaseReadOnly(b, areaId()));
  EXPECT_FALSE(b->metDamage());
  std::size_t read = 0;
  for (b->seekFirst(1); b->seekFound(); b->seekNext()) {
    b->readHeader();
    b->rewindText();
    while (!b->endOfText()) (void)b->readLine(79);
    ++read;
  }
  EXPECT_EQ(read, 3u);
  EXPECT_FALSE(b->metDamage());
  EXPECT_TRUE(closeMessageBase(b));
}

TEST_P(Contract, AMessageWithAnEmptyReceiverIsReachedCountedAndRead) {
  makeBase({"Sysop", "", "All"});
  MessageBaseHandle b = opened();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->countActive(), 3);
  const std::vector<std::int32_t> nums = walk(*b);
  ASSERT_EQ(nums.size(), 3u);
  b->seekFirst(nums[1]);
  ASSERT_TRUE(b->seekFound());
  b->readHeader();
  EXPECT_EQ(b->getToName(), "");
  b->rewindText();
  EXPECT_EQ(b->readTextLine(79), "body 2");
  // Backwards too.
  EXPECT_EQ(b->seekLast(), nums[2]);
  b->seekPrior();
  ASSERT_TRUE(b->seekFound());
  b->readHeader();
  EXPECT_EQ(b->getMsgNum(), nums[1]);
  EXPECT_TRUE(closeMessageBase(b));
}

TEST_P(Contract, EmptyBaseAndStoredLocations) {
  MessageBaseHandle b;
  ASSERT_TRUE(createMessageBase(b, areaId()));
  ASSERT_EQ(b->create(100, 0), 0);
  ASSERT_EQ(b->open(), 0);
  EXPECT_EQ(b->seekLast(), 0);
  EXPECT_FALSE(b->seekFound());
  EXPECT_EQ(b->storedLocation(), -1);
  std::vector<std::string> problems;
  EXPECT_EQ(b->checkStructure(problems), 0);
  EXPECT_TRUE(problems.empty());
  ASSERT_EQ(save(*b, "Sysop", "one"), 0);
  ASSERT_EQ(save(*b, "All", "two"), 0);
  ASSERT_TRUE(closeMessageBase(b));

  b = opened();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->storedLocation(), -1) << "no header loaded yet";
  const std::vector<std::int32_t> nums = walk(*b);
  ASSERT_EQ(nums.size(), 2u);
  std::vector<std::int64_t> at;
  for (std::int32_t n : nums) {
    b->seekFirst(n);
    b->readHeader();
    at.push_back(b->storedLocation());
  }
  EXPECT_NE(at[0], -1);
  EXPECT_NE(at[1], -1);
  EXPECT_NE(at[0], at[1]);
  problems.clear();
  EXPECT_EQ(b->checkStructure(problems), 0);
  EXPECT_TRUE(problems.empty()) << problems.front();
  EXPECT_TRUE(closeMessageBase(b));
}

// --- Text ---

struct LineCase {
  const char* name;
  std::string stored;
  std::uint16_t maxLen;
  std::vector<std::pair<std::string, bool>> lines;  // each line and lineOpen after it
};

const LineCase kLineCases[] = {
    {"CR ends a line", "abc\rdef\r", 79, {{"abc", false}, {"def", false}}},
    {"empty lines", "\r\rx\r", 79, {{"", false}, {"", false}, {"x", false}}},
    {"LF and soft return dropped", "a\nb\x8D" "c\n\r\n", 79, {{"abc", false}}},
    {"NUL dropped", std::string("ab\0c\0\0\r", 7), 79, {{"abc", false}}},
    {"wrapped at the last blank, which stays",
     "one two three\r",
     10,
     {{"one two ", true}, {"three", false}}},
    {"three wraps", "Hello wonderful world\r", 10,
     {{"Hello ", true}, {"wonderful ", true}, {"world", false}}},
    {"cut without a blank", "abcdefghij\r", 4, {{"abcd", true}, {"efgh", true}, {"ij", false}}},
    {"one blank dropped after a cut", "abcde  fgh\r", 5, {{"abcde", true}, {" fgh", false}}},
    {"a line of exactly maxLen, then its CR",
     "abcd\refg\r",
     4,
     {{"abcd", true}, {"", false}, {"efg", false}}},
    {"the limit is 255 at most",
     std::string(300, 'x') + "\r",
     1000,
     {{std::string(255, 'x'), true}, {std::string(45, 'x'), false}}},
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class Lines : public AreaTest<std::tuple<Format, LineCase>> {};

TEST_P(Lines, ReadLineSplitsTheStoredText) {
  const LineCase& c = std::get<1>(GetParam());
  if (format().letter == 'S' && c.stored.find('\0') != std::string::npos) {
    GTEST_SKIP() << "a NUL ends a Squish text";
  }
  MessageBaseHandle b;
  ASSERT_TRUE(createMessageBase(b, areaId()));
  ASSERT_EQ(b->create(100, 0), 0);
  ASSERT_EQ(b->open(), 0);
  b->startNewMessage();
  b->setToName("All");
  for (char ch : c.stored) b->writeChar(ch);
  ASSERT_EQ(b->saveMessage(), 0);
  b->seekFirst(1);
  b->readHeader();
  b->rewindText();
  EXPECT_FALSE(b->lineOpen());
  for (std::size_t i = 0; i < c.lines.size(); ++i) {
    const Text line = b->readLine(c.maxLen);
    EXPECT_EQ(line.str(), c.lines[i].first) << c.name << ", line " << i;
    EXPECT_EQ(b->lineOpen(), c.lines[i].second) << c.name << ", line " << i;
  }
  // Some formats learn of the end only by reading past it.
  if (!b->endOfText()) {
    EXPECT_EQ(b->readLine(c.maxLen), "") << c.name << ": more text than expected";
    EXPECT_TRUE(b->endOfText());
  }
  EXPECT_TRUE(closeMessageBase(b));
}

struct TextLineCase {
  const char* name;
  std::vector<std::string> written;  // each through writeLine
  std::string first;                 // what readTextLine gives first
};

const TextLineCase kTextLineCases[] = {
    {"control lines before text",
     {"\x01MSGID: 2:5020/1 1", "\x01PID: test", "Hello", "World"},
     "Hello"},
    {"nothing but control lines", {"\x01MSGID: 2:5020/1 1", "\x01PID: test"}, "\x01PID: test"},
    {"an empty line is text", {"\x01PID: test", "", "after"}, ""},
};

void PrintTo(const TextLineCase& c, std::ostream* os) {
  *os << c.name;
}

class TextLines : public AreaTest<std::tuple<Format, TextLineCase>> {};

TEST_P(TextLines, ReadTextLineSkipsControlLines) {
  const TextLineCase& c = std::get<1>(GetParam());
  MessageBaseHandle b;
  ASSERT_TRUE(createMessageBase(b, areaId()));
  ASSERT_EQ(b->create(100, 0), 0);
  ASSERT_EQ(b->open(), 0);
  b->startNewMessage();
  b->setToName("All");
  b->setMailType(MsgKind::kEchomail);
  for (const std::string& l : c.written) b->writeLine(Text(l));
  ASSERT_EQ(b->saveMessage(), 0);
  ASSERT_TRUE(closeMessageBase(b));
  b = opened();
  ASSERT_TRUE(b);
  b->seekFirst(1);
  b->readHeader();
  b->rewindText();
  EXPECT_EQ(b->readTextLine(79).str(), c.first) << c.name;
  EXPECT_TRUE(closeMessageBase(b));
}

TEST_P(Contract, EmptyWritesAddNothingButTheirCr) {
  MessageBaseHandle b;
  ASSERT_TRUE(createMessageBase(b, areaId()));
  ASSERT_EQ(b->create(100, 0), 0);
  ASSERT_EQ(b->open(), 0);
  b->startNewMessage();
  b->setToName("All");
  b->writeText("");
  b->writeText("a");
  b->writeText("");
  b->writeLine("");
  b->writeLine("");
  b->writeLine("b");
  ASSERT_EQ(b->saveMessage(), 0);
  b->seekFirst(1);
  b->readHeader();
  b->rewindText();
  std::string chars;
  for (int guard = 0; !b->endOfText() && guard < 100; ++guard) chars += b->readChar();
  std::erase_if(chars, [](char ch) { return ch == '\0' || ch == '\n'; });
  EXPECT_EQ(chars, "a\r\rb\r");
  EXPECT_TRUE(closeMessageBase(b));
}

// Lines of 79 letters and a CR; every limit is a whole number of them.
std::string limitLine(std::size_t i) {
  return std::string(79, static_cast<char>('a' + i % 26));
}

void composeLines(MessageBase& b, std::size_t lines) {
  b.startNewMessage();
  b.setToName("All");
  for (std::size_t i = 0; i < lines; ++i) b.writeLine(Text(limitLine(i)));
}

// A new base holding one message of `lines` limit lines.
void saveLimitLines(const AreaId& id, std::size_t lines) {
  MessageBaseHandle b;
  ASSERT_TRUE(createMessageBase(b, id));
  ASSERT_EQ(b->create(100, 0), 0);
  ASSERT_EQ(b->open(), 0);
  composeLines(*b, lines);
  ASSERT_EQ(b->saveMessage(), 0);
  ASSERT_TRUE(closeMessageBase(b));
}

// The base opened again with its one message loaded and its text rewound.
MessageBaseHandle openedAtTheMessage(const AreaId& id) {
  MessageBaseHandle b;
  EXPECT_TRUE(openMessageBase(b, id));
  if (!b) return b;
  EXPECT_EQ(b->countActive(), 1);
  b->seekFirst(1);
  b->readHeader();
  b->rewindText();
  return b;
}

TEST_P(Contract, ATextAtTheLimitStoresAndReadsBackWhole) {
  const Format& f = format();
  // Whole lines of 80 bytes, as many as the limit holds.
  const std::size_t bytes = f.textLimit == 0 ? 80 * 1000 : f.textLimit - f.textLimit % 80;
  ASSERT_NO_FATAL_FAILURE(saveLimitLines(areaId(), bytes / 80));
  MessageBaseHandle b = openedAtTheMessage(areaId());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->textLimit(), f.textLimit);
  std::size_t n = 0;
  for (; !b->endOfText() && n <= bytes / 80; ++n) {
    const Text got = b->readLine(255);
    if (got.empty() && b->endOfText()) break;
    ASSERT_EQ(got.str(), limitLine(n)) << "line " << n;
    ASSERT_FALSE(b->lineOpen());
  }
  EXPECT_EQ(n, bytes / 80);
  EXPECT_TRUE(closeMessageBase(b));
}

// Text written past the limit is cut there: the save stores what fits, whole
// lines first, and reports success, as the formats' readers expect.
TEST_P(Contract, TextPastTheLimitIsCutThere) {
  const Format& f = format();
  if (f.textLimit == 0) GTEST_SKIP() << "no limit";
  const std::size_t lines = f.textLimit / 80 + 2;
  ASSERT_NO_FATAL_FAILURE(saveLimitLines(areaId(), lines));
  MessageBaseHandle b = openedAtTheMessage(areaId());
  ASSERT_TRUE(b);
  std::string text;
  while (!b->endOfText()) {
    const char ch = b->readChar();
    if (ch != '\0') text += ch;
  }
  std::string written;
  for (std::size_t i = 0; i < lines; ++i) written += limitLine(i) + '\r';
  EXPECT_GE(text.size(), f.textLimit);
  EXPECT_LE(text.size(), f.textLimit + 1);  // a Squish text may fill its NUL's byte
  EXPECT_EQ(text, written.substr(0, text.size()));
  EXPECT_TRUE(closeMessageBase(b));
}

// Positions a reader may set by mistake stay inside the loaded text (the
// sanitizer build catches a read past it), and a composition's length is not
// the reading position.
TEST_P(Contract, TextPositionsOutsideTheTextReadNothingOutsideIt) {
  makeBase({"Sysop"});
  MessageBaseHandle b = opened();
  ASSERT_TRUE(b);
  b->seekFirst(1);
  b->readHeader();
  const std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  for (std::int32_t pos : {-1, -5, -255, -34000, -100000, kMin, 33999, 34000, 34001, 65531, 65536,
                           1 << 20, kMax - 1, kMax}) {
    SCOPED_TRACE(pos);
    b->setTextPosition(pos);
    for (int i = 0; i < 300 && !b->endOfText(); ++i) (void)b->readChar();
    b->setTextPosition(pos);
    for (int i = 0; i < 20 && !b->endOfText(); ++i) (void)b->readLine(79);
    b->rewindText();
    EXPECT_EQ(b->readTextLine(79), "body 1");
  }

  for (std::int32_t pos : {-5, kMin, 40000, kMax}) {
    SCOPED_TRACE(pos);
    b->startNewMessage();
    b->setToName("All");
    b->writeLine("composed");
    b->setTextPosition(pos);
    ASSERT_EQ(b->saveMessage(), 0);
    b->seekFirst(b->getHighMsgNum());
    b->readHeader();
    b->rewindText();
    EXPECT_EQ(b->readTextLine(79), "composed");
  }
  EXPECT_TRUE(closeMessageBase(b));
}

std::string formatName(const ::testing::TestParamInfo<Format>& p) {
  return p.param.name;
}
INSTANTIATE_TEST_SUITE_P(All, Contract, ::testing::ValuesIn(testing::formats()), formatName);

// The case tables, each over every format.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<std::tuple<Format, Case>>& p) {
  std::string s = std::string(std::get<0>(p.param).name) + "_";
  for (const char* c = std::get<1>(p.param).name; *c != '\0'; ++c)
    s += std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
  return s;
}
INSTANTIATE_TEST_SUITE_P(All, Status,
                         ::testing::Combine(::testing::ValuesIn(testing::formats()),
                                            ::testing::ValuesIn(kStatusCases)),
                         caseName<StatusCase>);
INSTANTIATE_TEST_SUITE_P(All, Lines,
                         ::testing::Combine(::testing::ValuesIn(testing::formats()),
                                            ::testing::ValuesIn(kLineCases)),
                         caseName<LineCase>);
INSTANTIATE_TEST_SUITE_P(All, TextLines,
                         ::testing::Combine(::testing::ValuesIn(testing::formats()),
                                            ::testing::ValuesIn(kTextLineCases)),
                         caseName<TextLineCase>);

}  // namespace
}  // namespace zeltrak

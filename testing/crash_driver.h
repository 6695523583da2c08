// One crash-test driver for every format. A change to a base (an operation
// of the format's table) runs in a child process once for each mutating
// file-layer call it makes and each way that call can end (a Fault): the
// process stops just before it, stops after writing half of it, or the call
// fails with EIO or ENOSPC. Each state left behind is judged the same way:
// the next writer's lock leaves a base that checkStructure passes, every
// message the change did not touch reads as it did, and one more message
// lands under a number above every other, in a base that is still sound.
// The format's own judge looks at what the change touched.
//
// Making a state and judging it are kept apart (seed, restore, runWithFault,
// judge), so that states made another way are judged the same way: a power
// cut (runEveryPowerCut) replays the platform's record of the change's
// writes and syncs into every state the disk could be left in
// (testing/power_cut.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "msgbase/message_base.h"
#include "testing/fault_platform.h"
#include "testing/power_cut.h"
#include "testing/temp_dir.h"

namespace zeltrak::testing {

inline constexpr Fault kEveryFault[] = {kStopBefore, kHalfWrite, kEio, kEnospc};

// What a reader gets of one message through the interface.
struct SeenMessage {
  bool present = false;
  std::string to, from, subject, date, time;
  bool priv = false, deleted = false;
  std::int32_t replyTo = 0;
  std::vector<std::string> lines;
  friend bool operator==(const SeenMessage&, const SeenMessage&) = default;
};
void PrintTo(const SeenMessage& m, std::ostream* os);

// Message n of an open base as a reader gets it; absent when a seek to n
// finds no message numbered n.
SeenMessage seeMessage(MessageBase& b, std::int32_t n);
// Every number from 1 to the highest, in order: element n - 1 is message n.
std::vector<SeenMessage> seeAll(MessageBase& b);

// How the run that left a state ended.
enum class Outcome {
  kSucceeded,  // the operation reported success
  kFailed,     // it reported failure
  kStopped,    // the process ended inside it
};

// A state the next writer finds, and how it came about.
struct CrashState {
  const Fault* fault = nullptr;  // kPowerCut for a state a power cut left
  std::string how;               // a power cut's: where it came and what it lost
  std::size_t call = 0;   // the mutating call that took the fault, from 1
  std::size_t calls = 0;  // of this many in an undisturbed run
  Outcome outcome = Outcome::kStopped;
  // The messages as a reader saw them before the change, and as one sees
  // them once the next writer has taken and released the lock.
  const std::vector<SeenMessage>* before = nullptr;
  std::vector<SeenMessage> after;
  // The files as the next writer found them, before it opened the base.
  std::map<std::string, Bytes> found;
  // The next writer's message must get a number above this; the driver
  // sets it from what it sees, and a format's judge may raise it.
  std::int32_t numberFloor = 0;

  bool errorFault() const { return fault != nullptr && !fault->stops(); }
  bool powerCut() const { return fault != nullptr && fault->kind == Fault::Kind::kPowerCut; }
  // The power went after the change reported success with Full durability:
  // what it did must be on the disk.
  bool mustHaveLasted() const {
    return powerCut() && succeeded() && durability == Durability::kFull;
  }
  Durability durability = Durability::kFull;
  bool succeeded() const { return outcome == Outcome::kSucceeded; }
  bool failed() const { return outcome == Outcome::kFailed; }
};

// One row of a format's table.
struct CrashOperation {
  std::string name;
  // Makes the base the change starts from in the directory (and may note
  // what the format's judge compares with); empty: an empty directory.
  std::function<void(const std::filesystem::path& dir)> seed;
  // In the child before the change: an open, a seek, a message composed.
  // Their calls are neither counted nor faulted. False: the set-up failed.
  std::function<bool(MessageBase& b)> prepare;
  // The change, whose mutating calls are counted and faulted one by one;
  // true when it reported success.
  std::function<bool(MessageBase& b)> change;
  // The numbers of the messages the change may alter or remove; every other
  // message must read as it did.
  std::set<std::int32_t> touches;
  // A change that reports failure has left the files as they were, and the
  // next writer's lock keeps them so.
  bool failureLeavesFiles = false;
  // What the next writer does before it opens the base (a repair run again);
  // then it makes the base if there is none, as a sysop would.
  std::function<void(MessageBase& next)> beforeOpen;
  // The durability the change runs with (set on the object before prepare).
  Durability durability = Durability::kFull;
  // The format's own judgement, with the next writer's base open and sound,
  // before its save.
  std::function<void(CrashState& state, MessageBase& next)> judge;
  // Once the next writer has saved and closed.
  std::function<void(const CrashState& state)> afterSave;
};

// What the states of a power cut came to: how many were judged, how many
// passed every check, and the first few that did not, with their failures.
struct PowerCutTally {
  std::size_t states = 0;
  std::size_t consistent = 0;
  std::vector<std::string> failures;
  bool allConsistent() const { return states == consistent; }
};
void PrintTo(const PowerCutTally& t, std::ostream* os);

class CrashDriver {
 public:
  using NewBase = std::function<std::unique_ptr<MessageBase>()>;
  using Files = std::map<std::string, Bytes>;

  // The base lives in dir; newBase makes an object bound to its area there.
  CrashDriver(std::filesystem::path dir, NewBase newBase);

  // Seeds the base, then runs every fault at every mutating call of the
  // change, judging each state; stops at the first fatal failure.
  void runEveryCrash(const CrashOperation& op, std::span<const Fault> faults = kEveryFault);
  // Seeds the base, runs the change once undisturbed with its disk calls
  // recorded, and judges every state a power cut during it could leave.
  // The judge's failures are counted, not reported: the caller expects the
  // tally to be all consistent, and its failures say which were not.
  PowerCutTally runEveryPowerCut(const CrashOperation& op, const PowerCutOptions& options = {});

  // --- The steps of runEveryCrash ---
  // Empties the directory, makes the base the operation starts from, and
  // keeps its files and what a reader sees of it.
  void seed(const CrashOperation& op);
  // The mutating calls of an undisturbed change, which must succeed.
  std::size_t countCalls(const CrashOperation& op);
  // The files as seeded.
  void restore();
  // The change in a child, with the fault armed at the call; nullopt (and a
  // test failure) when the child ended in some other way.
  std::optional<Outcome> runWithFault(const CrashOperation& op, const Fault& fault,
                                      std::size_t call);
  // The change in a child, undisturbed, with every disk call under the
  // directory recorded; nullopt (and a test failure) when it did not end.
  std::optional<Outcome> runRecorded(const CrashOperation& op, std::vector<DiskEvent>& events);
  // Puts the files of a state in the directory, and nothing else.
  void place(const std::map<std::string, Bytes>& files);
  void judge(const CrashOperation& op, CrashState& state);

  const std::filesystem::path& dir() const { return dir_; }
  // The base's files as seeded, and as they are now.
  const Files& pristine() const { return pristine_; }
  Files files() const;
  // What a reader sees of the base now (empty when it does not open).
  std::vector<SeenMessage> seeAll() const;

 private:
  // The child's run: its exit code, and through `calls` the number of
  // mutating calls the change made.
  int runChild(const CrashOperation& op, const Fault* fault, std::size_t call, std::size_t* calls,
               const std::string* recordTo = nullptr);

  std::filesystem::path dir_;
  NewBase newBase_;
  Files pristine_;
  std::vector<SeenMessage> before_;
  std::int32_t highBefore_ = 0;
};

}  // namespace zeltrak::testing

// A platform for tests that forwards to the real system but can be told to
// fail, stop the process or bend the clock at chosen calls: the faults a real
// disk gives rarely (an I/O error, a full disk, a power cut in mid-write) made
// to happen at a known step.
//
// "Mutating" calls are those that may change what is on disk: open with a kind
// that may write or create, writeAt, truncate, sync, remove, rename,
// makeDirectory.
// Crash tests arm the n-th of them with a Fault: the process ends there, or
// the call fails with an errno, which the platform's errno table turns into
// the code the file layer sees, as it turns the system's own.
//
// A power cut is not armed at a call: the platform records every write, sync
// and change of a file's size or existence under a directory (recordDisk),
// and the states a power cut could leave are built afterwards from that
// record and the files as they were (testing/power_cut.h).
//
// The logs are read ahead on a thread of their own (mailer_logs/log_blocks.h):
// after the first open and read, a scan's opens, reads and closes come from
// that thread, one after another in the order of a scan read in line, while the
// thread that started it makes no call here. So a read fault lands where it
// would without the thread, and the counts are read safely once the scan is
// over.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/platform.h"

namespace zeltrak::testing {

// The exit code of a process ended by an armed fault: distinct from any code
// the programs return themselves.
inline constexpr int kCrashExitCode = 86;

// Number of times a scripted fault applies: for good.
inline constexpr int kAlways = -1;

// How the armed call ends: a value, so that a crash test can list the faults
// it runs through and name each in its trace.
struct Fault {
  enum class Kind {
    kStopBefore,         // the process ends just before the call
    kHalfWriteThenStop,  // a write puts its first half on disk, then the process
                         // ends; any other call: as kStopBefore
    kError,              // the call is not made and fails as the system fails it
    kPowerCut,           // not armed at a call (see recordDisk); armed, as kStopBefore
  };
  Kind kind;
  int error;  // kError: the errno, which the errno table turns into the call's code
  const char* name;

  bool stops() const { return kind != Kind::kError; }
};

inline constexpr Fault kStopBefore{Fault::Kind::kStopBefore, 0, "stopped before the call"};
inline constexpr Fault kHalfWrite{Fault::Kind::kHalfWriteThenStop, 0, "half written, then stopped"};
inline constexpr Fault kEio{Fault::Kind::kError, EIO, "EIO"};
inline constexpr Fault kEnospc{Fault::Kind::kError, ENOSPC, "ENOSPC"};
inline constexpr Fault kPowerCut{Fault::Kind::kPowerCut, 0, "power cut"};
// Any other error of the system.
constexpr Fault failsWith(int error, const char* name) {
  return Fault{Fault::Kind::kError, error, name};
}

// What a write or a commit returns when the system fails it with EIO or with
// ENOSPC: the same code today; the platform still tells the two apart.
inline const std::uint16_t kIoErrorCode = dosCodeOfFailure(FailedCall::kWrite, EIO);
inline const std::uint16_t kDiskFullCode = dosCodeOfFailure(FailedCall::kWrite, ENOSPC);

// One call that may change what a disk keeps, as recordDisk saw it made.
struct DiskEvent {
  enum class Kind : std::uint8_t {
    kWrite,     // bytes at pos
    kTruncate,  // the file's size set to pos
    kSync,      // the file's data committed (a sync that reported success)
    kCreate,    // the file made, or emptied by an open that truncates
    kRemove,
  };
  Kind kind = Kind::kWrite;
  std::string path;  // as opened
  std::int64_t pos = 0;
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const DiskEvent&, const DiskEvent&) = default;
};

class FaultPlatform : public PlatformWrapper {
 public:
  explicit FaultPlatform(Platform& target = posixPlatform()) : PlatformWrapper(target) {}

  // --- Counting and the armed fault ---
  std::size_t mutatingCalls() const { return mutating_; }
  // Forgets the counts, the armed fault and every scripted fault.
  void reset();
  // The n-th mutating call from now (1-based) gets the fault. n of 0 disarms.
  void arm(std::size_t n, const Fault& fault, int exitCode = kCrashExitCode);
  // The armed error once a call has taken it: which fault, the kind of call
  // and its path, and the code the call returned.
  struct Injection {
    Fault fault;
    FailedCall call;
    std::string path;
    std::uint16_t code;
  };
  const std::optional<Injection>& injected() const { return injected_; }

  // Calls seen, by kind, for tests that count tries.
  struct Counts {
    int opens = 0, reads = 0, writes = 0, truncates = 0, syncs = 0, locks = 0, unlocks = 0,
        processLocks = 0, removes = 0, renames = 0;
  };
  const Counts& counts() const { return counts_; }

  // --- Scripted faults ---
  // Opens of a path ending with `suffix` (of one kind, or any) return `code`,
  // once `skip` of them have passed.
  void refuseOpens(std::string suffix, std::uint16_t code, int times = kAlways,
                   std::optional<OpenKind> kind = std::nullopt, int skip = 0);
  // The same, failed as the system fails them with errno `error`: its code,
  // and the reason kept beside it.
  void refuseOpensWith(std::string suffix, int error, int times = kAlways,
                       std::optional<OpenKind> kind = std::nullopt, int skip = 0);
  // The next `times` locks return `code` without trying.
  void refuseLocks(int times, std::uint16_t code = dos::kLockViolation);
  // The same for classic process-owned locks (1: a file system without them).
  void refuseProcessLocks(int times, std::uint16_t code = dos::kLockViolation);
  // The next `times` unlocks release the region but return `code`.
  void refuseUnlocks(int times, std::uint16_t code = dos::kAccessDenied);

  // A write or read chosen by path (as opened), position and length; an empty
  // match takes every call. `skip` matching calls pass first.
  using Match = std::function<bool(const std::string& path, std::int64_t pos, std::size_t n)>;
  struct WriteFault {
    Match match = nullptr;  // empty: every call
    std::uint16_t code = dos::kWriteFault;
    std::size_t keep = 0;  // bytes that reach the file before the failure (a short write)
    int skip = 0;
    int times = 1;
    int error = 0;  // the errno kept as the failure's reason; 0: none
  };
  void failWrites(WriteFault f) { writeFault_ = std::move(f); }
  struct ReadFault {
    Match match = nullptr;  // empty: every call
    std::uint16_t code = dos::kReadFault;
    int skip = 0;
    int times = kAlways;
    int error = 0;  // the errno kept as the failure's reason; 0: none
  };
  void failReads(ReadFault f) { readFault_ = std::move(f); }
  // The next `times` syncs are not made and report `code`.
  void failSyncs(int times, std::uint16_t code = dos::kWriteFault);
  // Syncs are counted but not made (speed; no durability asked of the test).
  void skipSyncs(bool skip) { skipSyncs_ = skip; }

  // --- The record a power cut is replayed from ---
  // From now on every change made to a path under `dir` is recorded in the
  // order it is made (a skipped sync too, as the commit it stands for); an
  // empty dir stops. The record starts empty.
  void recordDisk(std::string dir);
  const std::vector<DiskEvent>& diskEvents() const { return diskEvents_; }

  void setClock(LocalClock t) { clock_ = t; }
  void clearClock() { clock_.reset(); }
  // Pauses are recorded; they sleep at most `capMs` (-1: as asked).
  void capSleeps(std::int32_t capMs) { sleepCapMs_ = capMs; }
  const std::vector<std::int32_t>& sleeps() const { return sleeps_; }
  std::function<void()> onSleep;  // runs in every pause, as "meanwhile, elsewhere"

  // The path a descriptor was opened with here ("" when opened elsewhere).
  std::string pathOf(int fd) const;

  std::uint16_t open(const std::string& p, OpenKind k, int& fd) override;
  std::uint16_t close(int fd) override;
  std::uint16_t readAt(int fd, std::int64_t pos, void* b, std::size_t n, std::size_t& got) override;
  std::uint16_t writeAt(int fd, std::int64_t pos, const void* b, std::size_t n) override;
  std::uint16_t truncate(int fd, std::int64_t bytes) override;
  std::uint16_t sync(int fd) override;
  std::uint16_t lock(int fd, std::uint32_t s, std::uint32_t l) override;
  std::uint16_t unlock(int fd, std::uint32_t s, std::uint32_t l) override;
  std::uint16_t lockProcess(int fd, std::uint32_t s, std::uint32_t l) override;
  std::uint16_t remove(const std::string& p) override;
  std::uint16_t rename(const std::string& from, const std::string& to) override;
  std::uint16_t makeDirectory(const std::string& p) override;
  void sleepMs(std::int32_t ms) override;
  LocalClock localNow() override;

 private:
  // Counts a mutating call, on a path or a descriptor; true when an armed
  // error takes it (code set). A fault that stops the process ends it here,
  // or for a half write marks the write to end it.
  bool armedFails(FailedCall call, std::uint16_t& code, const std::string& path = {}, int fd = -1);
  static bool take(int& times);
  void note(DiskEvent::Kind kind, const std::string& path, std::int64_t pos = 0,
            const void* bytes = nullptr, std::size_t n = 0);

  std::size_t mutating_ = 0;
  std::size_t armedAt_ = 0;  // 0: nothing armed
  Fault fault_ = kStopBefore;
  int exitCode_ = kCrashExitCode;
  bool partialPending_ = false;
  std::optional<Injection> injected_;

  Counts counts_;
  struct OpenFault {
    std::string suffix;
    std::optional<OpenKind> kind;
    std::uint16_t code;
    int times;
    int skip;
    int error = 0;
  };
  std::vector<OpenFault> openFaults_;
  int lockRefusals_ = 0;
  std::uint16_t lockCode_ = dos::kLockViolation;
  int processLockRefusals_ = 0;
  std::uint16_t processLockCode_ = dos::kLockViolation;
  int unlockRefusals_ = 0;
  std::uint16_t unlockCode_ = dos::kAccessDenied;
  std::optional<WriteFault> writeFault_;
  std::optional<ReadFault> readFault_;
  int syncFailures_ = 0;
  std::uint16_t syncCode_ = dos::kWriteFault;
  bool skipSyncs_ = false;
  std::optional<LocalClock> clock_;
  std::int32_t sleepCapMs_ = -1;
  std::vector<std::int32_t> sleeps_;
  std::map<int, std::string> paths_;
  std::string recordDir_;
  std::vector<DiskEvent> diskEvents_;
};

// Runs body in a forked child, which _exits with its result (no test-framework
// output is flushed there). Returns the child's exit code, 128 + signal when a
// signal ended it, or -1 when no child could be made.
int runInChild(const std::function<int()>& body);

}  // namespace zeltrak::testing

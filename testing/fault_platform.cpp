#include "testing/fault_platform.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zeltrak::testing {

void FaultPlatform::reset() {
  mutating_ = 0;
  armedAt_ = 0;
  partialPending_ = false;
  injected_.reset();
  counts_ = Counts{};
  openFaults_.clear();
  lockRefusals_ = 0;
  processLockRefusals_ = 0;
  unlockRefusals_ = 0;
  writeFault_.reset();
  readFault_.reset();
  syncFailures_ = 0;
  skipSyncs_ = false;
  clock_.reset();
  sleepCapMs_ = -1;
  sleeps_.clear();
  onSleep = nullptr;
  recordDir_.clear();
  diskEvents_.clear();
}

void FaultPlatform::recordDisk(std::string dir) {
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  recordDir_ = std::move(dir);
  diskEvents_.clear();
}

void FaultPlatform::note(DiskEvent::Kind kind, const std::string& path, std::int64_t pos,
                         const void* bytes, std::size_t n) {
  if (recordDir_.empty() || !path.starts_with(recordDir_)) return;
  DiskEvent e;
  e.kind = kind;
  e.path = path;
  e.pos = pos;
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  if (n > 0) e.bytes.assign(p, p + n);
  diskEvents_.push_back(std::move(e));
}

void FaultPlatform::arm(std::size_t n, const Fault& fault, int exitCode) {
  armedAt_ = n == 0 ? 0 : mutating_ + n;
  fault_ = fault;
  exitCode_ = exitCode;
}

void FaultPlatform::refuseOpens(std::string suffix, std::uint16_t code, int times,
                                std::optional<OpenKind> kind, int skip) {
  openFaults_.push_back(OpenFault{std::move(suffix), kind, code, times, skip});
}

void FaultPlatform::refuseOpensWith(std::string suffix, int error, int times,
                                    std::optional<OpenKind> kind, int skip) {
  openFaults_.push_back(OpenFault{std::move(suffix), kind,
                                  dosCodeOfFailure(FailedCall::kOther, error), times, skip, error});
}

void FaultPlatform::refuseLocks(int times, std::uint16_t code) {
  lockRefusals_ = times;
  lockCode_ = code;
}

void FaultPlatform::refuseProcessLocks(int times, std::uint16_t code) {
  processLockRefusals_ = times;
  processLockCode_ = code;
}

void FaultPlatform::refuseUnlocks(int times, std::uint16_t code) {
  unlockRefusals_ = times;
  unlockCode_ = code;
}

void FaultPlatform::failSyncs(int times, std::uint16_t code) {
  syncFailures_ = times;
  syncCode_ = code;
}

std::string FaultPlatform::pathOf(int fd) const {
  const auto it = paths_.find(fd);
  return it == paths_.end() ? std::string() : it->second;
}

bool FaultPlatform::take(int& times) {
  if (times == 0) return false;
  if (times > 0) --times;
  return true;
}

bool FaultPlatform::armedFails(FailedCall call, std::uint16_t& code, const std::string& path,
                               int fd) {
  ++mutating_;
  if (armedAt_ == 0 || mutating_ != armedAt_) return false;
  armedAt_ = 0;
  switch (fault_.kind) {
    case Fault::Kind::kError:
      code = dosCodeOfFailure(call, fault_.error);
      setLastSystemError(fault_.error);
      injected_ = Injection{fault_, call, fd >= 0 ? pathOf(fd) : path, code};
      return true;
    case Fault::Kind::kHalfWriteThenStop:
      if (call == FailedCall::kWrite) {
        partialPending_ = true;  // the write itself finishes the job
        return false;
      }
      [[fallthrough]];
    case Fault::Kind::kStopBefore:
    case Fault::Kind::kPowerCut:
      ::_exit(exitCode_);
  }
  return false;
}

std::uint16_t FaultPlatform::open(const std::string& p, OpenKind k, int& fd) {
  ++counts_.opens;
  if (k != OpenKind::kReadOnly) {
    std::uint16_t code = 0;
    if (armedFails(FailedCall::kOther, code, p)) {
      fd = -1;
      return code;
    }
  }
  for (OpenFault& f : openFaults_) {
    if (!p.ends_with(f.suffix) || (f.kind && *f.kind != k)) continue;
    if (f.skip > 0) {
      --f.skip;
      continue;
    }
    if (take(f.times)) {
      fd = -1;
      if (f.error != 0) setLastSystemError(f.error);
      return f.code;
    }
  }
  const bool existed = k == OpenKind::kOpenAlways && PlatformWrapper::stat(p).exists;
  const std::uint16_t code = PlatformWrapper::open(p, k, fd);
  if (code == dos::kOk) {
    paths_[fd] = p;
    const bool made = k == OpenKind::kCreate || k == OpenKind::kCreateNew ||
                      (k == OpenKind::kOpenAlways && !existed);
    if (made) note(DiskEvent::Kind::kCreate, p);
  }
  return code;
}

std::uint16_t FaultPlatform::close(int fd) {
  paths_.erase(fd);
  return PlatformWrapper::close(fd);
}

std::uint16_t FaultPlatform::readAt(int fd, std::int64_t pos, void* b, std::size_t n,
                                    std::size_t& got) {
  ++counts_.reads;
  if (readFault_ && (!readFault_->match || readFault_->match(pathOf(fd), pos, n))) {
    if (readFault_->skip > 0) {
      --readFault_->skip;
    } else if (take(readFault_->times)) {
      got = 0;
      if (readFault_->error != 0) setLastSystemError(readFault_->error);
      return readFault_->code;
    }
  }
  return PlatformWrapper::readAt(fd, pos, b, n, got);
}

std::uint16_t FaultPlatform::writeAt(int fd, std::int64_t pos, const void* b, std::size_t n) {
  ++counts_.writes;
  std::uint16_t code = 0;
  if (armedFails(FailedCall::kWrite, code, {}, fd)) return code;
  if (partialPending_) {
    // At least one byte of a write of more than one, never all of it.
    (void)PlatformWrapper::writeAt(fd, pos, b, n / 2);
    ::_exit(exitCode_);
  }
  if (writeFault_ && (!writeFault_->match || writeFault_->match(pathOf(fd), pos, n))) {
    if (writeFault_->skip > 0) {
      --writeFault_->skip;
    } else if (take(writeFault_->times)) {
      const std::size_t keep = std::min(writeFault_->keep, n);
      if (keep > 0 && PlatformWrapper::writeAt(fd, pos, b, keep) == dos::kOk) {
        note(DiskEvent::Kind::kWrite, pathOf(fd), pos, b, keep);
      }
      if (writeFault_->error != 0) setLastSystemError(writeFault_->error);
      return writeFault_->code;
    }
  }
  const std::uint16_t written = PlatformWrapper::writeAt(fd, pos, b, n);
  if (written == dos::kOk) note(DiskEvent::Kind::kWrite, pathOf(fd), pos, b, n);
  return written;
}

std::uint16_t FaultPlatform::truncate(int fd, std::int64_t bytes) {
  ++counts_.truncates;
  std::uint16_t code = 0;
  if (armedFails(FailedCall::kTruncate, code, {}, fd)) return code;
  const std::uint16_t cut = PlatformWrapper::truncate(fd, bytes);
  if (cut == dos::kOk) note(DiskEvent::Kind::kTruncate, pathOf(fd), bytes);
  return cut;
}

std::uint16_t FaultPlatform::sync(int fd) {
  ++counts_.syncs;
  std::uint16_t code = 0;
  if (armedFails(FailedCall::kSync, code, {}, fd)) return code;
  if (take(syncFailures_)) return syncCode_;
  const std::uint16_t synced = skipSyncs_ ? dos::kOk : PlatformWrapper::sync(fd);
  if (synced == dos::kOk) note(DiskEvent::Kind::kSync, pathOf(fd));
  return synced;
}

std::uint16_t FaultPlatform::lock(int fd, std::uint32_t s, std::uint32_t l) {
  ++counts_.locks;
  if (take(lockRefusals_)) return lockCode_;
  return PlatformWrapper::lock(fd, s, l);
}

std::uint16_t FaultPlatform::lockProcess(int fd, std::uint32_t s, std::uint32_t l) {
  ++counts_.processLocks;
  if (take(processLockRefusals_)) return processLockCode_;
  return PlatformWrapper::lockProcess(fd, s, l);
}

std::uint16_t FaultPlatform::unlock(int fd, std::uint32_t s, std::uint32_t l) {
  ++counts_.unlocks;
  const std::uint16_t code = PlatformWrapper::unlock(fd, s, l);
  if (take(unlockRefusals_)) return unlockCode_;
  return code;
}

std::uint16_t FaultPlatform::remove(const std::string& p) {
  ++counts_.removes;
  std::uint16_t code = 0;
  if (armedFails(FailedCall::kOther, code, p)) return code;
  const std::uint16_t removed = PlatformWrapper::remove(p);
  if (removed == dos::kOk) note(DiskEvent::Kind::kRemove, p);
  return removed;
}

std::uint16_t FaultPlatform::rename(const std::string& from, const std::string& to) {
  ++counts_.renames;
  std::uint16_t code = 0;
  if (armedFails(FailedCall::kOther, code, to)) return code;
  return PlatformWrapper::rename(from, to);
}

std::uint16_t FaultPlatform::makeDirectory(const std::string& p) {
  std::uint16_t code = 0;
  if (armedFails(FailedCall::kOther, code, p)) return code;
  return PlatformWrapper::makeDirectory(p);
}

void FaultPlatform::sleepMs(std::int32_t ms) {
  sleeps_.push_back(ms);
  if (onSleep) onSleep();
  const std::int32_t wait = sleepCapMs_ < 0 ? ms : std::min(ms, sleepCapMs_);
  if (wait > 0) PlatformWrapper::sleepMs(wait);
}

LocalClock FaultPlatform::localNow() {
  return clock_ ? *clock_ : PlatformWrapper::localNow();
}

int runInChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int result = 125;
    try {
      result = body();
    } catch (...) {
    }
    ::_exit(result);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace zeltrak::testing

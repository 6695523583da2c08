// The operating-system services under the file layer. Only the POSIX
// implementation behind this interface calls open, pread, fcntl and friends;
// tests replace it (wholly or through PlatformWrapper) to inject faults such as
// a refused open, a lock held elsewhere or a short write.
//
// Results are DOS error codes (0 success), made from errno in one place. The
// logs are read on a thread of their own while the scan runs; no other call is
// made meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zeltrak {

// DOS error codes used across the program.
namespace dos {
inline constexpr std::uint16_t kOk = 0;
inline constexpr std::uint16_t kInvalidFunction = 1;  // the file system offers no such lock
inline constexpr std::uint16_t kFileNotFound = 2;
inline constexpr std::uint16_t kPathNotFound = 3;
inline constexpr std::uint16_t kTooManyOpenFiles = 4;
inline constexpr std::uint16_t kAccessDenied = 5;
inline constexpr std::uint16_t kInvalidHandle = 6;
// EIO outside a read or a write, and any errno the table does not know: the
// device or the system failed. A read that fails is 100, a write 101.
inline constexpr std::uint16_t kGeneralFailure = 31;
inline constexpr std::uint16_t kSharingViolation = 32;  // another program's share mode
inline constexpr std::uint16_t kLockViolation = 33;
inline constexpr std::uint16_t kFileExists = 80;
inline constexpr std::uint16_t kReadFault = 100;
inline constexpr std::uint16_t kWriteFault = 101;
inline constexpr std::uint16_t kFileNotOpen = 103;
}  // namespace dos

// The calls whose failures the errno table reads by the kind of call.
enum class FailedCall { kRead, kWrite, kTruncate, kSync, kLock, kOther };

// The DOS code of a call that failed with errno err: dosCodeOfErrno's table,
// except where the kind of call decides (a read that fails is 100 and a write
// 101 whatever the device said). The POSIX platform and the test platforms
// that make a call fail both ask it, so a fault made in a test reaches the
// file layer as the system's would.
std::uint16_t dosCodeOfFailure(FailedCall call, int err);

enum class OpenKind {
  kReadOnly,    // existing file
  kReadWrite,   // existing file
  kCreate,      // make or truncate, read-write, 0666 less umask
  kCreateNew,   // O_CREAT|O_EXCL|O_NOFOLLOW, 0600: refuses any existing name or link
  kOpenAlways,  // an existing file as it is, or a new empty one; never truncated
};

struct EntryInfo {
  bool exists = false;
  bool isDirectory = false;
  bool isRegular = false;
  bool writable = false;  // some write permission bit is set
  std::int64_t size = 0;
  int error = 0;  // without exists: the errno that tells why (ENOENT, EACCES, ...)
};

struct LocalClock {
  int year, month, day, hour, minute, second, hundredths;
  // Minutes east of Greenwich at that moment (negative west of it), TZ respected.
  int utcOffsetMinutes = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Paths are Linux paths, already resolved by the file layer. The descriptor
  // is never 0, 1 or 2, also when the program was started with those closed.
  virtual std::uint16_t open(const std::string& path, OpenKind kind, int& fd) = 0;
  virtual std::uint16_t close(int fd) = 0;
  // A short read at end of file is success with got < n.
  virtual std::uint16_t readAt(int fd, std::int64_t pos, void* buf, std::size_t n,
                               std::size_t& got) = 0;
  // Writes all n bytes or fails (short write, ENOSPC: 101).
  virtual std::uint16_t writeAt(int fd, std::int64_t pos, const void* buf, std::size_t n) = 0;
  virtual std::uint16_t size(int fd, std::int64_t& bytes) = 0;
  virtual std::uint16_t truncate(int fd, std::int64_t bytes) = 0;
  // Commits the file's data to the disk; a failure (101) means it may not be there.
  virtual std::uint16_t sync(int fd) = 0;
  // Open-file-description write lock; 33 when held elsewhere, 1 where the file
  // system has no such locks.
  virtual std::uint16_t lock(int fd, std::uint32_t start, std::uint32_t length) = 0;
  virtual std::uint16_t unlock(int fd, std::uint32_t start, std::uint32_t length) = 0;
  // The same with a classic POSIX record lock, owned by the process: the
  // fallback where the file system has only these. 1 where it has none.
  virtual std::uint16_t lockProcess(int fd, std::uint32_t start, std::uint32_t length) = 0;
  virtual std::uint16_t unlockProcess(int fd, std::uint32_t start, std::uint32_t length) = 0;

  virtual EntryInfo stat(const std::string& path) = 0;
  // Names in a directory ("" is the current directory); empty when unreadable.
  virtual std::vector<std::string> listDirectory(const std::string& dir) = 0;
  virtual std::uint16_t remove(const std::string& path) = 0;
  // Puts from in to's place in one step, replacing what was there.
  virtual std::uint16_t rename(const std::string& from, const std::string& to) = 0;
  virtual std::uint16_t makeDirectory(const std::string& path) = 0;
  virtual std::string currentDirectory() = 0;

  virtual void sleepMs(std::int32_t ms) = 0;
  // The processors this program may run on, at least 1.
  virtual int processors() = 0;
  virtual LocalClock localNow() = 0;
};

// Forwards everything; override only what a test needs to change.
class PlatformWrapper : public Platform {
 public:
  explicit PlatformWrapper(Platform& target) : target_(target) {}
  std::uint16_t open(const std::string& p, OpenKind k, int& fd) override {
    return target_.open(p, k, fd);
  }
  std::uint16_t close(int fd) override { return target_.close(fd); }
  std::uint16_t readAt(int fd, std::int64_t pos, void* b, std::size_t n,
                       std::size_t& got) override {
    return target_.readAt(fd, pos, b, n, got);
  }
  std::uint16_t writeAt(int fd, std::int64_t pos, const void* b, std::size_t n) override {
    return target_.writeAt(fd, pos, b, n);
  }
  std::uint16_t size(int fd, std::int64_t& bytes) override { return target_.size(fd, bytes); }
  std::uint16_t truncate(int fd, std::int64_t bytes) override {
    return target_.truncate(fd, bytes);
  }
  std::uint16_t sync(int fd) override { return target_.sync(fd); }
  std::uint16_t lock(int fd, std::uint32_t s, std::uint32_t l) override {
    return target_.lock(fd, s, l);
  }
  std::uint16_t unlock(int fd, std::uint32_t s, std::uint32_t l) override {
    return target_.unlock(fd, s, l);
  }
  std::uint16_t lockProcess(int fd, std::uint32_t s, std::uint32_t l) override {
    return target_.lockProcess(fd, s, l);
  }
  std::uint16_t unlockProcess(int fd, std::uint32_t s, std::uint32_t l) override {
    return target_.unlockProcess(fd, s, l);
  }
  EntryInfo stat(const std::string& p) override { return target_.stat(p); }
  std::vector<std::string> listDirectory(const std::string& d) override {
    return target_.listDirectory(d);
  }
  std::uint16_t remove(const std::string& p) override { return target_.remove(p); }
  std::uint16_t rename(const std::string& from, const std::string& to) override {
    return target_.rename(from, to);
  }
  std::uint16_t makeDirectory(const std::string& p) override { return target_.makeDirectory(p); }
  std::string currentDirectory() override { return target_.currentDirectory(); }
  void sleepMs(std::int32_t ms) override { target_.sleepMs(ms); }
  int processors() override { return target_.processors(); }
  LocalClock localNow() override { return target_.localNow(); }

 protected:
  Platform& target() { return target_; }

 private:
  Platform& target_;
};

// errno to DOS code: the one table.
std::uint16_t dosCodeOfErrno(int err);

// The errno of the last platform call that failed, kept beside the DOS code
// it returned: the reason a sysop is told, which the code alone cannot give
// (5 stands for EACCES, EPERM and EROFS alike). Every failing call of the
// POSIX platform sets it, and so do test platforms that fail a call as the
// system would; a call that succeeds leaves it alone, so a caller that wants
// the reason of one operation clears it first. 0: no system call failed (a
// code of the layer's own, or a fault scripted by its DOS code alone).
int lastSystemError();
void setLastSystemError(int err);
// The system's own words for an errno ("Permission denied").
std::string systemErrorText(int err);

// The POSIX implementation, and the one in force (the POSIX one unless a test
// installs another). ScopedPlatform installs one for the length of a scope.
Platform& posixPlatform();
Platform& platform();
void setPlatform(Platform* p);  // nullptr restores the POSIX one

class ScopedPlatform {
 public:
  explicit ScopedPlatform(Platform& p) { setPlatform(&p); }
  ~ScopedPlatform() { setPlatform(nullptr); }
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;
};

}  // namespace zeltrak

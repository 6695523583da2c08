// The only unit that calls the operating system for the file layer.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "support/platform.h"

namespace zeltrak {

std::uint16_t dosCodeOfErrno(int err) {
  switch (err) {
    case 0:
      return dos::kOk;
    case ENOENT:
      return dos::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return dos::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case ELOOP:  // a link where none may be followed
      return dos::kAccessDenied;
    case EBADF:
      return dos::kInvalidHandle;
    case EEXIST:
      return dos::kFileExists;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return dos::kWriteFault;
    default:
      // EIO among them; never 5, which would read as a permission to fix.
      return dos::kGeneralFailure;
  }
}

std::uint16_t dosCodeOfFailure(FailedCall call, int err) {
  switch (call) {
    case FailedCall::kRead:
      return err == EBADF ? dos::kInvalidHandle : dos::kReadFault;
    case FailedCall::kWrite:
      // The layer knows its descriptors are open, so EBADF here is a handle
      // opened read-only, which DOS refuses with 5.
      return err == EBADF ? dos::kAccessDenied : dos::kWriteFault;
    case FailedCall::kTruncate:
      if (err == EBADF) return dos::kInvalidHandle;
      return err == EINVAL ? dos::kAccessDenied  // not open for writing
                           : dos::kWriteFault;
    case FailedCall::kSync:
      switch (err) {
        case EBADF:
          return dos::kInvalidHandle;
        case EINVAL:
        case EROFS:
          return dos::kOk;  // a kind of file that has nothing to commit
        default:
          return dos::kWriteFault;  // EIO, ENOSPC, EDQUOT: written data may be lost
      }
    case FailedCall::kLock:
      switch (err) {
        case EAGAIN:
        case EACCES:
          return dos::kLockViolation;
        case ENOLCK:
        case EINVAL:
        case EOPNOTSUPP:
          return dos::kInvalidFunction;
        default:
          return dosCodeOfErrno(err);
      }
    case FailedCall::kOther:
      break;
  }
  return dosCodeOfErrno(err);
}

namespace {

int lastError = 0;

// A call failed with err: its reason kept, its DOS code returned.
std::uint16_t failed(int err) {
  lastError = err;
  return dosCodeOfErrno(err);
}

std::uint16_t failed(FailedCall call, int err) {
  const std::uint16_t code = dosCodeOfFailure(call, err);
  if (code != dos::kOk) lastError = err;
  return code;
}

class PosixPlatform final : public Platform {
 public:
  std::uint16_t open(const std::string& path, OpenKind kind, int& fd) override {
    int flags = O_CLOEXEC;
    mode_t mode = 0;
    switch (kind) {
      case OpenKind::kReadOnly:
        flags |= O_RDONLY;
        break;
      case OpenKind::kReadWrite:
        flags |= O_RDWR;
        break;
      case OpenKind::kCreate:
        flags |= O_RDWR | O_CREAT | O_TRUNC;
        mode = 0666;
        break;
      case OpenKind::kCreateNew:
        flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
        mode = 0600;
        break;
      case OpenKind::kOpenAlways:
        flags |= O_RDWR | O_CREAT;
        mode = 0666;
        break;
    }
    int r;
    do {
      r = ::open(path.c_str(), flags, mode);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      fd = -1;
      return failed(errno);
    }
    // Started with a standard descriptor closed (a scheduler, "zeltrak >&-"),
    // a program would be handed that number here, and what it prints would
    // land in this file: a message base, say. The file gets a number above
    // them, and the standard ones stay closed.
    if (r <= STDERR_FILENO) {
      const int moved = ::fcntl(r, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
      const int err = errno;
      ::close(r);
      if (moved < 0) {
        if (kind == OpenKind::kCreateNew) (void)::unlink(path.c_str());  // made just now, ours
        fd = -1;
        return failed(err);
      }
      r = moved;
    }
    fd = r;
    return dos::kOk;
  }

  std::uint16_t close(int fd) override {
    if (fd < 0) return dos::kInvalidHandle;
    // The descriptor is gone even when close reports EINTR: never retry it.
    if (::close(fd) < 0 && errno != EINTR) return failed(errno);
    return dos::kOk;
  }

  std::uint16_t readAt(int fd, std::int64_t pos, void* buf, std::size_t n,
                       std::size_t& got) override {
    got = 0;
    auto* p = static_cast<char*>(buf);
    while (got < n) {
      const ssize_t r = ::pread(fd, p + got, n - got, pos + static_cast<off_t>(got));
      if (r < 0) {
        if (errno == EINTR) continue;
        return failed(FailedCall::kRead, errno);
      }
      if (r == 0) break;  // end of file
      got += static_cast<std::size_t>(r);
    }
    return dos::kOk;
  }

  std::uint16_t writeAt(int fd, std::int64_t pos, const void* buf, std::size_t n) override {
    const auto* p = static_cast<const char*>(buf);
    std::size_t done = 0;
    while (done < n) {
      const ssize_t r = ::pwrite(fd, p + done, n - done, pos + static_cast<off_t>(done));
      if (r < 0) {
        if (errno == EINTR) continue;
        return failed(FailedCall::kWrite, errno);
      }
      if (r == 0) return dos::kWriteFault;
      done += static_cast<std::size_t>(r);
    }
    return dos::kOk;
  }

  std::uint16_t size(int fd, std::int64_t& bytes) override {
    // Every read and write names its offset, so the descriptor's own is free
    // to move; seeking to the end answers in about half the time of fstat,
    // and a save asks several times.
    const off_t end = ::lseek(fd, 0, SEEK_END);
    if (end >= 0) {
      bytes = end;
      return dos::kOk;
    }
    struct stat st;
    if (::fstat(fd, &st) < 0) {
      bytes = 0;
      return failed(errno);
    }
    bytes = st.st_size;
    return dos::kOk;
  }

  std::uint16_t truncate(int fd, std::int64_t bytes) override {
    int r;
    do {
      r = ::ftruncate(fd, static_cast<off_t>(bytes));
    } while (r < 0 && errno == EINTR);
    if (r < 0) return failed(FailedCall::kTruncate, errno);
    return dos::kOk;
  }

  std::uint16_t sync(int fd) override {
    int r;
    do {
      r = ::fsync(fd);
    } while (r < 0 && errno == EINTR);
    return r == 0 ? dos::kOk : failed(FailedCall::kSync, errno);
  }

  // Open-file-description locks, not classic POSIX record locks: a POSIX lock
  // belongs to the process, so closing any descriptor of the file drops it and
  // two handles of one process never contend. An OFD lock belongs to its open(),
  // as a DOS lock belongs to its handle, and still conflicts with the POSIX
  // locks of other programs.
  std::uint16_t lock(int fd, std::uint32_t start, std::uint32_t length) override {
    return setLock(fd, F_OFD_SETLK, F_WRLCK, start, length);
  }
  std::uint16_t unlock(int fd, std::uint32_t start, std::uint32_t length) override {
    return setLock(fd, F_OFD_SETLK, F_UNLCK, start, length);
  }
  std::uint16_t lockProcess(int fd, std::uint32_t start, std::uint32_t length) override {
    return setLock(fd, F_SETLK, F_WRLCK, start, length);
  }
  std::uint16_t unlockProcess(int fd, std::uint32_t start, std::uint32_t length) override {
    return setLock(fd, F_SETLK, F_UNLCK, start, length);
  }

  EntryInfo stat(const std::string& path) override {
    EntryInfo info;
    struct stat st;
    if (::stat(path.empty() ? "." : path.c_str(), &st) < 0) {
      // Asked of names that may well be missing: a reason of the entry's own,
      // not a failure to keep.
      info.error = errno;
      return info;
    }
    info.exists = true;
    info.isDirectory = S_ISDIR(st.st_mode);
    info.isRegular = S_ISREG(st.st_mode);
    info.writable = (st.st_mode & 0222) != 0;
    info.size = st.st_size;
    return info;
  }

  std::vector<std::string> listDirectory(const std::string& dir) override {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view n(e->d_name);
      if (n == "." || n == "..") continue;
      names.emplace_back(n);
    }
    (void)::closedir(d);  // read-only: nothing to lose, and the names are complete
    return names;
  }

  std::uint16_t remove(const std::string& path) override {
    if (::unlink(path.c_str()) < 0) return failed(errno);
    return dos::kOk;
  }

  std::uint16_t rename(const std::string& from, const std::string& to) override {
    if (std::rename(from.c_str(), to.c_str()) < 0) return failed(errno);
    return dos::kOk;
  }

  std::uint16_t makeDirectory(const std::string& path) override {
    if (::mkdir(path.c_str(), 0777) < 0) return failed(errno);
    return dos::kOk;
  }

  std::string currentDirectory() override {
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf)) return std::string();
    return std::string(buf);
  }

  void sleepMs(std::int32_t ms) override {
    if (ms < 0) ms = 0;
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (::nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
  }

  int processors() override {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
  }

  LocalClock localNow() override {
    timespec ts{};
    tm t{};
    const time_t secs = ::clock_gettime(CLOCK_REALTIME, &ts) == 0 ? ts.tv_sec : ::time(nullptr);
    // A save asks the time more than once a second; the broken-down local
    // time of one second is worked out once.
    thread_local time_t lastSecs = -1;
    thread_local tm lastTm{};
    if (secs == lastSecs) {
      t = lastTm;
    } else if (::localtime_r(&secs, &t)) {
      lastSecs = secs;
      lastTm = t;
    } else {
      t = tm{};
    }
    return LocalClock{t.tm_year + 1900,
                      t.tm_mon + 1,
                      t.tm_mday,
                      t.tm_hour,
                      t.tm_min,
                      t.tm_sec,
                      static_cast<int>(ts.tv_nsec / 10000000L),
                      static_cast<int>(t.tm_gmtoff / 60)};
  }

 private:
  static std::uint16_t setLock(int fd, int command, short type, std::uint32_t start,
                               std::uint32_t length) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(length);
    fl.l_pid = 0;  // required for OFD locks
    int r;
    do {
      r = ::fcntl(fd, command, &fl);
    } while (r < 0 && errno == EINTR);
    return r == 0 ? dos::kOk : failed(FailedCall::kLock, errno);
  }
};

Platform* installed = nullptr;

}  // namespace

int lastSystemError() {
  return lastError;
}

void setLastSystemError(int err) {
  lastError = err;
}

std::string systemErrorText(int err) {
  // The programs never set a locale, so the words are the C library's English.
  return std::strerror(err);
}

Platform& posixPlatform() {
  static PosixPlatform p;
  return p;
}

Platform& platform() {
  return installed ? *installed : posixPlatform();
}

void setPlatform(Platform* p) {
  installed = p;
}

}  // namespace zeltrak

// The file object: binding a name, the kinds of open, and the record reads
// and writes, each recording its code in lastFileError. What is not about one
// open file lives beside it (see dos_file.h).
#include "support/files/dos_file.h"

#include <cerrno>

namespace zeltrak {

std::uint16_t lastFileError = 0;

namespace {

constexpr std::uint16_t kSeekError = 25;

bool record(std::uint16_t code) {
  lastFileError = code;
  return code == dos::kOk;
}

// The descriptor is gone either way; a failed close may have lost written data.
std::uint16_t dropDescriptor(int& fd) {
  if (fd < 0) return dos::kOk;
  const std::uint16_t code = platform().close(fd);
  fd = -1;
  return code;
}

}  // namespace

DosFile::~DosFile() {
  // A last resort after a path that already failed: its code is the one kept.
  if (fd_ >= 0) (void)platform().close(fd_);
}

bool assignFile(DosFile& f, const Text& name) {
  // Rebinding an open file would leak its descriptor and any lock on it.
  const std::uint16_t closed = dropDescriptor(f.fd_);
  f.name_ = name;
  f.path_ = resolvePath(name.view());
  f.pos_ = 0;
  return record(closed);
}

bool openFile(DosFile& f, std::uint16_t recordSize, OpenKind kind) {
  if (const std::uint16_t closed = dropDescriptor(f.fd_); closed != dos::kOk) {
    return record(closed);
  }
  f.recordSize_ = recordSize ? recordSize : 1;
  f.pos_ = 0;
  f.lockKind_ = DosFile::LockKind::kUnknown;  // another file, perhaps on another file system
  // Resolved again at every open: another program may have created the file
  // (in its own spelling) since the name was bound.
  f.path_ = resolvePath(f.name_.view());

  Platform& os = platform();
  const auto once = [&]() -> std::uint16_t {
    const EntryInfo e = os.stat(f.path_);
    // The refusals of our own carry the reason the system would give.
    if (e.exists && e.isDirectory) {
      setLastSystemError(EISDIR);
      return dos::kAccessDenied;
    }
    // A file without any write bit is DOS's read-only file: refused for
    // writing by our own test, since the kernel lets root write it.
    const bool writes =
        kind == OpenKind::kReadWrite || kind == OpenKind::kCreate || kind == OpenKind::kOpenAlways;
    if (writes && e.exists && !e.writable) {
      setLastSystemError(EACCES);
      return dos::kAccessDenied;
    }
    int fd = -1;
    const std::uint16_t code = os.open(f.path_, kind, fd);
    if (code == dos::kOk) f.fd_ = fd;
    return code;
  };
  // Only opens of a file that may exist meet another program's refusal.
  const bool mayBeRefused = kind == OpenKind::kReadOnly || kind == OpenKind::kReadWrite ||
                            kind == OpenKind::kOpenAlways;
  return record(mayBeRefused ? retried(once) : once());
}

OpenKind openKindOfMode(std::uint8_t mode) {
  return (mode & 0x03) == 0 ? OpenKind::kReadOnly : OpenKind::kReadWrite;
}

bool resetFile(DosFile& f, std::uint16_t recordSize, OpenKind kind) {
  return openFile(f, recordSize, kind);
}

bool rewriteFile(DosFile& f, std::uint16_t recordSize) {
  return openFile(f, recordSize, OpenKind::kCreate);
}

bool createNewFile(DosFile& f, std::uint16_t recordSize) {
  return openFile(f, recordSize, OpenKind::kCreateNew);
}

bool openOrCreateFile(DosFile& f, std::uint16_t recordSize) {
  return openFile(f, recordSize, OpenKind::kOpenAlways);
}

bool readRecords(DosFile& f, void* buf, std::size_t count, std::size_t& got) {
  got = 0;
  if (f.fd_ < 0) return record(dos::kFileNotOpen);
  const std::size_t bytes = count * f.recordSize_;
  std::size_t gotBytes = 0;
  const std::uint16_t code =
      retried([&] { return platform().readAt(f.fd_, f.pos_, buf, bytes, gotBytes); });
  if (code == dos::kOk) {
    f.pos_ += static_cast<std::int64_t>(gotBytes);
    got = gotBytes / f.recordSize_;
  }
  return record(code);
}

bool readBytesAt(DosFile& f, std::int64_t at, void* buf, std::size_t n, std::size_t& got) {
  got = 0;
  if (f.fd_ < 0) return record(dos::kFileNotOpen);
  if (at < 0) return record(kSeekError);
  return record(retried([&] { return platform().readAt(f.fd_, at, buf, n, got); }));
}

bool writeRecords(DosFile& f, const void* buf, std::size_t count) {
  if (f.fd_ < 0) return record(dos::kFileNotOpen);
  const std::size_t bytes = count * f.recordSize_;
  const std::uint16_t code = retried([&] { return platform().writeAt(f.fd_, f.pos_, buf, bytes); });
  if (code == dos::kOk) f.pos_ += static_cast<std::int64_t>(bytes);
  return record(code);
}

bool seekFile(DosFile& f, std::int64_t recordNo) {
  if (f.fd_ < 0) return record(dos::kFileNotOpen);
  if (recordNo < 0) return record(kSeekError);
  f.pos_ = recordNo * f.recordSize_;
  return record(dos::kOk);
}

bool fileSize(DosFile& f, std::int64_t& records) {
  records = 0;
  if (!f.isOpen()) return record(dos::kFileNotOpen);
  std::int64_t bytes = 0;
  const std::uint16_t code = platform().size(f.descriptor(), bytes);
  if (code == dos::kOk) records = bytes / f.recordSize();
  return record(code);
}

bool filePos(DosFile& f, std::int64_t& recordNo) {
  recordNo = 0;
  if (f.fd_ < 0) return record(dos::kFileNotOpen);
  recordNo = f.pos_ / f.recordSize_;
  return record(dos::kOk);
}

bool truncateFile(DosFile& f) {
  if (f.fd_ < 0) return record(dos::kFileNotOpen);
  return record(platform().truncate(f.fd_, f.pos_));
}

bool closeFile(DosFile& f) {
  if (f.fd_ < 0) return record(dos::kFileNotOpen);
  const std::uint16_t code = platform().close(f.fd_);
  f.fd_ = -1;
  return record(code);
}

bool eraseFile(const Text& name) {
  return record(platform().remove(resolvePath(name.view())));
}

bool commitFile(DosFile& f) {
  if (!f.isOpen()) return record(dos::kFileNotOpen);
  return record(platform().sync(f.descriptor()));
}

bool commitDirectory(const Text& directory) {
  Platform& os = platform();
  int fd = -1;
  const std::string path =
      resolvePath(directory.empty() ? std::string_view(".") : directory.view());
  if (!record(os.open(path, OpenKind::kReadOnly, fd))) return false;
  const std::uint16_t synced = os.sync(fd);
  const std::uint16_t closed = os.close(fd);
  return record(synced != dos::kOk ? synced : closed);
}

}  // namespace zeltrak

/*
 * Gives DOS-style file access on top of the Platform interface. A DosFile is bound by assignFile,
 * opened through openFile or one of its named forms, used by the record calls and ended by
 * closeFile; the by-name reads and writes run that whole sequence on a local object. The position
 * is kept in the object in bytes and passed with each read or write, so a seek is plain
 * arithmetic. The record calls answer true or false and leave their code in lastFileError, while
 * the lock calls and the by-name reads and writes return the code itself.
 */
#include "support/dos_file.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>
#include <random>

namespace zeltrak {

// Set on success too, as record() stores kOk, so a code that is still needed must be copied before
// the next call.
std::uint16_t lastFileError = 0;
MultitaskerKind multitasker = MultitaskerKind::kNone;

namespace {

constexpr std::uint16_t kSeekError = 25;
// Both the size of extendFile's zero buffer and its largest single write, so no write there may
// ask for more.
constexpr std::size_t kExtendChunk = 8000;

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

// Only a conflict with another program passes; a refused permission, a full
// disk or a failing device gives the same answer to every try.
bool mendedByRetry(std::uint16_t code) {
  return code == dos::kSharingViolation || code == dos::kLockViolation;
}

// Runs op while a conflict refuses it, at most fileRetryCount times. Another
// program's share lock is a passing state, so the tries follow at once.
template <typename Op>
std::uint16_t retried(Op op) {
  // The first call stands outside the loop, which adds at most 149 more for a count of 150. op
  // starts afresh each time, so it must not move the position; the callers do that after the last
  // try.
  std::uint16_t code = op();
  for (int tries = fileRetryCount - 1; tries > 0 && mendedByRetry(code); --tries) code = op();
  return code;
}

bool record(std::uint16_t code) {
  lastFileError = code;
  return code == dos::kOk;
}

// An empty dir gives the bare name, so a relative path stays relative, and "/" with "srv" gives
// "/srv" without a doubled slash.
std::string joinPath(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

}  // namespace

// Walks the path from left to right and looks up each component inside the directory already
// resolved, so a corrected parent carries over to its children.
std::string resolvePath(std::string_view name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  // front() and back() below need at least one character.
  if (path.empty()) return path;

  Platform& os = platform();
  if (os.stat(path).exists) return path;  // every component exists as spelled

  std::string out = path.front() == '/' ? "/" : "";
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    if (i >= path.size()) break;
    // find gives npos for the last component; min turns that into the end of the path.
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string comp = path.substr(i, end - i);
    i = end;

    std::string next = joinPath(out, comp);
    if (comp != "." && comp != ".." && !os.stat(next).exists) {
      const std::vector<std::string> entries = os.listDirectory(out);
      // Points into entries, so it is valid only inside this block.
      const std::string* best = nullptr;
      for (const std::string& e : entries) {
        // Taking the smallest match makes the result independent of the order in which the
        // directory is listed.
        if (sameTextIgnoringCase(e, comp) && (!best || e < *best)) best = &e;
      }
      if (best) next = joinPath(out, *best);
    }
    out = std::move(next);
  }
  // The loop drops a trailing separator, so it is put back here, except after a bare "/", which
  // already ends in one.
  if (path.back() == '/' && !out.empty() && out.back() != '/') out.push_back('/');
  return out;
}

// Nothing is put between the two parts, so the extension must bring its own dot.
Text baseFileName(const Text& stem, std::string_view extension) {
  return stem + lowerCaseText(Text(extension));
}

Text sharedBaseFileName(const Text& directory, std::string_view name) {
  Text r = directory;
  if (!r.empty() && !isSeparator(r.back())) {
    // Keep the directory's own spelling of the separator.
    const bool dosStyle = r.find('\\') != Text::npos || r.find('/') == Text::npos;
    // A directory with no separator at all, such as HMB, counts as DOS style and gets a backslash;
    // /srv/hmb gets a slash.
    r.push_back(dosStyle ? '\\' : '/');
  }
  return r + lowerCaseText(Text(name));
}

// The result of this close is dropped, so a writer that must know its data arrived has to call
// closeFile.
DosFile::~DosFile() {
  // A last resort after a path that already failed: its code is the one kept.
  if (fd_ >= 0) (void)platform().close(fd_);
}

namespace {
// The descriptor is gone either way; a failed close may have lost written data.
std::uint16_t dropDescriptor(int& fd) {
  if (fd < 0) return dos::kOk;
  const std::uint16_t code = platform().close(fd);
  // Cleared even after a failed close: on Linux the number may already belong to another open, and
  // closing it again would hit that one.
  fd = -1;
  return code;
}
}  // namespace

// The new name is bound even when closing the old file fails; false then speaks of the old file,
// not of the new name.
bool assignFile(DosFile& f, const Text& name) {
  // Rebinding an open file would leak its descriptor and any lock on it.
  const std::uint16_t closed = dropDescriptor(f.fd_);
  f.name_ = name;
  f.path_ = resolvePath(name.view());
  f.pos_ = 0;
  return record(closed);
}

// After a failed open fd_ is -1, so later record calls answer kFileNotOpen. A failed close of the
// previous file stops the open, since the new result would otherwise hide that code.
bool openFile(DosFile& f, std::uint16_t recordSize, OpenKind kind) {
  if (const std::uint16_t closed = dropDescriptor(f.fd_); closed != dos::kOk) {
    return record(closed);
  }
  // Sizes and positions are divided by the record size, so 0 must not get through.
  f.recordSize_ = recordSize ? recordSize : 1;
  f.pos_ = 0;
  f.lockKind_ = DosFile::LockKind::kUnknown;  // another file, perhaps on another file system
  // Resolved again at every open: another program may have created the file
  // (in its own spelling) since the name was bound.
  f.path_ = resolvePath(f.name_.view());

  Platform& os = platform();
  const auto once = [&]() -> std::uint16_t {
    const EntryInfo e = os.stat(f.path_);
    // A missing entry passes on to os.open, which gives the code for it.
    if (e.exists && e.isDirectory) return dos::kAccessDenied;
    // A file without any write bit is DOS's read-only file: refused for
    // writing by our own test, since the kernel lets root write it.
    const bool writes =
        kind == OpenKind::kReadWrite || kind == OpenKind::kCreate || kind == OpenKind::kOpenAlways;
    // kCreateNew is not among the writing kinds, so an existing name reaches os.open and is
    // answered as existing, not as read-only.
    if (writes && e.exists && !e.writable) return dos::kAccessDenied;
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

// Only the two access bits count: 64 & 3 is 0, read-only, while 66 & 3 and 2 & 3 are both 2,
// read-write. The sharing bits are ignored.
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

// buf must have room for count whole records. The position moves by the bytes read, not by whole
// records: 10 bytes left and 3 records of 4 asked give got = 2 and a position 10 bytes on. On
// failure got is 0 and the position stays.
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

bool writeRecords(DosFile& f, const void* buf, std::size_t count) {
  if (f.fd_ < 0) return record(dos::kFileNotOpen);
  const std::size_t bytes = count * f.recordSize_;
  const std::uint16_t code = retried([&] { return platform().writeAt(f.fd_, f.pos_, buf, bytes); });
  // After a failure the position still stands at the record that was refused.
  if (code == dos::kOk) f.pos_ += static_cast<std::int64_t>(bytes);
  return record(code);
}

// Makes no system call and accepts a record beyond the end; a read there gets nothing, and a write
// there leaves a gap of zeros.
bool seekFile(DosFile& f, std::int64_t recordNo) {
  if (f.fd_ < 0) return record(dos::kFileNotOpen);
  if (recordNo < 0) return record(kSeekError);
  f.pos_ = recordNo * f.recordSize_;
  return record(dos::kOk);
}

// The division drops a partial last record: 10 bytes in records of 4 count as 2.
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

// Unlike the silent close in assignFile and openFile, closing a closed file is an error here.
bool closeFile(DosFile& f) {
  if (f.fd_ < 0) return record(dos::kFileNotOpen);
  const std::uint16_t code = platform().close(f.fd_);
  f.fd_ = -1;
  return record(code);
}

bool eraseFile(const Text& name) {
  return record(platform().remove(resolvePath(name.view())));
}

// The first lock after an open probes for the kind that works, and lockKind_ keeps it until the
// next open, so an unlock uses the same kind as its lock. Any other failure settles nothing, and
// the next call probes again. The code is returned only; lastFileError is left alone.
std::uint16_t lockRegion(DosFile& f, std::uint32_t start, std::uint32_t length) {
  using Kind = DosFile::LockKind;
  if (!f.isOpen()) return dos::kInvalidHandle;
  Platform& os = platform();
  // A lock taken or held elsewhere shows the kind works here.
  const auto works = [](std::uint16_t code) {
    return code == dos::kOk || code == dos::kLockViolation;
  };
  switch (f.lockKind_) {
    case Kind::kOpenFile:
      return os.lock(f.fd_, start, length);
    case Kind::kProcess:
      return os.lockProcess(f.fd_, start, length);
    case Kind::kNone:
      return dos::kInvalidFunction;
    case Kind::kUnknown:
      break;
  }
  std::uint16_t code = os.lock(f.fd_, start, length);
  if (works(code)) f.lockKind_ = Kind::kOpenFile;
  // Only "not supported here" leads on to the process locks; a conflict means the first kind works
  // and is the final answer.
  if (code != dos::kInvalidFunction) return code;
  code = os.lockProcess(f.fd_, start, length);
  if (works(code)) f.lockKind_ = Kind::kProcess;
  if (code == dos::kInvalidFunction) f.lockKind_ = Kind::kNone;
  return code;
}

std::uint16_t unlockRegion(DosFile& f, std::uint32_t start, std::uint32_t length) {
  using Kind = DosFile::LockKind;
  if (!f.isOpen()) return dos::kInvalidHandle;
  switch (f.lockKind_) {
    case Kind::kProcess:
      return platform().unlockProcess(f.fd_, start, length);
    case Kind::kNone:
      return dos::kOk;  // nothing was ever held
    case Kind::kOpenFile:
    case Kind::kUnknown:
      break;
  }
  const std::uint16_t code = platform().unlock(f.fd_, start, length);
  return code == dos::kInvalidFunction ? dos::kOk : code;
}

// Starting from kLockViolation makes the first try run. A refusal is followed by a pause even
// after the last try, so a region held for good blocks the caller for about 150 * 100 ms, or 15
// seconds.
std::uint16_t lockRegionWait(DosFile& f, std::uint32_t start, std::uint32_t length) {
  std::uint16_t code = dos::kLockViolation;
  for (int tries = fileRetryCount; tries > 0 && code == dos::kLockViolation; --tries) {
    code = lockRegion(f, start, length);
    if (code == dos::kLockViolation) waitMs(lockRetryDelayMs);
  }
  return code;
}

bool commitFile(DosFile& f) {
  if (!f.isOpen()) return record(dos::kFileNotOpen);
  return record(platform().sync(f.descriptor()));
}

bool fileExists(const Text& name) {
  if (name.empty()) return false;
  const EntryInfo e = platform().stat(resolvePath(name.view()));
  return e.exists && e.isRegular;
}

std::int32_t fileSizeByName(const Text& name) {
  if (name.empty()) return -1;
  const EntryInfo e = platform().stat(resolvePath(name.view()));
  if (!e.exists) return -1;
  // Sizes beyond 2147483647 are reported as that value, so they cannot turn negative and look like
  // a missing file.
  return static_cast<std::int32_t>(std::min<std::int64_t>(e.size, INT32_MAX));
}

std::uint16_t readFile(const Text& name, void* buf, std::uint16_t count) {
  return readFileAt(name, buf, count, 0);
}

std::uint16_t readFileAt(const Text& name, void* buf, std::uint16_t count, std::uint32_t pos) {
  // Checked first so that a missing name or a directory gets this layer's own code instead of the
  // one from the open.
  if (!fileExists(name)) return kNoSuchFileByName;
  DosFile f;
  if (!assignFile(f, name) || !openFile(f, 1, OpenKind::kReadOnly)) return lastFileError;
  std::size_t got = 0;
  if (!seekFile(f, pos) || !readRecords(f, buf, count, got)) {
    // Saved first, because closeFile records its own result over it.
    const std::uint16_t code = lastFileError;
    (void)closeFile(f);
    return code;
  }
  return closeFile(f) ? dos::kOk : lastFileError;
}

namespace {
// Steps 1 and 2 shared by writeFileAt and extendFile. In one open, so that two
// programs that both find the file missing cannot truncate each other's write.
bool openOrCreate(DosFile& f, const Text& name) {
  return assignFile(f, name) && openFile(f, 1, OpenKind::kOpenAlways);
}
}  // namespace

std::uint16_t writeFile(const Text& name, const void* buf, std::uint16_t count) {
  return writeFileAt(name, buf, count, 0);
}

std::uint16_t writeFileAt(const Text& name, const void* buf, std::uint16_t count,
                          std::uint32_t pos) {
  DosFile f;
  if (!openOrCreate(f, name)) return lastFileError;
  // With count 0 nothing is written and buf may be null, but the open has already created the
  // file.
  if (!seekFile(f, pos) || (count > 0 && !writeRecords(f, buf, count))) {
    const std::uint16_t code = lastFileError;
    (void)closeFile(f);
    return code;
  }
  return closeFile(f) ? dos::kOk : lastFileError;
}

std::uint16_t extendFile(const Text& name, std::uint32_t newSize) {
  // Allocated before the open, so a lack of memory leaves no new file behind.
  std::unique_ptr<std::uint8_t[]> zeros(new (std::nothrow) std::uint8_t[kExtendChunk]());
  if (!zeros) return kNoMemory;
  DosFile f;
  if (!openOrCreate(f, name)) return lastFileError;

  const auto fail = [&f] {
    const std::uint16_t code = lastFileError;
    (void)closeFile(f);
    return code;
  };
  std::int64_t size = 0;
  // Records are 1 byte here, so the size is also the record number of the end.
  if (!fileSize(f, size) || !seekFile(f, size)) return fail();
  // Sizes compare as 32-bit signed values.
  const std::int64_t target = static_cast<std::int32_t>(newSize);
  // From 0 to 20000 this writes 8000 twice and leaves 4000. The strict comparison leaves 1 to 8000
  // bytes for the last write, which the buffer can hold.
  while (target - static_cast<std::int64_t>(kExtendChunk) > size) {
    if (!writeRecords(f, zeros.get(), kExtendChunk)) return fail();
    size += static_cast<std::int64_t>(kExtendChunk);
  }
  if (size < target) {
    if (!writeRecords(f, zeros.get(), static_cast<std::size_t>(target - size))) return fail();
  }
  return closeFile(f) ? dos::kOk : lastFileError;
}

// The name was free a moment ago but is not reserved, as the trial file is removed again. The
// caller must create it with createNewFile and be ready for a refusal. An empty Text means
// failure.
Text uniqueFileName(const Text& directory) {
  Text dir = directory;
  if (!dir.empty() && !isSeparator(dir.back())) dir.push_back('\\');

  static std::mt19937 gen{std::random_device{}()};
  Platform& os = platform();
  // Like DOS, keep drawing names until one is free.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The clock keeps forked processes, which share the generator's state, apart.
    std::uint32_t v = static_cast<std::uint32_t>(gen()) ^ static_cast<std::uint32_t>(
                                  std::chrono::steady_clock::now().time_since_epoch().count());
    Text candidate = dir;
    // The lowest digit comes first, so 0x1234ABCD gives DCBA4321.
    for (int i = 0; i < 8; ++i, v >>= 4) candidate.push_back(kHex[v & 0xF]);
    if (candidate.size() != dir.size() + 8) return Text();

    const std::string path = resolvePath(candidate.view());
    int fd = -1;
    const std::uint16_t code = os.open(path, OpenKind::kCreateNew, fd);
    // Only a taken name is worth another draw; a missing directory would refuse each of them.
    if (code == dos::kFileExists) continue;
    if (code != dos::kOk) return Text();
    if (os.close(fd) != dos::kOk) return Text();
    if (os.remove(path) != dos::kOk) return Text();
    return candidate;
  }
  return Text();
}

bool ensureDirectory(const Text& directory) {
  Text dir = directory;
  // The closing separator makes the loop below reach the last level too, and turns an empty name
  // into the root.
  if (dir.empty() || !isSeparator(dir.back())) dir.push_back('\\');

  Platform& os = platform();
  const auto isDirectory = [&] { return os.stat(resolvePath(dir.view())).isDirectory; };
  if (isDirectory()) return true;
  for (std::size_t i = 1; i < dir.size(); ++i) {
    // Every level in turn; failures (a level that exists) cost nothing.
    if (isSeparator(dir[i]) && dir[i - 1] != ':' && !isSeparator(dir[i - 1])) {
      (void)os.makeDirectory(resolvePath(dir.substr(0, i).view()));
    }
  }
  // The results of the single steps were dropped, so this check alone decides the answer.
  return isDirectory();
}

void detectMultitasker() {
  multitasker = MultitaskerKind::kNone;
}

void waitMs(std::int32_t ms) {
  platform().sleepMs(ms);
}

}  // namespace zeltrak

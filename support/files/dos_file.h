// The file layer: every base file is reached through here. This header is its
// door and holds the file object itself, bound to one name, with its record
// reads and writes retried while another program's share or lock conflict
// refuses them. The other concerns have a header each, all included here:
//   file_paths.h    DOS names to Linux paths, and questions asked by name
//   file_names.h    the spelling of new base files, and free names
//   file_retry.h    tries and waits while another program is in the way
//   file_locks.h    byte-range locks
//   file_by_name.h  whole reads and writes of a file given by name
//   file_replace.h  a small file replaced whole in one step (the tracker's state)
// Only platform.h reaches the operating system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "file_by_name.h"
#include "file_locks.h"
#include "file_names.h"
#include "file_paths.h"
#include "file_replace.h"
#include "file_retry.h"
#include "support/platform.h"
#include "support/text.h"

namespace zeltrak {

// Open modes of an existing file (the DOS open-mode byte).
inline constexpr std::uint8_t kModeReadWrite = 66;  // 42h: read/write, deny none
inline constexpr std::uint8_t kModeReadOnly = 64;   // 40h: read only, deny none
inline constexpr std::uint8_t kModeDefault = 2;     // read/write, compatibility

// Program-wide: the code of the last bind, open, read, write, seek or close
// made through this layer.
extern std::uint16_t lastFileError;

// The open of an existing file that a DOS open-mode byte asks for (access
// bits 0: read only; 1 or 2: read-write).
OpenKind openKindOfMode(std::uint8_t mode);

// The code of the last failed file-layer call, or fallback when it left none
// (a short read counted as success, a check of the format's own).
inline std::uint16_t lastFileErrorOr(std::uint16_t fallback) {
  return lastFileError != 0 ? lastFileError : fallback;
}

// A file bound to one name. Positions, sizes and counts are in records of the
// size chosen at open. Closed by closeFile or, as a last resort, on destruction.
class DosFile {
 public:
  DosFile() = default;
  ~DosFile();
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;

  const Text& name() const { return name_; }
  const std::string& path() const { return path_; }  // resolved Linux path
  bool isOpen() const { return fd_ >= 0; }
  std::uint16_t recordSize() const { return recordSize_; }
  int descriptor() const { return fd_; }

 private:
  friend bool assignFile(DosFile&, const Text&);
  friend bool openFile(DosFile&, std::uint16_t, OpenKind);
  friend bool readRecords(DosFile&, void*, std::size_t, std::size_t&);
  friend bool readBytesAt(DosFile&, std::int64_t, void*, std::size_t, std::size_t&);
  friend bool writeRecords(DosFile&, const void*, std::size_t);
  friend bool seekFile(DosFile&, std::int64_t);
  friend bool filePos(DosFile&, std::int64_t&);
  friend bool truncateFile(DosFile&);
  friend bool closeFile(DosFile&);
  friend std::uint16_t lockRegion(DosFile&, std::uint32_t, std::uint32_t);
  friend std::uint16_t unlockRegion(DosFile&, std::uint32_t, std::uint32_t);

  // Which kind of lock this open file takes, found by its first lock.
  enum class LockKind : std::uint8_t { kUnknown, kOpenFile, kProcess, kNone };

  Text name_;
  std::string path_;
  int fd_ = -1;
  std::uint16_t recordSize_ = 1;
  std::int64_t pos_ = 0;  // bytes
  LockKind lockKind_ = LockKind::kUnknown;
};

bool assignFile(DosFile& f, const Text& name);
// Opens an existing file, read-write unless asked otherwise; retried while
// refused by a conflict. The kind is an argument, never a mode left behind by
// an earlier open.
bool resetFile(DosFile& f, std::uint16_t recordSize, OpenKind kind = OpenKind::kReadWrite);
// Makes a new empty file or truncates an existing one, read-write.
bool rewriteFile(DosFile& f, std::uint16_t recordSize);
// Creates a file that must not exist yet (no file, no link), mode 0600.
bool createNewFile(DosFile& f, std::uint16_t recordSize);
// Opens a file read-write, making it empty when it does not exist; never
// truncates, so two programs that both find it missing cannot wipe each other.
bool openOrCreateFile(DosFile& f, std::uint16_t recordSize);
// The open of any kind; the others are names for one kind each.
bool openFile(DosFile& f, std::uint16_t recordSize, OpenKind kind);

// Fewer records than asked at end of file is success.
bool readRecords(DosFile& f, void* buf, std::size_t count, std::size_t& got);
// n bytes from byte position at, whatever the record size; the file's own
// position stays where it was. Fewer at end of file is success.
bool readBytesAt(DosFile& f, std::int64_t at, void* buf, std::size_t n, std::size_t& got);
// Writing fewer records than asked is a failure (101).
bool writeRecords(DosFile& f, const void* buf, std::size_t count);
bool seekFile(DosFile& f, std::int64_t record);
bool fileSize(DosFile& f, std::int64_t& records);
bool filePos(DosFile& f, std::int64_t& record);
bool truncateFile(DosFile& f);  // at the current position
bool closeFile(DosFile& f);
bool eraseFile(const Text& name);

// Puts the file's written data on the disk; false (lastFileError set) when the
// system cannot promise it is there.
bool commitFile(DosFile& f);
// The same for a directory's entries: a file made in it is found after a
// power cut only once its directory is committed too.
bool commitDirectory(const Text& directory);

}  // namespace zeltrak

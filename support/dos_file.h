// Shared file access for the message bases: deny-none opens, record reads and
// writes retried while another program's share or lock conflict refuses them
// (32, 33), byte-range locks retried with a pause, and the by-name helpers.
// Every base file is reached through here.
//
// Names are DOS-style texts: "\" and "/" both separate directories, and each
// component is found case-insensitively when the exact spelling is missing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform.h"
#include "text.h"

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

inline constexpr int fileRetryCount = 150;    // tries of an operation refused by a conflict
inline constexpr int lockRetryDelayMs = 100;  // pause between two tries of a refused lock

// Codes of the layer's own making.
inline constexpr std::uint16_t kNoSuchFileByName = 8888;
inline constexpr std::uint16_t kNoMemory = 10;

enum class MultitaskerKind : std::uint8_t { kNone = 0, kOs2 = 1, kDesqview = 2, kDoubleDos = 3 };
extern MultitaskerKind multitasker;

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
// Writing fewer records than asked is a failure (101).
bool writeRecords(DosFile& f, const void* buf, std::size_t count);
bool seekFile(DosFile& f, std::int64_t record);
bool fileSize(DosFile& f, std::int64_t& records);
bool filePos(DosFile& f, std::int64_t& record);
bool truncateFile(DosFile& f);  // at the current position
bool closeFile(DosFile& f);
bool eraseFile(const Text& name);

// Region locks: 0 when locked, otherwise the DOS code (33: held elsewhere).
// Open-file-description locks where the file system has them, as a DOS lock
// belongs to its handle. Where it has only classic POSIX record locks, those:
// they belong to the process, so closing any descriptor of the file drops
// them and two handles of one process never contend; the formats keep one
// handle per file, which keeps them sound. Where it has neither, 1: a writer
// must not go on unlocked.
[[nodiscard]] std::uint16_t lockRegion(DosFile& f, std::uint32_t start, std::uint32_t length);
std::uint16_t unlockRegion(DosFile& f, std::uint32_t start, std::uint32_t length);
// Up to fileRetryCount tries lockRetryDelayMs apart; only 33 is retried.
[[nodiscard]] std::uint16_t lockRegionWait(DosFile& f, std::uint32_t start, std::uint32_t length);
// Puts the file's written data on the disk; false (lastFileError set) when the
// system cannot promise it is there.
bool commitFile(DosFile& f);

// By name, without opening the file.
bool fileExists(const Text& name);              // a regular file, not a directory
std::int32_t fileSizeByName(const Text& name);  // -1 when there is no such entry

// By name, each opening and closing the file itself: reads open read-only,
// writes open the file as it is or make it, never truncating it.
std::uint16_t readFile(const Text& name, void* buf, std::uint16_t count);
std::uint16_t readFileAt(const Text& name, void* buf, std::uint16_t count, std::uint32_t pos);
std::uint16_t writeFile(const Text& name, const void* buf, std::uint16_t count);
std::uint16_t writeFileAt(const Text& name, const void* buf, std::uint16_t count,
                          std::uint32_t pos);
std::uint16_t extendFile(const Text& name, std::uint32_t newSize);

Text uniqueFileName(const Text& directory);
bool ensureDirectory(const Text& directory);

void detectMultitasker();
void waitMs(std::int32_t ms);

inline std::uint16_t lowWord(std::uint32_t v) {
  return static_cast<std::uint16_t>(v);
}
inline std::uint16_t highWord(std::uint32_t v) {
  return static_cast<std::uint16_t>(v >> 16);
}

// The Linux path of a DOS-style name: "\" becomes "/", and each component that
// does not exist as spelled is looked up case-insensitively (first match in
// byte order). A missing last component keeps its spelling.
std::string resolvePath(std::string_view name);

// The spelling of new message-base files, decided here once: Linux FidoNet
// programs open these files in lower case only.
// A per-area base: the stem as given plus the extension in lower case.
Text baseFileName(const Text& stem, std::string_view extension);  // (".JHR") -> ".jhr"
// A fixed name inside a shared base's directory, wholly in lower case.
Text sharedBaseFileName(const Text& directory, std::string_view name);

// errno to DOS code: the one table.
std::uint16_t dosCodeOfErrno(int err);

}  // namespace zeltrak

// The bytes of the named logs, read in order as one text: a rotated log and
// the current one after it, a session beginning in the one and ending in the
// next. Each log is plain or gzipped, told by its first bytes (1f 8b) rather
// than its name, and inflated as it is read, so memory stays flat in its size;
// a file of several gzip members is read whole. Each log's text ends at its
// Ctrl-Z or its end, and a last line without a line end is given one, so that
// no line runs on into the next log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "../support/files/dos_file.h"
#include "../support/text.h"

namespace zeltrak {

class LogInput {
 public:
  LogInput();
  ~LogInput();
  LogInput(const LogInput&) = delete;
  LogInput& operator=(const LogInput&) = delete;

  // Starts over with these files, none of them open yet; gzipped ones are
  // inflated only when gzip is true (the control file is read as it is).
  void start(std::span<const Text> paths, bool gzip);
  // Opens the next file now rather than at the next read: 0, or the DOS code
  // of the failed open.
  [[nodiscard]] std::uint16_t openNext();
  // Reads the open file's first block now, as a first read of n bytes would
  // (so the reads are the same either way): 0, or the DOS code of the failed
  // read. Then gzipped() tells whether the file is inflated.
  [[nodiscard]] std::uint16_t readFirstBlock(std::size_t n);
  bool gzipped() const { return inGzip_; }
  // Fills buf with up to n bytes, fewer only at the end of the last file.
  // Returns 0 or the DOS code of a failure: a log that does not open or read,
  // or a gzip stream that is cut short or corrupt.
  [[nodiscard]] std::uint16_t read(char* buf, std::size_t n, std::size_t& got);
  // Closes the file being read; false when that close failed.
  [[nodiscard]] bool close();
  // The file opened last: the one being read, or the one whose open or read
  // failed. Empty before the first.
  const Text& currentPath() const;

 private:
  struct Inflater;
  std::uint16_t plainSome(char* out, std::size_t n, std::size_t& got, bool& end);
  std::uint16_t inflateSome(char* out, std::size_t n, std::size_t& got, bool& end);
  std::uint16_t sniff(std::size_t n);
  std::uint16_t refill(std::size_t n);
  void endFile();

  std::vector<Text> paths_;
  std::size_t next_ = 0;
  bool gzip_ = false;  // gzipped files are inflated
  DosFile file_;
  bool sniffed_ = false;  // its first bytes read
  bool inGzip_ = false;   // the open file is gzipped
  std::vector<char> in_;
  std::size_t inPos_ = 0, inLen_ = 0;
  bool fileEof_ = false;
  std::uint64_t textBytes_ = 0;  // of the open file's text, handed out
  char lastByte_ = 0;
  bool lineEndDue_ = false;  // its text ended without a line end: one is handed out
  std::uint16_t pendingError_ = 0;  // a failure after bytes handed out, told next
  std::unique_ptr<Inflater> inflater_;
};

}  // namespace zeltrak

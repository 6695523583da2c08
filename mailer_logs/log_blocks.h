// A DOS text file read in large blocks: the one reader of the mailer logs
// and the control file. A scanner takes stretches of whole lines, so that it
// can search across many lines at once; the control file takes one line at a
// time. The logs come through LogInput, several of them as one text.
//
// The logs are read ahead on a thread of their own: while a scanner works on
// one stretch, the kernel copies the next blocks of the file (or zlib inflates
// them) into a small ring of buffers. The stretches are those that reading on
// the calling thread gives, cut at the same places, so nothing a scanner finds
// depends on the thread. The first log is opened and its first block read on
// the calling thread; every later open, read and close of the logs happens on
// the reading thread, one after another as without it. Logs of less than
// kReadAheadFrom bytes, a gzipped first log and a machine of one processor are
// read in line (see openLogs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "../support/files/dos_file.h"
#include "../support/text.h"
#include "log_input.h"

namespace zeltrak {

// A line ends at CR or LF; Ctrl-Z ends the text; the last line needs no line
// end of its own (it is given one). A line longer than the block keeps only
// its first kLogLineMax characters. A stretch may begin with the LF of a CR LF
// that ended the stretch before, so a scanner skips empty lines itself.
inline constexpr std::size_t kLogLineMax = 255;

inline bool isLogLineEnd(char c) {
  return c == '\r' || c == '\n';
}

#if defined(__SSE2__)
// Bit i set where at[i] is CR or LF, for i in 0..15.
inline std::uint32_t logLineEndsAt(const char* at) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  return static_cast<std::uint32_t>(_mm_movemask_epi8(
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')))));
}
#endif

// The first CR or LF in [p, hi), or hi. Lines are looked at by the million,
// so both searches go 16 bytes at a time.
inline const char* findLogLineEnd(const char* p, const char* hi) {
#if defined(__SSE2__)
  for (; hi - p >= 16; p += 16)
    if (const std::uint32_t m = logLineEndsAt(p)) return p + __builtin_ctz(m);
#endif
  while (p < hi && !isLogLineEnd(*p)) ++p;
  return p;
}

// The start of the line that holds p, looking back no further than lo.
inline const char* findLogLineStart(const char* p, const char* lo) {
#if defined(__SSE2__)
  for (; p - lo >= 16; p -= 16)
    if (const std::uint32_t m = logLineEndsAt(p - 16)) return p - 16 + (32 - __builtin_clz(m));
#endif
  while (p > lo && !isLogLineEnd(p[-1])) --p;
  return p;
}

// How the logs are read: ahead on a thread of their own when they are large
// (kWhenLarge) or whatever their size (kThread), or on the thread that takes
// the stretches (kInline; also where no thread can be started).
enum class ReadAhead { kWhenLarge, kThread, kInline };

// Starting the thread costs some tenths of a millisecond, and the scanner's
// reads of each buffer make the kernel's copy into it slower: below this
// many bytes of logs (plain ones, as stored) that is more than a log with few
// calls saves.
inline constexpr std::int64_t kReadAheadFrom = 64 * 1024 * 1024;

class LogBlocks {
 public:
  explicit LogBlocks(std::size_t blockSize);
  ~LogBlocks();
  LogBlocks(const LogBlocks&) = delete;
  LogBlocks& operator=(const LogBlocks&) = delete;

  // One file as it is (the control file); false when it cannot be opened
  // for reading.
  [[nodiscard]] bool open(const Text& path);
  // The logs, in order, as one text, gzipped ones inflated. The first is
  // opened here, on the calling thread. A log that does not open is a failed
  // read: next() ends and error() tells.
  void openLogs(std::span<const Text> paths, ReadAhead ahead = ReadAhead::kWhenLarge);
  // The next stretch [a, b) of whole lines, each with its line end; false at
  // the end of the text or when a read failed (then error() tells). Valid
  // until the next call.
  bool next(const char*& a, const char*& b);
  // The next line without its line end, cut to kLogLineMax characters; a CR
  // LF is one line end. False at the end of the text or when a read failed.
  // Valid until the next call. Not to be mixed with next().
  bool nextLine(std::string_view& line);
  // The DOS code of a failed read; 0 while none failed.
  std::uint16_t error() const { return error_; }
  // The log being read, or the one a read failed in.
  const Text& currentPath() const { return input_.currentPath(); }
  // False when the close failed (lastFileError tells).
  [[nodiscard]] bool close();

  // Buffers in the ring of a read ahead: the scanner has one while the thread
  // fills the other (a third measured no faster).
  static constexpr std::size_t kAheadBuffers = 2;

 private:
  // One stretch as cut: [a, b) in a buffer; a null a is the end of the text.
  struct Stretch {
    const char* a = nullptr;
    const char* b = nullptr;
    bool cutLine = false;  // one line cut to its first kLogLineMax characters
  };
  struct Ahead;

  void reset();
  // Reads into into (capacity_ + 1 bytes: one spare for the line end the
  // last line may lack) and cuts the next stretch there; the unfinished last
  // line of the buffer before (the same one when reading in line) comes first.
  Stretch cut(char* into);
  void fill(char* into);
  void readAhead();
  void stopReadAhead();

  LogInput input_;
  bool open_ = false;
  std::size_t capacity_;

  // The cutting's state: the read-ahead thread's while it runs.
  const char* carry_ = nullptr;  // the buffer whose tail [start_, end_) comes next
  std::size_t start_ = 0, end_ = 0;
  bool eof_ = false;
  bool dropping_ = false;  // inside the part of a line past the buffer
  std::uint16_t readError_ = 0;

  std::unique_ptr<char[]> inline_;  // the one buffer when reading in line
  std::unique_ptr<Ahead> ahead_;    // the ring and its thread when reading ahead

  bool ended_ = false;    // next() has told the end
  bool cutLine_ = false;  // of the stretch last handed out
  std::uint16_t error_ = 0;
  // nextLine's place in the stretch it is handing out.
  const char* linePos_ = nullptr;
  const char* lineEnd_ = nullptr;
  bool skipLf_ = false;       // the last line ended in CR: an LF next belongs to it
  bool skipLineEnd_ = false;  // the last line was cut: its own line end is still to come
};

}  // namespace zeltrak

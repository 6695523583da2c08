// A DOS text file read in large blocks: the one reader of the mailer logs
// and the control file. A scanner takes stretches of whole lines, so that it
// can search across many lines at once; the control file takes one line at a
// time. The logs come through LogInput, several of them as one text.
#pragma once

#include <cstddef>
#include <cstdint>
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

class LogBlocks {
 public:
  explicit LogBlocks(std::size_t blockSize);

  // One file as it is (the control file); false when it cannot be opened
  // for reading.
  [[nodiscard]] bool open(const Text& path);
  // The logs, in order, as one text, gzipped ones inflated. A log that does
  // not open is a failed read: next() ends and error() tells.
  void openLogs(std::span<const Text> paths);
  // The next stretch [a, b) of whole lines, each with its line end; false at
  // the end of the text or when a read failed (then error() tells).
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

 private:
  void fill();

  LogInput input_;
  bool open_ = false;
  std::size_t capacity_;
  std::vector<char> buf_;  // one spare byte for the line end the last line may lack
  char longLine_[kLogLineMax + 1];
  std::size_t start_ = 0, end_ = 0;
  bool eof_ = false;
  bool dropping_ = false;  // inside the part of a line past the buffer
  std::uint16_t error_ = 0;
  // nextLine's place in the stretch it is handing out.
  const char* linePos_ = nullptr;
  const char* lineEnd_ = nullptr;
  bool skipLf_ = false;       // the last line ended in CR: an LF next belongs to it
  bool skipLineEnd_ = false;  // the last line was cut: its own line end is still to come
};

}  // namespace zeltrak

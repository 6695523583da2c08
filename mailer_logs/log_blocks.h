// A mailer log read in large blocks and handed out as stretches of whole
// lines, so that a scanner can search across many lines at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "../support/dos_file.h"
#include "../support/text.h"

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

  // False when the log cannot be opened for reading.
  [[nodiscard]] bool open(const Text& path);
  // The next stretch [a, b) of whole lines, each with its line end; false at
  // the end of the text or when a read failed (then error() tells).
  bool next(const char*& a, const char*& b);
  // The DOS code of a failed read; 0 while none failed.
  std::uint16_t error() const { return error_; }
  void close();

 private:
  void fill();

  DosFile file_;
  std::size_t capacity_;
  std::vector<char> buf_;  // one spare byte for the line end the last line may lack
  char longLine_[kLogLineMax + 1];
  std::size_t start_ = 0, end_ = 0;
  bool eof_ = false;
  bool dropping_ = false;  // inside the part of a line past the buffer
  std::uint16_t error_ = 0;
};

}  // namespace zeltrak

// A mailer log read in large blocks and handed out as stretches of whole
// lines, so that a scanner can search across many lines at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../support/dos_file.h"
#include "../support/text.h"

namespace zeltrak {

// A line ends at CR or LF; Ctrl-Z ends the text; the last line needs no line
// end of its own (it is given one). A line longer than the block keeps only
// its first kLogLineMax characters. A stretch may begin with the LF of a CR LF
// that ended the stretch before, so a scanner skips empty lines itself.
inline constexpr std::size_t kLogLineMax = 255;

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

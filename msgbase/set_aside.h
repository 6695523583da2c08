// What a repair cuts or overwrites, kept first in a file of its own beside the
// base, so that a repair that was mistaken can be undone by hand. Every format's
// repair copies through here before its first write, and hands lines() on
// among its mends, first: --repair then says where each copy went.
//
// The copy of bytes P to Q of FILE is
//   FILE.YYYYMMDDTHHMMSS.lost      when P is 0,
//   FILE.YYYYMMDDTHHMMSS.P.lost    otherwise,
// named for the time the repair began, and holds those bytes alone: writing it
// back at P (dd bs=1 seek=P conv=notrunc) undoes what the repair overwrote or
// cut there. A name already taken gets -2, -3 ... after the time, so an earlier
// copy is never written over. The copy and its directory are committed to the
// disk before keep returns: a power cut that keeps the repair's writes keeps
// the copy too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../support/files/dos_file.h"
#include "../support/platform.h"

namespace zeltrak {

// Bytes [from, to) of one file.
struct ByteRange {
  std::int64_t from = 0;
  std::int64_t to = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The ranges in order, those that overlap, touch or lie at most `gap` bytes
// apart joined into one: a repair that rewrites many small pieces of a file (a
// header in every frame) keeps them in a few copies rather than one each.
std::vector<ByteRange> joinRanges(std::vector<ByteRange> ranges, std::int64_t gap);

class SetAside {
 public:
  // Gaps up to this are copied with the pieces they separate.
  static constexpr std::int64_t kJoinGap = 64 * 1024;

  // Every copy of one repair is named for the time it began.
  SetAside();
  explicit SetAside(const LocalClock& when);

  // Copies bytes [from, to) of the open file, to cut at its size, into a new
  // file beside it. The file is read through the caller's own descriptor: a
  // second one would drop the caller's lock where locks belong to the process.
  // True when there was nothing to copy or the copy is on the disk; false
  // (code() tells why, and no copy is left) when the bytes must not be cut.
  bool keep(DosFile& file, std::int64_t from, std::int64_t to);
  // Each range of joinRanges(ranges, kJoinGap) in turn; false at the first
  // that could not be kept.
  bool keep(DosFile& file, const std::vector<ByteRange>& ranges);

  // One line for each copy made, for the repair's report: where it went.
  const std::vector<std::string>& lines() const { return lines_; }
  // The copies themselves, in the order they were made.
  const std::vector<std::string>& copies() const { return copies_; }
  std::uint16_t code() const { return code_; }

 private:
  bool copyInto(DosFile& from, DosFile& to, std::int64_t at, std::int64_t end);

  std::string stamp_;  // YYYYMMDDTHHMMSS
  std::vector<std::string> lines_;
  std::vector<std::string> copies_;
  std::uint16_t code_ = 0;
};

}  // namespace zeltrak

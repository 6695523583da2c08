// Byte-range locks on an open file, the lock byte each format's writers
// honour: one try, or tries with a pause while another program holds it.
#pragma once

#include <cstdint>

namespace zeltrak {

class DosFile;

// 0 when locked, otherwise the DOS code (33: held elsewhere).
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

// The two halves of a 32-bit offset or length, as the DOS lock call takes them.
inline std::uint16_t lowWord(std::uint32_t v) {
  return static_cast<std::uint16_t>(v);
}
inline std::uint16_t highWord(std::uint32_t v) {
  return static_cast<std::uint16_t>(v >> 16);
}

}  // namespace zeltrak

// How the file layer waits out another program: an operation refused by a
// share or lock conflict (32, 33) is tried again at once, a refused lock
// after a pause that gives the processor back.
#pragma once

#include <cstdint>

#include "support/platform.h"

namespace zeltrak {

inline constexpr int fileRetryCount = 150;    // tries of an operation refused by a conflict
inline constexpr int lockRetryDelayMs = 100;  // pause between two tries of a refused lock

// Only a conflict with another program passes; a refused permission, a full
// disk or a failing device gives the same answer to every try.
inline bool mendedByRetry(std::uint16_t code) {
  return code == dos::kSharingViolation || code == dos::kLockViolation;
}

// Runs op while a conflict refuses it, at most fileRetryCount times. Another
// program's share lock is a passing state, so the tries follow at once.
template <typename Op>
std::uint16_t retried(Op op) {
  std::uint16_t code = op();
  for (int tries = fileRetryCount - 1; tries > 0 && mendedByRetry(code); --tries) code = op();
  return code;
}

enum class MultitaskerKind : std::uint8_t { kNone = 0, kOs2 = 1, kDesqview = 2, kDoubleDos = 3 };
extern MultitaskerKind multitasker;

void detectMultitasker();
// Sleeps through the platform: the processor goes back to the system.
void waitMs(std::int32_t ms);

}  // namespace zeltrak

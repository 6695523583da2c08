// The wait between two tries of a refused lock, and what runs the program.
#include "support/files/file_retry.h"

namespace zeltrak {

MultitaskerKind multitasker = MultitaskerKind::kNone;

// No multitasker to find here: the system's own scheduler takes the pauses.
void detectMultitasker() {
  multitasker = MultitaskerKind::kNone;
}

void waitMs(std::int32_t ms) {
  platform().sleepMs(ms);
}

}  // namespace zeltrak

// STATEFILE: what the last posted report covered, so that each run reports
// only repeat calls it has not reported before. One small text file:
//   zeltrak-state 1
//   covered 2026-12-25 10:00:00
// the begin of the newest call with an end that the last posted report
// judged, its year worked out. Written only after a report was saved, and
// whole (support/files/file_replace.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "../support/log_years.h"
#include "../support/text.h"

namespace zeltrak {

struct TrackerStateFile {
  bool covers = false;  // false: nothing reported yet
  LogStamp covered = 0;
};

// The file's text read; false with the reason when it makes no sense (for
// the run, which stops with 65, and for a check of the control file).
bool parseStateText(std::string_view text, TrackerStateFile& out, std::string& reason);
std::string stateText(const TrackerStateFile& state);

enum class StateFileRead { kRead, kMissing, kNotOpened, kReadError, kNonsense };
struct StateFileResult {
  StateFileRead outcome = StateFileRead::kMissing;
  TrackerStateFile state;
  std::string reason;  // of a failure, for the console
};
// A missing file is the first run: nothing reported yet.
StateFileResult readStateFile(const Text& path);
// 0, or the DOS code of the step that failed (reasonOf tells it, with the
// platform's lastSystemError).
[[nodiscard]] std::uint16_t writeStateFile(const Text& path, const TrackerStateFile& state);

// A DOS code in words, for the console.
std::string reasonOf(std::uint16_t dosCode);
// The reason of a failure: the system's own words when it gave one (error, an
// errno), the DOS code's otherwise.
std::string reasonOf(std::uint16_t dosCode, int error);

}  // namespace zeltrak

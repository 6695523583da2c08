// The detector: calls of one system that came again too soon on one date.
#pragma once

#include <cstdint>
#include <vector>

#include "../mailer_logs/call_record.h"
#include "../support/log_years.h"
#include "../support/text.h"

namespace zeltrak {

// Copies of the earlier call of every pair that counts.
using OffenderList = std::vector<CallRecord>;

// Nothing reported before: every pair counts.
inline constexpr LogStamp kNothingCovered = -1;

// Every pair of calls of one address and date (its year too) whose ends lie
// more than 0 and at most limit seconds apart, in the order of the loop over
// all pairs. With a covered moment (STATEFILE) only the pairs whose later call
// began after it count: those were not reported before; the earlier call may
// be an old one. A list past its capacity is cut there, with one warning on
// the console.
OffenderList findRepeatCalls(const CallTable& calls, std::int32_t limit,
                             LogStamp covered = kNothingCovered);
bool isTooSoon(const Text& earlierHour, const Text& earlierMinute, const Text& earlierSecond,
               const Text& laterHour, const Text& laterMinute, const Text& laterSecond,
               std::int32_t limit);
std::int16_t smallIntOf(const Text& s);

}  // namespace zeltrak

// The detector: calls of one system that came again too soon on one date.
#pragma once

#include <cstdint>
#include <vector>

#include "../mailer_logs/call_record.h"
#include "../support/text.h"

namespace zeltrak {

// Copies of the earlier call of every pair that counts.
using OffenderList = std::vector<CallRecord>;

// Every pair of calls of one address and date whose ends lie more than 0 and
// at most limit seconds apart, in the order of the loop over all pairs. A
// list past its capacity is cut there, with one warning on the console.
OffenderList findRepeatCalls(const CallTable& calls, std::int32_t limit);
bool isTooSoon(const Text& earlierHour, const Text& earlierMinute, const Text& earlierSecond,
               const Text& laterHour, const Text& laterMinute, const Text& laterSecond,
               std::int32_t limit);
std::int16_t smallIntOf(const Text& s);

}  // namespace zeltrak

// The detector: calls of one system that came again too soon on one date.
#pragma once

#include <cstdint>

#include "../support/text.h"

namespace zeltrak {

void findRepeatCalls();
bool isTooSoon(const Text& earlierHour, const Text& earlierMinute, const Text& earlierSecond,
               const Text& laterHour, const Text& laterMinute, const Text& laterSecond);
std::int16_t smallIntOf(const Text& s);

}  // namespace zeltrak

// binkd's text log in one pass: an incoming session whose remote presented an
// address is a call. Sessions of different processes interleave, so they are
// followed by their numbers in an OpenSessions table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "../support/text.h"
#include "log_blocks.h"

namespace zeltrak {

struct LogScan;

// Adds the calls, the first and last dates and the calls past the table's
// capacity of the binkd logs at paths, read as one, to an empty scan. Returns
// 0, or the DOS code of an open or a read that failed before the end.
std::uint16_t scanBinkdLog(std::span<const Text> paths, std::size_t blockSize, LogScan& scan,
                           ReadAhead ahead = ReadAhead::kWhenLarge);

// Whether most of the first lines of the logs have binkd's shape.
bool looksLikeBinkdLog(std::span<const Text> paths);

}  // namespace zeltrak

// The mailer-log scan: fills the call table and the log's first and last dates.
#pragma once

#include <cstddef>
#include <cstdint>

#include "../support/text.h"
#include "../tracker/tracker_state.h"

namespace zeltrak {

enum class LogFormat { kTMail, kBinkd };

// The LOGFORMAT value: TMAIL (also empty) or BINKD, in any letter case.
// False for any other value.
bool logFormatOf(const Text& value, LogFormat& format);

// Scans the log named by logPath. Returns 0, or the DOS code of a read that
// failed before the end of the log: the table then holds only what came
// before it and must not be reported as the log's.
[[nodiscard]] std::uint16_t scanLog(LogFormat format = LogFormat::kTMail);

namespace tracker_detail {
// The scan with a chosen read-block size, so tests can put line ends, long
// lines and markers across block boundaries.
std::uint16_t scanLogFile(const Text& path, std::size_t blockSize,
                          LogFormat format = LogFormat::kTMail);
}  // namespace tracker_detail

}  // namespace zeltrak

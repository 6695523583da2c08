// Reading mailer logs (mailer_logs/): the scan of a T-Mail or binkd log into
// its calls and its first and last dates. Under it: the block reader of DOS
// text files (log_blocks.h, which the control file reads through too, and
// which reads large logs ahead on a thread of their own), the logs read as one,
// gzipped ones inflated (log_input.h), the T-Mail scanner
// (log_scanner.cpp), binkd's lines, scanner and open sessions, the dates of
// the lines examined and their years (log_dates.h), and the call record. It prints nothing: what it dropped is in the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "../support/text.h"
#include "call_record.h"
#include "log_blocks.h"
#include "log_dates.h"

namespace zeltrak {

enum class LogFormat { kTMail, kBinkd };

// The LOGFORMAT value: TMAIL (also empty) or BINKD, in any letter case.
// False for any other value.
bool logFormatOf(const Text& value, LogFormat& format);

// What one scan of a log found.
struct LogScan {
  CallTable calls;
  TextField<5> firstLogDate;  // of the first and the last line examined
  TextField<5> lastLogDate;
  std::size_t dropped = 0;  // calls past the table's capacity, not kept
  // Some line has the chosen format's shape: T-Mail's "DD/MM HH:MM:SS" at its
  // start, or a line of binkd's. Without one the logs are empty or another
  // mailer's.
  bool formatSeen = false;
  LogDates dates;  // of the lines examined, for the years and the period
  Text failedLog;  // the log whose open or read failed, when one did
};

// A line that begins "DD/MM HH:MM:SS".
bool isTMailLine(std::string_view line);

inline constexpr std::size_t kLogBlockSize = 256 * 1024;

// Scans the logs at paths, in order and as one log (log_input.h), into scan,
// which it first empties. Returns 0, or the DOS code of an open or a read that
// failed before the end of the last log (a gzip stream cut short or corrupt
// among them): scan then holds only what came before it and must not be
// reported as the logs'. The block size is the size of each read; tests choose
// small ones to put line ends, long lines and markers across block boundaries.
// How the logs are read, ahead on a thread of their own or in line, is ahead's
// (log_blocks.h); the scan is the same either way.
[[nodiscard]] std::uint16_t scanLogs(std::span<const Text> paths, LogFormat format, LogScan& scan,
                                     std::size_t blockSize = kLogBlockSize,
                                     ReadAhead ahead = ReadAhead::kWhenLarge);
// The same for one log.
[[nodiscard]] std::uint16_t scanLog(const Text& path, LogFormat format, LogScan& scan,
                                    std::size_t blockSize = kLogBlockSize,
                                    ReadAhead ahead = ReadAhead::kWhenLarge);

}  // namespace zeltrak

// The report writer's inner steps, for its tests; the program itself calls
// only what report.h declares.
#pragma once

#include <cstddef>

#include "../msgbase/message_base.h"
#include "../support/text.h"
#include "report.h"

namespace zeltrak::report_detail {

struct ReportTarget {
  Text areaId;
  Text address;
  bool cut = false;  // the identifier lost characters to the 80-character cut
  // A Hudson board number of more than three characters: the base reads only
  // three, so board 1000 would be board 100 of a directory starting "0".
  bool boardTooLong = false;
};

ReportTarget reportTargetOf(const ReportInput& in);

// No text limit: the area's format keeps a text of any length.
inline constexpr std::size_t kNoTextLimit = static_cast<std::size_t>(-1);
// The text limit of the area's format, which shortens a long vexnode list.
std::size_t textLimitOf(const Text& areaId);

// The TZUTC kludge line of an offset from UTC in minutes: "-" west of
// Greenwich, no "+" east of it, hours and minutes in four digits.
Text tzutcLine(int utcOffsetMinutes);

// From startNewMessage up to the origin line. Returns the number of vexnodes
// left out of the list for want of room.
std::size_t composeReport(MessageBase& base, const ReportInput& in, const Text& address,
                          std::size_t textLimit = kNoTextLimit);
// Composes, saves and closes; kNotSaved when the save failed and the run must
// end (the base is then left unclosed).
ReportResult postReportTo(MessageBaseHandle& base, const ReportInput& in, const Text& address,
                          std::size_t textLimit = kNoTextLimit);

}  // namespace zeltrak::report_detail

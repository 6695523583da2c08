// The report writer's inner steps, for its tests; the program itself calls
// only writeReport and postReport (report.h).
#pragma once

#include "../msgbase/message_base.h"
#include "../support/text.h"

namespace zeltrak::report_detail {

struct ReportTarget {
  Text areaId;
  Text address;
  bool cut = false;  // the identifier lost characters to the 80-character cut
  // A Hudson board number of more than three characters: the base reads only
  // three, so board 1000 would be board 100 of a directory starting "0".
  bool boardTooLong = false;
};

ReportTarget reportTargetOf(const Text& areaValue);
void setReportAddress(const Text& address);
// The text limit of the area's format, which shortens a long vexnode list.
void setReportTextLimit(const Text& areaId);
// From startNewMessage up to the origin line.
void composeReport(MessageBase& base);
// Composes, saves and closes; false when the save failed and the run must end.
bool postReportTo(MessageBaseHandle& base);

}  // namespace zeltrak::report_detail

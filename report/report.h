// The report: one message posted into the configured area.
#pragma once

#include "../support/text.h"

namespace zeltrak {

enum class ReportOutcome {
  kPosted,
  kAreaNotOpened,  // told on the console; the run goes on to its closing line
  kNotSaved,       // told on the console; the run ends here
};

// Builds the area identifier from AREA and the base path and posts the report.
ReportOutcome writeReport();
ReportOutcome postReport(const Text& areaId);
// For a dry run: the report as writeReport would post it, and a table of the
// systems found, on the console. Opens no message base.
void previewReport();
Text msgIdSerial();
void seedMsgIdSerial();  // from the time of day, at start-up

}  // namespace zeltrak

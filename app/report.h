// The report: one message posted into the configured area.
#pragma once

#include "../support/text.h"

namespace zeltrak {

// Builds the area identifier from AREA and the base path and posts the report.
// Returns false when the run must end here (the message could not be saved).
bool writeReport();
bool postReport(const Text& areaId);
Text msgIdSerial();
void seedMsgIdSerial();  // from the time of day, at start-up

}  // namespace zeltrak

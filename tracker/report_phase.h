// The report as the run makes it: its input taken from the control file and
// the run's findings, and what the sysop is told of it on the console.
#pragma once

#include "../report/report.h"
#include "tracker_state.h"

namespace zeltrak {

// AREA and the three base paths from the control file; the rest from the run.
// The input refers to state's offender list, so state must outlive it.
ReportInput reportInputOf(const TrackerState& state);

// The console lines a report's result calls for, on the line of the
// "Generating report..." announcement.
void tellReport(const ReportResult& result);

// Posts the report and tells the console how it went.
ReportOutcome postReportPhase(const TrackerState& state);
// For a dry run: the report as it would be posted and the table of the systems
// found, on the console. Opens no message base.
void previewReportPhase(const TrackerState& state);

}  // namespace zeltrak

// The report as the run makes it: its input taken from the control file and
// the run's findings, and what the sysop is told of it on the console.
#pragma once

#include "../report/report.h"
#include "tracker_state.h"

namespace zeltrak {

// CHARSET's value: CP866 (also when empty) or UTF-8, letter case ignored;
// false for any other.
bool charsetOf(const Text& value, Charset& charset);

// AREA, the three base paths and the message's own texts from the control
// file, converted to the message's character set; the rest from the run.
// The input refers to state's offender list, so state must outlive it.
ReportInput reportInputOf(const TrackerState& state);

// TEMPLATE and TEMPLATENONE read into state, in the message's character set;
// false, once the console has been told why, when one cannot be read.
[[nodiscard]] bool loadReportTemplates(TrackerState& state);

// The console lines a report's result calls for, on the line of the
// "Generating report..." announcement.
void tellReport(const ReportResult& result);

// Posts the report and tells the console how it went.
ReportOutcome postReportPhase(const TrackerState& state);
// For a dry run: the report as it would be posted and the table of the systems
// found, on the console. Opens no message base.
void previewReportPhase(const TrackerState& state);

}  // namespace zeltrak

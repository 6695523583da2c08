#include "report_phase.h"

#include <string>
#include <vector>

#include "console.h"
#include "control_file.h"
#include "repeat_calls.h"
#include "vexnode_summary.h"

namespace zeltrak {
namespace {

void tellUnlisted(std::size_t unlisted) {
  if (unlisted == 0) return;
  writeConsoleFailure(" Report too long for the area: " + std::to_string(unlisted) +
                      " vexnodes not listed!");
}

}  // namespace

ReportInput reportInputOf(const TrackerState& state) {
  ReportInput in;
  in.area = controlValue(state.control, "AREA");
  in.hudsonPath = controlValue(state.control, "HMBPATH");
  in.squishPath = controlValue(state.control, "SQUPATH");
  in.jamPath = controlValue(state.control, "JAMPATH");
  in.origin = state.settings.origin;
  in.platformTag = state.platformTag;
  in.firstLogDate = state.scan.firstLogDate;
  in.lastLogDate = state.scan.lastLogDate;
  in.offenders = state.offenders;
  in.serialSeed = state.serialSeed;
  return in;
}

void tellReport(const ReportResult& result) {
  tellUnlisted(result.unlisted);
  switch (result.outcome) {
    case ReportOutcome::kPosted:
      break;
    case ReportOutcome::kAreaNotOpened:
      writeConsoleFailure(std::string("Unable to open msg base: ") + result.areaId.str() + "\r\n");
      break;
    case ReportOutcome::kNotSaved:
      writeColouredLine(12, "\r\n\r\nError saving message");
      break;
  }
}

ReportOutcome postReportPhase(const TrackerState& state) {
  const ReportResult result = writeReport(reportInputOf(state));
  tellReport(result);
  return result.outcome;
}

void previewReportPhase(const TrackerState& state) {
  const ReportPreview preview = previewReport(reportInputOf(state));
  // What a real run would find before it opens anything is told here too.
  if (preview.areaId.empty()) {
    writeConsole(
        "Dry run, nothing posted. AREA names no message area; the report would be:\r\n\r\n");
  } else if (preview.refused) {
    writeConsole("Dry run, nothing posted. The area " + preview.areaId.str() +
                 " would not open; the report would be:\r\n\r\n");
  } else {
    writeConsole("Dry run, nothing posted. The report for " + preview.areaId.str() + ":\r\n\r\n");
  }
  tellUnlisted(preview.unlisted);

  // Stored lines end in CR alone; on the console each is a line of its own.
  std::string shown;
  for (char ch : preview.text) {
    if (ch == '\r')
      shown += "\r\n";
    else
      shown.push_back(ch);
  }
  writeConsole(shown + "\r\n");

  const std::vector<VexnodeRow> rows = summariseVexnodes(
      state.scan.calls, state.offenders, smallIntOf(state.settings.vexnodeTime));
  if (rows.empty()) {
    writeConsole("No system called again too soon.\r\n\r\n");
  } else {
    writeConsole(formatVexnodeTable(rows) + "\r\n");
  }
  if (!state.ignored.empty())
    writeConsole("Calls of systems IGNORE names, left out: " + std::to_string(state.ignoredCalls) +
                 "\r\n\r\n");
}

}  // namespace zeltrak

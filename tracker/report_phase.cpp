#include "report_phase.h"

#include <string>
#include <utility>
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

bool charsetOf(const Text& value, Charset& charset) {
  if (value.empty() || sameTextIgnoringCase(value.view(), "CP866")) {
    charset = Charset::kCp866;
  } else if (sameTextIgnoringCase(value.view(), "UTF-8")) {
    charset = Charset::kUtf8;
  } else {
    return false;
  }
  return true;
}

ReportInput reportInputOf(const TrackerState& state) {
  const ControlFile& control = state.control;
  ReportInput in;
  in.area = controlValue(control, "AREA");
  in.hudsonPath = controlValue(control, "HMBPATH");
  in.squishPath = controlValue(control, "SQUPATH");
  in.jamPath = controlValue(control, "JAMPATH");
  // An unknown set is the default's; the check of the control file names it.
  if (!charsetOf(controlValue(control, "CHARSET"), in.charset)) in.charset = Charset::kCp866;
  const std::string origin =
      convertText(state.settings.origin.view(), control.charset, in.charset);
  in.origin = lineIn(in.charset, origin);
  // A key left out, or given no value, keeps the text it always had.
  for (const auto& [key, field] : {std::pair{"FROMNAME", &in.fromName},
                                   std::pair{"TONAME", &in.toName},
                                   std::pair{"SUBJECT", &in.subject}}) {
    const Text text = controlText(control, key, in.charset);
    if (!text.empty()) *field = text;
  }
  in.body = state.body;
  in.bodyNoneFound = state.bodyNoneFound;
  in.platformTag = state.platformTag;
  in.firstLogDate = state.scan.firstLogDate;
  in.lastLogDate = state.scan.lastLogDate;
  in.offenders = state.offenders;
  in.serialSeed = state.serialSeed;
  return in;
}

bool loadReportTemplates(TrackerState& state) {
  Charset charset = Charset::kCp866;
  if (!charsetOf(controlValue(state.control, "CHARSET"), charset)) charset = Charset::kCp866;
  for (const auto& [key, body] : {std::pair{"TEMPLATE", &state.body},
                                  std::pair{"TEMPLATENONE", &state.bodyNoneFound}}) {
    body->reset();
    const Text path = controlValue(state.control, key);
    if (path.empty()) continue;
    ReportTemplate read;
    int error = 0;
    if (!readReportTemplate(path, charset, read, error)) {
      writeColouredLine(kFailureColour, "Template file cannot be read! Aborting...");
      writeFailureReason(path.view(), error);
      return false;
    }
    *body = std::move(read);
  }
  return true;
}

void tellReport(const ReportResult& result) {
  tellUnlisted(result.unlisted);
  switch (result.outcome) {
    case ReportOutcome::kPosted:
      break;
    case ReportOutcome::kAreaNotOpened:
      writeConsoleFailure(std::string("Unable to open msg base: ") + result.areaId.str() + "\r\n");
      writeFailureReason(result.areaId.view(), result.systemError);
      break;
    case ReportOutcome::kNotSaved:
      writeColouredLine(12, "\r\n\r\nError saving message");
      writeFailureReason(result.areaId.view(), result.systemError);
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
  if (preview.charset == Charset::kUtf8) {
    writeConsoleUtf8(shown + "\r\n");
  } else {
    writeConsole(shown + "\r\n");
  }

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

// One run of the tracker, from start-up to the exit code.
#include <string>

#include "../mailer_logs/binkd_scanner.h"
#include "../mailer_logs/log_scanner.h"
#include "../support/files/dos_file.h"
#include "../support/exit_status.h"
#include "../support/platform.h"
#include "console.h"
#include "control_file.h"
#include "driver.h"
#include "repeat_calls.h"
#include "windows_probe.h"
#include "zeltrak_version.h"

namespace zeltrak {
namespace {

constexpr const char* kReleaseNotice = "Linux release, December 2026. Freeware for FidoNet nodes.";

int finish(int exitCode) {
  finishConsole();
  return exitCode;
}

}  // namespace

// The control file and the log are only ever read, so reading is all the
// test asks for: a log that the mailer's user owns and the sysop's group may
// read is found.
bool canOpenFile(const Text& name) {
  int reason = 0;
  return canOpenFile(name, reason);
}

bool canOpenFile(const Text& name, int& reason) {
  reason = 0;
  if (name.empty()) return false;
  if (!fileExists(name)) {
    reason = whyNoFile(name);
    return false;
  }
  setLastSystemError(0);
  DosFile f;
  bool ok = assignFile(f, name) && openFile(f, 1, OpenKind::kReadOnly);
  if (ok) ok = closeFile(f);
  if (!ok) reason = lastSystemError();
  lastFileError = 0;  // the test leaves no error behind
  return ok;
}

namespace tracker_detail {

std::uint16_t scanLogFile(const Text& path, std::size_t blockSize, LogFormat format,
                          LogScan& scan) {
  const std::uint16_t error = scanLog(path, format, scan, blockSize);
  if (scan.dropped > 0) {
    writeConsoleFailure(" Call table full: " + std::to_string(scan.dropped) +
                        " later calls not tracked!");
  }
  if (error == 0 && format == LogFormat::kTMail && scan.calls.empty() &&
      looksLikeBinkdLog(path)) {
    writeConsoleFailure(
        " No T-Mail calls found, but this looks like a binkd log (LOGFORMAT BINKD?)");
  }
  return error;
}

}  // namespace tracker_detail

int runTracker() {
  return runTracker(RunOptions{});
}

int runTracker(const RunOptions& options) {
  TrackerState state;
  return runTracker(options, state);
}

int runTracker(const RunOptions& options, TrackerState& state, const ReportPhase& report) {
  state = TrackerState{};
  startConsole();
  setConsoleQuiet(options.quiet);
  state.serialSeed = msgIdSeedNow();
  detectMultitasker();

  const WindowsProbe probe = probeWindows();
  const bool win95 = isWindows95(probe.result4680, probe.result1600);
  state.platformTag = win95 ? "Win95" : "DOS  ";
  if (!win95 && windowsPresent(probe.result4680, probe.result1600)) {
    writeConsole("This program will not work under Windows 3.1(1), Win-OS/2 etc!\r\n");
    return finish(0);
  }

  setTextColour(15);
  writeConsole(("Zeltrak v" + Text(kVersion) + "/" + state.platformTag).view());
  writeColouredLine(11, "        T-Mail Automatic Vexnode Tracker");
  writeColouredLine(14, kReleaseNotice);
  writeConsole("\r\n");

  const Text controlFileName(options.controlFile);
  int why = 0;  // the system's reason for a failure, told after its line
  if (!canOpenFile(controlFileName, why)) {
    writeColouredLine(12, "Config file not found! Aborting...");
    writeFailureReason(controlFileName.view(), why);
    return finish(exit_status::kNoInput);
  }
  setLastSystemError(0);
  if (const int code = loadControlFile(controlFileName, state.control); code != 0) {
    writeFailureReason(controlFileName.view(), lastSystemError());
    return finish(code);
  }
  state.settings.origin = controlValue(state.control, "ORIGIN");
  state.settings.vexnodeTime = controlValue(state.control, "VEXNODETIME");
  state.settings.logPath = controlValue(state.control, "ANALYZELOG");
  state.settings.logFormat = controlValue(state.control, "LOGFORMAT");

  setTextColour(7);
  if (!canOpenFile(state.settings.logPath, why)) {
    writeColouredLine(12, "Log file not found! Aborting...");
    writeFailureReason(state.settings.logPath.view(), why);
    releaseControlFile(state.control);
    return finish(exit_status::kNoInput);
  }

  LogFormat format = LogFormat::kTMail;
  if (!logFormatOf(state.settings.logFormat, format)) {
    writeColouredLine(
        12, (Text("Unknown log format \"") + state.settings.logFormat + "\"! Aborting...").view());
    releaseControlFile(state.control);
    return finish(exit_status::kConfig);
  }

  writeConsole("Analyzing log file...");
  setLastSystemError(0);
  const std::uint16_t readError =
      tracker_detail::scanLogFile(state.settings.logPath, kLogBlockSize, format, state.scan);
  writeConsole("\r\n");
  if (readError != 0) {
    // A report of part of the log would name too few vexnodes and a wrong period.
    writeColouredLine(12, "Error reading log file! Aborting...");
    writeFailureReason(state.settings.logPath.view(), lastSystemError());
    releaseControlFile(state.control);
    return finish(exit_status::kIoError);
  }

  writeConsole("Tracking vexnodes...");
  state.offenders = findRepeatCalls(state.scan.calls, smallIntOf(state.settings.vexnodeTime));
  writeConsole("\r\n");
  if (!loadReportTemplates(state)) {
    releaseControlFile(state.control);
    return finish(exit_status::kNoInput);
  }

  int exitCode = exit_status::kOk;
  if (options.dryRun) {
    report.preview(state);
  } else {
    writeConsole("Generating report...");
    const ReportOutcome outcome = report.post(state);
    if (outcome == ReportOutcome::kNotSaved) {
      releaseControlFile(state.control);
      return finish(exit_status::kTryLater);  // the report phase has said why; no closing line
    }
    if (outcome == ReportOutcome::kAreaNotOpened) exitCode = exit_status::kNoArea;
    writeConsole("\r\n\r\n");
  }
  releaseControlFile(state.control);

  writeColouredLine(15, "All done, " + std::to_string(state.offenders.size()) +
                            " vexnodes tracked, have a nice day, or two!");
  return finish(exitCode);
}

}  // namespace zeltrak

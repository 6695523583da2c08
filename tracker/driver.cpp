// One run of the tracker, from start-up to the exit code.
#include <string>
#include <utility>
#include <vector>

#include "../mailer_logs/binkd_scanner.h"
#include "../mailer_logs/log_scanner.h"
#include "../support/files/dos_file.h"
#include "../support/exit_status.h"
#include "../support/platform.h"
#include "console.h"
#include "state_file.h"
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
  return scanLogFile(std::span<const Text>(&path, 1), blockSize, format, scan);
}

std::uint16_t scanLogFile(std::span<const Text> paths, std::size_t blockSize, LogFormat format,
                          LogScan& scan) {
  const std::uint16_t error = scanLogs(paths, format, scan, blockSize);
  if (scan.dropped > 0) {
    writeConsoleFailure(" Call table full: " + std::to_string(scan.dropped) +
                        " later calls not tracked!");
  }
  if (error == 0 && format == LogFormat::kTMail && scan.calls.empty() &&
      looksLikeBinkdLog(paths)) {
    writeConsoleFailure(
        " No T-Mail calls found, but this looks like a binkd log (LOGFORMAT BINKD?)");
  }
  return error;
}

std::vector<Text> logsToRead(const std::vector<Text>& named) {
  std::vector<Text> found;
  std::vector<std::pair<Text, int>> missing;  // with the system's reason
  for (const Text& path : named) {
    int reason = 0;
    if (canOpenFile(path, reason)) {
      found.push_back(path);
    } else {
      missing.emplace_back(path, reason);
    }
  }
  // All of them missing is told once, by the caller's abort line.
  if (found.empty()) return found;
  for (const auto& [path, reason] : missing) {
    writeWarningLine((Text("Log file ") + path + " not found, skipped.").view());
    writeFailureReason(path.view(), reason);
  }
  return found;
}

bool readState(TrackerState& state) {
  const Text& path = state.settings.stateFile;
  const StateFileResult r = readStateFile(path);
  state.reported = r.state;
  switch (r.outcome) {
    case StateFileRead::kRead:
    case StateFileRead::kMissing:  // the first run: everything is new
      return true;
    case StateFileRead::kNonsense:
      writeColouredLine(12, "Bad state file " + path.str() + ": " + r.reason + "! Aborting...");
      state.reported.covers = true;  // tells the caller which status
      return false;
    case StateFileRead::kNotOpened:
    case StateFileRead::kReadError:
      writeColouredLine(12,
                        "State file " + path.str() + " cannot be read: " + r.reason + "! Aborting...");
      state.reported.covers = false;
      return false;
  }
  return false;
}

std::size_t dropIgnored(CallTable& calls, const std::vector<AddressMask>& masks) {
  if (masks.empty()) return 0;
  return std::erase_if(calls, [&](const CallRecord& c) {
    FidoAddress a;
    // An address that does not parse names no system: never ignored.
    if (!parseCallAddress(c.address.view(), a)) return false;
    for (const AddressMask& m : masks)
      if (maskMatches(m, a)) return true;
    return false;
  });
}

bool anyCallAfter(const CallTable& calls, LogStamp moment) {
  for (const CallRecord& c : calls)
    if (callBeginStamp(c) > moment) return true;
  return false;
}

bool writeState(const TrackerState& state) {
  // The newest call the report judged: one with an end. A call still open at
  // the log's end is judged again next time, when it has ended.
  TrackerStateFile next = state.reported;
  for (const CallRecord& c : state.scan.calls) {
    if (!callHasEnd(c)) continue;
    const LogStamp begin = callBeginStamp(c);
    if (!next.covers || begin > next.covered) {
      next.covers = true;
      next.covered = begin;
    }
  }
  if (!next.covers) return true;  // nothing judged yet: the next run starts afresh
  setLastSystemError(0);
  const std::uint16_t code = writeStateFile(state.settings.stateFile, next);
  if (code == 0) return true;
  writeStandardError("State file " + state.settings.stateFile.str() + " not written: " +
                     reasonOf(code, lastSystemError()) +
                     "; the report is posted, the next run reports its calls again");
  return false;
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
  for (const Text& path : controlValues(state.control, "ANALYZELOG"))
    if (!path.empty()) state.settings.logPaths.push_back(path);
  state.settings.logFormat = controlValue(state.control, "LOGFORMAT");
  for (const Text& path : controlValues(state.control, "STATEFILE"))
    if (!path.empty()) state.settings.stateFile = path;

  setTextColour(7);
  const std::vector<Text> logs = tracker_detail::logsToRead(state.settings.logPaths);
  if (logs.empty()) {
    writeColouredLine(12, "Log file not found! Aborting...");
    for (const Text& path : state.settings.logPaths) {
      (void)canOpenFile(path, why);
      writeFailureReason(path.view(), why);
    }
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

  for (const Text& value : controlValues(state.control, "IGNORE")) {
    std::string bad;
    if (!parseAddressMasks(value.view(), state.ignored, bad)) {
      writeColouredLine(12, "Bad IGNORE address \"" + bad + "\"! Aborting...");
      releaseControlFile(state.control);
      return finish(exit_status::kConfig);
    }
  }

  if (!state.settings.stateFile.empty() && !tracker_detail::readState(state)) {
    releaseControlFile(state.control);
    return finish(state.reported.covers ? exit_status::kDataError : exit_status::kNoInput);
  }

  writeConsole("Analyzing log file...");
  setLastSystemError(0);
  const std::uint16_t readError =
      tracker_detail::scanLogFile(logs, kLogBlockSize, format, state.scan);
  writeConsole("\r\n");
  if (readError != 0) {
    // A report of part of the log would name too few vexnodes and a wrong period.
    writeColouredLine(12, "Error reading log file! Aborting...");
    writeFailureReason(state.scan.failedLog.view(), lastSystemError());
    releaseControlFile(state.control);
    return finish(exit_status::kIoError);
  }

  if (!state.scan.formatSeen) {
    // An empty log, or another mailer's: a report would name no vexnode for a
    // period of garbled dates.
    writeColouredLine(12, format == LogFormat::kBinkd ? "No binkd log lines found! Aborting..."
                                                      : "No T-Mail log lines found! Aborting...");
    releaseControlFile(state.control);
    return finish(exit_status::kDataError);
  }

  const LocalClock now = platform().localNow();
  state.scan.dates.resolve(state.scan.calls, MonthDay{now.month, now.day}, now.year);
  state.ignoredCalls = tracker_detail::dropIgnored(state.scan.calls, state.ignored);
  const LogStamp covered = state.reported.covers ? state.reported.covered : kNothingCovered;
  if (covered != kNothingCovered) {
    if (!tracker_detail::anyCallAfter(state.scan.calls, covered)) {
      writeConsole("No new calls since the last report: nothing to post.\r\n");
      releaseControlFile(state.control);
      writeColouredLine(15, "All done, 0 vexnodes tracked, have a nice day, or two!");
      return finish(exit_status::kOk);
    }
    // The report's period begins after what the last one covered.
    const Text start = firstDateAfter(state.scan.dates, covered);
    if (!start.empty()) state.scan.firstLogDate = start;
  }

  writeConsole("Tracking vexnodes...");
  state.offenders =
      findRepeatCalls(state.scan.calls, smallIntOf(state.settings.vexnodeTime), covered);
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
    if (outcome == ReportOutcome::kPosted && !state.settings.stateFile.empty() &&
        !tracker_detail::writeState(state))
      exitCode = exit_status::kNoArea;
  }
  releaseControlFile(state.control);

  writeColouredLine(15, "All done, " + std::to_string(state.offenders.size()) +
                            " vexnodes tracked, have a nice day, or two!");
  return finish(exitCode);
}

}  // namespace zeltrak

// The run from start-up to exit code: the driver, which owns the run's state
// and hands it to each phase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "../mailer_logs/log_scanner.h"
#include "../report/report.h"
#include "../support/text.h"
#include "options.h"
#include "report_phase.h"
#include "tracker_state.h"

namespace zeltrak {

bool canOpenFile(const Text& name);
// The same, with the system's reason when it fails (0 when none is known).
bool canOpenFile(const Text& name, int& reason);

// The report as the driver calls it: the real one unless a test hands in a
// stand-in. Either tells the console itself.
struct ReportPhase {
  std::function<ReportOutcome(const TrackerState&)> post = postReportPhase;
  std::function<void(const TrackerState&)> preview = previewReportPhase;
};

// The whole run; returns the process's exit code (exit_status.h). Without
// options: ZELTRAK.CTL in the current directory, the report posted. state is
// emptied first and holds what the run found when it returns.
int runTracker(const RunOptions& options, TrackerState& state,
               const ReportPhase& report = ReportPhase{});
int runTracker(const RunOptions& options);
int runTracker();

namespace tracker_detail {
// The log scan as the run makes it, with its warnings on the console; tests
// choose small read blocks.
[[nodiscard]] std::uint16_t scanLogFile(std::span<const Text> paths, std::size_t blockSize,
                                        LogFormat format, LogScan& scan);
[[nodiscard]] std::uint16_t scanLogFile(const Text& path, std::size_t blockSize, LogFormat format,
                                        LogScan& scan);
// The named logs that can be read, each one missing told in a warning line
// when another one is there.
std::vector<Text> logsToRead(const std::vector<Text>& named);
// STATEFILE read into state.reported; false, with its abort line told, when
// the file is there but cannot be read (covers then says whether as a file
// of no sense, 65, or one that does not open or read, 66).
bool readState(TrackerState& state);
bool anyCallAfter(const CallTable& calls, LogStamp moment);
// The calls of systems that IGNORE names taken out, as if the log had none
// of them; returns how many.
std::size_t dropIgnored(CallTable& calls, const std::vector<AddressMask>& masks);
// After a posted report: the state as it now covers; false, told on standard
// error, when it could not be written.
bool writeState(const TrackerState& state);
}  // namespace tracker_detail

}  // namespace zeltrak

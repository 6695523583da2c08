// The run's state: owned by the driver from start-up to exit and handed to
// each phase, which reads and fills only what it is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "../mailer_logs/log_scanner.h"
#include "../report/report_template.h"
#include "../support/fido_address.h"
#include "../support/text.h"
#include "control_file.h"
#include "repeat_calls.h"
#include "state_file.h"

namespace zeltrak {

struct RunSettings {
  Text origin;       // ORIGIN
  Text vexnodeTime;  // VEXNODETIME
  std::vector<Text> logPaths;  // every ANALYZELOG with a value, in file order
  Text logFormat;    // LOGFORMAT
  Text stateFile;    // STATEFILE (the last one given)
};

struct TrackerState {
  RunSettings settings;
  Text platformTag = "DOS  ";  // exactly five characters: "Win95" or "DOS  "
  ControlFile control;         // loaded at start-up, released after the report
  LogScan scan;                // the CallTable and the log's first and last dates
  OffenderList offenders;      // in all-pairs order
  std::uint32_t serialSeed = 0;  // the MSGID serial's, taken at start-up
  TrackerStateFile reported;     // what the last posted report covered (STATEFILE)
  std::vector<AddressMask> ignored;  // IGNORE
  std::size_t ignoredCalls = 0;      // calls of those systems, dropped after the scan
  // TEMPLATE and TEMPLATENONE, read before the report.
  std::optional<ReportTemplate> body;
  std::optional<ReportTemplate> bodyNoneFound;
};

}  // namespace zeltrak

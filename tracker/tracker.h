// The zeltrak program (tracker/): the driver that runs the job once from
// start-up to exit code, its command line, the control file, the console and
// the Windows probe, the repeat-call detector, the dry run's vexnode summary,
// the state file that STATEFILE names, and the log-scan and report phases as
// the run makes them. The run's state is
// the driver's (tracker_state.h) and is handed to each phase. It builds on
// mailer_logs/ for the logs and report/ for the message; main.cpp is the
// program. One header per part; this one includes them all. The check of the
// control file that "zeltrak -t" makes is a room of its own above this one,
// check/.
#pragma once

#include "console.h"
#include "control_file.h"
#include "driver.h"
#include "repeat_calls.h"
#include "report_phase.h"
#include "state_file.h"
#include "tracker_state.h"
#include "windows_probe.h"

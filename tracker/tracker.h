// The tracker application, one header per part; this one includes them all.
#pragma once

#include "console.h"
#include "control_file.h"
#include "driver.h"
#include "repeat_calls.h"
#include "report_phase.h"
#include "tracker_state.h"
#include "windows_probe.h"

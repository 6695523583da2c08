// The run from start-up to exit code, and its probes of the system.
#pragma once

#include <cstdint>

#include "../support/text.h"
#include "options.h"

namespace zeltrak {

bool canOpenFile(const Text& name);

bool windowsPresent(std::uint16_t result4680, std::uint16_t result1600);
std::uint16_t windowsVersion(std::uint16_t result1600);
bool isWindows95(std::uint16_t result4680, std::uint16_t result1600);

// The whole run; returns the process's exit code (exit_status.h). Without
// options: ZELTRAK.CTL in the current directory, the report posted.
int runTracker(const RunOptions& options);
int runTracker();

}  // namespace zeltrak

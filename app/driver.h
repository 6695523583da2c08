// The run from start-up to exit code, and its probes of the system.
#pragma once

#include <cstdint>

#include "../support/text.h"

namespace zeltrak {

bool canOpenFile(const Text& name);

bool windowsPresent(std::uint16_t result4680, std::uint16_t result1600);
std::uint16_t windowsVersion(std::uint16_t result1600);
bool isWindows95(std::uint16_t result4680, std::uint16_t result1600);

// The whole run; returns the process's exit code.
int runTracker();

}  // namespace zeltrak

// The DOS multitasker probe for Windows: whether the program runs in a DOS
// box of Windows, and of which version.
#pragma once

#include <cstdint>

namespace zeltrak {

// The results of multiplex functions 4680h and 1600h. Without the multiplex
// interrupt both come back unchanged, which reads as "no Windows".
struct WindowsProbe {
  std::uint16_t result4680 = 0x4680;
  std::uint16_t result1600 = 0x1600;
};
WindowsProbe probeWindows();
void setWindowsProbe(const WindowsProbe& probe);  // for tests
void resetWindowsProbe();

// What the two results say: Windows is there (in any mode); its version word,
// major version in the low byte; it is Windows 95 or one that runs the program
// like it (major version 4, or minor version 0).
bool windowsPresent(std::uint16_t result4680, std::uint16_t result1600);
std::uint16_t windowsVersion(std::uint16_t result1600);
bool isWindows95(std::uint16_t result4680, std::uint16_t result1600);

}  // namespace zeltrak

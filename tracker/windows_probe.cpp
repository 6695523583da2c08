#include "windows_probe.h"

namespace zeltrak {
namespace {

WindowsProbe windowsProbe;

}  // namespace

bool windowsPresent(std::uint16_t result4680, std::uint16_t result1600) {
  if (result4680 == 0) return true;  // real or standard mode
  const auto al = static_cast<std::uint8_t>(result1600 & 0xFF);
  return al != 0x00 && al != 0x80;
}

std::uint16_t windowsVersion(std::uint16_t result1600) {
  return result1600;
}

bool isWindows95(std::uint16_t result4680, std::uint16_t result1600) {
  if (!windowsPresent(result4680, result1600)) return false;
  const std::uint16_t version = windowsVersion(result1600);
  const auto major = static_cast<std::uint8_t>(version & 0xFF);
  const auto minor = static_cast<std::uint8_t>(version >> 8);
  return major == 4 || minor == 0;
}

WindowsProbe probeWindows() {
  return windowsProbe;
}

void setWindowsProbe(const WindowsProbe& probe) {
  windowsProbe = probe;
}

void resetWindowsProbe() {
  windowsProbe = WindowsProbe{};
}

}  // namespace zeltrak

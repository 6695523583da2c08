// The log's lines as the rules read them, for the scanners' reference tests:
// a line ends at CR, LF or CR LF, is cut to 255 characters, and Ctrl-Z ends
// the text. And all that a scan found, to compare two ways of scanning.
#pragma once

#include <string>
#include <vector>

#include "log_scanner.h"

namespace zeltrak {

inline std::vector<std::string> referenceLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string cur;
  bool any = false;
  for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\x1a'; ++i) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(cur.substr(0, 255));
      cur.clear();
      any = false;
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      cur += c;
      any = true;
    }
  }
  if (any) lines.push_back(cur.substr(0, 255));
  return lines;
}

// Everything in a scan: each call with its relative year, the dates and their
// runs with the latest time of each, the format seen, the calls dropped.
inline std::string everythingIn(const LogScan& scan) {
  std::string out = "first " + std::string(scan.firstLogDate.view()) + " last " +
                    std::string(scan.lastLogDate.view()) + " seen " +
                    std::to_string(scan.formatSeen) + " dropped " + std::to_string(scan.dropped) +
                    " step " + std::to_string(scan.dates.steps().current()) + "\n";
  for (const CallRecord& c : scan.calls)
    out += std::string(c.address.view()) + "|" + std::string(c.date.view()) + "|" +
           std::to_string(c.year) + "|" + std::string(c.beginHour.view()) +
           std::string(c.beginMinute.view()) + std::string(c.beginSecond.view()) + "|" +
           std::string(c.endHour.view()) + std::string(c.endMinute.view()) +
           std::string(c.endSecond.view()) + "\n";
  for (const DateRun& r : scan.dates.runs())
    out += std::to_string(r.year) + " " + std::to_string(r.date.day) + "/" +
           std::to_string(r.date.month) + " " + std::to_string(r.lastSecond) + "\n";
  return out;
}

}  // namespace zeltrak

// The tracker application: one run from start-up to exit code.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "../support/text.h"

namespace zeltrak {

// --- Control file ---

struct ControlEntry {
  TextField<16> key;  // normalised: 16 characters, upper case, blanks as "_"
  TextField<82> value;
};

class ControlFile {
 public:
  std::vector<ControlEntry> entries;
};

// Loads path into the program's control-file table. Returns 0, or the exit
// code the run must end with (27: cannot be opened for reading; an I/O error's
// number on a read error).
[[nodiscard]] int loadControlFile(const Text& path);
Text controlValue(const Text& key);
void releaseControlFile();
struct SplitText {
  Text first;
  Text rest;
};
SplitText splitFirstWord(const Text& s, std::size_t maxFirst, std::size_t maxRest);
Text trimBlanks(const Text& s);
Text normaliseKey(const Text& s);
Text numberedKey(const Text& s, std::uint8_t n);

// --- Log scan and detection ---

struct CallRecord {
  TextField<19> address;
  TextField<5> date;
  TextField<2> beginHour, beginMinute, beginSecond;
  TextField<2> endHour, endMinute, endSecond;
};

// Both tables grow past their historical sizes (1200 calls, 120 offenders) up to
// the range of their 16-bit counters; entries beyond that are dropped with one
// warning on the console.
inline constexpr std::size_t kMaxTableEntries = 65535;

struct RunSettings {
  Text origin;       // ORIGIN
  Text vexnodeTime;  // VEXNODETIME
  Text logPath;      // ANALYZELOG
};

// The run's state, alive from start-up to exit.
struct TrackerState {
  RunSettings settings;
  Text platformTag = "DOS  ";  // exactly five characters: "Win95" or "DOS  "
  std::vector<CallRecord> calls;      // the CallTable, in log order
  std::vector<CallRecord> offenders;  // the OffenderList, in all-pairs order
  TextField<5> firstLogDate;
  TextField<5> lastLogDate;
};

TrackerState& trackerState();

void scanLog();
void findRepeatCalls();
bool isTooSoon(const Text& earlierHour, const Text& earlierMinute, const Text& earlierSecond,
               const Text& laterHour, const Text& laterMinute, const Text& laterSecond);
std::int16_t smallIntOf(const Text& s);

// --- Report ---

// Builds the area identifier from AREA and the base path and posts the report.
// Returns false when the run must end here (the message could not be saved).
bool writeReport();
bool postReport(const Text& areaId);
Text msgIdSerial();
void seedMsgIdSerial();  // from the time of day, at start-up

// --- Console and driver ---

void setTextColour(int colour);
void writeConsole(std::string_view cp866Text);  // ordinary output, current colour
void writeColouredLine(int colour, std::string_view cp866Text);
bool canOpenFile(const Text& name);

bool windowsPresent(std::uint16_t result4680, std::uint16_t result1600);
std::uint16_t windowsVersion(std::uint16_t result1600);
bool isWindows95(std::uint16_t result4680, std::uint16_t result1600);

// The whole run; returns the process's exit code.
int runTracker();

}  // namespace zeltrak

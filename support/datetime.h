// Calendar arithmetic, Unix time, DOS packed date-times, and the date and time
// texts of message headers.
#pragma once

#include <cstdint>

#include "crc32.h"  // for code that still finds the CRC here
#include "text.h"

namespace zeltrak {

// DOS date-time: date in the high word (year-1980:7, month:4, day:5), time in
// the low word (hour:5, minute:6, second/2:5).
using PackedDateTime = std::uint32_t;

struct DateTime {
  std::uint16_t year = 0;  // four digits
  std::uint16_t month = 0;
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// No range checks either way: odd fields pass through unchanged.
DateTime unpackDateTime(PackedDateTime p);
PackedDateTime packDateTime(const DateTime& d);

// Local time now, seconds kept to two-second precision.
PackedDateTime nowPacked();

std::int32_t dayNumber(const DateTime& d);  // Julian day number; 1 Jan 1970 = 2440588
DateTime dateOfDayNumber(std::int32_t j);   // year, month, day; time fields 0
DateTime dateTimeFromUnix(std::int32_t seconds);
std::int32_t unixFromDateTime(const DateTime& d);
std::int32_t unixFromPacked(PackedDateTime p);

// "MM-DD-YY" and "HH:MM:SS".
Text dateTextOf(PackedDateTime p);
// The reverse, as message headers store it: month, day and two-digit year of
// a "MM-DD-YY" text (years 00-79 are 2000-2079, 80-99 are 1980-1999), hour
// and minute of a "HH:MM" text, second 0. Missing or odd digits read as
// textToLong reads them; no range checks.
DateTime dateTimeOfTexts(const Text& date, const Text& time);
Text timeTextOf(PackedDateTime p);
Text monthAbbrev(std::uint16_t month);  // "???" outside 1..12
// Tokens DD, YY (YYYY), MM, HH, SS, II (minute), NNN (month name), either case.
Text formatDateTime(const DateTime& d, const Text& pattern);

}  // namespace zeltrak

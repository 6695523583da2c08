// The dates of the lines a scan examines, and their years. A log's dates
// carry no year, so the scan notes each examined line's date (its year
// relative to the first one's, support/log_years.h) and the run works out the
// years from the clock once the last line is known. The dates are kept as
// runs of equal dates with the latest time seen, so that the first line after
// a moment can be found again: few runs a day, bounded for any log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "../support/log_years.h"
#include "../support/text.h"
#include "call_record.h"

namespace zeltrak {

struct DateRun {
  int year = 0;  // relative while the scan runs, the year once resolved
  MonthDay date;
  std::int32_t lastSecond = -1;  // the latest time of day seen on it
};

class LogDates {
 public:
  static constexpr std::size_t kMaxRuns = 1 << 16;
  // A line examined, dated "DD/MM", at seconds of its day (-1: no time).
  // Returns its relative year; a date that is none leaves everything as it was.
  // Most lines have the date of the line before, which is told by its bytes.
  int note(std::string_view date, std::int32_t seconds) {
    if (date.size() == 5 && hasLast_ && std::memcmp(date.data(), last_, 5) == 0) {
      if (inLastRun_ && seconds > runs_.back().lastSecond) runs_.back().lastSecond = seconds;
      return steps_.current();
    }
    return noteNewDate(date, seconds);
  }
  const std::vector<DateRun>& runs() const { return runs_; }
  const YearSteps& steps() const { return steps_; }
  // The relative years made absolute: runs here, calls' year fields there.
  void resolve(CallTable& calls, MonthDay today, int currentYear);

 private:
  int noteNewDate(std::string_view date, std::int32_t seconds);

  YearSteps steps_;
  std::vector<DateRun> runs_;
  // The last date noted that was one, and whether the last run is of it
  // (not when the runs were full).
  bool hasLast_ = false;
  char last_[5] = {};
  bool inLastRun_ = false;
};

// "DD/MM" of a valid date; false otherwise.
bool monthDayOf(std::string_view date, MonthDay& out);
// "HH:MM:SS" as seconds of the day; -1 when it is not one.
std::int32_t secondsOfTime(std::string_view hh, std::string_view mm, std::string_view ss);
// When a call began, its year resolved.
LogStamp callBeginStamp(const CallRecord& call);
bool callHasEnd(const CallRecord& call);
// The date ("DD/MM") of the first examined line later than the moment, or
// an empty text when none is.
Text firstDateAfter(const LogDates& dates, LogStamp moment);

}  // namespace zeltrak

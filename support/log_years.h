// Mailer logs date their lines without a year (T-Mail "DD/MM", binkd
// "DD Mon"). The years are worked out from the clock at the run: the last
// line is in the current year unless its day is after today, and walking back
// from it, a date more than half a year later than the one after it crossed
// 31 December. A small step back (interleaved lines, a clock set back) is no
// new year.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace zeltrak {

struct MonthDay {
  int month = 0;  // 1..12
  int day = 0;    // 1..31
};

// A moment of a log line with its year: YYYYMMDDhhmmss as one number, so
// that moments compare as numbers do.
using LogStamp = std::int64_t;
LogStamp logStampOf(int year, int month, int day, std::int32_t secondsOfDay);

// The same walk made forward, as a scan reads: each date's year relative to
// the first date's (0). A date more than half a year earlier than the one
// before it is in the next year, one more than half a year later in the year
// before (a line of 31 December written just after one of 1 January).
class YearSteps {
 public:
  static constexpr int kMaxStep = 30000;  // far beyond any log; keeps years in 16 bits
  int next(MonthDay d);
  int current() const { return step_; }
  bool any() const { return last_ >= 0; }
  MonthDay last() const { return lastDate_; }

 private:
  int last_ = -1;  // the previous date as a day of a leap year
  MonthDay lastDate_;
  int step_ = 0;
};

// The year of the last line of a log, dated d, when the run is on today.
int yearOfLastLine(MonthDay d, MonthDay today, int currentYear);

// The year of every date, given in log order.
std::vector<int> yearsOfLogDates(std::span<const MonthDay> dates, MonthDay today, int currentYear);

}  // namespace zeltrak

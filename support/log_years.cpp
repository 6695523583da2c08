#include "support/log_years.h"

namespace zeltrak {
namespace {

// The day of a leap year, 0 for 1 January; 29 February has its own.
int dayOfYear(MonthDay d) {
  static constexpr int kBefore[] = {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};
  const int m = d.month < 1 ? 1 : (d.month > 12 ? 12 : d.month);
  return kBefore[m - 1] + d.day - 1;
}

// More than this many days earlier than the date before it: the next year.
constexpr int kHalfYear = 183;

bool after(MonthDay a, MonthDay b) {
  return a.month != b.month ? a.month > b.month : a.day > b.day;
}

}  // namespace

LogStamp logStampOf(int year, int month, int day, std::int32_t secondsOfDay) {
  const std::int32_t s = secondsOfDay < 0 ? 0 : secondsOfDay;
  return ((((std::int64_t{year} * 100 + month) * 100 + day) * 100 + s / 3600) * 100 +
          s / 60 % 60) * 100 + s % 60;
}

int YearSteps::next(MonthDay d) {
  const int day = dayOfYear(d);
  if (last_ >= 0 && last_ - day > kHalfYear && step_ < kMaxStep) ++step_;
  if (last_ >= 0 && day - last_ > kHalfYear && step_ > -kMaxStep) --step_;
  last_ = day;
  lastDate_ = d;
  return step_;
}

int yearOfLastLine(MonthDay d, MonthDay today, int currentYear) {
  return after(d, today) ? currentYear - 1 : currentYear;
}

std::vector<int> yearsOfLogDates(std::span<const MonthDay> dates, MonthDay today,
                                 int currentYear) {
  std::vector<int> years;
  YearSteps steps;
  for (const MonthDay& d : dates) years.push_back(steps.next(d));
  if (dates.empty()) return years;
  const int last = yearOfLastLine(dates.back(), today, currentYear);
  for (int& y : years) y = last + (y - steps.current());
  return years;
}

}  // namespace zeltrak

#include "log_dates.h"

#include <cstdio>

namespace zeltrak {
namespace {

int twoDigits(std::string_view s, std::size_t at) {
  if (s.size() < at + 2) return -1;
  const char a = s[at], b = s[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
  return (a - '0') * 10 + (b - '0');
}

}  // namespace

bool monthDayOf(std::string_view date, MonthDay& out) {
  if (date.size() != 5 || date[2] != '/') return false;
  const int day = twoDigits(date, 0), month = twoDigits(date, 3);
  if (day < 1 || day > 31 || month < 1 || month > 12) return false;
  out = MonthDay{month, day};
  return true;
}

std::int32_t secondsOfTime(std::string_view hh, std::string_view mm, std::string_view ss) {
  const int h = twoDigits(hh, 0), m = twoDigits(mm, 0), s = twoDigits(ss, 0);
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return -1;
  return h * 3600 + m * 60 + s;
}

int LogDates::noteNewDate(std::string_view date, std::int32_t seconds) {
  MonthDay d;
  if (!monthDayOf(date, d)) return steps_.current();
  std::memcpy(last_, date.data(), 5);
  hasLast_ = true;
  const int step = steps_.next(d);
  inLastRun_ = true;
  if (!runs_.empty()) {
    DateRun& last = runs_.back();
    if (last.year == step && last.date.month == d.month && last.date.day == d.day) {
      if (seconds > last.lastSecond) last.lastSecond = seconds;
      return step;
    }
  }
  if (runs_.size() < kMaxRuns) {
    runs_.push_back(DateRun{step, d, seconds});
  } else {
    inLastRun_ = false;
  }
  return step;
}

void LogDates::resolve(CallTable& calls, MonthDay today, int currentYear) {
  const int last = steps_.any() ? yearOfLastLine(steps_.last(), today, currentYear) : currentYear;
  const int lastStep = steps_.current();
  const auto yearOf = [&](int step) { return last + (step - lastStep); };
  for (DateRun& r : runs_) r.year = yearOf(r.year);
  for (CallRecord& c : calls) c.year = static_cast<std::int16_t>(yearOf(c.year));
}

LogStamp callBeginStamp(const CallRecord& call) {
  MonthDay d;
  if (!monthDayOf(call.date.view(), d)) d = MonthDay{0, 0};
  return logStampOf(call.year, d.month, d.day,
                    secondsOfTime(call.beginHour.view(), call.beginMinute.view(),
                                  call.beginSecond.view()));
}

bool callHasEnd(const CallRecord& call) {
  return !call.endHour.empty() || !call.endMinute.empty() || !call.endSecond.empty();
}

Text firstDateAfter(const LogDates& dates, LogStamp moment) {
  for (const DateRun& r : dates.runs()) {
    if (logStampOf(r.year, r.date.month, r.date.day, r.lastSecond) <= moment) continue;
    char text[16];
    std::snprintf(text, sizeof text, "%02d/%02d", r.date.day % 100, r.date.month % 100);
    return Text(text);
  }
  return Text();
}

}  // namespace zeltrak

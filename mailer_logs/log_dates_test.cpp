// The dates a scan notes: a line of the same date as the one before is told
// by its bytes alone, and that shortcut must give what the whole work gives
// for every line (the years, the runs and their latest times), also once the
// runs are full.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "log_dates.h"

namespace zeltrak {
namespace {

// Every line worked out in full: its date taken apart, its year stepped.
class FullDates {
 public:
  int note(std::string_view date, std::int32_t seconds) {
    MonthDay d;
    if (!monthDayOf(date, d)) return steps_.current();
    const int step = steps_.next(d);
    if (!runs_.empty() && runs_.back().year == step && runs_.back().date.month == d.month &&
        runs_.back().date.day == d.day) {
      if (seconds > runs_.back().lastSecond) runs_.back().lastSecond = seconds;
    } else if (runs_.size() < LogDates::kMaxRuns) {
      runs_.push_back(DateRun{step, d, seconds});
    }
    return step;
  }
  YearSteps steps_;
  std::vector<DateRun> runs_;
};

std::string describe(const std::vector<DateRun>& runs) {
  std::string out;
  for (const DateRun& r : runs)
    out += std::to_string(r.year) + ":" + std::to_string(r.date.day) + "/" +
           std::to_string(r.date.month) + "@" + std::to_string(r.lastSecond) + " ";
  return out;
}

void expectSame(const LogDates& got, const FullDates& want) {
  EXPECT_EQ(describe(got.runs()), describe(want.runs_));
  EXPECT_EQ(got.steps().current(), want.steps_.current());
  EXPECT_EQ(got.steps().any(), want.steps_.any());
}

// Dates that repeat, step over the year's end both ways, and are no dates at
// all (a torn line, "32/12", "1/12", a short or empty column) between them.
TEST(LogDates, SameDateShortcutGivesTheFullWork) {
  std::mt19937 rng(20261229);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const char* dates[] = {"30/12", "31/12", "01/01", "02/01", "15/06", "29/02",
                         "32/12", "1/12 ", "31/1",  "",      "xx/yy", "00/01"};
  for (int round = 0; round < 200; ++round) {
    LogDates got;
    FullDates want;
    std::string last = dates[pick(4)];
    for (int i = 0, n = 1 + pick(300); i < n; ++i) {
      // Mostly the date of the line before, as in a log.
      if (pick(4) == 0) last = dates[pick(12)];
      const std::int32_t seconds = pick(10) == 0 ? -1 : pick(86400);
      SCOPED_TRACE("round " + std::to_string(round) + " line " + std::to_string(i) + " " + last);
      ASSERT_EQ(got.note(last, seconds), want.note(last, seconds));
    }
    expectSame(got, want);
  }
}

// Past the last run a table can hold, a date of the last line noted is still
// stepped and told, and adds nothing.
TEST(LogDates, FullRunsStayFull) {
  LogDates got;
  FullDates want;
  for (std::size_t i = 0; i < LogDates::kMaxRuns + 5; ++i) {
    const char* date = i % 2 == 0 ? "24/12" : "25/12";
    ASSERT_EQ(got.note(date, static_cast<std::int32_t>(i % 86400)),
              want.note(date, static_cast<std::int32_t>(i % 86400)));
  }
  ASSERT_EQ(got.runs().size(), LogDates::kMaxRuns);
  for (const char* date : {"25/12", "25/12", "01/01", "01/01", "24/12"})
    ASSERT_EQ(got.note(date, 86399), want.note(date, 86399)) << date;
  expectSame(got, want);
  EXPECT_EQ(got.runs().back().lastSecond, want.runs_.back().lastSecond);
}

}  // namespace
}  // namespace zeltrak

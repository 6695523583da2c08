#include "support/log_years.h"

#include <gtest/gtest.h>

#include <vector>

namespace zeltrak {
namespace {

TEST(LogYears, YearsOfLogDates) {
  struct Case {
    const char* name;
    std::vector<MonthDay> dates;
    MonthDay today;
    int currentYear;
    std::vector<int> years;
  };
  const Case cases[] = {
      {"within one year", {{12, 20}, {12, 21}, {12, 22}}, {12, 25}, 2026, {2026, 2026, 2026}},
      {"the last line today", {{12, 25}}, {12, 25}, 2026, {2026}},
      {"across 31 December", {{12, 30}, {12, 31}, {1, 1}, {1, 2}}, {1, 3}, 2027,
       {2026, 2026, 2027, 2027}},
      {"run on 1 January, the last line of 31 December", {{12, 30}, {12, 31}}, {1, 1}, 2027,
       {2026, 2026}},
      {"a last line after today is of last year", {{6, 1}}, {5, 31}, 2026, {2025}},
      {"interleaved lines step back a little", {{12, 31}, {1, 1}, {12, 31}, {1, 1}}, {1, 1}, 2027,
       {2026, 2027, 2026, 2027}},
      {"a clock set back a day is no new year", {{3, 10}, {3, 9}, {3, 10}}, {3, 10}, 2027,
       {2027, 2027, 2027}},
      {"two year ends", {{11, 1}, {1, 5}, {7, 1}, {12, 31}, {1, 1}}, {1, 1}, 2027,
       {2025, 2026, 2026, 2026, 2027}},
      {"half a year without lines, then January", {{7, 15}, {1, 1}}, {1, 2}, 2027, {2026, 2027}},
      {"a leap day", {{2, 28}, {2, 29}, {3, 1}}, {3, 1}, 2028, {2028, 2028, 2028}},
      {"a line of 31 December after 1 January, the log ending there", {{12, 31}, {1, 1}, {12, 31}},
       {1, 1}, 2027, {2026, 2027, 2026}},
      {"none", {}, {1, 1}, 2026, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(yearsOfLogDates(c.dates, c.today, c.currentYear), c.years);
  }
}

TEST(LogYears, StampsOrderAsMoments) {
  EXPECT_EQ(logStampOf(2026, 12, 25, 10 * 3600 + 2 * 60 + 3), 20261225100203);
  EXPECT_LT(logStampOf(2026, 12, 31, 86399), logStampOf(2027, 1, 1, 0));
  EXPECT_LT(logStampOf(2026, 1, 2, 0), logStampOf(2026, 1, 2, 1));
  EXPECT_EQ(logStampOf(2026, 1, 2, -1), logStampOf(2026, 1, 2, 0));
}

}  // namespace
}  // namespace zeltrak

#include "support/datetime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string_view>

#include "testing/fault_platform.h"

namespace zeltrak {
namespace {

TEST(PackedDateTime, BitLayout) {
  // 5 Jul 1996 09:04:06: date (16 << 9) | (7 << 5) | 5 = 20E5h, time (9 << 11) | (4 << 5) | 3 =
  // 4883h.
  const PackedDateTime p = 0x20E54883u;
  const DateTime d = unpackDateTime(p);
  EXPECT_EQ(d, (DateTime{1996, 7, 5, 9, 4, 6}));
  EXPECT_EQ(packDateTime(d), p);
  EXPECT_EQ(packDateTime({1996, 7, 5, 9, 4, 7}), p);  // odd second drops to even

  // Odd fields pass through both ways: month 0, month 15, day 0.
  EXPECT_EQ(unpackDateTime(0x00000000u), (DateTime{1980, 0, 0, 0, 0, 0}));
  EXPECT_EQ(unpackDateTime(0xFFFFFFFFu), (DateTime{2107, 15, 31, 31, 63, 62}));
  EXPECT_EQ(packDateTime({2107, 15, 31, 31, 63, 62}), 0xFFFFFFFFu);
}

TEST(Calendar, KnownDayNumbers) {
  EXPECT_EQ(dayNumber({1970, 1, 1}), 2440588);
  EXPECT_EQ(dayNumber({1996, 7, 5}), 2450270);
  EXPECT_EQ(dayNumber({2000, 2, 29}), 2451604);
  EXPECT_EQ(dayNumber({2000, 3, 1}), 2451605);
  EXPECT_EQ(dateOfDayNumber(2451604), (DateTime{2000, 2, 29}));
  EXPECT_EQ(dateOfDayNumber(2465059), (DateTime{2036, 12, 31}));
  EXPECT_EQ(dayNumber({1900, 3, 1}) - dayNumber({1900, 2, 28}), 1);  // 1900 is no leap year
}

// Values from damaged records must not overflow (the sanitizer build checks).
TEST(Calendar, WildValuesStayDefined) {
  for (std::int32_t j : {INT32_MIN, -1, 0, INT32_MAX}) (void)dateOfDayNumber(j);
  (void)dayNumber({65535, 65535, 65535});
  (void)unixFromDateTime({65535, 65535, 65535, 65535, 65535, 65535});
  for (std::int32_t s : {INT32_MIN, -86401, INT32_MAX}) (void)dateTimeFromUnix(s);
}

// Every day from 1970 to 2037 against the standard library's civil calendar.
TEST(Calendar, EveryDayFrom1970To2037) {
  using namespace std::chrono;
  const sys_days first = year{1970} / January / 1;
  const sys_days last = year{2037} / December / 31;
  for (sys_days day = first; day <= last; day += days{1}) {
    const year_month_day ymd{day};
    const DateTime date{static_cast<std::uint16_t>(static_cast<int>(ymd.year())),
                        static_cast<std::uint16_t>(static_cast<unsigned>(ymd.month())),
                        static_cast<std::uint16_t>(static_cast<unsigned>(ymd.day()))};
    const std::int32_t n = static_cast<std::int32_t>((day - first).count());
    ASSERT_EQ(dayNumber(date), 2440588 + n) << n;
    ASSERT_EQ(dateOfDayNumber(2440588 + n), date) << n;

    const std::int32_t midnight = static_cast<std::int32_t>(std::int64_t{n} * 86400);
    DateTime evening = date;
    evening.hour = 23;
    evening.minute = 59;
    evening.second = 58;
    ASSERT_EQ(unixFromDateTime(date), midnight) << n;
    ASSERT_EQ(unixFromDateTime(evening), midnight + 86398) << n;
    ASSERT_EQ(dateTimeFromUnix(midnight + 86398), evening) << n;
    if (date.year >= 1980 && date.year < 2038) {
      ASSERT_EQ(unixFromPacked(packDateTime(evening)), midnight + 86398) << n;
    }
  }
}

TEST(UnixTime, KnownAnswers) {
  EXPECT_EQ(unixFromDateTime({1970, 1, 1, 0, 0, 0}), 0);
  EXPECT_EQ(unixFromDateTime({1996, 7, 5, 9, 4, 0}), 836557440);
  EXPECT_EQ(dateTimeFromUnix(836557440), (DateTime{1996, 7, 5, 9, 4, 0}));
  EXPECT_EQ(dateTimeFromUnix(INT32_MAX), (DateTime{2038, 1, 19, 3, 14, 7}));
  // A seconds field of 29 counts 58 seconds.
  EXPECT_EQ(unixFromPacked(packDateTime({1996, 7, 5, 9, 4, 0}) | 29u), 836557440 + 58);
  // Before 1970 the day stays right.
  EXPECT_EQ(dateTimeFromUnix(-1), (DateTime{1969, 12, 31, 23, 59, 59}));
}

TEST(DateText, DateAndTimeTexts) {
  const PackedDateTime p = packDateTime({1996, 7, 5, 9, 5, 30});
  EXPECT_EQ(dateTextOf(p), "07-05-96");
  EXPECT_EQ(timeTextOf(p), "09:05:30");
  EXPECT_EQ(dateTextOf(packDateTime({2000, 12, 31, 0, 0, 0})), "12-31-00");
  EXPECT_EQ(dateTextOf(packDateTime({2005, 1, 1, 0, 0, 0})), "01-01-05");
  EXPECT_EQ(dateTextOf(packDateTime({1996, 0, 5, 0, 0, 0})), "00-05-96");  // month field 0
  EXPECT_EQ(timeTextOf(packDateTime({1996, 7, 5, 23, 59, 59})), "23:59:58");
  EXPECT_EQ(timeTextOf(0), "00:00:00");
}

TEST(DateText, DateTimeOfTexts) {
  struct Case {
    const char* date;
    const char* time;
    DateTime want;
  } cases[] = {
      {"07-05-96", "09:04", {1996, 7, 5, 9, 4, 0}},
      {"07-05-96", "09:04:59", {1996, 7, 5, 9, 4, 0}},  // seconds are not read
      {"12-31-79", "23:59", {2079, 12, 31, 23, 59, 0}},  // 79 is the last year of 2000-2079
      {"01-01-80", "00:00", {1980, 1, 1, 0, 0, 0}},
      {"01-01-00", "00:00", {2000, 1, 1, 0, 0, 0}},
      {"02-29-99", " 7:05", {1999, 2, 29, 7, 5, 0}},  // a blank-padded hour; no range check
      {"13-32-96", "25:61", {1996, 13, 32, 25, 61, 0}},
      {"", "", {2000, 0, 0, 0, 0, 0}},                   // nothing to read: zeros
      {"xx-yy-zz", "ab:cd", {2000, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dateTimeOfTexts(Text(c.date), Text(c.time)), c.want) << c.date << " " << c.time;
  }
  // The packed date of 5 July 1996 09:04, as a JAM header stores it.
  EXPECT_EQ(unixFromDateTime(dateTimeOfTexts("07-05-96", "09:04")), 836557440);
}

TEST(DateText, MonthAbbrev) {
  EXPECT_EQ(monthAbbrev(1), "Jan");
  EXPECT_EQ(monthAbbrev(5), "May");
  EXPECT_EQ(monthAbbrev(12), "Dec");
  EXPECT_EQ(monthAbbrev(0), "???");
  EXPECT_EQ(monthAbbrev(13), "???");
}

TEST(DateText, FormatDateTime) {
  const DateTime d{1996, 7, 5, 9, 4, 6};
  struct Case {
    const char* pattern;
    const char* want;
  } cases[] = {
      {"DD NNN YY  ", "05 Jul 96  "},
      {"MM-DD-YY", "07-05-96"},
      {"HH:II", " 9:04"},
      {"dd.mm.yyyy", "05.07.1996"},
      {"YYYY", "1996"},
      {"HH:II:SS", " 9:04:06"},
      {"no tokens here", "no tokens here"},
      {"", ""},
      {"Y", "Y"},
      {"xxNN", "xxNN"},
      {"DD DD", "05 DD"},  // only the first occurrence
      {"YYY", "96Y"},      // two digits when YYYY is absent
      {"NN", "NN"},        // a month name needs three letters
      {"xNN", "xNN"},
      {"D-NNN", "D-Jul"},
      {"ddNN", "05NN"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatDateTime(d, c.pattern), c.want) << c.pattern;

  EXPECT_EQ(formatDateTime({1996, 13, 5, 9, 4, 6}, "NNN"), "???");
  EXPECT_EQ(formatDateTime({2000, 1, 2, 14, 30, 0}, "HH:II"), "14:30");
  // A replacement running past the pattern's end is dropped there.
  EXPECT_EQ(formatDateTime(d, "xYY"), "x96");
  EXPECT_EQ(formatDateTime(d, "xxYYYY"), "xx1996");
  EXPECT_EQ(formatDateTime(d, "NN N"), "NN N");
}

TEST(DateText, NowPackedUsesTheLocalClock) {
  testing::FaultPlatform clock;
  clock.setClock({1996, 7, 5, 9, 4, 7, 99});
  ScopedPlatform scope(clock);
  EXPECT_EQ(nowPacked(), packDateTime({1996, 7, 5, 9, 4, 6}));
}

}  // namespace
}  // namespace zeltrak

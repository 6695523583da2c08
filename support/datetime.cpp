/*
 * Converts between calendar fields, packed DOS date-times, Julian day numbers and Unix seconds,
 * and formats or reads date texts. DateTime is the common form: packed and Unix values are turned
 * into it and back, and the Unix conversions go through the day number, where 2440588 is 1 January
 * 1970. Odd field values are carried through the arithmetic rather than rejected. Only nowPacked
 * reads the clock; the other functions work from their arguments.
 */
#include "support/datetime.h"

#include <array>

#include "support/platform.h"

namespace zeltrak {

DateTime unpackDateTime(PackedDateTime p) {
  DateTime d;
  const std::uint32_t date = p >> 16;
  const std::uint32_t time = p & 0xFFFF;
  d.year = static_cast<std::uint16_t>(1980 + (date >> 9));
  d.month = static_cast<std::uint16_t>((date >> 5) & 0x0F);
  d.day = static_cast<std::uint16_t>(date & 0x1F);
  d.hour = static_cast<std::uint16_t>(time >> 11);
  d.minute = static_cast<std::uint16_t>((time >> 5) & 0x3F);
  // The five bits count steps of two seconds, so 3 reads as 6 and 31 as 62.
  d.second = static_cast<std::uint16_t>((time & 0x1F) * 2);
  return d;
}

PackedDateTime packDateTime(const DateTime& d) {
  // Fields are added unmasked, as the stored records expect of odd values.
  const std::uint32_t date = (static_cast<std::uint32_t>(d.year - 1980) << 9) +
                             (static_cast<std::uint32_t>(d.month) << 5) + d.day;
  const std::uint32_t time = (static_cast<std::uint32_t>(d.hour) << 11) +
                             (static_cast<std::uint32_t>(d.minute) << 5) + d.second / 2u;
  // A value too wide for its field carries into the next one: an hour of 32 adds 65536 and so
  // raises the day by 1.
  return (date << 16) + time;
}

PackedDateTime nowPacked() {
  const LocalClock c = platform().localNow();
  DateTime d;
  d.year = static_cast<std::uint16_t>(c.year);
  d.month = static_cast<std::uint16_t>(c.month);
  d.day = static_cast<std::uint16_t>(c.day);
  d.hour = static_cast<std::uint16_t>(c.hour);
  d.minute = static_cast<std::uint16_t>(c.minute);
  d.second = static_cast<std::uint16_t>(c.second);
  return packDateTime(d);
}

std::int32_t dayNumber(const DateTime& d) {
  std::int32_t y = d.year;
  std::int32_t m = d.month;
  // January and February count as months 13 and 14 of the year before, which puts the leap day at
  // the end of the counted year. A month of 0 falls on December of the year before.
  if (m <= 2) {
    y -= 1;
    m += 12;
  }
  m -= 3;
  const std::int32_t k = y / 100;
  const std::int32_t a = y % 100;
  // The terms are the days in whole centuries, in whole years and in the months since March. For
  // 29 February 2000, k is 19, a is 99 and m is 11: 693960 + 36159 + 337 + 29 + 1721119 = 2451604.
  return (146097 * k) / 4 + (1461 * a) / 4 + (153 * m + 2) / 5 + d.day + 1721119;
}

DateTime dateOfDayNumber(std::int32_t j) {
  // 64-bit, so that a wild day number cannot overflow; the same results as
  // 32-bit arithmetic wherever that does not overflow.
  const std::int64_t t = 4 * (std::int64_t{j} - 1721119) - 1;
  // The count is in quarter days, so that 146097 per century and 1461 per year are whole numbers.
  // Day 2451604 gives t = 2921939 and k = 19.
  const std::int64_t k = t / 146097;
  // Setting the two low bits moves to the last quarter of the day, which keeps a leap day in its
  // own year: 146096 becomes 146099, and a is 99.
  const std::int64_t r = (t % 146097) | 3;
  std::int64_t a = r / 1461;
  // This is five times the day of the year counted from 1 March, less 3. Day 366 gives 1827, so m
  // is 11 and dd is 29.
  const std::int64_t u = 5 * (((r % 1461) + 4) / 4) - 3;
  std::int64_t m = u / 153;
  const std::int64_t dd = ((u % 153) + 5) / 5;
  // Months 10 and 11 are January and February, which belong to the next calendar year: 1999 with
  // month 11 becomes February 2000.
  if (m >= 10) {
    a += 1;
    m -= 12;
  }
  m += 3;
  DateTime d;
  d.year = static_cast<std::uint16_t>(100 * k + a);
  d.month = static_cast<std::uint16_t>(m);
  d.day = static_cast<std::uint16_t>(dd);
  return d;
}

DateTime dateTimeFromUnix(std::int32_t seconds) {
  // Floor division keeps times before 1970 on the right day; from 1970 on it
  // equals the truncating division.
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  // For -1 the division gives 0 days and rest -1; the step back makes it day -1 and 86399 seconds,
  // 23:59:59 on 31 December 1969.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  DateTime d = dateOfDayNumber(static_cast<std::int32_t>(days + 2440588));
  d.hour = static_cast<std::uint16_t>(rest / 3600);
  rest %= 3600;
  d.minute = static_cast<std::uint16_t>(rest / 60);
  d.second = static_cast<std::uint16_t>(rest % 60);
  return d;
}

std::int32_t unixFromDateTime(const DateTime& d) {
  // 32-bit wrap-around, computed without signed overflow.
  const std::int64_t v = static_cast<std::int64_t>(dayNumber(d) - 2440588) * 86400 +
                         static_cast<std::int64_t>(d.hour) * 3600 + d.minute * 60 + d.second;
  // One second after 03:14:07 on 19 January 2038 comes out as the lowest negative number.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

std::int32_t unixFromPacked(PackedDateTime p) {
  return unixFromDateTime(unpackDateTime(p));
}

namespace {
// Two characters of a number right-aligned in `width` blanks, blanks made "0";
// for the 4-wide year the last two of its four.
void putPair(Text& out, std::uint16_t value, std::int16_t width) {
  Text field = longToText(value);
  if (field.size() < static_cast<std::size_t>(width)) field = padLeft(field, ' ', width);
  // Unpacked years run from 1980 to 2107 and so have four digits; 2005 gives "05". The other
  // fields have at most two, and 7 becomes " 7" and then "07".
  const std::size_t from = width == 4 ? 2 : 0;
  for (std::size_t i = from; i < from + 2; ++i) {
    const char c = field[i];
    out.push_back(c == ' ' || c == '\0' ? '0' : c);
  }
}
}  // namespace

Text dateTextOf(PackedDateTime p) {
  const DateTime d = unpackDateTime(p);
  Text r;
  putPair(r, d.month, 2);
  r.push_back('-');
  putPair(r, d.day, 2);
  r.push_back('-');
  putPair(r, d.year, 4);
  return r;
}

DateTime dateTimeOfTexts(const Text& date, const Text& time) {
  // Pairs are taken by position and the separators are not looked at, so "07/05/96" reads like
  // "07-05-96".
  const auto pair = [](const Text& t, std::size_t from) { return textToLong(t.substr(from, 2)); };
  DateTime d;
  d.month = static_cast<std::uint16_t>(pair(date, 0));
  d.day = static_cast<std::uint16_t>(pair(date, 3));
  const std::int32_t yy = pair(date, 6);
  d.year = static_cast<std::uint16_t>(yy < 80 ? 2000 + yy : 1900 + yy);
  d.hour = static_cast<std::uint16_t>(pair(time, 0));
  d.minute = static_cast<std::uint16_t>(pair(time, 3));
  d.second = 0;
  return d;
}

Text timeTextOf(PackedDateTime p) {
  const DateTime d = unpackDateTime(p);
  Text r;
  putPair(r, d.hour, 2);
  r.push_back(':');
  putPair(r, d.minute, 2);
  r.push_back(':');
  putPair(r, d.second, 2);
  return r;
}

Text monthAbbrev(std::uint16_t month) {
  static constexpr const char* kNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (month < 1 || month > 12) return Text("???");
  return Text(kNames[month - 1]);
}

Text formatDateTime(const DateTime& d, const Text& pattern) {
  Text result = pattern;
  // Tokens are looked up in this unchanged copy, so letters already put into the result are not
  // taken for tokens.
  const Text upper = upperCaseText(pattern);

  const Text day = padLeft(longToText(d.day), '0', 2);
  const Text month = padLeft(longToText(d.month), '0', 2);
  Text year = padLeft(longToText(d.year), '0', 4);
  const Text hour = padLeft(longToText(d.hour), ' ', 2);
  const Text minute = padLeft(longToText(d.minute), '0', 2);
  const Text second = padLeft(longToText(d.second), '0', 2);
  const Text monthName = monthAbbrev(d.month);
  // Without YYYY only the last two digits are kept. With it, the YY lookup below finds the start
  // of YYYY and the four digits cover it.
  if (upper.find("YYYY") == Text::npos) year = year.substr(2, 2);

  auto put = [&](std::string_view token, const Text& value) {
    const std::size_t p = upper.find(token);
    if (p == Text::npos) return;
    // Values overwrite the pattern in place and stop at its end, so the result keeps the pattern's
    // length.
    for (std::size_t i = 0; i < value.size() && p + i < result.size(); ++i)
      result[p + i] = value[i];
  };
  put("DD", day);
  put("YY", year);
  put("MM", month);
  put("HH", hour);
  put("SS", second);
  put("II", minute);
  put("NNN", monthName);
  return result;
}

}  // namespace zeltrak

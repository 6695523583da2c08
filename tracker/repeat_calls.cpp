// Repeat calls: a later call from the same address on the same date that ended
// more than 0 and at most VEXNODETIME seconds after an earlier one.
//
// Every qualifying pair (i, j), i < j, adds a copy of call i, so the list in
// the order of the pairwise loop is: each call i in log order, repeated once
// for every later partner. Only those counts are needed, and they come from
// the calls grouped by address and date: within a group, taken from the last
// call back, a Fenwick tree over the group's end times counts the later calls
// whose end lies in (t(i), t(i) + limit]. That costs O(n log n) whatever the
// log holds, where the pairwise loop grows with the square of the calls.
#include <algorithm>
#include <string>
#include <vector>

#include "../mailer_logs/log_dates.h"
#include "console.h"
#include "repeat_calls.h"

namespace zeltrak {
namespace {

bool parseSmallInt(std::string_view s, std::int32_t& value) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  const bool hex = i < s.size() && s[i] == '$';
  if (hex) ++i;
  if (i >= s.size()) return false;
  // Decimal numbers in the signed 32-bit range; hex numbers fill all 32 bits.
  const std::uint64_t limit = hex ? 0xFFFFFFFFULL : (negative ? 2147483648ULL : 2147483647ULL);
  std::uint64_t v = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    int d = -1;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    if (d < 0) return false;
    v = v * (hex ? 16 : 10) + static_cast<unsigned>(d);
    if (v > limit) return false;
  }
  const auto bits = static_cast<std::uint32_t>(v);
  value = static_cast<std::int32_t>(negative ? 0u - bits : bits);
  return true;
}

std::int16_t smallIntOfView(std::string_view s) {
  std::int32_t v = 0;
  if (!parseSmallInt(s, v)) return -1;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(v)));
}

std::int32_t secondsOfDay(std::string_view hour, std::string_view minute, std::string_view second) {
  return std::int32_t{smallIntOfView(hour)} * 3600 + std::int32_t{smallIntOfView(minute)} * 60 +
         std::int32_t{smallIntOfView(second)};
}

std::int32_t endSecondsOf(const CallRecord& r) {
  return secondsOfDay(r.endHour.view(), r.endMinute.view(), r.endSecond.view());
}

// FNV-1a over address and date, a separator between them.
std::uint32_t keyHash(const CallRecord& r) {
  std::uint32_t h = 2166136261u;
  const auto mix = [&](std::string_view s) {
    for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  };
  mix(r.address.view());
  h = (h ^ 0x100u) * 16777619u;
  mix(r.date.view());
  h = (h ^ static_cast<std::uint16_t>(r.year)) * 16777619u;
  return h;
}

// Prefix sums over positions 1..n.
class Fenwick {
 public:
  void reset(std::size_t n) { tree_.assign(n + 1, 0); }
  void add(std::size_t pos) {
    for (; pos < tree_.size(); pos += pos & (~pos + 1)) ++tree_[pos];
  }
  // Sum of positions 1..pos.
  std::uint32_t sum(std::size_t pos) const {
    std::uint32_t s = 0;
    for (; pos > 0; pos -= pos & (~pos + 1)) s += tree_[pos];
    return s;
  }

 private:
  std::vector<std::uint16_t> tree_;  // a group holds at most 65535 calls
};

}  // namespace

std::int16_t smallIntOf(const Text& s) {
  return smallIntOfView(s.view());
}

bool isTooSoon(const Text& earlierHour, const Text& earlierMinute, const Text& earlierSecond,
               const Text& laterHour, const Text& laterMinute, const Text& laterSecond,
               std::int32_t limit) {
  const std::int32_t d =
      secondsOfDay(laterHour.view(), laterMinute.view(), laterSecond.view()) -
      secondsOfDay(earlierHour.view(), earlierMinute.view(), earlierSecond.view());
  return d > 0 && d <= limit;
}

OffenderList findRepeatCalls(const CallTable& calls, std::int32_t limit, LogStamp covered) {
  OffenderList offenders;
  const std::size_t n = calls.size();
  if (n < 2 || limit <= 0) return offenders;  // no difference is both above 0 and at most the limit

  // Calls by a hash of address and date, then in log order: one sort of plain
  // numbers. A run of equal hashes is one group unless two keys collide, and
  // then it is sorted again by the texts themselves.
  std::vector<std::uint64_t> order(n);
  for (std::size_t i = 0; i < n; ++i)
    order[i] = std::uint64_t{keyHash(calls[i])} << 32 | static_cast<std::uint32_t>(i);
  std::sort(order.begin(), order.end());
  const auto callOf = [&](std::uint64_t key) {
    return static_cast<std::size_t>(key & 0xFFFFFFFFu);
  };
  const auto sameKey = [&](std::size_t x, std::size_t y) {
    return calls[x].address == calls[y].address && calls[x].date == calls[y].date &&
           calls[x].year == calls[y].year;
  };
  const auto isNew = [&](std::size_t i) {
    return covered == kNothingCovered || callBeginStamp(calls[i]) > covered;
  };

  std::vector<std::uint16_t> partners(n, 0);
  std::vector<std::int32_t> groupEnds;
  Fenwick later;
  const auto countGroup = [&](std::size_t g, std::size_t h) {
    groupEnds.clear();
    for (std::size_t p = g; p < h; ++p) groupEnds.push_back(endSecondsOf(calls[callOf(order[p])]));
    std::sort(groupEnds.begin(), groupEnds.end());
    const auto upTo = [&](std::int32_t v) {
      return static_cast<std::size_t>(std::upper_bound(groupEnds.begin(), groupEnds.end(), v) -
                                      groupEnds.begin());
    };
    later.reset(groupEnds.size());
    for (std::size_t p = h; p-- > g;) {
      const std::size_t i = callOf(order[p]);
      const std::int32_t t = endSecondsOf(calls[i]);
      partners[i] = static_cast<std::uint16_t>(later.sum(upTo(t + limit)) - later.sum(upTo(t)));
      // Only a new call can be the later call of a pair still to report.
      if (!isNew(i)) continue;
      const auto rank = static_cast<std::size_t>(
          std::lower_bound(groupEnds.begin(), groupEnds.end(), t) - groupEnds.begin());
      later.add(rank + 1);
    }
  };

  for (std::size_t g = 0; g < n;) {
    std::size_t h = g + 1;
    while (h < n && order[h] >> 32 == order[g] >> 32) ++h;
    bool oneKey = true;
    for (std::size_t p = g + 1; p < h && oneKey; ++p)
      oneKey = sameKey(callOf(order[g]), callOf(order[p]));
    if (!oneKey) {
      std::sort(order.begin() + static_cast<std::ptrdiff_t>(g),
                order.begin() + static_cast<std::ptrdiff_t>(h),
                [&](std::uint64_t x, std::uint64_t y) {
                  const CallRecord& a = calls[callOf(x)];
                  const CallRecord& b = calls[callOf(y)];
                  if (const int c = a.address.view().compare(b.address.view()); c != 0)
                    return c < 0;
                  if (const int c = a.date.view().compare(b.date.view()); c != 0) return c < 0;
                  if (a.year != b.year) return a.year < b.year;
                  return callOf(x) < callOf(y);
                });
    }
    for (std::size_t a = g; a < h;) {
      std::size_t b = a + 1;
      while (b < h && sameKey(callOf(order[a]), callOf(order[b]))) ++b;
      if (b - a >= 2) countGroup(a, b);
      a = b;
    }
    g = h;
  }

  std::size_t total = 0;
  for (std::uint16_t c : partners) total += c;
  offenders.reserve(std::min(total, kMaxTableEntries));
  for (std::size_t i = 0; i < n; ++i)
    for (std::uint16_t c = 0; c < partners[i] && offenders.size() < kMaxTableEntries; ++c)
      offenders.push_back(calls[i]);
  if (total > kMaxTableEntries) {
    writeConsoleFailure(" Offender list full: " + std::to_string(total - kMaxTableEntries) +
                        " later repeat calls not listed!");
  }
  return offenders;
}

}  // namespace zeltrak

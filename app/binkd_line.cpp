#include "binkd_line.h"

#include <cstring>

namespace zeltrak {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The month's number as two digits, or false. A log runs for weeks in one
// month, so the last name found is tried first.
bool monthOf(const char* name, char out[2]) {
  static constexpr char kNames[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  static thread_local int last = 0;
  for (int i = 0; i < 12; ++i) {
    const int m = (last + i) % 12;
    if (std::memcmp(kNames + 3 * m, name, 3) == 0) {
      last = m;
      out[0] = static_cast<char>('0' + (m + 1) / 10);
      out[1] = static_cast<char>('0' + (m + 1) % 10);
      return true;
    }
  }
  return false;
}

}  // namespace

std::uint64_t binkdIdKey(const char* digits, std::size_t n) {
  std::uint64_t key = 0;
  if (n <= kShortBinkdId) {
    for (std::size_t i = 0; i < n; ++i)
      key |= std::uint64_t{static_cast<unsigned char>(digits[i])} << (8 * i);
    return key | std::uint64_t{n} << 56;
  }
  for (std::size_t i = 0; i < n; ++i)
    key = key * 10 + static_cast<std::uint64_t>(digits[i] - '0');
  return std::uint64_t{1} << 63 | (key * (kMaxBinkdIdDigits + 1) + n);
}

bool parseBinkdHead(const char* p, BinkdLine& out) {
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  // One test of all the fixed places, without a branch for each.
  const auto digitOff = [&](int at) -> unsigned { return static_cast<unsigned>(u[at] - '0') > 9; };
  const auto isNot = [&](int at, char c) -> unsigned { return u[at] != c; };
  const unsigned off = digitOff(2) | digitOff(3) | digitOff(9) | digitOff(10) | digitOff(12) |
                       digitOff(13) | digitOff(15) | digitOff(16) | isNot(1, ' ') |
                       isNot(4, ' ') | isNot(8, ' ') | isNot(11, ':') | isNot(14, ':') |
                       isNot(17, ' ') | isNot(18, '[');
  if (off || !monthOf(p + 5, out.date + 3)) return false;
  out.date[0] = p[2];
  out.date[1] = p[3];
  out.date[2] = '/';
  const char time[6] = {p[9], p[10], p[12], p[13], p[15], p[16]};
  std::memcpy(out.time, time, 6);
  return true;
}

bool parseBinkdLine(std::string_view line, BinkdLine& out) {
  if (line.size() < 21 || !parseBinkdHead(line.data(), out)) return false;
  std::size_t i = 19;
  while (i < line.size() && isDigit(line[i]) && i - 19 < kMaxBinkdIdDigits) ++i;
  const std::size_t digits = i - 19;
  if (digits == 0 || i >= line.size() || line[i] != ']') return false;
  if (i + 1 < line.size() && line[i + 1] != ' ') return false;
  out.id = binkdIdKey(line.data() + 19, digits);
  out.message = i + 2 < line.size() ? line.substr(i + 2) : std::string_view();
  return true;
}

}  // namespace zeltrak

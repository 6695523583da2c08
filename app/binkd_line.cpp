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

// The longest number binkd writes is a 32-bit thread number; 17 digits leave
// room to keep the count of digits in the key.
constexpr std::size_t kMaxIdDigits = 17;

}  // namespace

bool parseBinkdLine(std::string_view line, BinkdLine& out) {
  if (line.size() < 21) return false;
  const auto* u = reinterpret_cast<const unsigned char*>(line.data());
  // One test of all the fixed places, without a branch for each.
  const auto digitOff = [&](int at) { return static_cast<unsigned>(u[at] - '0') > 9; };
  const unsigned off = digitOff(2) | digitOff(3) | digitOff(9) | digitOff(10) | digitOff(12) |
                       digitOff(13) | digitOff(15) | digitOff(16) | (u[1] != ' ') |
                       (u[4] != ' ') | (u[8] != ' ') | (u[11] != ':') | (u[14] != ':') |
                       (u[17] != ' ') | (u[18] != '[');
  if (off) return false;
  const char* p = line.data();
  if (!monthOf(p + 5, out.date + 3)) return false;
  out.date[0] = p[2];
  out.date[1] = p[3];
  out.date[2] = '/';
  const char time[6] = {p[9], p[10], p[12], p[13], p[15], p[16]};
  std::memcpy(out.time, time, 6);

  std::size_t i = 19;
  std::uint64_t id = 0;
  while (i < line.size() && isDigit(line[i]) && i - 19 < kMaxIdDigits)
    id = id * 10 + static_cast<std::uint64_t>(line[i++] - '0');
  const std::size_t digits = i - 19;
  if (digits == 0 || i >= line.size() || line[i] != ']') return false;
  if (i + 1 < line.size() && line[i + 1] != ' ') return false;
  out.id = id * (kMaxIdDigits + 1) + digits;
  out.message = i + 2 < line.size() ? line.substr(i + 2) : std::string_view();
  return true;
}

}  // namespace zeltrak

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
  if (!hasBinkdFrame(line)) return false;
  const char* p = line.data();
  if (!isDigit(p[2]) || !isDigit(p[3]) || !isDigit(p[9]) || !isDigit(p[10]) ||
      !isDigit(p[12]) || !isDigit(p[13]) || !isDigit(p[15]) || !isDigit(p[16]))
    return false;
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

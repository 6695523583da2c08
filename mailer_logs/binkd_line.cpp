#include "binkd_line.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
#if defined(__SSE2__)
  // The first 16 bytes in one test: each session that opens is taken apart.
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  const auto digits = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d)));
  const auto fixed = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(
      v, _mm_setr_epi8(0, ' ', 0, 0, ' ', 0, 0, 0, ' ', 0, 0, ':', 0, 0, ':', 0))));
  constexpr unsigned kDigits = 1u << 2 | 1u << 3 | 1u << 9 | 1u << 10 | 1u << 12 | 1u << 13 | 1u << 15;
  constexpr unsigned kFixed = 1u << 1 | 1u << 4 | 1u << 8 | 1u << 11 | 1u << 14;
  const unsigned off = ((digits & kDigits) ^ kDigits) | ((fixed & kFixed) ^ kFixed) |
                       static_cast<unsigned>(static_cast<unsigned>(u[16] - '0') > 9) |
                       static_cast<unsigned>(u[17] != ' ') | static_cast<unsigned>(u[18] != '[');
#else
  // One test of all the fixed places, without a branch for each.
  const auto digitOff = [&](int at) -> unsigned { return static_cast<unsigned>(u[at] - '0') > 9; };
  const auto isNot = [&](int at, char c) -> unsigned { return u[at] != c; };
  const unsigned off = digitOff(2) | digitOff(3) | digitOff(9) | digitOff(10) | digitOff(12) |
                       digitOff(13) | digitOff(15) | digitOff(16) | isNot(1, ' ') |
                       isNot(4, ' ') | isNot(8, ' ') | isNot(11, ':') | isNot(14, ':') |
                       isNot(17, ' ') | isNot(18, '[');
#endif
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

// The MSGID serial: the moment of the report in tenths of a second, mixed so
// that serials of nearby moments do not look alike. The mix is a bijection of
// 32 bits, so two reports more than a tenth of a second apart get different
// serials for 2^32 tenths, about 13.6 years: a tosser's dupe base, which
// remembers serials for months, never takes a later report for an earlier one.
#include <cstdint>

#include "../support/datetime.h"
#include "../support/platform.h"
#include "report.h"

namespace zeltrak {
namespace {

// The multiplicative inverses modulo 2^32 of the two constants of the mix.
constexpr std::uint32_t kMul1 = 0x85EBCA6Bu, kMul1Inverse = 0xA5CB9243u;
constexpr std::uint32_t kMul2 = 0xC2B2AE35u, kMul2Inverse = 0x7ED1B41Du;
static_assert(kMul1 * kMul1Inverse == 1u && kMul2 * kMul2Inverse == 1u);

// x ^= x >> s undone: each pass recovers s more of the top bits.
std::uint32_t unshiftXor(std::uint32_t y, int s) {
  std::uint32_t x = y;
  for (int i = 0; i < (32 + s - 1) / s; ++i) x = y ^ (x >> s);
  return x;
}

}  // namespace

std::uint32_t msgIdMix(std::uint32_t x) {
  x ^= x >> 16;
  x *= kMul1;
  x ^= x >> 13;
  x *= kMul2;
  x ^= x >> 16;
  return x;
}

std::uint32_t msgIdUnmix(std::uint32_t x) {
  x = unshiftXor(x, 16);
  x *= kMul2Inverse;
  x = unshiftXor(x, 13);
  x *= kMul1Inverse;
  x = unshiftXor(x, 16);
  return x;
}

std::uint32_t msgIdSeedNow() {
  const LocalClock now = platform().localNow();
  DateTime date;
  date.year = static_cast<std::uint16_t>(now.year);
  date.month = static_cast<std::uint16_t>(now.month);
  date.day = static_cast<std::uint16_t>(now.day);
  const std::int64_t days = std::int64_t{dayNumber(date)} - 2440588;
  const std::int64_t seconds = days * 86400 + now.hour * 3600 + now.minute * 60 + now.second;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds * 10 + now.hundredths / 10));
}

Text msgIdSerial(std::uint32_t& seed) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::uint32_t v = msgIdMix(seed++);
  Text serial;
  for (int shift = 28; shift >= 0; shift -= 4) serial.push_back(kHex[(v >> shift) & 0xF]);
  return serial;
}

}  // namespace zeltrak

/*
 * Computes a CRC-32 with a table built at compile time; the running value is passed in and
 * returned, so no state is kept between calls.
 */
#include "support/crc32.h"

#include <array>

namespace zeltrak {

namespace {
constexpr std::array<std::uint32_t, 256> makeCrcTable() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // A set low bit shifted out folds in the polynomial; entry 1 ends as 77073096h.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    t[i] = c;
  }
  return t;
}
constexpr std::array<std::uint32_t, 256> kCrcTable = makeCrcTable();
}  // namespace

std::uint32_t crc32Step(std::uint8_t b, std::uint32_t crc) {
  return kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
}

std::uint32_t crc32Update(std::string_view bytes, std::uint32_t crc) {
  for (char c : bytes) crc = crc32Step(static_cast<std::uint8_t>(c), crc);
  return crc;
}

}  // namespace zeltrak

/*
 * Checks the CRC against known values, and checks that feeding a string whole, byte by byte or in
 * two parts gives one result.
 */
#include "support/crc32.h"

#include <gtest/gtest.h>

#include <string>

namespace zeltrak {
namespace {

TEST(Crc32, KnownAnswers) {
  // Both start and crc are raw running values, with no inversion applied; from start 0, zero bytes
  // leave the value at 0.
  struct Case {
    std::string bytes;
    std::uint32_t start, crc;
  } cases[] = {
      {"", 0xFFFFFFFFu, 0xFFFFFFFFu},                   // JAM's checksum of an empty name
      {"abc", 0xFFFFFFFFu, 0xCADBBE3Du},
      {"123456789", 0xFFFFFFFFu, ~0xCBF43926u},         // the standard check value, uninverted
      {std::string(1, '\x01'), 0, 0x77073096u},
      {std::string(1, '\xFF'), 0xFFFFFFFFu, 0x00FFFFFFu},
      {std::string(4, '\0'), 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(crc32Update(c.bytes, c.start), c.crc) << c.bytes;
}

TEST(Crc32, StepsMakeTheSameAsTheWhole) {
  const std::string s = "The quick brown fox";
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char ch : s) crc = crc32Step(static_cast<std::uint8_t>(ch), crc);
  EXPECT_EQ(crc, crc32Update(s, 0xFFFFFFFFu));
  // The result for the first 7 bytes is the start value for the rest.
  EXPECT_EQ(crc32Update(s.substr(7), crc32Update(s.substr(0, 7), 0xFFFFFFFFu)), crc);
}

}  // namespace
}  // namespace zeltrak

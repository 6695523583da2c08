// One line of binkd's text log, taken apart:
//   "+ 25 Dec 04:01:30 [23415] done (from 2:5020/1@fidonet, OK, ...)"
// a mark, the day, the English month, the time, the process or thread number
// in brackets, and the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zeltrak {

struct BinkdLine {
  char date[5];          // "DD/MM", the shape of the T-Mail log's dates
  char time[6];          // HHMMSS
  std::uint64_t id = 0;  // binkdIdKey of the number in brackets
  std::string_view message;
};

// False for a line of any other shape (another program's, a torn one).
bool parseBinkdLine(std::string_view line, BinkdLine& out);

// The longest number binkd writes is a 32-bit thread number; more than 17
// digits are no binkd line.
inline constexpr std::size_t kMaxBinkdIdDigits = 17;

// The fixed head of a line, its first 19 bytes up to the bracket: the date
// and time into out, false when they are not binkd's.
bool parseBinkdHead(const char* p, BinkdLine& out);

// The session key of the n digits of a number in brackets: up to
// kShortBinkdId digits the bytes themselves and their count, so "[07]" and
// "[7]" are two numbers; a longer number its value and count, with the top bit.
inline constexpr std::size_t kShortBinkdId = 7;
std::uint64_t binkdIdKey(const char* digits, std::size_t n);

}  // namespace zeltrak

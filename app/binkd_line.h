// One line of binkd's text log, taken apart:
//   "+ 25 Dec 04:01:30 [23415] done (from 2:5020/1@fidonet, OK, ...)"
// a mark, the day, the English month, the time, the process or thread number
// in brackets, and the message.
#pragma once

#include <cstdint>
#include <string_view>

namespace zeltrak {

struct BinkdLine {
  char date[5];          // "DD/MM", the shape of the T-Mail log's dates
  char time[6];          // HHMMSS
  std::uint64_t id = 0;  // digits and their count together: "[07]" is not "[7]"
  std::string_view message;
};

// False for a line of any other shape (another program's, a torn one).
bool parseBinkdLine(std::string_view line, BinkdLine& out);

// The cheap part of the test: the fixed places of the blanks, the colons and
// the bracket. A line that fails it is no binkd line; one that passes may
// still be none.
inline bool hasBinkdFrame(std::string_view line) {
  return line.size() >= 21 && line[1] == ' ' && line[4] == ' ' && line[8] == ' ' &&
         line[11] == ':' && line[14] == ':' && line[17] == ' ' && line[18] == '[';
}

// The message of a line with binkd's frame, found without taking the rest
// apart: empty also when the number in brackets is not one.
inline std::string_view binkdMessageOf(std::string_view line) {
  std::size_t i = 19;
  while (i < line.size() && i < 19 + 17 && line[i] >= '0' && line[i] <= '9') ++i;
  if (i == 19 || i + 2 >= line.size() || line[i] != ']' || line[i + 1] != ' ') return {};
  return line.substr(i + 2);
}

}  // namespace zeltrak

// The report's Cyrillic letters as code page 866, for the report tests' expected
// lines, written out independently of the writer's own table.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace zeltrak::report_test {

// UTF-8 made of ASCII and the letters А-я only.
inline std::string cp866(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    const unsigned code = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
    unsigned c = 0;
    if (code >= 0x410 && code < 0x430)
      c = 0x80 + (code - 0x410);
    else if (code >= 0x430 && code < 0x440)
      c = 0xA0 + (code - 0x430);
    else if (code >= 0x440 && code < 0x450)
      c = 0xE0 + (code - 0x440);
    else
      ADD_FAILURE() << "unexpected character in test text";
    out += static_cast<char>(c);
    i += 2;
  }
  return out;
}

}  // namespace zeltrak::report_test

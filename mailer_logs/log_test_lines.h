// The log's lines as the rules read them, for the scanners' reference tests:
// a line ends at CR, LF or CR LF, is cut to 255 characters, and Ctrl-Z ends
// the text.
#pragma once

#include <string>
#include <vector>

namespace zeltrak {

inline std::vector<std::string> referenceLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string cur;
  bool any = false;
  for (std::size_t i = 0; i < bytes.size() && bytes[i] != '\x1a'; ++i) {
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(cur.substr(0, 255));
      cur.clear();
      any = false;
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      cur += c;
      any = true;
    }
  }
  if (any) lines.push_back(cur.substr(0, 255));
  return lines;
}

}  // namespace zeltrak

#include "testing/formats.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace zeltrak::testing {

namespace {

const std::array<Format, 3> kFormats = {{
    {"JAM",
     "jam",
     'J',
     "JAM",
     "JAMPATH",
     false,
     {".jhr", ".jdt", ".jdx", ".jlr"},
     ".jhr",
     0,
     0,
     false,
     65,
     true,
     true,
     false,
     false},
    {"Squish",
     "squish",
     'S',
     "SQU",
     "SQUPATH",
     false,
     {".sqd", ".sqi", ".sql"},
     ".sqd",
     0,
     34000 - 1,
     true,
     34,
     true,
     false,
     true,
     false},
    {"Hudson",
     "hudson",
     'H',
     "HMB",
     "HMBPATH",
     true,
     {"msginfo.bbs", "msgidx.bbs", "msghdr.bbs", "msgtoidx.bbs", "msgtxt.bbs", "lastread.bbs",
      "echomail.bbs"},
     "msginfo.bbs",
     406,
     64 * 255,
     true,
     35,
     false,
     true,
     true,
     true},
}};

}  // namespace

std::string Format::location(const std::string& dir, const std::string& areaName, int board,
                             char separator) const {
  if (!boards) return dir + separator + areaName;
  char digits[12];
  std::snprintf(digits, sizeof digits, "%03d", board);
  return digits + dir + separator;
}

AreaId Format::areaId(const std::string& dir, const std::string& areaName, int board,
                      char separator) const {
  return AreaId(letter + location(dir, areaName, board, separator));
}

std::vector<std::string> Format::fileNames(const std::string& areaName) const {
  std::vector<std::string> out;
  for (const char* f : files) out.push_back(boards ? std::string(f) : areaName + f);
  return out;
}

std::string Format::lockFileName(const std::string& areaName) const {
  return boards ? std::string(lockFile) : areaName + lockFile;
}

std::span<const Format> formats() {
  return kFormats;
}

const Format& formatOf(char letter) {
  for (const Format& f : kFormats) {
    if (f.letter == letter) return f;
  }
  std::fprintf(stderr, "no format has the type letter %c\n", letter);
  std::abort();
}

}  // namespace zeltrak::testing

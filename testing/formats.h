// The three message-base formats as the tests see them from outside: one row
// each, for the tests of the interface, the fuzz targets and their seeds, and
// the tests of the programs, so that none of them writes the list out again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "msgbase/message_base.h"

namespace zeltrak::testing {

struct Format {
  const char* name;      // in test names and messages: "JAM", "Squish", "Hudson"
  const char* id;        // in file names: the fuzz targets' and their seeds'
  char letter;           // the area identifier's type letter
  const char* typeWord;  // AREA's first word in ZELTRAK.CTL
  const char* pathKey;   // the control-file key that names the base directory
  // The area is a board of a base that fills its directory (Hudson), not a
  // base of its own named in the identifier.
  bool boards;
  // A base's files: after the area's name (a named area) or in the directory
  // (boards), in the order a fuzz input packs them.
  std::vector<const char*> files;
  // The byte a writer locks: the file (named as `files` are) and its offset.
  const char* lockFile;
  std::int64_t lockOffset;
  std::size_t textLimit;  // what MessageBase::textLimit() answers
  bool nulAfterText;      // reading a text to its end gives one NUL after it
  // What a stored message keeps of what a writer set.
  std::size_t nameWidth;
  bool keepsPoints;
  bool keepsCost;
  bool keepsReturnReceipt;
  // The factory's open to write makes a missing base (Hudson, as the node's
  // programs do at first use); every other open of a missing base fails.
  bool madeAtFirstUse;

  // Where an area of the format lies in dir, as the identifier gives it after
  // the type letter: dir, the separator and the area's name, or the board's
  // three digits, dir and the separator.
  std::string location(const std::string& dir, const std::string& areaName = "area", int board = 1,
                       char separator = '/') const;
  AreaId areaId(const std::string& dir, const std::string& areaName = "area", int board = 1,
                char separator = '/') const;
  // A base's file names for an area of that name.
  std::vector<std::string> fileNames(const std::string& areaName = "area") const;
  std::string lockFileName(const std::string& areaName = "area") const;
};

// JAM, Squish and Hudson, in that order.
std::span<const Format> formats();
// The row of a type letter (upper case); a letter of no format ends the test program.
const Format& formatOf(char letter);

inline void PrintTo(const Format& f, std::ostream* os) {
  *os << f.name;
}

}  // namespace zeltrak::testing

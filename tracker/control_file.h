// The control file: the key table loaded at start-up and its text helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../support/text.h"

namespace zeltrak {

struct ControlEntry {
  TextField<16> key;  // normalised: 16 characters, upper case, blanks as "_"
  TextField<82> value;
};

class ControlFile {
 public:
  std::vector<ControlEntry> entries;
};

// The historical capacity of the table: a longer file ends the load there, as
// does a 257th occurrence of one key (its numbers 000 to 255 are used up).
inline constexpr std::size_t kMaxControlEntries = 600;
// The loaded table (empty before the load and after the release).
const ControlFile& controlFile();

// Loads path into the program's control-file table. Returns 0, or the exit
// code the run must end with (27: cannot be opened for reading; an I/O error's
// number on a read error).
[[nodiscard]] int loadControlFile(const Text& path);
Text controlValue(const Text& key);
void releaseControlFile();
struct SplitText {
  Text first;
  Text rest;
};
SplitText splitFirstWord(const Text& s, std::size_t maxFirst, std::size_t maxRest);
Text trimBlanks(const Text& s);
Text normaliseKey(const Text& s);
Text numberedKey(const Text& s, std::uint8_t n);

}  // namespace zeltrak

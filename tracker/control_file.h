// The control file: the key table the driver loads at start-up and hands to
// whoever reads its keys.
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

// Loads path into table, which it first empties. Returns 0, or the exit code
// the run must end with (27: cannot be opened for reading; an I/O error's
// number on a read error).
[[nodiscard]] int loadControlFile(const Text& path, ControlFile& table);
// The value of the last entry of the key, or an empty text.
Text controlValue(const ControlFile& table, const Text& key);
// Every value of a key that may be repeated, in file order: its own entry,
// or the numbered entries that its repetition made (KEY000, KEY001, ...).
std::vector<Text> controlValues(const ControlFile& table, const Text& key);
// Empties the table and gives its memory back.
void releaseControlFile(ControlFile& table);
Text normaliseKey(const Text& s);
Text numberedKey(const Text& s, std::uint8_t n);

}  // namespace zeltrak

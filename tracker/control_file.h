// The control file: the key table the driver loads at start-up and hands to
// whoever reads its keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../support/charset.h"
#include "../support/text.h"

namespace zeltrak {

struct ControlEntry {
  TextField<16> key;  // normalised: 16 characters, upper case, blanks as "_"
  // At most 82 characters: bytes of a code page 866 file, characters of a
  // UTF-8 one, as the file holds them.
  TextField<255> value;
};

class ControlFile {
 public:
  std::vector<ControlEntry> entries;
  // The file's own set: UTF-8 when it is valid UTF-8 with a non-ASCII byte.
  Charset charset = Charset::kCp866;
};

// A line of the file as it was read, for the check of the control file.
struct ControlLine {
  std::size_t number = 0;  // from 1
  std::string text;        // without its line end, cut as the load cuts it
};

// The historical capacity of the table: a longer file ends the load there, as
// does a 257th occurrence of one key (its numbers 000 to 255 are used up).
inline constexpr std::size_t kMaxControlEntries = 600;

// Loads path into table, which it first empties. Returns 0, or the exit code
// the run must end with (27: cannot be opened for reading; an I/O error's
// number on a read error).
[[nodiscard]] int loadControlFile(const Text& path, ControlFile& table);
// The same, also handing back every line read (comments and empty lines too).
[[nodiscard]] int loadControlFile(const Text& path, ControlFile& table,
                                  std::vector<ControlLine>& lines);
// The key and value a line stores by the load's rules, the value uncut;
// false for a line that stores nothing.
bool parseControlLine(const Text& line, Text& key, Text& value);
// The value of the last entry of the key, or an empty text.
Text controlValue(const ControlFile& table, const Text& key);
// A value that is a text of the message (ORIGIN, SUBJECT, ...) in the set
// `to`: a UTF-8 file's converted, any other file's bytes read as code page 866.
Text controlText(const ControlFile& table, const Text& key, Charset to);
// Every value of a key that may be repeated, in file order: its own entry,
// or the numbered entries that its repetition made (KEY000, KEY001, ...).
std::vector<Text> controlValues(const ControlFile& table, const Text& key);
// Empties the table and gives its memory back.
void releaseControlFile(ControlFile& table);
Text normaliseKey(const Text& s);
Text numberedKey(const Text& s, std::uint8_t n);

}  // namespace zeltrak

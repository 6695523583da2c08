// The subfields after a JAM message header's fixed part: walking them as
// stored, appending new ones, and which control line a kludge becomes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "../../support/text.h"

namespace zeltrak {

struct JamSubfield {
  std::uint16_t loId = 0;
  std::uint16_t hiId = 0;
  std::string_view data;
};

// Walks the subfields of an area of which `avail` bytes were read and
// `declared` (the header's subfieldLen) are claimed. Only a subfield lying
// wholly inside both is given; a length that runs past them ends the walk.
class JamSubfieldWalk {
 public:
  JamSubfieldWalk(const std::uint8_t* area, std::size_t avail, std::uint64_t declared)
      : area_(area), end_(declared < avail ? static_cast<std::size_t>(declared) : avail) {}
  bool next(JamSubfield& out);
  // A subfield ran past the area: the walk ended before its declared end.
  bool overran() const { return overran_; }

 private:
  const std::uint8_t* area_;
  std::size_t end_;
  std::size_t off_ = 0;
  bool overran_ = false;
};

// Appends one subfield (hiId 0) at `used` of an area of `capacity` bytes.
// Only while the total stays below capacity: otherwise nothing is written
// and the result is false.
bool appendJamSubfield(std::uint8_t* area, std::size_t capacity, std::uint32_t& used,
                       std::uint16_t loId, std::string_view value);

// What writeKludge stores for one control line: a subfield kind and value,
// and whether the value is the message's MSGID or REPLY (summed into the
// header). Nothing for the lines whose content travels in the addresses.
struct JamKludgeSubfield {
  std::uint16_t loId = 0;
  Text value;
  bool isMsgId = false;
  bool isReply = false;
};
std::optional<JamKludgeSubfield> jamSubfieldOfKludge(const Text& line);

// Where a subfield kind shows when a message is read, as a FidoNet reader
// shows it: the header fields (names, addresses, subject) not as lines, SEEN-BY
// and PATH after the text, every other kind as a control line before it.
enum class JamLinePlace { kNone, kHead, kTail };
JamLinePlace jamLinePlace(std::uint16_t loId);
// The line a subfield shows as, without its CR: ^A, the control line's
// keyword and the value ("SEEN-BY: " without the ^A); a kind without a
// keyword of its own shows its number and its bytes (^A"1000: ..."). A line
// end or other control byte in the value shows as a blank or a dot, so
// that one subfield is one line.
std::string jamSubfieldLine(const JamSubfield& s);
// The same appended to out, without a string of its own (a walk makes one
// for every control line of every message).
void appendJamSubfieldLine(const JamSubfield& s, std::string& out);

}  // namespace zeltrak

// The subfields after a JAM message header's fixed part: walking them as
// stored, appending new ones, and which control line a kludge becomes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

 private:
  const std::uint8_t* area_;
  std::size_t end_;
  std::size_t off_ = 0;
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

// Where a subfield kind shows when a message is read: as a control line
// before the text, as a line after it, or not as a line at all (names,
// addresses, subject: header fields).
enum class JamLinePlace { kNone, kHead, kTail };
JamLinePlace jamLinePlace(std::uint16_t loId);
// The line a subfield shows as (no CR), its value cut to maxValue bytes.
// Kinds without a name of their own show their number: ^A"2999: " + bytes.
Text jamSubfieldLine(const JamSubfield& s, std::size_t maxValue);

}  // namespace zeltrak

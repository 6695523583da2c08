// A message's text as the base stores it: records of a length byte and 255
// characters, filled to the brim without regard to line ends. These work on
// the records in memory only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hudson_records.h"

namespace zeltrak {

// Where the next character is written: record (from 1) and how many
// characters it already holds.
struct HudsonTextCursor {
  std::uint16_t record = 1;
  std::uint16_t count = 0;
};

// Appends bytes to the records, keeping the length byte of the record being
// filled current; a record entered is cleared first, so no byte of an
// earlier text is stored again. What does not fit in maxRecords records is
// dropped. Returns how many bytes were stored.
std::size_t appendHudsonText(std::uint8_t* records, std::size_t maxRecords, HudsonTextCursor& at,
                             std::string_view bytes);

// The reading position (record r from 1, character p from 1) moved past
// records that hold no more characters at or after p. loaded is how many
// records the buffer holds; afterwards r <= loaded exactly when a character
// is left.
void normaliseHudsonText(const std::uint8_t* records, std::size_t loaded, std::uint16_t& r,
                         std::uint16_t& p);

// The interface's text position: r * 65536 + p.
inline std::int32_t hudsonTextPosition(std::uint16_t r, std::uint16_t p) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(r) << 16) | p);
}

}  // namespace zeltrak

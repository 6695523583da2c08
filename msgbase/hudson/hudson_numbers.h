// The numbers a Hudson base gives out and the board an area names, worked out
// without the files.
#pragma once

#include <cstdint>

#include "../../support/text.h"

namespace zeltrak {

// The board of an area location: its first three characters as a number,
// blanks around the digits allowed; 0 for anything else (no board).
std::uint16_t hudsonBoardOf(const Text& location);
// The directory: the characters from the fourth on, with a final separator.
Text hudsonDirectoryOf(const Text& location);

// Whether one more message fits: a message number below FFFFh (which marks a
// deleted entry), a record number an export-list word can name, and a text
// file of at most 65280 records, so that its textStart stays 16-bit.
enum class HudsonRoom { kFits, kNumbersUsedUp, kTextFileFull };
HudsonRoom hudsonRoomForOneMore(std::uint16_t highMsgNum, std::int64_t headerRecords,
                                std::int64_t textRecords);

}  // namespace zeltrak

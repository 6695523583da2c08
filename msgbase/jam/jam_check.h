// Structural checks of a JAM area that need no file access: whether bytes at
// an offset of the header file are a whole message header, and every problem
// of an area given as the images of its files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "jam_records.h"

namespace zeltrak {

enum class JamHeaderState {
  kWhole,
  kPastEnd,      // the offset lies at or past the end of the header file
  kTorn,         // the fixed part or its subfields run past the end of the file
  kNoSignature,  // the bytes there are not a message header
};

// p holds `avail` bytes read at `offset` of a header file of `fileSize` bytes
// (at least the fixed part, where the file has it). out gets the fixed part
// whenever it could be decoded.
JamHeaderState jamHeaderState(const std::uint8_t* p, std::size_t avail, std::int64_t offset,
                              std::int64_t fileSize, JamMessageHeader& out);

// Every structural problem, one line each: the base header, each present
// index record against the header it points at (whole, numbered as its
// record, not marked deleted, not shared, its text inside the text file),
// torn records at the ends of the index and last-read files, a torn or
// unfinished header at the end of the header file, activeMsgs against the
// present records. lastReadBytes is -1 when there is no last-read file.
std::vector<std::string> checkJamImage(std::span<const std::uint8_t> jhr,
                                       std::span<const std::uint8_t> jdx, std::int64_t jdtBytes,
                                       std::int64_t lastReadBytes);

}  // namespace zeltrak

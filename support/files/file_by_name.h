// Whole operations on a file given by name, each opening and closing the file
// itself: reads open read-only, writes open the file as it is or make it,
// never truncating it. The last-read files are reached this way.
#pragma once

#include <cstdint>

#include "support/text.h"

namespace zeltrak {

// Codes of these operations' own making.
inline constexpr std::uint16_t kNoSuchFileByName = 8888;
inline constexpr std::uint16_t kNoMemory = 10;

// 0, or the code of the first step that failed; 8888 for a missing file. A
// read past the end leaves the rest of the buffer as it was.
std::uint16_t readFile(const Text& name, void* buf, std::uint16_t count);
std::uint16_t readFileAt(const Text& name, void* buf, std::uint16_t count, std::uint32_t pos);
std::uint16_t writeFile(const Text& name, const void* buf, std::uint16_t count);
std::uint16_t writeFileAt(const Text& name, const void* buf, std::uint16_t count,
                          std::uint32_t pos);
// Appends zeros up to newSize; never shortens.
std::uint16_t extendFile(const Text& name, std::uint32_t newSize);

}  // namespace zeltrak

// The pure parts of frame keeping: the receiver-name hash of the index, the
// choice of a free frame to reuse, and counter arithmetic on stored words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zeltrak {

// A free frame as the reuse table remembers it; offset 0 is an empty slot.
struct SquishFreeEntry {
  std::int32_t offset = 0;
  std::int32_t length = 0;
};

// The index hash of a receiver name: letters A-Z fold to lower case, and both
// combining steps are ORs (readers compare against exactly this value).
std::uint32_t squishHashName(std::string_view name);

// The slot of the frame to reuse for a message of `needed` bytes: the smallest
// frame strictly longer than needed, the first of equal ones; -1 for none.
int chooseFreeFrame(std::span<const SquishFreeEntry> entries, std::int32_t needed);

// Stored counters are 32-bit words that wrap; int arithmetic on them must not overflow.
inline std::int32_t squishWrapAdd(std::int32_t v, std::int32_t d) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) + static_cast<std::uint32_t>(d));
}

}  // namespace zeltrak

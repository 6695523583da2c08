// The pure parts of frame keeping: whether a frame's end is known, the
// receiver-name hash of the index, the choice of a free frame to reuse,
// counter arithmetic on stored words, and the numbering of messages found by
// their chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "squish_records.h"

namespace zeltrak {

// A message frame's own lengths fit: its message header within the message,
// the control information within the rest, the message within the frame.
bool squishLengthsFit(const SquishFrameHeader& h);

// Nothing tells where the message frame at `offset` ends: its lengths do not
// fit, it runs past endOfData, or its text runs past the data file in a frame
// that is not the last (the end of the last one's text a repair may have
// lost). A reader's text then stops at the next frame id, and the repair
// ends the message there, so that both show the same text.
bool squishFrameEndUnknown(const SquishFrameHeader& h, std::int64_t offset,
                           std::int64_t frameHeaderSize, std::int64_t endOfData, bool textPastFile,
                           bool lastFrame);

// Where the first frame id in `bytes` begins; bytes.size() where none does.
std::size_t squishFrameIdAt(std::span<const std::uint8_t> bytes);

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

// The numbers of the message frames of a chain, in its order, from those the
// index gives them (`indexed`, 0 or less: none). A walk stops where numbers
// fall, so of the numbers given the most that rise along the chain with room
// between them for the messages that lie between are kept (a number repeated
// is kept once); every other message is numbered anew (`renumbered`): between
// its neighbours' where there is room, else from nextMsgId on. A reader
// whose index fails and the repair number alike, so that a listing matches
// what the repair makes of it.
struct SquishChainNumbers {
  std::vector<std::int32_t> numbers;
  std::vector<bool> renumbered;
  std::int32_t nextMsgId = 1;  // above every number kept or given
  // A number ran past 2^31 - 1 (none a walk from 1 reaches), or the last or
  // the next is 2^31 - 1 (no save has one left, as a save leaves the next
  // number stored after its own): the messages want numbering from 1.
  bool ranPast = false;
  bool noneLeft = false;
};
SquishChainNumbers numberSquishChain(std::span<const std::int32_t> indexed, std::int32_t nextMsgId);
// Every message numbered again from 1, in the chain's order.
void numberSquishChainFromOne(SquishChainNumbers& n);

}  // namespace zeltrak

/*
 * Compares two versions of a message header in encoded form and overlays on the current bytes only
 * what differs between them. The signature is taken byte by byte, the next two fields as 16-bit
 * values, the rest as 32-bit words.
 */
#include "jam_merge.h"

#include <array>

#include "../../support/le.h"

namespace zeltrak {

JamMessageHeader mergeJamHeader(const JamMessageHeader& loaded, const JamMessageHeader& mine,
                                std::uint8_t* onDisk) {
  std::array<std::uint8_t, kJamMessageHeaderSize> l{};
  std::array<std::uint8_t, kJamMessageHeaderSize> m{};
  encodeJamMessageHeader(loaded, l.data());
  encodeJamMessageHeader(mine, m.data());
  for (std::size_t off = 0; off < 4; ++off) {
    if (m[off] != l[off]) onDisk[off] = m[off];
  }
  for (std::size_t off : {std::size_t{4}, std::size_t{6}}) {
    if (getLe16(m.data() + off) != getLe16(l.data() + off))
      putLe16(onDisk + off, getLe16(m.data() + off));
  }
  constexpr std::size_t kAttribute = 52;
  constexpr std::size_t kAttribute2 = 56;
  for (std::size_t off = 8; off < kJamMessageHeaderSize; off += 4) {
    const std::uint32_t ours = getLe32(m.data() + off);
    const std::uint32_t was = getLe32(l.data() + off);
    const std::uint32_t now = getLe32(onDisk + off);
    const bool bitwise = off == kAttribute || off == kAttribute2;
    // An attribute changed from 0x01000001 to 0x01000005 gives the mask 4, so 0x01000011 on disk
    // becomes 0x01000015. Other changed words get a full mask.
    const std::uint32_t changed = bitwise ? (ours ^ was) : (ours != was ? 0xFFFFFFFFu : 0);
    putLe32(onDisk + off, (now & ~changed) | (ours & changed));
  }
  return decodeJamMessageHeader(onDisk);
}

}  // namespace zeltrak

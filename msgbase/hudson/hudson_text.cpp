/*
 * Packs text into fixed records behind a write cursor and moves a reading position on to the next
 * stored character, counting records from 1.
 */
#include "hudson_text.h"

#include <algorithm>
#include <cstring>

namespace zeltrak {

std::size_t appendHudsonText(std::uint8_t* records, std::size_t maxRecords, HudsonTextCursor& at,
                             std::string_view bytes) {
  std::size_t stored = 0;
  while (stored < bytes.size()) {
    // A new record is entered only when another byte needs it: a text of exactly 255 leaves the
    // cursor at record 1, count 255.
    if (at.count >= kHudsonTextChars) {
      if (at.record >= maxRecords) break;  // full: the rest is dropped
      ++at.record;
      at.count = 0;
      std::memset(&records[(at.record - 1) * kHudsonTextRecordSize], 0, kHudsonTextRecordSize);
    }
    std::uint8_t* rec = &records[(at.record - 1) * kHudsonTextRecordSize];
    const std::size_t n = std::min(bytes.size() - stored, kHudsonTextChars - at.count);
    std::memcpy(rec + 1 + at.count, bytes.data() + stored, n);
    at.count = static_cast<std::uint16_t>(at.count + n);
    rec[0] = static_cast<std::uint8_t>(at.count);
    stored += n;
  }
  return stored;
}

void normaliseHudsonText(const std::uint8_t* records, std::size_t loaded, std::uint16_t& r,
                         std::uint16_t& p) {
  if (p < 1) p = 1;  // position 0 would be the length byte
  // The bounds are tested first, so r = 0 or r > loaded reads nothing.
  while (r >= 1 && r <= loaded && records[(r - 1) * kHudsonTextRecordSize] < p) {
    ++r;
    p = 1;
  }
}

}  // namespace zeltrak

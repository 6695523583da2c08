// The stored message count and the per-user last-read values of the .SQL file.
#include <algorithm>
#include <limits>
#include <vector>

#include "../../support/le.h"
#include "squish.h"

namespace zeltrak {

std::int32_t SquishMessageBase::countActive() {
  beginStatus();
  std::uint8_t raw[kSquishBaseHeaderSize] = {};
  if (noteStatus(readFile(dataFileName(), raw, kSquishBaseHeaderSize)) != 0) return 0;
  return static_cast<std::int32_t>(getLe32(raw + 4));
}

std::int32_t SquishMessageBase::getLastRead(std::int32_t user) {
  beginStatus();
  if (user < 0) return 0;
  const std::int64_t end = (std::int64_t{user} + 1) * 4;
  if (end > fileSizeByName(lastReadFileName())) return 0;
  std::uint8_t raw[4] = {};
  const std::uint16_t r =
      readFileAt(lastReadFileName(), raw, 4, static_cast<std::uint32_t>(end - 4));
  if (noteStatus(r) != 0) return 0;
  return static_cast<std::int32_t>(getLe32(raw));
}

void SquishMessageBase::setLastRead(std::int32_t user, std::int32_t msgNum) {
  beginStatus();
  if (refuseReadOnly() || user < 0) return;
  const std::int64_t end = (std::int64_t{user} + 1) * 4;
  if (end > std::numeric_limits<std::uint32_t>::max()) return;
  if (full()) {
    // The value is on the disk when the update returns.
    DosFile f;
    if (!assignFile(f, lastReadFileName()) || !openFile(f, 1, OpenKind::kOpenAlways)) {
      noteStatus(lastFileErrorOr(dos::kAccessDenied));
      return;
    }
    std::int64_t size = 0;
    bool ok = fileSize(f, size);
    // Users between the old end and this one read as 0, as extendFile leaves them.
    if (ok && size < end - 4) {
      const std::vector<std::uint8_t> zeros(
          static_cast<std::size_t>(std::min<std::int64_t>(end - 4 - size, 8000)), 0);
      for (std::int64_t at = size; ok && at < end - 4;) {
        const auto n = static_cast<std::size_t>(
            std::min<std::int64_t>(end - 4 - at, static_cast<std::int64_t>(zeros.size())));
        ok = seekFile(f, at) && writeRecords(f, zeros.data(), n);
        at += static_cast<std::int64_t>(n);
      }
    }
    std::uint8_t raw[4];
    putLe32(raw, static_cast<std::uint32_t>(msgNum));
    ok = ok && seekFile(f, end - 4) && writeRecords(f, raw, 4) && commitFile(f);
    if (!ok) noteStatus(lastFileErrorOr(dos::kWriteFault));
    if (!closeFile(f)) noteStatus(lastFileErrorOr(dos::kWriteFault));
    return;
  }
  if (fileSizeByName(lastReadFileName()) < end &&
      noteStatus(extendFile(lastReadFileName(), static_cast<std::uint32_t>(end))) != 0) {
    return;
  }
  std::uint8_t raw[4];
  putLe32(raw, static_cast<std::uint32_t>(msgNum));
  (void)noteStatus(writeFileAt(lastReadFileName(), raw, 4, static_cast<std::uint32_t>(end - 4)));
}

}  // namespace zeltrak

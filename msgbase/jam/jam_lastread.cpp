// Per-user last-read pointers in the .JLR file, which is not locked.
#include <algorithm>
#include <limits>

#include "jam.h"

namespace zeltrak {

// The record of the user, -1 when there is none. Read in blocks of a
// hundred; within a block the last match wins and the first block with a
// match ends the search.
std::int32_t JamMessageBase::findLastRead(DosFile& f, std::int32_t user, std::uint16_t& code) {
  constexpr std::size_t kBlock = 100;
  std::array<std::uint8_t, kBlock * kJamLastReadRecordSize> buf{};
  std::int32_t result = -1;
  if (!seekFile(f, 0)) {
    code = lastFileErrorOr(dos::kReadFault);
    return result;
  }
  for (;;) {
    std::int64_t p = 0;
    std::size_t got = 0;
    if (!filePos(f, p) || !readRecords(f, buf.data(), kBlock, got)) {
      code = lastFileErrorOr(dos::kReadFault);
      break;
    }
    if (got == 0) break;
    bool found = false;
    for (std::size_t i = 0; i < got; ++i) {
      const JamLastReadRecord r = decodeJamLastReadRecord(buf.data() + i * kJamLastReadRecordSize);
      if (r.userId == static_cast<std::uint32_t>(user)) {
        found = true;
        result = static_cast<std::int32_t>(
            std::min<std::int64_t>(p + static_cast<std::int64_t>(i),
                                   std::numeric_limits<std::int32_t>::max()));
      }
    }
    if (found) break;
  }
  return result;
}

std::int32_t JamMessageBase::getLastRead(std::int32_t user) {
  beginStatus();
  DosFile f;
  (void)assignFile(f, fileName(".JLR"));
  if (!openFile(f, kJamLastReadRecordSize, readOnly_ ? OpenKind::kReadOnly : OpenKind::kReadWrite)) {
    noteStatus(lastFileErrorOr(dos::kFileNotFound));
    return 0;
  }
  std::uint16_t code = 0;
  const std::int32_t k = findLastRead(f, user, code);
  noteStatus(code);
  std::int32_t result = 0;
  if (k != -1) {
    std::array<std::uint8_t, kJamLastReadRecordSize> raw{};
    std::size_t got = 0;
    if (!seekFile(f, k) || !readRecords(f, raw.data(), 1, got)) {
      noteStatus(lastFileErrorOr(dos::kReadFault));
    } else if (got == 1) {
      result = static_cast<std::int32_t>(decodeJamLastReadRecord(raw.data()).highReadMsg);
    }
  }
  if (!closeFile(f)) noteStatus(lastFileErrorOr(dos::kFileNotOpen));
  return result;
}

// One write of one record: a user's record changed in place, or a new one
// appended after the last whole record.
void JamMessageBase::setLastRead(std::int32_t user, std::int32_t msgNum) {
  beginStatus();
  if (readOnly_) {
    noteStatus(msgbase_status::kReadOnly);
    return;
  }
  DosFile f;
  (void)assignFile(f, fileName(".JLR"));
  // A missing last-read file is not made here; create makes an empty one.
  if (!openFile(f, kJamLastReadRecordSize, OpenKind::kReadWrite)) {
    noteStatus(lastFileErrorOr(dos::kFileNotFound));
    return;
  }
  std::uint16_t code = 0;
  const std::int32_t k = findLastRead(f, user, code);
  noteStatus(code);
  JamLastReadRecord rec;
  rec.userCrc = static_cast<std::uint32_t>(user);
  rec.userId = static_cast<std::uint32_t>(user);
  std::array<std::uint8_t, kJamLastReadRecordSize> raw{};
  std::int64_t at = k;
  if (lastStatus() == 0 && k != -1) {
    std::size_t got = 0;
    if (!seekFile(f, k) || !readRecords(f, raw.data(), 1, got)) {
      noteStatus(lastFileErrorOr(dos::kReadFault));
    } else if (got == 1) {
      rec = decodeJamLastReadRecord(raw.data());
    }
  } else if (lastStatus() == 0 && !fileSize(f, at)) {
    noteStatus(lastFileErrorOr(dos::kReadFault));
  }
  rec.lastReadMsg = static_cast<std::uint32_t>(msgNum);
  rec.highReadMsg = static_cast<std::uint32_t>(msgNum);
  if (lastStatus() == 0) {
    const std::array<std::uint8_t, kJamLastReadRecordSize> old = raw;
    encodeJamLastReadRecord(rec, raw.data());
    if (!seekFile(f, at) || !writeRecords(f, raw.data(), 1)) {
      noteStatus(lastFileErrorOr(dos::kWriteFault));
    } else if (full() && noteStatus(syncFile(f)) != 0) {
      // Not promised to be on the disk: reported as not made, and put back.
      if (k != -1) {
        if (seekFile(f, at)) (void)writeRecords(f, old.data(), 1);
      } else if (seekFile(f, at)) {
        (void)truncateFile(f);
      }
    }
  }
  if (!closeFile(f)) noteStatus(lastFileErrorOr(dos::kWriteFault));
}

}  // namespace zeltrak

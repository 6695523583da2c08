// Each user's last-read message per board, in LASTREAD.BBS, read and written
// by name and without the lock.
#include "../../support/le.h"
#include "hudson.h"

namespace zeltrak {

namespace {
// The byte range of a user's record; false when it lies outside 32-bit files.
bool lastReadRange(std::int32_t user, std::uint32_t& pos, std::int64_t& end) {
  if (user < 0) return false;
  end = (static_cast<std::int64_t>(user) + 1) * static_cast<std::int64_t>(kHudsonLastReadSize);
  if (end > 0x7FFFFFFF) return false;
  pos = static_cast<std::uint32_t>(end - static_cast<std::int64_t>(kHudsonLastReadSize));
  return true;
}
}  // namespace

void HudsonMessageBase::readLastReadRecord(std::int32_t user, HudsonLastReadRecord& out) {
  out.fill(0);
  std::uint32_t pos = 0;
  std::int64_t end = 0;
  if (!lastReadRange(user, pos, end)) return;
  const Text name = fileName("LASTREAD.BBS");
  if (fileSizeByName(name) < end) return;
  std::uint8_t buf[kHudsonLastReadSize] = {};
  (void)readFileAt(name, buf, kHudsonLastReadSize, pos);
  out = decodeHudsonLastRead(buf);
}

std::int32_t HudsonMessageBase::getLastRead(std::int32_t user) {
  beginStatus();
  std::uint32_t pos = 0;
  std::int64_t end = 0;
  if (!boardInRange() || !lastReadRange(user, pos, end)) return 0;
  const Text name = fileName("LASTREAD.BBS");
  if (fileSizeByName(name) < end) return 0;  // no record yet: nothing read
  std::uint8_t buf[kHudsonLastReadSize] = {};
  const std::uint16_t code = readFileAt(name, buf, kHudsonLastReadSize, pos);
  if (code != 0) {
    noteStatus(code);
    return 0;
  }
  return decodeHudsonLastRead(buf)[areaBoard_ - 1];
}

void HudsonMessageBase::setLastRead(std::int32_t user, std::int32_t msgNum) {
  beginStatus();
  if (readOnlyRefused()) return;
  std::uint32_t pos = 0;
  std::int64_t end = 0;
  if (!boardInRange()) {
    noteStatus(hudson_status::kBadBoard);
    return;
  }
  if (!lastReadRange(user, pos, end)) {
    noteStatus(msgbase_status::kNoMessage);
    return;
  }
  const Text name = fileName("LASTREAD.BBS");
  // What the file was, so that an update that fails leaves it so.
  const std::int32_t sizeBefore = fileSizeByName(name);
  const auto undoGrowth = [&] {
    if (sizeBefore < 0) {
      (void)eraseFile(name);
      return;
    }
    DosFile f;
    if (sizeBefore < end && assignFile(f, name) && openFile(f, 1, OpenKind::kReadWrite) &&
        seekFile(f, sizeBefore)) {
      (void)truncateFile(f);
    }
  };
  if (sizeBefore < end && noteStatus(extendFile(name, static_cast<std::uint32_t>(end))) != 0) {
    undoGrowth();
    return;
  }
  std::uint8_t buf[kHudsonLastReadSize] = {};
  if (noteStatus(readFileAt(name, buf, kHudsonLastReadSize, pos)) != 0) {
    undoGrowth();
    return;
  }
  const HudsonLastReadRecord was = decodeHudsonLastRead(buf);
  putLe16(buf + 2 * (areaBoard_ - 1), static_cast<std::uint16_t>(msgNum));
  if (noteStatus(writeFileAt(name, buf, kHudsonLastReadSize, pos)) != 0) {
    undoGrowth();
    return;
  }
  if (!full()) return;
  // On the disk when the update returns; when the disk cannot promise it,
  // the update failed and the record is put back as it was.
  DosFile f;
  if (assignFile(f, name) && openFile(f, 1, OpenKind::kReadWrite) && commitFile(f)) {
    (void)closeFile(f);
    return;
  }
  noteStatus(lastFileErrorOr(dos::kWriteFault));
  (void)closeFile(f);
  putLe16(buf + 2 * (areaBoard_ - 1), was[areaBoard_ - 1]);
  (void)writeFileAt(name, buf, kHudsonLastReadSize, pos);
  undoGrowth();
}

}  // namespace zeltrak

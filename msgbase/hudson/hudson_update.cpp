// Changing stored messages (rewrite, delete) and the counts of a board.
#include <algorithm>

#include "hudson.h"

namespace zeltrak {

namespace {

MsgBaseStatus failCode() {
  return lastFileErrorOr(dos::kFileNotOpen);
}

const Text kDeletedName("* Deleted *");
const Text kReceivedName("* Received *");

}  // namespace

MsgBaseStatus HudsonMessageBase::writeCurrentRecords(const HudsonIndexEntry& entry,
                                                     const Text& recipient) {
  MsgBaseStatus status = seekRecord(current_);
  if (status != 0) return status;
  std::uint8_t hdr[kHudsonHeaderSize];
  encodeHudsonHeader(header_, hdr);
  if (!writeRecords(hdrFile_, hdr, 1)) return failCode();
  std::uint8_t to[kHudsonRecipientSize];
  encodeHudsonRecipient(recipient, to);
  if (!writeRecords(toIdxFile_, to, 1)) return failCode();
  std::uint8_t idx[kHudsonIndexSize];
  encodeHudsonIndexEntry(entry, idx);
  if (!writeRecords(idxFile_, idx, 1)) return failCode();
  return 0;
}

bool HudsonMessageBase::recordExists(std::uint16_t record) {
  for (DosFile* f : {&idxFile_, &toIdxFile_, &hdrFile_}) {
    std::int64_t records = 0;
    if (!fileSize(*f, records) || record >= records) return false;
  }
  return true;
}

void HudsonMessageBase::rewriteHeader() {
  beginStatus();
  if (readOnlyRefused()) return;
  if (!open_) {
    noteStatus(dos::kFileNotOpen);
    return;
  }
  // Writing past the end would grow the parallel files by a hole, not rewrite.
  if (!recordExists(current_)) {
    noteStatus(msgbase_status::kNoMessage);
    return;
  }
  Text recipient = (header_.msgAttr & hudson_attr::kReceived) ? kReceivedName : header_.toName.text();
  std::uint16_t number = header_.msgNum;
  if (header_.msgAttr & hudson_attr::kDeleted) {
    recipient = kDeletedName;
    number = kHudsonDeletedNum;
  }
  // The three records as they are, so that a rewrite that fails part way can
  // put them back: a failure leaves the message as it was.
  std::uint8_t oldHdr[kHudsonHeaderSize], oldTo[kHudsonRecipientSize], oldIdx[kHudsonIndexSize];
  std::size_t got[3] = {0, 0, 0};
  if (noteStatus(seekRecord(current_)) != 0) return;
  if (!readRecords(hdrFile_, oldHdr, 1, got[0]) || !readRecords(toIdxFile_, oldTo, 1, got[1]) ||
      !readRecords(idxFile_, oldIdx, 1, got[2])) {
    noteStatus(failCode());
    return;
  }
  if (got[0] != 1 || got[1] != 1 || got[2] != 1) {
    noteStatus(msgbase_status::kNoMessage);
    return;
  }
  MsgBaseStatus status = writeCurrentRecords({number, header_.board}, recipient);
  for (DosFile* f : {&hdrFile_, &toIdxFile_, &idxFile_}) {
    if (status == 0) status = commitIfFull(*f);
  }
  if (status != 0) {
    noteStatus(status);
    if (seekRecord(current_) == 0) {
      (void)writeRecords(hdrFile_, oldHdr, 1);
      (void)writeRecords(toIdxFile_, oldTo, 1);
      (void)writeRecords(idxFile_, oldIdx, 1);
      for (DosFile* f : {&hdrFile_, &toIdxFile_, &idxFile_}) (void)commitIfFull(*f);
    }
  }
}

// The total is written first, alone: until the board's count follows with the
// rest of the record, the two disagree on disk, and the next lock that finds
// them so recounts from the index, whichever of the three records the delete
// had reached (and completes a deletion it finds begun).
void HudsonMessageBase::deleteMessage() {
  beginStatus();
  if (readOnlyRefused()) return;
  if (!open_) {
    noteStatus(dos::kFileNotOpen);
    return;
  }
  const bool outer = lockDepth_ == 0;
  if (outer && !takeLock()) return;
  const HudsonInfo before = info_;
  MsgBaseStatus status = 0;
  if (!readHeaderAt(current_)) status = lastStatus() != 0 ? lastStatus() : msgbase_status::kNoMessage;
  const HudsonHeader original = header_;
  std::uint8_t originalTo[kHudsonRecipientSize] = {};
  std::size_t got = 0;
  if (status == 0 && (!seekFile(toIdxFile_, current_) ||
                      !readRecords(toIdxFile_, originalTo, 1, got) || got != 1)) {
    status = lastFileErrorOr(msgbase_status::kNoMessage);
  }
  bool recordsTouched = false;
  bool infoTouched = false;
  if (status == 0) {
    if (!(header_.msgAttr & hudson_attr::kDeleted)) {
      // Counts already at 0 belong to a damaged info record: never wrap them.
      if (info_.totalActive > 0) --info_.totalActive;
      const std::uint8_t b = header_.board;
      if (b >= 1 && b <= kHudsonBoardCount && info_.boardActive[b - 1] > 0) {
        --info_.boardActive[b - 1];
      }
    }
    header_.msgAttr |= hudson_attr::kDeleted;
    // With Full durability each step is on the disk before the next: the
    // total that tells the next lock a delete was begun, the three records,
    // the counters.
    if (info_.totalActive != before.totalActive) {
      infoTouched = true;
      status = writeTotal(info_.totalActive);
      if (status == 0) status = commitIfFull(infoFile_);
    }
    if (status == 0) {
      recordsTouched = true;
      status = writeCurrentRecords({kHudsonDeletedNum, header_.board}, kDeletedName);
    }
    for (DosFile* f : {&hdrFile_, &toIdxFile_, &idxFile_}) {
      if (status == 0) status = commitIfFull(*f);
    }
    if (status == 0) {
      infoTouched = true;
      status = writeInfo(info_);
      if (status == 0) status = commitIfFull(infoFile_);
    }
  }
  if (status != 0) {
    // Undone as far as it went, so that a failed delete leaves the message
    // as it was.
    if (recordsTouched) {
      header_ = original;
      (void)writeCurrentRecords({original.msgNum, original.board}, decodeHudsonRecipient(originalTo));
      if (original.msgAttr & hudson_attr::kDeleted) {
        (void)writeCurrentRecords({kHudsonDeletedNum, original.board}, kDeletedName);
      }
    }
    info_ = before;
    if (infoTouched) (void)writeInfo(before);
    for (DosFile* f : {&hdrFile_, &toIdxFile_, &idxFile_, &infoFile_}) (void)commitIfFull(*f);
    noteStatus(status);
  }
  if (outer) {
    // The delete is done or undone: a failed release changes neither.
    (void)unlockRegion(infoFile_, kHudsonLockOffset, 1);
    lockDepth_ = 0;
  }
}

std::int32_t HudsonMessageBase::countActive() {
  beginStatus();
  if (!boardInRange()) {
    noteStatus(hudson_status::kBadBoard);
    return 0;
  }
  std::uint8_t buf[kHudsonInfoSize] = {};
  const std::uint16_t code = readFile(fileName("MSGINFO.BBS"), buf, kHudsonInfoSize);
  if (code != 0) {
    noteStatus(code);
    return 0;
  }
  return decodeHudsonInfo(buf).boardActive[areaBoard_ - 1];
}

void HudsonMessageBase::highestPerBoard(std::array<std::uint16_t, kHudsonBoardCount>& out) {
  out.fill(0);
  // A handle of its own, so the walk leaves the open index where it was.
  DosFile idx;
  if (!assignFile(idx, fileName("MSGIDX.BBS"))) return;
  if (!openFile(idx, kHudsonIndexSize, OpenKind::kReadOnly)) return;
  std::uint8_t buf[kIndexWindow * kHudsonIndexSize];
  for (;;) {
    std::size_t got = 0;
    if (!readRecords(idx, buf, kIndexWindow, got) || got == 0) break;
    got = std::min(got, kIndexWindow);
    for (std::size_t i = 0; i < got; ++i) {
      const HudsonIndexEntry e = decodeHudsonIndexEntry(&buf[i * kHudsonIndexSize]);
      if (e.msgNum != kHudsonDeletedNum && e.board >= 1 && e.board <= kHudsonBoardCount) {
        out[e.board - 1] = std::max(out[e.board - 1], e.msgNum);
      }
    }
    if (got < kIndexWindow) break;
  }
  (void)closeFile(idx);
}

}  // namespace zeltrak

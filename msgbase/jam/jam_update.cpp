// Changing stored messages in place: the fixed header, and deletion.
#include "jam.h"
#include "jam_merge.h"

namespace zeltrak {

// The fixed part of the loaded header as it goes over the current message's,
// but only when the work area really holds that message's header and the
// header lies inside the file: anything else would overwrite another message.
std::uint16_t JamMessageBase::mergedHeaderInPlace(
    const Located& at, std::array<std::uint8_t, kJamMessageHeaderSize>& raw) {
  if (loadedMsg_ != currentMsg_ || loadedOffset_ != at.record.hdrOffset) {
    return msgbase_status::kNoMessage;
  }
  std::int64_t size = 0;
  if (!fileSize(headerFile_, size)) return lastFileErrorOr(dos::kReadFault);
  if (at.record.hdrOffset + static_cast<std::int64_t>(kJamMessageHeaderSize) > size) {
    return msgbase_status::kDamaged;
  }
  // Read again under the lock: fields another program changed since our load
  // (marked sent, linked a reply) stay as it left them.
  std::size_t got = 0;
  if (!seekFile(headerFile_, at.record.hdrOffset) ||
      !readRecords(headerFile_, raw.data(), raw.size(), got)) {
    return lastFileErrorOr(dos::kReadFault);
  }
  if (got < raw.size()) return msgbase_status::kDamaged;
  const JamMessageHeader merged = mergeJamHeader(loadedHeader_, header_, raw.data());
  encodeJamMessageHeader(merged, raw.data());
  header_ = merged;
  loadedHeader_ = merged;
  return 0;
}

std::uint16_t JamMessageBase::writeHeaderInPlace(const Located& at) {
  const JamMessageHeader before = header_;
  const JamMessageHeader loadedBefore = loadedHeader_;
  std::array<std::uint8_t, kJamMessageHeaderSize> raw{};
  if (const std::uint16_t code = mergedHeaderInPlace(at, raw)) return code;
  dropHeaderBlock();
  headersWritten_ = true;
  if (const std::uint16_t code = overwrite(headerFile_, at.record.hdrOffset, raw.data(), raw.size())) {
    header_ = before;
    loadedHeader_ = loadedBefore;
    return code;
  }
  return 0;
}

// One write of the 76 fixed bytes; the counters follow at the unlock.
void JamMessageBase::rewriteHeader() {
  beginStatus();
  if (readOnly_) {
    noteStatus(msgbase_status::kReadOnly);
    return;
  }
  if (!lock()) return;
  const Located at = locate();
  noteStatus(at.code);
  if (lastStatus() == 0 && !(seekFound() && at.present())) noteStatus(msgbase_status::kNoMessage);
  if (lastStatus() == 0 && noteStatus(writeHeaderInPlace(at)) == 0) ++baseHeader_.modCounter;
  finishChange();
}

// The index record goes first: a process stopped after it leaves a message
// that no one reaches any more and a count one too high, which the next
// writer's lock recounts; a deleted bit without its record gone would leave
// a message that is listed and says it is not there. With Full durability
// the marked header waits for the commit, which writes it once the record is
// on the disk.
void JamMessageBase::deleteMessage() {
  beginStatus();
  if (readOnly_) {
    noteStatus(msgbase_status::kReadOnly);
    return;
  }
  if (hasAttribute(jamattr::kDeleted)) return;
  if (!lock()) return;
  const Located at = locate();
  noteStatus(at.code);
  if (lastStatus() == 0 && !(seekFound() && at.present() && loadedMsg_ == currentMsg_ &&
                             loadedOffset_ == at.record.hdrOffset)) {
    noteStatus(msgbase_status::kNoMessage);
  }
  if (lastStatus() == 0) {
    const std::int64_t recordAt =
        (indexWindowStart_ + static_cast<std::int64_t>(at.slot)) *
        static_cast<std::int64_t>(kJamIndexRecordSize);
    const auto writeRecord = [&](const JamIndexRecord& r) -> std::uint16_t {
      std::array<std::uint8_t, kJamIndexRecordSize> raw{};
      encodeJamIndexRecord(r, raw.data());
      indexWritten_ = true;
      return overwrite(indexFile_, recordAt, raw.data(), raw.size());
    };
    const auto markHeader = [&]() -> std::uint16_t {
      if (!full()) return writeHeaderInPlace(at);
      PendingMark m;
      m.pos = at.record.hdrOffset;
      const JamMessageHeader before = header_;
      if (const std::uint16_t code = mergedHeaderInPlace(at, m.bytes)) {
        header_ = before;
        return code;
      }
      pendingMarks_.push_back(m);
      return 0;
    };
    JamIndexRecord gone;
    gone.toCrc = 0xFFFFFFFFu;
    gone.hdrOffset = -1;
    // Only this record is written: the others in the window are not ours.
    if (noteStatus(writeRecord(gone)) == 0) {
      indexWindow_[at.slot] = gone;
      header_.attribute |= jamattr::kDeleted;
      const std::uint16_t marked = markHeader();
      if (marked == 0) {
        --baseHeader_.activeMsgs;
        ++baseHeader_.modCounter;
      } else {
        // Put the record back, so that a failed delete leaves the message
        // as it was; should that fail too, the next lock recounts.
        header_.attribute &= ~jamattr::kDeleted;
        if (writeRecord(at.record) == 0) indexWindow_[at.slot] = at.record;
        noteStatus(marked);
      }
    }
  }
  finishChange();
}

// With Full durability a change of its own is made once its unlock has
// committed it; one under a lock the caller holds, at the caller's unlock.
// Without, the change is on disk once its own writes are: counters that
// cannot be written back at the unlock are recounted by the next writer's
// lock, so that failure does not make the change a failed one. A release the
// system refuses undoes neither.
void JamMessageBase::finishChange() {
  const MsgBaseStatus mine = lastStatus();
  const bool outermost = lockCount_ == 1;
  if (full() && mine == 0 && outermost) {
    lockCount_ = 0;
    const std::uint16_t committed = commitLock();
    if (releaseRegion() && committed == 0) {
      rememberLockedState();
    } else {
      forgetLockedState();
    }
    setStatus(committed);
    return;
  }
  (void)unlock();
  setStatus(mine);
}

}  // namespace zeltrak

// Changing stored messages in place: the fixed header, and deletion.
#include "jam.h"
#include "jam_merge.h"

namespace zeltrak {

// Writes the fixed part of the loaded header over the current message's, but
// only when the work area really holds that message's header and the header
// lies inside the file: anything else would overwrite another message.
std::uint16_t JamMessageBase::writeHeaderInPlace(const Located& at) {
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
  std::array<std::uint8_t, kJamMessageHeaderSize> raw{};
  std::size_t got = 0;
  if (!seekFile(headerFile_, at.record.hdrOffset) ||
      !readRecords(headerFile_, raw.data(), raw.size(), got)) {
    return lastFileErrorOr(dos::kReadFault);
  }
  if (got < raw.size()) return msgbase_status::kDamaged;
  const JamMessageHeader merged = mergeJamHeader(loadedHeader_, header_, raw.data());
  encodeJamMessageHeader(merged, raw.data());
  dropHeaderBlock();
  if (!seekFile(headerFile_, at.record.hdrOffset) ||
      !writeRecords(headerFile_, raw.data(), raw.size())) {
    return lastFileErrorOr(dos::kWriteFault);
  }
  header_ = merged;
  loadedHeader_ = merged;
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
// a message that is listed and says it is not there.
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
      if (!seekFile(indexFile_, recordAt) || !writeRecords(indexFile_, raw.data(), raw.size())) {
        return lastFileErrorOr(dos::kWriteFault);
      }
      return 0;
    };
    JamIndexRecord gone;
    gone.toCrc = 0xFFFFFFFFu;
    gone.hdrOffset = -1;
    // Only this record is written: the others in the window are not ours.
    if (noteStatus(writeRecord(gone)) == 0) {
      indexWindow_[at.slot] = gone;
      header_.attribute |= jamattr::kDeleted;
      const std::uint16_t marked = writeHeaderInPlace(at);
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

// The change is on disk once its own writes are: counters that cannot be
// written back at the unlock are recounted by the next writer's lock, so
// that failure does not make the change a failed one.
void JamMessageBase::finishChange() {
  const MsgBaseStatus mine = lastStatus();
  (void)unlock();
  setStatus(mine);
}

}  // namespace zeltrak

// What the lock's outermost unlock makes durable, in the order that keeps
// every state a power cut can leave readable, and the rollback when the disk
// cannot promise it.
#include "jam.h"

namespace zeltrak {

std::uint16_t JamMessageBase::syncFile(DosFile& f) {
  return commitFile(f) ? 0 : lastFileErrorOr(dos::kWriteFault);
}

std::uint16_t JamMessageBase::overwrite(DosFile& f, std::int64_t pos, const std::uint8_t* bytes,
                                        std::size_t n) {
  // Without durability a failed unlock takes nothing back.
  if (!full()) {
    if (!seekFile(f, pos) || !writeRecords(f, bytes, n)) return lastFileErrorOr(dos::kWriteFault);
    return 0;
  }
  Undo u{&f, pos, std::vector<std::uint8_t>(n)};
  std::size_t got = 0;
  if (!seekFile(f, pos) || !readRecords(f, u.bytes.data(), n, got)) {
    return lastFileErrorOr(dos::kReadFault);
  }
  u.bytes.resize(got);
  if (!seekFile(f, pos) || !writeRecords(f, bytes, n)) {
    // Some of it may be there: put back what was.
    if (got > 0 && seekFile(f, pos)) (void)writeRecords(f, u.bytes.data(), got);
    return lastFileErrorOr(dos::kWriteFault);
  }
  if (got > 0) undo_.push_back(std::move(u));
  return 0;
}

// Right after the lock's recovery: what a rollback returns to.
void JamMessageBase::beginLockWork() {
  pendingIndex_.clear();
  pendingIndexAt_ = lockedIndexBytes_;
  pendingMarks_.clear();
  undo_.clear();
  textBytesAtLock_ = -1;
  headerBytesAtLock_ = lockedHeaderBytes_;
  indexBytesAtLock_ = lockedIndexBytes_;
  baseHeaderAtLock_ = baseHeader_;
}

// The saves' index records, once the texts and headers they point at are on
// the disk; then the marks of deleted headers, once the records that no
// longer list them are.
std::uint16_t JamMessageBase::flushPending() {
  if (!pendingIndex_.empty()) {
    if (full() && textWritten_) {
      if (const std::uint16_t code = syncFile(textFile_)) return code;
      textWritten_ = false;
    }
    if (full() && headersWritten_) {
      if (const std::uint16_t code = syncFile(headerFile_)) return code;
      headersWritten_ = false;
    }
    indexWritten_ = true;
    if (!seekFile(indexFile_, pendingIndexAt_) ||
        !writeRecords(indexFile_, pendingIndex_.data(), pendingIndex_.size())) {
      return lastFileErrorOr(dos::kWriteFault);
    }
    pendingIndexAt_ += static_cast<std::int64_t>(pendingIndex_.size());
    pendingIndex_.clear();
    // The window may hold the end of the file as it was.
    indexWindowCount_ = 0;
  }
  if (!pendingMarks_.empty()) {
    if (full() && indexWritten_) {
      if (const std::uint16_t code = syncFile(indexFile_)) return code;
      indexWritten_ = false;
    }
    for (const PendingMark& m : pendingMarks_) {
      headersWritten_ = true;
      if (const std::uint16_t code = overwrite(headerFile_, m.pos, m.bytes.data(), m.bytes.size())) {
        return code;
      }
    }
    pendingMarks_.clear();
  }
  return 0;
}

// The base header goes back last; with Full durability the files the lock
// wrote are then synced, and a failure at any step takes the lock's changes
// back: a change the disk cannot promise is reported as not made. Without
// durability the changes stand, and the next lock recounts.
std::uint16_t JamMessageBase::commitLock() {
  std::uint16_t status = flushPending();
  if (status == 0) {
    if (!(baseHeader_ == baseHeaderRead_)) headersWritten_ = true;
    status = writeBaseHeader();
  }
  if (status == 0 && full() && indexWritten_) status = syncFile(indexFile_);
  if (status == 0 && full() && headersWritten_) status = syncFile(headerFile_);
  if (status != 0) {
    if (full()) rollBackLock();
    return status;
  }
  textWritten_ = headersWritten_ = indexWritten_ = false;
  undo_.clear();
  baseHeaderRead_ = baseHeader_;
  return 0;
}

// Puts the files back as the lock's recovery left them: the old bytes of
// every overwrite, the appended ones cut, the base header as it was. What
// cannot be put back is left to the next lock's recovery to find.
void JamMessageBase::rollBackLock() {
  pendingIndex_.clear();
  pendingMarks_.clear();
  for (auto u = undo_.rbegin(); u != undo_.rend(); ++u) {
    if (seekFile(*u->file, u->pos)) (void)writeRecords(*u->file, u->bytes.data(), u->bytes.size());
  }
  undo_.clear();
  cutBack(indexFile_, indexBytesAtLock_);
  cutBack(headerFile_, headerBytesAtLock_);
  if (textBytesAtLock_ >= 0) cutBack(textFile_, textBytesAtLock_);
  baseHeader_ = baseHeaderAtLock_;
  (void)writeBaseHeader();
  if (full()) {
    for (DosFile* f : {&textFile_, &headerFile_, &indexFile_}) (void)commitFile(*f);
  }
  textWritten_ = headersWritten_ = indexWritten_ = false;
  lockedIndexBytes_ = indexBytesAtLock_;
  lockedHeaderBytes_ = headerBytesAtLock_;
  pendingIndexAt_ = indexBytesAtLock_;
  knownRecords_ = indexBytesAtLock_ / static_cast<std::int64_t>(kJamIndexRecordSize);
  indexWindowCount_ = 0;
  textWindowCount_ = 0;
  loadedMsg_ = -1;
  loadedOffset_ = -1;
  dropHeaderBlock();
  forgetLockedState();
}

}  // namespace zeltrak

// What a lock's changes leave for its outermost unlock under Full durability,
// written so that every state a power cut can leave is one the next writer's
// lock reads or mends without losing a message, and taken back when the disk
// cannot promise it (see deferring() in squish.h).
#include <algorithm>

#include "squish.h"

namespace zeltrak {

namespace {

bool sameHeader(const SquishBaseHeader& a, const SquishBaseHeader& b) {
  std::uint8_t x[kSquishBaseHeaderSize] = {};
  std::uint8_t y[kSquishBaseHeaderSize] = {};
  encodeBaseHeader(a, x);
  encodeBaseHeader(b, y);
  return std::equal(x, x + sizeof x, y);
}

}  // namespace

// Right after the lock's own look and mend: what a rollback returns to.
void SquishMessageBase::beginGroup() {
  committed_ = base_;
  committedRecords_ = std::max<std::int32_t>(base_.messageCount, 0);
  pendingFrames_.clear();
  frameOriginals_.clear();
  freedInGroup_.clear();
  overwritten_.clear();
  dataWritten_ = false;
  indexWritten_ = false;
}

bool SquishMessageBase::groupPending() const {
  return !pendingFrames_.empty() || indexOwedFrom_ >= 0 || dataWritten_ || indexWritten_ ||
         !sameHeader(base_, committed_);
}

bool SquishMessageBase::syncWritten() {
  for (auto [file, written] : {std::pair{&indexFile_, &indexWritten_},
                               std::pair{&dataFile_, &dataWritten_}}) {
    if (!*written) continue;
    if (!commitFile(*file)) {
      fail(lastFileErrorOr(dos::kWriteFault));
      return false;
    }
    *written = false;
  }
  return true;
}

// 1. A sync of what was written at once: entries past the count, new frames
//    past endOfData, bodies of free frames. Nothing on the disk names them.
// 2. The frame headers that link them in and the index entries below the
//    count (a delete's moves), then a sync: all the base header will name.
// 3. The base header, then a sync: the changes are stored.
// 4. The index cut to the count; one that does not reach the disk leaves
//    entries past the count, which the next writer's lock cuts.
bool SquishMessageBase::commitGroup() {
  if (!groupPending()) return true;
  const std::uint32_t before = failures_;
  if (!syncWritten()) {
    rollBackGroup(1);
    return false;
  }
  const bool owed = indexOwedFrom_ >= 0;
  direct_ = true;
  bool ok = true;
  for (const auto& [offset, header] : pendingFrames_) {
    if (!writeFrameHeaderAt(header, offset)) {
      ok = false;
      break;
    }
  }
  ok = ok && writeOwedEntries();
  direct_ = false;
  if (!ok || !syncWritten()) {
    rollBackGroup(2);
    return false;
  }
  if (!sameHeader(base_, committed_)) {
    writeBaseHeader();
    if (failures_ != before || !syncWritten()) {
      rollBackGroup(3);
      return false;
    }
  }
  // Not a failure of the changes, which are stored: the next lock cuts.
  if (owed && seekFile(indexFile_, static_cast<std::int64_t>(index_.size()))) {
    (void)truncateFile(indexFile_);
  }
  indexOwedFrom_ = -1;
  beginGroup();
  return true;
}

// The disk could not promise what the lock changed: the changes are taken
// back, as far as the disk lets them be, and what is left is what the next
// writer's lock undoes (the entries past the count, on the disk since the
// first sync, tell it to).
void SquishMessageBase::rollBackGroup(int stage) {
  const std::uint32_t failed = failures_;
  direct_ = true;
  if (stage >= 3) {
    base_ = committed_;
    writeBaseHeader();
  }
  if (stage >= 2) {
    for (const auto& [offset, header] : frameOriginals_) (void)writeFrameHeaderAt(header, offset);
  }
  for (auto it = overwritten_.rbegin(); it != overwritten_.rend(); ++it) {
    if (it->pos < 0) {
      (void)writeIndexEntries(it->record, &it->entry, 1);
    } else {
      (void)writeData(it->pos, it->bytes.data(), it->bytes.size());
    }
  }
  // Only once all else is back may what was added go: it is the sign.
  if (failures_ == failed && (stage == 1 || indexOwedFrom_ < 0)) {
    (void)cutIndexFile(committedRecords_);
    (void)cutDataFile(committed_.endOfData);
  }
  (void)syncWritten();
  direct_ = false;
  base_ = committed_;
  indexOwedFrom_ = -1;
  indexValid_ = false;
  indexReadUnderLock_ = false;
  lastFrameKnown_ = false;
  freeListBuilt_ = false;
  freshUnderLock_ = false;
  pendingFrames_.clear();
  frameOriginals_.clear();
  freedInGroup_.clear();
  overwritten_.clear();
  groupFailed_ = true;  // the outermost unlock says so, whatever comes after
}

}  // namespace zeltrak

// Changing stored messages: header rewrites, deletion and the message limit.
#include <algorithm>

#include "squish.h"

namespace zeltrak {

void SquishMessageBase::rewriteHeader() {
  beginStatus();
  if (!takeLock()) return;
  if (freshUnderLock_) rewriteLocked();
  (void)releaseLock();
}

void SquishMessageBase::rewriteLocked() {
  // The message may have been deleted, its frame reused or relinked since its
  // header was read: write only into the frame the index still gives for that
  // id, and keep the frame header as it is on disk now.
  ensureIndexUnderLock();
  if (!lockFull_ && !settleIndex()) return;
  const std::uint32_t n = entriesInUse();
  std::uint32_t k = 0;
  for (std::uint32_t j = 1; j <= n && k == 0; ++j) {
    const SquishIndexEntry& e = index_[j - 1];
    if (e.frameOffset == currentFrameOffset_ && e.msgId == currentMsgId_) k = j;
  }
  if (k == 0) return;
  SquishFrameHeader onDisk;
  if (!readFrameHeaderAt(onDisk, currentFrameOffset_) || onDisk.frameType == kSquishFrameFree)
    return;
  frameHeader_ = onDisk;
  // Only the bytes that change are written, so a write cut short leaves the
  // rest of the header as it was; the frame header itself stays as it is.
  std::uint8_t was[kSquishMsgHeaderSize];
  std::uint8_t now[kSquishMsgHeaderSize];
  const std::int64_t at = std::int64_t{currentFrameOffset_} + frameHeaderSize_;
  if (!readData(at, was, sizeof was)) return;
  encodeMsgHeader(msgHeader_, now);
  std::size_t from = 0;
  std::size_t to = sizeof now;
  while (from < to && was[from] == now[from]) ++from;
  while (to > from && was[to - 1] == now[to - 1]) --to;
  if (from < to && !writeData(at + static_cast<std::int64_t>(from), now + from, to - from)) return;
  if (from < to && deferring()) {
    overwritten_.push_back({at + static_cast<std::int64_t>(from),
                            std::vector<std::uint8_t>(was + from, was + to), 0, {}});
  }
  SquishIndexEntry e = index_[k - 1];
  e.nameHash = isReceived() ? 0 : hashName(textFromField(msgHeader_.toName.data(), 35));
  if (e.nameHash == index_[k - 1].nameHash) return;
  // An entry the unlock moves into place anyway goes with the others.
  if (indexOwedFrom_ >= 0 && std::int64_t{k - 1} >= indexOwedFrom_) {
    index_[k - 1] = e;
    return;
  }
  if (!writeIndexEntries(k - 1, &e, 1)) {
    // Header and hash go together: put the old header back.
    if (from < to) (void)writeData(at + static_cast<std::int64_t>(from), was + from, to - from);
    return;
  }
  if (deferring()) overwritten_.push_back({-1, {}, std::int64_t{k - 1}, index_[k - 1]});
  index_[k - 1] = e;
}

void SquishMessageBase::deleteMessage() {
  beginStatus();
  removeById(currentMsgId_);
}

void SquishMessageBase::deleteByMsgId(std::int32_t msgId) {
  beginStatus();
  removeById(msgId);
}

void SquishMessageBase::removeById(std::int32_t msgId) {
  // Without the lock another writer may be relinking the same frames.
  if (!takeLock()) return;
  if (freshUnderLock_) deleteLocked(msgId);
  (void)releaseLock();
}

// The order of a delete's writes, for the same reason as a save's:
//   1. a copy of the entry past the counted ones, telling the next writer
//      that a change was cut short;
//   2. the message chain closes over the frame;
//   3. the frame joins the end of the free chain;
//   4. the entries after it move up one;
//   5. the base header with the lowered counters: the message is gone;
//   6. the index is cut to the count (if that fails, the next lock cuts it).
// Under a lock the caller holds, 4 and 6 wait for the release (or the next
// change that needs the index in place), so a series of deletes moves the
// entries once. Meanwhile the entry past the count stays on disk, and a
// writer that finds the base after a crash rebuilds the index from the
// message chain, which every delete left whole.
void SquishMessageBase::deleteLocked(std::int32_t msgId) {
  ensureIndexUnderLock();
  if (!indexValid_) {
    fail(squish_status::kNoIndexTable);
    return;
  }
  const std::uint32_t n = entriesInUse();
  std::uint32_t i = 0;
  for (std::uint32_t k = 1; k <= n && i == 0; ++k) {
    if (index_[k - 1].msgId == msgId) i = k;
  }
  if (i == 0) return;
  const std::int32_t offset = index_[i - 1].frameOffset;
  // Under Full durability the entries move at the unlock, once the frames'
  // new links are on the disk.
  const bool defer = lockCount_ > 1 || lockFull_;
  const bool owed = indexOwedFrom_ >= 0;  // the entry past the count is there already

  // Everything the relinking depends on is read and checked before the first
  // write, so a failing disk or a damaged chain leaves the base as it was.
  SquishFrameHeader h;
  SquishFrameHeader prev;
  SquishFrameHeader next;
  SquishFrameHeader lastFree;
  if (!readFrameHeaderAt(h, offset)) return;
  const bool chainOk = h.frameType != kSquishFrameFree &&
                       (h.prevFrame == 0) == (base_.firstFrame == offset) &&
                       (h.nextFrame == 0) == (base_.lastFrame == offset);
  if (!chainOk) {
    fail(squish_status::kDamagedFrame);
    return;
  }
  // A failed read has its code in status already; links that disagree are damage.
  if (h.prevFrame != 0) {
    if (!readFrameHeaderAt(prev, h.prevFrame)) return;
    if (prev.nextFrame != offset) return fail(squish_status::kDamagedFrame);
  }
  if (h.nextFrame != 0) {
    if (!readFrameHeaderAt(next, h.nextFrame)) return;
    if (next.prevFrame != offset) return fail(squish_status::kDamagedFrame);
  }
  const bool freeEmpty = base_.firstFreeFrame == 0 || base_.lastFreeFrame == 0;
  if (!freeEmpty) {
    if (base_.lastFreeFrame == offset) return fail(squish_status::kDamagedFrame);
    if (!readFrameHeaderAt(lastFree, base_.lastFreeFrame)) return;
    if (lastFree.frameType != kSquishFrameFree) return fail(squish_status::kDamagedFrame);
  }

  SquishBaseHeader after = base_;
  if (h.prevFrame == 0) after.firstFrame = h.nextFrame;
  if (h.nextFrame == 0) after.lastFrame = h.prevFrame;
  SquishFrameHeader freed = h;
  freed.frameType = kSquishFrameFree;
  freed.nextFrame = 0;
  if (freeEmpty) {
    after.firstFreeFrame = offset;
    freed.prevFrame = 0;
  } else {
    freed.prevFrame = base_.lastFreeFrame;
  }
  after.lastFreeFrame = offset;
  after.messageCount -= 1;
  after.highMessage = squishWrapAdd(base_.highMessage, -1);

  UndoLog undo;
  const SquishBaseHeader old = base_;
  bool shifted = false;
  auto undoAll = [&]() {
    const std::uint32_t failed = failures_;
    rollBack(undo);
    if (shifted) (void)writeIndexEntries(i - 1, index_.data() + (i - 1), n - i + 1);
    base_ = old;
    // As in a save: the entry past the count stays unless all was put back.
    if (failures_ == failed && !owed) (void)cutIndexFile(n);
  };

  if (!owed && !writeIndexEntries(n, &index_[i - 1], 1)) return undoAll();
  if (h.prevFrame != 0) {
    SquishFrameHeader p = prev;
    p.nextFrame = h.nextFrame;
    if (!writeFrameLogged(undo, h.prevFrame, prev, p)) return undoAll();
  }
  SquishFrameHeader q = next;
  if (h.nextFrame != 0) {
    q.prevFrame = h.prevFrame;
    if (!writeFrameLogged(undo, h.nextFrame, next, q)) return undoAll();
  }
  if (!freeEmpty) {
    SquishFrameHeader l = lastFree;
    l.nextFrame = offset;
    if (!writeFrameLogged(undo, base_.lastFreeFrame, lastFree, l)) return undoAll();
  }
  if (!writeFrameLogged(undo, offset, h, freed)) return undoAll();
  shifted = !defer && !owed && i < n;
  if (shifted && !writeIndexEntries(i - 1, index_.data() + i, n - i)) return undoAll();
  base_ = after;
  if (!commitBaseHeader()) {
    base_ = old;
    (void)commitBaseHeader();
    return undoAll();
  }
  // Deleted. A cut that fails leaves entries past the count, which the next
  // lock cuts; it is no failure of the delete.
  if (defer || owed) {
    const std::int64_t from = i - 1;
    indexOwedFrom_ = owed ? std::min(indexOwedFrom_, from) : from;
  } else if (indexOpen_ && seekFile(indexFile_, n - 1)) {
    (void)truncateFile(indexFile_);
  }

  index_.erase(index_.begin() + (i - 1));
  stampIndex();
  if (deferring()) freedInGroup_.insert(offset);
  rememberFreeFrame(offset, h.frameLength);
  // The cached last frame follows what was written over it.
  if (after.lastFrame != old.lastFrame) {
    lastFrame_ = prev;
    lastFrame_.nextFrame = 0;
    lastFrameKnown_ = after.lastFrame != 0;
  } else if (h.nextFrame == old.lastFrame) {
    lastFrame_ = q;
  }
  if (currentIndex_ > entriesInUse() + 1) currentIndex_ = entriesInUse() + 1;
}

void SquishMessageBase::enforceMessageLimit() {
  beginStatus();
  applyMessageLimit();
}

void SquishMessageBase::applyMessageLimit() {
  if (base_.maxMessages <= 0 || base_.maxMessages <= base_.protectedCount) return;
  if (!takeLock()) return;
  if (freshUnderLock_ && base_.messageCount > base_.maxMessages) {
    ensureIndexUnderLock();
    if (!indexValid_) {
      fail(squish_status::kNoIndexTable);
    } else {
      const std::uint32_t keep =
          base_.protectedCount > 0 ? static_cast<std::uint32_t>(base_.protectedCount) : 0;
      while (base_.messageCount > base_.maxMessages && keep + 1 <= entriesInUse()) {
        const std::int32_t count = base_.messageCount;
        removeById(index_[keep].msgId);
        if (base_.messageCount >= count) break;  // a damaged frame: stop rather than loop
      }
    }
  }
  (void)releaseLock();
}

}  // namespace zeltrak

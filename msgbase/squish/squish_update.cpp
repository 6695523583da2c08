// Changing stored messages: header rewrites, deletion and the message limit.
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
  if (!writeFrameHeader(currentFrameOffset_) || !writeMsgHeader(currentFrameOffset_)) return;
  index_[k - 1].nameHash = isReceived() ? 0 : hashName(textFromField(msgHeader_.toName.data(), 35));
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

void SquishMessageBase::deleteLocked(std::int32_t msgId) {
  if (!index_) {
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

  h.frameType = kSquishFrameFree;
  if (!unlinkFrame(h)) return;
  if (h.prevFrame == 0) base_.firstFrame = h.nextFrame;
  if (h.nextFrame == 0) base_.lastFrame = h.prevFrame;

  if (freeEmpty) {
    base_.firstFreeFrame = offset;
    base_.lastFreeFrame = offset;
    h.prevFrame = 0;
    h.nextFrame = 0;
  } else {
    h.nextFrame = 0;
    h.prevFrame = base_.lastFreeFrame;
    lastFree.nextFrame = offset;
    (void)writeFrameHeaderAt(lastFree, base_.lastFreeFrame);
    base_.lastFreeFrame = offset;
  }
  (void)writeFrameHeaderAt(h, offset);
  rememberFreeFrame(offset, h.frameLength);

  base_.messageCount -= 1;
  base_.highMessage = squishWrapAdd(base_.highMessage, -1);
  for (std::uint32_t k = i; k < n; ++k) index_[k - 1] = index_[k];
  if (currentIndex_ > entriesInUse() + 1) currentIndex_ = entriesInUse() + 1;
}

void SquishMessageBase::enforceMessageLimit() {
  beginStatus();
  applyMessageLimit();
}

void SquishMessageBase::applyMessageLimit() {
  if (!takeLock()) return;
  if (freshUnderLock_) {
    if (!index_) {
      fail(squish_status::kNoIndexTable);
    } else if (base_.maxMessages > 0 && base_.maxMessages > base_.protectedCount) {
      const std::uint32_t keep = base_.protectedCount > 0 ? base_.protectedCount : 0;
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

// Composing a new message in memory and storing it under the lock.
#include <algorithm>
#include <cstring>
#include <limits>

#include "../../support/datetime.h"
#include "squish.h"
#include "squish_frames.h"

namespace zeltrak {

void SquishMessageBase::startNewMessage() {
  msgHeader_ = SquishMessageHeader{};
  frameHeader_ = SquishFrameHeader{};
  composeLen_ = 0;
  dateText_.clear();
  timeText_.clear();
}

void SquishMessageBase::setDestAddr(const FidoAddress& addr) {
  msgHeader_.destAddr = addr;
}
void SquishMessageBase::setOrigAddr(const FidoAddress& addr) {
  msgHeader_.origAddr = addr;
}
void SquishMessageBase::setFromName(const Text& name) {
  textToField(name, 35, msgHeader_.fromName.data());
}
void SquishMessageBase::setToName(const Text& name) {
  textToField(name, 35, msgHeader_.toName.data());
}
void SquishMessageBase::setSubject(const Text& subject) {
  textToField(subject, 72, msgHeader_.subject.data());
}
void SquishMessageBase::setReplyTo(std::int32_t msgNum) {
  msgHeader_.replyTo = msgNum;
}
void SquishMessageBase::setSeeAlso(std::int32_t msgNum) {
  msgHeader_.replyLinks[0] = msgNum;
}
void SquishMessageBase::setDateText(const Text& date) {
  dateText_ = date.substr(0, 8);
}
void SquishMessageBase::setTimeText(const Text& time) {
  timeText_ = time.substr(0, 8);
}

void SquishMessageBase::setAttributeBits(bool on, std::uint32_t mask) {
  if (on) {
    msgHeader_.attributes |= mask;
  } else {
    msgHeader_.attributes &= ~mask;
  }
}

void SquishMessageBase::setLocal(bool on) {
  setAttributeBits(on, squish_attr::kLocal);
}
void SquishMessageBase::setReceived(bool on) {
  setAttributeBits(on, squish_attr::kReceived);
}
void SquishMessageBase::setPrivate(bool on) {
  setAttributeBits(on, squish_attr::kPrivate);
}
void SquishMessageBase::setCrash(bool on) {
  setAttributeBits(on, squish_attr::kCrash);
}
void SquishMessageBase::setKillSent(bool on) {
  setAttributeBits(on, squish_attr::kKillSent);
}
void SquishMessageBase::setSent(bool on) {
  setAttributeBits(on, squish_attr::kSent);
}
void SquishMessageBase::setFileAttach(bool on) {
  setAttributeBits(on, squish_attr::kFileAttach);
}
void SquishMessageBase::setReceiptRequest(bool on) {
  setAttributeBits(on, squish_attr::kReceiptRequest);
}
void SquishMessageBase::setAuditRequest(bool on) {
  setAttributeBits(on, squish_attr::kAuditRequest);
}
void SquishMessageBase::setReturnReceipt(bool on) {
  setAttributeBits(on, squish_attr::kReturnReceipt);
}
void SquishMessageBase::setFileRequest(bool on) {
  setAttributeBits(on, squish_attr::kFileRequest);
}
void SquishMessageBase::setExportPending(bool on) {
  setAttributeBits(!on, squish_attr::kScanned);
}
void SquishMessageBase::setMailType(MsgKind /*kind*/) {}

void SquishMessageBase::writeChar(char ch) {
  // Text past the limit is cut without notice: what readers of the format expect.
  if (composeLen_ < kTextBufferSize) composeBuf_[composeLen_++] = static_cast<std::uint8_t>(ch);
}

void SquishMessageBase::writeBytes(std::string_view bytes) {
  const std::size_t n = std::min(bytes.size(), kTextBufferSize - composeLen_);
  std::memcpy(composeBuf_.data() + composeLen_, bytes.data(), n);
  composeLen_ += static_cast<std::uint32_t>(n);
}

std::uint32_t SquishMessageBase::hashName(const Text& name) {
  return squishHashName(name.view());
}

bool SquishMessageBase::writeMsgText(std::int32_t frameOffset) {
  if (!plausibleOffset(frameOffset)) {
    fail(squish_status::kDamagedFrame);
    return false;
  }
  return writeData(std::int64_t{frameOffset} + frameHeaderSize_ +
                       static_cast<std::int64_t>(kSquishMsgHeaderSize),
                   composeBuf_.data(), composeLen_);
}

MsgBaseStatus SquishMessageBase::saveMessage() {
  writeChar('\0');

  DateTime when = dateTimeOfTexts(dateText_, timeText_);
  const Text& tt = timeText_;
  const Text stamp = formatDateTime(when, "DD NNN YY  ") + tt.substr(0, 5) + ":00";
  textToField(stamp, kSquishDateTextSize, msgHeader_.dateTimeText.data());
  msgHeader_.dateWritten = storedDateOfPacked(packDateTime(when));
  msgHeader_.dateArrived = storedDateOfPacked(nowPacked());

  beginStatus();
  if (!takeLock()) return lastStatus();
  MsgBaseStatus result = storeMessage();
  // A failed write-back loses the message; a failed release of the byte does
  // not (the byte goes with the descriptor at close anyway), and saying so
  // would make a caller post the message twice.
  const std::uint32_t before = failures_;
  (void)releaseLock();
  if (result == 0 && failures_ != before) result = lastStatus();
  return result;
}

bool SquishMessageBase::writeFrameLogged(UndoLog& undo, std::int32_t offset,
                                         const SquishFrameHeader& before,
                                         const SquishFrameHeader& after) {
  undo.emplace_back(offset, before);
  return writeFrameHeaderAt(after, offset);
}

void SquishMessageBase::rollBack(const UndoLog& undo) {
  for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
    (void)writeFrameHeaderAt(it->second, it->first);
  }
  freeListBuilt_ = false;  // the table may name frames as they were before
}

bool SquishMessageBase::commitBaseHeader() {
  if (deferring()) return true;  // written by the unlock, after what it names
  const std::uint32_t before = failures_;
  writeBaseHeader();
  return failures_ == before;
}

// The order of a save's writes, so that a process stopped after any one of
// them leaves a base every reader reads consistently, and the next writer's
// lock can tell and mend what was left (recoverUnderLock):
//   1. the new index entry, past the counted ones: nothing counts it yet, and
//      its presence tells the next writer that a change was cut short;
//   2. a reused frame is taken out of the free chain;
//   3. the whole frame (header, message header, text) in one write;
//   4. the last message frame is linked to it;
//   5. the base header with the raised counters: the message is stored.
// A failure before 5 puts back what was changed and cuts what was added.
MsgBaseStatus SquishMessageBase::storeMessage() {
  auto failedCode = [&]() -> MsgBaseStatus {
    return lastStatus() != 0 ? lastStatus() : dos::kWriteFault;
  };
  if (!freshUnderLock_) return failedCode();
  // The new entry goes after the others: they must be where they belong first
  // (under Full durability the unlock puts them there, before the base header).
  if (!lockFull_ && !settleIndex()) return failedCode();
  // An entry below the count on the disk waits for the unlock: the table
  // must hold every entry then.
  if (lockFull_ && base_.messageCount < committedRecords_) ensureIndexUnderLock();
  // A count below 0, or a next number no walk from 1 reaches (0, or past
  // the largest), is damage a save would only add to. The largest itself
  // would leave the stored next number past it.
  if (base_.messageCount < 0 || base_.nextMsgId <= 0 ||
      base_.nextMsgId == std::numeric_limits<std::int32_t>::max()) {
    fail(squish_status::kDamagedFrame);
    return squish_status::kDamagedFrame;
  }
  const std::int32_t needed = static_cast<std::int32_t>(composeLen_ + kSquishMsgHeaderSize);
  const std::int32_t lastOffset = base_.lastFrame;
  if (lastOffset != 0 && !lastFrameKnown_) {
    fail(squish_status::kDamagedFrame);
    return squish_status::kDamagedFrame;
  }

  Reuse reuse;
  if (!chooseFrame(needed, reuse)) return failedCode();
  const bool fresh = reuse.offset == 0;
  const std::int32_t offset = fresh ? base_.endOfData : reuse.offset;
  // A free-chain end at or past endOfData names where the new frame would go.
  const auto freeNamesEnd = [&](std::int32_t link) { return link != 0 && link >= offset; };
  if (fresh && (!plausibleOffset(offset) ||
                std::int64_t{offset} + frameHeaderSize_ + needed >
                    std::numeric_limits<std::int32_t>::max() ||
                freeNamesEnd(base_.firstFreeFrame) || freeNamesEnd(base_.lastFreeFrame))) {
    fail(squish_status::kDamagedFrame);
    return squish_status::kDamagedFrame;
  }

  SquishFrameHeader h;
  h.frameId = kSquishFrameId;
  h.prevFrame = lastOffset;
  h.nextFrame = 0;
  h.frameLength = fresh ? needed : reuse.frame.frameLength;
  h.messageLength = needed;
  h.controlLength = 0;
  h.frameType = kSquishFrameMessage;
  frameHeader_ = h;

  const std::int32_t count = base_.messageCount;
  SquishIndexEntry entry;
  entry.frameOffset = offset;
  entry.msgId = base_.nextMsgId;
  entry.nameHash = hashName(textFromField(msgHeader_.toName.data(), 35));

  SquishBaseHeader next = base_;
  if (lastOffset == 0) next.firstFrame = offset;
  next.lastFrame = offset;
  if (fresh) next.endOfData = offset + frameHeaderSize_ + needed;
  if (!fresh && reuse.frame.prevFrame == 0) next.firstFreeFrame = reuse.frame.nextFrame;
  if (!fresh && reuse.frame.nextFrame == 0) next.lastFreeFrame = reuse.frame.prevFrame;
  next.messageCount = count + 1;
  next.highMessage = next.messageCount;
  next.nextMsgId = squishWrapAdd(base_.nextMsgId, 1);

  // Under Full durability an entry that would land below the count on the
  // disk (after deletes under this lock) waits for the unlock.
  const bool entryNow = !lockFull_ || count >= committedRecords_;
  // The index known before, our own entry added after it, is known after.
  const bool knewIndex = entryNow && knownRecords_ == count;
  UndoLog undo;
  const SquishBaseHeader old = base_;
  auto undoAll = [&]() {
    const std::uint32_t failed = failures_;
    rollBack(undo);
    if (!fresh) undoUnlinkFree(reuse);
    base_ = old;
    // The entry past the count goes last, and only when all else was put back:
    // while it stays, the next writer's lock knows to mend what is left.
    if (failures_ == failed) {
      if (fresh) (void)cutDataFile(old.endOfData);
      if (entryNow) (void)cutIndexFile(count);
    }
    return failedCode();
  };

  if (entryNow && !writeIndexEntries(count, &entry, 1)) return undoAll();
  if (!entryNow) {
    indexOwedFrom_ = indexOwedFrom_ < 0 ? count : std::min<std::int64_t>(indexOwedFrom_, count);
  }
  if (!fresh && !writeUnlinkFree(reuse)) return undoAll();
  std::vector<std::uint8_t> frame(std::size_t{frameHeaderSize_} + kSquishMsgHeaderSize +
                                  composeLen_);
  encodeFrameHeader(h, frame.data());
  encodeMsgHeader(msgHeader_, frame.data() + frameHeaderSize_);
  std::memcpy(frame.data() + frameHeaderSize_ + kSquishMsgHeaderSize, composeBuf_.data(),
              composeLen_);
  if (!fresh && deferring()) {
    // The free frame's body now, its header (which makes it a message) with
    // the links, at the unlock.
    if (!writeData(std::int64_t{offset} + frameHeaderSize_, frame.data() + frameHeaderSize_,
                   frame.size() - frameHeaderSize_) ||
        !writeFrameLogged(undo, offset, reuse.frame, h)) {
      return undoAll();
    }
  } else {
    if (!fresh) undo.emplace_back(offset, reuse.frame);
    if (!writeData(offset, frame.data(), frame.size())) return undoAll();
  }
  if (lastOffset != 0) {
    SquishFrameHeader linked = lastFrame_;
    linked.nextFrame = offset;
    if (!writeFrameLogged(undo, lastOffset, lastFrame_, linked)) return undoAll();
  }
  base_ = next;
  if (!commitBaseHeader()) {
    // The header may be half written: put the old one back as well.
    base_ = old;
    (void)commitBaseHeader();
    return undoAll();
  }

  // Stored. The table follows when it mirrored the disk before this save.
  const bool synced = indexValid_ && entriesInUse() == static_cast<std::uint32_t>(count) &&
                      indexStamp_.nextMsgId == old.nextMsgId;
  if (synced) {
    index_.push_back(entry);
    stampIndex();
  } else {
    indexValid_ = false;
  }
  lastFrame_ = h;
  lastFrameKnown_ = true;
  if (knewIndex) {
    knownRecords_ = next.messageCount;
    knownLast_ = entry;
  }
  applyMessageLimit();
  currentIndex_ = static_cast<std::uint32_t>(std::max<std::int32_t>(base_.messageCount, 0));
  return 0;
}

}  // namespace zeltrak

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
  return writeData(std::int64_t{frameOffset} + frameHeaderSize_ + kSquishMsgHeaderSize,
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

MsgBaseStatus SquishMessageBase::storeMessage() {
  const std::uint32_t before = failures_;
  auto failedCode = [&]() -> MsgBaseStatus {
    return lastStatus() != 0 ? lastStatus() : dos::kWriteFault;
  };
  if (!freshUnderLock_) return failedCode();
  if (base_.messageCount < 0) {
    fail(squish_status::kDamagedFrame);
    return squish_status::kDamagedFrame;
  }
  if (!ensureIndexRoom()) {
    if (!index_) {
      fail(squish_status::kNoIndexTable);
      return squish_status::kNoIndexTable;
    }
    return failures_ != before ? failedCode() : squish_status::kNoIndexTable;
  }

  const std::int32_t needed = static_cast<std::int32_t>(composeLen_ + kSquishMsgHeaderSize);

  // Read the last message frame before anything is written: a link computed
  // from a header that could not be read must never reach the disk.
  SquishFrameHeader last;
  const std::int32_t lastOffset = base_.lastFrame;
  if (lastOffset != 0 && !readFrameHeaderAt(last, lastOffset)) return failedCode();
  // A last frame that is free would hang the message on the free chain.
  if (lastOffset != 0 && last.frameType == kSquishFrameFree) {
    fail(squish_status::kDamagedFrame);
    return squish_status::kDamagedFrame;
  }

  std::int32_t size = needed;
  std::int32_t offset = 0;
  if (!takeFreeFrame(size, offset)) return failedCode();
  const bool fresh = size == 0;
  if (fresh) {
    if (!plausibleOffset(offset) || std::int64_t{offset} + frameHeaderSize_ + needed >
                                        std::numeric_limits<std::int32_t>::max()) {
      fail(squish_status::kDamagedFrame);
      return squish_status::kDamagedFrame;
    }
  }

  SquishFrameHeader h;
  h.frameId = kSquishFrameId;
  h.prevFrame = lastOffset;
  h.nextFrame = 0;
  h.frameLength = fresh ? needed : size;
  h.messageLength = needed;
  h.controlLength = 0;
  h.frameType = kSquishFrameMessage;
  frameHeader_ = h;

  // The frame is complete before the chain points at it.
  if (!writeFrameHeaderAt(h, offset) || !writeMsgHeader(offset) || !writeMsgText(offset)) {
    return failedCode();
  }
  if (lastOffset != 0) {
    last.nextFrame = offset;
    if (!writeFrameHeaderAt(last, lastOffset)) return failedCode();
  } else {
    base_.firstFrame = offset;
  }
  base_.lastFrame = offset;
  if (fresh) base_.endOfData = offset + frameHeaderSize_ + needed;

  base_.messageCount += 1;
  SquishIndexEntry& e = index_[base_.messageCount - 1];
  e.frameOffset = offset;
  e.msgId = base_.nextMsgId;
  e.nameHash = hashName(textFromField(msgHeader_.toName.data(), 35));
  base_.nextMsgId = squishWrapAdd(base_.nextMsgId, 1);
  base_.highMessage = base_.messageCount;

  applyMessageLimit();
  currentIndex_ = entriesInUse();
  return 0;
}

}  // namespace zeltrak

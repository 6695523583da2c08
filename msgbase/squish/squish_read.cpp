// Reading: moving through the index, loading a message's headers and text,
// and the text window that the shared line reader works over.
#include <algorithm>
#include <cstring>
#include <limits>

#include "../../support/datetime.h"
#include "squish.h"

namespace zeltrak {

// --- Navigation ---

std::int32_t SquishMessageBase::getMsgNum() {
  return currentInRange() ? index_[currentIndex_ - 1].msgId : -1;
}
std::int32_t SquishMessageBase::getCurrentMsgNum() {
  return getMsgNum();
}
void SquishMessageBase::setCurrentMsgNum(std::int32_t msgNum) {
  seekFirst(msgNum);
}

void SquishMessageBase::seekFirst(std::int32_t msgNum) {
  beginStatus();
  currentIndex_ = 1;
  refreshIndex();
  while (currentIndex_ <= entriesInUse() && index_[currentIndex_ - 1].msgId < msgNum) seekNext();
}

void SquishMessageBase::seekNext() {
  if (currentIndex_ < std::numeric_limits<std::uint32_t>::max()) currentIndex_ += 1;
}

void SquishMessageBase::seekPrior() {
  currentIndex_ = currentIndex_ <= 1 ? 0 : currentIndex_ - 1;
}

bool SquishMessageBase::seekFound() {
  return getMsgNum() >= 0;
}

void SquishMessageBase::seekAddressedFirst(const Text& name, const Text& alias) {
  beginStatus();
  currentIndex_ = 0;
  refreshIndex();
  searchName_ = upperCaseText(name);
  searchAlias_ = upperCaseText(alias);
  searchNameHash_ = hashName(name);
  searchAliasHash_ = hashName(alias);
  findAddressed();
}

void SquishMessageBase::seekAddressedNext() {
  beginStatus();
  findAddressed();
}

void SquishMessageBase::findAddressed() {
  bool found = false;
  seekNext();
  while (currentIndex_ <= tableSize() && !found) {
    while (currentIndex_ <= entriesInUse()) {
      const std::uint32_t h = index_[currentIndex_ - 1].nameHash;
      if (h == searchNameHash_ || h == searchAliasHash_) break;
      currentIndex_ += 1;
    }
    if (currentIndex_ > entriesInUse()) break;
    loadHeader();
    const Text to = upperCaseText(getToName());
    if (!isReceived() && (to == searchName_.text() || to == searchAlias_.text())) {
      found = true;
    } else {
      currentIndex_ += 1;
    }
  }
}

bool SquishMessageBase::addressedFound() {
  return currentInRange();
}

std::int32_t SquishMessageBase::getHighMsgNum() {
  return squishWrapAdd(base_.nextMsgId, -1);
}
std::uint16_t SquishMessageBase::getSubArea() {
  return 0;
}
std::int32_t SquishMessageBase::getMsgOrdinal() {
  return static_cast<std::int32_t>(currentIndex_);
}
void SquishMessageBase::readHeader() {
  beginStatus();
  loadHeader();
}

void SquishMessageBase::loadHeader() {
  loadCurrent();
  const MsgBaseStatus code = lastStatus();
  if (headerLoaded_ || !currentInRange() || lockCount_ > 0 ||
      (code != squish_status::kDamagedFrame && code != squish_status::kShortRead)) {
    return;
  }
  // An entry naming no frame a reader can trust: it stays a failed read, and
  // the next step goes on by the message chain, to the message after the one
  // before it.
  noteDamage();
  if (fromChain_) return;
  const std::int32_t after = currentIndex_ >= 2 ? index_[currentIndex_ - 2].msgId : 0;
  tableFromChain();
  std::uint32_t k = 0;
  while (k < entriesInUse() && index_[k].msgId <= after) ++k;
  currentIndex_ = k;
}

void SquishMessageBase::loadCurrent() {
  headerLoaded_ = false;
  aheadAt_ = -1;
  currentFrameOffset_ = getCurrentFrameOffset();
  currentMsgId_ = currentInRange() ? index_[currentIndex_ - 1].msgId : -1;
  frameHeader_ = SquishFrameHeader{};
  msgHeader_ = SquishMessageHeader{};
  if (!currentInRange()) return;
  if (frameHeaderSize_ != kSquishFrameHeaderSize) {
    if (!readFrameHeader(currentFrameOffset_)) return;
    headerLoaded_ = readMsgHeader(currentFrameOffset_);
    return;
  }
  // Both headers and the start of the text in one read: most messages of a
  // walk cost one call.
  if (!plausibleOffset(currentFrameOffset_)) return fail(squish_status::kDamagedFrame);
  constexpr std::size_t kHeaders = kSquishFrameHeaderSize + kSquishMsgHeaderSize;
  std::size_t got = 0;
  if (!readData(currentFrameOffset_, aheadBuf_.data(), kAheadSize, true, &got)) return;
  if (got < kSquishFrameHeaderSize) return fail(squish_status::kShortRead);
  // Under our own lock a header may still be waiting for the unlock.
  if (auto it = pendingFrames_.find(currentFrameOffset_); it != pendingFrames_.end()) {
    encodeFrameHeader(it->second, aheadBuf_.data());
  }
  const SquishFrameHeader f = decodeFrameHeader(aheadBuf_.data());
  if (f.frameId != kSquishFrameId) return fail(squish_status::kDamagedFrame);
  frameHeader_ = f;
  if (got < kHeaders) return fail(squish_status::kShortRead);
  msgHeader_ = decodeMsgHeader(aheadBuf_.data() + kSquishFrameHeaderSize);
  aheadAt_ = currentFrameOffset_;
  aheadLen_ = got;
  headerLoaded_ = true;
}

std::int64_t SquishMessageBase::storedLocation() {
  return headerLoaded_ ? currentFrameOffset_ : -1;
}

void SquishMessageBase::rewindText() {
  beginStatus();
  readMsgText(currentFrameOffset_);
}

void SquishMessageBase::readMsgText(std::int32_t frameOffset) {
  textEnd_ = false;
  lineOpen_ = false;
  readBuf_.clear();
  readStop_ = 0;
  readPos_ = 1;
  // What the header read took ahead serves once, and only for its own frame.
  const bool ahead = aheadAt_ == frameOffset && aheadAt_ >= 0;
  aheadAt_ = -1;
  // A damaged messageLength never reads past the frame nor the file, and is
  // damage met. There is no limit beside them: another program's text of any
  // length is read whole.
  const SquishFrameHeader& f = frameHeader_;
  constexpr auto kHeader = static_cast<std::int32_t>(kSquishMsgHeaderSize);
  const auto endUnknown = [&](bool textPastFile) {
    return squishFrameEndUnknown(f, frameOffset, frameHeaderSize_, base_.endOfData, textPastFile,
                                 frameOffset == base_.lastFrame);
  };
  bool textPastFile = false;
  if (endUnknown(false)) noteDamage();
  // A frame length too short for the message header itself is the one
  // damaged, and the message's own length stands (a repair gives the frame
  // back the bytes up to the next frame).
  std::int64_t len = std::int64_t{f.messageLength} - kHeader;
  if (f.frameLength >= kHeader) {
    len = std::min<std::int64_t>(len, std::int64_t{f.frameLength} - kHeader);
  }
  if (len <= 0 || !plausibleOffset(frameOffset)) return;
  const std::size_t skip = std::size_t{frameHeaderSize_} + kSquishMsgHeaderSize;
  std::size_t have = 0;  // bytes of the text area already in aheadBuf_
  if (ahead && aheadLen_ > skip) {
    have = static_cast<std::size_t>(
        std::min<std::int64_t>(len, static_cast<std::int64_t>(aheadLen_ - skip)));
  }
  // The text ends at its first NUL: what lies past it is never read.
  const std::size_t control =
      static_cast<std::size_t>(std::clamp<std::int64_t>(std::int64_t{f.controlLength}, 0, len));
  const auto endsIn = [control](const std::uint8_t* text, std::size_t from, std::size_t to) {
    from = std::max(from, control);
    return from < to && std::memchr(text + from, 0, to - from) != nullptr;
  };
  const bool endedAhead = endsIn(aheadBuf_.data() + skip, 0, have);
  if (static_cast<std::int64_t>(have) < len) {
    // The read ahead ended with the file, or the file's size tells where it ends.
    std::int64_t room = static_cast<std::int64_t>(have);
    std::int64_t dataSize = 0;
    if (!(ahead && aheadLen_ < kAheadSize) && fileSize(dataFile_, dataSize)) {
      room = dataSize - std::int64_t{frameOffset} - static_cast<std::int64_t>(skip);
    }
    if (room < len) {
      noteDamage();
      len = std::max<std::int64_t>(room, static_cast<std::int64_t>(have));
      textPastFile = true;
    }
  }
  if (endedAhead) len = static_cast<std::int64_t>(have);
  const std::uint8_t* raw = aheadBuf_.data() + skip;
  std::size_t got = have;
  if (static_cast<std::int64_t>(have) < len) {
    // In pieces, so that a damaged length asks for no more memory than the file holds.
    rawText_.assign(raw, raw + have);
    constexpr std::size_t kPiece = 64 * 1024;
    const std::int64_t from = std::int64_t{frameOffset} + static_cast<std::int64_t>(skip);
    while (static_cast<std::int64_t>(got) < len) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(
          len - static_cast<std::int64_t>(got), static_cast<std::int64_t>(kPiece)));
      rawText_.resize(got + want);
      std::size_t n = 0;
      if (!readData(from + static_cast<std::int64_t>(got), rawText_.data() + got, want, true, &n)) {
        n = 0;
      }
      const bool ended = endsIn(rawText_.data(), got, got + n);
      got += n;
      if (n < want || ended) break;
    }
    raw = rawText_.data();
  }
  // Where the frame's end is unknown, the text stops where the next frame
  // begins, as a repair will end the frame there.
  if (endUnknown(textPastFile)) got = squishFrameIdAt({raw, got});
  const std::size_t controlGot = std::min(control, got);
  // The control information (MSGID, REPLY, PID, INTL...) is shown as the
  // ^A control lines it stands for, before the text.
  if (controlGot > 0) {
    appendControlLines(std::string_view(reinterpret_cast<const char*>(raw), controlGot), readBuf_);
  }
  const std::size_t textStart = readBuf_.size();
  readBuf_.insert(readBuf_.end(), raw + controlGot, raw + got);
  // The text ends at its first NUL; positions count from 1.
  const void* nul = readBuf_.size() > textStart
                        ? std::memchr(readBuf_.data() + textStart, 0, readBuf_.size() - textStart)
                        : nullptr;
  readStop_ = static_cast<std::uint32_t>(
      nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - readBuf_.data())
          : readBuf_.size());
}

void SquishMessageBase::resetTextPosition() {
  readPos_ = 0;
}

char SquishMessageBase::readChar() {
  if (readPos_ >= 1 && readPos_ <= readStop_) return static_cast<char>(readBuf_[readPos_++ - 1]);
  textEnd_ = true;
  return '\0';
}

bool SquishMessageBase::endOfText() {
  return textEnd_;
}

Text SquishMessageBase::readTextLine(std::uint16_t maxLen) {
  Text line = readLine(maxLen);
  while (!line.empty() && line[0] == text_bytes::kKludge && !endOfText()) {
    Text next = readLine(maxLen);
    // The end is met only by reading past it, as an empty read: that is no
    // line, and the last control line stays the answer.
    if (next.empty() && endOfText()) break;
    line = next;
  }
  return line;
}

std::string_view SquishMessageBase::textAhead() {
  if (readPos_ < 1 || readPos_ > readStop_) return {};
  return {reinterpret_cast<const char*>(readBuf_.data()) + readPos_ - 1,
          std::size_t{readStop_} - readPos_ + 1};
}

void SquishMessageBase::skipText(std::size_t n) {
  readPos_ += static_cast<std::uint32_t>(n);
}

std::int32_t SquishMessageBase::getTextPosition() {
  return static_cast<std::int32_t>(readPos_);
}

void SquishMessageBase::setTextPosition(std::int32_t pos) {
  // Positions stay within the text read: one past its end is the end.
  const std::int64_t end = std::int64_t{readStop_} + 1;
  readPos_ = static_cast<std::uint32_t>(std::clamp<std::int64_t>(pos, 0, end));
}

Text SquishMessageBase::getFromName() {
  return textFromField(msgHeader_.fromName.data(), 35);
}
Text SquishMessageBase::getToName() {
  return textFromField(msgHeader_.toName.data(), 35);
}
Text SquishMessageBase::getSubject() {
  return textFromField(msgHeader_.subject.data(), 72);
}
Text SquishMessageBase::getDateText() {
  return dateTextOf(packedOfStoredDate(msgHeader_.dateWritten));
}
Text SquishMessageBase::getTimeText() {
  return timeTextOf(packedOfStoredDate(msgHeader_.dateWritten));
}
std::int32_t SquishMessageBase::getReplyTo() {
  return msgHeader_.replyTo;
}
std::int32_t SquishMessageBase::getSeeAlso() {
  return msgHeader_.replyLinks[0];
}
void SquishMessageBase::getOrigAddr(FidoAddress& addr) {
  addr = msgHeader_.origAddr;
}
void SquishMessageBase::getDestAddr(FidoAddress& addr) {
  addr = msgHeader_.destAddr;
}

bool SquishMessageBase::isLocal() {
  return (msgHeader_.attributes & squish_attr::kLocal) != 0;
}
bool SquishMessageBase::isCrash() {
  return (msgHeader_.attributes & squish_attr::kCrash) != 0;
}
bool SquishMessageBase::isKillSent() {
  return (msgHeader_.attributes & squish_attr::kKillSent) != 0;
}
bool SquishMessageBase::isSent() {
  return (msgHeader_.attributes & squish_attr::kSent) != 0;
}
bool SquishMessageBase::isFileAttach() {
  return (msgHeader_.attributes & squish_attr::kFileAttach) != 0;
}
bool SquishMessageBase::isReceiptRequest() {
  return (msgHeader_.attributes & squish_attr::kReceiptRequest) != 0;
}
bool SquishMessageBase::isAuditRequest() {
  return (msgHeader_.attributes & squish_attr::kAuditRequest) != 0;
}
bool SquishMessageBase::isReturnReceipt() {
  return (msgHeader_.attributes & squish_attr::kReturnReceipt) != 0;
}
bool SquishMessageBase::isFileRequest() {
  return (msgHeader_.attributes & squish_attr::kFileRequest) != 0;
}
bool SquishMessageBase::isReceived() {
  return (msgHeader_.attributes & squish_attr::kReceived) != 0;
}
bool SquishMessageBase::isPrivate() {
  return (msgHeader_.attributes & squish_attr::kPrivate) != 0;
}
bool SquishMessageBase::isDeleted() {
  return false;
}
bool SquishMessageBase::isExportPending() {
  return (msgHeader_.attributes & squish_attr::kScanned) == 0;
}

}  // namespace zeltrak

// Finding the board's messages, loading the current one and reading its text.
#include <algorithm>

#include "hudson.h"

namespace zeltrak {

namespace {

MsgBaseStatus failCode() {
  return lastFileErrorOr(dos::kFileNotOpen);
}

}  // namespace

void HudsonMessageBase::setCurrentMsgNum(std::int32_t msgNum) {
  current_ = static_cast<std::uint16_t>(msgNum);
}
std::int32_t HudsonMessageBase::getCurrentMsgNum() {
  return current_;
}

bool HudsonMessageBase::readHeaderAt(std::uint16_t record) {
  origPoint_ = 0;
  destPoint_ = 0;
  if (noteStatus(seekRecord(record)) != 0) return false;
  std::uint8_t buf[kHudsonHeaderSize];
  std::size_t got = 0;
  if (!readRecords(hdrFile_, buf, 1, got)) {
    noteStatus(failCode());
    return false;
  }
  if (got != 1) {
    noteStatus(msgbase_status::kNoMessage);
    return false;
  }
  header_ = decodeHudsonHeader(buf);
  loadedRecord_ = record;
  // A read message answers for itself: whether the tosser still has to send it.
  exportPending_ = (header_.msgAttr & (hudson_attr::kEchoPending | hudson_attr::kNetPending)) != 0;
  return true;
}

// A header that disagrees with its index entry (number, board, deletion) is
// damage a reader meets; the message is read under its entry's number, the
// one the walks order it by.
void HudsonMessageBase::judgeAgainstIndex() {
  HudsonIndexEntry e = foundEntry_;
  if (!walkFound_ || foundRecord_ != current_) {
    std::uint8_t buf[kHudsonIndexSize];
    std::size_t got = 0;
    if (!seekFile(idxFile_, current_) || !readRecords(idxFile_, buf, 1, got) || got != 1) return;
    e = decodeHudsonIndexEntry(buf);
  }
  const bool idxDeleted = e.msgNum == kHudsonDeletedNum;
  const bool hdrDeleted = (header_.msgAttr & hudson_attr::kDeleted) != 0;
  if (idxDeleted != hdrDeleted || e.board != header_.board ||
      (!idxDeleted && e.msgNum != header_.msgNum)) {
    noteDamage();
  }
  if (!idxDeleted) header_.msgNum = e.msgNum;
}

void HudsonMessageBase::readHeader() {
  beginStatus();
  if (readHeaderAt(current_)) {
    judgeAgainstIndex();
  } else if (walkFound_ && foundRecord_ == current_ &&
             lastStatus() == msgbase_status::kNoMessage) {
    noteDamage();  // an index entry with no header beside it
  }
}

void HudsonMessageBase::rewindText() {
  beginStatus();
  lineOpen_ = false;
  // Only what was really read counts as text: a textStart or textRecords past
  // the end of the file must not show a previous message's text. A text
  // longer than Zeltrak writes is read whole, within what the file holds.
  std::size_t n = header_.textRecords;
  if (n > kTextRecords) {
    std::int64_t records = 0;
    n = fileSize(txtFile_, records)
            ? static_cast<std::size_t>(std::clamp<std::int64_t>(records - header_.textStart, 0,
                                                                 static_cast<std::int64_t>(n)))
            : kTextRecords;
  }
  if (readText_.size() < n * kHudsonTextRecordSize) readText_.resize(n * kHudsonTextRecordSize);
  textLoaded_ = 0;
  std::size_t got = 0;
  if (n > 0 && seekFile(txtFile_, header_.textStart) &&
      readRecords(txtFile_, readText_.data(), n, got)) {
    textLoaded_ = std::min(got, n);
  } else if (n > 0) {
    noteStatus(failCode());
  }
  readRecord_ = 1;
  readPos_ = 1;
  endOfText_ = false;
  if (loadedRecord_ < 0 || header_.textRecords == 0) return;
  // A text running past MSGTXT.BBS, or over the last one read.
  const std::int64_t start = header_.textStart;
  const std::int64_t end = start + header_.textRecords;
  if (textLoaded_ < header_.textRecords) noteDamage();
  if ((header_.msgAttr & hudson_attr::kDeleted) != 0) return;
  if (lastTextRecord_ >= 0 && lastTextRecord_ != loadedRecord_ && start < lastTextEnd_ &&
      lastTextStart_ < end) {
    noteDamage();
  }
  lastTextRecord_ = loadedRecord_;
  lastTextStart_ = start;
  lastTextEnd_ = end;
}

std::size_t HudsonMessageBase::loadedTextRecords() const {
  return std::min<std::size_t>(textLoaded_, header_.textRecords);
}

char HudsonMessageBase::readChar() {
  normaliseHudsonText(readText_.data(), loadedTextRecords(), readRecord_, readPos_);
  char c = '\0';
  if (positionValid(readRecord_)) {
    c = static_cast<char>(readRecordAt(readRecord_)[readPos_]);
  } else {
    endOfText_ = true;
  }
  ++readPos_;
  return c;
}

bool HudsonMessageBase::endOfText() {
  return endOfText_;
}

std::string_view HudsonMessageBase::textAhead() {
  normaliseHudsonText(readText_.data(), loadedTextRecords(), readRecord_, readPos_);
  if (!positionValid(readRecord_)) return {};
  const std::uint8_t* rec = readRecordAt(readRecord_);
  return {reinterpret_cast<const char*>(rec + readPos_),
          static_cast<std::size_t>(rec[0] - readPos_ + 1)};
}

// Within the record textAhead showed. A line read that takes the last
// character knows the text has ended, so that a text of nothing but control
// lines gives its last one; readChar alone still learns it by reading past.
void HudsonMessageBase::skipText(std::size_t n) {
  readPos_ = static_cast<std::uint16_t>(readPos_ + n);
  std::uint16_t r = readRecord_;
  std::uint16_t p = readPos_;
  normaliseHudsonText(readText_.data(), loadedTextRecords(), r, p);
  if (!positionValid(r)) endOfText_ = true;
}

std::int32_t HudsonMessageBase::getTextPosition() {
  return hudsonTextPosition(readRecord_, readPos_);
}

void HudsonMessageBase::setTextPosition(std::int32_t pos) {
  readRecord_ = highWord(static_cast<std::uint32_t>(pos));
  readPos_ = lowWord(static_cast<std::uint32_t>(pos));
  // Back to where text is left: the end is no longer met.
  std::uint16_t r = readRecord_;
  std::uint16_t p = readPos_;
  normaliseHudsonText(readText_.data(), loadedTextRecords(), r, p);
  if (positionValid(r)) endOfText_ = false;
}

void HudsonMessageBase::loadIndexWindow(std::size_t n) {
  indexCount_ = 0;
  if (n == 0) return;
  std::size_t got = 0;
  if (seekFile(idxFile_, indexFirst_) && readRecords(idxFile_, indexWindow_.data(), n, got)) {
    indexCount_ = static_cast<int>(std::min(got, n));
  } else {
    noteStatus(failCode());  // taken as the end of the index
  }
}

HudsonIndexEntry HudsonMessageBase::indexAt(int cursor) const {
  return decodeHudsonIndexEntry(
      &indexWindow_[static_cast<std::size_t>(cursor - 1) * kHudsonIndexSize]);
}

void HudsonMessageBase::seekFirst(std::int32_t msgNum) {
  beginStatus();
  indexFirst_ = 0;
  indexCount_ = 0;
  indexCursor_ = 0;
  notFound_ = false;
  walkFound_ = false;
  loadIndexWindow(kIndexWindow);
  // 0 (and below) finds the first message; beyond 65535 nothing can be found.
  lastFound_ = std::clamp<std::int32_t>(msgNum, 0, 0x10000) - 1;
  seekNext();
}

void HudsonMessageBase::seekNext() {
  beginStatus();
  notFound_ = false;
  for (;;) {
    ++indexCursor_;
    if (indexCursor_ > indexCount_) {
      indexFirst_ += static_cast<std::uint32_t>(indexCount_);
      loadIndexWindow(kIndexWindow);
      indexCursor_ = 1;
    }
    if (indexCount_ == 0) {
      notFound_ = true;
      // Past the end: a step back must find the last message, not the one before.
      lastFound_ = 0x10000;
      break;
    }
    const HudsonIndexEntry e = indexAt(indexCursor_);
    if (e.msgNum != kHudsonDeletedNum && e.board == areaBoard_) {
      if (e.msgNum > lastFound_) {
        lastFound_ = e.msgNum;
        foundEntry_ = e;
        break;
      }
      if (walkFound_) noteDamage();  // out of order: no walk reaches it
    }
  }
  current_ = static_cast<std::uint16_t>(static_cast<std::int64_t>(indexFirst_) + indexCursor_ - 1);
  noteFound();
}

void HudsonMessageBase::seekPrior() {
  beginStatus();
  notFound_ = false;
  for (;;) {
    --indexCursor_;
    if (indexCursor_ < 1) {
      if (indexFirst_ == 0) notFound_ = true;
      const std::uint32_t n = std::min<std::uint32_t>(indexFirst_, kIndexWindow);
      indexFirst_ -= n;
      loadIndexWindow(n);
      indexCursor_ = indexCount_;
    }
    if (notFound_) {
      lastFound_ = -1;  // before the start: a step on must find the first message
      break;
    }
    if (indexCursor_ >= 1 && indexCursor_ <= indexCount_) {
      const HudsonIndexEntry e = indexAt(indexCursor_);
      if (e.msgNum != kHudsonDeletedNum && e.board == areaBoard_) {
        if (e.msgNum < lastFound_) {
          lastFound_ = e.msgNum;
          foundEntry_ = e;
          break;
        }
        if (walkFound_) noteDamage();
      }
    }
  }
  current_ = static_cast<std::uint16_t>(static_cast<std::int64_t>(indexFirst_) + indexCursor_ - 1);
  noteFound();
}

void HudsonMessageBase::noteFound() {
  walkFound_ = !notFound_;
  foundRecord_ = notFound_ ? -1 : current_;
}

bool HudsonMessageBase::seekFound() {
  return !notFound_;
}

std::int32_t HudsonMessageBase::seekLast() {
  beginStatus();
  // Back from the end of the index rather than from highMsgNum: the info
  // buffer is as old as the last open or lock, and others may have saved since.
  std::int64_t records = 0;
  indexFirst_ = fileSize(idxFile_, records) ? static_cast<std::uint32_t>(records) : 0;
  indexCount_ = 0;
  indexCursor_ = 1;
  lastFound_ = 0x10000;
  walkFound_ = false;
  seekPrior();
  return notFound_ ? 0 : lastFound_;
}

void HudsonMessageBase::seekAddressedFirst(const Text& name, const Text& alias) {
  beginStatus();
  searchFirst_ = 0;
  searchCount_ = 0;
  searchCursor_ = 1;
  searchFound_ = false;
  searchName_ = trimChar(upperCaseText(name), ' ');
  searchName_.cut(kHudsonNameMax);
  searchAlias_ = trimChar(upperCaseText(alias), ' ');
  searchAlias_.cut(kHudsonNameMax);
  seekAddressedNext();
}

void HudsonMessageBase::seekAddressedNext() {
  beginStatus();
  ++searchCursor_;
  searchFound_ = false;
  for (;;) {
    if (searchCursor_ > searchCount_) {
      searchFirst_ += static_cast<std::uint32_t>(searchCount_);
      searchCursor_ = 1;
      searchCount_ = 0;
      std::size_t got = 0;
      if (seekFile(toIdxFile_, searchFirst_) &&
          readRecords(toIdxFile_, searchWindow_.data(), kSearchWindow, got)) {
        searchCount_ = static_cast<int>(std::min(got, kSearchWindow));
      } else {
        noteStatus(failCode());
      }
    }
    if (searchCount_ == 0) return;
    const Text entry = upperCaseText(decodeHudsonRecipient(
        &searchWindow_[static_cast<std::size_t>(searchCursor_ - 1) * kHudsonRecipientSize]));
    if (entry == searchName_ || entry == searchAlias_) {
      const auto record =
          static_cast<std::uint16_t>(static_cast<std::int64_t>(searchFirst_) + searchCursor_ - 1);
      current_ = record;
      // A header that cannot be read is no find: its buffer would be another message's.
      if (readHeaderAt(record) && !isReceived()) {
        searchFound_ = true;
        return;
      }
    }
    ++searchCursor_;
  }
}

bool HudsonMessageBase::addressedFound() {
  return searchFound_;
}

// --- Getters of the header buffer ---

Text HudsonMessageBase::getFromName() {
  return header_.fromName;
}
Text HudsonMessageBase::getToName() {
  return header_.toName;
}
Text HudsonMessageBase::getSubject() {
  return header_.subject;
}
std::uint16_t HudsonMessageBase::getCost() {
  return header_.cost;
}
Text HudsonMessageBase::getDateText() {
  return header_.postDate;
}
Text HudsonMessageBase::getTimeText() {
  return header_.postTime;
}
std::int32_t HudsonMessageBase::getReplyTo() {
  return header_.replyTo;
}
std::int32_t HudsonMessageBase::getSeeAlso() {
  return header_.seeAlso;
}
std::int32_t HudsonMessageBase::getMsgNum() {
  return header_.msgNum;
}
void HudsonMessageBase::getOrigAddr(FidoAddress& addr) {
  addr = FidoAddress{header_.origZone, header_.origNet, header_.origNode, origPoint_};
}
void HudsonMessageBase::getDestAddr(FidoAddress& addr) {
  addr = FidoAddress{header_.destZone, header_.destNet, header_.destNode, destPoint_};
}
bool HudsonMessageBase::isLocal() {
  return header_.msgAttr & hudson_attr::kLocal;
}
bool HudsonMessageBase::isCrash() {
  return header_.netAttr & hudson_net_attr::kCrash;
}
bool HudsonMessageBase::isKillSent() {
  return header_.netAttr & hudson_net_attr::kKillSent;
}
bool HudsonMessageBase::isSent() {
  return header_.netAttr & hudson_net_attr::kSent;
}
bool HudsonMessageBase::isFileAttach() {
  return header_.netAttr & hudson_net_attr::kFileAttach;
}
bool HudsonMessageBase::isReceiptRequest() {
  return header_.netAttr & hudson_net_attr::kReceiptRequest;
}
bool HudsonMessageBase::isAuditRequest() {
  return header_.netAttr & hudson_net_attr::kAuditRequest;
}
bool HudsonMessageBase::isReturnReceipt() {
  return header_.netAttr & hudson_net_attr::kReturnReceipt;
}
bool HudsonMessageBase::isFileRequest() {
  return header_.netAttr & hudson_net_attr::kFileRequest;
}
bool HudsonMessageBase::isReceived() {
  return header_.msgAttr & hudson_attr::kReceived;
}
bool HudsonMessageBase::isPrivate() {
  return header_.msgAttr & hudson_attr::kPrivate;
}
bool HudsonMessageBase::isDeleted() {
  return header_.msgAttr & hudson_attr::kDeleted;
}
bool HudsonMessageBase::isExportPending() {
  return exportPending_;
}
std::uint16_t HudsonMessageBase::getSubArea() {
  return header_.board;
}


}  // namespace zeltrak

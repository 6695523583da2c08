// Composing a new message and storing it.
#include <algorithm>
#include <cstring>
#include <limits>

#include "../../support/datetime.h"
#include "jam.h"

namespace zeltrak {

using text_bytes::kCr;
using text_bytes::kLf;

void JamMessageBase::startNewMessage() {
  discardOverflow();
  overflowFailed_ = false;
  overflowStatus_ = 0;
  composeLen_ = 0;
  overflowed_ = 0;
  textWindowCount_ = 0;

  header_ = JamMessageHeader{};
  headerArea_.assign(kJamMessageHeaderSize + kSubfieldArea, 0);
  subfieldBytes_ = 0;
  header_.msgIdCrc = kJamNoCrc;
  header_.replyCrc = kJamNoCrc;
  header_.passwordCrc = kJamNoCrc;
  loadedMsg_ = -1;
  loadedOffset_ = -1;

  toName_.clear();
  fromName_.clear();
  subject_.clear();
  origAddr_ = FidoAddress{};
  destAddr_ = FidoAddress{};
  const PackedDateTime now = nowPacked();
  if (!textsOfNow_.known || textsOfNow_.time != now) {
    textsOfNow_ = {true, now, dateTextOf(now), timeTextOf(now)};
  }
  dateText_ = textsOfNow_.date;
  timeText_ = textsOfNow_.clock;
}

void JamMessageBase::setDestAddr(const FidoAddress& addr) {
  destAddr_ = addr;
}
void JamMessageBase::setOrigAddr(const FidoAddress& addr) {
  origAddr_ = addr;
}
void JamMessageBase::setFromName(const Text& name) {
  fromName_ = name;
}
void JamMessageBase::setToName(const Text& name) {
  toName_ = name;
}
void JamMessageBase::setSubject(const Text& subject) {
  subject_ = subject;
}
void JamMessageBase::setCost(std::uint16_t cost) {
  header_.cost = cost;
}
void JamMessageBase::setReplyTo(std::int32_t msgNum) {
  header_.replyTo = static_cast<std::uint32_t>(msgNum);
}
void JamMessageBase::setSeeAlso(std::int32_t msgNum) {
  header_.reply1st = static_cast<std::uint32_t>(msgNum);
}
void JamMessageBase::setNextReply(std::int32_t msgNum) {
  header_.replyNext = static_cast<std::uint32_t>(msgNum);
}
void JamMessageBase::setDateText(const Text& date) {
  dateText_ = date;
}
void JamMessageBase::setTimeText(const Text& time) {
  timeText_ = time;
}
void JamMessageBase::setMailType(MsgKind kind) {
  mailKind_ = kind;
}

void JamMessageBase::setAttribute(std::uint32_t bit, bool on) {
  if (on) {
    header_.attribute |= bit;
  } else {
    header_.attribute &= ~bit;
  }
}

void JamMessageBase::setLocal(bool on) {
  setAttribute(jamattr::kLocal, on);
}
void JamMessageBase::setReceived(bool on) {
  setAttribute(jamattr::kReceived, on);
}
void JamMessageBase::setPrivate(bool on) {
  setAttribute(jamattr::kPrivate, on);
}
void JamMessageBase::setCrash(bool on) {
  setAttribute(jamattr::kCrash, on);
}
void JamMessageBase::setKillSent(bool on) {
  setAttribute(jamattr::kKillSent, on);
}
void JamMessageBase::setSent(bool on) {
  setAttribute(jamattr::kSent, on);
}
void JamMessageBase::setFileAttach(bool on) {
  setAttribute(jamattr::kFileAttach, on);
}
void JamMessageBase::setReceiptRequest(bool on) {
  setAttribute(jamattr::kReceiptRequest, on);
}
void JamMessageBase::setAuditRequest(bool on) {
  setAttribute(jamattr::kAuditRequest, on);
}
void JamMessageBase::setReturnReceipt(bool) {}
void JamMessageBase::setFileRequest(bool on) {
  setAttribute(jamattr::kFileRequest, on);
}

// The overflow file is created exclusively (no existing name, no link) in the
// current directory: a name that is merely free when drawn could be planted
// by someone else before it is opened.
bool JamMessageBase::openOverflow() {
  const std::string cwd = platform().currentDirectory();
  const Text dir = cwd.size() < Text::kMax - 16 ? Text(cwd) : Text();
  std::uint16_t code = jam_status::kTextNotKept;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const Text name = uniqueFileName(dir);
    if (name.empty()) break;
    (void)assignFile(overflowFile_, name);
    if (createNewFile(overflowFile_, 1)) {
      overflowOpen_ = true;
      return true;
    }
    code = lastFileErrorOr(jam_status::kTextNotKept);
    if (code != dos::kFileExists) break;
  }
  overflowStatus_ = code;
  return false;
}

void JamMessageBase::discardOverflow() {
  if (!overflowOpen_) return;
  (void)closeFile(overflowFile_);
  (void)eraseFile(overflowFile_.name());
  overflowOpen_ = false;
}

// Appends to the composed text, moving a full buffer to the overflow file.
void JamMessageBase::appendComposed(const char* bytes, std::size_t n) {
  // The buffer now holds composed text, not bytes of the text file.
  textWindowCount_ = 0;
  // Nearly every append fits in the buffer: one copy.
  const std::size_t heldNow = static_cast<std::size_t>(composeLen_ - overflowed_);
  if (!overflowFailed_ && n <= kTextBufferChars - std::min(heldNow, kTextBufferChars)) {
    if (n > 0) std::memcpy(textBuffer_.data() + heldNow, bytes, n);
    composeLen_ += static_cast<std::int64_t>(n);
    return;
  }
  while (n > 0) {
    // Once text could not be kept the message is doomed; saveMessage reports it.
    if (overflowFailed_) return;
    std::int64_t held = composeLen_ - overflowed_;
    if (held >= static_cast<std::int64_t>(kTextBufferChars)) {
      // A read-only base creates nothing, not even its private overflow file.
      if (readOnly_) {
        overflowStatus_ = msgbase_status::kReadOnly;
        overflowFailed_ = true;
        return;
      }
      if (!overflowOpen_ && !openOverflow()) {
        overflowFailed_ = true;
        return;
      }
      if (!seekFile(overflowFile_, overflowed_) ||
          !writeRecords(overflowFile_, textBuffer_.data(), static_cast<std::size_t>(held))) {
        overflowStatus_ = lastFileErrorOr(dos::kWriteFault);
        overflowFailed_ = true;
        return;
      }
      overflowed_ += held;
      held = 0;
    }
    const std::size_t room = kTextBufferChars - static_cast<std::size_t>(held);
    const std::size_t take = std::min(room, n);
    std::memcpy(textBuffer_.data() + held, bytes, take);
    composeLen_ += static_cast<std::int64_t>(take);
    bytes += take;
    n -= take;
  }
}

void JamMessageBase::writeChar(char ch) {
  if (ch == kCr) {
    lineOpen_ = false;
  } else if (ch != kLf) {
    lineOpen_ = true;
  }
  appendComposed(&ch, 1);
}

void JamMessageBase::writeBytes(std::string_view bytes) {
  if (bytes.empty()) return;
  // lineOpen follows the last byte that is not a line feed, as writeChar's would.
  const std::size_t last = bytes.find_last_not_of(kLf);
  if (last != std::string_view::npos) lineOpen_ = bytes[last] != kCr;
  appendComposed(bytes.data(), bytes.size());
}

// Two kept: a netmail names both ends, and they rarely change between saves.
const Text& JamMessageBase::addressText(const FidoAddress& addr) {
  for (AddressText& a : addressTexts_) {
    if (a.known && a.addr == addr) return a.text;
  }
  addressTexts_[1] = addressTexts_[0];
  addressTexts_[0] = {true, addr, formatAddress(addr)};
  return addressTexts_[0].text;
}

void JamMessageBase::writeLine(const Text& s) {
  lineOpen_ = false;
  const std::size_t held = static_cast<std::size_t>(composeLen_ - overflowed_);
  if (overflowFailed_ || held + s.size() >= kTextBufferChars) {
    appendComposed(s.data(), s.size());
    appendComposed(&kCr, 1);
    return;
  }
  textWindowCount_ = 0;
  std::memcpy(textBuffer_.data() + held, s.data(), s.size());
  textBuffer_[held + s.size()] = static_cast<std::uint8_t>(kCr);
  composeLen_ += static_cast<std::int64_t>(s.size() + 1);
}

void JamMessageBase::addSubfield(std::uint16_t id, std::string_view value) {
  (void)appendJamSubfield(subfieldArea(), kSubfieldArea, header_.subfieldLen, id, value);
}

void JamMessageBase::writeKludge(const Text& line) {
  const auto k = jamSubfieldOfKludge(line);
  if (!k) return;
  addSubfield(k->loId, k->value.view());
  if (k->isMsgId) header_.msgIdCrc = jamTextCrc(k->value.view());
  if (k->isReply) header_.replyCrc = jamTextCrc(k->value.view());
}

std::uint16_t JamMessageBase::storeText(std::int64_t txtOffset) {
  // Saved once already: the part moved out went with the overflow file.
  if (overflowed_ > 0 && !overflowOpen_) return jam_status::kSavedAlready;
  if (!overflowOpen_) {
    if (!seekFile(textFile_, txtOffset) ||
        !writeRecords(textFile_, textBuffer_.data(), static_cast<std::size_t>(composeLen_))) {
      return lastFileErrorOr(dos::kWriteFault);
    }
    textWindowStart_ = txtOffset;
    textWindowCount_ = composeLen_;
    return 0;
  }

  std::uint16_t status = 0;
  const std::int64_t held = composeLen_ - overflowed_;
  if (!seekFile(overflowFile_, overflowed_) ||
      !writeRecords(overflowFile_, textBuffer_.data(), static_cast<std::size_t>(held)) ||
      !seekFile(overflowFile_, 0) || !seekFile(textFile_, txtOffset)) {
    status = lastFileErrorOr(dos::kWriteFault);
  }
  std::int64_t copied = 0;
  while (status == 0) {
    std::size_t got = 0;
    if (!readRecords(overflowFile_, textBuffer_.data(), textBuffer_.size(), got)) {
      status = lastFileErrorOr(dos::kReadFault);
      break;
    }
    if (got == 0) break;
    textWindowStart_ = txtOffset + copied;
    textWindowCount_ = static_cast<std::int64_t>(got);
    if (!writeRecords(textFile_, textBuffer_.data(), got)) {
      status = lastFileErrorOr(dos::kWriteFault);
      break;
    }
    copied += static_cast<std::int64_t>(got);
  }
  // Someone shortened our private file: the stored text would not match txtLen.
  if (status == 0 && copied != composeLen_) status = dos::kReadFault;
  if (status != 0) textWindowCount_ = 0;
  // The overflow file is ours alone; failing to remove it loses nothing.
  discardOverflow();
  return status;
}

MsgBaseStatus JamMessageBase::saveMessage() {
  beginStatus();
  if (readOnly_) return noteStatus(msgbase_status::kReadOnly);
  if (lineOpen_) {
    writeChar(kCr);
    writeChar(kLf);
  }
  // Text beyond the buffer that could not be kept: storing the rest as the
  // whole message would be a silent loss.
  if (overflowFailed_) {
    return noteStatus(overflowStatus_ ? overflowStatus_ : jam_status::kTextNotKept);
  }
  // A header loaded from a damaged base may claim more subfield bytes than the
  // work area holds; storing it would write bytes that are not there.
  if (header_.subfieldLen > kSubfieldArea) return noteStatus(msgbase_status::kDamaged);

  header_.signature = kJamSignature;
  header_.revision = 1;
  switch (mailKind_) {
    case MsgKind::kLocal:
      header_.attribute |= jamattr::kTypeLocal;
      break;
    case MsgKind::kEchomail:
      header_.attribute |= jamattr::kTypeEcho;
      break;
    case MsgKind::kNetmail:
      header_.attribute |= jamattr::kTypeNet;
      break;
  }
  header_.dateProcessed = static_cast<std::uint32_t>(unixFromPacked(nowPacked()));
  if (!stampOfTexts_.known || !(stampOfTexts_.date.text() == dateText_.text()) ||
      !(stampOfTexts_.clock.text() == timeText_.text())) {
    stampOfTexts_ = {true,
                     static_cast<std::uint32_t>(
                         unixFromDateTime(dateTimeOfTexts(dateText_, timeText_))),
                     dateText_, timeText_};
  }
  header_.dateWritten = stampOfTexts_.time;

  if (!lock()) return lastStatus();
  const bool outermost = lockCount_ == 1;
  const std::uint32_t subfieldsBefore = header_.subfieldLen;
  noteStatus(storeMessage());
  if (outermost) {
    // A save of its own is committed here; one under the caller's lock at
    // the caller's unlock. A commit that fails has taken the save back.
    if (full() && lastStatus() == 0 && noteStatus(commitLock()) != 0) {
      header_.subfieldLen = subfieldsBefore;
    }
    // A save that failed stored nothing; the counters the lock's recovery
    // set right go back as an unlock would write them.
    if (lastStatus() != 0 && !(baseHeader_ == baseHeaderRead_)) (void)commitLock();
    // A refused release does not undo a stored message: closing the file
    // lets the byte go.
    lockCount_ = 0;
    if (releaseRegion() && lastStatus() == 0) {
      rememberLockedState();
    } else {
      forgetLockedState();
    }
  } else {
    --lockCount_;
  }
  return lastStatus();
}

// The text, then the header that points at it, both appended and reachable
// by no one yet; then the index record that makes the message visible. With
// Full durability the record waits for the commit (jam_commit.cpp), which
// writes it once both are on the disk, and the raised counters after it;
// with None the raised counters and the record follow at once. Every state
// short of the record leaves a header no index record points at as the last
// thing in the header file, which the next writer's lock finds, cuts, and
// answers with a recount.
MsgBaseStatus JamMessageBase::storeMessage() {
  const std::uint32_t subfieldsBefore = header_.subfieldLen;
  // The header goes at the end of the file, where a block read ahead ended.
  dropHeaderBlock();

  std::int64_t textSize = 0;
  if (!fileSize(textFile_, textSize)) return lastFileErrorOr(dos::kReadFault);
  if (textBytesAtLock_ < 0) textBytesAtLock_ = textSize;
  const std::int64_t records = lockedIndexBytes_ / static_cast<std::int64_t>(kJamIndexRecordSize);
  const std::int64_t recordAt = records * static_cast<std::int64_t>(kJamIndexRecordSize);
  const std::int64_t hdrPos = lockedHeaderBytes_;
  // The offsets would not fit their fields, or the number would be one no
  // caller can name (a walk starts at 1).
  const std::int64_t number = baseMsgNum() + records;
  if (hdrPos > std::numeric_limits<std::int32_t>::max() - 0x10000 ||
      textSize > std::numeric_limits<std::uint32_t>::max() - composeLen_ || number < 1 ||
      number > std::numeric_limits<std::int32_t>::max()) {
    return msgbase_status::kDamaged;
  }
  knownRecords_ = records;
  header_.txtOffset = static_cast<std::uint32_t>(textSize);
  header_.messageNumber = static_cast<std::uint32_t>(baseMsgNum() + records);
  header_.txtLen = static_cast<std::uint32_t>(composeLen_);

  bool headerTried = false;
  textWritten_ = true;
  std::uint16_t status = storeText(textSize);

  if (status == 0) {
    if (!toName_.empty()) addSubfield(jamsub::kReceiverName, toName_.view());
    if (!fromName_.empty()) addSubfield(jamsub::kSenderName, fromName_.view());
    if (!subject_.empty()) {
      addSubfield(hasAttribute(jamattr::kFileRequest) ? jamsub::kEnclosedFreq : jamsub::kSubject,
                  subject_.view());
    }
    if (!destAddr_.isEmpty()) addSubfield(jamsub::kDAddress, addressText(destAddr_).view());
    if (!origAddr_.isEmpty()) addSubfield(jamsub::kOAddress, addressText(origAddr_).view());
    encodeJamMessageHeader(header_, headerArea_.data());
    headerTried = true;
    headersWritten_ = true;
    if (!seekFile(headerFile_, hdrPos) ||
        !writeRecords(headerFile_, headerArea_.data(),
                      kJamMessageHeaderSize + header_.subfieldLen)) {
      status = lastFileErrorOr(dos::kWriteFault);
    }
  }

  JamIndexRecord rec;
  rec.toCrc = jamTextCrc(toName_.view());
  rec.hdrOffset = static_cast<std::int32_t>(hdrPos);
  std::array<std::uint8_t, kJamIndexRecordSize> raw{};
  encodeJamIndexRecord(rec, raw.data());
  // Without durability asked for, the counters and the record go at once,
  // so that a writer stopped before its unlock leaves nothing uncounted.
  const JamBaseHeader unchanged = baseHeader_;
  bool baseHeaderTried = false;
  bool indexTried = false;
  if (status == 0 && !full()) {
    ++baseHeader_.activeMsgs;
    ++baseHeader_.modCounter;
    baseHeaderTried = true;
    status = writeBaseHeader();
    if (status == 0) {
      indexTried = true;
      if (!seekFile(indexFile_, recordAt) || !writeRecords(indexFile_, raw.data(), raw.size())) {
        status = lastFileErrorOr(dos::kWriteFault);
      }
    }
  }

  if (status != 0) {
    // Nothing of a message that is not stored may stay: a record or header
    // left behind would have the next writer share it under a second number.
    if (indexTried) cutBack(indexFile_, recordAt);
    if (baseHeaderTried) {
      baseHeader_ = unchanged;
      (void)writeBaseHeader();
    }
    baseHeader_ = unchanged;
    if (headerTried) cutBack(headerFile_, hdrPos);
    cutBack(textFile_, textSize);
    // The text buffer no longer mirrors bytes of the text file.
    textWindowCount_ = 0;
    // A retry adds the receiver, sender and subject once, not twice.
    header_.subfieldLen = subfieldsBefore;
    forgetLockedState();
    return status;
  }

  if (full()) {
    if (pendingIndex_.empty()) pendingIndexAt_ = recordAt;
    pendingIndex_.insert(pendingIndex_.end(), raw.begin(), raw.end());
    ++baseHeader_.activeMsgs;
    ++baseHeader_.modCounter;
  }

  lockedIndexBytes_ = recordAt + static_cast<std::int64_t>(kJamIndexRecordSize);
  lockedHeaderBytes_ = hdrPos + static_cast<std::int64_t>(kJamMessageHeaderSize) +
                       static_cast<std::int64_t>(header_.subfieldLen);
  knownRecords_ = records + 1;
  subfieldBytes_ = header_.subfieldLen;
  loadedMsg_ = header_.messageNumber;
  loadedOffset_ = static_cast<std::int32_t>(hdrPos);
  loadedHeader_ = header_;
  return 0;
}

void JamMessageBase::cutBack(DosFile& f, std::int64_t records) {
  // A file that has shrunk meanwhile must not be extended.
  std::int64_t now = 0;
  if (!fileSize(f, now) || now <= records) return;
  if (seekFile(f, records)) (void)truncateFile(f);
}

}  // namespace zeltrak

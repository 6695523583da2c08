// Reading stored messages: the index window, seeks and searches, headers and
// their subfields, and the text window.
#include <algorithm>
#include <cstring>
#include <limits>

#include "../../support/datetime.h"
#include "jam.h"

namespace zeltrak {

namespace {

using text_bytes::kCr;

// A window starts this far before the position asked for, so that stepping
// back a little does not reload it.
constexpr std::int64_t kIndexLookBehind = 30;
constexpr std::int64_t kTextLookBehind = 80;

// JAM stamps are unsigned: a date from 2038 on (years "38" to "79" of a date
// text) must not read back as one before 1970.
DateTime dateTimeOfStamp(std::uint32_t stamp) {
  constexpr std::uint32_t kDay = 86400;
  constexpr std::int32_t kUnixEpochDay = 2440588;
  DateTime d = dateOfDayNumber(kUnixEpochDay + static_cast<std::int32_t>(stamp / kDay));
  std::uint32_t rest = stamp % kDay;
  d.hour = static_cast<std::uint16_t>(rest / 3600);
  rest %= 3600;
  d.minute = static_cast<std::uint16_t>(rest / 60);
  d.second = static_cast<std::uint16_t>(rest % 60);
  return d;
}

// The header's date and time texts: "MM-DD-YY" and "HH:II" as formatDateTime
// makes them (the hour padded with a blank), without its general machinery,
// since a walk makes them for every message.
void putTwo(char* p, unsigned v, char pad) {
  p[0] = v >= 10 ? static_cast<char>('0' + (v / 10) % 10) : pad;
  p[1] = static_cast<char>('0' + v % 10);
}

std::string_view firstChars(std::string_view data, std::size_t n) {
  return data.substr(0, std::min(n, data.size()));
}

// The form every writer stores ("2:5020/1", "2:5020/1.3"), read without the
// general parser's text copies; false for anything else, which goes to it.
bool plainAddress(std::string_view s, FidoAddress& out) {
  constexpr char kSeparators[3] = {':', '/', '.'};
  std::uint16_t parts[4] = {};
  std::size_t i = 0;
  std::size_t k = 0;
  for (;;) {
    std::size_t digits = 0;
    std::uint32_t v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && digits < 10) {
      v = v * 10 + static_cast<std::uint32_t>(s[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 9) return false;
    parts[k] = static_cast<std::uint16_t>(v);
    if (i == s.size()) break;
    if (k == 3 || s[i] != kSeparators[k]) return false;
    ++i;
    ++k;
  }
  if (k < 2) return false;
  out = FidoAddress{parts[0], parts[1], parts[2], parts[3]};
  return true;
}

FidoAddress addressOf(std::string_view data) {
  FidoAddress a;
  if (plainAddress(data, a)) return a;
  return parseAddress(Text(firstChars(data, 128)), FidoAddress{});
}

}  // namespace

JamMessageBase::Located JamMessageBase::locate() {
  Located at;
  const std::int64_t k = currentMsg_ - baseMsgNum();
  if (k < 0) return at;  // below the first record: nothing to read
  // A save of this lock that is still to be listed: listed now, as the
  // commit would (its text and header first).
  if (!pendingIndex_.empty() && k * static_cast<std::int64_t>(kJamIndexRecordSize) >= pendingIndexAt_) {
    at.code = flushPending();
    if (at.code != 0) return at;
  }
  const auto inWindow = [&] {
    return k >= indexWindowStart_ &&
           k < indexWindowStart_ + static_cast<std::int64_t>(indexWindowCount_);
  };
  if (!inWindow()) {
    indexWindowStart_ = std::max<std::int64_t>(k - kIndexLookBehind, 0);
    indexWindowCount_ = 0;
    std::array<std::uint8_t, kIndexWindowRecords * kJamIndexRecordSize> raw{};
    std::size_t got = 0;
    if (!seekFile(indexFile_, indexWindowStart_ * static_cast<std::int64_t>(kJamIndexRecordSize)) ||
        !readRecords(indexFile_, raw.data(), raw.size(), got)) {
      at.code = lastFileErrorOr(dos::kReadFault);
      got = 0;
    }
    got /= kJamIndexRecordSize;  // a torn record at the end is no record
    for (std::size_t i = 0; i < got; ++i) {
      indexWindow_[i] = decodeJamIndexRecord(raw.data() + i * kJamIndexRecordSize);
    }
    indexWindowCount_ = got;
  }
  if (inWindow()) {
    at.atHand = true;
    at.slot = static_cast<std::size_t>(k - indexWindowStart_);
    at.record = indexWindow_[at.slot];
  }
  return at;
}

void JamMessageBase::seekFirst(std::int32_t msgNum) {
  dropHeaderBlock();
  currentMsg_ = std::max<std::int64_t>(static_cast<std::int64_t>(msgNum) - 1, baseMsgNum() - 1);
  seekNext();
}

void JamMessageBase::seekNext() {
  beginStatus();
  // Numbers below the first record hold nothing: skip them at once.
  currentMsg_ = std::max(currentMsg_, baseMsgNum() - 1);
  if (withinHigh(currentMsg_)) ++currentMsg_;
  for (;;) {
    const Located at = locate();
    noteStatus(at.code);
    if (at.present()) return;
    if (!withinHigh(currentMsg_)) return;
    ++currentMsg_;
  }
}

void JamMessageBase::seekPrior() {
  beginStatus();
  const std::int64_t base = baseMsgNum();
  // Numbers past the last record hold nothing: skip them at once.
  if (!withinHigh(currentMsg_)) currentMsg_ = std::min(currentMsg_, base + knownRecords_);
  if (currentMsg_ >= base) --currentMsg_;
  Located at = locate();
  noteStatus(at.code);
  while (currentMsg_ >= base && !at.present()) {
    --currentMsg_;
    at = locate();
    noteStatus(at.code);
  }
}

bool JamMessageBase::seekFound() {
  return currentMsg_ >= baseMsgNum() && withinHigh(currentMsg_);
}

// The shared body answers with the number of the header held, which seekLast
// does not load: it would name whatever message was read before.
std::int32_t JamMessageBase::seekLast() {
  seekFirst(getHighMsgNum());
  if (!seekFound()) seekPrior();
  return seekFound() ? static_cast<std::int32_t>(currentMsg_) : 0;
}

bool JamMessageBase::addressedFound() {
  return seekFound();
}

std::int32_t JamMessageBase::getCurrentMsgNum() {
  return getMsgNum();
}

void JamMessageBase::setCurrentMsgNum(std::int32_t msgNum) {
  dropHeaderBlock();
  currentMsg_ = msgNum;
}

std::int64_t JamMessageBase::storedLocation() {
  return loadedMsg_ >= 0 ? loadedOffset_ : -1;
}

// Puts into the work area what one read of a header's fixed part and
// subfield area at hdrOffset gives (got bytes, fewer at the end of the file),
// as far as the header's own subfields reach. A walk finds the next header
// right after the last, so those bytes come from a block read ahead: one read
// serves a run of headers. The block is dropped whenever the walk starts
// anew or the file may have changed under the lock.
std::uint16_t JamMessageBase::headerBytesAt(std::int64_t hdrOffset, std::size_t& got) {
  constexpr std::size_t kFirstRead = kJamMessageHeaderSize + kSubfieldArea;
  const std::int64_t off = hdrOffset - headerBlockStart_;
  const bool inBlock = off >= 0 && off < headerBlockBytes_;
  const auto servable = [&] {
    return inBlock && (headerBlockBytes_ - off >= static_cast<std::int64_t>(kFirstRead) ||
                       headerBlockAtEnd_);
  };
  if (!servable()) {
    // Within the block but past what it can serve: a walk going on, read ahead.
    const std::size_t want = inBlock ? kHeaderBlockSize : kFirstRead;
    if (headerBlock_.size() < want) headerBlock_.resize(want);
    dropHeaderBlock();
    std::size_t n = 0;
    if (!seekFile(headerFile_, hdrOffset) || !readRecords(headerFile_, headerBlock_.data(), want, n)) {
      return lastFileErrorOr(dos::kReadFault);
    }
    headerBlockStart_ = hdrOffset;
    headerBlockBytes_ = static_cast<std::int64_t>(n);
    headerBlockAtEnd_ = n < want;
  }
  const std::int64_t from = hdrOffset - headerBlockStart_;
  const std::uint8_t* at = headerBlock_.data() + from;
  got = static_cast<std::size_t>(std::min<std::int64_t>(headerBlockBytes_ - from,
                                                        static_cast<std::int64_t>(kFirstRead)));
  std::size_t copy = got;
  if (got >= kJamMessageHeaderSize) {
    copy = std::min<std::size_t>(got, kJamMessageHeaderSize + decodeJamMessageHeader(at).subfieldLen);
  }
  std::memcpy(headerArea_.data(), at, copy);
  return 0;
}

void JamMessageBase::dropHeaderBlock() {
  headerBlockStart_ = 0;
  headerBlockBytes_ = 0;
  headerBlockAtEnd_ = false;
}

// A record pointing at no header is damage a reader meets (kDamaged), and so
// is a header whose subfields run past the end of the file.
std::uint16_t JamMessageBase::readHeaderAt(std::int32_t hdrOffset) {
  loadedMsg_ = -1;
  subfieldBytes_ = 0;
  if (hdrOffset < static_cast<std::int32_t>(kJamBaseHeaderSize)) {
    noteDamage();
    return msgbase_status::kDamaged;
  }
  constexpr std::size_t kFirstRead = kJamMessageHeaderSize + kSubfieldArea;
  if (headerArea_.size() < kFirstRead) headerArea_.resize(kFirstRead);
  std::size_t got = 0;
  if (const std::uint16_t code = headerBytesAt(hdrOffset, got); code != 0) return code;
  // An index record pointing at or near the end of the header file, or at
  // bytes that are no header.
  const bool fixedPart = got >= kJamMessageHeaderSize;
  const JamMessageHeader h = fixedPart ? decodeJamMessageHeader(headerArea_.data()) : JamMessageHeader{};
  if (!fixedPart || h.signature != kJamSignature) {
    noteDamage();
    return msgbase_status::kDamaged;
  }
  header_ = h;
  subfieldBytes_ = got - kJamMessageHeaderSize;
  // Another program's header may carry more subfields than this program
  // composes (long SEEN-BY lists): read them too, as far as the file has them.
  constexpr std::uint32_t kSubfieldsMax = 1u << 24;
  if (h.subfieldLen > subfieldBytes_ && subfieldBytes_ == kSubfieldArea &&
      h.subfieldLen <= kSubfieldsMax) {
    headerArea_.resize(kJamMessageHeaderSize + h.subfieldLen);
    std::size_t more = 0;
    if (!seekFile(headerFile_, hdrOffset + static_cast<std::int64_t>(kFirstRead)) ||
        !readRecords(headerFile_, headerArea_.data() + kFirstRead, h.subfieldLen - kSubfieldArea,
                     more)) {
      return lastFileErrorOr(dos::kReadFault);
    }
    subfieldBytes_ += more;
  }
  if (subfieldBytes_ < h.subfieldLen) noteDamage();
  loadedMsg_ = currentMsg_;
  loadedOffset_ = hdrOffset;
  loadedHeader_ = header_;
  return 0;
}

void JamMessageBase::appendLine(std::string& lines, const JamSubfield& s) {
  appendJamSubfieldLine(s, lines);
  lines.push_back(kCr);
}

// Only subfields wholly inside the bytes actually read are used: a stored
// subfieldLen or datLen running past them ends the walk.
void JamMessageBase::walkSubfields(bool receiverOnly) {
  JamSubfieldWalk walk(subfieldArea(), std::min(subfieldBytes_, subfieldAreaSize()),
                       header_.subfieldLen);
  JamSubfield s;
  while (walk.next(s)) {
    if (receiverOnly) {
      if (s.loId == jamsub::kReceiverName) toName_ = firstChars(s.data, 65);
      continue;
    }
    switch (s.loId) {
      case jamsub::kOAddress:
        origAddr_ = addressOf(s.data);
        break;
      case jamsub::kDAddress:
        destAddr_ = addressOf(s.data);
        break;
      case jamsub::kSenderName:
        fromName_ = firstChars(s.data, 65);
        break;
      case jamsub::kReceiverName:
        toName_ = firstChars(s.data, 65);
        break;
      case jamsub::kSubject:
        subject_ = firstChars(s.data, 100);
        break;
      case jamsub::kEnclosedFile:
      case jamsub::kEnclosedFreq:
        // The subject of a file attach or request; otherwise shown by number.
        if (hasAttribute(s.loId == jamsub::kEnclosedFile ? jamattr::kFileAttach
                                                         : jamattr::kFileRequest)) {
          subject_ = firstChars(s.data, 100);
        } else {
          appendLine(headLines_, s);
        }
        break;
      default:
        appendLine(jamLinePlace(s.loId) == JamLinePlace::kTail ? tailLines_ : headLines_, s);
        break;
    }
  }
  if (walk.overran()) noteDamage();
}

void JamMessageBase::readHeader() {
  beginStatus();
  lineOpen_ = false;
  fromName_.clear();
  toName_.clear();
  subject_.clear();
  origAddr_ = FidoAddress{};
  destAddr_ = FidoAddress{};
  headLines_.clear();
  tailLines_.assign(1, kCr);
  loadedMsg_ = -1;
  if (!seekFound()) return;

  const Located at = locate();
  noteStatus(at.code);
  if (lastStatus() == 0 && !at.atHand) noteStatus(dos::kReadFault);
  if (lastStatus() == 0 && !at.record.isPresent()) noteStatus(msgbase_status::kNoMessage);
  if (lastStatus() == 0) noteStatus(readHeaderAt(at.record.hdrOffset));
  if (lastStatus() != 0) {
    // What the work area still holds belongs to another message: its text
    // and number must not pass for this one's.
    header_ = JamMessageHeader{};
    subfieldBytes_ = 0;
    return;
  }

  // A header numbered for another message, or marked deleted while its
  // record lists it: shown under its record's number, as it is.
  if (static_cast<std::int64_t>(header_.messageNumber) != currentMsg_ ||
      hasAttribute(jamattr::kDeleted)) {
    noteDamage();
  }

  const DateTime dt = dateTimeOfStamp(header_.dateWritten);
  char date[8] = {0, 0, '-', 0, 0, '-', 0, 0};
  putTwo(date, dt.month, '0');
  putTwo(date + 3, dt.day, '0');
  putTwo(date + 6, dt.year % 100u, '0');
  dateText_ = std::string_view(date, sizeof date);
  char time[5] = {0, 0, ':', 0, 0};
  putTwo(time, dt.hour, ' ');
  putTwo(time + 3, dt.minute, '0');
  timeText_ = std::string_view(time, sizeof time);
  walkSubfields(false);
}

void JamMessageBase::rewindText() {
  lineOpen_ = false;
  textEndOffset_ = static_cast<std::int64_t>(header_.txtOffset) + header_.txtLen - 1;
  tailPlaced_ = false;
  tailSkip_ = 0;
  textPos_ = !headLines_.empty() ? -static_cast<std::int64_t>(headLines_.size())
                                 : static_cast<std::int64_t>(header_.txtOffset);
}

// The lines after the text, without the CR that separates them from a text
// whose last line is already ended; nothing when there are none.
std::int64_t JamMessageBase::tailLength() {
  if (tailLines_.size() <= 1) return 0;
  return static_cast<std::int64_t>(tailLines_.size() - tailSkip_);
}

// Decides, on reaching the end of the text, whether its last line needs the
// separating CR: a text that ends with CR or LF does not.
void JamMessageBase::placeTail() {
  tailPlaced_ = true;
  tailSkip_ = 0;
  if (textEndOffset_ < static_cast<std::int64_t>(header_.txtOffset)) {
    tailSkip_ = 1;  // no text at all
    return;
  }
  const std::int64_t last = textEndOffset_;
  if (last < textWindowStart_ || last >= textWindowStart_ + textWindowCount_) {
    const std::int64_t keep = textPos_;
    textPos_ = last;
    const bool had = fillTextWindow();
    textPos_ = keep;
    if (!had) return;
  }
  const char c = static_cast<char>(textBuffer_[static_cast<std::size_t>(last - textWindowStart_)]);
  if (c == kCr || c == text_bytes::kLf) tailSkip_ = 1;
}

bool JamMessageBase::endOfText() {
  if (textPos_ < 0) return false;
  if (textPos_ < static_cast<std::int64_t>(header_.txtOffset)) return true;
  // The next byte is asked of the file here rather than when it is read, so
  // that a text the file ends before its length says ends with the last
  // byte there, as it reads once the length is mended.
  if (textPos_ <= textEndOffset_ &&
      (textPos_ < textWindowStart_ || textPos_ >= textWindowStart_ + textWindowCount_)) {
    (void)fillTextWindow();
  }
  if (textPos_ <= textEndOffset_) return false;
  return textPos_ > textEndOffset_ + tailLength();
}

// Loads the window around the reading position; false when the text file
// holds nothing there (it ends before txtLen says, and so does the text).
bool JamMessageBase::fillTextWindow() {
  textWindowStart_ = std::max<std::int64_t>(textPos_ - kTextLookBehind, 0);
  textWindowCount_ = 0;
  std::size_t got = 0;
  if (seekFile(textFile_, textWindowStart_) &&
      readRecords(textFile_, textBuffer_.data(), textBuffer_.size(), got)) {
    textWindowCount_ = static_cast<std::int64_t>(got);
  } else {
    noteStatus(lastFileErrorOr(dos::kReadFault));
  }
  if (textPos_ >= textWindowStart_ + textWindowCount_) {
    // The text runs past the end of the text file.
    if (textPos_ <= textEndOffset_) noteDamage();
    textEndOffset_ =
        std::max<std::int64_t>(textPos_ - 1, static_cast<std::int64_t>(header_.txtOffset) - 1);
    return false;
  }
  return true;
}

char JamMessageBase::readChar() {
  if (textPos_ < 0) {
    const std::int64_t len = static_cast<std::int64_t>(headLines_.size());
    // A position set from outside may lie before the rebuilt lines.
    if (textPos_ < -len) textPos_ = -len;
    if (len > 0) {
      const char ch = headLines_[static_cast<std::size_t>(len + textPos_)];
      ++textPos_;
      if (textPos_ >= 0) textPos_ = header_.txtOffset;
      return ch;
    }
    textPos_ = header_.txtOffset;
  }
  if (textPos_ > textEndOffset_) {
    if (!tailPlaced_) placeTail();
    const std::int64_t i = textPos_ - textEndOffset_ - 1;
    if (i >= tailLength()) return '\0';
    ++textPos_;
    return tailLines_[static_cast<std::size_t>(i) + tailSkip_];
  }
  if (textPos_ < textWindowStart_ || textPos_ >= textWindowStart_ + textWindowCount_) {
    // The text file ends before txtLen says: the text ends here.
    if (!fillTextWindow()) return '\0';
  }
  const char ch =
      static_cast<char>(textBuffer_[static_cast<std::size_t>(textPos_ - textWindowStart_)]);
  ++textPos_;
  return ch;
}

std::string_view JamMessageBase::textAhead() {
  if (textPos_ < 0) {
    const std::int64_t len = static_cast<std::int64_t>(headLines_.size());
    if (textPos_ < -len || len == 0) return {};
    return {headLines_.data() + (len + textPos_), static_cast<std::size_t>(-textPos_)};
  }
  if (endOfText()) return {};
  if (textPos_ > textEndOffset_) {
    if (!tailPlaced_) placeTail();
    const std::int64_t i = textPos_ - textEndOffset_ - 1;
    if (i >= tailLength()) return {};
    return std::string_view(tailLines_).substr(static_cast<std::size_t>(i) + tailSkip_);
  }
  if (textPos_ < textWindowStart_ || textPos_ >= textWindowStart_ + textWindowCount_) {
    if (!fillTextWindow()) return {};
  }
  const std::int64_t end = std::min(textWindowStart_ + textWindowCount_, textEndOffset_ + 1);
  return {reinterpret_cast<const char*>(textBuffer_.data()) + (textPos_ - textWindowStart_),
          static_cast<std::size_t>(end - textPos_)};
}

void JamMessageBase::skipText(std::size_t n) {
  if (n == 0) return;
  const bool inHead = textPos_ < 0;
  textPos_ += static_cast<std::int64_t>(n);
  if (inHead && textPos_ >= 0) textPos_ = header_.txtOffset;
}

// --- Header fields of the loaded message ---

Text JamMessageBase::getFromName() {
  return fromName_;
}
Text JamMessageBase::getToName() {
  return toName_;
}
Text JamMessageBase::getSubject() {
  return subject_;
}
std::uint16_t JamMessageBase::getCost() {
  return static_cast<std::uint16_t>(header_.cost);
}
Text JamMessageBase::getDateText() {
  return dateText_;
}
Text JamMessageBase::getTimeText() {
  return timeText_;
}
std::int32_t JamMessageBase::getReplyTo() {
  return static_cast<std::int32_t>(header_.replyTo);
}
std::int32_t JamMessageBase::getSeeAlso() {
  return static_cast<std::int32_t>(header_.reply1st);
}
std::int32_t JamMessageBase::getNextReply() {
  return static_cast<std::int32_t>(header_.replyNext);
}
// A loaded message's number is its index record's: the copy in its header
// may be damaged, and a walk or a seek goes by the record.
std::int32_t JamMessageBase::getMsgNum() {
  return static_cast<std::int32_t>(loadedMsg_ >= 0 ? loadedMsg_ : header_.messageNumber);
}
void JamMessageBase::getOrigAddr(FidoAddress& addr) {
  addr = origAddr_;
}
void JamMessageBase::getDestAddr(FidoAddress& addr) {
  addr = destAddr_;
}

bool JamMessageBase::isLocal() {
  return hasAttribute(jamattr::kLocal);
}
bool JamMessageBase::isCrash() {
  return hasAttribute(jamattr::kCrash);
}
bool JamMessageBase::isKillSent() {
  return hasAttribute(jamattr::kKillSent);
}
bool JamMessageBase::isSent() {
  return hasAttribute(jamattr::kSent);
}
bool JamMessageBase::isFileAttach() {
  return hasAttribute(jamattr::kFileAttach);
}
bool JamMessageBase::isReceiptRequest() {
  return hasAttribute(jamattr::kReceiptRequest);
}
bool JamMessageBase::isAuditRequest() {
  return hasAttribute(jamattr::kAuditRequest);
}
bool JamMessageBase::isReturnReceipt() {
  return false;
}
bool JamMessageBase::isFileRequest() {
  return hasAttribute(jamattr::kFileRequest);
}
bool JamMessageBase::isReceived() {
  return hasAttribute(jamattr::kReceived);
}
bool JamMessageBase::isPrivate() {
  return hasAttribute(jamattr::kPrivate);
}
bool JamMessageBase::isDeleted() {
  return hasAttribute(jamattr::kDeleted);
}
bool JamMessageBase::isExportPending() {
  return true;
}

std::int32_t JamMessageBase::getTextPosition() {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      textPos_, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}
void JamMessageBase::setTextPosition(std::int32_t pos) {
  textPos_ = pos;
}

// --- Searching for messages addressed to a user ---

void JamMessageBase::seekAddressedFirst(const Text& name, const Text& alias) {
  dropHeaderBlock();
  searchName_ = name;
  searchAlias_ = alias;
  searchNameCrc_ = jamTextCrc(name.view());
  searchAliasCrc_ = jamTextCrc(alias.view());
  currentMsg_ = baseMsgNum() - 1;
  seekAddressedNext();
}

void JamMessageBase::seekAddressedNext() {
  beginStatus();
  bool found = false;
  // Numbers below the first record hold nothing: start at it, as seekNext does.
  currentMsg_ = std::max(currentMsg_, baseMsgNum() - 1) + 1;
  const Text wantName = upperCaseText(searchName_);
  const Text wantAlias = upperCaseText(searchAlias_);
  while (!found && lastStatus() == 0 && withinHigh(currentMsg_)) {
    const Located at = locate();
    noteStatus(at.code);
    if (lastStatus() == 0 && at.present() &&
        (at.record.toCrc == searchNameCrc_ || at.record.toCrc == searchAliasCrc_)) {
      noteStatus(readHeaderAt(at.record.hdrOffset));
      if (lastStatus() == 0 && !hasAttribute(jamattr::kReceived)) {
        toName_.clear();
        walkSubfields(true);
        // An empty alias means none: it must not match a header whose
        // receiver subfield is missing or unreadable.
        const Text got = upperCaseText(toName_);
        found = !got.empty() && (got == wantName || got == wantAlias);
      }
    }
    // A failed read stops the search with that message current.
    if (!found && lastStatus() == 0) ++currentMsg_;
  }
}

}  // namespace zeltrak

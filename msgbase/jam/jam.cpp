#include "jam.h"

#include <algorithm>
#include <limits>
#include <string>

#include "../../support/datetime.h"
#include "../../support/le.h"

namespace zeltrak {

namespace {

constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr char kSoftCr = static_cast<char>(0x8D);
constexpr char kKludgeMark = 1;

// A window starts this far before the position asked for, so that stepping
// back a little does not reload it.
constexpr std::int64_t kIndexLookBehind = 30;
constexpr std::int64_t kTextLookBehind = 80;

constexpr std::uint16_t kSeekError = 25;

std::int32_t clampToLong(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

Text trimmedValue(const Text& v) {
  return trimChar(trimLeftChar(v, ':'), ' ');
}

std::string_view firstChars(const std::uint8_t* data, std::uint32_t datLen, std::size_t n) {
  return {reinterpret_cast<const char*>(data), std::min<std::size_t>(datLen, n)};
}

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

}  // namespace

JamMessageBase::JamMessageBase() = default;

JamMessageBase::~JamMessageBase() {
  discardOverflow();
}

Text JamMessageBase::fileName(std::string_view extension) const {
  return baseFileName(areaPath_, extension);
}

// --- The base as a whole ---

void JamMessageBase::setAreaPath(const Text& path) {
  areaPath_ = path;
}

bool JamMessageBase::exists() {
  return fileExists(fileName(".JHR"));
}

void JamMessageBase::closeOpened() {
  for (DosFile* f : {&headerFile_, &textFile_, &indexFile_}) {
    if (f->isOpen()) (void)closeFile(*f);
  }
}

MsgBaseStatus JamMessageBase::open() {
  lockCount_ = 0;
  lockHeld_ = false;
  knownRecords_ = 0;
  (void)assignFile(headerFile_, fileName(".JHR"));
  (void)assignFile(textFile_, fileName(".JDT"));
  (void)assignFile(indexFile_, fileName(".JDX"));

  MsgBaseStatus status = 0;
  fileMode = kModeReadWrite;
  if (!resetFile(headerFile_, 1)) status = lastFileError;
  if (status == 0) {
    std::array<std::uint8_t, kJamBaseHeaderSize> raw{};
    std::size_t got = 0;
    if (!seekFile(headerFile_, 0) || !readRecords(headerFile_, raw.data(), raw.size(), got)) {
      status = lastFileError;
    } else if (got < raw.size()) {
      status = dos::kReadFault;
    } else {
      baseHeader_ = decodeJamBaseHeader(raw.data());
    }
  }
  if (status == 0) {
    fileMode = kModeReadWrite;
    if (!resetFile(textFile_, 1)) status = lastFileError;
  }
  if (status == 0) {
    fileMode = kModeReadWrite;
    if (!resetFile(indexFile_, kJamIndexRecordSize)) status = lastFileError;
  }
  indexWindowStart_ = -10;
  indexWindowCount_ = 0;
  textWindowStart_ = -10;
  textWindowCount_ = 0;
  // The caller disposes of a base that failed to open without closing it.
  if (status != 0) closeOpened();
  return status;
}

MsgBaseStatus JamMessageBase::close() {
  MsgBaseStatus status = 0;
  for (DosFile* f : {&headerFile_, &textFile_, &indexFile_}) {
    if (!closeFile(*f) && status == 0) status = lastFileError;
  }
  return status;
}

MsgBaseStatus JamMessageBase::create(std::uint16_t, std::uint16_t) {
  const std::string_view path = areaPath_.view();
  const std::size_t sep = path.find_last_of("\\/");
  if (sep != std::string_view::npos) (void)ensureDirectory(Text(path.substr(0, sep + 1)));

  JamBaseHeader h;
  h.signature = kJamSignature;
  h.baseMsgNum = 1;
  h.dateCreated = static_cast<std::uint32_t>(unixFromPacked(nowPacked()));
  h.passwordCrc = kJamNoCrc;
  std::array<std::uint8_t, kJamBaseHeaderSize> raw{};
  encodeJamBaseHeader(h, raw.data());

  MsgBaseStatus status = writeFile(fileName(".JHR"), raw.data(), raw.size());
  for (const char* ext : {".JLR", ".JDT", ".JDX"}) {
    if (status == 0) status = writeFile(fileName(ext), raw.data(), 0);
  }
  return status;
}

// Open-file-description locks (in the file layer) belong to this handle, as a
// DOS lock does: closing another descriptor of the file never drops it.
bool JamMessageBase::lock() {
  if (lockCount_ == 0) {
    std::uint16_t code = lockRegionWait(headerFile_, kJamLockOffset, kJamLockLength);
    if (code == 0) {
      std::array<std::uint8_t, kJamBaseHeaderSize> raw{};
      std::size_t got = 0;
      if (!seekFile(headerFile_, 0) || !readRecords(headerFile_, raw.data(), raw.size(), got)) {
        code = lastFileError;
      } else if (got < raw.size()) {
        code = dos::kReadFault;
      }
      if (code == 0) {
        baseHeader_ = decodeJamBaseHeader(raw.data());
        // Records read before the lock may have changed since.
        indexWindowCount_ = 0;
      } else {
        (void)unlockRegion(headerFile_, kJamLockOffset, kJamLockLength);
      }
    }
    lockHeld_ = code == 0;
  }
  ++lockCount_;
  return lockHeld_;
}

bool JamMessageBase::unlock() {
  unlockStatus_ = 0;
  if (lockCount_ > 0) --lockCount_;
  if (lockCount_ > 0) return true;
  if (!lockHeld_) return false;

  const std::uint16_t writeCode = writeBaseHeader();
  // Released also when the write failed: holding it would stall every writer.
  const bool released = releaseRegion();
  unlockStatus_ = writeCode;
  return writeCode == 0 && released;
}

std::uint16_t JamMessageBase::writeBaseHeader() {
  std::array<std::uint8_t, kJamBaseHeaderSize> raw{};
  encodeJamBaseHeader(baseHeader_, raw.data());
  if (!seekFile(headerFile_, 0) || !writeRecords(headerFile_, raw.data(), raw.size())) {
    return lastFileError ? lastFileError : dos::kWriteFault;
  }
  return 0;
}

bool JamMessageBase::releaseRegion() {
  const std::uint16_t code = unlockRegion(headerFile_, kJamLockOffset, kJamLockLength);
  lockHeld_ = false;
  return code == 0;
}

std::int64_t JamMessageBase::highMsgNum() {
  std::int64_t records = 0;
  if (!fileSize(indexFile_, records)) records = 0;
  knownRecords_ = records;
  return baseMsgNum() + records - 1;
}

// Index records are only ever appended, so a number below the record count
// last seen needs no new look at the file; only the end of the walk does.
bool JamMessageBase::withinHigh(std::int64_t msgNum) {
  if (msgNum - baseMsgNum() < knownRecords_) return true;
  return msgNum <= highMsgNum();
}

std::int32_t JamMessageBase::getHighMsgNum() {
  return clampToLong(highMsgNum());
}

std::int32_t JamMessageBase::countActive() {
  return static_cast<std::int32_t>(baseHeader_.activeMsgs);
}

std::uint16_t JamMessageBase::getSubArea() {
  return 0;
}

// --- Last-read pointers ---

std::int32_t JamMessageBase::findLastRead(DosFile& f, std::int32_t user) {
  constexpr std::size_t kBlock = 100;
  std::array<std::uint8_t, kBlock * kJamLastReadRecordSize> buf{};
  std::int32_t result = -1;
  if (!seekFile(f, 0)) return result;
  for (;;) {
    std::int64_t p = 0;
    std::size_t got = 0;
    if (!filePos(f, p) || !readRecords(f, buf.data(), kBlock, got) || got == 0) break;
    bool found = false;
    for (std::size_t i = 0; i < got; ++i) {
      const JamLastReadRecord r = decodeJamLastReadRecord(buf.data() + i * kJamLastReadRecordSize);
      if (r.userId == static_cast<std::uint32_t>(user)) {
        found = true;
        result = clampToLong(p + static_cast<std::int64_t>(i));
      }
    }
    if (found) break;
  }
  return result;
}

std::int32_t JamMessageBase::getLastRead(std::int32_t user) {
  DosFile f;
  (void)assignFile(f, fileName(".JLR"));
  fileMode = kModeReadWrite;
  const bool opened = resetFile(f, kJamLastReadRecordSize);
  lastStatus_ = lastFileError;
  const std::int32_t k = findLastRead(f, user);
  std::int32_t result = 0;
  if (k != -1 && opened) {
    std::array<std::uint8_t, kJamLastReadRecordSize> raw{};
    std::size_t got = 0;
    const bool ok = seekFile(f, k) && readRecords(f, raw.data(), 1, got);
    lastStatus_ = lastFileError;
    if (ok && got == 1)
      result = static_cast<std::int32_t>(decodeJamLastReadRecord(raw.data()).highReadMsg);
  }
  (void)closeFile(f);
  lastStatus_ = lastFileError;
  return result;
}

void JamMessageBase::setLastRead(std::int32_t user, std::int32_t msgNum) {
  DosFile f;
  (void)assignFile(f, fileName(".JLR"));
  fileMode = kModeReadWrite;
  const bool opened = resetFile(f, kJamLastReadRecordSize);
  lastStatus_ = lastFileError;
  if (!opened) {
    // A missing last-read file is not made here; create makes an empty one.
    (void)closeFile(f);
    lastStatus_ = lastFileError;
    return;
  }
  const std::int32_t k = findLastRead(f, user);
  JamLastReadRecord rec;
  rec.userCrc = static_cast<std::uint32_t>(user);
  rec.userId = static_cast<std::uint32_t>(user);
  std::array<std::uint8_t, kJamLastReadRecordSize> raw{};
  if (k != -1) {
    std::size_t got = 0;
    if (seekFile(f, k) && readRecords(f, raw.data(), 1, got)) {
      if (got == 1) rec = decodeJamLastReadRecord(raw.data());
      lastStatus_ = lastFileError;
      if (!seekFile(f, k)) lastStatus_ = lastFileError;
    } else {
      lastStatus_ = lastFileError;
    }
  } else {
    std::int64_t end = 0;
    if (!fileSize(f, end) || !seekFile(f, end)) {
      lastStatus_ = lastFileError;
    } else {
      lastStatus_ = 0;
    }
  }
  rec.lastReadMsg = static_cast<std::uint32_t>(msgNum);
  rec.highReadMsg = static_cast<std::uint32_t>(msgNum);
  if (lastStatus_ == 0) {
    encodeJamLastReadRecord(rec, raw.data());
    (void)writeRecords(f, raw.data(), 1);
    lastStatus_ = lastFileError;
  }
  (void)closeFile(f);
  lastStatus_ = lastFileError;
}

// --- Composing a new message ---

void JamMessageBase::startNewMessage() {
  discardOverflow();
  overflowFailed_ = false;
  overflowStatus_ = 0;
  composeLen_ = 0;
  overflowed_ = 0;

  header_ = JamMessageHeader{};
  subfields_.fill(0);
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
  dateText_ = dateTextOf(now);
  timeText_ = timeTextOf(now);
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

void JamMessageBase::writeText(const Text& s) {
  for (char c : s.view()) writeChar(c);
}

void JamMessageBase::writeLine(const Text& s) {
  writeText(s);
  writeChar(kCr);
}

// The overflow file is created exclusively (no existing name, no link) in the
// current directory: a name that is merely free when drawn could be planted
// by someone else before it is opened.
bool JamMessageBase::openOverflow() {
  const std::string cwd = platform().currentDirectory();
  const Text dir = cwd.size() < Text::kMax - 16 ? Text(cwd) : Text();
  std::uint16_t code = dos::kAccessDenied;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const Text name = uniqueFileName(dir);
    if (name.empty()) break;
    (void)assignFile(overflowFile_, name);
    if (createNewFile(overflowFile_, 1)) {
      overflowOpen_ = true;
      return true;
    }
    code = lastFileError;
    if (code != dos::kFileExists) break;
  }
  overflowStatus_ = code ? code : dos::kAccessDenied;
  lastStatus_ = overflowStatus_;
  return false;
}

void JamMessageBase::discardOverflow() {
  if (!overflowOpen_) return;
  (void)closeFile(overflowFile_);
  (void)eraseFile(overflowFile_.name());
  overflowOpen_ = false;
}

void JamMessageBase::writeChar(char ch) {
  if (ch == kCr) {
    lineOpen_ = false;
  } else if (ch != kLf) {
    lineOpen_ = true;
  }
  // The buffer now holds composed text, not bytes of the text file.
  textWindowCount_ = 0;
  // Once text could not be kept the message is doomed; saveMessage reports it.
  if (overflowFailed_) return;

  const std::int64_t held = composeLen_ - overflowed_;
  if (held >= static_cast<std::int64_t>(kTextBufferChars)) {
    if (!overflowOpen_ && !openOverflow()) {
      overflowFailed_ = true;
      return;
    }
    if (!seekFile(overflowFile_, overflowed_) ||
        !writeRecords(overflowFile_, textBuffer_.data(), static_cast<std::size_t>(held))) {
      overflowStatus_ = lastFileError ? lastFileError : dos::kWriteFault;
      lastStatus_ = overflowStatus_;
      overflowFailed_ = true;
      return;
    }
    lastStatus_ = 0;
    overflowed_ += held;
  }
  textBuffer_[static_cast<std::size_t>(composeLen_ - overflowed_)] = static_cast<std::uint8_t>(ch);
  ++composeLen_;
}

void JamMessageBase::addSubfield(std::uint16_t id, std::string_view value) {
  const std::size_t used = header_.subfieldLen;
  if (used + kJamSubfieldHeaderSize + value.size() >= kSubfieldArea) return;
  JamSubfieldHeader sh;
  sh.loId = id;
  sh.datLen = static_cast<std::uint32_t>(value.size());
  encodeJamSubfieldHeader(sh, subfields_.data() + used);
  std::copy(value.begin(), value.end(), subfields_.begin() + used + kJamSubfieldHeaderSize);
  header_.subfieldLen = static_cast<std::uint32_t>(used + kJamSubfieldHeaderSize + value.size());
}

void JamMessageBase::writeKludge(const Text& line) {
  const Text s = line[0] == kKludgeMark ? line.substr(1) : line;
  const std::string_view v = s.view();
  if (v.starts_with("PID")) {
    Text value = trimmedValue(s.substr(3));
    value.cut(40);
    addSubfield(jamsub::kPid, value);
  } else if (v.starts_with("MSGID")) {
    Text value = trimmedValue(s.substr(5));
    value.cut(100);
    addSubfield(jamsub::kMsgId, value);
    header_.msgIdCrc = jamTextCrc(value);
  } else if (v.starts_with("INTL") || v.starts_with("TOPT") || v.starts_with("FMPT")) {
    // Zone and point travel in the address subfields.
  } else if (v.starts_with("REPLY")) {
    Text value = trimmedValue(s.substr(7));
    value.cut(100);
    addSubfield(jamsub::kReplyId, value);
    header_.replyCrc = jamTextCrc(value);
  } else if (v.starts_with("PATH")) {
    addSubfield(jamsub::kPath2D, trimmedValue(s.substr(4)));
  } else {
    addSubfield(jamsub::kFtsKludge, trimChar(s, ' '));
  }
}

std::uint16_t JamMessageBase::storeText() {
  const std::int64_t txtOffset = header_.txtOffset;
  // Saved once already: the part moved out went with the overflow file.
  if (overflowed_ > 0 && !overflowOpen_) return dos::kFileNotOpen;
  if (!overflowOpen_) {
    if (!seekFile(textFile_, txtOffset) ||
        !writeRecords(textFile_, textBuffer_.data(), static_cast<std::size_t>(composeLen_))) {
      return lastFileError;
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
    status = lastFileError;
  }
  std::int64_t copied = 0;
  while (status == 0) {
    std::size_t got = 0;
    if (!readRecords(overflowFile_, textBuffer_.data(), textBuffer_.size(), got)) {
      status = lastFileError;
      break;
    }
    if (got == 0) break;
    std::int64_t at = 0;
    (void)filePos(textFile_, at);
    textWindowStart_ = at;
    textWindowCount_ = static_cast<std::int64_t>(got);
    if (!writeRecords(textFile_, textBuffer_.data(), got)) {
      status = lastFileError;
      break;
    }
    copied += static_cast<std::int64_t>(got);
  }
  // Someone shortened our private file: the stored text would not match txtLen.
  if (status == 0 && copied != composeLen_) status = dos::kReadFault;
  if (status != 0) textWindowCount_ = 0;
  (void)closeFile(overflowFile_);
  lastStatus_ = lastFileError;
  (void)eraseFile(overflowFile_.name());
  lastStatus_ = lastFileError;
  overflowOpen_ = false;
  return status;
}

MsgBaseStatus JamMessageBase::saveMessage() {
  if (lineOpen_) {
    writeChar(kCr);
    writeChar(kLf);
  }
  // Text beyond the buffer that could not be kept: storing the rest as the
  // whole message would be a silent loss.
  if (overflowFailed_) return overflowStatus_ ? overflowStatus_ : dos::kWriteFault;
  // A header loaded from a damaged base may claim more subfield bytes than the
  // work area holds; storing it would write bytes that are not there.
  if (header_.subfieldLen > kSubfieldArea) return dos::kReadFault;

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

  header_.dateWritten =
      static_cast<std::uint32_t>(unixFromDateTime(dateTimeOfTexts(dateText_, timeText_)));

  if (!lock()) {
    (void)unlock();
    return dos::kAccessDenied;
  }
  // Inside a caller's lock the base header goes back at the caller's unlock.
  const bool outermost = lockCount_ == 1;
  const JamBaseHeader unchanged = baseHeader_;
  const std::uint32_t subfieldsBefore = header_.subfieldLen;

  // The sizes before anything is appended, so that a failed save can cut the
  // files back: a record or text left behind would have the next writer put
  // its header where this index record points, one message under two numbers.
  MsgBaseStatus status = 0;
  std::int64_t textSize = 0;
  std::int64_t records = 0;
  std::int64_t hdrPos = 0;
  if (!fileSize(textFile_, textSize) || !fileSize(indexFile_, records) ||
      !fileSize(headerFile_, hdrPos)) {
    status = lastFileError ? lastFileError : dos::kReadFault;
  } else {
    knownRecords_ = records;
  }
  header_.txtOffset = static_cast<std::uint32_t>(textSize);
  header_.messageNumber = static_cast<std::uint32_t>(baseMsgNum() + records);
  header_.txtLen = static_cast<std::uint32_t>(composeLen_);

  bool textTried = false;
  bool indexTried = false;
  bool headerTried = false;
  bool baseHeaderTried = false;
  if (status == 0) {
    textTried = true;
    status = storeText();
  }

  if (status == 0) {
    JamIndexRecord rec;
    rec.toCrc = jamTextCrc(toName_.view());
    rec.hdrOffset = static_cast<std::int32_t>(hdrPos);
    std::array<std::uint8_t, kJamIndexRecordSize> raw{};
    encodeJamIndexRecord(rec, raw.data());
    indexTried = true;
    if (!seekFile(indexFile_, records) || !writeRecords(indexFile_, raw.data(), 1)) {
      status = lastFileError;
    }
  }

  if (status == 0) {
    if (!toName_.empty()) addSubfield(jamsub::kReceiverName, toName_.view());
    if (!fromName_.empty()) addSubfield(jamsub::kSenderName, fromName_.view());
    if (!subject_.empty()) {
      addSubfield(
          hasAttribute(jamattr::kFileRequest) ? jamsub::kEnclosedFileWithAlias : jamsub::kSubject,
          subject_.view());
    }
    if (!destAddr_.isEmpty()) addSubfield(jamsub::kDAddress, formatAddress(destAddr_));
    if (!origAddr_.isEmpty()) addSubfield(jamsub::kOAddress, formatAddress(origAddr_));
    if (!seekFile(headerFile_, hdrPos)) status = lastFileError;
  }

  if (status == 0) {
    std::array<std::uint8_t, kJamMessageHeaderSize + kSubfieldArea> raw{};
    encodeJamMessageHeader(header_, raw.data());
    std::copy(subfields_.begin(), subfields_.begin() + header_.subfieldLen,
              raw.begin() + kJamMessageHeaderSize);
    headerTried = true;
    if (!writeRecords(headerFile_, raw.data(), kJamMessageHeaderSize + header_.subfieldLen)) {
      status = lastFileError;
    }
  }

  if (status == 0) {
    ++baseHeader_.activeMsgs;
    ++baseHeader_.modCounter;
    // The message only counts once the counters are on disk, and that must
    // happen while the lock still holds off the next writer.
    if (outermost) {
      baseHeaderTried = true;
      status = writeBaseHeader();
    }
  }

  if (status != 0) {
    if (textTried) cutBack(textFile_, textSize);
    if (indexTried) cutBack(indexFile_, records);
    if (headerTried) cutBack(headerFile_, hdrPos);
    // The text buffer no longer mirrors bytes of the text file.
    textWindowCount_ = 0;
    // A retry adds the receiver, sender and subject once, not twice.
    header_.subfieldLen = subfieldsBefore;
    baseHeader_ = unchanged;
    // A write-back that failed part way may have left raised counters.
    if (baseHeaderTried) (void)writeBaseHeader();
  } else {
    subfieldBytes_ = header_.subfieldLen;
    loadedMsg_ = header_.messageNumber;
    loadedOffset_ = static_cast<std::int32_t>(hdrPos);
    loadedHeader_ = header_;
  }

  if (outermost) {
    // The base header is written already (or put back). A refused release
    // alone does not undo a stored message: closing the file lets the byte go.
    --lockCount_;
    (void)releaseRegion();
  } else {
    (void)unlock();
  }
  return status;
}

void JamMessageBase::cutBack(DosFile& f, std::int64_t records) {
  // At the same record count there may still be part of a record of ours;
  // a file that has shrunk meanwhile must not be extended.
  std::int64_t now = 0;
  if (!fileSize(f, now) || now < records) return;
  if (seekFile(f, records)) (void)truncateFile(f);
}

// --- Locating, seeking and reading ---

JamMessageBase::Located JamMessageBase::locate() {
  Located at;
  const std::int64_t k = currentMsg_ - baseMsgNum();
  if (k < 0) return at;  // below the first record: nothing to read
  const auto inWindow = [&] {
    return k >= indexWindowStart_ &&
           k < indexWindowStart_ + static_cast<std::int64_t>(indexWindowCount_);
  };
  if (!inWindow()) {
    indexWindowStart_ = std::max<std::int64_t>(k - kIndexLookBehind, 0);
    indexWindowCount_ = 0;
    std::array<std::uint8_t, kIndexWindowRecords * kJamIndexRecordSize> raw{};
    std::size_t got = 0;
    if (!seekFile(indexFile_, indexWindowStart_) ||
        !readRecords(indexFile_, raw.data(), kIndexWindowRecords, got)) {
      at.code = lastFileError;
      got = 0;
    }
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
  currentMsg_ = std::max<std::int64_t>(static_cast<std::int64_t>(msgNum) - 1, baseMsgNum() - 1);
  seekNext();
}

void JamMessageBase::seekNext() {
  // Numbers below the first record hold nothing: skip them at once.
  currentMsg_ = std::max(currentMsg_, baseMsgNum() - 1);
  if (withinHigh(currentMsg_)) ++currentMsg_;
  for (;;) {
    const Located at = locate();
    lastStatus_ = at.code;
    if (at.present()) return;
    if (!withinHigh(currentMsg_)) return;
    ++currentMsg_;
  }
}

void JamMessageBase::seekPrior() {
  const std::int64_t base = baseMsgNum();
  // Numbers past the last record hold nothing: skip them at once.
  if (!withinHigh(currentMsg_)) currentMsg_ = std::min(currentMsg_, base + knownRecords_);
  if (currentMsg_ >= base) --currentMsg_;
  Located at = locate();
  lastStatus_ = at.code;
  while (currentMsg_ >= base && !at.present()) {
    --currentMsg_;
    at = locate();
    lastStatus_ = at.code;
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
  return seekFound() ? clampToLong(currentMsg_) : 0;
}

bool JamMessageBase::addressedFound() {
  return seekFound();
}

std::int32_t JamMessageBase::getCurrentMsgNum() {
  return getMsgNum();
}

void JamMessageBase::setCurrentMsgNum(std::int32_t msgNum) {
  currentMsg_ = msgNum;
}

std::uint16_t JamMessageBase::readHeaderAt(std::int32_t hdrOffset) {
  loadedMsg_ = -1;
  if (hdrOffset < 0) return kSeekError;
  std::array<std::uint8_t, kJamMessageHeaderSize + kSubfieldArea> raw{};
  std::size_t got = 0;
  if (!seekFile(headerFile_, hdrOffset) || !readRecords(headerFile_, raw.data(), raw.size(), got)) {
    return lastFileError;
  }
  // An index record pointing at or near the end of the header file.
  if (got < kJamMessageHeaderSize) return dos::kReadFault;
  header_ = decodeJamMessageHeader(raw.data());
  subfieldBytes_ = got - kJamMessageHeaderSize;
  std::copy(raw.begin() + kJamMessageHeaderSize, raw.begin() + static_cast<std::ptrdiff_t>(got),
            subfields_.begin());
  loadedMsg_ = currentMsg_;
  loadedOffset_ = hdrOffset;
  loadedHeader_ = header_;
  return 0;
}

void JamMessageBase::appendKludgeLine(std::string_view prefix, std::string_view value) {
  const auto put = [&](char c) {
    if (kludgeLinesLen_ < kKludgeLinesSize) kludgeLines_[kludgeLinesLen_++] = c;
  };
  for (char c : prefix) put(c);
  for (char c : value) put(c);
  put(kCr);
  // A line cut by the full buffer still ends there, or it would run on into
  // the first line of the text.
  if (kludgeLinesLen_ == kKludgeLinesSize && kludgeLines_.back() != kCr) kludgeLines_.back() = kCr;
}

// Only subfields wholly inside the bytes actually read are used: a stored
// subfieldLen or datLen running past them ends the walk.
void JamMessageBase::walkSubfields(bool receiverOnly) {
  const std::size_t avail = std::min(subfieldBytes_, kSubfieldArea);
  const std::uint64_t limit = header_.subfieldLen;
  std::uint64_t off = 0;
  while (off < limit && off < kSubfieldArea) {
    if (off + kJamSubfieldHeaderSize > avail) break;
    const JamSubfieldHeader sh = decodeJamSubfieldHeader(subfields_.data() + off);
    const std::uint64_t end = off + kJamSubfieldHeaderSize + sh.datLen;
    if (end > avail) break;
    const std::uint8_t* data = subfields_.data() + off + kJamSubfieldHeaderSize;
    const auto L = [&](std::size_t n) { return firstChars(data, sh.datLen, n); };
    if (receiverOnly) {
      if (sh.loId == jamsub::kReceiverName) toName_ = L(65);
      off = end;
      continue;
    }
    switch (sh.loId) {
      case jamsub::kOAddress:
        origAddr_ = parseAddress(Text(L(128)), FidoAddress{});
        break;
      case jamsub::kDAddress:
        destAddr_ = parseAddress(Text(L(128)), FidoAddress{});
        break;
      case jamsub::kSenderName:
        fromName_ = L(65);
        break;
      case jamsub::kReceiverName:
        toName_ = L(65);
        break;
      case jamsub::kSubject:
        subject_ = L(100);
        break;
      case jamsub::kEnclosedFile:
        if (hasAttribute(jamattr::kFileAttach)) subject_ = L(100);
        break;
      case jamsub::kEnclosedFileWithAlias:
        if (hasAttribute(jamattr::kFileRequest)) subject_ = L(100);
        break;
      case jamsub::kMsgId:
        appendKludgeLine("\x01MSGID: ", L(240));
        break;
      case jamsub::kReplyId:
        appendKludgeLine("\x01REPLY: ", L(240));
        break;
      case jamsub::kPid:
        appendKludgeLine("\x01PID: ", L(240));
        break;
      case jamsub::kTrace:
        appendKludgeLine("\x01Via ", L(240));
        break;
      case jamsub::kFtsKludge:
        appendKludgeLine("\x01", L(240));
        break;
      case jamsub::kSeenBy2D:
        appendKludgeLine("\x01SEEN-BY: ", L(240));
        break;
      case jamsub::kPath2D:
        appendKludgeLine("\x01PATH: ", L(240));
        break;
      case jamsub::kFlags:
        appendKludgeLine(
            "\x01"
            "FLAGS: ",
            L(240));
        break;
      default:
        break;
    }
    off = end;
  }
}

void JamMessageBase::readHeader() {
  lastStatus_ = 0;
  lineOpen_ = false;
  fromName_.clear();
  toName_.clear();
  subject_.clear();
  origAddr_ = FidoAddress{};
  destAddr_ = FidoAddress{};
  kludgeLinesLen_ = 0;
  loadedMsg_ = -1;
  if (!seekFound()) return;

  const Located at = locate();
  lastStatus_ = at.code;
  if (lastStatus_ == 0 && !at.atHand) lastStatus_ = dos::kReadFault;
  if (lastStatus_ == 0) lastStatus_ = readHeaderAt(at.record.hdrOffset);
  if (lastStatus_ != 0) {
    // What the work area still holds belongs to another message: its text
    // and number must not pass for this one's.
    header_ = JamMessageHeader{};
    subfieldBytes_ = 0;
    return;
  }

  const DateTime dt = dateTimeOfStamp(header_.dateWritten);
  dateText_ = formatDateTime(dt, "MM-DD-YY");
  timeText_ = formatDateTime(dt, "HH:II");
  walkSubfields(false);
}

void JamMessageBase::rewindText() {
  lineOpen_ = false;
  textEndOffset_ = static_cast<std::int64_t>(header_.txtOffset) + header_.txtLen - 1;
  textPos_ = kludgeLinesLen_ > 0 ? -static_cast<std::int64_t>(kludgeLinesLen_)
                                 : static_cast<std::int64_t>(header_.txtOffset);
}

bool JamMessageBase::endOfText() {
  if (textPos_ < 0) return false;
  return !(textPos_ >= static_cast<std::int64_t>(header_.txtOffset) && textPos_ <= textEndOffset_);
}

char JamMessageBase::readChar() {
  if (textPos_ < 0) {
    const std::int64_t len = static_cast<std::int64_t>(kludgeLinesLen_);
    // A position set from outside may lie before the rebuilt lines.
    if (textPos_ < -len) textPos_ = -len;
    if (len > 0) {
      const char ch = kludgeLines_[static_cast<std::size_t>(len + textPos_)];
      ++textPos_;
      if (textPos_ >= 0) textPos_ = header_.txtOffset;
      return ch;
    }
    textPos_ = header_.txtOffset;
  }
  const auto inWindow = [&] {
    return textPos_ >= textWindowStart_ && textPos_ < textWindowStart_ + textWindowCount_;
  };
  if (!inWindow()) {
    textWindowStart_ = std::max<std::int64_t>(textPos_ - kTextLookBehind, 0);
    textWindowCount_ = 0;
    std::size_t got = 0;
    if (seekFile(textFile_, textWindowStart_) &&
        readRecords(textFile_, textBuffer_.data(), textBuffer_.size(), got)) {
      textWindowCount_ = static_cast<std::int64_t>(got);
    }
    lastStatus_ = lastFileError;
    if (!inWindow()) {
      // The text file ends before txtLen says: the text ends here.
      textEndOffset_ = textPos_ - 1;
      return '\0';
    }
  }
  const char ch =
      static_cast<char>(textBuffer_[static_cast<std::size_t>(textPos_ - textWindowStart_)]);
  ++textPos_;
  return ch;
}

Text JamMessageBase::readLine(std::uint16_t maxLen) {
  // A Text holds 255 characters; a longer limit would drop what does not fit.
  const std::size_t limit = std::min<std::size_t>(maxLen, Text::kMax);
  bool wasOpen = lineOpen_;
  lineOpen_ = true;
  Text line;
  std::size_t lastBlank = 0;
  std::int64_t blankPos = 0;
  bool done = false;
  while (!done && line.size() < limit && !endOfText()) {
    const char ch = readChar();
    switch (ch) {
      case kCr:
        done = true;
        lineOpen_ = false;
        break;
      case '\0':
      case kLf:
      case kSoftCr:
        break;
      case ' ':
        if (line.empty() && wasOpen) {
          wasOpen = false;  // the blank the previous line was wrapped at
        } else {
          line.push_back(ch);
          lastBlank = line.size();
          blankPos = textPos_;
        }
        break;
      default:
        line.push_back(ch);
        break;
    }
  }
  if (!done && !endOfText() && lastBlank > 0) {
    line.cut(lastBlank);
    textPos_ = blankPos;
  }
  return line;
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
std::int32_t JamMessageBase::getMsgNum() {
  return static_cast<std::int32_t>(header_.messageNumber);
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
  return clampToLong(textPos_);
}
void JamMessageBase::setTextPosition(std::int32_t pos) {
  textPos_ = pos;
}

// --- Searching for messages addressed to a user ---

void JamMessageBase::seekAddressedFirst(const Text& name, const Text& alias) {
  searchName_ = name;
  searchAlias_ = alias;
  searchNameCrc_ = jamTextCrc(name.view());
  searchAliasCrc_ = jamTextCrc(alias.view());
  currentMsg_ = baseMsgNum() - 1;
  seekAddressedNext();
}

void JamMessageBase::seekAddressedNext() {
  lastStatus_ = 0;
  bool found = false;
  ++currentMsg_;
  const Text wantName = upperCaseText(searchName_);
  const Text wantAlias = upperCaseText(searchAlias_);
  while (!found && lastStatus_ == 0 && withinHigh(currentMsg_)) {
    const Located at = locate();
    lastStatus_ = at.code;
    if (lastStatus_ == 0 && at.present() &&
        (at.record.toCrc == searchNameCrc_ || at.record.toCrc == searchAliasCrc_)) {
      lastStatus_ = readHeaderAt(at.record.hdrOffset);
      if (lastStatus_ == 0 && !hasAttribute(jamattr::kReceived)) {
        toName_.clear();
        walkSubfields(true);
        // An empty alias means none: it must not match a header whose
        // receiver subfield is missing or unreadable.
        const Text got = upperCaseText(toName_);
        found = !got.empty() && (got == wantName || got == wantAlias);
      }
    }
    // A failed read stops the search with that message current.
    if (!found && lastStatus_ == 0) ++currentMsg_;
  }
}

// --- Changing stored messages ---

namespace {

// Our changes (mine against loaded) laid over the header now on disk: whole
// fields, the attribute words bit by bit.
JamMessageHeader mergeHeader(const JamMessageHeader& loaded, const JamMessageHeader& mine,
                             std::uint8_t* onDisk) {
  std::array<std::uint8_t, kJamMessageHeaderSize> l{};
  std::array<std::uint8_t, kJamMessageHeaderSize> m{};
  encodeJamMessageHeader(loaded, l.data());
  encodeJamMessageHeader(mine, m.data());
  for (std::size_t off = 0; off < 4; ++off) {
    if (m[off] != l[off]) onDisk[off] = m[off];
  }
  for (std::size_t off : {std::size_t{4}, std::size_t{6}}) {
    if (getLe16(m.data() + off) != getLe16(l.data() + off))
      putLe16(onDisk + off, getLe16(m.data() + off));
  }
  for (std::size_t off = 8; off < kJamMessageHeaderSize; off += 4) {
    const std::uint32_t ours = getLe32(m.data() + off);
    const std::uint32_t was = getLe32(l.data() + off);
    const std::uint32_t now = getLe32(onDisk + off);
    const bool bitwise = off == 52 || off == 56;  // attribute, attribute2
    const std::uint32_t changed = bitwise ? (ours ^ was) : (ours != was ? 0xFFFFFFFFu : 0);
    putLe32(onDisk + off, (now & ~changed) | (ours & changed));
  }
  return decodeJamMessageHeader(onDisk);
}

}  // namespace

// Writes the fixed part of the loaded header over the current message's, but
// only when the work area really holds that message's header and the header
// lies inside the file: anything else would overwrite another message.
std::uint16_t JamMessageBase::writeHeaderInPlace(const Located& at) {
  if (loadedMsg_ != currentMsg_ || loadedOffset_ != at.record.hdrOffset) return dos::kAccessDenied;
  std::int64_t size = 0;
  if (!fileSize(headerFile_, size)) return lastFileError;
  if (at.record.hdrOffset + static_cast<std::int64_t>(kJamMessageHeaderSize) > size) {
    return dos::kReadFault;
  }
  // Read again under the lock: fields another program changed since our load
  // (marked sent, linked a reply) stay as it left them.
  std::array<std::uint8_t, kJamMessageHeaderSize> raw{};
  std::size_t got = 0;
  if (!seekFile(headerFile_, at.record.hdrOffset) ||
      !readRecords(headerFile_, raw.data(), raw.size(), got)) {
    return lastFileError;
  }
  if (got < raw.size()) return dos::kReadFault;
  const JamMessageHeader merged = mergeHeader(loadedHeader_, header_, raw.data());
  encodeJamMessageHeader(merged, raw.data());
  if (!seekFile(headerFile_, at.record.hdrOffset) ||
      !writeRecords(headerFile_, raw.data(), raw.size())) {
    return lastFileError;
  }
  header_ = merged;
  loadedHeader_ = merged;
  return 0;
}

void JamMessageBase::rewriteHeader() {
  if (!lock()) {
    lastStatus_ = dos::kAccessDenied;
    (void)unlock();
    return;
  }
  const Located at = locate();
  lastStatus_ = at.code;
  if (seekFound() && at.present()) {
    lastStatus_ = writeHeaderInPlace(at);
    if (lastStatus_ == 0) ++baseHeader_.modCounter;
  }
  (void)unlock();
  if (lastStatus_ == 0) lastStatus_ = unlockStatus_;
}

void JamMessageBase::deleteMessage() {
  if (hasAttribute(jamattr::kDeleted)) return;
  if (!lock()) {
    lastStatus_ = dos::kAccessDenied;
    (void)unlock();
    return;
  }
  const Located at = locate();
  lastStatus_ = at.code;
  if (seekFound() && at.present()) {
    header_.attribute |= jamattr::kDeleted;
    lastStatus_ = writeHeaderInPlace(at);
    if (lastStatus_ != 0) {
      header_.attribute &= ~jamattr::kDeleted;
    } else {
      // Only this record is written: the others in the window are not ours.
      JamIndexRecord gone;
      gone.toCrc = 0xFFFFFFFFu;
      gone.hdrOffset = -1;
      std::array<std::uint8_t, kJamIndexRecordSize> raw{};
      encodeJamIndexRecord(gone, raw.data());
      if (seekFile(indexFile_, indexWindowStart_ + static_cast<std::int64_t>(at.slot)) &&
          writeRecords(indexFile_, raw.data(), 1)) {
        indexWindow_[at.slot] = gone;
        --baseHeader_.activeMsgs;
        ++baseHeader_.modCounter;
        lastStatus_ = 0;
      } else {
        lastStatus_ = lastFileError;
      }
    }
  }
  (void)unlock();
  if (lastStatus_ == 0) lastStatus_ = unlockStatus_;
}

}  // namespace zeltrak

// The base as a whole: its files, the lock and the counters.
#include <algorithm>
#include <limits>

#include "../../support/datetime.h"
#include "jam.h"

namespace zeltrak {

JamMessageBase::JamMessageBase() = default;

JamMessageBase::~JamMessageBase() {
  discardOverflow();
  if (headerFile_.isOpen() && lockCount_ > 0 && !pendingIndex_.empty()) (void)close();
}

Text JamMessageBase::fileName(std::string_view extension) const {
  return baseFileName(areaPath_, extension);
}

void JamMessageBase::setAreaPath(const Text& path) {
  areaPath_ = path;
}

bool JamMessageBase::exists() {
  return fileExists(fileName(".JHR"));
}

std::size_t JamMessageBase::textLimit() const {
  return 0;
}

void JamMessageBase::closeOpened() {
  for (DosFile* f : {&headerFile_, &textFile_, &indexFile_}) {
    if (f->isOpen()) (void)closeFile(*f);
  }
}

std::uint16_t JamMessageBase::readBaseHeader() {
  std::array<std::uint8_t, kJamBaseHeaderSize> raw{};
  std::size_t got = 0;
  if (!seekFile(headerFile_, 0) || !readRecords(headerFile_, raw.data(), raw.size(), got)) {
    return lastFileErrorOr(dos::kReadFault);
  }
  if (got < raw.size()) return dos::kReadFault;
  const JamBaseHeader h = decodeJamBaseHeader(raw.data());
  // Some other file under the name: taking it as a base would write into it.
  if (h.signature != kJamSignature) return jam_status::kNotJam;
  baseHeader_ = h;
  return 0;
}

std::uint16_t JamMessageBase::writeBaseHeader() {
  std::array<std::uint8_t, kJamBaseHeaderSize> raw{};
  encodeJamBaseHeader(baseHeader_, raw.data());
  if (!seekFile(headerFile_, 0) || !writeRecords(headerFile_, raw.data(), raw.size())) {
    return lastFileErrorOr(dos::kWriteFault);
  }
  return 0;
}

// The index is reached in bytes, so that a record torn by an interrupted
// write shows as such.
MsgBaseStatus JamMessageBase::openFiles(OpenKind kind) {
  beginStatus();
  forgetDamage();
  lockCount_ = 0;
  forgetLockedState();
  knownRecords_ = 0;
  loadedMsg_ = -1;
  loadedOffset_ = -1;
  readOnly_ = kind == OpenKind::kReadOnly;
  (void)assignFile(headerFile_, fileName(".JHR"));
  (void)assignFile(textFile_, fileName(".JDT"));
  (void)assignFile(indexFile_, fileName(".JDX"));

  if (!openFile(headerFile_, 1, kind)) noteStatus(lastFileErrorOr(dos::kFileNotFound));
  if (lastStatus() == 0) noteStatus(readBaseHeader());
  if (lastStatus() == 0 && !openFile(textFile_, 1, kind)) {
    noteStatus(lastFileErrorOr(dos::kFileNotFound));
  }
  if (lastStatus() == 0 && !openFile(indexFile_, 1, kind)) {
    noteStatus(lastFileErrorOr(dos::kFileNotFound));
  }
  indexWindowStart_ = -10;
  indexWindowCount_ = 0;
  dropHeaderBlock();
  textWindowStart_ = -10;
  textWindowCount_ = 0;
  // The caller disposes of a base that failed to open without closing it.
  if (lastStatus() != 0) closeOpened();
  return lastStatus();
}

MsgBaseStatus JamMessageBase::open() {
  return openFiles(OpenKind::kReadWrite);
}

MsgBaseStatus JamMessageBase::openReadOnly() {
  return openFiles(OpenKind::kReadOnly);
}

MsgBaseStatus JamMessageBase::close() {
  beginStatus();
  // Saves made under a lock never let go are stored as they always were:
  // their records go after their texts and headers.
  if (lockCount_ > 0 && (!pendingIndex_.empty() || !pendingMarks_.empty())) {
    if (noteStatus(flushPending()) == 0 && full() && indexWritten_) noteStatus(syncFile(indexFile_));
    if (lastStatus() == 0 && full() && headersWritten_) noteStatus(syncFile(headerFile_));
  }
  for (DosFile* f : {&headerFile_, &textFile_, &indexFile_}) {
    if (!closeFile(*f)) noteStatus(lastFileErrorOr(dos::kFileNotOpen));
  }
  lockCount_ = 0;
  forgetLockedState();
  dropHeaderBlock();
  return lastStatus();
}

// The header file comes last: a base whose making was cut short has no
// header file (and does not exist) or one that a second create completes.
// A whole base header already there is kept, with the counters and the
// base number of the messages it describes.
MsgBaseStatus JamMessageBase::create(std::uint16_t, std::uint16_t) {
  beginStatus();
  forgetDamage();
  const std::string_view path = areaPath_.view();
  const std::size_t sep = path.find_last_of("\\/");
  if (sep != std::string_view::npos) (void)ensureDirectory(Text(path.substr(0, sep + 1)));

  // With Full durability each file is on the disk before the next is made,
  // the header file, which makes the base exist, last.
  for (const char* ext : {".JLR", ".JDT", ".JDX"}) {
    DosFile f;
    (void)assignFile(f, fileName(ext));
    if (!openFile(f, 1, OpenKind::kOpenAlways)) return noteStatus(lastFileErrorOr(dos::kAccessDenied));
    if (full() && noteStatus(syncFile(f)) != 0) return lastStatus();
    if (!closeFile(f)) return noteStatus(lastFileErrorOr(dos::kWriteFault));
  }

  DosFile jhr;
  (void)assignFile(jhr, fileName(".JHR"));
  if (!openFile(jhr, 1, OpenKind::kOpenAlways)) return noteStatus(lastFileErrorOr(dos::kAccessDenied));
  std::array<std::uint8_t, kJamBaseHeaderSize> raw{};
  std::size_t got = 0;
  if (!readRecords(jhr, raw.data(), raw.size(), got)) {
    noteStatus(lastFileErrorOr(dos::kReadFault));
  } else if (got < raw.size() || decodeJamBaseHeader(raw.data()).signature != kJamSignature) {
    JamBaseHeader h;
    h.signature = kJamSignature;
    h.baseMsgNum = 1;
    h.dateCreated = static_cast<std::uint32_t>(unixFromPacked(nowPacked()));
    h.passwordCrc = kJamNoCrc;
    encodeJamBaseHeader(h, raw.data());
    if (!seekFile(jhr, 0) || !writeRecords(jhr, raw.data(), raw.size())) {
      noteStatus(lastFileErrorOr(dos::kWriteFault));
    }
  }
  if (lastStatus() == 0 && full()) noteStatus(syncFile(jhr));
  if (!closeFile(jhr)) noteStatus(lastFileErrorOr(dos::kWriteFault));
  return lastStatus();
}

// Open-file-description locks (in the file layer) belong to this handle, as a
// DOS lock does: closing another descriptor of the file never drops it.
bool JamMessageBase::lock() {
  beginStatus();
  if (readOnly_) {
    noteStatus(msgbase_status::kReadOnly);
    return false;
  }
  if (lockCount_ > 0) {
    ++lockCount_;
    return true;
  }
  const std::uint16_t code = lockRegionWait(headerFile_, kJamLockOffset, kJamLockLength);
  if (code != 0) {
    noteStatus(code == dos::kLockViolation ? msgbase_status::kNotLocked : code);
    return false;
  }
  // Headers read before the lock may have changed since, and the recovery
  // may cut the file.
  dropHeaderBlock();
  textWritten_ = headersWritten_ = indexWritten_ = false;
  std::uint16_t step = readBaseHeader();
  baseHeaderRead_ = baseHeader_;
  if (step == 0) step = recoverTail();
  if (step != 0) {
    noteStatus(step);
    (void)unlockRegion(headerFile_, kJamLockOffset, kJamLockLength);
    forgetLockedState();
    return false;
  }
  // Records read before the lock may have changed since.
  indexWindowCount_ = 0;
  beginLockWork();
  lockCount_ = 1;
  return true;
}

bool JamMessageBase::releaseRegion() {
  return unlockRegion(headerFile_, kJamLockOffset, kJamLockLength) == 0;
}

void JamMessageBase::rememberLockedState() {
  tailKnown_ = true;
  knownIndexBytes_ = lockedIndexBytes_;
  knownHeaderBytes_ = lockedHeaderBytes_;
  knownModCounter_ = baseHeader_.modCounter;
  knownActive_ = baseHeader_.activeMsgs;
}

bool JamMessageBase::unlock() {
  if (lockCount_ == 0) return false;
  beginStatus();
  if (--lockCount_ > 0) return true;
  noteStatus(commitLock());
  // Released also when the write failed: holding it would stall every writer.
  const std::uint16_t released = unlockRegion(headerFile_, kJamLockOffset, kJamLockLength);
  noteStatus(released);
  if (lastStatus() == 0) {
    rememberLockedState();
  } else {
    forgetLockedState();
  }
  return lastStatus() == 0;
}

std::int64_t JamMessageBase::highMsgNum() {
  std::int64_t bytes = 0;
  if (!fileSize(indexFile_, bytes)) bytes = 0;
  // Saves under the lock whose records wait for its unlock count already.
  if (!pendingIndex_.empty()) {
    bytes = std::max(bytes, pendingIndexAt_ + static_cast<std::int64_t>(pendingIndex_.size()));
  }
  knownRecords_ = bytes / static_cast<std::int64_t>(kJamIndexRecordSize);
  return baseMsgNum() + knownRecords_ - 1;
}

// Index records are only ever appended, so a number below the record count
// last seen needs no new look at the file; only the end of the walk does.
bool JamMessageBase::withinHigh(std::int64_t msgNum) {
  if (msgNum - baseMsgNum() < knownRecords_) return true;
  return msgNum <= highMsgNum();
}

std::int32_t JamMessageBase::getHighMsgNum() {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      highMsgNum(), std::numeric_limits<std::int32_t>::min(),
      std::numeric_limits<std::int32_t>::max()));
}

// The count as last read under the lock or at open.
std::int32_t JamMessageBase::countActive() {
  beginStatus();
  return static_cast<std::int32_t>(baseHeader_.activeMsgs);
}

std::uint16_t JamMessageBase::getSubArea() {
  return 0;
}

}  // namespace zeltrak

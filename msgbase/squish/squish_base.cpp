// The base itself: where its files are, opening (read-write or read-only),
// creating, the lock and the base header.
#include <algorithm>
#include <string>
#include <vector>

#include "../../support/le.h"
#include "../../support/platform.h"
#include "squish.h"

namespace zeltrak {

namespace {

constexpr std::uint32_t kLockOffset = 0;  // the byte every Squish writer locks
constexpr std::uint32_t kLockLength = 1;

// Absolute, "." and ".." folded the way the shell sees them, letter case kept.
std::string expandPath(std::string_view in) {
  std::string s(in);
  std::replace(s.begin(), s.end(), '\\', '/');
  if (s.empty() || s[0] != '/') {
    std::string cwd = platform().currentDirectory();
    if (cwd.empty() || cwd.back() != '/') cwd += '/';
    s = cwd + s;
  }
  const bool trailingSlash = s.back() == '/';
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string part = s.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  if (out.empty() || trailingSlash) out += '/';
  return out;
}

}  // namespace

SquishMessageBase::SquishMessageBase() = default;

SquishMessageBase::~SquishMessageBase() {
  (void)close();
}

// --- Location and files ---

void SquishMessageBase::setAreaPath(const Text& path) {
  std::string full = expandPath(path.view());
  // Only the last component can carry an extension: a directory such as
  // /srv/fido.net/ keeps its dot. A leading dot is a hidden name, not one.
  const std::size_t slash = full.rfind('/');
  const std::size_t dot = full.find('.', slash + 2);
  if (dot != std::string::npos) full.resize(dot);
  areaPath_ = Text(full);
}

Text SquishMessageBase::dataFileName() const {
  return baseFileName(areaPath_, ".SQD");
}
Text SquishMessageBase::indexFileName() const {
  return baseFileName(areaPath_, ".SQI");
}
Text SquishMessageBase::lastReadFileName() const {
  return baseFileName(areaPath_, ".SQL");
}

MsgBaseStatus SquishMessageBase::open() {
  beginStatus();
  forgetDamage();
  return openFiles(OpenKind::kReadWrite);
}

MsgBaseStatus SquishMessageBase::openReadOnly() {
  beginStatus();
  forgetDamage();
  return openFiles(OpenKind::kReadOnly);
}

MsgBaseStatus SquishMessageBase::openFiles(OpenKind kind) {
  if (!dataOpen_ && !indexOpen_) readOnly_ = kind == OpenKind::kReadOnly;
  if (openIndexFile() != 0) return noteStatus(squish_status::kNoIndexFile);
  const MsgBaseStatus r = openDataFile();
  if (r != 0) noteStatus(r);
  // The index is read when navigation first needs it: a save never does.
  indexValid_ = false;
  return r;
}

MsgBaseStatus SquishMessageBase::openDataFile() {
  if (dataOpen_) return 0;
  if (!assignFile(dataFile_, dataFileName())) return lastFileError;
  if (!openFile(dataFile_, 1, readOnly_ ? OpenKind::kReadOnly : OpenKind::kReadWrite)) {
    return lastFileError;
  }
  dataOpen_ = true;
  std::uint8_t len[2] = {0, 0};
  std::size_t got = 0;
  if (!seekFile(dataFile_, 0) || !readRecords(dataFile_, len, 2, got)) {
    return lastFileErrorOr(dos::kReadFault);
  }
  // Too short for any header: there is nothing to read, and a header made up
  // here would be written back over the file at the first unlock.
  if (got < 2) return squish_status::kShortRead;
  const std::uint16_t stored = getLe16(len);
  if (stored > kSquishBaseHeaderMax) return squish_status::kHeaderTooLong;
  if (stored != 0) baseHeaderLength_ = stored;
  const std::uint32_t before = failures_;
  readBaseHeader();
  if (failures_ != before) return lastStatus();
  return 0;
}

MsgBaseStatus SquishMessageBase::openIndexFile() {
  if (indexOpen_) return 0;
  if (!assignFile(indexFile_, indexFileName())) return lastFileError;
  if (!openFile(indexFile_, kSquishIndexEntrySize,
                readOnly_ ? OpenKind::kReadOnly : OpenKind::kReadWrite)) {
    return lastFileError;
  }
  indexOpen_ = true;
  return 0;
}

MsgBaseStatus SquishMessageBase::closeDataFile() {
  if (!dataOpen_) return 0;
  dataOpen_ = false;
  aheadAt_ = -1;
  indexOwedFrom_ = -1;  // what was owed waits for the next writer's lock
  knownRecords_ = -1;
  lockCount_ = 0;  // the region lock goes with the descriptor
  return closeFile(dataFile_) ? 0 : lastFileErrorOr(dos::kInvalidHandle);
}

MsgBaseStatus SquishMessageBase::closeIndexFile() {
  if (!indexOpen_) return 0;
  indexOpen_ = false;
  return closeFile(indexFile_) ? 0 : lastFileErrorOr(dos::kInvalidHandle);
}

MsgBaseStatus SquishMessageBase::close() {
  beginStatus();
  // A lock still held would drop with the descriptor and lose the base header
  // and index that belong to frames already written: write them back first.
  if (lockCount_ > 0) {
    lockCount_ = 1;
    (void)releaseLock();
  }
  const MsgBaseStatus d = noteStatus(closeDataFile());
  const MsgBaseStatus i = noteStatus(closeIndexFile());
  readOnly_ = false;
  return d != 0 ? d : i;
}

MsgBaseStatus SquishMessageBase::create(std::uint16_t maxMsgs, std::uint16_t keepDays) {
  beginStatus();
  forgetDamage();
  if (dataOpen_) return noteStatus(squish_status::kDataFileOpen);
  const std::size_t slash = areaPath_.view().rfind('/');
  if (slash != std::string_view::npos) (void)ensureDirectory(areaPath_.substr(0, slash + 1));

  SquishBaseHeader h;
  h.headerLength = kSquishBaseHeaderSize;
  h.frameHeaderSize = frameHeaderSize_;
  h.nextMsgId = 1;
  h.maxMessages = maxMsgs;
  h.keepDays = keepDays;
  h.endOfData = kSquishBaseHeaderSize;
  textToField(areaPath_, 78, h.baseName.data());
  std::array<std::uint8_t, kSquishBaseHeaderSize> raw{};
  encodeBaseHeader(h, raw.data());

  // The data file last: it is what tells that a base exists, so a create cut
  // short leaves none, or one that exists() still calls missing (below).
  // A base without its index file can never be opened: that, or a last-read
  // file that cannot be made, is a failed create, and no data file is written.
  if (!full()) {
    if (noteStatus(writeFile(indexFileName(), raw.data(), 0)) != 0 ||
        noteStatus(writeFile(lastReadFileName(), raw.data(), 0)) != 0) {
      return lastStatus();
    }
    return noteStatus(writeFile(dataFileName(), raw.data(), kSquishBaseHeaderSize));
  }
  // With Full durability each file is on the disk before the next is made,
  // and so is the directory that names them once the data file is.
  const auto made = [&](const Text& name, std::size_t n) -> MsgBaseStatus {
    DosFile f;
    if (!assignFile(f, name) || !openFile(f, 1, OpenKind::kOpenAlways) ||
        (n > 0 && (!seekFile(f, 0) || !writeRecords(f, raw.data(), n))) || !commitFile(f)) {
      const MsgBaseStatus code = lastFileErrorOr(dos::kWriteFault);
      (void)closeFile(f);
      return code;
    }
    return closeFile(f) ? 0 : lastFileErrorOr(dos::kWriteFault);
  };
  if (noteStatus(made(indexFileName(), 0)) != 0 || noteStatus(made(lastReadFileName(), 0)) != 0 ||
      noteStatus(made(dataFileName(), kSquishBaseHeaderSize)) != 0) {
    return lastStatus();
  }
  const std::string data = resolvePath(dataFileName().view());
  const std::size_t dirEnd = data.rfind('/');
  const std::string dir = dirEnd == std::string::npos ? std::string() : data.substr(0, dirEnd + 1);
  if (!commitDirectory(Text(dir))) noteStatus(lastFileErrorOr(dos::kWriteFault));
  return lastStatus();
}

bool SquishMessageBase::exists() {
  if (!fileExists(dataFileName())) return false;
  // A data file shorter than the header it declares is a create that was cut
  // short: no program can open it, and making it again loses nothing.
  const std::int32_t size = fileSizeByName(dataFileName());
  if (size > static_cast<std::int32_t>(kSquishBaseHeaderSize)) return true;
  // A header of nothing but zeros is one whose bytes a power cut lost before
  // they reached the disk, the file's size kept: no writer leaves it so.
  std::uint8_t head[kSquishBaseHeaderSize] = {};
  if (size < 2 || readFile(dataFileName(), head, static_cast<std::uint16_t>(size)) != 0) {
    return false;
  }
  if (size == static_cast<std::int32_t>(kSquishBaseHeaderSize)) {
    return !std::all_of(std::begin(head), std::end(head), [](std::uint8_t b) { return b == 0; });
  }
  const std::uint16_t declared = getLe16(head) == 0 ? kSquishBaseHeaderSize : getLe16(head);
  return size >= declared;
}

// --- The lock ---

bool SquishMessageBase::refuseReadOnly() {
  if (!readOnly_) return false;
  fail(msgbase_status::kReadOnly);
  return true;
}

bool SquishMessageBase::lock() {
  beginStatus();
  const bool outer = lockCount_ == 0;
  if (!takeLock()) return false;
  // Held over a base it could not read or mend, the lock would let nothing
  // be changed while it kept every other writer out: refused instead.
  if (outer && !freshUnderLock_) {
    (void)releaseLock();
    return false;
  }
  return true;
}

bool SquishMessageBase::unlock() {
  beginStatus();
  releaseCode_ = 0;
  const bool ok = releaseLock();
  if (releaseCode_ != 0) noteStatus(releaseCode_);
  return ok;
}

bool SquishMessageBase::takeLock(bool recover) {
  if (refuseReadOnly()) return false;
  if (lockCount_ > 0) {
    ++lockCount_;
    return true;
  }
  if (!dataOpen_) {
    fail(dos::kFileNotOpen);
    return false;
  }
  // lockRegion uses open-file-description locks: they belong to this object's
  // own descriptor, so another handle of ours contends like another program.
  const std::uint16_t code = lockRegionWait(dataFile_, kLockOffset, kLockLength);
  if (code != 0) {
    fail(code == dos::kLockViolation ? squish_status::kNotLocked : code);
    return false;
  }
  lockCount_ = 1;
  lockFull_ = full();
  aheadAt_ = -1;
  const std::uint32_t before = failures_;
  readBaseHeader();
  freeListBuilt_ = false;
  indexReadUnderLock_ = false;
  if (!stampMatches()) indexValid_ = false;
  freshUnderLock_ = false;
  recoveryMends_.clear();
  if (failures_ == before && recover) recoverUnderLock();
  beginGroup();
  groupFailed_ = false;
  return true;
}

bool SquishMessageBase::releaseLock() {
  if (lockCount_ == 0) return false;
  if (--lockCount_ > 0) return true;
  // Without durability every change wrote its own base header when it was
  // made; only the index entries that deletes left in place may be owed. If
  // moving them fails, the entry past the count stays and the next writer's
  // lock rebuilds the index. With it, the lock's changes are stored now.
  const bool settled = lockFull_ ? commitGroup() && !groupFailed_ : settleIndex();
  indexOwedFrom_ = -1;
  freshUnderLock_ = false;
  releaseCode_ = unlockRegion(dataFile_, kLockOffset, kLockLength);
  return releaseCode_ == 0 && settled;
}

// --- Base header ---

void SquishMessageBase::readBaseHeader() {
  // A header cut short is a failure, so that the lock never writes it back.
  (void)readData(0, baseRaw_.data(), baseHeaderLength_);
  std::fill(baseRaw_.begin() + baseHeaderLength_, baseRaw_.end(), 0);
  base_ = decodeBaseHeader(baseRaw_.data());
  if (base_.frameHeaderSize == 0) base_.frameHeaderSize = frameHeaderSize_;
  // A frame header is 28 bytes whatever a damaged field says: a smaller size in
  // force would put the message header over the links.
  frameHeaderSize_ = std::max<std::uint16_t>(base_.frameHeaderSize, kSquishFrameHeaderSize);
}

void SquishMessageBase::writeBaseHeader() {
  encodeBaseHeader(base_, baseRaw_.data());
  (void)writeData(0, baseRaw_.data(), baseHeaderLength_);
}

bool SquishMessageBase::barrier(DosFile& file) {
  if (lockCount_ > 0 ? !lockFull_ : !full()) return true;
  if (commitFile(file)) return true;
  fail(lastFileErrorOr(dos::kWriteFault));
  return false;
}

std::int32_t SquishMessageBase::getFirstFrame() {
  return base_.firstFrame;
}
std::int32_t SquishMessageBase::getHighWater() {
  return base_.highWater;
}

// --- Data file transfers ---

bool SquishMessageBase::plausibleOffset(std::int32_t offset) const {
  // A stored header length shorter than the header's fields is damage: the
  // header's 256 bytes still hold no frame.
  return offset > 0 && offset >= static_cast<std::int32_t>(std::max<std::size_t>(
                                     baseHeaderLength_, kSquishBaseHeaderSize));
}

bool SquishMessageBase::readData(std::int64_t pos, std::uint8_t* buf, std::size_t n,
                                 bool allowShort, std::size_t* gotOut) {
  if (gotOut) *gotOut = 0;
  if (!dataOpen_) {
    fail(dos::kFileNotOpen);
    return false;
  }
  std::size_t got = 0;
  if (!seekFile(dataFile_, pos) || !readRecords(dataFile_, buf, n, got)) {
    fail(lastFileErrorOr(dos::kReadFault));
    return false;
  }
  if (gotOut) *gotOut = got;
  if (got < n) {
    std::fill(buf + got, buf + n, 0);
    if (!allowShort) {
      fail(squish_status::kShortRead);
      return false;
    }
  }
  return true;
}

bool SquishMessageBase::writeData(std::int64_t pos, const std::uint8_t* buf, std::size_t n) {
  if (!dataOpen_) {
    fail(dos::kFileNotOpen);
    return false;
  }
  if (refuseReadOnly()) return false;
  aheadAt_ = -1;
  dataWritten_ = true;
  if (!seekFile(dataFile_, pos) || (n > 0 && !writeRecords(dataFile_, buf, n))) {
    fail(lastFileErrorOr(dos::kWriteFault));
    return false;
  }
  return true;
}

bool SquishMessageBase::cutDataFile(std::int64_t size) {
  std::int64_t now = 0;
  if (!dataOpen_ || refuseReadOnly() || !fileSize(dataFile_, now)) return false;
  if (now <= size) return true;
  aheadAt_ = -1;
  dataWritten_ = true;
  if (!seekFile(dataFile_, size) || !truncateFile(dataFile_)) {
    fail(lastFileErrorOr(dos::kWriteFault));
    return false;
  }
  return true;
}

bool SquishMessageBase::readFrameHeader(std::int32_t offset) {
  return readFrameHeaderAt(frameHeader_, offset);
}

bool SquishMessageBase::readFrameHeaderAt(SquishFrameHeader& header, std::int32_t offset) {
  if (!plausibleOffset(offset)) {
    fail(squish_status::kDamagedFrame);
    return false;
  }
  if (auto it = pendingFrames_.find(offset); it != pendingFrames_.end()) {
    header = it->second;
    return true;
  }
  std::uint8_t raw[kSquishFrameHeaderSize];
  if (!readData(offset, raw, sizeof raw)) return false;
  const SquishFrameHeader h = decodeFrameHeader(raw);
  if (h.frameId != kSquishFrameId) {
    fail(squish_status::kDamagedFrame);
    return false;
  }
  header = h;
  return true;
}

bool SquishMessageBase::writeFrameHeader(std::int32_t offset) {
  return writeFrameHeaderAt(frameHeader_, offset);
}

bool SquishMessageBase::writeFrameHeaderAt(const SquishFrameHeader& header, std::int32_t offset) {
  if (!plausibleOffset(offset)) {
    fail(squish_status::kDamagedFrame);
    return false;
  }
  // A frame this lock made past the end the disk's base header knows is
  // named by nothing on the disk yet: written at once, as it was made.
  if (deferring() && offset < committed_.endOfData) {
    if (refuseReadOnly()) return false;
    if (!frameOriginals_.count(offset)) {
      std::uint8_t was[kSquishFrameHeaderSize];
      if (!readData(offset, was, sizeof was, true)) return false;
      frameOriginals_[offset] = decodeFrameHeader(was);
    }
    pendingFrames_[offset] = header;
    aheadAt_ = -1;
    return true;
  }
  std::uint8_t raw[kSquishFrameHeaderSize];
  encodeFrameHeader(header, raw);
  return writeData(offset, raw, sizeof raw);
}

std::int32_t SquishMessageBase::getNextFrame() {
  return frameHeader_.nextFrame;
}

bool SquishMessageBase::readMsgHeader(std::int32_t frameOffset) {
  if (!plausibleOffset(frameOffset)) {
    fail(squish_status::kDamagedFrame);
    return false;
  }
  std::uint8_t raw[kSquishMsgHeaderSize];
  if (!readData(std::int64_t{frameOffset} + frameHeaderSize_, raw, sizeof raw)) return false;
  msgHeader_ = decodeMsgHeader(raw);
  return true;
}

bool SquishMessageBase::writeMsgHeader(std::int32_t frameOffset) {
  if (!plausibleOffset(frameOffset)) {
    fail(squish_status::kDamagedFrame);
    return false;
  }
  std::uint8_t raw[kSquishMsgHeaderSize];
  encodeMsgHeader(msgHeader_, raw);
  return writeData(std::int64_t{frameOffset} + frameHeaderSize_, raw, sizeof raw);
}

}  // namespace zeltrak

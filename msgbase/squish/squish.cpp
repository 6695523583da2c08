/*
 * Stores and reads messages in a Squish base: a data file of linked frames, an index file with one
 * entry per message, and a file of last-read marks. lock() takes a byte lock and reloads base
 * header and index; frames are then written at once, while header and index change in memory and
 * reach the disk in unlock(). Composing fills msgHeader_ and textBuffer_ for saveMessage(), and
 * reading fills the same two through readHeader() and rewindText(), so the two uses must not be
 * interleaved. Many steps return nothing, so callers compare failures_ before and after them.
 */
#include "squish.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "../../support/datetime.h"
#include "../../support/le.h"
#include "../../support/platform.h"

namespace zeltrak {

namespace {

constexpr std::uint32_t kLockOffset = 0;  // the byte every Squish writer locks
constexpr std::uint32_t kLockLength = 1;

// Stored counters are 32-bit words that wrap; int arithmetic on them must not overflow.
std::int32_t wrapAdd(std::int32_t v, std::int32_t d) {
  // Unsigned addition is modulo 2^32: 0x7FFFFFFF plus 1 becomes 0x80000000, the lowest negative
  // value, where a signed sum would be undefined behaviour.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) + static_cast<std::uint32_t>(d));
}

// Gives a failed call a non-zero code even when lastFileError was left at 0, since callers take 0
// to mean success.
std::uint16_t errorOr(std::uint16_t fallback) {
  return lastFileError != 0 ? lastFileError : fallback;
}

// Absolute, "." and ".." folded the way the shell sees them, letter case kept.
std::string expandPath(std::string_view in) {
  std::string s(in);
  std::replace(s.begin(), s.end(), '\\', '/');
  if (s.empty() || s[0] != '/') {
    std::string cwd = platform().currentDirectory();
    // An empty current directory also ends up as "/", so the joined path is absolute in either
    // case.
    if (cwd.empty() || cwd.back() != '/') cwd += '/';
    s = cwd + s;
  }
  // Splitting into parts loses a final slash, so it is noted here and put back at the end. s
  // starts with '/' by now, so back() has a character to look at.
  const bool trailingSlash = s.back() == '/';
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string part = s.substr(i, j - i);
    // ".." at the root has nothing to remove and is dropped: "/a/../../b" pushes a, pops it,
    // ignores the second "..", and gives "/b".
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
  // The search starts two past the slash, which skips the first character of the last component.
  // For "/srv/fido.net/echo.sqd" the slash is at 13 and the search starts at 15, so the path
  // becomes "/srv/fido.net/echo". The first dot found decides: "echo.old.sqd" is cut to "echo" as
  // well.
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

// The index is opened first, and any failure there is reported as kNoIndexFile without trying the
// data file. The index is loaded even if the data file failed, and trouble in loading it shows in
// the failure state, not in the result. A failing result can leave a file open; close() handles
// each by its own flag.
MsgBaseStatus SquishMessageBase::open() {
  if (openIndexFile() != 0) return squish_status::kNoIndexFile;
  const MsgBaseStatus r = openDataFile();
  loadIndex();
  return r;
}

// Takes the length of the base header from the first two bytes of the file, then reads the header
// with it. A file that is already open is left as it is and gives 0.
MsgBaseStatus SquishMessageBase::openDataFile() {
  if (dataOpen_) return 0;
  if (!assignFile(dataFile_, dataFileName())) return lastFileError;
  fileMode = kModeReadWrite;
  // A record size of 1 makes later seeks and transfers on this file count in bytes, which the
  // frame offsets depend on.
  if (!resetFile(dataFile_, 1)) return lastFileError;
  dataOpen_ = true;
  std::uint8_t len[2] = {0, 0};
  std::size_t got = 0;
  if (!seekFile(dataFile_, 0) || !readRecords(dataFile_, len, 2, got)) return errorOr(100);
  // Too short for any header: there is nothing to read, and a header made up
  // here would be written back over the file at the first unlock.
  if (got < 2) return squish_status::kShortRead;
  const std::uint16_t stored = getLe16(len);
  // readBaseHeader() reads this many bytes into baseRaw_, so the stored length has to be bounded
  // before it is taken over. A stored 0 leaves the length already in force.
  if (stored > kSquishBaseHeaderMax) return squish_status::kHeaderTooLong;
  if (stored != 0) baseHeaderLength_ = stored;
  const std::uint32_t before = failures_;
  readBaseHeader();
  if (failures_ != before) return status_;
  return 0;
}

MsgBaseStatus SquishMessageBase::openIndexFile() {
  if (indexOpen_) return 0;
  if (!assignFile(indexFile_, indexFileName())) return lastFileError;
  fileMode = kModeReadWrite;
  // With one entry as the record size, file size, reads and writes on the index count in entries,
  // not bytes.
  if (!resetFile(indexFile_, kSquishIndexEntrySize)) return lastFileError;
  indexOpen_ = true;
  return 0;
}

MsgBaseStatus SquishMessageBase::closeDataFile() {
  if (!dataOpen_) return 0;
  // The flag is cleared before the close, so a close that fails is not tried again on the same
  // handle.
  dataOpen_ = false;
  locked_ = false;  // the region lock goes with the descriptor
  return closeFile(dataFile_) ? 0 : errorOr(dos::kInvalidHandle);
}

MsgBaseStatus SquishMessageBase::closeIndexFile() {
  if (!indexOpen_) return 0;
  indexOpen_ = false;
  return closeFile(indexFile_) ? 0 : errorOr(dos::kInvalidHandle);
}

MsgBaseStatus SquishMessageBase::close() {
  // A lock still held would drop with the descriptor and lose the base header
  // and index that belong to frames already written: write them back first.
  if (locked_) (void)unlock();
  // Both files are closed even if the first close fails, and the data file's error takes
  // precedence. A second call finds both flags cleared and returns 0, so the destructor may follow
  // an explicit close().
  const MsgBaseStatus d = closeDataFile();
  const MsgBaseStatus i = closeIndexFile();
  return d != 0 ? d : i;
}

MsgBaseStatus SquishMessageBase::create(std::uint16_t maxMsgs, std::uint16_t keepDays) {
  // A base that is open here would later write its old header from memory over the new file, so
  // creation is refused.
  if (dataOpen_) return squish_status::kDataFileOpen;
  const std::size_t slash = areaPath_.view().rfind('/');
  if (slash != std::string_view::npos) (void)ensureDirectory(areaPath_.substr(0, slash + 1));

  SquishBaseHeader h;
  h.headerLength = kSquishBaseHeaderSize;
  h.frameHeaderSize = frameHeaderSize_;
  h.nextMsgId = 1;
  h.maxMessages = maxMsgs;
  h.keepDays = keepDays;
  // With no frames yet, the end of data is right behind the base header, and that is the offset
  // takeFreeFrame() gives to the first message.
  h.endOfData = kSquishBaseHeaderSize;
  textToField(areaPath_, 78, h.baseName.data());
  std::array<std::uint8_t, kSquishBaseHeaderSize> raw{};
  encodeBaseHeader(h, raw.data());

  const std::uint16_t r = writeFile(dataFileName(), raw.data(), kSquishBaseHeaderSize);
  (void)writeFile(indexFileName(), raw.data(), 0);
  (void)writeFile(lastReadFileName(), raw.data(), 0);
  return r;
}

bool SquishMessageBase::exists() {
  return fileExists(dataFileName());
}

// --- The lock ---

bool SquishMessageBase::lock() {
  // A nested call changes nothing, so memory keeps the changes made under the lock. Functions that
  // need the lock note whether it was held and release it only if they took it.
  if (locked_) return true;
  // lockRegion uses open-file-description locks: they belong to this object's
  // own descriptor, so another handle of ours contends like another program.
  locked_ = dataOpen_ && lockRegionWait(dataFile_, kLockOffset, kLockLength) == 0;
  // Header and index are read after the lock is taken, because another program may have changed
  // them until then. The cached free list is dropped for the same reason.
  const std::uint32_t before = failures_;
  readBaseHeader();
  loadIndex();
  freeListBuilt_ = false;
  // A change on a header or index we could not read would write back stale
  // counters over another program's work, so it is refused while this holds.
  // So is one on a base whose count claims more messages than its index has:
  // writing the index back would fill it with entries that name no frame.
  if (failures_ == before && (base_.messageCount < 0 || base_.messageCount > indexRecords_)) {
    fail(squish_status::kDamagedFrame);
  }
  // lock() can return true with this flag false: the byte is held but the data is not fit to build
  // on. Code that changes the base has to test freshUnderLock_ as well.
  freshUnderLock_ = failures_ == before;
  return locked_;
}

bool SquishMessageBase::unlock() {
  if (!locked_) return false;
  const std::uint32_t before = failures_;
  // Header and index go to disk while the byte is still locked, so the next program to take the
  // lock reads a header and index that match the frames.
  if (freshUnderLock_) {
    writeBaseHeader();
    saveIndex();
  }
  const std::uint16_t u = unlockRegion(dataFile_, kLockOffset, kLockLength);
  // The lock counts as gone even if a write or the release failed; the result tells whether all of
  // it worked. It is also false when nothing was written because the data was not fresh.
  locked_ = false;
  return freshUnderLock_ && failures_ == before && u == 0;
}

// --- Base header and index ---

void SquishMessageBase::readBaseHeader() {
  // A header cut short is a failure, so that the lock never writes it back.
  (void)readData(0, baseRaw_.data(), baseHeaderLength_);
  // A header shorter than the buffer leaves a tail from earlier use. Clearing it makes fields
  // beyond the stored length decode as zero.
  std::fill(baseRaw_.begin() + baseHeaderLength_, baseRaw_.end(), 0);
  base_ = decodeBaseHeader(baseRaw_.data());
  // A stored size of 0 means the file does not state one, so the size in force stays.
  if (base_.frameHeaderSize == 0) base_.frameHeaderSize = frameHeaderSize_;
  // A frame header is 28 bytes whatever a damaged field says: a smaller size in
  // force would put the message header over the links.
  frameHeaderSize_ = std::max<std::uint16_t>(base_.frameHeaderSize, kSquishFrameHeaderSize);
}

void SquishMessageBase::writeBaseHeader() {
  // What goes back is baseHeaderLength_ bytes, the length the file itself gave, so a file with a
  // short header does not get its first frame overwritten.
  encodeBaseHeader(base_, baseRaw_.data());
  (void)writeData(0, baseRaw_.data(), baseHeaderLength_);
}

std::int32_t SquishMessageBase::getFirstFrame() {
  return base_.firstFrame;
}
std::int32_t SquishMessageBase::getHighWater() {
  return base_.highWater;
}

// Bounds the loops over index_: the message count comes from the file and may exceed the table.
// With a count of 500 and a capacity of 300 it gives 300; with a negative count or no table it
// gives 0.
std::uint32_t SquishMessageBase::entriesInUse() const {
  if (base_.messageCount <= 0) return 0;
  return std::min(static_cast<std::uint32_t>(base_.messageCount), indexCapacity_);
}

// k counts from 1, as currentIndex_ does. Outside the entries in use the result is a default
// entry.
SquishIndexEntry SquishMessageBase::indexEntry(std::uint32_t k) const {
  if (k < 1 || k > entriesInUse()) return {};
  return index_[k - 1];
}

// Replaces the table with a zeroed one. The old table is gone even if the allocation fails, so a
// caller that still needs it must move it out first. Lack of memory is reported by the result, not
// by an exception.
bool SquishMessageBase::allocateIndex(std::uint32_t capacity) {
  index_.reset(new (std::nothrow) SquishIndexEntry[capacity]());
  indexCapacity_ = index_ ? capacity : 0;
  return index_ != nullptr;
}

// Builds the table anew from the index file, so changes not yet saved are lost. If the file cannot
// be reached, an empty table with spare room remains and the failure is recorded.
void SquishMessageBase::loadIndex() {
  index_.reset();
  indexCapacity_ = 0;
  indexRecords_ = 0;
  std::int64_t records = 0;
  if (!indexOpen_ || !fileSize(indexFile_, records)) records = 0;
  // The table holds every entry the file has, and room for more: echo areas
  // run to tens of thousands of messages, so there is no fixed cap.
  const std::int64_t want = records + static_cast<std::int64_t>(kIndexSpare);
  // Entry counts are compared with and converted to 32-bit numbers elsewhere, so a larger table is
  // refused before the conversion below could cut the size.
  if (want > std::numeric_limits<std::int32_t>::max() ||
      !allocateIndex(static_cast<std::uint32_t>(want))) {
    fail(squish_status::kNoIndexTable);
    return;
  }
  if (!indexOpen_ || !seekFile(indexFile_, 0)) {
    fail(squish_status::kIndexSeek);
    return;
  }
  if (records == 0) return;
  std::unique_ptr<std::uint8_t[]> raw(new (std::nothrow)
                                          std::uint8_t[records * kSquishIndexEntrySize]);
  if (!raw) {
    index_.reset();
    indexCapacity_ = 0;
    fail(squish_status::kNoIndexTable);
    return;
  }
  std::size_t got = 0;
  if (!readRecords(indexFile_, raw.get(), static_cast<std::size_t>(records), got)) {
    fail(errorOr(100));
    got = 0;
  }
  // Counts the entries really read, 0 after a failed read. lock() compares the message count of
  // the base header with this number.
  indexRecords_ = static_cast<std::int64_t>(got);
  for (std::size_t k = 0; k < got; ++k)
    index_[k] = decodeIndexEntry(raw.get() + k * kSquishIndexEntrySize);
}

// Writes the entries in use from the start of the file and then cuts off what is left of a longer,
// older index. With no entries the position is still 0 after the seek, so the file becomes empty.
void SquishMessageBase::saveIndex() {
  if (!index_) {
    fail(squish_status::kNoIndexTable);
    return;
  }
  if (!indexOpen_ || !seekFile(indexFile_, 0)) {
    fail(squish_status::kIndexSeek);
    return;
  }
  const std::uint32_t n = entriesInUse();
  if (n > 0) {
    std::unique_ptr<std::uint8_t[]> raw(new (std::nothrow)
                                            std::uint8_t[std::size_t{n} * kSquishIndexEntrySize]);
    if (!raw) {
      fail(squish_status::kNoIndexTable);
      return;
    }
    for (std::uint32_t k = 0; k < n; ++k)
      encodeIndexEntry(index_[k], raw.get() + k * kSquishIndexEntrySize);
    if (!writeRecords(indexFile_, raw.get(), n)) {
      fail(errorOr(101));
      return;
    }
  }
  // Cut the file after the entries are written, not before, so that a failed
  // write leaves the old index rather than an empty one.
  if (!truncateFile(indexFile_)) fail(squish_status::kIndexSeek);
}

// --- Data file transfers ---

bool SquishMessageBase::plausibleOffset(std::int32_t offset) const {
  // Offset 0 stands for "no frame" in the links, and anything inside the base header cannot be a
  // frame. There is no upper bound here: reading past the end of the file fails as a short read
  // instead.
  return offset > 0 && offset >= static_cast<std::int32_t>(baseHeaderLength_);
}

bool SquishMessageBase::readData(std::int64_t pos, std::uint8_t* buf, std::size_t n,
                                 bool allowShort, std::size_t* gotOut) {
  // Set before the first check, so the caller finds 0 and not an old value after any failure.
  if (gotOut) *gotOut = 0;
  if (!dataOpen_) {
    fail(dos::kFileNotOpen);
    return false;
  }
  if (!seekFile(dataFile_, pos)) {
    fail(errorOr(dos::kReadFault));
    return false;
  }
  std::size_t got = 0;
  if (!readRecords(dataFile_, buf, n, got)) {
    fail(errorOr(dos::kReadFault));
    return false;
  }
  if (gotOut) *gotOut = got;
  if (got < n) {
    // The missing part is zeroed whether or not a short read is allowed, so the buffer holds no
    // leftovers from earlier use. With allowShort the caller learns the true length from gotOut.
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
  if (!seekFile(dataFile_, pos)) {
    fail(errorOr(dos::kWriteFault));
    return false;
  }
  if (n > 0 && !writeRecords(dataFile_, buf, n)) {
    fail(errorOr(dos::kWriteFault));
    return false;
  }
  return true;
}

bool SquishMessageBase::readFrameHeader(std::int32_t offset) {
  return readFrameHeaderAt(frameHeader_, offset);
}

// Reads and checks a frame header without touching frameHeader_, so the chain code can look at
// neighbours while a message is current. The id test catches offsets that do not point at the
// start of a frame.
bool SquishMessageBase::readFrameHeaderAt(SquishFrameHeader& header, std::int32_t offset) {
  if (!plausibleOffset(offset)) {
    fail(squish_status::kDamagedFrame);
    return false;
  }
  std::uint8_t raw[kSquishFrameHeaderSize];
  if (!readData(offset, raw, sizeof raw)) return false;
  const SquishFrameHeader h = decodeFrameHeader(raw);
  if (h.frameId != kSquishFrameId) {
    fail(squish_status::kDamagedFrame);
    return false;
  }
  // Assigned after the checks, so on failure the caller's header keeps its old contents.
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
  // Writes the fixed part of the frame header. If frameHeaderSize_ is larger, the bytes between it
  // and the message header stay as they are on disk.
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
  // The message header follows the frame header at the size the base states. The sum is made in 64
  // bits, since an offset near the 32-bit limit would overflow.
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

bool SquishMessageBase::writeMsgText(std::int32_t frameOffset) {
  if (!plausibleOffset(frameOffset)) {
    fail(squish_status::kDamagedFrame);
    return false;
  }
  return writeData(std::int64_t{frameOffset} + frameHeaderSize_ + kSquishMsgHeaderSize,
                   textBuffer_.data(), textPos_);
}

// --- Composing a message ---

void SquishMessageBase::startNewMessage() {
  // Headers must be cleared here because setters change single fields and would leave the rest
  // from the last message. The text buffer needs no clearing: textPos_ at 0 makes writeChar()
  // start over.
  msgHeader_ = SquishMessageHeader{};
  frameHeader_ = SquishFrameHeader{};
  textPos_ = 0;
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
  // Kept as text until saveMessage(), which takes the month at 0, the day at 3 and the year at 6,
  // as in "MM-DD-YY".
  dateText_ = date.substr(0, 8);
}
void SquishMessageBase::setTimeText(const Text& time) {
  timeText_ = time.substr(0, 8);
}

// Changes just the bits in mask, so the flag setters can be called in any order without undoing
// one another.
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
  // The stored bit has the opposite sense: a message waits for export as long as kScanned is not
  // set, so the flag is inverted here and in isExportPending().
  setAttributeBits(!on, squish_attr::kScanned);
}
void SquishMessageBase::setMailType(MsgKind /*kind*/) {}

void SquishMessageBase::writeText(const Text& s) {
  for (std::size_t i = 0; i < s.size(); ++i) writeChar(s[i]);
}

void SquishMessageBase::writeChar(char ch) {
  // While composing, textPos_ is the number of bytes in the buffer. When the buffer is full,
  // further characters are dropped and nothing is reported.
  if (textPos_ < kTextBufferSize) textBuffer_[textPos_++] = static_cast<std::uint8_t>(ch);
}

// A line ends with a carriage return alone, the one character at which readLine() ends a line;
// line feeds are skipped there.
void SquishMessageBase::writeLine(const Text& s) {
  writeText(s);
  writeChar('\r');
}

// Hashes the name in lower case, so lookups ignore letter case, and clears the top bit at the end.
// For "Al": 'a' gives 97, then 97 * 16 + 108 = 1660. Stored index entries hold this value, so a
// change here would break searches in existing bases.
std::uint32_t SquishMessageBase::hashName(const Text& name) {
  std::uint32_t h = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    h = (h << 4) + static_cast<std::uint8_t>(lowerCaseChar(name[i]));
    const std::uint32_t g = h & 0xF0000000u;
    // The next shift by 4 would lose the top four bits, so they are first folded into bits 4 to 7.
    if (g != 0) h = h | (g >> 24) | g;
  }
  return h & 0x7FFFFFFFu;
}

// Completes the composed message, takes the lock if the caller does not hold it, and stores it.
// Under a caller's lock several messages can be saved in a row; header and index then reach the
// disk when the caller unlocks.
MsgBaseStatus SquishMessageBase::saveMessage() {
  writeChar('\0');

  auto piece = [](const Text& t, std::size_t from) { return textToLong(t.substr(from, 2)); };
  const Text& dt = dateText_;
  const Text& tt = timeText_;
  DateTime when;
  when.month = static_cast<std::uint16_t>(piece(dt, 0));
  when.day = static_cast<std::uint16_t>(piece(dt, 3));
  const std::int32_t yy = piece(dt, 6);
  // Two-digit years from 80 up belong to the 1900s, the others to the 2000s: 85 becomes 1985 and
  // 24 becomes 2024.
  when.year = static_cast<std::uint16_t>(yy >= 80 ? 1900 + yy : 2000 + yy);
  when.hour = static_cast<std::uint16_t>(piece(tt, 0));
  when.minute = static_cast<std::uint16_t>(piece(tt, 3));
  when.second = 0;
  const Text stamp = formatDateTime(when, "DD NNN YY  ") + tt.substr(0, 5) + ":00";
  textToField(stamp, kSquishDateTextSize, msgHeader_.dateTimeText.data());
  msgHeader_.dateWritten = storedDateOfPacked(packDateTime(when));
  msgHeader_.dateArrived = storedDateOfPacked(nowPacked());

  const bool wasLocked = locked_;
  if (!wasLocked && !lock()) return squish_status::kNotLocked;
  MsgBaseStatus result = storeMessage();
  // A failed write-back loses the message; a failed release of the byte does
  // not, and the byte goes with the descriptor at close anyway.
  const std::uint32_t before = failures_;
  if (!wasLocked && !unlock() && result == 0 && failures_ != before) result = status_;
  return result;
}

bool SquishMessageBase::ensureIndexRoom() {
  // The new entry goes to index_[messageCount], so the capacity must exceed the count, not just
  // equal it.
  if (index_ && indexCapacity_ > entriesInUse() &&
      static_cast<std::int64_t>(indexCapacity_) > base_.messageCount) {
    return true;
  }
  saveIndex();
  if (!index_) {
    loadIndex();
  } else {
    // Grow the table in memory: it holds the entries of every message stored
    // under this lock, and a reload after a failed write would trade them for
    // the older entries on disk.
    const std::uint32_t n = entriesInUse();
    const std::int64_t want = std::int64_t{n} + static_cast<std::int64_t>(kIndexSpare);
    const std::uint32_t oldCapacity = indexCapacity_;
    // allocateIndex() drops the current table, so it is moved aside first and can be put back with
    // its capacity if there is no memory.
    std::unique_ptr<SquishIndexEntry[]> old = std::move(index_);
    if (want > std::numeric_limits<std::int32_t>::max() ||
        !allocateIndex(static_cast<std::uint32_t>(want))) {
      index_ = std::move(old);  // keep what there is; the save is refused
      indexCapacity_ = oldCapacity;
      fail(squish_status::kNoIndexTable);
      return false;
    }
    std::copy(old.get(), old.get() + n, index_.get());
  }
  // Tested again because n was limited to the old capacity: if the base claims more messages than
  // the table held, the grown table may still be too small.
  return index_ && static_cast<std::int64_t>(indexCapacity_) > base_.messageCount;
}

// Runs under the lock and goes from checks to frame to links to base header and index in memory.
// The last frame is read before a free frame is taken, and the chain is joined after the new frame
// is complete.
MsgBaseStatus SquishMessageBase::storeMessage() {
  const std::uint32_t before = failures_;
  auto failedCode = [&]() -> MsgBaseStatus { return status_ != 0 ? status_ : dos::kWriteFault; };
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

  // The length covers message header and text, including the zero byte added in saveMessage(), but
  // not the frame header.
  const std::int32_t needed = static_cast<std::int32_t>(textPos_ + kSquishMsgHeaderSize);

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
  // A size of 0 from takeFreeFrame() means that no free frame fits and the message is appended at
  // offset.
  const bool fresh = size == 0;
  if (fresh) {
    // Offsets are stored in signed 32-bit fields, so the end of the new frame has to fit in one as
    // well. Without this test endOfData could turn negative.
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
  // A reused frame keeps its full length, and messageLength tells how much of it is in use. A
  // message of 300 bytes in a frame of 450 leaves 150 unused, and the whole 450 become free again
  // when it is deleted.
  h.frameLength = fresh ? needed : size;
  h.messageLength = needed;
  h.controlLength = 0;
  h.frameType = kSquishFrameMessage;
  frameHeader_ = h;

  // The frame is complete before the chain points at it.
  if (!writeFrameHeaderAt(h, offset) || !writeMsgHeader(offset) || !writeMsgText(offset)) {
    return failedCode();
  }
  // The new frame goes to the end of the message chain. In an empty base there is no previous
  // frame to point at it, so the base header does.
  if (lastOffset != 0) {
    last.nextFrame = offset;
    if (!writeFrameHeaderAt(last, lastOffset)) return failedCode();
  } else {
    base_.firstFrame = offset;
  }
  base_.lastFrame = offset;
  // Reusing a free frame does not lengthen the file, so the end of data moves only for an appended
  // one.
  if (fresh) base_.endOfData = offset + frameHeaderSize_ + needed;

  base_.messageCount += 1;
  // The count is already raised, so the new entry is the last one, in the same order as the
  // message chain.
  SquishIndexEntry& e = index_[base_.messageCount - 1];
  e.frameOffset = offset;
  e.msgId = base_.nextMsgId;
  // The hash is taken from the stored field and not from the caller's text, so it agrees with what
  // rewriteLocked() and a later search see if the name did not fit.
  e.nameHash = hashName(textFromField(msgHeader_.toName.data(), 35));
  base_.nextMsgId = wrapAdd(base_.nextMsgId, 1);
  base_.highMessage = base_.messageCount;

  // Comes after the new message is counted, so that it counts toward the limit. The lock is held
  // here, so nothing is locked or released inside.
  enforceMessageLimit();
  currentIndex_ = entriesInUse();
  return 0;
}

// --- Free frames, deletion and the message limit ---

void SquishMessageBase::buildFreeList() {
  // Caches the first kFreeListSize frames of the free chain, so that choosing a frame needs no
  // disk reads. Frames further down a longer chain are not considered.
  freeList_.fill(FreeEntry{});
  freeListBuilt_ = true;
  std::uint32_t n = 0;
  std::int32_t p = base_.firstFreeFrame;
  SquishFrameHeader f;
  while (p != 0 && n < kFreeListSize) {
    // A circle in the chain would list a frame twice and hand it out twice.
    bool seen = false;
    for (std::uint32_t k = 0; k < n && !seen; ++k) seen = freeList_[k].offset == p;
    // A damaged link ends the walk, and the frames found up to there stay usable.
    if (seen || !readFrameHeaderAt(f, p) || f.frameType != kSquishFrameFree) break;
    freeList_[n++] = FreeEntry{p, f.frameLength};
    p = f.nextFrame;
  }
  freeCount_ = n;
}

// Takes the smallest cached free frame longer than size and removes it from the free chain. On
// return size is the frame's length, or 0 with offset at the end of data if none fits. The result
// is false when unlinking failed after a write had begun, and the save must then stop.
bool SquishMessageBase::takeFreeFrame(std::int32_t& size, std::int32_t& offset) {
  if (!freeListBuilt_) buildFreeList();
  for (;;) {
    std::uint32_t best = kFreeListSize;
    for (std::uint32_t k = 0; k < freeCount_; ++k) {
      const FreeEntry& c = freeList_[k];
      // The frame must be longer than asked: for 400 bytes, a frame of 400 is passed over and one
      // of 450 is preferred to one of 600.
      if (c.offset == 0 || c.length <= size) continue;
      if (best == kFreeListSize || c.length < freeList_[best].length) best = k;
    }
    if (best == kFreeListSize) {
      size = 0;
      offset = base_.endOfData;
      return true;
    }
    const std::int32_t candidate = freeList_[best].offset;
    // The entry is cleared before the frame is checked. A rejected candidate is thus not found
    // again, and the loop ends after at most one pass for each cached frame.
    freeList_[best] = FreeEntry{};
    SquishFrameHeader f;
    // A frame that no longer reads as a free frame of that size is not reused:
    // writing over it could destroy a message.
    if (!readFrameHeaderAt(f, candidate) || f.frameType != kSquishFrameFree ||
        f.frameLength <= size || !freeLinksAgree(f, candidate)) {
      continue;
    }
    if (!unlinkFrame(f)) {
      // The neighbours could not be read (nothing written): leave the frame where it is.
      if (!unlinkWrote_) continue;
      return false;
    }
    // unlinkFrame() mends the neighbours but not the base header, so the ends of the free chain
    // are moved here.
    if (f.prevFrame == 0) base_.firstFreeFrame = f.nextFrame;
    if (f.nextFrame == 0) base_.lastFreeFrame = f.prevFrame;
    offset = candidate;
    size = f.frameLength;
    return true;
  }
}

bool SquishMessageBase::freeLinksAgree(const SquishFrameHeader& f, std::int32_t offset) {
  // The frame's neighbours and the chain ends must all say that it sits where
  // its links put it; otherwise unlinking it would write into frames of the
  // message chain.
  if ((f.prevFrame == 0) != (base_.firstFreeFrame == offset)) return false;
  // Both sides must be true or both false: a frame without a next link has to be the recorded end,
  // and the recorded end must have no next link.
  if ((f.nextFrame == 0) != (base_.lastFreeFrame == offset)) return false;
  SquishFrameHeader n;
  if (f.prevFrame != 0 && (!readFrameHeaderAt(n, f.prevFrame) || n.frameType != kSquishFrameFree ||
                           n.nextFrame != offset)) {
    return false;
  }
  if (f.nextFrame != 0 && (!readFrameHeaderAt(n, f.nextFrame) || n.frameType != kSquishFrameFree ||
                           n.prevFrame != offset)) {
    return false;
  }
  return true;
}

// Joins the neighbours of a frame in either chain: in A, B, C, removing B makes A point to C and C
// back to A. The frame itself and the chain ends in base_ are left to the caller.
bool SquishMessageBase::unlinkFrame(const SquishFrameHeader& header) {
  unlinkWrote_ = false;
  SquishFrameHeader prev;
  SquishFrameHeader next;
  // Both neighbours are read before either is written.
  if (header.prevFrame != 0 && !readFrameHeaderAt(prev, header.prevFrame)) return false;
  if (header.nextFrame != 0 && !readFrameHeaderAt(next, header.nextFrame)) return false;
  if (header.prevFrame != 0) {
    prev.nextFrame = header.nextFrame;
    // Set before the write and not after it, since a failed write may already have changed the
    // disk.
    unlinkWrote_ = true;
    if (!writeFrameHeaderAt(prev, header.prevFrame)) return false;
  }
  if (header.nextFrame != 0) {
    next.prevFrame = header.prevFrame;
    unlinkWrote_ = true;
    if (!writeFrameHeaderAt(next, header.nextFrame)) return false;
  }
  return true;
}

bool SquishMessageBase::linkFrameAfter(SquishFrameHeader& header, std::int32_t offset,
                                       std::int32_t nextOffset) {
  if (offset == 0) return true;
  SquishFrameHeader at;
  if (!readFrameHeaderAt(at, offset)) return false;
  at.nextFrame = nextOffset;
  if (!writeFrameHeaderAt(at, offset)) return false;
  header.prevFrame = offset;
  return true;
}

void SquishMessageBase::rememberFreeFrame(std::int32_t offset, std::int32_t length) {
  std::uint32_t j = 0;
  while (j < kFreeListSize - 1 && freeList_[j].offset != 0) ++j;
  // Puts the frame into the first empty place of the cache. If all places are taken, the frame is
  // not cached, but it remains in the free chain on disk.
  if (freeList_[j].offset == 0) freeList_[j] = FreeEntry{offset, length};
  if (j + 1 > freeCount_) freeCount_ = j + 1;
}

void SquishMessageBase::deleteByMsgId(std::int32_t msgId) {
  const bool wasLocked = locked_;
  // Without the lock another writer may be relinking the same frames.
  if (!wasLocked && !lock()) return;
  // An id that is not in the index changes nothing and reports nothing, and a lock without fresh
  // data skips the deletion.
  if (freshUnderLock_) deleteLocked(msgId);
  if (!wasLocked) (void)unlock();
}

void SquishMessageBase::deleteLocked(std::int32_t msgId) {
  if (!index_) {
    fail(squish_status::kNoIndexTable);
    return;
  }
  const std::uint32_t n = entriesInUse();
  // i counts from 1, so 0 can mean that the id was not found.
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
  // A frame without a previous link must be the first of the chain and the other way round; the
  // same holds for the end. A frame already marked free is refused, as it would enter the free
  // chain twice.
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
    // The frame still belongs to the message chain at this point, so finding it as the end of the
    // free chain means the two chains overlap.
    if (base_.lastFreeFrame == offset) return fail(squish_status::kDamagedFrame);
    if (!readFrameHeaderAt(lastFree, base_.lastFreeFrame)) return;
    if (lastFree.frameType != kSquishFrameFree) return fail(squish_status::kDamagedFrame);
  }

  h.frameType = kSquishFrameFree;
  if (!unlinkFrame(h)) return;
  // The links in h still describe the message chain here. They are replaced by free-chain links
  // further down, so the ends of the message chain have to be moved first.
  if (h.prevFrame == 0) base_.firstFrame = h.nextFrame;
  if (h.nextFrame == 0) base_.lastFrame = h.prevFrame;

  if (freeEmpty) {
    base_.firstFreeFrame = offset;
    base_.lastFreeFrame = offset;
    h.prevFrame = 0;
    h.nextFrame = 0;
  } else {
    // Freed frames are added at the end of the free chain, behind the old last one.
    h.nextFrame = 0;
    h.prevFrame = base_.lastFreeFrame;
    lastFree.nextFrame = offset;
    (void)writeFrameHeaderAt(lastFree, base_.lastFreeFrame);
    base_.lastFreeFrame = offset;
  }
  (void)writeFrameHeaderAt(h, offset);
  rememberFreeFrame(offset, h.frameLength);

  base_.messageCount -= 1;
  base_.highMessage = wrapAdd(base_.highMessage, -1);
  // Closes the gap in the table. With i = 2 and n = 4, entry 3 moves to place 2 and entry 4 to
  // place 3.
  for (std::uint32_t k = i; k < n; ++k) index_[k - 1] = index_[k];
  // The cursor may stand at most one past the last entry. If the message under it was deleted, it
  // now stands on the one that followed.
  if (currentIndex_ > entriesInUse() + 1) currentIndex_ = entriesInUse() + 1;
}

void SquishMessageBase::enforceMessageLimit() {
  const bool wasLocked = locked_;
  if (!wasLocked && !lock()) return;
  if (freshUnderLock_) {
    if (!index_) {
      fail(squish_status::kNoIndexTable);
    } else if (base_.maxMessages > 0 && base_.maxMessages > base_.protectedCount) {
      // The first protectedCount messages are spared, and the oldest ones behind them go first.
      // With a limit of 100, 10 protected and 101 stored, index_[10] is deleted, which is the
      // eleventh message. No limit applies if maxMessages is 0 or not above protectedCount.
      const std::uint32_t keep = base_.protectedCount > 0 ? base_.protectedCount : 0;
      while (base_.messageCount > base_.maxMessages && keep + 1 <= entriesInUse()) {
        const std::int32_t count = base_.messageCount;
        deleteByMsgId(index_[keep].msgId);
        if (base_.messageCount >= count) break;  // a damaged frame: stop rather than loop
      }
    }
  }
  if (!wasLocked) (void)unlock();
}

// --- Reading ---

std::int32_t SquishMessageBase::getCurrentFrameOffset() {
  return currentInRange() ? index_[currentIndex_ - 1].frameOffset : -1;
}

std::uint32_t SquishMessageBase::getCurrentHash() {
  return currentInRange() ? index_[currentIndex_ - 1].nameHash : 0;
}

// Looks through the whole table and so does not depend on the entries being sorted by id. An empty
// base gives 0.
std::int32_t SquishMessageBase::getHighestMsgId() {
  const std::uint32_t n = entriesInUse();
  if (n == 0) return 0;
  std::int32_t high = index_[0].msgId;
  for (std::uint32_t k = 1; k < n; ++k) high = std::max(high, index_[k].msgId);
  return high;
}

void SquishMessageBase::readHeader() {
  // Offset and id are kept because rewindText(), rewriteHeader() and deleteMessage() work on the
  // message read here, even if the cursor moves on afterwards.
  currentFrameOffset_ = getCurrentFrameOffset();
  currentMsgId_ = currentInRange() ? index_[currentIndex_ - 1].msgId : -1;
  if (!currentInRange() || !readFrameHeader(currentFrameOffset_)) {
    // Cleared headers keep the getters from showing the previous message, and with lengths of 0
    // readMsgText() reads nothing.
    frameHeader_ = SquishFrameHeader{};
    msgHeader_ = SquishMessageHeader{};
    return;
  }
  if (!readMsgHeader(currentFrameOffset_)) msgHeader_ = SquishMessageHeader{};
}

void SquishMessageBase::rewindText() {
  readMsgText(currentFrameOffset_);
}

// Loads the text into textBuffer_, using the lengths in frameHeader_, so readHeader() must come
// first. If nothing can be read, textRead_ stays 0 and the first readChar() reports the end.
void SquishMessageBase::readMsgText(std::int32_t frameOffset) {
  textRead_ = 0;
  textEnd_ = false;
  lineOpen_ = false;
  const std::int64_t control = std::max<std::int32_t>(frameHeader_.controlLength, 0);
  // When reading, textPos_ counts from 1 and starts behind the control information: a
  // controlLength of 40 gives position 41, which is textBuffer_[40]. Too large a value ends up one
  // past the buffer, which readChar() treats as the end.
  textPos_ = static_cast<std::uint32_t>(std::min<std::int64_t>(control + 1, kTextBufferSize + 1));
  // A damaged messageLength never reads past the frame or the buffer.
  std::int64_t len =
      std::int64_t{frameHeader_.messageLength} - static_cast<std::int64_t>(kSquishMsgHeaderSize);
  len = std::min<std::int64_t>(len, std::int64_t{frameHeader_.frameLength} - kSquishMsgHeaderSize);
  len = std::min<std::int64_t>(len, kTextBufferSize);
  if (len <= 0 || !plausibleOffset(frameOffset)) return;
  std::size_t got = 0;
  if (readData(std::int64_t{frameOffset} + frameHeaderSize_ + kSquishMsgHeaderSize,
               textBuffer_.data(), static_cast<std::size_t>(len), true, &got)) {
    textRead_ = static_cast<std::uint32_t>(got);
  }
}

void SquishMessageBase::resetTextPosition() {
  // Position 0 is the start for writing. readChar() needs at least 1 and takes 0 for the end of
  // the text; rewindText() sets the start for reading.
  textPos_ = 0;
}

char SquishMessageBase::readChar() {
  // The text ends at the first zero byte or after the bytes read, whichever comes first. textEnd_
  // is thus set by the read that finds nothing more, not by the one that returns the last
  // character.
  if (textPos_ >= 1 && textPos_ <= textRead_ && textBuffer_[textPos_ - 1] != 0) {
    return static_cast<char>(textBuffer_[textPos_++ - 1]);
  }
  textEnd_ = true;
  return '\0';
}

bool SquishMessageBase::endOfText() {
  return textEnd_;
}

// Returns the next line up to a carriage return, or wraps at a blank when the limit is reached.
// With a limit of 4, "ab cde" gives "ab " and then "cde". lineOpen_ remembers across calls that
// the last line was wrapped and not ended.
Text SquishMessageBase::readLine(std::uint16_t maxLen) {
  const std::size_t limit = std::min<std::size_t>(maxLen, Text::kMax);
  Text line;
  std::size_t lastBlank = 0;
  std::uint32_t resume = 0;
  bool done = false;
  bool wasOpen = lineOpen_;
  lineOpen_ = true;
  char ch = readChar();
  while (!done && line.size() < limit && !textEnd_) {
    if (ch == '\0' || ch == '\n' || ch == '\x8D') {
      // soft returns, line feeds and padding are not text
    } else if (ch == '\r') {
      done = true;
      lineOpen_ = false;
    } else if (ch == ' ') {
      if (line.size() > 0 || !wasOpen) {
        line.push_back(ch);
        lastBlank = line.size();
        // textPos_ already points behind the blank here, which is where the next line starts if
        // this blank becomes the wrap point.
        resume = textPos_;
      } else {
        // With a limit of 4, "abcd ef" fills the first line before the blank is used. The next
        // line meets the blank first and drops it, giving "ef".
        wasOpen = false;  // one blank at the wrap point is dropped, no more
      }
    } else {
      line.push_back(ch);
    }
    if (!done) ch = readChar();
  }
  if (!done && !textEnd_) {
    // ch has been read but not used. Without a blank in the line, one step back makes it the first
    // character of the next line; otherwise the part behind the last blank is read again.
    if (lastBlank == 0) {
      textPos_ -= 1;
    } else {
      line.cut(lastBlank);
      textPos_ = resume;
    }
  }
  return line;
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
  // The date comes from the packed dateWritten field and not from the text stamp stored beside it.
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
  // Deleting takes the entry out of the index at once, so the cursor cannot stand on a deleted
  // message.
  return false;
}
bool SquishMessageBase::isExportPending() {
  return (msgHeader_.attributes & squish_attr::kScanned) == 0;
}

// --- Navigation ---

std::int32_t SquishMessageBase::getMsgNum() {
  // The message number is the id stored in the index, which a message keeps when others are
  // deleted; getMsgOrdinal() gives the place in the table.
  return currentInRange() ? index_[currentIndex_ - 1].msgId : -1;
}
std::int32_t SquishMessageBase::getCurrentMsgNum() {
  return getMsgNum();
}
void SquishMessageBase::setCurrentMsgNum(std::int32_t msgNum) {
  seekFirst(msgNum);
}

// Goes to the first entry whose id is not below msgNum, counting on ids that rise through the
// index. With ids 3, 7 and 9, a search for 5 stops at 7; a search for 10 runs past the end, and
// seekFound() is then false.
void SquishMessageBase::seekFirst(std::int32_t msgNum) {
  currentIndex_ = 1;
  refreshIndex();
  while (currentIndex_ <= entriesInUse() && index_[currentIndex_ - 1].msgId < msgNum) seekNext();
}

void SquishMessageBase::refreshIndex() {
  // Under our own lock the table is what the lock read plus our changes, not
  // yet on disk: reloading it would drop them and write stale entries back.
  if (locked_ && freshUnderLock_) return;
  loadIndex();
}

void SquishMessageBase::seekNext() {
  if (currentIndex_ < std::numeric_limits<std::uint32_t>::max()) currentIndex_ += 1;
}

void SquishMessageBase::seekPrior() {
  // Stops at 0, the place before the first entry, so the unsigned number does not wrap.
  currentIndex_ = currentIndex_ <= 1 ? 0 : currentIndex_ - 1;
}

bool SquishMessageBase::seekFound() {
  return getMsgNum() >= 0;
}

void SquishMessageBase::seekAddressedFirst(const Text& name, const Text& alias) {
  // seekAddressedNext() moves on before it looks, so starting at 0 makes it begin with the first
  // entry.
  currentIndex_ = 0;
  refreshIndex();
  searchName_ = upperCaseText(name);
  searchAlias_ = upperCaseText(alias);
  searchNameHash_ = hashName(name);
  searchAliasHash_ = hashName(alias);
  seekAddressedNext();
}

// Finds the next message to the name or alias that is not marked received. The hash in the index
// sorts out most entries without touching the data file. A hit leaves the header loaded; otherwise
// the cursor ends past the last entry.
void SquishMessageBase::seekAddressedNext() {
  bool found = false;
  seekNext();
  while (currentIndex_ <= entriesInUse() && !found) {
    while (currentIndex_ <= entriesInUse()) {
      const std::uint32_t h = index_[currentIndex_ - 1].nameHash;
      if (h == searchNameHash_ || h == searchAliasHash_) break;
      currentIndex_ += 1;
    }
    if (currentIndex_ > entriesInUse()) break;
    readHeader();
    // Different names can share a hash, so the full names are compared, in upper case on both
    // sides.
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
  // The last id given out, which may belong to a message deleted since; getHighestMsgId() looks at
  // the stored messages instead.
  return wrapAdd(base_.nextMsgId, -1);
}
std::uint16_t SquishMessageBase::getSubArea() {
  return 0;
}
std::int32_t SquishMessageBase::getMsgOrdinal() {
  return static_cast<std::int32_t>(currentIndex_);
}
std::int32_t SquishMessageBase::getTextPosition() {
  return static_cast<std::int32_t>(textPos_);
}
void SquishMessageBase::setTextPosition(std::int32_t pos) {
  textPos_ = static_cast<std::uint16_t>(pos);
}

// --- Changing stored messages ---

void SquishMessageBase::rewriteHeader() {
  // Writes msgHeader_ back to the message last read with readHeader(). Text and frame lengths are
  // not changed.
  const bool wasLocked = locked_;
  if (!wasLocked && !lock()) return;
  if (freshUnderLock_) rewriteLocked();
  if (!wasLocked) (void)unlock();
}

void SquishMessageBase::rewriteLocked() {
  // The message may have been deleted, its frame reused or relinked since its
  // header was read: write only into the frame the index still gives for that
  // id, and keep the frame header as it is on disk now.
  const std::uint32_t n = entriesInUse();
  std::uint32_t k = 0;
  for (std::uint32_t j = 1; j <= n && k == 0; ++j) {
    const SquishIndexEntry& e = index_[j - 1];
    // Both must match: the offset alone could be a reused frame, and the id alone could have come
    // to lie elsewhere.
    if (e.frameOffset == currentFrameOffset_ && e.msgId == currentMsgId_) k = j;
  }
  if (k == 0) return;
  SquishFrameHeader onDisk;
  if (!readFrameHeaderAt(onDisk, currentFrameOffset_) || onDisk.frameType == kSquishFrameFree)
    return;
  frameHeader_ = onDisk;
  if (!writeFrameHeader(currentFrameOffset_) || !writeMsgHeader(currentFrameOffset_)) return;
  // A received message gets hash 0, so a search by name passes over it without reading its header.
  // If the mark is taken away again, the true hash returns.
  index_[k - 1].nameHash = isReceived() ? 0 : hashName(textFromField(msgHeader_.toName.data(), 35));
}

void SquishMessageBase::deleteMessage() {
  // Uses the id kept by readHeader(), so the message last read is deleted, not the one the cursor
  // has moved to since.
  deleteByMsgId(currentMsgId_);
}

// --- Counts and last-read ---

std::int32_t SquishMessageBase::countActive() {
  // Reads the count at byte 4 directly from the file, so it works without open() and does not see
  // changes still held in memory under a lock. A file that cannot be read counts as 0.
  std::uint8_t raw[kSquishBaseHeaderSize] = {};
  if (readFile(dataFileName(), raw, kSquishBaseHeaderSize) != 0) return 0;
  return static_cast<std::int32_t>(getLe32(raw + 4));
}

std::int32_t SquishMessageBase::getLastRead(std::int32_t user) {
  if (user < 0) return 0;
  // Each user has four bytes at user * 4: user 2 has bytes 8 to 11, so end is 12. A user beyond
  // the end of the file has no mark yet and gets 0.
  const std::int64_t end = (std::int64_t{user} + 1) * 4;
  if (end > fileSizeByName(lastReadFileName())) return 0;
  std::uint8_t raw[4] = {};
  if (readFileAt(lastReadFileName(), raw, 4, static_cast<std::uint32_t>(end - 4)) != 0) return 0;
  return static_cast<std::int32_t>(getLe32(raw));
}

void SquishMessageBase::setLastRead(std::int32_t user, std::int32_t msgNum) {
  if (user < 0) return;
  const std::int64_t end = (std::int64_t{user} + 1) * 4;
  // The file calls below take 32-bit positions, so a user number whose slot lies beyond that range
  // is ignored instead of being cut to a wrong slot.
  if (end > std::numeric_limits<std::uint32_t>::max()) return;
  // The file is lengthened first if the user's slot lies beyond its end. If that fails, nothing is
  // written.
  if (fileSizeByName(lastReadFileName()) < end &&
      extendFile(lastReadFileName(), static_cast<std::uint32_t>(end)) != 0) {
    return;
  }
  std::uint8_t raw[4];
  putLe32(raw, static_cast<std::uint32_t>(msgNum));
  (void)writeFileAt(lastReadFileName(), raw, 4, static_cast<std::uint32_t>(end - 4));
}

}  // namespace zeltrak

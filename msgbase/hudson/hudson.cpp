/*
 * Keeps messages in parallel files: one record number selects the index entry, recipient and
 * header of a message, and the header points to its run of records in the text file. Writing fills
 * header_ and text_ in memory through startNewMessage, the setters and writeLine, until
 * saveMessage appends them under a one-byte lock in the info file. Reading sets current_ by a
 * seek, then needs readHeader before rewindText, and rewindText before readLine or readChar. Both
 * directions share header_, text_ and current_, so one object handles one message at a time. The
 * counters in info_ are as fresh as the last open or lock.
 */
#include "hudson.h"

#include <algorithm>

#include "../../support/le.h"

namespace zeltrak {

namespace {

constexpr char kCr = '\r';
constexpr char kLf = '\n';
// A carriage return with the high bit set. The cast is needed because 0x8D does not fit a signed
// char, and characters compared with it come from such chars.
constexpr char kSoftCr = static_cast<char>(0x8D);
constexpr std::uint16_t kLastUsableMsgNum = 0xFFFE;  // FFFFh marks a deleted entry
constexpr std::int64_t kMaxRecordNumber = 0xFFFF;    // export-list words are 16-bit

// The code of a failed file-layer call; never 0, so a failure stays a failure.
MsgBaseStatus failCode() {
  return lastFileError != 0 ? lastFileError : dos::kFileNotOpen;
}

// The size is counted in records, and records are numbered from 0, so seeking to the size lands
// just behind the last one, where the next write appends.
bool seekToEnd(DosFile& f) {
  std::int64_t records = 0;
  return fileSize(f, records) && seekFile(f, records);
}

bool recordCount(DosFile& f, std::int64_t& records) {
  return fileSize(f, records);
}

}  // namespace

HudsonMessageBase::HudsonMessageBase() = default;
HudsonMessageBase::~HudsonMessageBase() = default;

Text HudsonMessageBase::fileName(std::string_view upperName) const {
  return sharedBaseFileName(directory_, upperName);
}

// --- Files, opening and the lock ---

void HudsonMessageBase::setAreaPath(const Text& path) {
  // The first three characters are the board number and the rest is the directory: "200/bbs/msgs"
  // gives board 200 and directory "/bbs/msgs/". The board is not checked here; open, saveMessage
  // and the last-read methods refuse one that is out of range.
  areaBoard_ = static_cast<std::uint16_t>(textToLong(path.substr(0, 3)));
  // The whole directory is kept: cutting a long Linux path would put the base
  // somewhere else entirely.
  directory_ = path.size() > 3 ? path.substr(3) : Text();
  // An empty directory stays empty, as a lone slash would turn it into the root directory.
  if (!directory_.empty() && directory_.back() != '/') addBackslash(directory_);
  (void)assignFile(idxFile_, fileName("MSGIDX.BBS"));
  (void)assignFile(toIdxFile_, fileName("MSGTOIDX.BBS"));
  (void)assignFile(hdrFile_, fileName("MSGHDR.BBS"));
  (void)assignFile(txtFile_, fileName("MSGTXT.BBS"));
  (void)assignFile(infoFile_, fileName("MSGINFO.BBS"));
}

// The info file sets the expectation: if it exists, the other four must too, and if it does not,
// none of them may. After that come its exact size and equal record counts in the header, index
// and recipient files. The text file is checked for presence alone, since its record count follows
// the length of the messages, not their number.
std::uint16_t HudsonMessageBase::checkBaseFiles() {
  std::uint16_t verdict =
      fileExists(fileName("MSGINFO.BBS")) ? hudson_check::kConsistent : hudson_check::kNoBase;
  for (const char* name : {"MSGHDR.BBS", "MSGTXT.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS"}) {
    const bool present = fileExists(fileName(name));
    if ((verdict == hudson_check::kConsistent && !present) ||
        (verdict == hudson_check::kNoBase && present)) {
      verdict = hudson_check::kInconsistent;
    }
  }
  if (verdict == hudson_check::kConsistent &&
      fileSizeByName(fileName("MSGINFO.BBS")) != static_cast<std::int32_t>(kHudsonInfoSize)) {
    verdict = hudson_check::kInconsistent;
  }
  if (verdict == hudson_check::kConsistent) {
    // Whole records are compared, because the three files have different record sizes and their
    // byte sizes can never be compared directly.
    const std::int32_t headers =
        fileSizeByName(fileName("MSGHDR.BBS")) / static_cast<std::int32_t>(kHudsonHeaderSize);
    if (fileSizeByName(fileName("MSGIDX.BBS")) / static_cast<std::int32_t>(kHudsonIndexSize) !=
            headers ||
        fileSizeByName(fileName("MSGTOIDX.BBS")) /
                static_cast<std::int32_t>(kHudsonRecipientSize) !=
            headers) {
      verdict = hudson_check::kInconsistent;
    }
  }
  return verdict;
}

// An empty info file beside parallel files that are missing or empty: a base
// that another program has begun to make and not yet finished. It holds no
// message, so nothing can be lost by finishing it.
bool HudsonMessageBase::baseBeingMade() {
  // Both createMissing and create write the info record after making the other files, so content
  // in the info file means the base is past this stage.
  if (fileSizeByName(fileName("MSGINFO.BBS")) != 0) return false;
  for (const char* name : {"MSGHDR.BBS", "MSGTXT.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS"}) {
    if (fileSizeByName(fileName(name)) > 0) return false;
  }
  return true;
}

// Another program's save appends to the parallel files one after the other,
// and another program making the base creates them one after the other, so
// unlocked they may differ for a moment. Only what they say under the lock
// decides that a base is damaged. Nothing is written either way.
std::uint16_t HudsonMessageBase::checkUnderLock() {
  // The maker takes the lock just after creating the info file: a base still
  // found half made under the lock is given a few moments more.
  constexpr int kTriesOnAHalfMadeBase = 3;
  for (int tries = 1;; ++tries) {
    // An info file of a wrong size that is not part of a base being made will not be put right by
    // waiting, so the answer is given without taking the lock.
    if (fileSizeByName(fileName("MSGINFO.BBS")) != static_cast<std::int32_t>(kHudsonInfoSize) &&
        !baseBeingMade()) {
      return hudson_check::kInconsistent;
    }
    // A handle of its own is used because open calls this before infoFile_ is opened. It is closed
    // again on each round, so the maker can get the lock during the wait.
    DosFile info;
    if (!assignFile(info, fileName("MSGINFO.BBS"))) return hudson_check::kInconsistent;
    fileMode = kModeReadWrite;
    if (!resetFile(info, kHudsonInfoSize)) return hudson_check::kInconsistent;
    // This verdict stands if the lock cannot be had. halfMade then stays false too, so a failed
    // lock ends the loop at once instead of being tried three times.
    std::uint16_t verdict = hudson_check::kInconsistent;
    bool halfMade = false;
    if (lockRegionWait(info, kHudsonLockOffset, 1) == 0) {
      verdict = checkBaseFiles();
      halfMade = verdict != hudson_check::kConsistent && baseBeingMade();
      (void)unlockRegion(info, kHudsonLockOffset, 1);
    }
    (void)closeFile(info);
    // Rounds one and two wait and look again if the base is still half made; round three returns
    // its verdict whatever it is, so there are at most two waits.
    if (!halfMade || tries == kTriesOnAHalfMadeBase) return verdict;
    waitMs(lockRetryDelayMs);
  }
}

// How open makes a missing base. Two programs may find it missing at the same
// moment; truncating create would then wipe what the first had already made
// and written. So only the info file is created unlocked, and never over an
// existing one; the rest is made under its lock byte, and only while the base
// is still unmade, by whichever program gets the lock first.
MsgBaseStatus HudsonMessageBase::createMissing() {
  if (open_) (void)close();
  if (!directory_.empty() && !ensureDirectory(directory_)) return hudson_status::kNoInfoRecord;
  // The info file stays open from here to the end, because the lock is held on this handle. That
  // is also why it is absent from the list of files below.
  if (!openOrCreateFile(infoFile_, kHudsonInfoSize)) return failCode();
  const bool locked = lockRegionWait(infoFile_, kHudsonLockOffset, 1) == 0;
  MsgBaseStatus status = locked ? 0 : hudson_status::kNotLocked;
  // Asked again under the lock: another program may have completed the base while this one waited,
  // and then nothing is written and status stays 0.
  if (locked && baseBeingMade()) {
    const std::pair<DosFile*, std::uint16_t> files[] = {{&idxFile_, kHudsonIndexSize},
                                                        {&toIdxFile_, kHudsonRecipientSize},
                                                        {&hdrFile_, kHudsonHeaderSize},
                                                        {&txtFile_, kHudsonTextRecordSize}};
    for (const auto& [file, size] : files) {
      // A file that is already there was found empty by baseBeingMade, so it can be kept as it is.
      if (fileExists(file->name())) continue;
      if (!rewriteFile(*file, size) && status == 0) status = failCode();
      // Closed right away, since open will open all five files itself once the base has been
      // judged.
      if (file->isOpen() && !closeFile(*file) && status == 0) status = failCode();
    }
    info_ = HudsonInfo{};
    info_.lowMsgNum = 1;
    std::uint8_t buf[kHudsonInfoSize];
    encodeHudsonInfo(info_, buf);
    // Written last, and not at all after a failure. The info file then stays empty, so the base
    // still counts as being made and a later open can finish it.
    if (status == 0 && (!seekFile(infoFile_, 0) || !writeRecords(infoFile_, buf, 1))) {
      status = failCode();
    }
  }
  if (locked) (void)unlockRegion(infoFile_, kHudsonLockOffset, 1);
  if (!closeFile(infoFile_) && status == 0) status = failCode();
  return status;
}

bool HudsonMessageBase::exists() {
  // A damaged or half-made base exists too: the answer is false only when none of the five files
  // is there.
  return checkBaseFiles() != hudson_check::kNoBase;
}

// Empties all five files even if they hold messages, and takes no lock, so the caller must know
// that nobody else is using the base. createMissing is the careful way for open. Both arguments
// are ignored. The first error is the one returned, and files that did get opened are closed
// regardless.
MsgBaseStatus HudsonMessageBase::create(std::uint16_t, std::uint16_t) {
  if (open_) (void)close();
  MsgBaseStatus status = 0;
  if (!directory_.empty() && !ensureDirectory(directory_)) status = hudson_status::kNoInfoRecord;
  const std::pair<DosFile*, std::uint16_t> files[] = {{&idxFile_, kHudsonIndexSize},
                                                      {&toIdxFile_, kHudsonRecipientSize},
                                                      {&hdrFile_, kHudsonHeaderSize},
                                                      {&txtFile_, kHudsonTextRecordSize},
                                                      {&infoFile_, kHudsonInfoSize}};
  for (const auto& [file, size] : files) {
    if (!rewriteFile(*file, size) && status == 0) status = failCode();
  }
  info_ = HudsonInfo{};
  info_.lowMsgNum = 1;
  std::uint8_t buf[kHudsonInfoSize];
  encodeHudsonInfo(info_, buf);
  if (status == 0 && !writeRecords(infoFile_, buf, 1)) status = failCode();
  for (DosFile* f : {&infoFile_, &idxFile_, &toIdxFile_, &txtFile_, &hdrFile_}) {
    if (f->isOpen() && !closeFile(*f) && status == 0) status = failCode();
  }
  return status;
}

// info_ is replaced only after a whole record has been read, so a failure leaves the previous
// counters in place.
MsgBaseStatus HudsonMessageBase::readInfo() {
  std::uint8_t buf[kHudsonInfoSize];
  std::size_t got = 0;
  if (!seekFile(infoFile_, 0) || !readRecords(infoFile_, buf, 1, got)) return failCode();
  if (got != 1) return dos::kReadFault;  // cut short by someone: not a counter we can trust
  info_ = decodeHudsonInfo(buf);
  return 0;
}

// Writes the whole record, not just the changed counters. The caller must hold the lock and have
// info_ as read under it, or the counts of another program's saves would be overwritten.
MsgBaseStatus HudsonMessageBase::writeInfo() {
  std::uint8_t buf[kHudsonInfoSize];
  encodeHudsonInfo(info_, buf);
  if (!seekFile(infoFile_, 0) || !writeRecords(infoFile_, buf, 1)) return failCode();
  return 0;
}

// For an open that failed halfway, where some handles are open and others are not. Errors are
// dropped because open already has one to report.
void HudsonMessageBase::closeAll() {
  for (DosFile* f : {&idxFile_, &toIdxFile_, &txtFile_, &hdrFile_, &infoFile_}) {
    if (f->isOpen()) (void)closeFile(*f);
  }
}

MsgBaseStatus HudsonMessageBase::open() {
  if (open_) return 0;
  // The info record has counts for boards 1..200 only.
  if (!boardInRange()) return hudson_status::kBadBoard;
  MsgBaseStatus status = 0;
  std::uint16_t verdict = checkBaseFiles();
  if (verdict == hudson_check::kNoBase) {
    status = createMissing();
    // Made by us or by whoever got there first: judged like any base found.
    if (status == 0) verdict = checkBaseFiles();
    if (status == 0 && verdict == hudson_check::kNoBase) status = dos::kFileNotFound;
  }
  // Also reached when the base was just made but looks uneven. If createMissing failed, the
  // verdict is still kNoBase, so this block and the next are passed over and its error code is
  // returned.
  if (verdict == hudson_check::kInconsistent) {
    verdict = checkUnderLock();
    if (verdict != hudson_check::kConsistent) status = hudson_status::kInconsistent;
  }
  if (verdict == hudson_check::kConsistent) {
    const std::pair<DosFile*, std::uint16_t> files[] = {{&idxFile_, kHudsonIndexSize},
                                                        {&toIdxFile_, kHudsonRecipientSize},
                                                        {&txtFile_, kHudsonTextRecordSize},
                                                        {&hdrFile_, kHudsonHeaderSize},
                                                        {&infoFile_, kHudsonInfoSize}};
    for (const auto& [file, size] : files) {
      fileMode = kModeReadWrite;
      // The loop goes on after a failure; closeAll below then closes those that did open.
      if (!resetFile(*file, size)) status = failCode();
    }
  }
  if (status == 0 && readInfo() != 0) status = hudson_status::kNoInfoRecord;
  open_ = status == 0;
  if (!open_) closeAll();
  return status;
}

MsgBaseStatus HudsonMessageBase::close() {
  if (!open_) return 0;
  // The lock cannot outlive the descriptor it was taken on; dropping it
  // silently would lose the counters of the saves made under it.
  MsgBaseStatus status = unlock() ? 0 : hudson_status::kNotLocked;
  for (DosFile* f : {&idxFile_, &toIdxFile_, &txtFile_, &hdrFile_, &infoFile_}) {
    // A failed unlock or close does not stop the rest: all five files are closed and the first
    // error is returned.
    if (!closeFile(*f) && status == 0) status = failCode();
  }
  open_ = false;
  return status;
}

// The lock does not nest: a second call succeeds without counting, and a single unlock releases
// it. Methods that lock for themselves therefore note whether it was held before and leave a
// caller's lock alone. Taking it also rereads info_, so numbering goes on from the latest save by
// any program. On a closed base it fails.
bool HudsonMessageBase::lock() {
  if (locked_) return true;
  if (!infoFile_.isOpen()) return false;
  std::uint16_t code = lockRegionWait(infoFile_, kHudsonLockOffset, 1);
  if (code == 0) {
    code = readInfo();
    // Holding the byte without counters we trust would only block everyone else.
    if (code != 0) (void)unlockRegion(infoFile_, kHudsonLockOffset, 1);
  }
  locked_ = code == 0;
  return locked_;
}

bool HudsonMessageBase::releaseLock(bool writeBack) {
  // The counters must reach the file before the byte is released, or the next program could lock,
  // read the old ones and give out a number already used.
  const bool written = !writeBack || writeInfo() == 0;
  const std::uint16_t code = unlockRegion(infoFile_, kHudsonLockOffset, 1);
  // Cleared even if the release failed, so the next lock call asks for the byte anew and rereads
  // the counters.
  locked_ = false;
  return written && (code == 0 || code == dos::kInvalidFunction);
}

bool HudsonMessageBase::unlock() {
  if (!locked_) return true;
  // A counter that did not reach the disk is a failure too: the next writer
  // would hand out the same message number again.
  return releaseLock(true);
}

MsgBaseStatus HudsonMessageBase::seekFilesToEnd() {
  for (DosFile* f : {&idxFile_, &toIdxFile_, &txtFile_, &hdrFile_}) {
    if (!seekToEnd(*f)) return failCode();
  }
  return 0;
}

// The text file is left out because its position comes from textStart in the header, not from the
// record number.
MsgBaseStatus HudsonMessageBase::seekRecord(std::uint16_t record) {
  for (DosFile* f : {&idxFile_, &toIdxFile_, &hdrFile_}) {
    if (!seekFile(*f, record)) return failCode();
  }
  return 0;
}

// Counts the entries of all boards, deleted ones included. The result stops at 65535, so a full
// index of 65536 entries reports 65535 instead of wrapping to 0.
std::uint16_t HudsonMessageBase::getIndexCount() {
  if (!open_) return 0;
  std::int64_t records = 0;
  if (!recordCount(idxFile_, records)) return 0;
  return static_cast<std::uint16_t>(std::min<std::int64_t>(records, 0xFFFF));
}

// This and the two getters below cover the whole base, not the current board, and read info_
// without touching the disk.
std::uint16_t HudsonMessageBase::getTotalActive() {
  return info_.totalActive;
}
std::int32_t HudsonMessageBase::getLowMsgNum() {
  return info_.lowMsgNum;
}
std::int32_t HudsonMessageBase::getHighMsgNum() {
  return info_.highMsgNum;
}

// --- Writing ---

void HudsonMessageBase::startNewMessage() {
  // Text records are numbered from 1 and byte 0 of each holds its length, so record 1 with count 0
  // puts the first character in byte 1. mailType_ is not reset and carries over from the message
  // before.
  writeRecord_ = 1;
  writeCount_ = 0;
  clearTextRecord(1);
  // Makes an empty text count as ended, so saveMessage adds no blank line to it.
  lastWasCr_ = true;
  header_ = HudsonHeader{};
  header_.postTime = "00:00";
  header_.postDate = "00-00-00";
  header_.toName = "* Blank *";
  header_.fromName = "* Blank *";
  header_.subject = "* Blank *";
  exportPending_ = false;
}

// The header has no field for the point, so it travels as a control line in the text: point 5
// gives a 01h byte followed by "TOPT 5". Point 0 means none. Because the mail type is tested here,
// setMailType must come before the address setters.
void HudsonMessageBase::writePointLine(const char* kludge, std::uint16_t point) {
  if (point == 0 || mailType_ != static_cast<std::uint8_t>(MsgKind::kNetmail)) return;
  writeLine(Text("\x01") + kludge + longToText(point));
}

// Can add a line to the text, so call it once per message, after startNewMessage and before the
// body if the line is to stand at the top.
void HudsonMessageBase::setDestAddr(const FidoAddress& addr) {
  header_.destZone = static_cast<std::uint8_t>(addr.zone);
  header_.destNet = addr.net;
  header_.destNode = addr.node;
  destPoint_ = addr.point;
  writePointLine("TOPT ", addr.point);
}

void HudsonMessageBase::setOrigAddr(const FidoAddress& addr) {
  header_.origZone = static_cast<std::uint8_t>(addr.zone);
  header_.origNet = addr.net;
  header_.origNode = addr.node;
  origPoint_ = addr.point;
  writePointLine("FMPT ", addr.point);
}

void HudsonMessageBase::setFromName(const Text& name) {
  header_.fromName = name;
}
void HudsonMessageBase::setToName(const Text& name) {
  header_.toName = name;
}
void HudsonMessageBase::setSubject(const Text& subject) {
  header_.subject = subject;
}
void HudsonMessageBase::setCost(std::uint16_t cost) {
  header_.cost = cost;
}
void HudsonMessageBase::setReplyTo(std::int32_t msgNum) {
  header_.replyTo = static_cast<std::uint16_t>(msgNum);
}
void HudsonMessageBase::setSeeAlso(std::int32_t msgNum) {
  header_.seeAlso = static_cast<std::uint16_t>(msgNum);
}

// Pads on the left and forces the separators: "1/02/95" becomes "01-02-95". The length test guards
// the two index accesses.
void HudsonMessageBase::setDateText(const Text& date) {
  Text d = padLeft(date, '0', 8);
  if (d.size() == 8) {
    d[2] = '-';
    d[5] = '-';
  }
  header_.postDate = d;
}

// Works like the date: "9.05" becomes "09:05".
void HudsonMessageBase::setTimeText(const Text& time) {
  Text t = padLeft(time, '0', 5);
  if (t.size() == 5) t[2] = ':';
  header_.postTime = t;
}

namespace {
void setBit(std::uint8_t& field, std::uint8_t bit, bool on) {
  field = on ? static_cast<std::uint8_t>(field | bit) : static_cast<std::uint8_t>(field & ~bit);
}
}  // namespace

void HudsonMessageBase::setLocal(bool on) {
  setBit(header_.msgAttr, hudson_attr::kLocal, on);
}
void HudsonMessageBase::setReceived(bool on) {
  setBit(header_.msgAttr, hudson_attr::kReceived, on);
}
void HudsonMessageBase::setPrivate(bool on) {
  setBit(header_.msgAttr, hudson_attr::kPrivate, on);
}
void HudsonMessageBase::setCrash(bool on) {
  setBit(header_.netAttr, hudson_net_attr::kCrash, on);
}
void HudsonMessageBase::setKillSent(bool on) {
  setBit(header_.netAttr, hudson_net_attr::kKillSent, on);
}
void HudsonMessageBase::setSent(bool on) {
  setBit(header_.netAttr, hudson_net_attr::kSent, on);
}
void HudsonMessageBase::setFileAttach(bool on) {
  setBit(header_.netAttr, hudson_net_attr::kFileAttach, on);
}
void HudsonMessageBase::setReceiptRequest(bool on) {
  setBit(header_.netAttr, hudson_net_attr::kReceiptRequest, on);
}
void HudsonMessageBase::setAuditRequest(bool on) {
  setBit(header_.netAttr, hudson_net_attr::kAuditRequest, on);
}
void HudsonMessageBase::setReturnReceipt(bool on) {
  setBit(header_.netAttr, hudson_net_attr::kReturnReceipt, on);
}
void HudsonMessageBase::setFileRequest(bool on) {
  setBit(header_.netAttr, hudson_net_attr::kFileRequest, on);
}
// Leaves the attribute bits in header_ alone; saveMessage derives them from the mail type.
void HudsonMessageBase::setMailType(MsgKind kind) {
  mailType_ = static_cast<std::uint8_t>(kind);
}
// Kept outside the header until saveMessage, which turns it into an attribute bit and an
// export-list entry for echomail and netmail. For local mail it has no effect.
void HudsonMessageBase::setExportPending(bool on) {
  exportPending_ = on;
}

void HudsonMessageBase::writeChar(char ch) {
  // Must come before the step to the next record, which would otherwise clear a record behind the
  // end of text_. Further characters are dropped without an error.
  if (writeRecord_ >= kTextRecords && writeCount_ >= kHudsonTextChars) return;  // buffer full
  if (writeCount_ >= kHudsonTextChars) {
    // A record gets its length byte when the character after its last one arrives. The final
    // record of a message has no such successor, so saveMessage fills in its length.
    textRecord(writeRecord_)[0] = static_cast<std::uint8_t>(kHudsonTextChars);
    ++writeRecord_;
    writeCount_ = 0;
    clearTextRecord(writeRecord_);
  }
  // Line feeds and soft returns are stored but leave the flag as it is: text ending in CR LF still
  // counts as ended, and saveMessage adds no second CR.
  if (ch == kCr) {
    lastWasCr_ = true;
  } else if (ch != kLf && ch != kSoftCr) {
    lastWasCr_ = false;
  }
  ++writeCount_;
  textRecord(writeRecord_)[writeCount_] = static_cast<std::uint8_t>(ch);
}

void HudsonMessageBase::writeText(const Text& s) {
  for (char c : s.view()) writeChar(c);
}

void HudsonMessageBase::writeLine(const Text& s) {
  writeText(s);
  writeChar(kCr);
}

MsgBaseStatus HudsonMessageBase::appendExportEntry(const Text& name, std::uint16_t record) {
  std::int64_t entriesBefore = 0;
  return appendToExportList(name, record, entriesBefore);
}

MsgBaseStatus HudsonMessageBase::appendToExportList(const Text& name, std::uint16_t record,
                                                    std::int64_t& entriesBefore) {
  // Stays -1 until the length of the list is known, which tells saveMessage that there is nothing
  // to cut back.
  entriesBefore = -1;
  const Text full = fileName(name.view());
  DosFile list;
  if (!assignFile(list, full)) return failCode();
  fileMode = kModeReadWrite;
  const bool opened = fileExists(full) ? resetFile(list, kHudsonExportEntrySize)
                                       : rewriteFile(list, kHudsonExportEntrySize);
  if (!opened) return failCode();
  std::uint8_t word[kHudsonExportEntrySize];
  encodeHudsonExportEntry(record, word);
  MsgBaseStatus status = 0;
  std::int64_t entries = 0;
  if (!fileSize(list, entries) || !seekFile(list, entries)) {
    status = failCode();
  } else {
    entriesBefore = entries;  // from here on, a cut back to it loses nobody's entry
    if (!writeRecords(list, word, 1)) status = failCode();
  }
  if (!closeFile(list) && status == 0) status = failCode();
  return status;
}

void HudsonMessageBase::cutExportList(const char* name, std::int64_t entries) {
  DosFile list;
  if (!assignFile(list, fileName(name))) return;
  fileMode = kModeReadWrite;
  if (!resetFile(list, kHudsonExportEntrySize)) return;
  std::int64_t now = 0;
  // A list that is already as short or shorter is left alone, because truncating at a position
  // behind its end would lengthen it.
  if (fileSize(list, now) && now > entries && seekFile(list, entries)) (void)truncateFile(list);
  (void)closeFile(list);
}

MsgBaseStatus HudsonMessageBase::saveMessage() {
  // This may open a new text record, so it has to happen before the record count and the last
  // length byte are taken below. Even an empty text takes one record.
  if (!lastWasCr_) writeChar(kCr);
  header_.textRecords = writeRecord_;
  textRecord(writeRecord_)[0] = static_cast<std::uint8_t>(writeCount_);
  // header_ may stem from a message that was read, so the type bits of other kinds of mail are
  // cleared before those of this kind are set.
  switch (mailType_) {
    case static_cast<std::uint8_t>(MsgKind::kLocal):
      header_.msgAttr &= static_cast<std::uint8_t>(
          ~(hudson_attr::kNetPending | hudson_attr::kNetmail | hudson_attr::kEchoPending));
      break;
    case static_cast<std::uint8_t>(MsgKind::kEchomail):
      header_.msgAttr &=
          static_cast<std::uint8_t>(~(hudson_attr::kNetPending | hudson_attr::kNetmail));
      if (exportPending_) header_.msgAttr |= hudson_attr::kEchoPending;
      break;
    case static_cast<std::uint8_t>(MsgKind::kNetmail):
      header_.msgAttr &= static_cast<std::uint8_t>(~hudson_attr::kEchoPending);
      header_.msgAttr |= hudson_attr::kNetmail;
      if (exportPending_) header_.msgAttr |= hudson_attr::kNetPending;
      break;
    default:
      break;
  }
  if (!boardInRange()) return hudson_status::kBadBoard;
  header_.board = static_cast<std::uint8_t>(areaBoard_);

  // With the lock already held by the caller, the raised counters stay in info_ until unlock
  // writes them, which lets a batch of saves share one lock. Otherwise this call writes them and
  // releases the lock itself.
  const bool heldBefore = locked_;
  if (!heldBefore && !lock()) return hudson_status::kNotLocked;
  // Everything below runs under the lock. On any failure the appended records
  // are cut off again and the counters restored, so the parallel files stay
  // consistent and no raised counter is ever written back.
  const HudsonInfo before = info_;
  std::int64_t sizes[4] = {0, 0, 0, 0};  // idx, toidx, txt, hdr, in records
  // The order must match sizes, since both the checks and the undo loop pair them by index.
  DosFile* const files[4] = {&idxFile_, &toIdxFile_, &txtFile_, &hdrFile_};
  MsgBaseStatus status = seekFilesToEnd();
  for (int i = 0; i < 4 && status == 0; ++i) {
    // After the seek to the end, the position equals the number of records, which serves as the
    // size check now and as the cut point if the save fails.
    if (!filePos(*files[i], sizes[i])) status = failCode();
  }
  const std::int64_t textRecordsNow = sizes[2];
  const std::int64_t headerRecords = sizes[3];
  if (status == 0 && textRecordsNow > kMaxTextFileRecords) status = hudson_status::kTextFileFull;
  // The new records must land on the same number in all three files; if the counts differed, the
  // index entry would belong to another message.
  if (status == 0 && (sizes[0] != headerRecords || sizes[1] != headerRecords)) {
    status = hudson_status::kInconsistent;
  }
  // The number given out is one higher than highMsgNum: 65533 still allows 65534, while 65534 is
  // refused because the next would be the deleted mark. A record number of 65535 is still
  // accepted, as it fits a 16-bit word.
  if (status == 0 && (info_.highMsgNum >= kLastUsableMsgNum || headerRecords > kMaxRecordNumber)) {
    status = hudson_status::kNumbersUsedUp;
  }
  bool appended = false;
  const auto recordNumber = static_cast<std::uint16_t>(headerRecords);
  if (status == 0) {
    // Set before the first write, so that a record written only in part is cut off as well.
    appended = true;
    header_.textStart = static_cast<std::uint16_t>(textRecordsNow);
    ++info_.highMsgNum;
    header_.msgNum = info_.highMsgNum;
    ++info_.totalActive;
    // boardInRange was checked above, which keeps this index inside the array.
    ++info_.boardActive[areaBoard_ - 1];
    std::uint8_t hdr[kHudsonHeaderSize];
    encodeHudsonHeader(header_, hdr);
    if (!writeRecords(hdrFile_, hdr, 1)) status = failCode();
  }
  if (status == 0) {
    std::uint8_t to[kHudsonRecipientSize];
    encodeHudsonRecipient(header_.toName, to);
    if (!writeRecords(toIdxFile_, to, 1)) status = failCode();
  }
  if (status == 0) {
    std::uint8_t idx[kHudsonIndexSize];
    encodeHudsonIndexEntry({header_.msgNum, header_.board}, idx);
    if (!writeRecords(idxFile_, idx, 1)) status = failCode();
  }
  if (status == 0 && !writeRecords(txtFile_, text_.data(), header_.textRecords)) {
    status = failCode();
  }
  const char* list = nullptr;
  if (exportPending_ && mailType_ == static_cast<std::uint8_t>(MsgKind::kEchomail)) {
    list = "ECHOMAIL.BBS";
  } else if (exportPending_ && mailType_ == static_cast<std::uint8_t>(MsgKind::kNetmail)) {
    list = "NETMAIL.BBS";
  }
  std::int64_t listEntries = -1;
  if (status == 0 && list != nullptr) status = appendToExportList(list, recordNumber, listEntries);
  bool infoWritten = false;
  if (status == 0 && !heldBefore) {
    // Set before the attempt, because a failed write may still have changed part of the record;
    // the undo below then writes the old counters again.
    infoWritten = true;
    status = writeInfo();
  }
  if (status != 0) {
    if (appended) {
      for (int i = 0; i < 4; ++i) {
        if (seekFile(*files[i], sizes[i])) (void)truncateFile(*files[i]);
      }
    }
    // An entry left behind would send out whatever message takes that record next.
    if (listEntries >= 0) cutExportList(list, listEntries);
    // If the caller held the lock, these are the counters as they stood at entry, so earlier saves
    // under the same lock remain counted.
    info_ = before;
    if (infoWritten) (void)writeInfo();
    if (!heldBefore) (void)releaseLock(false);
    return status;
  }
  // No write-back is needed, since writeInfo has already run above.
  if (!heldBefore && !releaseLock(false)) return hudson_status::kNotLocked;
  for (DosFile* f : {&idxFile_, &toIdxFile_, &txtFile_, &hdrFile_, &infoFile_}) commitFile(*f);
  current_ = recordNumber;
  return 0;
}

// --- Reading and navigation ---

void HudsonMessageBase::setCurrentMsgNum(std::int32_t msgNum) {
  // Despite the name, this and the getter below deal in record numbers counted from 0, not in the
  // message numbers that seekFirst takes and seekLast returns.
  current_ = static_cast<std::uint16_t>(msgNum);
}
std::int32_t HudsonMessageBase::getCurrentMsgNum() {
  return current_;
}

// Loads header_ for one record and reports whether that worked; on failure header_ still holds the
// previous message. The points are zeroed first because they are not in the header, and old ones
// would otherwise be shown with the new address.
bool HudsonMessageBase::readHeaderAt(std::uint16_t record) {
  origPoint_ = 0;
  destPoint_ = 0;
  if (seekRecord(record) != 0) return false;
  std::uint8_t buf[kHudsonHeaderSize];
  std::size_t got = 0;
  if (!readRecords(hdrFile_, buf, 1, got) || got != 1) return false;
  header_ = decodeHudsonHeader(buf);
  // A read message answers for itself: whether the tosser still has to send it.
  exportPending_ = (header_.msgAttr & (hudson_attr::kEchoPending | hudson_attr::kNetPending)) != 0;
  return true;
}

// Gives no sign of failure, so callers should have a record from a successful seek or search in
// current_.
void HudsonMessageBase::readHeader() {
  (void)readHeaderAt(current_);
}

// Needs the header of the same message in header_, and overwrites text_, including text being
// composed. A message longer than the buffer is read up to kTextRecords records.
void HudsonMessageBase::rewindText() {
  lineOpen_ = false;
  const std::size_t n = std::min<std::size_t>(header_.textRecords, kTextRecords);
  // Only what was really read counts as text: a textStart or textRecords past
  // the end of the file must not show a previous message's text.
  textLoaded_ = 0;
  std::size_t got = 0;
  if (n > 0 && seekFile(txtFile_, header_.textStart) &&
      readRecords(txtFile_, text_.data(), n, got)) {
    textLoaded_ = std::min(got, n);
  }
  readRecord_ = 1;
  readPos_ = 1;
  endOfText_ = false;
}

// header_ can be replaced after the text was loaded, so its record count is applied again on each
// call instead of being taken once in rewindText.
std::size_t HudsonMessageBase::loadedTextRecords() const {
  return std::min<std::size_t>({textLoaded_, header_.textRecords, kTextRecords});
}

// Moves a position that lies behind the end of its record to the start of the next: with 3
// characters in record 1, position 4 becomes record 2, position 1. Empty records are passed over.
// At the end of the text r comes to rest one past the last loaded record.
void HudsonMessageBase::normalise(std::uint16_t& r, std::uint16_t& p) const {
  if (p < 1) p = 1;  // position 0 would be the length byte
  const std::size_t n = loadedTextRecords();
  // The range test on r has to come first, as it guards the access to the length byte.
  while (r >= 1 && r <= n && text_[(r - 1) * kHudsonTextRecordSize] < p) {
    ++r;
    p = 1;
  }
}

char HudsonMessageBase::readChar() {
  normalise(readRecord_, readPos_);
  char c = '\0';
  if (positionValid(readRecord_)) {
    c = static_cast<char>(textRecord(readRecord_)[readPos_]);
  } else {
    // The flag is raised by the read after the last character, which returns a zero byte; the last
    // character itself is returned with the flag still down.
    endOfText_ = true;
  }
  ++readPos_;
  return c;
}

bool HudsonMessageBase::endOfText() {
  return endOfText_;
}

// Returns text up to a CR or up to maxLen characters, wrapped at a blank where possible. With
// maxLen 10, "one two three" fills up at "one two th", is cut back to "one two " and the next call
// starts at "three". A word with no blank before it is split at the limit. With maxLen 0 nothing
// is read and the position does not move on.
Text HudsonMessageBase::readLine(std::uint16_t maxLen) {
  std::uint16_t r = readRecord_;
  std::uint16_t p = readPos_;
  normalise(r, p);
  bool valid = positionValid(r);
  if (!valid) endOfText_ = true;
  Text line;
  std::size_t count = 0;
  std::size_t lastBlank = 0;
  std::uint16_t blankR = r;
  std::uint16_t blankP = p;
  // True when the previous call stopped before a CR. A blank that then comes first is left out, so
  // a wrapped line does not start with one: "abcde fgh" with maxLen 5 gives "abcde" and "fgh".
  // After a CR, leading blanks are kept.
  bool continuing = lineOpen_;
  lineOpen_ = true;
  bool crMet = false;
  const std::size_t limit = std::min<std::size_t>(maxLen, Text::kMax);
  while (!crMet && count < limit && valid) {
    const char c = static_cast<char>(textRecord(r)[p]);
    if (c == kCr) {
      crMet = true;
      lineOpen_ = false;
    } else if (c == kLf || c == kSoftCr) {
      // skipped
    } else if (c == ' ') {
      if (count == 0 && continuing) {
        continuing = false;
      } else {
        line.push_back(c);
        lastBlank = ++count;
        // Remembers where the blank was stored, because skipped characters and record borders make
        // it impossible to work out from the line length.
        blankR = r;
        blankP = p;
      }
    } else {
      line.push_back(c);
      ++count;
    }
    ++p;
    normalise(r, p);
    valid = positionValid(r);
  }
  if (!crMet && !valid) {
    // Text that ends without a CR is still returned, with the flag down; only a call that gathers
    // nothing raises it. A caller that tests endOfText after each line thus does not lose the last
    // one.
    if (count == 0) endOfText_ = true;
  } else if (!crMet && count >= limit && lastBlank > 0) {
    // Wrap at the last blank: the rest of the word starts the next line.
    line.cut(lastBlank);
    r = blankR;
    // This may point one past the end of the record; normalise at the start of the next call moves
    // it on.
    p = static_cast<std::uint16_t>(blankP + 1);
  }
  readRecord_ = r;
  readPos_ = p;
  return line;
}

// Packs the record into the upper 16 bits and the position into the lower: record 3, position 10
// gives 196618. The value has a meaning only for the text now loaded.
std::int32_t HudsonMessageBase::getTextPosition() {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(readRecord_) << 16) | readPos_);
}

// Restores the place alone; lineOpen_ and endOfText_ keep their values, and rewindText is what
// resets them.
void HudsonMessageBase::setTextPosition(std::int32_t pos) {
  readRecord_ = highWord(static_cast<std::uint32_t>(pos));
  readPos_ = lowWord(static_cast<std::uint32_t>(pos));
}

// Reads up to n entries from indexFirst_ on, where n must not exceed kIndexWindow. A failed read
// leaves the window empty, which seekNext takes as the end of the index.
void HudsonMessageBase::loadIndexWindow(std::size_t n) {
  indexCount_ = 0;
  if (n == 0) return;
  std::size_t got = 0;
  if (seekFile(idxFile_, indexFirst_) && readRecords(idxFile_, indexWindow_.data(), n, got)) {
    indexCount_ = static_cast<int>(std::min(got, n));
  }
}

HudsonIndexEntry HudsonMessageBase::indexAt(int cursor) const {
  return decodeHudsonIndexEntry(
      &indexWindow_[static_cast<std::size_t>(cursor - 1) * kHudsonIndexSize]);
}

// Finds the first entry of the board numbered msgNum or higher. The search looks for numbers above
// lastFound_, so that is set one lower: 10 becomes 9, and message 10 itself is found.
void HudsonMessageBase::seekFirst(std::int32_t msgNum) {
  indexFirst_ = 0;
  indexCount_ = 0;
  indexCursor_ = 0;
  notFound_ = false;
  loadIndexWindow(kIndexWindow);
  // 0 (and below) finds the first message; beyond 65535 nothing can be found.
  lastFound_ = std::clamp<std::int32_t>(msgNum, 0, 0x10000) - 1;
  seekNext();
}

// Walks forward in file order to the next entry of this board whose number is above lastFound_.
// The cursor counts from 1 inside the window, and indexFirst_ is the record number of the window's
// first entry.
void HudsonMessageBase::seekNext() {
  notFound_ = false;
  for (;;) {
    ++indexCursor_;
    if (indexCursor_ > indexCount_) {
      // Adds the entries actually loaded, not the window size, so after a short read the next one
      // starts right behind them.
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
    if (e.msgNum != kHudsonDeletedNum && e.msgNum > lastFound_ && e.board == areaBoard_) {
      lastFound_ = e.msgNum;
      break;
    }
  }
  // Turns the window position into a record number: a window starting at record 200 with the
  // cursor at 3 gives 202. After a miss it points behind the last record, so seekFound must be
  // asked first.
  current_ = static_cast<std::uint16_t>(indexFirst_ + indexCursor_ - 1);
}

// The mirror of seekNext: walks backward to an entry of this board with a number below lastFound_.
void HudsonMessageBase::seekPrior() {
  notFound_ = false;
  for (;;) {
    --indexCursor_;
    if (indexCursor_ < 1) {
      if (indexFirst_ == 0) notFound_ = true;
      // Near the start fewer entries than a full window lie ahead of this one. Taking just those
      // keeps the windows from overlapping and indexFirst_ from going below 0.
      const std::uint32_t n = std::min<std::uint32_t>(indexFirst_, kIndexWindow);
      indexFirst_ -= n;
      loadIndexWindow(n);
      indexCursor_ = indexCount_;
    }
    if (notFound_) {
      lastFound_ = -1;  // before the start: a step on must find the first message
      break;
    }
    // A window that could not be read leaves the cursor at 0; the test skips it and the loop goes
    // on to the window before.
    if (indexCursor_ >= 1 && indexCursor_ <= indexCount_) {
      const HudsonIndexEntry e = indexAt(indexCursor_);
      if (e.msgNum != kHudsonDeletedNum && e.msgNum < lastFound_ && e.board == areaBoard_) {
        lastFound_ = e.msgNum;
        break;
      }
    }
  }
  // After a miss this holds no record: first and cursor are both 0, and the result wraps to 65535.
  current_ = static_cast<std::uint16_t>(indexFirst_ + indexCursor_ - 1);
}

bool HudsonMessageBase::seekFound() {
  return !notFound_;
}

std::int32_t HudsonMessageBase::seekLast() {
  // Back from the end of the index rather than from highMsgNum: the info
  // buffer is as old as the last open or lock, and others may have saved since.
  std::int64_t records = 0;
  // Sets up an empty window just behind the last entry, so the first step of seekPrior loads the
  // final one. The result is the message number of the board's last entry in file order, or 0 if
  // it has none.
  indexFirst_ = fileSize(idxFile_, records) ? static_cast<std::uint32_t>(records) : 0;
  indexCount_ = 0;
  indexCursor_ = 1;
  lastFound_ = 0x10000;
  seekPrior();
  return notFound_ ? 0 : lastFound_;
}

void HudsonMessageBase::seekAddressedFirst(const Text& name, const Text& alias) {
  searchFirst_ = 0;
  searchCount_ = 0;
  searchCursor_ = 1;
  searchFound_ = false;
  // Stored names are compared in upper case as well, and cut to the width of the field, since a
  // longer name could never equal a stored one.
  searchName_ = trimChar(upperCaseText(name), ' ');
  searchName_.cut(kHudsonNameMax);
  searchAlias_ = trimChar(upperCaseText(alias), ' ');
  searchAlias_.cut(kHudsonNameMax);
  seekAddressedNext();
}

// Looks through the recipients of all boards, as areaBoard_ plays no part here; getSubArea tells
// where a find belongs. Each name that matches has its header loaded to see whether it was
// received, so header_ and current_ change even for messages that are passed over.
void HudsonMessageBase::seekAddressedNext() {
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
      }
    }
    // An empty window means the end of the file or a failed read; both end the search with
    // searchFound_ still false.
    if (searchCount_ == 0) return;
    const Text entry = upperCaseText(decodeHudsonRecipient(
        &searchWindow_[static_cast<std::size_t>(searchCursor_ - 1) * kHudsonRecipientSize]));
    if (entry == searchName_ || entry == searchAlias_) {
      const auto record = static_cast<std::uint16_t>(searchFirst_ + searchCursor_ - 1);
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
  // The point is the one last given to setOrigAddr. After a header has been read it is 0, and the
  // point has to be taken from the text.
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
  // Taken from the message, which after an addressed search may lie on a board other than
  // areaBoard_.
  return header_.board;
}

// --- Maintenance, counts and last-read ---

MsgBaseStatus HudsonMessageBase::writeCurrentRecords(const HudsonIndexEntry& entry,
                                                     const Text& recipient) {
  // Writes at the current file positions, so seekRecord must come right before it; reading a
  // header moves the header file on by one record. The text file is not touched.
  std::uint8_t hdr[kHudsonHeaderSize];
  encodeHudsonHeader(header_, hdr);
  if (!writeRecords(hdrFile_, hdr, 1)) return failCode();
  std::uint8_t to[kHudsonRecipientSize];
  encodeHudsonRecipient(recipient, to);
  if (!writeRecords(toIdxFile_, to, 1)) return failCode();
  std::uint8_t idx[kHudsonIndexSize];
  encodeHudsonIndexEntry(entry, idx);
  if (!writeRecords(idxFile_, idx, 1)) return failCode();
  return 0;
}

bool HudsonMessageBase::recordExists(std::uint16_t record) {
  for (DosFile* f : {&idxFile_, &toIdxFile_, &hdrFile_}) {
    std::int64_t records = 0;
    if (!recordCount(*f, records) || record >= records) return false;
  }
  return true;
}

// header_ must be the one read from record current_, or another message would be overwritten. The
// counters in info_ are left as they are.
void HudsonMessageBase::rewriteHeader() {
  // Writing past the end would grow the parallel files by a hole, not rewrite.
  if (!recordExists(current_)) return;
  if (seekRecord(current_) != 0) return;
  // The recipient file gets a marker instead of the name, so seekAddressedNext no longer matches
  // this message, while the header keeps the real name. The deleted marker takes precedence over
  // the received one.
  Text recipient =
      (header_.msgAttr & hudson_attr::kReceived) ? Text("* Received *") : header_.toName.text();
  std::uint16_t number = header_.msgNum;
  if (header_.msgAttr & hudson_attr::kDeleted) {
    recipient = "* Deleted *";
    number = kHudsonDeletedNum;
  }
  (void)writeCurrentRecords({number, header_.board}, recipient);
}

// Marks the message instead of removing it, so the record numbers of all others stay valid.
void HudsonMessageBase::deleteMessage() {
  const bool heldBefore = locked_;
  if (!heldBefore && !lock()) return;
  const HudsonInfo before = info_;
  // Read again under the lock, since another program may have changed or deleted the message since
  // it was last read. An already deleted one does not lower the counts a second time.
  MsgBaseStatus status = readHeaderAt(current_) ? 0 : dos::kReadFault;
  if (status == 0) {
    if (!(header_.msgAttr & hudson_attr::kDeleted)) {
      // Counts already at 0 belong to a damaged info record: never wrap them.
      if (info_.totalActive > 0) --info_.totalActive;
      // The board comes from the message itself, which need not be on areaBoard_. Its range is
      // checked because it is used as an index.
      const std::uint8_t b = header_.board;
      if (b >= 1 && b <= kHudsonBoardCount && info_.boardActive[b - 1] > 0) {
        --info_.boardActive[b - 1];
      }
    }
    header_.msgAttr |= hudson_attr::kDeleted;
    status = seekRecord(current_);
  }
  if (status == 0) status = writeCurrentRecords({kHudsonDeletedNum, header_.board}, "* Deleted *");
  // When the caller holds the lock, the lowered counts wait in info_ for unlock to write them.
  if (status == 0 && !heldBefore) status = writeInfo();
  if (status != 0) info_ = before;
  if (!heldBefore) (void)releaseLock(false);
}

// Reads the info file by name, so it works on a closed base and sees saves made since the last
// open. A file that cannot be read counts as 0 messages.
std::int32_t HudsonMessageBase::countActive() {
  if (!boardInRange()) return 0;
  std::uint8_t buf[kHudsonInfoSize] = {};
  if (readFile(fileName("MSGINFO.BBS"), buf, kHudsonInfoSize) != 0) return 0;
  return decodeHudsonInfo(buf).boardActive[areaBoard_ - 1];
}

namespace {
// The byte range of a user's record; false when it lies outside 32-bit files.
bool lastReadRange(std::int32_t user, std::uint32_t& pos, std::int64_t& end) {
  if (user < 0) return false;
  // Users count from 0, so user 2 takes the third record: it starts at two record sizes and ends
  // at three. The sum is done in 64 bits, so a huge user number is refused by the limit instead of
  // wrapping to a small offset.
  end = (static_cast<std::int64_t>(user) + 1) * static_cast<std::int64_t>(kHudsonLastReadSize);
  if (end > 0x7FFFFFFF) return false;
  pos = static_cast<std::uint32_t>(end - static_cast<std::int64_t>(kHudsonLastReadSize));
  return true;
}
}  // namespace

void HudsonMessageBase::readLastReadRecord(std::int32_t user, HudsonLastReadRecord& out) {
  out.fill(0);
  std::uint32_t pos = 0;
  std::int64_t end = 0;
  if (!lastReadRange(user, pos, end)) return;
  const Text name = fileName("LASTREAD.BBS");
  // A file that ends before this user's record has no marks for them yet, and the zeros set above
  // are the answer.
  if (fileSizeByName(name) < end) return;
  std::uint8_t buf[kHudsonLastReadSize] = {};
  (void)readFileAt(name, buf, kHudsonLastReadSize, pos);
  out = decodeHudsonLastRead(buf);
}

std::int32_t HudsonMessageBase::getLastRead(std::int32_t user) {
  std::uint32_t pos = 0;
  std::int64_t end = 0;
  if (!boardInRange() || !lastReadRange(user, pos, end)) return 0;
  const Text name = fileName("LASTREAD.BBS");
  if (fileSizeByName(name) < end) return 0;
  std::uint8_t buf[kHudsonLastReadSize] = {};
  if (readFileAt(name, buf, kHudsonLastReadSize, pos) != 0) return 0;
  return decodeHudsonLastRead(buf)[areaBoard_ - 1];
}

void HudsonMessageBase::setLastRead(std::int32_t user, std::int32_t msgNum) {
  std::uint32_t pos = 0;
  std::int64_t end = 0;
  if (!boardInRange() || !lastReadRange(user, pos, end)) return;
  const Text name = fileName("LASTREAD.BBS");
  // Lengthens the file to hold the whole record before it is read, so a user beyond the present
  // end can be stored.
  if (fileSizeByName(name) < end && extendFile(name, static_cast<std::uint32_t>(end)) != 0) return;
  std::uint8_t buf[kHudsonLastReadSize] = {};
  if (readFileAt(name, buf, kHudsonLastReadSize, pos) != 0) return;
  // Changes one 16-bit word and leaves the marks of the other boards as read: board 3 uses bytes 4
  // and 5 of the record.
  putLe16(buf + 2 * (areaBoard_ - 1), static_cast<std::uint16_t>(msgNum));
  (void)writeFileAt(name, buf, kHudsonLastReadSize, pos);
}

// Collects the highest message number of each board in one pass over the index; 0 means no
// message, or an index that could not be opened.
void HudsonMessageBase::highestPerBoard(std::array<std::uint16_t, kHudsonBoardCount>& out) {
  out.fill(0);
  // A handle of its own, so the walk leaves the open index where it was.
  DosFile idx;
  if (!assignFile(idx, fileName("MSGIDX.BBS"))) return;
  fileMode = kModeReadOnly;
  if (!resetFile(idx, kHudsonIndexSize)) return;
  std::uint8_t buf[kIndexWindow * kHudsonIndexSize];
  for (;;) {
    std::size_t got = 0;
    if (!readRecords(idx, buf, kIndexWindow, got) || got == 0) break;
    got = std::min(got, kIndexWindow);
    for (std::size_t i = 0; i < got; ++i) {
      const HudsonIndexEntry e = decodeHudsonIndexEntry(&buf[i * kHudsonIndexSize]);
      // The deleted mark is the largest 16-bit value and would win each comparison, and a board
      // number outside the range would index past the array.
      if (e.msgNum != kHudsonDeletedNum && e.board >= 1 && e.board <= kHudsonBoardCount) {
        out[e.board - 1] = std::max(out[e.board - 1], e.msgNum);
      }
    }
    // A window that is not full was the last one, which spares another read.
    if (got < kIndexWindow) break;
  }
  (void)closeFile(idx);
}

}  // namespace zeltrak

// The files of the base, opening and making it, and the lock.
#include <algorithm>
#include <cstring>

#include "hudson.h"

namespace zeltrak {

namespace {

// A file that should be open but is not: never 0, so a failure stays one.
MsgBaseStatus failCode() {
  return lastFileErrorOr(dos::kFileNotOpen);
}

}  // namespace

HudsonMessageBase::HudsonMessageBase() : readText_(kTextRecords * kHudsonTextRecordSize) {}
HudsonMessageBase::~HudsonMessageBase() = default;

Text HudsonMessageBase::fileName(std::string_view upperName) const {
  return sharedBaseFileName(directory_, upperName);
}

void HudsonMessageBase::setAreaPath(const Text& path) {
  areaBoard_ = hudsonBoardOf(path);
  directory_ = hudsonDirectoryOf(path);
  (void)assignFile(idxFile_, fileName("MSGIDX.BBS"));
  (void)assignFile(toIdxFile_, fileName("MSGTOIDX.BBS"));
  (void)assignFile(hdrFile_, fileName("MSGHDR.BBS"));
  (void)assignFile(txtFile_, fileName("MSGTXT.BBS"));
  (void)assignFile(infoFile_, fileName("MSGINFO.BBS"));
}

HudsonFileSizes HudsonMessageBase::sizesByName() {
  const auto size = [&](const char* name) -> std::int64_t {
    const Text full = fileName(name);
    return fileExists(full) ? fileSizeByName(full) : -1;
  };
  HudsonFileSizes s;
  s.info = size("MSGINFO.BBS");
  s.idx = size("MSGIDX.BBS");
  s.toIdx = size("MSGTOIDX.BBS");
  s.hdr = size("MSGHDR.BBS");
  s.txt = size("MSGTXT.BBS");
  return s;
}

// Sizes of the files as open; -1 for one that is not open.
MsgBaseStatus HudsonMessageBase::sizesOfOpenFiles(HudsonFileSizes& s) {
  const std::pair<DosFile*, std::int64_t*> files[] = {{&infoFile_, &s.info},
                                                      {&idxFile_, &s.idx},
                                                      {&toIdxFile_, &s.toIdx},
                                                      {&hdrFile_, &s.hdr},
                                                      {&txtFile_, &s.txt}};
  for (const auto& [file, size] : files) {
    *size = -1;
    if (!file->isOpen()) continue;
    const std::uint16_t code = platform().size(file->descriptor(), *size);
    if (code != 0) return code;
  }
  return 0;
}

std::uint16_t HudsonMessageBase::checkBaseFiles() {
  return judgeHudsonSizes(sizesByName());
}

bool HudsonMessageBase::exists() {
  return checkBaseFiles() != hudson_check::kNoBase;
}

MsgBaseStatus HudsonMessageBase::readInfo() {
  std::uint8_t buf[kHudsonInfoSize];
  std::size_t got = 0;
  if (!seekFile(infoFile_, 0) || !readRecords(infoFile_, buf, kHudsonInfoSize, got)) {
    return failCode();
  }
  // Cut short by someone: not a counter we can trust.
  if (got != kHudsonInfoSize) return hudson_status::kNoInfoRecord;
  info_ = decodeHudsonInfo(buf);
  return 0;
}

// In two writes, the counts before the numbers: a writer stopped between
// them leaves highMsgNum below the newest number in the index, which the next
// lock sees at the tail and answers with a full recount. A single write torn
// inside the first four bytes could leave a right highMsgNum beside counts
// one too low, which nothing cheap could see.
MsgBaseStatus HudsonMessageBase::writeInfo(const HudsonInfo& info) {
  std::uint8_t buf[kHudsonInfoSize];
  encodeHudsonInfo(info, buf);
  constexpr std::size_t kHead = 4;  // lowMsgNum, highMsgNum
  if (!seekFile(infoFile_, kHead) ||
      !writeRecords(infoFile_, buf + kHead, kHudsonInfoSize - kHead)) {
    return failCode();
  }
  // A power cut may keep the second write of a sector and lose the first:
  // the counts are on the disk before the numbers are written.
  if (const MsgBaseStatus status = commitIfFull(infoFile_); status != 0) return status;
  if (!seekFile(infoFile_, 0) || !writeRecords(infoFile_, buf, kHead)) return failCode();
  return 0;
}

MsgBaseStatus HudsonMessageBase::writeTotal(std::uint16_t total) {
  std::uint8_t buf[2];
  buf[0] = static_cast<std::uint8_t>(total & 0xFF);
  buf[1] = static_cast<std::uint8_t>(total >> 8);
  if (!seekFile(infoFile_, 4) || !writeRecords(infoFile_, buf, 2)) return failCode();
  return 0;
}

// A commit that fails is a failed step: what it should have put on disk may
// not be there.
MsgBaseStatus HudsonMessageBase::commit(DosFile& f) {
  return commitFile(f) ? 0 : lastFileErrorOr(dos::kWriteFault);
}

// The five files and their record sizes, the info file first.
std::array<std::pair<DosFile*, std::uint16_t>, 5> HudsonMessageBase::fileTable() {
  return {{{&infoFile_, 1},
           {&idxFile_, kHudsonIndexSize},
           {&toIdxFile_, kHudsonRecipientSize},
           {&txtFile_, kHudsonTextRecordSize},
           {&hdrFile_, kHudsonHeaderSize}}};
}

// The info file is opened first and kept open when it already is: it holds
// the lock, and a new descriptor for it would drop the lock with the old one.
MsgBaseStatus HudsonMessageBase::openAll(OpenKind kind) {
  const auto files = fileTable();
  MsgBaseStatus status = 0;
  for (const auto& [file, size] : files) {
    if (file->isOpen()) continue;
    if (!openFile(*file, size, kind) && status == 0) status = failCode();
  }
  return status;
}

void HudsonMessageBase::closeAll() {
  for (DosFile* f : {&idxFile_, &toIdxFile_, &txtFile_, &hdrFile_, &infoFile_}) {
    if (f->isOpen()) (void)closeFile(*f);
  }
}

// Finishes a base whose making was begun: the parallel files that are missing
// are made, and with no index entry there is no message, so what the others
// hold is unreachable and is cut; then the fresh info record. Runs under the
// lock, with the info file open.
MsgBaseStatus HudsonMessageBase::finishMaking() {
  const std::pair<DosFile*, std::uint16_t> files[] = {{&idxFile_, kHudsonIndexSize},
                                                      {&toIdxFile_, kHudsonRecipientSize},
                                                      {&hdrFile_, kHudsonHeaderSize},
                                                      {&txtFile_, kHudsonTextRecordSize}};
  for (const auto& [file, size] : files) {
    const bool wasOpen = file->isOpen();
    if (!wasOpen && !openOrCreateFile(*file, size)) return failCode();
    std::int64_t bytes = 0;
    if (platform().size(file->descriptor(), bytes) != 0) return dos::kReadFault;
    if (bytes > 0 && (!seekFile(*file, 0) || !truncateFile(*file))) return failCode();
    if (!wasOpen && !closeFile(*file)) return failCode();
  }
  info_ = HudsonInfo{};
  info_.lowMsgNum = 1;
  MsgBaseStatus status = writeInfo(info_);
  if (status == 0 && (!seekFile(infoFile_, kHudsonInfoSize) || !truncateFile(infoFile_))) {
    status = failCode();
  }
  if (status == 0) status = commit(infoFile_);
  return status;
}

// How open deals with a base that is missing or whose files disagree when
// looked at unlocked. Two programs may find it missing at once; truncating
// creates would wipe what the first had made and written meanwhile. So only
// the info file is created unlocked, and never over an existing one; the rest
// is decided under its lock byte: a base being made is finished, the tail an
// interrupted writer left is mended, and what the files say then decides.
MsgBaseStatus HudsonMessageBase::prepareUnderLock(bool mayCreate, std::uint16_t& verdict) {
  if (mayCreate && !directory_.empty() && !ensureDirectory(directory_)) {
    return hudson_status::kNoDirectory;
  }
  if (!mayCreate && !fileExists(infoFile_.name())) return 0;  // nothing to lock: stays refused
  const bool opened = mayCreate ? openOrCreateFile(infoFile_, 1)
                                : openFile(infoFile_, 1, OpenKind::kReadWrite);
  if (!opened) return failCode();
  if (lockRegionWait(infoFile_, kHudsonLockOffset, 1) != 0) {
    (void)closeFile(infoFile_);
    return hudson_status::kNotLocked;
  }
  MsgBaseStatus status = 0;
  const HudsonFileSizes s = sizesByName();
  openMends_.clear();
  if (hudsonBaseBeingMade(s)) {
    status = finishMaking();
    if (status == 0) {
      openMends_.push_back("the base's making, begun and not finished, was finished");
    }
  } else if (s.idx >= 0 && s.toIdx >= 0 && s.hdr >= 0 && s.txt >= 0) {
    status = openAll(OpenKind::kReadWrite);
    if (status == 0) {
      const MsgBaseStatus read = readInfo();
      if (read == 0 || read == hudson_status::kNoInfoRecord) status = recoverTail(&openMends_);
    }
  }
  verdict = checkBaseFiles();
  (void)unlockRegion(infoFile_, kHudsonLockOffset, 1);
  closeAll();
  return status;
}

// What a reader or a save learnt of the files is as old as their last open.
void HudsonMessageBase::forgetWhatWasRead() {
  forgetDamage();
  walkFound_ = false;
  foundRecord_ = -1;
  lastTextRecord_ = -1;
  surveyedHeaders_ = 0;
  surveyedEntries_ = 0;
  surveyedText_ = 0;
  claimedTextEnd_ = 0;
  highestInUse_ = 0;
  surveyedListEntries_ = {0, 0};
  namedAhead_.clear();
}

MsgBaseStatus HudsonMessageBase::create(std::uint16_t, std::uint16_t) {
  beginStatus();
  forgetWhatWasRead();
  if (readOnlyRefused()) return lastStatus();
  if (open_) (void)close();
  beginStatus();
  if (!directory_.empty() && !ensureDirectory(directory_)) {
    return noteStatus(hudson_status::kNoDirectory);
  }
  if (!openOrCreateFile(infoFile_, 1)) return noteStatus(failCode());
  if (lockRegionWait(infoFile_, kHudsonLockOffset, 1) != 0) {
    (void)closeFile(infoFile_);
    return noteStatus(hudson_status::kNotLocked);
  }
  // The info record goes first: an info file shorter than its record marks a
  // base being made, and once the index is empty too the next writer finishes
  // the making; until then it recounts the old base from its index.
  if (!seekFile(infoFile_, 0) || !truncateFile(infoFile_)) noteStatus(failCode());
  // With Full durability the empty info file, then each parallel file, is on
  // the disk before the next step: a power cut leaves a base being made
  // (which the next writer finishes) or the base made, never one without some
  // of its files.
  if (lastStatus() == 0) noteStatus(commitIfFull(infoFile_));
  const std::pair<DosFile*, std::uint16_t> files[] = {{&idxFile_, kHudsonIndexSize},
                                                      {&toIdxFile_, kHudsonRecipientSize},
                                                      {&hdrFile_, kHudsonHeaderSize},
                                                      {&txtFile_, kHudsonTextRecordSize}};
  for (const auto& [file, size] : files) {
    if (lastStatus() == 0 && !openFile(*file, size, OpenKind::kCreate)) noteStatus(failCode());
    if (lastStatus() == 0) noteStatus(commitIfFull(*file));
  }
  if (lastStatus() == 0) {
    info_ = HudsonInfo{};
    info_.lowMsgNum = 1;
    noteStatus(writeInfo(info_));
  }
  if (lastStatus() == 0) noteStatus(commit(infoFile_));
  if (lastStatus() == 0 && full()) {
    const std::string info = infoFile_.path();
    const std::size_t slash = info.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : info.substr(0, slash + 1);
    if (!commitDirectory(Text(dir))) noteStatus(failCode());
  }
  (void)unlockRegion(infoFile_, kHudsonLockOffset, 1);
  for (DosFile* f : {&infoFile_, &idxFile_, &toIdxFile_, &txtFile_, &hdrFile_}) {
    if (f->isOpen() && !closeFile(*f)) noteStatus(failCode());
  }
  return lastStatus();
}

MsgBaseStatus HudsonMessageBase::open() {
  return openForWriting(false);
}

MsgBaseStatus HudsonMessageBase::openMakingMissingBase() {
  return openForWriting(true);
}

MsgBaseStatus HudsonMessageBase::openForWriting(bool makeMissing) {
  beginStatus();
  if (open_) return 0;
  forgetWhatWasRead();
  // The info record has counts for boards 1..200 only.
  if (!boardInRange()) return noteStatus(hudson_status::kBadBoard);
  std::uint16_t verdict = checkBaseFiles();
  // Not one file of it: nothing is made, nothing touched.
  if (verdict == hudson_check::kNoBase && !makeMissing) return noteStatus(dos::kFileNotFound);
  if (verdict != hudson_check::kConsistent) {
    const MsgBaseStatus status = prepareUnderLock(verdict == hudson_check::kNoBase, verdict);
    if (status != 0) return noteStatus(status);
  }
  if (verdict == hudson_check::kNoBase) return noteStatus(dos::kFileNotFound);
  if (verdict != hudson_check::kConsistent) return noteStatus(hudson_status::kInconsistent);
  MsgBaseStatus status = openAll(OpenKind::kReadWrite);
  if (status == 0) status = readInfo();  // its read error, or a record cut short
  readOnly_ = false;
  open_ = status == 0;
  if (!open_) closeAll();
  return noteStatus(status);
}

// For looking only: the five files as they are, also when they disagree, so
// that the check can say how. Nothing is made, locked or written.
MsgBaseStatus HudsonMessageBase::openReadOnly() {
  beginStatus();
  if (open_) return 0;
  forgetWhatWasRead();
  if (!boardInRange()) return noteStatus(hudson_status::kBadBoard);
  if (checkBaseFiles() == hudson_check::kNoBase) return noteStatus(dos::kFileNotFound);
  const auto files = fileTable();
  MsgBaseStatus status = 0;
  for (const auto& [file, size] : files) {
    if (!fileExists(file->name())) continue;  // the check reports it; reads find nothing
    if (!openFile(*file, size, OpenKind::kReadOnly) && status == 0) status = failCode();
  }
  info_ = HudsonInfo{};
  // A record cut short is for the check to tell; a disk that fails the read
  // would show an empty base as if it were sound.
  if (status == 0 && infoFile_.isOpen()) {
    const MsgBaseStatus read = readInfo();
    if (read != hudson_status::kNoInfoRecord) status = read;
  }
  open_ = status == 0;
  readOnly_ = open_;
  if (!open_) closeAll();
  return noteStatus(status);
}

MsgBaseStatus HudsonMessageBase::close() {
  beginStatus();
  if (!open_) return 0;
  // The lock cannot outlive the descriptor it was taken on; dropping it
  // silently would lose the counters of the saves made under it.
  if (lockDepth_ > 0) (void)releaseLock(true);
  for (DosFile* f : {&idxFile_, &toIdxFile_, &txtFile_, &hdrFile_, &infoFile_}) {
    if (f->isOpen() && !closeFile(*f)) noteStatus(failCode());
  }
  open_ = false;
  readOnly_ = false;
  return lastStatus();
}

bool HudsonMessageBase::readOnlyRefused() {
  if (!readOnly_) return false;
  noteStatus(msgbase_status::kReadOnly);
  return true;
}

bool HudsonMessageBase::takeLock() {
  if (!infoFile_.isOpen()) {
    noteStatus(dos::kFileNotOpen);
    return false;
  }
  if (lockRegionWait(infoFile_, kHudsonLockOffset, 1) != 0) {
    noteStatus(hudson_status::kNotLocked);
    return false;
  }
  MsgBaseStatus status = readInfo();
  if (status == 0 || status == hudson_status::kNoInfoRecord) status = recoverTail();
  if (status != 0) {
    // Holding the byte without counters we trust would only block everyone else.
    (void)unlockRegion(infoFile_, kHudsonLockOffset, 1);
    noteStatus(status);
    return false;
  }
  lockDepth_ = 1;
  return true;
}

bool HudsonMessageBase::releaseLock(bool writeBack) {
  bool ok = true;
  if (writeBack) {
    // A counter that did not reach the disk is a failure too: the next writer
    // would hand out the same message number again.
    MsgBaseStatus status = writeInfo(info_);
    if (status == 0) status = commit(infoFile_);
    if (status != 0) {
      noteStatus(status);
      ok = false;
    }
  }
  const std::uint16_t code = unlockRegion(infoFile_, kHudsonLockOffset, 1);
  lockDepth_ = 0;
  sizesAtLockKnown_ = false;
  if (code != 0) {
    noteStatus(hudson_status::kNotLocked);
    ok = false;
  }
  return ok;
}

bool HudsonMessageBase::lock() {
  beginStatus();
  if (readOnlyRefused()) return false;
  if (lockDepth_ > 0) {
    ++lockDepth_;
    return true;
  }
  return takeLock();
}

bool HudsonMessageBase::unlock() {
  beginStatus();
  if (lockDepth_ == 0) {
    noteStatus(hudson_status::kNotLocked);
    return false;
  }
  if (lockDepth_ > 1) {
    --lockDepth_;
    return true;
  }
  return releaseLock(true);
}

MsgBaseStatus HudsonMessageBase::seekFilesToEnd() {
  for (DosFile* f : {&idxFile_, &toIdxFile_, &txtFile_, &hdrFile_}) {
    std::int64_t records = 0;
    if (!fileSize(*f, records) || !seekFile(*f, records)) return failCode();
  }
  return 0;
}

MsgBaseStatus HudsonMessageBase::seekRecord(std::uint16_t record) {
  for (DosFile* f : {&idxFile_, &toIdxFile_, &hdrFile_}) {
    if (!seekFile(*f, record)) return failCode();
  }
  return 0;
}

std::uint16_t HudsonMessageBase::getIndexCount() {
  if (!open_) return 0;
  std::int64_t records = 0;
  if (!fileSize(idxFile_, records)) return 0;
  return static_cast<std::uint16_t>(std::min<std::int64_t>(records, 0xFFFF));
}

std::uint16_t HudsonMessageBase::getTotalActive() {
  return info_.totalActive;
}
std::int32_t HudsonMessageBase::getLowMsgNum() {
  return info_.lowMsgNum;
}
std::int32_t HudsonMessageBase::getHighMsgNum() {
  return info_.highMsgNum;
}

}  // namespace zeltrak

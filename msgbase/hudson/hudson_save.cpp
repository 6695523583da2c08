// Composing a new message in memory and appending it to the base.
#include <algorithm>

#include "hudson.h"

namespace zeltrak {

namespace {

using text_bytes::kCr;
using text_bytes::kKludge;
using text_bytes::kLf;
using text_bytes::kSoftCr;

MsgBaseStatus failCode() {
  return lastFileErrorOr(dos::kFileNotOpen);
}

void setBit(std::uint8_t& field, std::uint8_t bit, bool on) {
  field = on ? static_cast<std::uint8_t>(field | bit) : static_cast<std::uint8_t>(field & ~bit);
}

}  // namespace

void HudsonMessageBase::startNewMessage() {
  write_ = HudsonTextCursor{};
  std::fill_n(textRecord(1), kHudsonTextRecordSize, std::uint8_t{0});
  lastWasCr_ = true;
  header_ = HudsonHeader{};
  header_.postTime = "00:00";
  header_.postDate = "00-00-00";
  header_.toName = "* Blank *";
  header_.fromName = "* Blank *";
  header_.subject = "* Blank *";
  exportPending_ = false;
  loadedRecord_ = -1;
}

void HudsonMessageBase::writePointLine(const char* kludge, std::uint16_t point) {
  if (point == 0 || mailType_ != static_cast<std::uint8_t>(MsgKind::kNetmail)) return;
  writeLine(Text(std::string(1, kKludge)) + kludge + longToText(point));
}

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

void HudsonMessageBase::setDateText(const Text& date) {
  Text d = padLeft(date, '0', 8);
  if (d.size() == 8) {
    d[2] = '-';
    d[5] = '-';
  }
  header_.postDate = d;
}

void HudsonMessageBase::setTimeText(const Text& time) {
  Text t = padLeft(time, '0', 5);
  if (t.size() == 5) t[2] = ':';
  header_.postTime = t;
}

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
void HudsonMessageBase::setMailType(MsgKind kind) {
  mailType_ = static_cast<std::uint8_t>(kind);
}
void HudsonMessageBase::setExportPending(bool on) {
  exportPending_ = on;
}

void HudsonMessageBase::writeChar(char ch) {
  writeBytes(std::string_view(&ch, 1));
}

void HudsonMessageBase::writeBytes(std::string_view bytes) {
  const std::size_t stored = appendHudsonText(text_.data(), kTextRecords, write_, bytes);
  // LF and the soft return leave the flag as it was: they end no line.
  for (std::size_t i = stored; i > 0; --i) {
    const char c = bytes[i - 1];
    if (c == kLf || c == kSoftCr) continue;
    lastWasCr_ = c == kCr;
    break;
  }
}

MsgBaseStatus HudsonMessageBase::appendExportEntry(const Text& name, std::uint16_t record) {
  beginStatus();
  if (readOnlyRefused()) return lastStatus();
  std::int64_t entriesBefore = 0;
  return noteStatus(appendToExportList(std::string(name.view()).c_str(), record, entriesBefore));
}

MsgBaseStatus HudsonMessageBase::appendToExportList(const char* name, std::uint16_t record,
                                                    std::int64_t& entriesBefore) {
  entriesBefore = -1;
  DosFile list;
  if (!assignFile(list, fileName(name))) return failCode();
  // Never truncating: another program may have made the list meanwhile.
  if (!openOrCreateFile(list, kHudsonExportEntrySize)) return failCode();
  std::uint8_t word[kHudsonExportEntrySize];
  encodeHudsonExportEntry(record, word);
  MsgBaseStatus status = 0;
  std::int64_t entries = 0;
  if (!fileSize(list, entries) || !seekFile(list, entries)) {
    status = failCode();
  } else {
    entriesBefore = entries;  // from here on, a cut back to it loses nobody's entry
    if (!writeRecords(list, word, 1)) status = failCode();
    // On the disk before the index entry that makes the message part of the base.
    if (status == 0) status = commitIfFull(list);
  }
  if (!closeFile(list) && status == 0) status = failCode();
  return status;
}

void HudsonMessageBase::cutExportList(const char* name, std::int64_t entries) {
  DosFile list;
  if (!assignFile(list, fileName(name))) return;
  if (!openFile(list, kHudsonExportEntrySize, OpenKind::kReadWrite)) return;
  std::int64_t bytes = 0;
  if (platform().size(list.descriptor(), bytes) == 0 &&
      bytes > entries * static_cast<std::int64_t>(kHudsonExportEntrySize) &&
      seekFile(list, entries)) {
    (void)truncateFile(list);
  }
  (void)closeFile(list);
}

void HudsonMessageBase::markMailType() {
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
}

// A damaged base may hold a header naming text records past the end of
// MSGTXT.BBS, or an index entry whose number is above highMsgNum: a save that
// trusted the file's end or the counter would write its text over bytes a
// header names, or take a number out of order, which the walks pass over.
// Only the records added since the last survey are read; files found
// shorter (a pack) are read again whole.
MsgBaseStatus HudsonMessageBase::surveyForSave(std::int64_t headerRecords,
                                               std::int64_t indexRecords,
                                               std::int64_t textRecords) {
  if (headerRecords < surveyedHeaders_ || textRecords < surveyedText_) {
    surveyedHeaders_ = 0;
    claimedTextEnd_ = 0;
  }
  if (indexRecords < surveyedEntries_) {
    surveyedEntries_ = 0;
    highestInUse_ = 0;
  }
  surveyedText_ = textRecords;
  constexpr std::size_t kChunk = 128;
  std::uint8_t buf[kChunk * kHudsonHeaderSize];
  while (surveyedHeaders_ < headerRecords) {
    const auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(headerRecords - surveyedHeaders_, kChunk));
    std::size_t got = 0;
    if (!seekFile(hdrFile_, surveyedHeaders_) || !readRecords(hdrFile_, buf, n, got)) {
      return failCode();
    }
    if (got == 0) break;
    for (std::size_t i = 0; i < std::min(got, n); ++i) {
      const HudsonHeader h = decodeHudsonHeader(&buf[i * kHudsonHeaderSize]);
      claimedTextEnd_ = std::max<std::int64_t>(claimedTextEnd_,
                                                std::int64_t{h.textStart} + h.textRecords);
    }
    surveyedHeaders_ += static_cast<std::int64_t>(std::min(got, n));
  }
  while (surveyedEntries_ < indexRecords) {
    const auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(indexRecords - surveyedEntries_, kChunk * 8));
    std::size_t got = 0;
    if (!seekFile(idxFile_, surveyedEntries_) || !readRecords(idxFile_, buf, n, got)) {
      return failCode();
    }
    if (got == 0) break;
    for (std::size_t i = 0; i < std::min(got, n); ++i) {
      const HudsonIndexEntry e = decodeHudsonIndexEntry(&buf[i * kHudsonIndexSize]);
      if (e.msgNum != kHudsonDeletedNum) highestInUse_ = std::max(highestInUse_, e.msgNum);
    }
    surveyedEntries_ += static_cast<std::int64_t>(std::min(got, n));
  }
  return surveyExportLists(headerRecords);
}

// Export entries naming a record not there yet: the record a save adds would
// bring one to life, and a tosser would send the message for it as well.
MsgBaseStatus HudsonMessageBase::surveyExportLists(std::int64_t headerRecords) {
  static const char* const kLists[] = {"ECHOMAIL.BBS", "NETMAIL.BBS"};
  // By name first: a list that is missing or has not changed is not opened.
  std::int64_t entries[2] = {0, 0};
  Text names[2];
  bool shrank = false;
  for (std::size_t i = 0; i < 2; ++i) {
    names[i] = fileName(kLists[i]);
    const std::int32_t bytes = fileSizeByName(names[i]);
    entries[i] = bytes < 0 ? 0 : bytes / static_cast<std::int32_t>(kHudsonExportEntrySize);
    shrank = shrank || entries[i] < surveyedListEntries_[i];
  }
  if (shrank) {
    surveyedListEntries_ = {0, 0};
    namedAhead_.clear();
  }
  MsgBaseStatus status = 0;
  std::uint8_t buf[256 * kHudsonExportEntrySize];
  for (std::size_t i = 0; i < 2 && status == 0; ++i) {
    if (surveyedListEntries_[i] >= entries[i]) continue;
    DosFile list;
    if (!assignFile(list, names[i]) ||
        !openFile(list, kHudsonExportEntrySize, OpenKind::kReadOnly)) {
      return failCode();
    }
    while (surveyedListEntries_[i] < entries[i]) {
      const auto n = static_cast<std::size_t>(
          std::min<std::int64_t>(entries[i] - surveyedListEntries_[i], 256));
      std::size_t got = 0;
      if (!seekFile(list, surveyedListEntries_[i]) || !readRecords(list, buf, n, got)) {
        status = failCode();
        break;
      }
      if (got == 0) break;
      for (std::size_t k = 0; k < std::min(got, n); ++k) {
        const std::uint16_t r = decodeHudsonExportEntry(&buf[k * kHudsonExportEntrySize]);
        if (r >= headerRecords) namedAhead_.push_back(r);
      }
      surveyedListEntries_[i] += static_cast<std::int64_t>(std::min(got, n));
    }
    (void)closeFile(list);
  }
  std::erase_if(namedAhead_, [&](std::uint16_t r) { return r < headerRecords; });
  return status;
}

// Write order, so that a writer stopped after any single write leaves a base
// that every reader reads alike and the next lock can mend: the text first,
// then the header that points at it, the recipient entry, the export entry,
// and last the index entry, which makes the message part of the base (the
// parallel files agree again); each is committed before the next is written.
// The info record's counters follow; should they not get there, the next
// lock finds the index's last number above highMsgNum and recounts. Any
// failure up to the committed counters cuts every file back to its size
// before the save, so a failed save leaves nothing; once they are committed,
// the message is stored and a failed release of the lock byte changes that
// no more.
MsgBaseStatus HudsonMessageBase::saveMessage() {
  beginStatus();
  if (readOnlyRefused()) return lastStatus();
  if (!lastWasCr_) writeChar(kCr);
  header_.textRecords = write_.record;
  textRecord(write_.record)[0] = static_cast<std::uint8_t>(write_.count);
  markMailType();
  if (!boardInRange()) return noteStatus(hudson_status::kBadBoard);
  header_.board = static_cast<std::uint8_t>(areaBoard_);
  if (!open_) return noteStatus(dos::kFileNotOpen);

  const bool outer = lockDepth_ == 0;
  if (outer && !takeLock()) return lastStatus();
  const HudsonInfo before = info_;
  std::int64_t sizes[4] = {0, 0, 0, 0};  // idx, toidx, txt, hdr, in records
  DosFile* const files[4] = {&idxFile_, &toIdxFile_, &txtFile_, &hdrFile_};
  MsgBaseStatus status = 0;
  if (outer && sizesAtLockKnown_) {
    // The lock has just measured the files, and nobody writes under it but us.
    const std::int64_t bytes[4] = {sizesAtLock_.idx, sizesAtLock_.toIdx, sizesAtLock_.txt,
                                   sizesAtLock_.hdr};
    for (int i = 0; i < 4 && status == 0; ++i) {
      sizes[i] = bytes[i] / files[i]->recordSize();
      if (!seekFile(*files[i], sizes[i])) status = failCode();
    }
  } else {
    status = seekFilesToEnd();
    for (int i = 0; i < 4 && status == 0; ++i) {
      if (!filePos(*files[i], sizes[i])) status = failCode();
    }
  }
  sizesAtLockKnown_ = false;
  const std::int64_t headerRecords = sizes[3];
  if (status == 0) status = surveyForSave(headerRecords, sizes[0], sizes[2]);
  // The text goes after every text a header names, in a hole if need be.
  const std::int64_t textRecordsNow = std::max(sizes[2], claimedTextEnd_);
  if (status == 0 && (!seekFile(txtFile_, textRecordsNow) || !seekFile(hdrFile_, headerRecords) ||
                      !seekFile(idxFile_, sizes[0]))) {
    status = failCode();
  }
  if (status == 0) info_.highMsgNum = std::max(info_.highMsgNum, highestInUse_);
  if (status == 0) {
    switch (hudsonRoomForOneMore(info_.highMsgNum, headerRecords, textRecordsNow)) {
      case HudsonRoom::kTextFileFull:
        status = hudson_status::kTextFileFull;
        break;
      case HudsonRoom::kNumbersUsedUp:
        status = hudson_status::kNumbersUsedUp;
        break;
      case HudsonRoom::kFits:
        break;
    }
  }
  if (status == 0 && (sizes[0] != headerRecords || sizes[1] != headerRecords)) {
    status = hudson_status::kInconsistent;
  }
  if (status == 0 && std::find(namedAhead_.begin(), namedAhead_.end(), headerRecords) !=
                         namedAhead_.end()) {
    status = hudson_status::kInconsistent;  // left for the repair, which drops the entry
  }
  bool appended = false;
  const auto recordNumber = static_cast<std::uint16_t>(headerRecords);
  if (status == 0) {
    appended = true;
    header_.textStart = static_cast<std::uint16_t>(textRecordsNow);
    ++info_.highMsgNum;
    header_.msgNum = info_.highMsgNum;
    ++info_.totalActive;
    ++info_.boardActive[areaBoard_ - 1];
    if (!writeRecords(txtFile_, text_.data(), header_.textRecords)) status = failCode();
  }
  if (status == 0) status = commit(txtFile_);
  if (status == 0) {
    std::uint8_t hdr[kHudsonHeaderSize];
    encodeHudsonHeader(header_, hdr);
    if (!writeRecords(hdrFile_, hdr, 1)) status = failCode();
  }
  if (status == 0) status = commit(hdrFile_);
  if (status == 0) {
    std::uint8_t to[kHudsonRecipientSize];
    encodeHudsonRecipient(header_.toName, to);
    if (!writeRecords(toIdxFile_, to, 1)) status = failCode();
  }
  if (status == 0) status = commit(toIdxFile_);
  const char* list = nullptr;
  if (exportPending_ && mailType_ == static_cast<std::uint8_t>(MsgKind::kEchomail)) {
    list = "ECHOMAIL.BBS";
  } else if (exportPending_ && mailType_ == static_cast<std::uint8_t>(MsgKind::kNetmail)) {
    list = "NETMAIL.BBS";
  }
  std::int64_t listEntries = -1;
  if (status == 0 && list != nullptr) status = appendToExportList(list, recordNumber, listEntries);
  if (status == 0) {
    std::uint8_t idx[kHudsonIndexSize];
    encodeHudsonIndexEntry({header_.msgNum, header_.board}, idx);
    if (!writeRecords(idxFile_, idx, 1)) status = failCode();
  }
  if (status == 0) status = commit(idxFile_);
  bool infoWritten = false;
  if (status == 0 && outer) {
    infoWritten = true;
    status = writeInfo(info_);
    if (status == 0) status = commit(infoFile_);
  }
  if (status != 0) {
    if (appended) {
      for (int i = 0; i < 4; ++i) {
        if (seekFile(*files[i], sizes[i])) (void)truncateFile(*files[i]);
      }
    }
    // An entry left behind would send out whatever message takes that record next.
    if (listEntries >= 0) cutExportList(list, listEntries);
    info_ = before;
    if (infoWritten) (void)writeInfo(info_);
    if (outer) {
      (void)unlockRegion(infoFile_, kHudsonLockOffset, 1);
      lockDepth_ = 0;
    }
    return noteStatus(status);
  }
  if (outer) {
    // The message is stored and counted: a release that fails now is no
    // failed save, since a retry would post it twice. The byte goes with the
    // descriptor at close at the latest.
    (void)unlockRegion(infoFile_, kHudsonLockOffset, 1);
    lockDepth_ = 0;
  }
  // What it stored is surveyed too: the next save reads nothing of it again.
  if (surveyedHeaders_ == headerRecords) ++surveyedHeaders_;
  if (surveyedEntries_ == sizes[0]) ++surveyedEntries_;
  claimedTextEnd_ = std::max<std::int64_t>(claimedTextEnd_, textRecordsNow + header_.textRecords);
  highestInUse_ = std::max(highestInUse_, header_.msgNum);
  surveyedText_ = textRecordsNow + header_.textRecords;
  current_ = recordNumber;
  loadedRecord_ = recordNumber;
  return 0;
}

}  // namespace zeltrak

// What an interrupted writer leaves, mended under the lock; and the whole-base
// check and repair.
//
// A save writes the text, then the header, the recipient entry, the export
// entry and last the index entry; the info record follows (see saveMessage).
// So a writer stopped at any point leaves at most one record more in some of
// the parallel files than in the index, part of a record at the end of a file,
// an export entry for a record the index lacks, or an index entry whose
// number the info record does not count yet. The first three are cut; the
// last, and counts a delete left half changed, are recounted from the index
// (a delete stopped before its index entry is undone, one after it completed).
// Text records of a save stopped before its header are named by no header
// and harm nobody; finding them would take a walk of every header, so they
// are cut only when a recount walks the base anyway.
#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>

#include "hudson.h"

namespace zeltrak {

namespace {

const char* const kExportLists[] = {"ECHOMAIL.BBS", "NETMAIL.BBS"};
const std::string_view kDeletedName = "* Deleted *";

MsgBaseStatus failCode() {
  return lastFileErrorOr(dos::kFileNotOpen);
}

MsgBaseStatus cutTo(DosFile& f, std::int64_t records) {
  if (!seekFile(f, records) || !truncateFile(f)) return failCode();
  return 0;
}

// Reads every whole record of an open file.
MsgBaseStatus readAll(DosFile& f, std::size_t recordSize, std::vector<std::uint8_t>& out) {
  out.clear();
  if (!f.isOpen()) return 0;
  std::int64_t records = 0;
  if (!fileSize(f, records)) return failCode();
  out.resize(static_cast<std::size_t>(records) * recordSize);
  std::size_t got = 0;
  if (records > 0 && (!seekFile(f, 0) || !readRecords(f, out.data(), static_cast<std::size_t>(records), got))) {
    return failCode();
  }
  out.resize(got * recordSize);
  return 0;
}

// One byte of the number FFh, the other the header's: a delete's write of
// FFFFh into the entry reached the disk in part.
bool tornIntoDeleted(std::uint16_t entryNum, std::uint16_t headerNum) {
  if (entryNum == headerNum) return false;
  const bool lowTorn = (entryNum & 0xFF) == 0xFF && (entryNum >> 8) == (headerNum >> 8);
  const bool highTorn = (entryNum >> 8) == 0xFF && (entryNum & 0xFF) == (headerNum & 0xFF);
  return lowTorn || highTorn;
}

// The number of the first active index entry from record k on; 65536 for none.
std::int32_t nextActive(const std::vector<std::uint8_t>& idx, std::size_t k, std::size_t n) {
  for (; k < n; ++k) {
    const HudsonIndexEntry e = decodeHudsonIndexEntry(&idx[k * kHudsonIndexSize]);
    if (e.msgNum != kHudsonDeletedNum) return e.msgNum;
  }
  return 0x10000;
}

}  // namespace

MsgBaseStatus HudsonMessageBase::keepAside(DosFile& f, std::int64_t from, std::int64_t to) {
  if (aside_ == nullptr) return 0;
  const std::size_t had = aside_->lines().size();
  if (!aside_->keep(f, from, to)) return aside_->code() != 0 ? aside_->code() : dos::kWriteFault;
  if (asideLines_ != nullptr) {
    asideLines_->insert(asideLines_->end(),
                        aside_->lines().begin() + static_cast<std::ptrdiff_t>(had),
                        aside_->lines().end());
  }
  return 0;
}

MsgBaseStatus HudsonMessageBase::cutParallelFiles(std::int64_t records) {
  // The index first: once it is cut, no walk reaches what follows.
  for (DosFile* f : {&idxFile_, &toIdxFile_, &hdrFile_}) {
    std::int64_t bytes = 0;
    if (platform().size(f->descriptor(), bytes) != 0) return dos::kReadFault;
    if (bytes > records * f->recordSize()) {
      MsgBaseStatus status = keepAside(*f, records * f->recordSize(), bytes);
      if (status == 0) status = cutTo(*f, records);
      if (status != 0) return status;
    }
  }
  return 0;
}

// Export entries at the end of a list that name no header record, or one
// that does not wait to be sent or that an earlier entry names, are the
// interrupted save's own (a power cut may have zeroed one); a tosser would
// otherwise send out whatever message takes that record next, or one again.
MsgBaseStatus HudsonMessageBase::cutExportLists(std::int64_t records,
                                                std::vector<std::string>* mends, bool anywhere) {
  for (const char* name : kExportLists) {
    DosFile list;
    if (!assignFile(list, fileName(name))) return failCode();
    if (!fileExists(list.name())) continue;
    if (!openFile(list, kHudsonExportEntrySize, OpenKind::kReadWrite)) return failCode();
    std::vector<std::uint8_t> words;
    MsgBaseStatus status = readAll(list, kHudsonExportEntrySize, words);
    std::int64_t bytes = 0;
    if (status == 0 && platform().size(list.descriptor(), bytes) != 0) status = dos::kReadFault;
    std::size_t keep = words.size() / kHudsonExportEntrySize;
    while (status == 0 && keep > 0) {
      const std::uint16_t r = decodeHudsonExportEntry(&words[(keep - 1) * kHudsonExportEntrySize]);
      bool dead = r >= records;
      for (std::size_t i = 0; !dead && i + 1 < keep; ++i) {
        dead = decodeHudsonExportEntry(&words[i * kHudsonExportEntrySize]) == r;
      }
      if (!dead) {
        // Lost sectors read as zeros: an entry the power cut took names
        // record 0, which waits to be sent no more (or has its own entry).
        std::uint8_t h[kHudsonHeaderSize];
        std::size_t got = 0;
        if (!seekFile(hdrFile_, r) || !readRecords(hdrFile_, h, 1, got)) status = failCode();
        dead = got == 1 && (decodeHudsonHeader(h).msgAttr & hudsonExportPendingBit(name)) == 0;
      }
      if (!dead) break;
      --keep;
    }
    // The repair drops such entries wherever they stand, keeping the order
    // of the rest: a save must never bring one to life.
    std::size_t from = keep;  // the first entry moved or dropped
    std::size_t kept = keep;
    if (anywhere) {
      std::set<std::uint16_t> named;
      kept = 0;
      for (std::size_t i = 0; i < keep; ++i) {
        const std::uint16_t r = decodeHudsonExportEntry(&words[i * kHudsonExportEntrySize]);
        if (r >= records || !named.insert(r).second) {
          from = std::min(from, i);
          continue;
        }
        if (kept != i) {
          std::copy_n(&words[i * kHudsonExportEntrySize], kHudsonExportEntrySize,
                      &words[kept * kHudsonExportEntrySize]);
        }
        ++kept;
      }
    }
    if (status == 0 && bytes != static_cast<std::int64_t>(kept * kHudsonExportEntrySize)) {
      status = keepAside(list, static_cast<std::int64_t>(from * kHudsonExportEntrySize), bytes);
      if (status == 0 && kept > from &&
          (!seekFile(list, static_cast<std::int64_t>(from)) ||
           !writeRecords(list, &words[from * kHudsonExportEntrySize], kept - from))) {
        status = failCode();
      }
      if (status == 0) status = cutTo(list, static_cast<std::int64_t>(kept));
      if (status == 0) status = commitIfFull(list);
      if (status == 0 && mends != nullptr) {
        mends->push_back(std::string(name) + ": " + std::to_string(kept) +
                         " entries kept, dropping those of records that are not there, named"
                         " twice or not waiting to be sent");
      }
    }
    if (!closeFile(list) && status == 0) status = failCode();
    if (status != 0) return status;
  }
  return 0;
}

// The full walk, only when the tail shows damage: deletions half written are
// settled by the index entry (one it marks deleted is deleted in all three
// records; one it lists keeps its header and recipient entry), then the
// counters are recounted from the index and written at once.
MsgBaseStatus HudsonMessageBase::recountAndReconcile(std::vector<std::string>* mends) {
  std::vector<std::uint8_t> idx, to, hdr;
  MsgBaseStatus status = readAll(idxFile_, kHudsonIndexSize, idx);
  if (status == 0) status = readAll(toIdxFile_, kHudsonRecipientSize, to);
  if (status == 0) status = readAll(hdrFile_, kHudsonHeaderSize, hdr);
  if (status != 0) return status;
  const std::size_t n = std::min({idx.size() / kHudsonIndexSize, to.size() / kHudsonRecipientSize,
                                  hdr.size() / kHudsonHeaderSize});
  std::uint16_t highest = 0;
  std::int64_t textEnd = 0;  // past the last text record any header names
  std::int32_t lastActive = -1;
  for (std::size_t k = 0; k < n && status == 0; ++k) {
    const HudsonIndexEntry entry = decodeHudsonIndexEntry(&idx[k * kHudsonIndexSize]);
    HudsonHeader h = decodeHudsonHeader(&hdr[k * kHudsonHeaderSize]);
    const Text name = decodeHudsonRecipient(&to[k * kHudsonRecipientSize]);
    highest = std::max(highest, h.msgNum);
    textEnd = std::max<std::int64_t>(textEnd, std::int64_t{h.textStart} + h.textRecords);
    // The index entry decides: every walk lists a message by it, so one it
    // lists stays, and one it marks deleted is deleted in all three. An
    // entry half turned into FFFFh by a delete stopped in its write gets
    // its header's number back where that stands in order: the delete is
    // undone, as if it had stopped before.
    const bool headerDeleted = (h.msgAttr & hudson_attr::kDeleted) != 0;
    const bool deleted = entry.msgNum == kHudsonDeletedNum;
    const bool fixIndex = !deleted && headerDeleted && tornIntoDeleted(entry.msgNum, h.msgNum) &&
                          static_cast<std::int32_t>(h.msgNum) > std::max(lastActive, 0) &&
                          h.msgNum < nextActive(idx, k + 1, n);
    if (!deleted) {
      lastActive = fixIndex ? h.msgNum : std::max<std::int32_t>(lastActive, entry.msgNum);
    }
    Text wantName = name;
    if (deleted) {
      wantName = Text(kDeletedName);
    } else if (name.view() == kDeletedName || headerDeleted) {
      wantName = (h.msgAttr & hudson_attr::kReceived) ? Text("* Received *") : h.toName.text();
    }
    const bool fixHeader = deleted != headerDeleted;
    const bool fixName = wantName != name;
    if (!fixHeader && !fixIndex && !fixName) continue;
    for (const auto& [file, size, fix] :
         {std::tuple{&hdrFile_, kHudsonHeaderSize, fixHeader},
          std::tuple{&toIdxFile_, kHudsonRecipientSize, fixName},
          std::tuple{&idxFile_, kHudsonIndexSize, fixIndex}}) {
      const auto at = static_cast<std::int64_t>(k * size);
      if (status == 0 && fix) status = keepAside(*file, at, at + static_cast<std::int64_t>(size));
    }
    if (status != 0) break;
    if (fixHeader) {
      h.msgAttr = deleted ? static_cast<std::uint8_t>(h.msgAttr | hudson_attr::kDeleted)
                          : static_cast<std::uint8_t>(h.msgAttr & ~hudson_attr::kDeleted);
      std::uint8_t buf[kHudsonHeaderSize];
      encodeHudsonHeader(h, buf);
      if (!seekFile(hdrFile_, static_cast<std::int64_t>(k)) || !writeRecords(hdrFile_, buf, 1)) {
        status = failCode();
      }
    }
    if (status == 0 && fixName) {
      std::uint8_t buf[kHudsonRecipientSize];
      encodeHudsonRecipient(wantName, buf);
      if (!seekFile(toIdxFile_, static_cast<std::int64_t>(k)) ||
          !writeRecords(toIdxFile_, buf, 1)) {
        status = failCode();
      }
    }
    if (status == 0 && fixIndex) {
      std::uint8_t* e = &idx[k * kHudsonIndexSize];
      encodeHudsonIndexEntry({h.msgNum, entry.board}, e);
      if (!seekFile(idxFile_, static_cast<std::int64_t>(k)) || !writeRecords(idxFile_, e, 1)) {
        status = failCode();
      }
    }
    if (status == 0 && mends != nullptr) {
      mends->push_back("record " + std::to_string(k) + " (message " + std::to_string(h.msgNum) +
                       "): " +
                       (deleted    ? "its deletion completed"
                        : fixIndex ? "its index entry, half deleted, given its number back"
                        : headerDeleted ? "listed in MSGIDX.BBS, so its header's deletion undone"
                                        : "its recipient entry restored"));
    }
  }
  if (status != 0) return status;
  // Text records past every header's text are an interrupted save's, which
  // wrote its text first: no message names them.
  std::int64_t textRecords = 0;
  if (!fileSize(txtFile_, textRecords)) return failCode();
  if (textRecords > textEnd) {
    status = keepAside(txtFile_, textEnd * static_cast<std::int64_t>(kHudsonTextRecordSize),
                       textRecords * static_cast<std::int64_t>(kHudsonTextRecordSize));
    if (status == 0) status = cutTo(txtFile_, textEnd);
    if (status != 0) return status;
    if (mends != nullptr) {
      mends->push_back("MSGTXT.BBS: " + std::to_string(textRecords - textEnd) +
                       " records no header names cut");
    }
  }
  HudsonInfo counted = recountHudsonInfo(idx.data(), n, info_);
  counted.highMsgNum = std::max(counted.highMsgNum, highest);
  if (mends != nullptr && !(counted == info_)) {
    mends->push_back("MSGINFO.BBS: counters recounted from the index (highMsgNum " +
                     std::to_string(counted.highMsgNum) + ", totalActive " +
                     std::to_string(counted.totalActive) + ")");
  }
  if (!(counted == info_)) {
    status = keepAside(infoFile_, 0, static_cast<std::int64_t>(kHudsonInfoSize));
    if (status != 0) return status;
  }
  info_ = counted;
  status = writeInfo(info_);
  if (status == 0) status = commit(infoFile_);
  return status;
}

MsgBaseStatus HudsonMessageBase::recoverTail(std::vector<std::string>* mends) {
  sizesAtLockKnown_ = false;
  HudsonFileSizes s;
  MsgBaseStatus status = sizesOfOpenFiles(s);
  if (status != 0) return status;
  const bool shortInfo = s.info < static_cast<std::int64_t>(kHudsonInfoSize);
  if (shortInfo) {
    if (hudsonBaseBeingMade(s)) {
      status = finishMaking();
      if (status == 0 && mends != nullptr) {
        mends->push_back("the base's making, begun and not finished, was finished");
      }
      return status;
    }
    // Whatever of the record is there is kept; the rest is recounted.
    std::uint8_t buf[kHudsonInfoSize] = {};
    std::size_t got = 0;
    if (!seekFile(infoFile_, 0) || !readRecords(infoFile_, buf, kHudsonInfoSize, got)) {
      return failCode();
    }
    info_ = decodeHudsonInfo(buf);
  }
  const HudsonTail tail = hudsonTail(s);
  bool recount = shortInfo || !hudsonCountsAgree(info_);
  if (tail.cutNeeded) {
    // More than one record beyond is no interrupted writer's doing: left for
    // the repair, which can rebuild entries from the headers.
    if (!tail.mendable) return hudson_status::kInconsistent;
    status = cutParallelFiles(tail.records);
    if (status == 0) status = cutExportLists(tail.records, mends);
    if (status != 0) return status;
    if (mends != nullptr) {
      mends->push_back("the parallel files cut to their " + std::to_string(tail.records) +
                       " whole records");
    }
    recount = true;
  }
  if (tail.textCutNeeded) {
    std::int64_t records = 0;
    if (!fileSize(txtFile_, records)) return failCode();
    status = cutTo(txtFile_, records);
    if (status != 0) return status;
    if (mends != nullptr) mends->push_back("MSGTXT.BBS: its torn last record cut");
  }
  if (tail.records > 0) {
    std::uint8_t e[kHudsonIndexSize];
    std::size_t got = 0;
    if (!seekFile(idxFile_, tail.records - 1) || !readRecords(idxFile_, e, 1, got)) {
      return failCode();
    }
    const HudsonIndexEntry last = decodeHudsonIndexEntry(e);
    if (got == 1 && last.msgNum == 0 && last.board == 0) {
      // No number is 0: a power cut lost the entry's bytes and kept the
      // file's size. The save that wrote it last had not finished.
      status = cutParallelFiles(tail.records - 1);
      if (status == 0) status = cutExportLists(tail.records - 1, mends);
      if (status != 0) return status;
      if (mends != nullptr) {
        mends->push_back("record " + std::to_string(tail.records - 1) +
                         ": its index entry never reached the disk; the record was cut");
      }
      recount = true;
    } else if (!recount) {
      recount = got == 1 && last.msgNum != kHudsonDeletedNum && last.msgNum > info_.highMsgNum;
    }
  }
  if (recount) return recountAndReconcile(mends);
  if (!tail.cutNeeded && !tail.textCutNeeded) {
    // Nothing was changed: the save under this lock needs not ask again.
    sizesAtLock_ = s;
    sizesAtLockKnown_ = true;
  }
  return 0;
}

MsgBaseStatus HudsonMessageBase::readImage(HudsonBaseImage& image) {
  MsgBaseStatus status = sizesOfOpenFiles(image.sizes);
  if (status == 0) status = readAll(infoFile_, 1, image.info);
  if (status == 0) status = readAll(idxFile_, kHudsonIndexSize, image.idx);
  if (status == 0) status = readAll(toIdxFile_, kHudsonRecipientSize, image.toIdx);
  if (status == 0) status = readAll(hdrFile_, kHudsonHeaderSize, image.hdr);
  const std::pair<const char*, std::pair<std::int64_t*, std::vector<std::uint8_t>*>> lists[] = {
      {"ECHOMAIL.BBS", {&image.echoBytes, &image.echo}},
      {"NETMAIL.BBS", {&image.netBytes, &image.net}}};
  for (const auto& [name, out] : lists) {
    if (status != 0) break;
    DosFile list;
    if (!assignFile(list, fileName(name)) || !fileExists(list.name())) continue;
    if (!openFile(list, 1, OpenKind::kReadOnly)) {
      status = failCode();
      break;
    }
    if (platform().size(list.descriptor(), *out.first) != 0) status = dos::kReadFault;
    if (status == 0) status = readAll(list, 1, *out.second);
    (void)closeFile(list);
  }
  return status;
}

MsgBaseStatus HudsonMessageBase::checkStructure(std::vector<std::string>& problems) {
  beginStatus();
  const bool wasOpen = open_;
  if (!wasOpen && openReadOnly() != 0) return lastStatus();
  HudsonBaseImage image;
  const MsgBaseStatus status = readImage(image);
  if (status == 0) {
    const std::vector<std::string> found = checkHudsonImage(image);
    problems.insert(problems.end(), found.begin(), found.end());
  }
  if (!wasOpen) (void)close();
  beginStatus();
  return noteStatus(status);
}

// As the recovery under the lock, and beyond it: parallel files more than one
// record apart are mended from the headers (a header whose index or recipient
// entry is missing gets them back; entries with no header are cut), part
// records and dead export entries cut, the info record cut to its size and
// its counters recounted, export entries naming no record or one named before
// dropped. A text past its file's end or sharing records with another's and a
// number out of order are left: mending them would change or lose a message. A deletion
// half written is settled by the index entry, which keeps a message it lists. Every byte it cuts or overwrites is copied
// aside first (set_aside.h), and what it wrote is on the disk when it returns.
MsgBaseStatus HudsonMessageBase::repairStructure(std::vector<std::string>& mends,
                                                 std::vector<std::string>& left) {
  beginStatus();
  if (readOnlyRefused()) return lastStatus();
  // What the open mended before the repair got the base is said first.
  mends.insert(mends.end(), openMends_.begin(), openMends_.end());
  openMends_.clear();
  SetAside aside;
  aside_ = &aside;
  asideLines_ = &mends;
  struct Done {
    HudsonMessageBase& b;
    ~Done() {
      b.aside_ = nullptr;
      b.asideLines_ = nullptr;
    }
  } done{*this};
  const bool wasOpen = open_;
  if (!wasOpen) {
    if (!boardInRange()) return noteStatus(hudson_status::kBadBoard);
    for (const char* name : {"MSGINFO.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS"}) {
      if (!fileExists(fileName(name))) {
        left.push_back(std::string(name) + " is missing");
        return noteStatus(hudson_status::kInconsistent);
      }
    }
    const MsgBaseStatus status = openAll(OpenKind::kReadWrite);
    if (status != 0) {
      closeAll();
      return noteStatus(status);
    }
  }
  const bool heldBefore = lockDepth_ > 0;
  if (!heldBefore && lockRegionWait(infoFile_, kHudsonLockOffset, 1) != 0) {
    if (!wasOpen) closeAll();
    return noteStatus(hudson_status::kNotLocked);
  }
  HudsonFileSizes s;
  MsgBaseStatus status = sizesOfOpenFiles(s);
  if (status == 0 && hudsonBaseBeingMade(s)) {
    // What it cuts holds no message: no index entry names it.
    for (const auto& [file, size] : fileTable()) {
      std::int64_t bytes = 0;
      if (status == 0 && file->isOpen() && platform().size(file->descriptor(), bytes) == 0) {
        status = keepAside(*file, 0, bytes);
      }
    }
    if (status == 0) status = finishMaking();
    if (status == 0) mends.push_back("the base's making, begun and not finished, was finished");
  } else if (status == 0) {
    std::uint8_t buf[kHudsonInfoSize] = {};
    std::size_t got = 0;
    if (!seekFile(infoFile_, 0) || !readRecords(infoFile_, buf, kHudsonInfoSize, got)) {
      status = failCode();
    }
    info_ = decodeHudsonInfo(buf);
    if (status == 0 && s.info > static_cast<std::int64_t>(kHudsonInfoSize)) {
      status = keepAside(infoFile_, static_cast<std::int64_t>(kHudsonInfoSize), s.info);
      if (status == 0) status = cutTo(infoFile_, kHudsonInfoSize);
      if (status == 0) mends.push_back("MSGINFO.BBS: cut to its one record");
    }
    // Index and recipient entries rebuilt from headers that lack them.
    const std::int64_t headers = s.hdr / static_cast<std::int64_t>(kHudsonHeaderSize);
    const std::pair<DosFile*, std::int64_t> entryFiles[] = {
        {&idxFile_, s.idx / static_cast<std::int64_t>(kHudsonIndexSize)},
        {&toIdxFile_, s.toIdx / static_cast<std::int64_t>(kHudsonRecipientSize)}};
    for (const auto& [file, have] : entryFiles) {
      for (std::int64_t k = have; k < headers && status == 0; ++k) {
        std::uint8_t h[kHudsonHeaderSize];
        std::size_t got1 = 0;
        if (!seekFile(hdrFile_, k) || !readRecords(hdrFile_, h, 1, got1) || got1 != 1) {
          status = failCode();
          break;
        }
        const HudsonHeader header = decodeHudsonHeader(h);
        const bool deleted = (header.msgAttr & hudson_attr::kDeleted) != 0;
        std::uint8_t out[kHudsonRecipientSize];
        if (file == &idxFile_) {
          encodeHudsonIndexEntry({deleted ? kHudsonDeletedNum : header.msgNum, header.board}, out);
        } else {
          const Text name = deleted ? Text(kDeletedName)
                            : (header.msgAttr & hudson_attr::kReceived) ? Text("* Received *")
                                                                       : header.toName.text();
          encodeHudsonRecipient(name, out);
        }
        if (!seekFile(*file, k) || !writeRecords(*file, out, 1)) status = failCode();
        if (status == 0) {
          mends.push_back(std::string(file == &idxFile_ ? "MSGIDX.BBS" : "MSGTOIDX.BBS") +
                          ": entry of record " + std::to_string(k) + " rebuilt from its header");
        }
      }
    }
    if (status == 0) status = sizesOfOpenFiles(s);
    const HudsonTail tail = hudsonTail(s);
    if (status == 0 && tail.cutNeeded) {
      status = cutParallelFiles(tail.records);
      if (status == 0) {
        mends.push_back("the parallel files cut to their " + std::to_string(tail.records) +
                        " whole records");
      }
    }
    if (status == 0 && tail.textCutNeeded) {
      std::int64_t records = 0;
      status = fileSize(txtFile_, records) ? 0 : failCode();
      if (status == 0) {
        status = keepAside(txtFile_, records * static_cast<std::int64_t>(kHudsonTextRecordSize),
                           s.txt);
      }
      if (status == 0) status = cutTo(txtFile_, records);
      if (status == 0) mends.push_back("MSGTXT.BBS: its torn last record cut");
    }
    if (status == 0) status = cutExportLists(tail.records, &mends, true);
    if (status == 0) status = recountAndReconcile(&mends);
  }
  // What the repair wrote is on the disk before it says so.
  for (const auto& [file, size] : fileTable()) {
    if (status == 0 && file->isOpen()) status = commitIfFull(*file);
  }
  if (status == 0) {
    HudsonBaseImage image;
    status = readImage(image);
    if (status == 0) {
      const std::vector<std::string> still = checkHudsonImage(image);
      left.insert(left.end(), still.begin(), still.end());
    }
  }
  if (!heldBefore) (void)unlockRegion(infoFile_, kHudsonLockOffset, 1);
  if (!wasOpen) closeAll();
  return noteStatus(status);
}

}  // namespace zeltrak

// What an interrupted writer can leave, found and mended under the lock; the
// whole-area check and repair.
#include <algorithm>

#include "jam.h"
#include "jam_check.h"

namespace zeltrak {

namespace {

constexpr std::int64_t kRecord = static_cast<std::int64_t>(kJamIndexRecordSize);
constexpr std::int64_t kFixed = static_cast<std::int64_t>(kJamMessageHeaderSize);

std::uint16_t readWhole(DosFile& f, std::vector<std::uint8_t>& out) {
  std::int64_t size = 0;
  if (!fileSize(f, size)) return lastFileErrorOr(dos::kReadFault);
  out.assign(static_cast<std::size_t>(size) * f.recordSize(), 0);
  std::size_t got = 0;
  if (!seekFile(f, 0) || !readRecords(f, out.data(), static_cast<std::size_t>(size), got)) {
    return lastFileErrorOr(dos::kReadFault);
  }
  out.resize(got * f.recordSize());
  return 0;
}

std::uint16_t cutFile(DosFile& f, std::int64_t records) {
  if (!seekFile(f, records) || !truncateFile(f)) return lastFileErrorOr(dos::kWriteFault);
  return 0;
}

}  // namespace

std::uint16_t JamMessageBase::readIndexImage(std::vector<std::uint8_t>& jdx) {
  return readWhole(indexFile_, jdx);
}

std::uint16_t JamMessageBase::readHeaderFixed(std::int64_t offset, std::int64_t headerBytes,
                                              JamMessageHeader& h, JamHeaderState& state) {
  state = JamHeaderState::kPastEnd;
  if (offset >= headerBytes) return 0;
  if (offset < static_cast<std::int64_t>(kJamBaseHeaderSize)) {
    state = JamHeaderState::kNoSignature;
    return 0;
  }
  std::array<std::uint8_t, kJamMessageHeaderSize> raw{};
  std::size_t got = 0;
  if (!seekFile(headerFile_, offset) || !readRecords(headerFile_, raw.data(), raw.size(), got)) {
    return lastFileErrorOr(dos::kReadFault);
  }
  state = jamHeaderState(raw.data(), got, offset, headerBytes, h);
  return 0;
}

// Runs under the lock, right after the base header was read. When the files
// are as this object left them at its last unlock, no one came in between
// and nothing needs a look. Otherwise the index is counted (8 bytes a
// message) and the tail of the header file is looked at:
// - a torn index record at the end, and records at the end that point at the
//   end of the header file or at a fixed part cut short there, belong to a
//   save that never finished: they are cut;
// - past the last header an index record points at, only whole headers of
//   deleted messages may follow; a torn header, or a whole one numbered for
//   a record that does not exist, is what an interrupted save left: cut;
// - activeMsgs is set to the present records.
// Whole headers another program may be reading are never touched.
std::uint16_t JamMessageBase::recoverTail() {
  std::int64_t idxBytes = 0;
  std::int64_t hdrBytes = 0;
  if (!fileSize(indexFile_, idxBytes) || !fileSize(headerFile_, hdrBytes)) {
    return lastFileErrorOr(dos::kReadFault);
  }
  lockedIndexBytes_ = idxBytes;
  lockedHeaderBytes_ = hdrBytes;
  if (tailKnown_ && idxBytes == knownIndexBytes_ && hdrBytes == knownHeaderBytes_ &&
      baseHeader_.modCounter == knownModCounter_ && baseHeader_.activeMsgs == knownActive_) {
    return 0;
  }
  tailKnown_ = false;

  std::vector<std::uint8_t> jdx;
  if (const std::uint16_t code = readIndexImage(jdx); code != 0) return code;
  std::int64_t records = static_cast<std::int64_t>(jdx.size()) / kRecord;
  const auto record = [&](std::int64_t k) {
    return decodeJamIndexRecord(jdx.data() + k * kRecord);
  };
  std::vector<std::string> notes;

  if (static_cast<std::int64_t>(jdx.size()) != records * kRecord) {
    notes.push_back("index file: cut a torn record at its end");
  }
  const std::int64_t numbered = records;  // numbers given before any cut
  JamMessageHeader h;
  JamHeaderState state = JamHeaderState::kWhole;
  while (records > 0 && record(records - 1).isPresent()) {
    const std::int64_t off = record(records - 1).hdrOffset;
    if (const auto code = readHeaderFixed(off, hdrBytes, h, state)) return code;
    // Pointing further out, or at bytes that are no header, is damage of
    // another kind: left for the repair to report.
    if (!(off == hdrBytes || (state == JamHeaderState::kTorn && off + kFixed > hdrBytes))) break;
    --records;
    notes.push_back("index file: cut the record of message " +
                    std::to_string(baseMsgNum() + records) + ", which points at no whole header");
  }

  std::int64_t lastEnd = static_cast<std::int64_t>(kJamBaseHeaderSize);
  for (std::int64_t k = records - 1; k >= 0; --k) {
    const JamIndexRecord r = record(k);
    if (!r.isPresent()) continue;
    if (const auto code = readHeaderFixed(r.hdrOffset, hdrBytes, h, state)) return code;
    if (state == JamHeaderState::kWhole) {
      lastEnd = r.hdrOffset + kFixed + static_cast<std::int64_t>(h.subfieldLen);
    }
    break;
  }
  std::int64_t keepHeader = hdrBytes;
  for (std::int64_t at = lastEnd; at < hdrBytes;) {
    if (const auto code = readHeaderFixed(at, hdrBytes, h, state)) return code;
    const bool whole = state == JamHeaderState::kWhole;
    const bool deleted = whole && (h.attribute & jamattr::kDeleted) != 0;
    const bool unfinished =
        whole && !deleted && static_cast<std::int64_t>(h.messageNumber) >= baseMsgNum() + numbered;
    if (!whole || unfinished) {
      keepHeader = at;
      notes.push_back(whole ? "header file: cut the header of an unfinished save at " +
                                  std::to_string(at)
                            : "header file: cut " + std::to_string(hdrBytes - at) +
                                  " torn bytes at its end");
      break;
    }
    if (!deleted) break;  // someone else's header: left as it is
    at += kFixed + static_cast<std::int64_t>(h.subfieldLen);
  }

  if (keepHeader < hdrBytes) {
    if (const auto code = cutFile(headerFile_, keepHeader)) return code;
  }
  if (records * kRecord < idxBytes) {
    if (const auto code = cutFile(indexFile_, records * kRecord)) return code;
  }
  std::uint32_t present = 0;
  for (std::int64_t k = 0; k < records; ++k) {
    if (record(k).isPresent()) ++present;
  }
  if (present != baseHeader_.activeMsgs) {
    notes.push_back("base header: activeMsgs " + std::to_string(baseHeader_.activeMsgs) + " set to " +
                    std::to_string(present) + ", the messages present");
    baseHeader_.activeMsgs = present;
  }
  // A last-read record torn at the end would be read as a user of its own.
  const std::int32_t jlrBytes = fileSizeByName(fileName(".JLR"));
  if (jlrBytes > 0 && jlrBytes % static_cast<std::int32_t>(kJamLastReadRecordSize) != 0) {
    DosFile jlr;
    (void)assignFile(jlr, fileName(".JLR"));
    if (openFile(jlr, 1, OpenKind::kReadWrite)) {
      if (cutFile(jlr, jlrBytes - jlrBytes % static_cast<std::int32_t>(kJamLastReadRecordSize)) == 0)
        notes.push_back("last-read file: cut a torn record at its end");
      (void)closeFile(jlr);
    }
  }
  if (!notes.empty()) ++baseHeader_.modCounter;
  lockedIndexBytes_ = records * kRecord;
  lockedHeaderBytes_ = keepHeader;
  indexWindowCount_ = 0;
  knownRecords_ = records;
  if (recoveryNotes_) {
    recoveryNotes_->insert(recoveryNotes_->end(), notes.begin(), notes.end());
  }
  return 0;
}

MsgBaseStatus JamMessageBase::checkStructure(std::vector<std::string>& problems) {
  beginStatus();
  std::vector<std::uint8_t> jhr;
  std::vector<std::uint8_t> jdx;
  std::int64_t jdtBytes = 0;
  if (noteStatus(readWhole(headerFile_, jhr)) != 0) return lastStatus();
  if (noteStatus(readWhole(indexFile_, jdx)) != 0) return lastStatus();
  if (!fileSize(textFile_, jdtBytes)) return noteStatus(lastFileErrorOr(dos::kReadFault));
  const std::int64_t jlrBytes = fileSizeByName(fileName(".JLR"));
  const std::vector<std::string> found = checkJamImage(jhr, jdx, jdtBytes, jlrBytes);
  problems.insert(problems.end(), found.begin(), found.end());
  return lastStatus();
}

// What the lock's recovery mends, it mends here too, told line by line; what
// is left (a record pointing at no header in the middle of the index, two
// records sharing a header, a text past its file) would lose or change a
// message to mend, and is reported.
MsgBaseStatus JamMessageBase::repairStructure(std::vector<std::string>& mends,
                                              std::vector<std::string>& left) {
  beginStatus();
  if (readOnly_) return noteStatus(msgbase_status::kReadOnly);
  forgetLockedState();
  std::vector<std::string> notes;
  recoveryNotes_ = &notes;
  const bool locked = lock();
  recoveryNotes_ = nullptr;
  if (!locked) return lastStatus();
  mends.insert(mends.end(), notes.begin(), notes.end());
  // The counters on disk first: the check reads the files.
  MsgBaseStatus checked = writeBaseHeader();
  std::vector<std::string> remaining;
  if (checked == 0) checked = checkStructure(remaining);
  left.insert(left.end(), remaining.begin(), remaining.end());
  (void)unlock();
  const MsgBaseStatus unlocked = lastStatus();
  setStatus(checked != 0 ? checked : unlocked);
  return lastStatus();
}

}  // namespace zeltrak

// What an interrupted writer or a power cut can leave, found by the records'
// own signatures and bounds and mended under the lock.
#include <algorithm>
#include <map>

#include "../../support/le.h"
#include "jam.h"

namespace zeltrak {

namespace {

constexpr std::int64_t kRecord = static_cast<std::int64_t>(kJamIndexRecordSize);
constexpr std::int64_t kFixed = static_cast<std::int64_t>(kJamMessageHeaderSize);
constexpr std::int64_t kBaseHeader = static_cast<std::int64_t>(kJamBaseHeaderSize);

std::string num(std::int64_t v) {
  return std::to_string(v);
}

}  // namespace

std::uint16_t JamMessageBase::readHeaderFixed(std::int64_t offset, std::int64_t headerBytes,
                                              JamMessageHeader& h, JamHeaderState& state) {
  state = JamHeaderState::kPastEnd;
  if (offset >= headerBytes) return 0;
  if (offset < kBaseHeader) {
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

// A repair copies what it is about to cut or overwrite first; a copy that
// cannot be made stops it there.
std::uint16_t JamMessageBase::keepAside(DosFile& f, std::int64_t from, std::int64_t to) {
  if (setAside_ == nullptr || setAside_->keep(f, from, to)) return 0;
  return setAside_->code() != 0 ? setAside_->code() : dos::kWriteFault;
}

std::uint16_t JamMessageBase::mendFile(DosFile& f, std::int64_t pos, const std::uint8_t* bytes,
                                       std::size_t n) {
  if (const auto code = keepAside(f, pos, pos + static_cast<std::int64_t>(n))) return code;
  (&f == &indexFile_ ? indexWritten_ : headersWritten_) = true;
  if (!seekFile(f, pos) || !writeRecords(f, bytes, n)) return lastFileErrorOr(dos::kWriteFault);
  return 0;
}

std::uint16_t JamMessageBase::cutTail(DosFile& f, std::int64_t bytes) {
  std::int64_t size = 0;
  if (!fileSize(f, size)) return lastFileErrorOr(dos::kReadFault);
  if (const auto code = keepAside(f, bytes, size * f.recordSize())) return code;
  (&f == &indexFile_ ? indexWritten_ : headersWritten_) = true;
  if (!seekFile(f, bytes) || !truncateFile(f)) return lastFileErrorOr(dos::kWriteFault);
  return 0;
}

// Runs under the lock, right after the base header was read. When the files
// are as this object left them at its last unlock, no one came in between
// and nothing needs a look. Otherwise every tail is judged before any is cut:
// - a torn index record at the end, and present records at the end that
//   point past every other header at the end of the header file or at bytes
//   there that are no header, belong to a save that never finished: they go;
// - a record pointing into the base header is what a lost sector of the
//   index (zeros) or a record's write cut short leaves, and one pointing past
//   the end of the header file would be given the next save's header: each
//   is made again from the header numbered for it, or marked deleted when
//   there is none (cut, at the end);
// - past the last header a kept record points at, only whole headers of
//   deleted messages may follow; a torn header, or a whole one numbered for
//   a record that does not exist, is what an interrupted save left: cut,
//   unless a kept record points into those bytes (a header cut short at the
//   end is given the subfields it has; a record whose fixed part is cut
//   short is marked deleted, as no reader can read it);
// - a text that runs past the end of the text file (a power cut kept its
//   header and lost the rest, or its length is damaged) is cut to what the
//   file holds, to nothing when none of it is there: the next save's text
//   would otherwise be read as its;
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

  std::int64_t txtBytes = 0;
  if (!fileSize(textFile_, txtBytes)) return lastFileErrorOr(dos::kReadFault);
  std::vector<std::uint8_t> jdx;
  if (const std::uint16_t code = readIndexImage(jdx); code != 0) return code;
  const std::int64_t records = static_cast<std::int64_t>(jdx.size()) / kRecord;
  const auto record = [&](std::int64_t k) {
    return decodeJamIndexRecord(jdx.data() + k * kRecord);
  };
  const auto setRecord = [&](std::int64_t k, const JamIndexRecord& r) {
    encodeJamIndexRecord(r, jdx.data() + k * kRecord);
  };
  const auto numberOf = [&](std::int64_t k) { return baseMsgNum() + k; };
  std::vector<std::string> notes;
  if (static_cast<std::int64_t>(jdx.size()) != records * kRecord) {
    notes.push_back("index file: cut a torn record at its end");
  }

  // The index tail. A save appends its header after every other, and its
  // record last: a record at the end whose header did not reach the disk is
  // one of those. One that points anywhere
  // else is damage of another kind, left for the repair to report.
  // What a lost sector leaves, or a write of a record cut short: a record
  // pointing into the base header, where no message header can be.
  const auto intoBaseHeader = [](const JamIndexRecord& r) {
    return r.isPresent() && r.hdrOffset < static_cast<std::int32_t>(kJamBaseHeaderSize);
  };
  // Past the end of the header file no header is there to read, and one
  // will be: the next saves' headers go there, another message's each.
  const auto nowhere = [&](const JamIndexRecord& r) {
    return intoBaseHeader(r) || (r.isPresent() && r.hdrOffset >= hdrBytes);
  };
  const auto whereTo = [&](const JamIndexRecord& r) {
    return std::string(intoBaseHeader(r) ? "into the base header"
                                         : "past the end of the header file");
  };
  JamMessageHeader h;
  JamHeaderState state = JamHeaderState::kWhole;
  std::int64_t kept = records;
  while (kept > 0 && record(kept - 1).isPresent()) {
    const JamIndexRecord r = record(kept - 1);
    std::string why;
    if (intoBaseHeader(r)) break;  // made again from its header below, if it has one
    if (r.hdrOffset <= hdrBytes) {
      // Where the one before ends: the header and text of a save after it.
      std::int64_t headerFrom = kBaseHeader;
      for (std::int64_t k = kept - 2; k >= 0; --k) {
        const JamIndexRecord p = record(k);
        if (!p.isPresent() || nowhere(p)) continue;
        if (const auto code = readHeaderFixed(p.hdrOffset, hdrBytes, h, state)) return code;
        headerFrom = p.hdrOffset + kFixed;
        if (state == JamHeaderState::kWhole ||
            (state == JamHeaderState::kTorn && p.hdrOffset + kFixed <= hdrBytes)) {
          headerFrom += static_cast<std::int64_t>(h.subfieldLen);
        }
        break;
      }
      if (r.hdrOffset >= std::min(headerFrom, hdrBytes)) {
        if (const auto code = readHeaderFixed(r.hdrOffset, hdrBytes, h, state)) return code;
        const bool fixedPart =
            state == JamHeaderState::kWhole ||
            (state == JamHeaderState::kTorn && r.hdrOffset + kFixed <= hdrBytes);
        if (!fixedPart) why = "which points at no header";
      }
    }
    if (why.empty()) break;
    --kept;
    notes.push_back("index file: cut the record of message " + num(numberOf(kept)) + ", " + why);
  }

  // Records lost in a sector of the index, or pointing past the end of the
  // header file, made again from their headers.
  const JamIndexRecord gone{0xFFFFFFFFu, -1};
  std::vector<std::int64_t> holes;
  for (std::int64_t k = 0; k < kept; ++k) {
    const JamIndexRecord r = record(k);
    if (nowhere(r)) holes.push_back(k);
  }
  std::vector<std::int64_t> mended;  // records of the image written back
  if (!holes.empty()) {
    // Saves append their headers in the order of their numbers: the ones
    // wanted follow the header of the last sound record before the first.
    std::int64_t at = kBaseHeader;
    for (std::int64_t k = holes.front() - 1; k >= 0; --k) {
      const JamIndexRecord r = record(k);
      if (!r.isPresent() || nowhere(r)) continue;
      if (const auto code = readHeaderFixed(r.hdrOffset, hdrBytes, h, state)) return code;
      if (state == JamHeaderState::kWhole) {
        at = r.hdrOffset + kFixed + static_cast<std::int64_t>(h.subfieldLen);
      }
      break;
    }
    std::map<std::int64_t, JamIndexRecord> found;  // by message number
    const std::int64_t last = numberOf(holes.back());
    std::vector<std::uint8_t> area;
    while (at < hdrBytes) {
      if (const auto code = readHeaderFixed(at, hdrBytes, h, state)) return code;
      if (state != JamHeaderState::kWhole) break;
      const std::int64_t n = h.messageNumber;
      if ((h.attribute & jamattr::kDeleted) == 0 && n >= numberOf(holes.front()) && n <= last) {
        area.assign(h.subfieldLen, 0);
        std::size_t got = 0;
        if (!seekFile(headerFile_, at + kFixed) ||
            !readRecords(headerFile_, area.data(), area.size(), got)) {
          return lastFileErrorOr(dos::kReadFault);
        }
        JamSubfieldWalk walk(area.data(), got, h.subfieldLen);
        JamSubfield s;
        std::string_view to;
        while (walk.next(s)) {
          if (s.loId == jamsub::kReceiverName) to = s.data.substr(0, 65);
        }
        found.emplace(n, JamIndexRecord{jamTextCrc(to), static_cast<std::int32_t>(at)});
      }
      if (n > last) break;
      at += kFixed + static_cast<std::int64_t>(h.subfieldLen);
    }
    // Empty records at the end with no header of their own are a save's
    // that never finished: they go, as the records above did.
    while (!holes.empty() && holes.back() == kept - 1 && found.count(numberOf(kept - 1)) == 0) {
      holes.pop_back();
      --kept;
      notes.push_back("index file: cut the record of message " + num(numberOf(kept)) +
                      ", which points " + whereTo(record(kept)));
    }
    for (std::int64_t k : holes) {
      const auto it = found.find(numberOf(k));
      const std::string where = whereTo(record(k));
      setRecord(k, it != found.end() ? it->second : gone);
      mended.push_back(k);
      notes.push_back("index file: the record of message " + num(numberOf(k)) + " pointed " +
                      where + "; " +
                      (it != found.end() ? "made again from its header at " + num(it->second.hdrOffset)
                                         : std::string("no header of that number, marked deleted")));
    }
  }

  // The header tail, judged against every kept record before it is cut.
  struct FieldMend {
    std::int64_t pos;
    std::array<std::uint8_t, 4> bytes;
  };
  std::vector<FieldMend> fieldMends;
  // A kept header whose subfields run past the end of the file keeps those
  // that are there whole, and cannot take the next header for more of its
  // own; the new end of its bytes.
  const auto keepWholeSubfields = [&](std::int64_t k, std::int64_t off,
                                      std::int64_t& end) -> std::uint16_t {
    std::vector<std::uint8_t> area(static_cast<std::size_t>(hdrBytes - off - kFixed));
    std::size_t got = 0;
    if (!seekFile(headerFile_, off + kFixed) ||
        !readRecords(headerFile_, area.data(), area.size(), got)) {
      return lastFileErrorOr(dos::kReadFault);
    }
    JamSubfieldWalk walk(area.data(), got, h.subfieldLen);
    JamSubfield sub;
    std::uint32_t whole = 0;
    while (walk.next(sub)) {
      whole = static_cast<std::uint32_t>(sub.data.data() + sub.data.size() -
                                         reinterpret_cast<const char*>(area.data()));
    }
    FieldMend m{off + 8, {}};
    putLe32(m.bytes.data(), whole);
    fieldMends.push_back(m);
    h.subfieldLen = whole;
    end = off + kFixed + whole;
    notes.push_back("header file: the header of message " + num(numberOf(k)) + " at " + num(off) +
                    " ran past the end of the file; it keeps the " + num(whole) +
                    " bytes of subfields there");
    return 0;
  };
  const auto fixedPartAt = [&](std::int64_t off) {
    return state == JamHeaderState::kWhole ||
           (state == JamHeaderState::kTorn && off + kFixed <= hdrBytes);
  };
  // The last header a kept record points at, whichever record that is (a
  // record pointing past the end of the file, or at bytes that are no
  // header, is damage the cut does not touch): where the tail begins.
  std::int64_t lastEnd = kBaseHeader;
  std::int64_t below = hdrBytes;
  for (int tries = 0; tries < 16; ++tries) {
    std::int64_t k = -1;
    for (std::int64_t i = 0; i < kept; ++i) {
      const JamIndexRecord r = record(i);
      if (r.isPresent() && r.hdrOffset >= kBaseHeader && r.hdrOffset < below &&
          (k < 0 || r.hdrOffset > record(k).hdrOffset)) {
        k = i;
      }
    }
    if (k < 0) break;
    const JamIndexRecord r = record(k);
    if (const auto code = readHeaderFixed(r.hdrOffset, hdrBytes, h, state)) return code;
    if (!fixedPartAt(r.hdrOffset) || h.signature != kJamSignature) {
      below = r.hdrOffset;
      continue;
    }
    lastEnd = r.hdrOffset + kFixed + static_cast<std::int64_t>(h.subfieldLen);
    if (state == JamHeaderState::kTorn) {
      if (const auto code = keepWholeSubfields(k, r.hdrOffset, lastEnd)) return code;
    }
    break;
  }
  std::int64_t keepHeader = hdrBytes;
  std::string tailNote;
  for (std::int64_t at = lastEnd; at < hdrBytes;) {
    if (const auto code = readHeaderFixed(at, hdrBytes, h, state)) return code;
    const bool whole = state == JamHeaderState::kWhole;
    const bool deleted = whole && (h.attribute & jamattr::kDeleted) != 0;
    // A number no record was ever given: numbers of records cut for
    // pointing elsewhere were given, and their headers, if whole, are
    // someone's.
    const bool unfinished = whole && !deleted && static_cast<std::int64_t>(h.messageNumber) >=
                                                     numberOf(records);
    if (!whole || unfinished) {
      keepHeader = at;
      tailNote = whole ? "header file: cut the header of an unfinished save at " + num(at)
                       : "header file: cut " + num(hdrBytes - at) + " torn bytes at its end";
      break;
    }
    if (!deleted) break;  // someone else's header: left as it is
    at += kFixed + static_cast<std::int64_t>(h.subfieldLen);
  }
  // A kept record that points into the bytes to be cut keeps them.
  for (std::int64_t k = 0; k < kept && keepHeader < hdrBytes; ++k) {
    const JamIndexRecord r = record(k);
    // Past the end of the file is damage the cut does not touch.
    if (!r.isPresent() || r.hdrOffset < keepHeader || r.hdrOffset >= hdrBytes) continue;
    if (const auto code = readHeaderFixed(r.hdrOffset, hdrBytes, h, state)) return code;
    if (fixedPartAt(r.hdrOffset) && h.signature == kJamSignature) {
      std::int64_t end = r.hdrOffset + kFixed + static_cast<std::int64_t>(h.subfieldLen);
      if (state == JamHeaderState::kTorn) {
        if (const auto code = keepWholeSubfields(k, r.hdrOffset, end)) return code;
      }
      keepHeader = std::max(keepHeader, end);
      continue;
    }
    // A fixed part cut short, or no header: nothing of it can be read.
    setRecord(k, gone);
    mended.push_back(k);
    notes.push_back("index file: message " + num(numberOf(k)) + " pointed at no header at " +
                    num(r.hdrOffset) + " in the torn end of the header file, marked deleted");
  }
  if (keepHeader < hdrBytes) {
    notes.push_back(keepHeader == lastEnd && !tailNote.empty()
                        ? tailNote
                        : "header file: cut " + num(hdrBytes - keepHeader) + " bytes at its end");
  }

  // Texts that run past the end of the text file. A power cut may keep a
  // header and lose the end of its text, or all of it, and a length may be
  // damaged; the next save's text, appended where the file now ends, would
  // then be read as the rest of it. Such a text keeps what the file holds
  // (the bytes past its end do not exist). The header file is read whole,
  // once, for every present message's text.
  std::vector<std::uint8_t> jhr;
  if (const auto code = readHeaderImage(jhr)) return code;
  const std::int64_t jhrBytes = static_cast<std::int64_t>(jhr.size());
  for (std::int64_t k = 0; k < kept; ++k) {
    const JamIndexRecord r = record(k);
    if (!r.isPresent() || nowhere(r) || r.hdrOffset + kFixed > jhrBytes) continue;
    const JamMessageHeader t = decodeJamMessageHeader(jhr.data() + r.hdrOffset);
    if (t.signature != kJamSignature || t.txtLen == 0) continue;
    const std::int64_t from = t.txtOffset;
    if (from + static_cast<std::int64_t>(t.txtLen) <= txtBytes) continue;
    const std::int64_t there = std::max<std::int64_t>(txtBytes - from, 0);
    FieldMend m{r.hdrOffset + 64, {}};
    putLe32(m.bytes.data(), static_cast<std::uint32_t>(there));
    fieldMends.push_back(m);
    notes.push_back(there == 0 ? "header file: none of the text of message " + num(numberOf(k)) +
                                     " is in the text file; its text length set to 0"
                               : "header file: the text of message " + num(numberOf(k)) +
                                     " is cut short by the end of the text file; its length set"
                                     " to the " + num(there) + " bytes there");
  }

  // The mends, then the cuts: stopped in between, the next lock finds the
  // same tails again.
  for (std::int64_t k : mended) {
    if (const auto code = mendFile(indexFile_, k * kRecord, jdx.data() + k * kRecord,
                                   kJamIndexRecordSize)) {
      return code;
    }
  }
  for (const FieldMend& m : fieldMends) {
    if (const auto code = mendFile(headerFile_, m.pos, m.bytes.data(), m.bytes.size())) return code;
  }
  if (kept * kRecord < idxBytes) {
    if (const auto code = cutTail(indexFile_, kept * kRecord)) return code;
  }
  if (keepHeader < hdrBytes) {
    if (const auto code = cutTail(headerFile_, keepHeader)) return code;
  }
  // Durable before the lock's own writes: a mended text length lost while
  // the next save's text reached the disk would give that text to it.
  if (full() && indexWritten_) {
    if (const auto code = syncFile(indexFile_)) return code;
    indexWritten_ = false;
  }
  if (full() && headersWritten_) {
    if (const auto code = syncFile(headerFile_)) return code;
    headersWritten_ = false;
  }
  std::uint32_t present = 0;
  for (std::int64_t k = 0; k < kept; ++k) {
    if (record(k).isPresent()) ++present;
  }
  if (present != baseHeader_.activeMsgs) {
    notes.push_back("base header: activeMsgs " + num(baseHeader_.activeMsgs) + " set to " +
                    num(present) + ", the messages present");
    baseHeader_.activeMsgs = present;
  }
  // A last-read record torn at the end would be read as a user of its own.
  const std::int32_t jlrBytes = fileSizeByName(fileName(".JLR"));
  if (jlrBytes > 0 && jlrBytes % static_cast<std::int32_t>(kJamLastReadRecordSize) != 0) {
    DosFile jlr;
    (void)assignFile(jlr, fileName(".JLR"));
    if (openFile(jlr, 1, OpenKind::kReadWrite)) {
      const std::int32_t whole =
          jlrBytes - jlrBytes % static_cast<std::int32_t>(kJamLastReadRecordSize);
      if (keepAside(jlr, whole, jlrBytes) == 0 && seekFile(jlr, whole) && truncateFile(jlr)) {
        if (full()) (void)commitFile(jlr);
        notes.push_back("last-read file: cut a torn record at its end");
      }
      (void)closeFile(jlr);
    }
  }
  if (!notes.empty()) ++baseHeader_.modCounter;
  lockedIndexBytes_ = kept * kRecord;
  lockedHeaderBytes_ = keepHeader;
  indexWindowCount_ = 0;
  knownRecords_ = kept;
  if (recoveryNotes_) {
    recoveryNotes_->insert(recoveryNotes_->end(), notes.begin(), notes.end());
  }
  return 0;
}

}  // namespace zeltrak

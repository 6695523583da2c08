#include "jam_check.h"

#include <algorithm>
#include <unordered_map>

namespace zeltrak {

namespace {

std::string num(std::int64_t v) {
  return std::to_string(v);
}

}  // namespace

// The offset is tested before p is read, so p may be null when the offset lies outside the file.
// out is filled only once the fixed part is known to be there. Subfields are measured against
// fileSize, not avail, so a buffer with just the fixed part is enough.
JamHeaderState jamHeaderState(const std::uint8_t* p, std::size_t avail, std::int64_t offset,
                              std::int64_t fileSize, JamMessageHeader& out) {
  if (offset < 0 || offset >= fileSize) return JamHeaderState::kPastEnd;
  const std::int64_t room = fileSize - offset;
  if (room < static_cast<std::int64_t>(kJamMessageHeaderSize) || avail < kJamMessageHeaderSize) {
    return JamHeaderState::kTorn;
  }
  out = decodeJamMessageHeader(p);
  if (out.signature != kJamSignature) return JamHeaderState::kNoSignature;
  // Compared in 64 bits, so a huge stored length can't wrap round and seem to fit.
  if (static_cast<std::int64_t>(out.subfieldLen) >
      room - static_cast<std::int64_t>(kJamMessageHeaderSize)) {
    return JamHeaderState::kTorn;
  }
  return JamHeaderState::kWhole;
}

namespace {

// The steps of the check, in the order they run; each appends its problems.
// The base header is checked first: without a sound one nothing else can be.
bool checkBaseHeader(std::span<const std::uint8_t> jhr, JamBaseHeader& base,
                     std::vector<std::string>& problems) {
  if (jhr.size() < kJamBaseHeaderSize) {
    problems.push_back("header file: " + num(std::ssize(jhr)) +
                       " bytes, shorter than its base header");
    return false;
  }
  base = decodeJamBaseHeader(jhr.data());
  if (base.signature != kJamSignature) {
    problems.push_back("header file: no JAM signature");
    return false;
  }
  // Numbers start at 1: message 0 is one no walk reaches, and no message is
  // saved under it.
  if (base.baseMsgNum == 0) problems.push_back("base header: baseMsgNum is 0, below message 1");
  return true;
}

// Records torn at the ends of the index and the last-read files.
void checkTornRecords(std::span<const std::uint8_t> jdx, std::int64_t lastReadBytes,
                      std::vector<std::string>& problems) {
  if (jdx.size() % kJamIndexRecordSize != 0) {
    problems.push_back("index file: a torn record at its end (" + num(std::ssize(jdx)) +
                       " bytes)");
  }
  if (lastReadBytes > 0 && lastReadBytes % static_cast<std::int64_t>(kJamLastReadRecordSize)) {
    problems.push_back("last-read file: a torn record at its end (" + num(lastReadBytes) +
                       " bytes)");
  }
}

// What the walk over the index found, for the steps after it.
struct IndexWalk {
  std::int64_t present = 0;  // records of messages not deleted
  std::int64_t lastEnd = static_cast<std::int64_t>(kJamBaseHeaderSize);  // end of the last header
};

// Each present index record against the header it points at: whole, numbered
// as its record, not marked deleted, not shared, its text inside the text file.
IndexWalk checkIndexRecords(std::span<const std::uint8_t> jhr, std::span<const std::uint8_t> jdx,
                            const JamBaseHeader& base, std::int64_t jdtBytes,
                            std::vector<std::string>& problems) {
  IndexWalk walk;
  const std::int64_t hsize = static_cast<std::int64_t>(jhr.size());
  const std::size_t records = jdx.size() / kJamIndexRecordSize;
  std::unordered_map<std::int64_t, std::int64_t> owner;  // header offset -> message number
  for (std::size_t k = 0; k < records; ++k) {
    const JamIndexRecord r = decodeJamIndexRecord(jdx.data() + k * kJamIndexRecordSize);
    if (!r.isPresent()) continue;
    ++walk.present;
    const std::int64_t n = static_cast<std::int64_t>(base.baseMsgNum) + static_cast<std::int64_t>(k);
    const std::string who = "message " + num(n) + ": ";
    const std::int64_t off = r.hdrOffset;
    JamMessageHeader h;
    const std::size_t avail =
        off >= 0 && off < hsize ? static_cast<std::size_t>(hsize - off) : 0;
    const JamHeaderState st =
        jamHeaderState(avail ? jhr.data() + off : nullptr, avail, off, hsize, h);
    switch (st) {
      case JamHeaderState::kPastEnd:
        problems.push_back(who + "its index record points at " + num(off) +
                           ", outside the header file (" + num(hsize) + " bytes)");
        continue;
      case JamHeaderState::kTorn:
        problems.push_back(who + "its header at " + num(off) + " is torn");
        walk.lastEnd = hsize;  // the torn bytes at the end are this one's, told once
        continue;
      case JamHeaderState::kNoSignature:
        problems.push_back(who + "no message header at " + num(off));
        continue;
      case JamHeaderState::kWhole:
        break;
    }
    if (off < static_cast<std::int64_t>(kJamBaseHeaderSize)) {
      problems.push_back(who + "its index record points into the base header");
      continue;
    }
    const auto [it, fresh] = owner.emplace(off, n);
    if (!fresh) {
      problems.push_back(who + "shares its header at " + num(off) + " with message " +
                         num(it->second));
      continue;
    }
    walk.lastEnd = std::max(walk.lastEnd, off + static_cast<std::int64_t>(kJamMessageHeaderSize) +
                                              static_cast<std::int64_t>(h.subfieldLen));
    if (static_cast<std::int64_t>(h.messageNumber) != n) {
      problems.push_back(who + "its header at " + num(off) + " is numbered " +
                         num(h.messageNumber));
    }
    if ((h.attribute & jamattr::kDeleted) != 0) {
      problems.push_back(who + "its header is marked deleted but its index record is not");
    }
    // An empty text reads nothing, wherever it is said to start.
    if (h.txtLen > 0 &&
        static_cast<std::int64_t>(h.txtOffset) + static_cast<std::int64_t>(h.txtLen) > jdtBytes) {
      problems.push_back(who + "its text (" + num(h.txtLen) + " bytes at " + num(h.txtOffset) +
                         ") runs past the end of the text file (" + num(jdtBytes) + " bytes)");
    }
  }
  return walk;
}

// Past the last header an index record points at there may only be whole
// headers of deleted messages; anything else is what an interrupted save
// left: a torn header, or a whole one that never got its index record.
void checkHeaderTail(std::span<const std::uint8_t> jhr, const JamBaseHeader& base,
                     std::size_t records, std::int64_t lastEnd,
                     std::vector<std::string>& problems) {
  const std::int64_t hsize = static_cast<std::int64_t>(jhr.size());
  std::int64_t at = lastEnd;
  while (at < hsize) {
    JamMessageHeader h;
    const JamHeaderState st =
        jamHeaderState(jhr.data() + at, static_cast<std::size_t>(hsize - at), at, hsize, h);
    if (st != JamHeaderState::kWhole) {
      problems.push_back("header file: " + num(hsize - at) + " torn bytes at its end, from " +
                         num(at));
      break;
    }
    if ((h.attribute & jamattr::kDeleted) == 0 &&
        static_cast<std::int64_t>(h.messageNumber) >=
            static_cast<std::int64_t>(base.baseMsgNum) + static_cast<std::int64_t>(records)) {
      problems.push_back("header file: the header at " + num(at) + " (number " +
                         num(h.messageNumber) + ") has no index record: an unfinished save");
      break;
    }
    at += static_cast<std::int64_t>(kJamMessageHeaderSize) + h.subfieldLen;
  }
}

void checkActiveCount(const JamBaseHeader& base, std::int64_t present,
                      std::vector<std::string>& problems) {
  if (static_cast<std::int64_t>(base.activeMsgs) != present) {
    problems.push_back("base header: activeMsgs is " + num(base.activeMsgs) + " but " +
                       num(present) + " messages are present");
  }
}

}  // namespace

std::vector<std::string> checkJamImage(std::span<const std::uint8_t> jhr,
                                       std::span<const std::uint8_t> jdx, std::int64_t jdtBytes,
                                       std::int64_t lastReadBytes) {
  std::vector<std::string> problems;
  JamBaseHeader base;
  if (!checkBaseHeader(jhr, base, problems)) return problems;
  checkTornRecords(jdx, lastReadBytes, problems);
  const IndexWalk walk = checkIndexRecords(jhr, jdx, base, jdtBytes, problems);
  checkHeaderTail(jhr, base, jdx.size() / kJamIndexRecordSize, walk.lastEnd, problems);
  checkActiveCount(base, walk.present, problems);
  return problems;
}

}  // namespace zeltrak

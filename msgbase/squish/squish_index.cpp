// The .SQI index table. A save appends its own entry and a change writes only
// the entries it changed, so entries another program wrote meanwhile are never
// written back stale; the whole table is read only when navigation, a delete
// or a header rewrite needs it.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <set>
#include <type_traits>

#include "squish.h"

namespace zeltrak {

namespace {
// On a little-endian host an entry in memory is its 12 bytes on disk, so the
// table is read and written as it lies, with no copy of its own.
constexpr bool kEntriesAsStored = std::endian::native == std::endian::little &&
                                  sizeof(SquishIndexEntry) == kSquishIndexEntrySize &&
                                  std::is_trivially_copyable_v<SquishIndexEntry> &&
                                  offsetof(SquishIndexEntry, frameOffset) == 0 &&
                                  offsetof(SquishIndexEntry, msgId) == 4 &&
                                  offsetof(SquishIndexEntry, nameHash) == 8;
}  // namespace

SquishIndexEntry SquishMessageBase::indexEntry(std::uint32_t k) {
  if (k < 1 || k > tableSize()) return {};
  return index_[k - 1];
}

std::uint32_t SquishMessageBase::tableSize() {
  if (!indexValid_) loadIndex();
  return entriesInUse();
}

void SquishMessageBase::stampIndex() {
  indexStamp_ = base_;
  indexValid_ = true;
}

bool SquishMessageBase::stampMatches() const {
  return indexValid_ && indexStamp_.messageCount == base_.messageCount &&
         indexStamp_.nextMsgId == base_.nextMsgId && indexStamp_.firstFrame == base_.firstFrame &&
         indexStamp_.lastFrame == base_.lastFrame;
}

void SquishMessageBase::ensureIndexUnderLock() {
  if (indexReadUnderLock_ && indexValid_) return;
  loadIndex();
  indexReadUnderLock_ = indexValid_;
}

bool SquishMessageBase::readIndexRecords(std::vector<SquishIndexEntry>& out, std::int64_t& records,
                                         bool& ragged) {
  out.clear();
  records = 0;
  ragged = false;
  std::int64_t bytes = 0;
  if (!indexOpen_) {
    fail(squish_status::kIndexSeek);
    return false;
  }
  if (platform().size(indexFile_.descriptor(), bytes) != 0) {
    fail(squish_status::kIndexSeek);
    return false;
  }
  records = bytes / static_cast<std::int64_t>(kSquishIndexEntrySize);
  ragged = bytes % static_cast<std::int64_t>(kSquishIndexEntrySize) != 0;
  if (records == 0) return true;
  if constexpr (kEntriesAsStored) {
    try {
      out.reserve(static_cast<std::size_t>(records) + kIndexSpare);
      out.resize(static_cast<std::size_t>(records));
    } catch (const std::bad_alloc&) {
      fail(squish_status::kNoIndexTable);
      return false;
    }
    std::size_t got = 0;
    if (!seekFile(indexFile_, 0) || !readRecords(indexFile_, out.data(), out.size(), got)) {
      out.clear();
      fail(lastFileErrorOr(dos::kReadFault));
      return false;
    }
    out.resize(got);
    records = static_cast<std::int64_t>(got);
    return true;
  }
  std::vector<std::uint8_t> raw;
  try {
    raw.resize(static_cast<std::size_t>(records) * kSquishIndexEntrySize);
    out.reserve(static_cast<std::size_t>(records) + kIndexSpare);
  } catch (const std::bad_alloc&) {
    fail(squish_status::kNoIndexTable);
    return false;
  }
  std::size_t got = 0;
  if (!seekFile(indexFile_, 0) ||
      !readRecords(indexFile_, raw.data(), static_cast<std::size_t>(records), got)) {
    fail(lastFileErrorOr(dos::kReadFault));
    return false;
  }
  records = static_cast<std::int64_t>(got);
  for (std::size_t k = 0; k < got; ++k) {
    out.push_back(decodeIndexEntry(raw.data() + k * kSquishIndexEntrySize));
  }
  return true;
}

void SquishMessageBase::loadIndex() {
  indexValid_ = false;
  indexCapacity_ = 0;
  indexRecords_ = 0;
  bool ragged = false;
  if (!readIndexRecords(index_, indexRecords_, ragged)) {
    index_.clear();
    return;
  }
  const std::int64_t counted = std::max<std::int32_t>(base_.messageCount, 0);
  if (std::int64_t{entriesInUse()} > counted) index_.resize(static_cast<std::size_t>(counted));
  indexCapacity_ = static_cast<std::uint32_t>(
      std::min<std::int64_t>(indexRecords_ + static_cast<std::int64_t>(kIndexSpare),
                             std::numeric_limits<std::int32_t>::max()));
  stampIndex();
  fromChain_ = false;
  // A writer's table is the lock's to judge; a reader's is judged here.
  std::int64_t dataSize = 0;
  if (lockCount_ > 0 || !dataOpen_ || !fileSize(dataFile_, dataSize)) return;
  if (!entriesLookSound(dataSize)) {
    noteDamage();
    tableFromChain();
  }
}

bool SquishMessageBase::entriesLookSound(std::int64_t dataSize) {
  if (indexRecords_ < std::int64_t{base_.messageCount}) return false;
  const auto least = static_cast<std::int64_t>(frameHeaderSize_ + kSquishMsgHeaderSize);
  bool rising = true;
  for (std::size_t k = 0; k < index_.size(); ++k) {
    const SquishIndexEntry& e = index_[k];
    if (!plausibleOffset(e.frameOffset) || std::int64_t{e.frameOffset} + least > dataSize) {
      return false;
    }
    if (k > 0 && e.msgId <= index_[k - 1].msgId) rising = false;
  }
  // No frame's headers lie over another's: one of them holds no message
  // (a repair keeps the one a chain or an earlier entry names).
  std::vector<std::int32_t> offsets(index_.size());
  for (std::size_t k = 0; k < index_.size(); ++k) offsets[k] = index_[k].frameOffset;
  if (!std::is_sorted(offsets.begin(), offsets.end())) std::sort(offsets.begin(), offsets.end());
  for (std::size_t k = 1; k < offsets.size(); ++k) {
    if (std::int64_t{offsets[k]} - offsets[k - 1] < least) return false;
  }
  if (rising) return true;
  // Numbers that do not rise are still sound while none repeats.
  std::vector<std::int32_t> ids(index_.size());
  for (std::size_t k = 0; k < index_.size(); ++k) ids[k] = index_[k].msgId;
  std::sort(ids.begin(), ids.end());
  return std::adjacent_find(ids.begin(), ids.end()) == ids.end();
}

void SquishMessageBase::tableFromChain() {
  std::int64_t dataSize = 0;
  if (!fileSize(dataFile_, dataSize)) return;
  const auto least = static_cast<std::int64_t>(frameHeaderSize_ + kSquishMsgHeaderSize);
  // The repair keeps the frames the chain and the counted entries name, in
  // that order, but no frame whose headers lie over one kept already: such a
  // frame holds no message.
  const auto headersEnd = [&](std::int32_t p) {
    return std::min(std::max(dataSize, std::int64_t{p} + frameHeaderSize_),
                    std::int64_t{p} + least);
  };
  std::map<std::int32_t, std::int64_t> headers;  // frames kept, to where their headers end
  const auto liesOver = [&](std::int32_t p) {
    const auto next = headers.upper_bound(p);
    if (next != headers.end() && next->first < headersEnd(p)) return true;
    const auto it = headers.lower_bound(p);
    return it != headers.begin() && std::prev(it)->second > p;
  };
  std::set<std::int32_t> on;
  SquishFrameHeader h;
  // A frame a reader can be shown: a frame id, not free, its headers in the
  // file and over no other's.
  auto message = [&](std::int32_t p) {
    return p != 0 && !on.count(p) && peekFrame(p, dataSize, h) && h.frameType != kSquishFrameFree &&
           std::int64_t{p} + least <= dataSize && !liesOver(p);
  };
  // Forward from firstFrame as far as the links hold, then back from
  // lastFrame to where that stopped: a chain that loops or leaves the file
  // ends there.
  std::vector<std::int32_t> frames;
  for (std::int32_t p = base_.firstFrame; message(p); p = h.nextFrame) {
    on.insert(p);
    headers.emplace(p, headersEnd(p));
    frames.push_back(p);
  }
  if (frames.empty() || frames.back() != base_.lastFrame) {
    std::vector<std::int32_t> tail;
    for (std::int32_t p = base_.lastFrame; message(p); p = h.prevFrame) {
      on.insert(p);
      headers.emplace(p, headersEnd(p));
      tail.push_back(p);
    }
    frames.insert(frames.end(), tail.rbegin(), tail.rend());
  }

  // Numbers (and hashes) from the entries naming each frame, the uncounted
  // ones too; the messages are numbered as the repair will number them.
  std::vector<SquishIndexEntry> records;
  std::int64_t n = 0;
  bool ragged = false;
  if (!readIndexRecords(records, n, ragged)) records.clear();
  std::vector<SquishIndexEntry> chained;
  SquishChainNumbers numbers =
      numberChain(frames, records, base_.nextMsgId, frameHeaderSize_, chained);
  if (numbers.ranPast || numbers.noneLeft) {
    numberSquishChainFromOne(numbers);
    for (std::size_t k = 0; k < chained.size(); ++k) chained[k].msgId = numbers.numbers[k];
  }
  // A walk goes by rising numbers: one that does not rise is passed over.
  std::vector<SquishIndexEntry> chain;
  for (const SquishIndexEntry& e : chained) {
    if (chain.empty() || e.msgId > chain.back().msgId) chain.push_back(e);
  }

  // The counted entries that name a message frame, where they are more: a
  // frame one of them names holds none for a later one, whatever the
  // number of the entry that names it.
  std::vector<SquishIndexEntry> sound;
  std::set<std::int32_t> taken(frames.begin(), frames.end());
  std::set<std::int32_t> shown;
  for (const SquishIndexEntry& e : index_) {
    on.clear();
    const std::int32_t p = e.frameOffset;
    if (!taken.count(p)) {
      SquishFrameHeader f;
      if (!peekFrame(p, dataSize, f) || std::int64_t{p} + frameHeaderSize_ > dataSize ||
          liesOver(p)) {
        continue;
      }
      taken.insert(p);
      headers.emplace(p, headersEnd(p));
    }
    if (!shown.count(p) && e.msgId > 0 && (sound.empty() || e.msgId > sound.back().msgId) &&
        message(p)) {
      sound.push_back(e);
      shown.insert(p);
    }
  }
  index_ = sound.size() > chain.size() ? std::move(sound) : std::move(chain);
  fromChain_ = true;
}

bool SquishMessageBase::writeIndexEntries(std::int64_t at, const SquishIndexEntry* e,
                                          std::size_t n) {
  if (refuseReadOnly()) return false;
  if (n == 0) return true;
  indexWritten_ = true;
  knownRecords_ = -1;
  if constexpr (kEntriesAsStored) {
    if (!indexOpen_ || !seekFile(indexFile_, at) || !writeRecords(indexFile_, e, n)) {
      fail(lastFileErrorOr(dos::kWriteFault));
      return false;
    }
    return true;
  }
  std::vector<std::uint8_t> raw(n * kSquishIndexEntrySize);
  for (std::size_t k = 0; k < n; ++k)
    encodeIndexEntry(e[k], raw.data() + k * kSquishIndexEntrySize);
  if (!indexOpen_ || !seekFile(indexFile_, at) || !writeRecords(indexFile_, raw.data(), n)) {
    fail(lastFileErrorOr(dos::kWriteFault));
    return false;
  }
  return true;
}

bool SquishMessageBase::writeOwedEntries() {
  if (indexOwedFrom_ < 0) return true;
  const auto from = static_cast<std::size_t>(indexOwedFrom_);
  const std::size_t n = index_.size();
  return from >= n || writeIndexEntries(indexOwedFrom_, index_.data() + from, n - from);
}

bool SquishMessageBase::settleIndex() {
  if (indexOwedFrom_ < 0) return true;
  if (!writeOwedEntries()) return false;
  if (!cutIndexFile(static_cast<std::int64_t>(index_.size()))) return false;
  indexOwedFrom_ = -1;
  return true;
}

bool SquishMessageBase::cutIndexFile(std::int64_t records) {
  if (refuseReadOnly()) return false;
  indexWritten_ = true;
  knownRecords_ = -1;
  if (!indexOpen_ || !seekFile(indexFile_, records) || !truncateFile(indexFile_)) {
    fail(lastFileErrorOr(squish_status::kIndexSeek));
    return false;
  }
  return true;
}

void SquishMessageBase::saveIndex() {
  if (!indexValid_) {
    fail(squish_status::kNoIndexTable);
    return;
  }
  // The entries first and the cut after, so that a failed write leaves the
  // old index rather than an empty one.
  if (writeIndexEntries(0, index_.data(), index_.size())) {
    (void)cutIndexFile(static_cast<std::int64_t>(index_.size()));
  }
}

std::int32_t SquishMessageBase::getCurrentFrameOffset() {
  return currentInRange() ? index_[currentIndex_ - 1].frameOffset : -1;
}

std::uint32_t SquishMessageBase::getCurrentHash() {
  return currentInRange() ? index_[currentIndex_ - 1].nameHash : 0;
}

std::int32_t SquishMessageBase::getHighestMsgId() {
  const std::uint32_t n = tableSize();
  if (n == 0) return 0;
  std::int32_t high = index_[0].msgId;
  for (std::uint32_t k = 1; k < n; ++k) high = std::max(high, index_[k].msgId);
  return high;
}

void SquishMessageBase::refreshIndex() {
  // Under our own lock the table, once read, is what is on disk plus our own
  // changes, which reach the disk as they are made.
  if (lockCount_ > 0 && freshUnderLock_) {
    ensureIndexUnderLock();
  } else {
    loadIndex();
  }
}

SquishChainNumbers SquishMessageBase::numberChain(const std::vector<std::int32_t>& frames,
                                                  const std::vector<SquishIndexEntry>& index,
                                                  std::int32_t nextMsgId,
                                                  std::int64_t frameHeaderSize,
                                                  std::vector<SquishIndexEntry>& entries) {
  std::map<std::int32_t, SquishIndexEntry> byFrame;
  for (const SquishIndexEntry& e : index) byFrame.emplace(e.frameOffset, e);
  entries.assign(frames.size(), SquishIndexEntry{});
  std::vector<std::int32_t> indexed(frames.size(), 0);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    entries[k].frameOffset = frames[k];
    auto it = byFrame.find(frames[k]);
    if (it != byFrame.end() && it->second.msgId > 0) {
      indexed[k] = it->second.msgId;
      entries[k].nameHash = it->second.nameHash;
    }
  }
  SquishChainNumbers numbers = numberSquishChain(indexed, nextMsgId);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    SquishIndexEntry& e = entries[k];
    e.msgId = numbers.numbers[k];
    if (!numbers.renumbered[k]) continue;
    std::uint8_t raw[kSquishMsgHeaderSize];
    std::size_t got = 0;
    if (readBytesAt(dataFile_, std::int64_t{frames[k]} + frameHeaderSize, raw, sizeof raw, got) &&
        got == sizeof raw) {
      const SquishMessageHeader m = decodeMsgHeader(raw);
      e.nameHash = (m.attributes & squish_attr::kReceived) != 0
                       ? 0
                       : hashName(textFromField(m.toName.data(), 35));
    }
  }
  return numbers;
}

}  // namespace zeltrak

// The .SQI index table. A save appends its own entry and a change writes only
// the entries it changed, so entries another program wrote meanwhile are never
// written back stale; the whole table is read only when navigation, a delete
// or a header rewrite needs it.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "squish.h"

namespace zeltrak {

namespace {
// On a little-endian host an entry in memory is its 12 bytes on disk, so the
// table is read and written as it lies, with no copy of its own.
constexpr bool kEntriesAsStored =
    std::endian::native == std::endian::little && sizeof(SquishIndexEntry) == kSquishIndexEntrySize &&
    std::is_trivially_copyable_v<SquishIndexEntry> && offsetof(SquishIndexEntry, frameOffset) == 0 &&
    offsetof(SquishIndexEntry, msgId) == 4 && offsetof(SquishIndexEntry, nameHash) == 8;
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

bool SquishMessageBase::readIndexRecords(std::vector<SquishIndexEntry>& out,
                                         std::int64_t& records, bool& ragged) {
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
}

bool SquishMessageBase::writeIndexEntries(std::int64_t at, const SquishIndexEntry* e,
                                          std::size_t n) {
  if (refuseReadOnly()) return false;
  if (n == 0) return true;
  indexWritten_ = true;
  if constexpr (kEntriesAsStored) {
    if (!indexOpen_ || !seekFile(indexFile_, at) || !writeRecords(indexFile_, e, n)) {
      fail(lastFileErrorOr(dos::kWriteFault));
      return false;
    }
    return true;
  }
  std::vector<std::uint8_t> raw(n * kSquishIndexEntrySize);
  for (std::size_t k = 0; k < n; ++k) encodeIndexEntry(e[k], raw.data() + k * kSquishIndexEntrySize);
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

}  // namespace zeltrak

// The .SQI index table: loaded whole, kept in memory under the lock, written
// back at the release.
#include <algorithm>
#include <limits>
#include <new>

#include "squish.h"

namespace zeltrak {

std::uint32_t SquishMessageBase::entriesInUse() const {
  if (base_.messageCount <= 0) return 0;
  return std::min(static_cast<std::uint32_t>(base_.messageCount), indexCapacity_);
}

SquishIndexEntry SquishMessageBase::indexEntry(std::uint32_t k) const {
  if (k < 1 || k > entriesInUse()) return {};
  return index_[k - 1];
}

bool SquishMessageBase::allocateIndex(std::uint32_t capacity) {
  index_.reset(new (std::nothrow) SquishIndexEntry[capacity]());
  indexCapacity_ = index_ ? capacity : 0;
  return index_ != nullptr;
}

void SquishMessageBase::loadIndex() {
  index_.reset();
  indexCapacity_ = 0;
  indexRecords_ = 0;
  std::int64_t records = 0;
  if (!indexOpen_ || !fileSize(indexFile_, records)) records = 0;
  // The table holds every entry the file has, and room for more: echo areas
  // run to tens of thousands of messages, so there is no fixed cap.
  const std::int64_t want = records + static_cast<std::int64_t>(kIndexSpare);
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
    fail(lastFileErrorOr(dos::kReadFault));
    got = 0;
  }
  indexRecords_ = static_cast<std::int64_t>(got);
  for (std::size_t k = 0; k < got; ++k)
    index_[k] = decodeIndexEntry(raw.get() + k * kSquishIndexEntrySize);
}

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
      fail(lastFileErrorOr(dos::kWriteFault));
      return;
    }
  }
  // Cut the file after the entries are written, not before, so that a failed
  // write leaves the old index rather than an empty one.
  if (!truncateFile(indexFile_)) fail(squish_status::kIndexSeek);
}

bool SquishMessageBase::ensureIndexRoom() {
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
  return index_ && static_cast<std::int64_t>(indexCapacity_) > base_.messageCount;
}

std::int32_t SquishMessageBase::getCurrentFrameOffset() {
  return currentInRange() ? index_[currentIndex_ - 1].frameOffset : -1;
}

std::uint32_t SquishMessageBase::getCurrentHash() {
  return currentInRange() ? index_[currentIndex_ - 1].nameHash : 0;
}

std::int32_t SquishMessageBase::getHighestMsgId() {
  const std::uint32_t n = entriesInUse();
  if (n == 0) return 0;
  std::int32_t high = index_[0].msgId;
  for (std::uint32_t k = 1; k < n; ++k) high = std::max(high, index_[k].msgId);
  return high;
}

void SquishMessageBase::refreshIndex() {
  // Under our own lock the table is what the lock read plus our changes, not
  // yet on disk: reloading it would drop them and write stale entries back.
  if (lockCount_ > 0 && freshUnderLock_) return;
  loadIndex();
}

}  // namespace zeltrak

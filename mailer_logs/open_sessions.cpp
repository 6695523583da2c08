#include "open_sessions.h"

namespace zeltrak {

OpenSessions::OpenSessions() {
  buckets_.fill(kNone);
  for (std::size_t i = 0; i < kCapacity; ++i)
    free_[i] = static_cast<std::uint16_t>(kCapacity - 1 - i);
}

std::size_t OpenSessions::bucketOf(std::uint64_t id) const {
  return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ull) >> 40) & (kBuckets - 1);
}

std::size_t OpenSessions::findBucket(std::uint64_t id) const {
  for (std::size_t b = bucketOf(id);; b = (b + 1) & (kBuckets - 1)) {
    if (buckets_[b] == kNone) return kBuckets;
    if (slots_[buckets_[b]].id == id) return b;
  }
}

OpenSession* OpenSessions::findInTable(std::uint64_t id) {
  const std::size_t b = findBucket(id);
  return b == kBuckets ? nullptr : &slots_[buckets_[b]].session;
}

// Linear probing without tombstones: the entries after the hole that hash at
// or before it move back into it.
void OpenSessions::removeAt(std::size_t bucket) {
  const std::uint16_t s = buckets_[bucket];
  Slot& slot = slots_[s];
  (slot.older == kNone ? oldest_ : slots_[slot.older].newer) = slot.newer;
  (slot.newer == kNone ? newest_ : slots_[slot.newer].older) = slot.older;
  free_[freeCount_++] = s;
  --size_;
  const std::size_t c = classOf(slot.id);
  if (--inClass_[c] == 0) present_ &= ~(std::uint64_t{1} << c);

  std::size_t hole = bucket;
  for (std::size_t b = (hole + 1) & (kBuckets - 1); buckets_[b] != kNone;
       b = (b + 1) & (kBuckets - 1)) {
    const std::size_t home = bucketOf(slots_[buckets_[b]].id);
    // Moves back unless home lies cyclically in (hole, b].
    const bool stays = hole <= b ? (hole < home && home <= b) : (hole < home || home <= b);
    if (!stays) {
      buckets_[hole] = buckets_[b];
      hole = b;
    }
  }
  buckets_[hole] = kNone;
}

void OpenSessions::close(std::uint64_t id) {
  if (const std::size_t b = findBucket(id); b != kBuckets) removeAt(b);
}

bool OpenSessions::take(std::uint64_t id, OpenSession& out) {
  const std::size_t b = findBucket(id);
  if (b == kBuckets) return false;
  out = slots_[buckets_[b]].session;
  removeAt(b);
  return true;
}

OpenSession& OpenSessions::open(std::uint64_t id) {
  if (const std::size_t b = findBucket(id); b != kBuckets) {
    // Ended and opened again in place: only its age changes.
    const std::uint16_t s = buckets_[b];
    Slot& slot = slots_[s];
    if (s != newest_) {
      (slot.older == kNone ? oldest_ : slots_[slot.older].newer) = slot.newer;
      slots_[slot.newer].older = slot.older;
      slot.older = newest_;
      slot.newer = kNone;
      slots_[newest_].newer = s;
      newest_ = s;
    }
    slot.session = OpenSession{};
    return slot.session;
  }
  if (size_ == kCapacity) close(slots_[oldest_].id);
  const std::uint16_t s = free_[--freeCount_];
  Slot& slot = slots_[s];
  slot.id = id;
  slot.session = OpenSession{};
  slot.older = newest_;
  slot.newer = kNone;
  (newest_ == kNone ? oldest_ : slots_[newest_].newer) = s;
  newest_ = s;
  ++size_;
  const std::size_t c = classOf(id);
  ++inClass_[c];
  present_ |= std::uint64_t{1} << c;
  std::size_t b = bucketOf(id);
  while (buckets_[b] != kNone) b = (b + 1) & (kBuckets - 1);
  buckets_[b] = s;
  return slot.session;
}

}  // namespace zeltrak

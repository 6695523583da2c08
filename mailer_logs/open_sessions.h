// binkd's incoming sessions that have opened and not yet ended, by process or
// thread number. The table is bounded, so a log of years with sessions that never
// end (a killed binkd, a torn log) keeps memory flat: when it is full the
// oldest open session is given up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zeltrak {

struct OpenSession {
  bool incoming = false;
  bool hasCall = false;    // its call record is made (at its first address)
  std::uint32_t call = 0;  // that record's place in the call table
  char date[5] = {};       // the opening line's date and time
  char time[6] = {};
  std::int16_t year = 0;   // of its date, as the scan's dates count it
};

class OpenSessions {
 public:
  static constexpr std::size_t kCapacity = 4096;

  OpenSessions();
  // The session that id has open, or nullptr. Most look-ups are of numbers
  // with nothing open, so a word of one bit per class of numbers answers
  // those without touching the table.
  OpenSession* find(std::uint64_t id) {
    if ((present_ >> classOf(id) & 1) == 0) return nullptr;
    return findInTable(id);
  }
  // A fresh session for id: one it had open is ended first, and when the
  // table is full so is the oldest open session.
  OpenSession& open(std::uint64_t id);
  void close(std::uint64_t id);
  // Ends the session that id has open, handing it back; false when none is.
  bool take(std::uint64_t id, OpenSession& out);
  std::size_t size() const { return size_; }

 private:
  static constexpr std::uint16_t kNone = 0xFFFF;
  static constexpr std::size_t kBuckets = 2 * kCapacity;  // a power of two

  struct Slot {
    std::uint64_t id = 0;
    std::uint16_t older = kNone, newer = kNone;  // the order of opening
    OpenSession session;
  };

  static constexpr std::size_t kClasses = 64;
  static std::size_t classOf(std::uint64_t id) { return (id * 0x9E3779B97F4A7C15ull) >> 58; }
  OpenSession* findInTable(std::uint64_t id);
  std::size_t bucketOf(std::uint64_t id) const;
  std::size_t findBucket(std::uint64_t id) const;  // kBuckets when absent
  void removeAt(std::size_t bucket);

  std::array<Slot, kCapacity> slots_;
  std::array<std::uint16_t, kBuckets> buckets_;  // slot numbers, kNone for empty
  std::array<std::uint16_t, kCapacity> free_;
  std::size_t freeCount_ = kCapacity;
  std::uint16_t oldest_ = kNone, newest_ = kNone;
  std::size_t size_ = 0;
  std::uint64_t present_ = 0;  // bit c: some open session's number is of class c
  std::array<std::uint16_t, kClasses> inClass_{};
};

}  // namespace zeltrak

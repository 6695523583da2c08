#include "squish_frames.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <set>

#include "../../support/text.h"
#include "squish.h"

namespace zeltrak {

bool squishLengthsFit(const SquishFrameHeader& h) {
  const auto minimum = static_cast<std::int32_t>(kSquishMsgHeaderSize);
  return h.messageLength >= minimum && h.messageLength <= h.frameLength && h.controlLength >= 0 &&
         h.controlLength <= h.messageLength - minimum;
}

bool squishFrameEndUnknown(const SquishFrameHeader& h, std::int64_t offset,
                           std::int64_t frameHeaderSize, std::int64_t endOfData, bool textPastFile,
                           bool lastFrame) {
  return !squishLengthsFit(h) || offset + frameHeaderSize + h.frameLength > endOfData ||
         (textPastFile && !lastFrame);
}

std::size_t squishFrameIdAt(std::span<const std::uint8_t> bytes) {
  return static_cast<std::size_t>(std::search(bytes.begin(), bytes.end(),
                                              kSquishFrameIdBytes.begin(),
                                              kSquishFrameIdBytes.end()) -
                                  bytes.begin());
}

// Letters are lowered first, so "AB" and "ab" hash alike: 0x61, then 0x610 + 0x62 = 0x672.
std::uint32_t squishHashName(std::string_view name) {
  std::uint32_t h = 0;
  for (char c : name) {
    h = (h << 4) + static_cast<std::uint8_t>(lowerCaseChar(c));
    const std::uint32_t g = h & 0xF0000000u;
    // The top four bits are folded into bits 4 to 7 before the next shift pushes them out. They
    // are combined with OR, not XOR, and stored hashes match only if that stays so.
    if (g != 0) h = h | (g >> 24) | g;
  }
  // Clearing bit 31 keeps the value non-negative when held as a signed 32-bit number.
  return h & 0x7FFFFFFFu;
}

// Best fit, or -1 when nothing fits. A frame must be strictly longer than needed: for 300 out of
// lengths 400, 350 and 300 the answer is index 1. On a tie the earlier entry wins.
int chooseFreeFrame(std::span<const SquishFreeEntry> entries, std::int32_t needed) {
  int best = -1;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const SquishFreeEntry& c = entries[k];
    if (c.offset == 0 || c.length <= needed) continue;
    if (best < 0 || c.length < entries[static_cast<std::size_t>(best)].length) {
      best = static_cast<int>(k);
    }
  }
  return best;
}

// --- The free chain and the reuse table ---

void SquishMessageBase::buildFreeList() {
  freeList_.fill(SquishFreeEntry{});
  // Set even if the walk below breaks off early, so a damaged chain is not walked again; the
  // frames listed before the break remain usable.
  freeListBuilt_ = true;
  std::uint32_t n = 0;
  std::int32_t p = base_.firstFreeFrame;
  SquishFrameHeader f;
  while (p != 0 && n < kFreeListSize) {
    // A circle in the chain would list a frame twice and hand it out twice.
    bool seen = false;
    for (std::uint32_t k = 0; k < n && !seen; ++k) seen = freeList_[k].offset == p;
    if (seen || !readFrameHeaderAt(f, p) || f.frameType != kSquishFrameFree) break;
    freeList_[n++] = SquishFreeEntry{p, f.frameLength};
    p = f.nextFrame;
  }
  freeCount_ = n;
}

bool SquishMessageBase::chooseFrame(std::int32_t needed, Reuse& out) {
  out = Reuse{};
  if (!freeListBuilt_) buildFreeList();
  for (;;) {
    const int best = chooseFreeFrame(std::span(freeList_.data(), freeCount_), needed);
    if (best < 0) return true;
    SquishFreeEntry& chosen = freeList_[static_cast<std::size_t>(best)];
    const std::int32_t candidate = chosen.offset;
    // A frame freed under this lock is not free on the disk until the
    // unlock: its message is there still. The changes so far are stored
    // first, so that no state a power cut leaves shows it half overwritten.
    if (freedInGroup_.count(candidate) && !commitGroup()) return false;
    chosen = SquishFreeEntry{};
    // A frame that no longer reads as a free frame of that size, or whose
    // neighbours do not say it sits where its links put it, is not reused:
    // writing over it or them could destroy a message.
    Reuse r;
    r.offset = candidate;
    if (!readFrameHeaderAt(r.frame, candidate) || r.frame.frameType != kSquishFrameFree ||
        r.frame.frameLength <= needed || !freeLinksAgree(r.frame, candidate)) {
      continue;
    }
    // One that runs past endOfData (a length or a frame header size of
    // garbage) would take the message there, and a new frame at endOfData
    // would lie inside it: damage for a repair.
    if (std::int64_t{candidate} + frameHeaderSize_ + r.frame.frameLength > base_.endOfData) {
      fail(squish_status::kDamagedFrame);
      return false;
    }
    if (r.frame.prevFrame != 0 && !readFrameHeaderAt(r.prev, r.frame.prevFrame)) continue;
    if (r.frame.nextFrame != 0 && !readFrameHeaderAt(r.next, r.frame.nextFrame)) continue;
    out = r;
    return true;
  }
}

// Changes copies only, so r keeps the neighbours as they were for undoUnlinkFree. A false result
// can come after the previous frame was already rewritten.
bool SquishMessageBase::writeUnlinkFree(const Reuse& r) {
  if (r.frame.prevFrame != 0) {
    SquishFrameHeader p = r.prev;
    p.nextFrame = r.frame.nextFrame;
    if (!writeFrameHeaderAt(p, r.frame.prevFrame)) return false;
  }
  if (r.frame.nextFrame != 0) {
    SquishFrameHeader n = r.next;
    n.prevFrame = r.frame.prevFrame;
    if (!writeFrameHeaderAt(n, r.frame.nextFrame)) return false;
  }
  return true;
}

void SquishMessageBase::undoUnlinkFree(const Reuse& r) {
  if (r.frame.prevFrame != 0) (void)writeFrameHeaderAt(r.prev, r.frame.prevFrame);
  if (r.frame.nextFrame != 0) (void)writeFrameHeaderAt(r.next, r.frame.nextFrame);
}

// On entry size is the length needed; on return it is the whole length of the frame taken, so
// asking for 300 may give 400. A size of 0 means append at offset, the end of data.
bool SquishMessageBase::takeFreeFrame(std::int32_t& size, std::int32_t& offset) {
  Reuse r;
  if (!chooseFrame(size, r)) return false;
  if (r.offset == 0) {
    size = 0;
    offset = base_.endOfData;
    return true;
  }
  if (!writeUnlinkFree(r)) return false;
  // The chain ends move only after the neighbours are written, so a failed write leaves base_ as
  // it was.
  if (r.frame.prevFrame == 0) base_.firstFreeFrame = r.frame.nextFrame;
  if (r.frame.nextFrame == 0) base_.lastFreeFrame = r.frame.prevFrame;
  offset = r.offset;
  size = r.frame.frameLength;
  return true;
}

bool SquishMessageBase::freeLinksAgree(const SquishFrameHeader& f, std::int32_t offset) {
  // The frame's neighbours and the chain ends must all say that it sits where
  // its links put it; otherwise unlinking it would write into frames of the
  // message chain.
  if ((f.prevFrame == 0) != (base_.firstFreeFrame == offset)) return false;
  // A frame has no next link exactly when it is the chain's last. For a lone free frame both links
  // are 0 and both ends hold its offset.
  if ((f.nextFrame == 0) != (base_.lastFreeFrame == offset)) return false;
  SquishFrameHeader n;
  if (f.prevFrame != 0 && (!readFrameHeaderAt(n, f.prevFrame) || n.frameType != kSquishFrameFree ||
                           n.nextFrame != offset)) {
    return false;
  }
  if (f.nextFrame != 0 && (!readFrameHeaderAt(n, f.nextFrame) || n.frameType != kSquishFrameFree ||
                           n.prevFrame != offset)) {
    return false;
  }
  return true;
}

// Joins the two neighbours to each other. The chain ends in base_ and the frame's own header are
// not touched.
bool SquishMessageBase::unlinkFrame(const SquishFrameHeader& header) {
  SquishFrameHeader prev;
  SquishFrameHeader next;
  // Both neighbours are read before either is written.
  if (header.prevFrame != 0 && !readFrameHeaderAt(prev, header.prevFrame)) return false;
  if (header.nextFrame != 0 && !readFrameHeaderAt(next, header.nextFrame)) return false;
  if (header.prevFrame != 0) {
    prev.nextFrame = header.nextFrame;
    if (!writeFrameHeaderAt(prev, header.prevFrame)) return false;
  }
  if (header.nextFrame != 0) {
    next.prevFrame = header.prevFrame;
    if (!writeFrameHeaderAt(next, header.nextFrame)) return false;
  }
  return true;
}

// With offset 0 there is no frame to follow, so header is left alone. Otherwise header gets its
// previous link in memory only, after the write to the earlier frame succeeded.
bool SquishMessageBase::linkFrameAfter(SquishFrameHeader& header, std::int32_t offset,
                                       std::int32_t nextOffset) {
  if (offset == 0) return true;
  SquishFrameHeader at;
  if (!readFrameHeaderAt(at, offset)) return false;
  at.nextFrame = nextOffset;
  if (!writeFrameHeaderAt(at, offset)) return false;
  header.prevFrame = offset;
  return true;
}

void SquishMessageBase::rememberFreeFrame(std::int32_t offset, std::int32_t length) {
  std::uint32_t j = 0;
  while (j < kFreeListSize - 1 && freeList_[j].offset != 0) ++j;
  // The search stops at the last slot, so when the table is full the frame is not noted here.
  if (freeList_[j].offset == 0) freeList_[j] = SquishFreeEntry{offset, length};
  if (j + 1 > freeCount_) freeCount_ = j + 1;
}

// --- Numbering the messages of a chain ---

SquishChainNumbers numberSquishChain(std::span<const std::int32_t> indexed,
                                     std::int32_t nextMsgId) {
  constexpr std::int32_t kLargest = std::numeric_limits<std::int32_t>::max();
  const std::size_t n = indexed.size();
  SquishChainNumbers out;
  out.numbers.assign(n, 0);
  out.renumbered.assign(n, false);
  std::vector<bool> known(n, false);
  std::set<std::int32_t> used;
  for (std::size_t k = 0; k < n; ++k) {
    if (indexed[k] > 0 && used.insert(indexed[k]).second) {
      out.numbers[k] = indexed[k];
      known[k] = true;
    }
  }
  // The most numbers that rise with room for the messages between them:
  // number less place does not fall along them (a longest such run).
  {
    std::vector<std::size_t> at;  // the known messages, in chain order
    std::vector<std::int64_t> slack;
    for (std::size_t k = 0; k < n; ++k) {
      const std::int64_t s = std::int64_t{out.numbers[k]} - static_cast<std::int64_t>(k);
      if (known[k] && s >= 1) {
        at.push_back(k);
        slack.push_back(s);
      } else if (known[k]) {
        used.erase(out.numbers[k]);
        known[k] = false;
      }
    }
    std::vector<std::size_t> tails;  // tails[m]: where the best run of m + 1 ends
    std::vector<std::size_t> before(at.size(), at.size());
    for (std::size_t i = 0; i < at.size(); ++i) {
      const auto pos =
          std::upper_bound(tails.begin(), tails.end(), slack[i],
                           [&](std::int64_t v, std::size_t t) { return v < slack[t]; });
      if (pos != tails.begin()) before[i] = *std::prev(pos);
      if (pos == tails.end()) {
        tails.push_back(i);
      } else {
        *pos = i;
      }
    }
    std::vector<bool> rising(at.size(), false);
    for (std::size_t i = tails.empty() ? at.size() : tails.back(); i < at.size(); i = before[i]) {
      rising[i] = true;
    }
    for (std::size_t i = 0; i < at.size(); ++i) {
      if (rising[i]) continue;
      used.erase(out.numbers[at[i]]);
      known[at[i]] = false;
    }
  }
  std::int32_t nextId = nextMsgId;
  for (std::int32_t id : used) {
    if (id >= nextId) nextId = squishWrapAdd(id, 1);
  }
  std::int32_t prevId = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (known[k]) {
      prevId = out.numbers[k];
      continue;
    }
    std::int32_t nextKnown = kLargest;
    for (std::size_t j = k + 1; j < n; ++j) {
      if (known[j]) {
        nextKnown = out.numbers[j];
        break;
      }
    }
    // Wide, so that the number after 2^31 - 1 is no overflow but no room.
    std::int64_t id = std::int64_t{prevId} + 1;
    while (id < nextKnown && used.count(static_cast<std::int32_t>(id))) ++id;
    if (id <= 0 || id >= nextKnown || (nextKnown == kLargest && id < nextId)) {
      id = nextId;
      nextId = squishWrapAdd(nextId, 1);
    }
    out.numbers[k] = static_cast<std::int32_t>(id);
    out.renumbered[k] = true;
    used.insert(out.numbers[k]);
    prevId = out.numbers[k];
  }
  out.nextMsgId = nextId <= prevId ? squishWrapAdd(prevId, 1) : nextId;
  out.ranPast =
      std::any_of(out.numbers.begin(), out.numbers.end(), [](std::int32_t id) { return id <= 0; });
  out.noneLeft = (n > 0 && out.numbers.back() == kLargest) || out.nextMsgId == kLargest;
  return out;
}

void numberSquishChainFromOne(SquishChainNumbers& n) {
  for (std::size_t k = 0; k < n.numbers.size(); ++k) {
    n.numbers[k] = static_cast<std::int32_t>(k + 1);
  }
  n.nextMsgId = squishWrapAdd(static_cast<std::int32_t>(n.numbers.size()), 1);
}

}  // namespace zeltrak

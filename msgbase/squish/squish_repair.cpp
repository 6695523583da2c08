// Rebuilding a base from what its data file holds, losing no message: the
// repair a sysop runs, and the mend of what an interrupted writer left that
// the next writer's lock makes.
//
// Every frame that can be found is a witness: the message chain walked from
// both ends, the entries the index counts, the free chain, the frames laid end
// to end from the base header, and, wherever those leave bytes unexplained, a
// scan for the frame id (a free frame on no chain explains only its header:
// nothing vouches for its length). No two kept frames may overlap, and the
// witnesses are believed in that order. A header whose endOfData every chain and counted
// frame lies within is believed too: what lies past it is a change cut short,
// and so is a message frame on no chain that only an uncounted index entry
// names (a save that never got to its link). Without such a header, every
// frame found is kept, as a message or a free frame by its type.
//
// The writes come after the plan is whole, in an order that leaves a base
// the next repair finds again at every step: the set-aside copies, the frame
// headers, the index, the base header, and the cut of what lies past the end.
// The lock's mend is made only where it leaves no problem; a sysop's repair
// runs pass after pass until one finds nothing (repairStructure).
#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "../set_aside.h"
#include "squish.h"
#include "squish_survey.h"

namespace zeltrak {

namespace {

std::string at(std::int64_t offset) {
  return std::to_string(offset);
}

// Where a frame's bytes end, its own length believed.
std::int64_t endOf(std::int32_t offset, std::uint16_t headerSize, const SquishFrameHeader& h) {
  return std::int64_t{offset} + headerSize + std::max<std::int32_t>(h.frameLength, 0);
}

}  // namespace

class SquishMessageBase::Repairer {
 public:
  enum class Mode {
    kRecover,  // the next writer's lock: what an interrupted change left
    kSalvage,  // a sysop's repair: every copy set aside first
  };

  Repairer(SquishMessageBase& base, Mode mode, std::vector<std::string>* mends,
           std::vector<std::string>* left, std::uint16_t frameHeaderSize)
      : b_(base),
        mode_(mode),
        mends_(mends),
        left_(left),
        fhs_(frameHeaderSize),
        hl_(base.baseHeaderLength_),
        firstMend_(mends ? mends->size() : 0) {}

  std::size_t messagesKept() const { return msgs_.size(); }

  // Reads only: what the base is to become.
  void plan();
  // The writes; false when one failed (the copies of what they changed are
  // kept, and a second repair starts again from what is on disk).
  bool apply();

 private:
  // Frames a chain or the index names are believed before those found by
  // laying them end to end or by the scan.
  enum class Witness { kNamed, kFound };
  struct Kept {
    SquishFrameHeader was;  // as found
    SquishFrameHeader now;  // as it is to be
    std::int64_t need = 0;  // where its headers end: no other frame may begin before
    std::int64_t full = 0;  // where its bytes end as its own lengths give them
    std::int64_t end = 0;   // where its frame ends as kept
    bool message = false;
    bool made = false;  // a free frame laid over bytes that held none
    Witness by = Witness::kFound;
    // A free frame on no chain, found laid or by the scan: nothing vouches
    // for its length, so it hides nothing past its header from the scan (a
    // length of garbage would hide the message frames after it).
    bool unvouched = false;
  };

  void mend(std::string line) {
    if (mends_) mends_->push_back(std::move(line));
  }
  void leave(std::string line) {
    if (left_) left_->push_back(std::move(line));
  }
  bool peek(std::int32_t offset, SquishFrameHeader& h) {
    auto it = seen_.find(offset);
    if (it != seen_.end()) {
      h = it->second;
      return true;
    }
    // A frame's whole header lies in the file, whatever size the base gives it.
    if (std::int64_t{offset} + fhs_ > dataSize_ || !b_.peekFrame(offset, dataSize_, h)) {
      return false;
    }
    seen_[offset] = h;
    return true;
  }
  // Two named frames may disagree about where the first one ends (a length
  // damaged): both are kept, the first then ending where the second begins.
  // So only their headers must not overlap. A frame found by the scan must
  // also keep clear of all the bytes the frames kept already may hold.
  std::int64_t needOf(std::int32_t offset, bool message) const {
    return std::min(std::max<std::int64_t>(dataSize_, std::int64_t{offset} + fhs_),
                    std::int64_t{offset} + fhs_ +
                        (message ? static_cast<std::int64_t>(kSquishMsgHeaderSize) : 0));
  }
  std::int64_t fullOf(std::int32_t offset, const SquishFrameHeader& h, bool message) const {
    std::int64_t full = endOf(offset, fhs_, h);
    if (message) full = std::max(full, std::int64_t{offset} + fhs_ + h.messageLength);
    return full;
  }
  // How much of a message frame's text a reader shows, its NUL aside.
  std::int64_t shownTextLength(std::int32_t offset, const SquishFrameHeader& h) const;
  // Where a kept frame's bytes may reach: its length, up to the next kept frame.
  std::int64_t reachOf(std::map<std::int32_t, Kept>::const_iterator it) const;
  bool overlaps(std::int64_t from, std::int64_t to, Witness w) const;
  // Takes a frame as a witness names it, as a message or as a free frame;
  // false when it is none or collides with one kept already.
  // A counted entry may take a frame marked free for its message: readers
  // were shown it.
  bool take(std::int32_t offset, bool message, Witness w, bool evenFree = false);

  void readIndex();
  void walkMessages();
  void takeCountedEntries();
  void walkFree();
  void layAndScan();
  void judgeEnd();
  void sortRoles();
  void closeGaps();
  void numberMessages();
  void planHeader();
  void planCopies();
  void checkLaid();

  bool writeFrames();
  bool writeIndex();
  bool writeBaseHeader();
  bool cutTail();

  SquishMessageBase& b_;
  Mode mode_;
  std::vector<std::string>* mends_;
  std::vector<std::string>* left_;
  const std::uint16_t fhs_;
  const std::uint16_t hl_;
  const std::size_t firstMend_;  // where this repair's lines begin
  SquishBaseHeader was_;
  std::int64_t dataSize_ = 0;
  std::int64_t records_ = 0;
  bool ragged_ = false;
  std::vector<SquishIndexEntry> index_;
  std::size_t counted_ = 0;

  std::map<std::int32_t, SquishFrameHeader> seen_;  // every frame header read
  std::map<std::int32_t, Kept> kept_;               // by offset: no two overlap
  std::vector<std::int32_t> chain_;                 // the message chain as walked, both ends
  std::vector<std::int32_t> fromIndex_;             // counted entries' frames the chain missed
  std::vector<std::int32_t> freeChain_;
  std::set<std::int32_t> uncounted_;  // frames only entries past the count name
  bool chainSound_ = false;
  bool freeSound_ = false;
  bool endBelieved_ = false;

  std::vector<std::int32_t> msgs_;  // in the order they are to be linked
  std::vector<std::int32_t> frees_;
  std::vector<SquishIndexEntry> entries_;
  SquishBaseHeader now_;
  std::int64_t end_ = 0;  // endOfData as it is to be
  std::vector<ByteRange> dataCopies_;
  bool indexChanges_ = false;
  bool headerChanges_ = false;
};

std::int64_t SquishMessageBase::Repairer::reachOf(
    std::map<std::int32_t, Kept>::const_iterator it) const {
  std::int64_t reach = std::min(it->second.full, dataSize_);
  const auto next = std::next(it);
  if (next != kept_.end()) reach = std::min<std::int64_t>(reach, next->first);
  return std::max(reach, it->second.need);
}

std::int64_t SquishMessageBase::Repairer::shownTextLength(std::int32_t offset,
                                                          const SquishFrameHeader& h) const {
  const auto minimum = static_cast<std::int32_t>(kSquishMsgHeaderSize);
  std::int64_t len = std::int64_t{h.messageLength} - minimum;
  if (h.frameLength >= minimum) len = std::min<std::int64_t>(len, h.frameLength - minimum);
  const std::int64_t from = std::int64_t{offset} + fhs_ + minimum;
  const bool pastFile = from + len > dataSize_;
  len = std::max<std::int64_t>(0, std::min(len, dataSize_ - from));
  if (!squishFrameEndUnknown(h, offset, fhs_, was_.endOfData, pastFile, offset == was_.lastFrame)) {
    return len;
  }
  // The reader's text stops at the first frame id in it.
  std::vector<std::uint8_t> buf;
  constexpr std::int64_t kWindow = 64 * 1024;
  for (std::int64_t at = 0; at < len; at += kWindow) {
    const std::int64_t n = std::min<std::int64_t>(len - at, kWindow + 3);
    buf.resize(static_cast<std::size_t>(n));
    std::size_t got = 0;
    if (!readBytesAt(b_.dataFile_, from + at, buf.data(), buf.size(), got)) break;
    const std::size_t hit = squishFrameIdAt({buf.data(), got});
    if (hit < got) return at + static_cast<std::int64_t>(hit);
    if (static_cast<std::int64_t>(got) < n) break;
  }
  return len;
}

bool SquishMessageBase::Repairer::overlaps(std::int64_t from, std::int64_t to, Witness w) const {
  auto it = kept_.upper_bound(static_cast<std::int32_t>(
      std::min<std::int64_t>(from, std::numeric_limits<std::int32_t>::max())));
  if (it != kept_.end() && it->first < to) return true;
  if (it == kept_.begin()) return false;
  --it;
  const bool headerOnly = w == Witness::kNamed || it->second.unvouched;
  return (headerOnly ? it->second.need : reachOf(it)) > from;
}

bool SquishMessageBase::Repairer::take(std::int32_t offset, bool message, Witness w,
                                       bool evenFree) {
  if (auto it = kept_.find(offset); it != kept_.end()) return it->second.message == message;
  SquishFrameHeader h;
  if (!peek(offset, h)) return false;
  // A free frame is never taken for a message, nor the reverse; a type
  // another program left damaged is a message's, which it was shown as.
  if ((h.frameType == kSquishFrameFree) == message && !(message && evenFree)) return false;
  // A message header the file does not hold whole is none a reader shows.
  if (message &&
      std::int64_t{offset} + fhs_ + static_cast<std::int64_t>(kSquishMsgHeaderSize) > dataSize_) {
    return false;
  }
  const std::int64_t need = needOf(offset, message);
  const std::int64_t full = fullOf(offset, h, message);
  if (overlaps(offset, w == Witness::kNamed ? need : std::min(full, dataSize_), w)) return false;
  kept_[offset] = Kept{h, h, need, full, endOf(offset, fhs_, h), message, false, w};
  kept_[offset].unvouched = w == Witness::kFound && !message;
  return true;
}

void SquishMessageBase::Repairer::readIndex() {
  was_ = b_.base_;
  if (!fileSize(b_.dataFile_, dataSize_)) dataSize_ = 0;
  (void)b_.readIndexRecords(index_, records_, ragged_);
  counted_ = std::min<std::size_t>(index_.size(),
                                   static_cast<std::size_t>(std::max(was_.messageCount, 0)));
  // Frames only an entry past the count names: a save cut short wrote its
  // entry first.
  std::set<std::int32_t> counted;
  for (std::size_t k = 0; k < counted_; ++k) counted.insert(index_[k].frameOffset);
  for (std::size_t k = counted_; k < index_.size(); ++k) {
    if (!counted.count(index_[k].frameOffset)) uncounted_.insert(index_[k].frameOffset);
  }
}

// Forward from firstFrame as far as the links hold (the lock stops at
// lastFrame: a link past it is a save that never got to its base header),
// then back from lastFrame to where the forward walk stopped.
void SquishMessageBase::Repairer::walkMessages() {
  std::set<std::int32_t> on;
  std::int32_t p = was_.firstFrame;
  while (p != 0 && !on.count(p) && take(p, true, Witness::kNamed)) {
    chain_.push_back(p);
    on.insert(p);
    if (mode_ == Mode::kRecover && p == was_.lastFrame) break;
    p = seen_[p].nextFrame;
  }
  chainSound_ = (p == 0 || (mode_ == Mode::kRecover && p == was_.lastFrame)) &&
                (chain_.empty() ? was_.lastFrame == 0 : chain_.back() == was_.lastFrame);
  if (chainSound_ || was_.lastFrame == 0 || on.count(was_.lastFrame)) return;
  std::vector<std::int32_t> tail;
  for (p = was_.lastFrame; p != 0 && !on.count(p) && take(p, true, Witness::kNamed);) {
    tail.push_back(p);
    on.insert(p);
    p = seen_[p].prevFrame;
  }
  chain_.insert(chain_.end(), tail.rbegin(), tail.rend());
}

// What a reader is shown: every frame a counted entry names. A frame marked
// free that an entry still counts is a delete's that did not finish, and a
// reader was shown its message: it stays.
void SquishMessageBase::Repairer::takeCountedEntries() {
  const std::set<std::int32_t> on(chain_.begin(), chain_.end());
  std::set<std::int32_t> named;
  for (std::size_t k = 0; k < counted_; ++k) {
    const std::int32_t f = index_[k].frameOffset;
    if (on.count(f) || named.count(f)) continue;
    if (take(f, true, Witness::kNamed, true)) {
      fromIndex_.push_back(f);
      named.insert(f);
    }
  }
}

void SquishMessageBase::Repairer::walkFree() {
  std::set<std::int32_t> on;
  std::int32_t p = was_.firstFreeFrame;
  while (p != 0 && !on.count(p) && take(p, false, Witness::kNamed)) {
    freeChain_.push_back(p);
    on.insert(p);
    p = seen_[p].nextFrame;
  }
  freeSound_ = p == 0 && (freeChain_.empty() ? was_.lastFreeFrame == 0
                                             : freeChain_.back() == was_.lastFreeFrame);
  if (freeSound_ || was_.lastFreeFrame == 0 || on.count(was_.lastFreeFrame)) return;
  std::vector<std::int32_t> tail;
  for (p = was_.lastFreeFrame; p != 0 && !on.count(p) && take(p, false, Witness::kNamed);) {
    tail.push_back(p);
    on.insert(p);
    p = seen_[p].prevFrame;
  }
  freeChain_.insert(freeChain_.end(), tail.rbegin(), tail.rend());
}

// Frames laid end to end from the base header, then a scan of what is left
// for the frame id: a frame found so must have lengths a writer gives one.
void SquishMessageBase::Repairer::layAndScan() {
  std::int64_t p = hl_;
  SquishFrameHeader h;
  // A type another program left damaged is a message's, as take() has it,
  // so that the frames after it are laid as they will be once it is mended.
  while (p <= std::numeric_limits<std::int32_t>::max() && p < dataSize_ &&
         peek(static_cast<std::int32_t>(p), h) && h.frameLength >= 0) {
    const auto off = static_cast<std::int32_t>(p);
    (void)take(off, h.frameType != kSquishFrameFree, Witness::kFound);
    p = endOf(off, fhs_, h);
  }
  std::vector<std::uint8_t> buf;
  constexpr std::size_t kWindow = 64 * 1024;
  const auto headerBytes = static_cast<std::int64_t>(kSquishFrameHeaderSize);
  for (std::int64_t from = hl_; from + headerBytes <= dataSize_;) {
    const auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(kWindow) + 3, dataSize_ - from));
    buf.resize(n);
    std::size_t got = 0;
    if (!readBytesAt(b_.dataFile_, from, buf.data(), n, got) || got < 4) break;
    for (std::size_t i = squishFrameIdAt({buf.data(), got}); i < got;
         i += 1 + squishFrameIdAt({buf.data() + i + 1, got - i - 1})) {
      const std::int64_t off = from + static_cast<std::int64_t>(i);
      if (off > std::numeric_limits<std::int32_t>::max()) break;
      const auto o = static_cast<std::int32_t>(off);
      if (overlaps(off, off + 1, Witness::kFound) || !peek(o, h)) continue;
      const bool fits = h.frameLength >= 0 && endOf(o, fhs_, h) <= dataSize_ &&
                        (h.frameType == kSquishFrameFree ||
                         (h.frameType == kSquishFrameMessage && squishLengthsFit(h)));
      if (fits) (void)take(o, h.frameType == kSquishFrameMessage, Witness::kFound);
    }
    from += static_cast<std::int64_t>(kWindow);
  }
}

// endOfData is believed when every frame a chain or a counted entry names
// lies within it: past it lies only what a change cut short had begun.
void SquishMessageBase::Repairer::judgeEnd() {
  const std::int64_t end = was_.endOfData;
  endBelieved_ = end >= hl_ && end <= dataSize_;
  for (const auto& [off, k] : kept_) {
    if (k.by == Witness::kNamed) endBelieved_ = endBelieved_ && k.full <= end;
  }
  if (!endBelieved_) return;
  for (auto it = kept_.begin(); it != kept_.end();) {
    if (it->second.full > end) {
      it = kept_.erase(it);
    } else {
      ++it;
    }
  }
}

// The order of each chain, and what becomes of frames on neither.
void SquishMessageBase::Repairer::sortRoles() {
  std::set<std::int32_t> placed;
  auto place = [&](std::vector<std::int32_t>& to, std::int32_t f) {
    if (!kept_.count(f) || placed.count(f)) return false;
    to.push_back(f);
    placed.insert(f);
    return true;
  };
  for (std::int32_t f : chain_) (void)place(msgs_, f);
  for (std::int32_t f : fromIndex_) {
    if (place(msgs_, f)) {
      std::int32_t id = 0;
      for (std::size_t k = 0; k < counted_ && id == 0; ++k) {
        if (index_[k].frameOffset == f) id = index_[k].msgId;
      }
      mend("message " + std::to_string(id) + " at " + at(f) +
           " linked back at the end of the chain");
    }
  }
  for (std::int32_t f : freeChain_) (void)place(frees_, f);
  // Counted entries that name no message frame show a reader nothing.
  for (std::size_t k = 0; k < counted_; ++k) {
    const std::int32_t f = index_[k].frameOffset;
    if (!placed.count(f) || !std::count(msgs_.begin(), msgs_.end(), f)) {
      mend("index entry " + std::to_string(k + 1) + " names frame " + at(f) +
           ", which holds no message: dropped from the index");
    }
  }
  // A message frame on no chain: a save cut short before its link when only
  // an entry past the count names it and the base header is believed; a
  // message whose links were lost otherwise.
  std::size_t joined = 0;
  for (auto& [off, k] : kept_) {
    if (placed.count(off)) continue;
    if (k.message && !(endBelieved_ && uncounted_.count(off))) {
      msgs_.push_back(off);
      mend("message frame at " + at(off) + " found in the data file and linked at the end");
    } else {
      k.message = false;
      frees_.push_back(off);
      ++joined;
    }
    placed.insert(off);
  }
  if (joined > 0) mend(std::to_string(joined) + " frames on no chain joined the free chain");
  if (!freeSound_ && (was_.firstFreeFrame != 0 || was_.lastFreeFrame != 0)) {
    mend("free chain rebuilt");
  }
}

// Every kept frame reaches to the next one: bytes between them belong to
// the frame before them (after the base header, to a free frame made there),
// and a length that ran over the next frame, or past the data file, ends
// where the next frame begins or the bytes end, unless that would cut a
// message, which is then left for the sysop. A believed endOfData stays.
void SquishMessageBase::Repairer::closeGaps() {
  auto setEnd = [&](Kept& k, std::int32_t off, std::int64_t to) {
    const std::int64_t length = to - off - fhs_;
    if (length < 0 || length > std::numeric_limits<std::int32_t>::max()) return;
    k.now.frameLength = static_cast<std::int32_t>(length);
    k.end = to;
  };
  auto madeFrame = [&](std::int64_t from, std::int64_t to) {
    Kept gap;
    gap.now.frameId = kSquishFrameId;
    gap.now.frameType = kSquishFrameFree;
    gap.made = true;
    gap.need = from + fhs_;
    gap.full = to;
    setEnd(gap, static_cast<std::int32_t>(from), to);
    return gap;
  };
  std::vector<std::pair<std::int32_t, Kept>> made;
  if (!kept_.empty() && kept_.begin()->first > hl_) {
    const std::int64_t gap = kept_.begin()->first - hl_;
    if (gap >= fhs_) {
      made.emplace_back(hl_, madeFrame(hl_, kept_.begin()->first));
    } else {
      leave(std::to_string(gap) + " bytes after the base header hold no frame");
    }
  }
  std::int64_t cursor = hl_;
  for (auto it = kept_.begin(); it != kept_.end(); ++it) {
    Kept& k = it->second;
    const std::int32_t off = it->first;
    const auto next = std::next(it);
    const std::int64_t was = endOf(off, fhs_, k.was);
    const std::int64_t whole = std::int64_t{off} + fhs_ + std::max(k.was.messageLength, 0);
    std::int64_t to = was;
    if (next != kept_.end()) {
      to = next->first;
    } else if (endBelieved_) {
      to = was_.endOfData;
    } else if (k.message && whole > dataSize_) {
      to = std::max(was, dataSize_);  // the text runs past the bytes: all of them kept
    } else if (was > dataSize_) {
      to = dataSize_;
    } else if (k.message && was < whole) {
      to = whole;
    }
    to = std::max(to, k.need);
    if (to != was || k.was.frameLength < 0) setEnd(k, off, to);
    cursor = std::max(cursor, k.end);
  }
  if (kept_.empty() && endBelieved_ && was_.endOfData - hl_ >= fhs_) {
    made.emplace_back(hl_, madeFrame(hl_, was_.endOfData));
    cursor = was_.endOfData;
  }
  for (auto& [off, k] : made) {
    kept_[off] = k;
    frees_.push_back(off);
    mend("free frame made at " + at(off) + " over " + std::to_string(k.end - off) +
         " bytes that held no frame");
  }
  const auto minimum = static_cast<std::int32_t>(kSquishMsgHeaderSize);
  for (auto& [off, k] : kept_) {
    if (!k.made && k.now.frameLength != k.was.frameLength) {
      mend("frame at " + at(off) + ": length " + std::to_string(k.was.frameLength) + " set to " +
           std::to_string(k.now.frameLength));
    }
    // A message's own lengths made to fit its frame as kept, and to end
    // where a reader's text ended (a text whose lengths were damaged stops
    // at the next frame id), so that what a reader shows stays as it was.
    SquishFrameHeader& h = k.now;
    if (!k.message || h.frameLength < minimum || squishLengthsFit(h)) continue;
    const std::int64_t shown = std::int64_t{minimum} + shownTextLength(off, k.was);
    const auto message = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(shown, minimum, std::int64_t{h.frameLength}));
    const std::int32_t control = std::clamp(h.controlLength, 0, message - minimum);
    if (message != h.messageLength) {
      mend("frame at " + at(off) + ": message length " + std::to_string(h.messageLength) +
           " set to " + std::to_string(message));
    }
    if (control != h.controlLength) {
      mend("frame at " + at(off) + ": control length " + std::to_string(h.controlLength) +
           " set to " + std::to_string(control));
    }
    h.messageLength = message;
    h.controlLength = control;
  }
  end_ = cursor;
}

// Numbers and hashes from the entries that name each frame (the uncounted
// ones too: a save cut short after linking its frame wrote its entry first);
// a message whose number was lost gets one between its neighbours' where
// there is room, so numbers still rise along the chain, else a new one.
void SquishMessageBase::Repairer::numberMessages() {
  SquishChainNumbers numbers = b_.numberChain(msgs_, index_, was_.nextMsgId, fhs_, entries_);
  for (std::size_t k = 0; k < msgs_.size(); ++k) {
    if (numbers.renumbered[k]) {
      mend("message at " + at(msgs_[k]) + " numbered " + std::to_string(entries_[k].msgId));
    }
  }
  if (numbers.ranPast || numbers.noneLeft) {
    numberSquishChainFromOne(numbers);
    for (std::size_t k = 0; k < entries_.size(); ++k) entries_[k].msgId = numbers.numbers[k];
    mend(numbers.ranPast ? "messages numbered again from 1: the numbers ran past 2147483647"
                         : "messages numbered again from 1: no number is left after 2147483647");
  }
  now_.nextMsgId = std::max(numbers.nextMsgId, 1);

  // Links along both chains.
  std::size_t relinked = 0;
  for (std::size_t k = 0; k < msgs_.size(); ++k) {
    SquishFrameHeader& h = kept_[msgs_[k]].now;
    h.frameType = kSquishFrameMessage;
    h.prevFrame = k > 0 ? msgs_[k - 1] : 0;
    h.nextFrame = k + 1 < msgs_.size() ? msgs_[k + 1] : 0;
    if (h.prevFrame != kept_[msgs_[k]].was.prevFrame ||
        h.nextFrame != kept_[msgs_[k]].was.nextFrame) {
      ++relinked;
    }
  }
  if (relinked > 0) mend(std::to_string(relinked) + " message frames relinked");
  std::size_t freed = 0;
  for (std::size_t k = 0; k < frees_.size(); ++k) {
    Kept& f = kept_[frees_[k]];
    f.now.frameType = kSquishFrameFree;
    f.now.prevFrame = k > 0 ? frees_[k - 1] : 0;
    f.now.nextFrame = k + 1 < frees_.size() ? frees_[k + 1] : 0;
    if (!f.made && !(f.now == f.was)) ++freed;
  }
  if (freed > 0 && freeSound_) mend(std::to_string(freed) + " free frames relinked");

  const bool indexSame = !ragged_ && records_ == static_cast<std::int64_t>(entries_.size()) &&
                         std::equal(entries_.begin(), entries_.end(), index_.begin());
  indexChanges_ = !indexSame;
}

void SquishMessageBase::Repairer::planHeader() {
  const std::int32_t nextId = now_.nextMsgId;
  now_ = was_;
  now_.nextMsgId = nextId;
  now_.messageCount = static_cast<std::int32_t>(msgs_.size());
  now_.highMessage = now_.messageCount;
  now_.firstFrame = msgs_.empty() ? 0 : msgs_.front();
  now_.lastFrame = msgs_.empty() ? 0 : msgs_.back();
  now_.firstFreeFrame = frees_.empty() ? 0 : frees_.front();
  now_.lastFreeFrame = frees_.empty() ? 0 : frees_.back();
  now_.endOfData = static_cast<std::int32_t>(end_);
  now_.frameHeaderSize = fhs_;
  // A stored length too short for the fields kept none of them on the disk.
  if (was_.headerLength != 0 &&
      (was_.headerLength < kSquishBaseHeaderSize || was_.headerLength > kSquishBaseHeaderMax)) {
    now_.headerLength = static_cast<std::uint16_t>(hl_);
  }
  std::uint8_t was[kSquishBaseHeaderSize];
  std::uint8_t now[kSquishBaseHeaderSize];
  encodeBaseHeader(was_, was);
  encodeBaseHeader(now_, now);
  headerChanges_ = !std::equal(was, was + 132, now);
  if (!headerChanges_) return;
  if (now_.messageCount != was_.messageCount) {
    mend("messageCount " + std::to_string(was_.messageCount) + " recounted as " +
         std::to_string(now_.messageCount));
  }
  if (now_.nextMsgId != was_.nextMsgId) {
    mend("nextMsgId raised from " + std::to_string(was_.nextMsgId) + " to " +
         std::to_string(now_.nextMsgId));
  }
  if (now_.endOfData != was_.endOfData) {
    mend("endOfData " + std::to_string(was_.endOfData) + " set to " +
         std::to_string(now_.endOfData));
  }
  if (now_.headerLength != was_.headerLength) {
    mend("headerLength " + std::to_string(was_.headerLength) + " set to " +
         std::to_string(now_.headerLength));
  }
  if (now_.frameHeaderSize != was_.frameHeaderSize) {
    mend("frameHeaderSize " + std::to_string(was_.frameHeaderSize) + " set to " +
         std::to_string(now_.frameHeaderSize));
  }
  mend("base header rewritten");
}

void SquishMessageBase::Repairer::planCopies() {
  for (const auto& [off, k] : kept_) {
    if (k.made || !(k.now == k.was)) {
      dataCopies_.push_back(
          {off, std::int64_t{off} + static_cast<std::int64_t>(kSquishFrameHeaderSize)});
    }
  }
  if (headerChanges_) dataCopies_.push_back({0, hl_});
  if (dataSize_ > end_) dataCopies_.push_back({end_, dataSize_});
}

void SquishMessageBase::Repairer::plan() {
  readIndex();
  walkMessages();
  takeCountedEntries();
  walkFree();
  layAndScan();
  judgeEnd();
  sortRoles();
  closeGaps();
  numberMessages();
  planHeader();
  planCopies();
  if (mode_ == Mode::kRecover) checkLaid();
}

// The lock's mend must leave frames laid end to end from the base header
// to endOfData: where they are not, a save would put its frame inside one.
void SquishMessageBase::Repairer::checkLaid() {
  std::int64_t cursor = hl_;
  for (const auto& [off, k] : kept_) {
    if (off != cursor) break;
    cursor = k.end;
  }
  if (cursor != end_) leave("frames are not laid end to end up to endOfData");
}

bool SquishMessageBase::Repairer::writeFrames() {
  for (const auto& [off, k] : kept_) {
    if (!k.made && k.now == k.was) continue;
    if (!b_.writeFrameHeaderAt(k.now, off)) return false;
  }
  return true;
}

bool SquishMessageBase::Repairer::writeIndex() {
  if (!indexChanges_) return true;
  if (!b_.writeIndexEntries(0, entries_.data(), entries_.size()) ||
      !b_.cutIndexFile(static_cast<std::int64_t>(entries_.size()))) {
    return false;
  }
  mend("index rebuilt from the message chain: " + std::to_string(entries_.size()) + " entries");
  return true;
}

bool SquishMessageBase::Repairer::writeBaseHeader() {
  if (!headerChanges_) return true;
  b_.base_ = now_;
  return b_.commitBaseHeader();
}

bool SquishMessageBase::Repairer::cutTail() {
  if (dataSize_ <= end_) return true;
  if (!b_.cutDataFile(end_)) return false;
  mend("data file cut from " + at(dataSize_) + " to " + at(end_) + " bytes");
  return true;
}

bool SquishMessageBase::Repairer::apply() {
  // The repair's writes go to the disk as it makes them, with its own syncs.
  struct Direct {
    bool& flag;
    bool was;
    explicit Direct(bool& f) : flag(f), was(f) { flag = true; }
    ~Direct() { flag = was; }
  } direct(b_.direct_);
  if (mode_ == Mode::kSalvage && (!dataCopies_.empty() || indexChanges_)) {
    SetAside aside;
    const bool kept =
        aside.keep(b_.dataFile_, dataCopies_) &&
        (!indexChanges_ || aside.keep(b_.indexFile_, 0, std::numeric_limits<std::int64_t>::max()));
    if (mends_) {
      mends_->insert(mends_->begin() + static_cast<std::ptrdiff_t>(firstMend_),
                     aside.lines().begin(), aside.lines().end());
    }
    if (!kept) {
      b_.fail(aside.code() != 0 ? aside.code() : dos::kWriteFault);
      leave("nothing was mended: the bytes it would change could not be set aside");
      return false;
    }
  }
  // What the index and the base header name is on the disk before they are.
  if (!writeFrames() || !b_.barrier(b_.dataFile_)) return false;
  if (!writeIndex() || !b_.barrier(b_.indexFile_)) return false;
  if (!writeBaseHeader() || !b_.barrier(b_.dataFile_)) return false;
  if (!cutTail() || !b_.barrier(b_.dataFile_)) return false;
  b_.frameHeaderSize_ = fhs_;
  b_.freeListBuilt_ = false;
  b_.indexValid_ = false;
  b_.indexReadUnderLock_ = false;
  b_.indexOwedFrom_ = -1;
  return true;
}

bool SquishMessageBase::repairAll(std::vector<std::string>* mends, std::vector<std::string>* left,
                                  bool salvage) {
  const std::uint32_t before = failures_;
  const auto mode = salvage ? Repairer::Mode::kSalvage : Repairer::Mode::kRecover;
  if (salvage && baseHeaderLength_ < kSquishBaseHeaderSize) {
    // A header of fewer bytes than its fields: read as the 256 it must be.
    baseHeaderLength_ = kSquishBaseHeaderSize;
    (void)readData(0, baseRaw_.data(), baseHeaderLength_, true);
    base_ = decodeBaseHeader(baseRaw_.data());
    if (base_.frameHeaderSize == 0) base_.frameHeaderSize = frameHeaderSize_;
  }
  std::vector<std::string> said[2][2];  // mends and left of each reading
  auto r = std::make_unique<Repairer>(*this, mode, &said[0][0], &said[0][1], frameHeaderSize_);
  r->plan();
  int chosen = 0;
  if (salvage && frameHeaderSize_ != kSquishFrameHeaderSize) {
    // Every writer lays frames of 28 bytes: another size is believed only
    // when it finds more messages, or as many (not none) with less to mend.
    auto usual =
        std::make_unique<Repairer>(*this, mode, &said[1][0], &said[1][1], kSquishFrameHeaderSize);
    usual->plan();
    if (usual->messagesKept() > r->messagesKept() ||
        (usual->messagesKept() == r->messagesKept() &&
         (r->messagesKept() == 0 || said[1][0].size() <= said[0][0].size()))) {
      r = std::move(usual);
      chosen = 1;
    }
  }
  // The lock mends only what it can mend whole: a base it would leave with
  // a problem is the sysop's to repair, and changes wait until then (the
  // next change's writes could turn that problem into another).
  if (!salvage && !said[chosen][1].empty()) {
    fail(squish_status::kDamagedFrame);
    return false;
  }
  const bool applied = r->apply();
  if (mends) mends->insert(mends->end(), said[chosen][0].begin(), said[chosen][0].end());
  if (left) left->insert(left->end(), said[chosen][1].begin(), said[chosen][1].end());
  if (!applied) return false;
  return failures_ == before;
}

}  // namespace zeltrak

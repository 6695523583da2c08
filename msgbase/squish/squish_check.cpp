// The structure of a whole base, checked and mended, and the cheap look at its
// tail that every writer's lock takes.
//
// The message chain is the truth a repair starts from: every write that
// changes it comes after the frame it links is whole, and its frames carry
// the messages. The index is rebuilt from it (keeping each message's number
// and hash where an entry names its frame), messages the index counts but the
// chain lost are linked back at its end, and frames on neither chain join the
// free chain.
#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "squish.h"

namespace zeltrak {

namespace {

constexpr std::size_t kMaxListed = 20;  // problems of one kind listed one by one

std::string at(std::int64_t offset) {
  return std::to_string(offset);
}

}  // namespace

struct SquishMessageBase::Survey {
  std::int64_t dataSize = 0;
  std::int64_t records = 0;
  bool ragged = false;
  std::vector<SquishIndexEntry> index;  // every record in the file
  std::vector<std::int32_t> chain;      // the message chain as far as it is sound
  std::map<std::int32_t, SquishFrameHeader> frames;  // every frame header read
  bool chainClean = false;
  std::vector<std::int32_t> freeChain;
  bool freeClean = false;
  std::vector<std::int32_t> laid;  // frames end to end from the base header on
  bool laidClean = false;
};

bool SquishMessageBase::peekFrame(std::int32_t offset, std::int64_t dataSize,
                                  SquishFrameHeader& h) {
  if (!plausibleOffset(offset) ||
      std::int64_t{offset} + static_cast<std::int64_t>(kSquishFrameHeaderSize) > dataSize) {
    return false;
  }
  std::uint8_t raw[kSquishFrameHeaderSize];
  std::size_t got = 0;
  if (!seekFile(dataFile_, offset) || !readRecords(dataFile_, raw, sizeof raw, got) ||
      got != sizeof raw) {
    return false;
  }
  h = decodeFrameHeader(raw);
  return h.frameId == kSquishFrameId;
}

// The survey's steps, in the order they run: each adds to what the earlier
// ones found, and tells its problems as it meets them.
class SquishMessageBase::Surveyor {
 public:
  Surveyor(SquishMessageBase& base, Survey& s, std::vector<std::string>* problems)
      : b_(base), s_(s), problems_(problems) {}

  void readFiles();
  void walkChains();
  void checkMessageFrames();
  void checkIndex();
  void layFrames();
  void checkChainMembership();

 private:
  void note(std::string line) {
    if (problems_) problems_->push_back(std::move(line));
  }
  bool walkChain(const char* name, std::int32_t first, std::int32_t last, std::uint16_t type,
                 std::vector<std::int32_t>& out);

  SquishMessageBase& b_;
  Survey& s_;
  std::vector<std::string>* problems_;
};

// The sizes of the files, every index record, and endOfData against the data.
void SquishMessageBase::Surveyor::readFiles() {
  if (!fileSize(b_.dataFile_, s_.dataSize)) s_.dataSize = 0;
  (void)b_.readIndexRecords(s_.index, s_.records, s_.ragged);
  const std::int64_t end = b_.base_.endOfData;
  if (end > s_.dataSize) {
    note("endOfData " + at(end) + " lies past the end of the data file (" + at(s_.dataSize) +
         " bytes)");
  }
}

// Walks one chain; each frame must be of the chain's type, link back to the
// one before it, and lie inside the data.
bool SquishMessageBase::Surveyor::walkChain(const char* name, std::int32_t first,
                                            std::int32_t last, std::uint16_t type,
                                            std::vector<std::int32_t>& out) {
  std::set<std::int32_t> seen;
  std::int32_t prev = 0;
  for (std::int32_t p = first; p != 0;) {
    SquishFrameHeader h;
    if (!b_.peekFrame(p, s_.dataSize, h)) {
      note(std::string(name) + " chain: the link to " + at(p) + " leads to no frame");
      return false;
    }
    if (!seen.insert(p).second) {
      note(std::string(name) + " chain runs in a circle at " + at(p));
      return false;
    }
    if (h.frameType != type) {
      note(std::string(name) + " chain: frame at " + at(p) + " is of type " +
           std::to_string(h.frameType));
      return false;
    }
    if (h.prevFrame != prev) {
      note(std::string(name) + " chain: frame at " + at(p) + " links back to " +
           at(h.prevFrame) + ", not " + at(prev));
    }
    s_.frames[p] = h;
    out.push_back(p);
    prev = p;
    p = h.nextFrame;
  }
  if (prev != last) {
    note(std::string(name) + " chain ends at " + at(prev) + ", the base header says " +
         at(last));
    return false;
  }
  return true;
}

void SquishMessageBase::Surveyor::walkChains() {
  const SquishBaseHeader& base = b_.base_;
  s_.chainClean =
      walkChain("message", base.firstFrame, base.lastFrame, kSquishFrameMessage, s_.chain);
  s_.freeClean =
      walkChain("free", base.firstFreeFrame, base.lastFreeFrame, kSquishFrameFree, s_.freeChain);
}

// The count against the chain, and each message frame's lengths against the
// frame, the data file and endOfData.
void SquishMessageBase::Surveyor::checkMessageFrames() {
  if (static_cast<std::int64_t>(s_.chain.size()) != b_.base_.messageCount) {
    note("messageCount is " + std::to_string(b_.base_.messageCount) +
         ", the message chain holds " + std::to_string(s_.chain.size()));
  }
  const std::int64_t end = b_.base_.endOfData;
  for (std::int32_t p : s_.chain) {
    const SquishFrameHeader& h = s_.frames[p];
    const std::int64_t body = std::int64_t{p} + b_.frameHeaderSize_;
    if (h.messageLength < static_cast<std::int32_t>(kSquishMsgHeaderSize) ||
        h.messageLength > h.frameLength || h.controlLength < 0 ||
        h.controlLength > h.messageLength - static_cast<std::int32_t>(kSquishMsgHeaderSize)) {
      note("frame at " + at(p) + ": lengths do not fit (frame " + std::to_string(h.frameLength) +
           ", message " + std::to_string(h.messageLength) + ", control " +
           std::to_string(h.controlLength) + ")");
    } else if (body + h.messageLength > s_.dataSize) {
      note("frame at " + at(p) + ": its text runs past the end of the data file");
    }
    if (body + h.frameLength > end) note("frame at " + at(p) + " runs past endOfData");
  }
}

// The index against the chain, entry by entry, and nextMsgId above them all.
void SquishMessageBase::Surveyor::checkIndex() {
  const SquishBaseHeader& base = b_.base_;
  if (s_.ragged) note("index file ends in a part of an entry");
  if (s_.records != base.messageCount) {
    note("index holds " + std::to_string(s_.records) + " entries for " +
         std::to_string(base.messageCount) + " messages");
  }
  std::size_t listed = 0;
  std::size_t more = 0;
  std::set<std::int32_t> ids;
  std::int32_t highId = 0;
  for (std::size_t k = 0; k < s_.index.size(); ++k) {
    const SquishIndexEntry& e = s_.index[k];
    const bool counted = static_cast<std::int64_t>(k) < base.messageCount;
    if (!counted) break;
    std::string bad;
    if (k >= s_.chain.size() || s_.chain[k] != e.frameOffset) {
      bad = "index entry " + std::to_string(k + 1) + " names frame " + at(e.frameOffset) +
            (k < s_.chain.size() ? ", the chain has " + at(s_.chain[k]) + " there" : "");
    } else if (!ids.insert(e.msgId).second) {
      bad = "index entry " + std::to_string(k + 1) + " repeats message number " +
            std::to_string(e.msgId);
    }
    highId = std::max(highId, e.msgId);
    if (bad.empty()) continue;
    if (listed < kMaxListed) {
      note(bad);
      ++listed;
    } else {
      ++more;
    }
  }
  if (more > 0) note("and " + std::to_string(more) + " more index entries like these");
  if (highId >= base.nextMsgId && base.nextMsgId > 0) {
    note("nextMsgId " + std::to_string(base.nextMsgId) + " is not above message number " +
         std::to_string(highId));
  }
}

// Every frame laid end to end from the base header to endOfData.
void SquishMessageBase::Surveyor::layFrames() {
  const std::int64_t end = b_.base_.endOfData;
  std::int64_t p = b_.baseHeaderLength_;
  s_.laidClean = true;
  while (p < end) {
    SquishFrameHeader h;
    if (p > std::numeric_limits<std::int32_t>::max() ||
        !b_.peekFrame(static_cast<std::int32_t>(p), s_.dataSize, h) || h.frameLength < 0) {
      note("no frame is laid at " + at(p) + " before endOfData");
      s_.laidClean = false;
      break;
    }
    s_.laid.push_back(static_cast<std::int32_t>(p));
    if (!s_.frames.count(static_cast<std::int32_t>(p))) s_.frames[static_cast<std::int32_t>(p)] = h;
    p += b_.frameHeaderSize_ + std::int64_t{h.frameLength};
  }
  if (s_.laidClean && p != end) {
    note("the last frame ends at " + at(p) + ", past endOfData " + at(end));
    s_.laidClean = false;
  }
}

// Every frame on exactly one chain, and every frame of a chain laid.
void SquishMessageBase::Surveyor::checkChainMembership() {
  const std::set<std::int32_t> onMsg(s_.chain.begin(), s_.chain.end());
  const std::set<std::int32_t> onFree(s_.freeChain.begin(), s_.freeChain.end());
  const std::set<std::int32_t> laidSet(s_.laid.begin(), s_.laid.end());
  std::size_t listed = 0;
  std::size_t more = 0;
  auto listOne = [&](std::string line) {
    if (listed++ < kMaxListed) {
      note(std::move(line));
    } else {
      ++more;
    }
  };
  for (std::int32_t f : s_.chain) {
    if (onFree.count(f)) listOne("frame at " + at(f) + " is on both chains");
  }
  if (s_.laidClean) {
    for (std::int32_t f : s_.laid) {
      if (!onMsg.count(f) && !onFree.count(f)) listOne("frame at " + at(f) + " is on no chain");
    }
    for (std::int32_t f : onMsg) {
      if (!laidSet.count(f)) listOne("frame at " + at(f) + " is not where a frame is laid");
    }
    for (std::int32_t f : onFree) {
      if (!laidSet.count(f)) listOne("frame at " + at(f) + " is not where a frame is laid");
    }
  }
  if (more > 0) note("and " + std::to_string(more) + " more frames like these");
}

void SquishMessageBase::survey(Survey& s, std::vector<std::string>* problems) {
  Surveyor look(*this, s, problems);
  look.readFiles();
  look.walkChains();
  look.checkMessageFrames();
  look.checkIndex();
  look.layFrames();
  look.checkChainMembership();
}

MsgBaseStatus SquishMessageBase::checkStructure(std::vector<std::string>& problems) {
  beginStatus();
  if (!dataOpen_ || !indexOpen_) return noteStatus(dos::kFileNotOpen);
  // Looked at as another program left it, not as this object last saw it;
  // under our own lock, with the index entries our deletes owe in place.
  if (lockCount_ > 0) (void)settleIndex();
  const std::uint32_t before = failures_;
  readBaseHeader();
  if (failures_ != before) return lastStatus();
  Survey s;
  survey(s, &problems);
  return lastStatus();
}

bool SquishMessageBase::tailLooksSound() {
  lastFrameKnown_ = false;
  std::int64_t bytes = 0;
  if (platform().size(indexFile_.descriptor(), bytes) != 0) return false;
  const auto recordSize = static_cast<std::int64_t>(kSquishIndexEntrySize);
  if (bytes % recordSize != 0 || bytes / recordSize != base_.messageCount) return false;
  if (base_.messageCount == 0) return base_.firstFrame == 0 && base_.lastFrame == 0;
  std::uint8_t raw[kSquishIndexEntrySize];
  std::size_t got = 0;
  if (!seekFile(indexFile_, base_.messageCount - 1) || !readRecords(indexFile_, raw, 1, got)) {
    fail(lastFileErrorOr(dos::kReadFault));
    return false;
  }
  SquishFrameHeader last;
  if (got != 1 || decodeIndexEntry(raw).frameOffset != base_.lastFrame ||
      !readFrameHeaderAt(last, base_.lastFrame) || last.frameType != kSquishFrameMessage ||
      last.nextFrame != 0) {
    return false;
  }
  lastFrame_ = last;
  lastFrameKnown_ = true;
  return true;
}

void SquishMessageBase::recoverUnderLock() {
  if (base_.messageCount < 0) return fail(squish_status::kDamagedFrame);
  // Entries past the count are what a change cut short leaves (a save or a
  // delete writes one first): mend that at once. Anything else is damage that
  // only a sysop's repair may mend, and changes are refused until then.
  std::int64_t bytes = 0;
  const auto recordSize = static_cast<std::int64_t>(kSquishIndexEntrySize);
  if (platform().size(indexFile_.descriptor(), bytes) != 0) return fail(squish_status::kIndexSeek);
  const bool interrupted =
      bytes % recordSize != 0 || bytes / recordSize > std::int64_t{base_.messageCount};
  recoveryMends_.clear();
  if (interrupted && !repairAll(&recoveryMends_, nullptr)) return;
  const std::uint32_t before = failures_;
  if (tailLooksSound()) {
    freshUnderLock_ = true;
  } else if (failures_ == before) {
    fail(squish_status::kDamagedFrame);
  }
}

// The repair's steps, in the order they run: what each decides the later ones
// write, and the writes go frames first, then the index, then the base header.
class SquishMessageBase::Repairer {
 public:
  Repairer(SquishMessageBase& base, std::vector<std::string>* mends,
           std::vector<std::string>* left)
      : b_(base), mends_(mends), left_(left) {
    b_.survey(s_, nullptr);
  }

  void gatherMessages();
  void keepKnownNumbers();
  void numberTheRest();
  bool relinkMessages();
  bool rebuildFreeChain();
  bool writeIndex();
  bool rewriteBaseHeader();
  bool cutDataTail();
  void forgetWhatWasCached();

 private:
  void mend(std::string line) {
    if (mends_) mends_->push_back(std::move(line));
  }
  void leave(std::string line) {
    if (left_) left_->push_back(std::move(line));
  }

  SquishMessageBase& b_;
  std::vector<std::string>* mends_;
  std::vector<std::string>* left_;
  Survey s_;
  std::vector<std::int32_t> msgs_;  // the message frames, in chain order
  std::set<std::int32_t> inMsgs_;
  std::set<std::int32_t> onFree_;
  std::vector<SquishIndexEntry> entries_;  // one for each of msgs_
  std::vector<bool> known_;                // its number came from the index
  std::set<std::int32_t> usedIds_;
  std::int32_t nextId_ = 0;
  std::int64_t end_ = 0;  // endOfData as the message frames need it
  std::vector<std::int32_t> frees_;
};

// The messages: the chain as far as it is sound, then the counted messages of
// the index that it does not reach, in index order. An entry that names no
// message frame (zeroed by a peer, torn) names nothing a reader could reach:
// dropping it mends the index, which is rebuilt from the messages found.
void SquishMessageBase::Repairer::gatherMessages() {
  msgs_ = s_.chain;
  inMsgs_.insert(msgs_.begin(), msgs_.end());
  onFree_.insert(s_.freeChain.begin(), s_.freeChain.end());
  if (!s_.chainClean) mend("message chain cut after " + at(msgs_.empty() ? 0 : msgs_.back()));
  const std::size_t counted = std::min<std::size_t>(
      s_.index.size(), static_cast<std::size_t>(std::max(b_.base_.messageCount, 0)));
  for (std::size_t k = 0; k < counted; ++k) {
    const std::int32_t f = s_.index[k].frameOffset;
    SquishFrameHeader h;
    if (inMsgs_.count(f)) continue;
    if (b_.peekFrame(f, s_.dataSize, h) && h.frameType == kSquishFrameMessage &&
        !onFree_.count(f)) {
      s_.frames[f] = h;
      msgs_.push_back(f);
      inMsgs_.insert(f);
      mend("message " + std::to_string(s_.index[k].msgId) + " at " + at(f) +
           " linked back at the end of the chain");
    } else {
      mend("index entry " + std::to_string(k + 1) + " names frame " + at(f) +
           ", which holds no message: dropped from the index");
    }
  }
}

// Numbers and hashes from the entries that name each frame (the uncounted
// ones too: a save cut short after linking its frame wrote its entry first).
void SquishMessageBase::Repairer::keepKnownNumbers() {
  std::map<std::int32_t, SquishIndexEntry> byFrame;
  for (const SquishIndexEntry& e : s_.index) byFrame.emplace(e.frameOffset, e);
  entries_.assign(msgs_.size(), SquishIndexEntry{});
  known_.assign(msgs_.size(), false);
  for (std::size_t k = 0; k < msgs_.size(); ++k) {
    entries_[k].frameOffset = msgs_[k];
    auto it = byFrame.find(msgs_[k]);
    if (it != byFrame.end() && it->second.msgId > 0 && usedIds_.insert(it->second.msgId).second) {
      entries_[k].msgId = it->second.msgId;
      entries_[k].nameHash = it->second.nameHash;
      known_[k] = true;
    }
  }
  nextId_ = b_.base_.nextMsgId;
  for (std::int32_t id : usedIds_) {
    if (id >= nextId_) nextId_ = squishWrapAdd(id, 1);
  }
}

// A message whose number was lost gets one between its neighbours' where
// there is room, so numbers still rise along the chain; else a new one.
void SquishMessageBase::Repairer::numberTheRest() {
  std::int32_t prevId = 0;
  for (std::size_t k = 0; k < msgs_.size(); ++k) {
    SquishIndexEntry& e = entries_[k];
    if (known_[k]) {
      prevId = e.msgId;
      continue;
    }
    std::int32_t nextKnown = std::numeric_limits<std::int32_t>::max();
    for (std::size_t j = k + 1; j < msgs_.size(); ++j) {
      if (known_[j]) {
        nextKnown = entries_[j].msgId;
        break;
      }
    }
    std::int32_t id = prevId + 1;
    while (id < nextKnown && usedIds_.count(id)) ++id;
    if (id <= 0 || id >= nextKnown || (nextKnown == std::numeric_limits<std::int32_t>::max() &&
                                       id < nextId_)) {
      id = nextId_;
      nextId_ = squishWrapAdd(nextId_, 1);
    }
    usedIds_.insert(id);
    e.msgId = id;
    prevId = id;
    std::uint8_t raw[kSquishMsgHeaderSize];
    if (b_.readData(std::int64_t{msgs_[k]} + b_.frameHeaderSize_, raw, sizeof raw)) {
      const SquishMessageHeader m = decodeMsgHeader(raw);
      e.nameHash = (m.attributes & squish_attr::kReceived) != 0
                       ? 0
                       : b_.hashName(textFromField(m.toName.data(), 35));
    }
    mend("message at " + at(msgs_[k]) + " numbered " + std::to_string(id));
  }
  if (nextId_ <= prevId) nextId_ = squishWrapAdd(prevId, 1);
}

// Links along the message chain.
bool SquishMessageBase::Repairer::relinkMessages() {
  std::size_t relinked = 0;
  end_ = b_.base_.endOfData;
  for (std::size_t k = 0; k < msgs_.size(); ++k) {
    SquishFrameHeader h = s_.frames[msgs_[k]];
    const SquishFrameHeader was = h;
    h.prevFrame = k > 0 ? msgs_[k - 1] : 0;
    h.nextFrame = k + 1 < msgs_.size() ? msgs_[k + 1] : 0;
    end_ = std::max<std::int64_t>(end_,
                                  std::int64_t{msgs_[k]} + b_.frameHeaderSize_ + h.frameLength);
    if (h == was) continue;
    if (!b_.writeFrameHeaderAt(h, msgs_[k])) return false;
    ++relinked;
  }
  if (relinked > 0) mend(std::to_string(relinked) + " message frames relinked");
  return true;
}

// The free chain: kept when it is sound and holds no message, and every
// frame on neither chain joins it.
bool SquishMessageBase::Repairer::rebuildFreeChain() {
  bool keepFree = s_.freeClean;
  for (std::int32_t f : s_.freeChain) keepFree = keepFree && !inMsgs_.count(f);
  if (keepFree) frees_ = s_.freeChain;
  if (s_.laidClean) {
    const std::set<std::int32_t> kept(frees_.begin(), frees_.end());
    std::size_t joined = 0;
    for (std::int32_t f : s_.laid) {
      if (inMsgs_.count(f) || kept.count(f)) continue;
      frees_.push_back(f);
      ++joined;
    }
    if (joined > 0) mend(std::to_string(joined) + " frames on no chain joined the free chain");
  } else if (!keepFree) {
    leave("free chain emptied: its frames are not laid end to end, so not all can be found");
  } else {
    leave("frames are not laid end to end: frames on no chain, if any, were left");
  }
  if (!keepFree && !s_.freeChain.empty()) mend("free chain rebuilt");
  std::size_t freed = 0;
  for (std::size_t k = 0; k < frees_.size(); ++k) {
    SquishFrameHeader h = s_.frames[frees_[k]];
    const SquishFrameHeader was = h;
    h.frameType = kSquishFrameFree;
    h.prevFrame = k > 0 ? frees_[k - 1] : 0;
    h.nextFrame = k + 1 < frees_.size() ? frees_[k + 1] : 0;
    if (h == was) continue;
    if (!b_.writeFrameHeaderAt(h, frees_[k])) return false;
    ++freed;
  }
  if (freed > 0 && keepFree) mend(std::to_string(freed) + " free frames relinked");
  return true;
}

// The index, whole, when it differs from what is on disk.
bool SquishMessageBase::Repairer::writeIndex() {
  const bool indexSame = !s_.ragged && s_.records == static_cast<std::int64_t>(entries_.size()) &&
                         std::equal(entries_.begin(), entries_.end(), s_.index.begin());
  if (indexSame) return true;
  if (!b_.writeIndexEntries(0, entries_.data(), entries_.size()) ||
      !b_.cutIndexFile(static_cast<std::int64_t>(entries_.size()))) {
    return false;
  }
  mend("index rebuilt from the message chain: " + std::to_string(entries_.size()) + " entries");
  return true;
}

// The base header, when what the chains and the numbers say differs from it.
bool SquishMessageBase::Repairer::rewriteBaseHeader() {
  SquishBaseHeader& base = b_.base_;
  SquishBaseHeader h = base;
  h.messageCount = static_cast<std::int32_t>(msgs_.size());
  h.highMessage = h.messageCount;
  h.firstFrame = msgs_.empty() ? 0 : msgs_.front();
  h.lastFrame = msgs_.empty() ? 0 : msgs_.back();
  h.firstFreeFrame = frees_.empty() ? 0 : frees_.front();
  h.lastFreeFrame = frees_.empty() ? 0 : frees_.back();
  h.endOfData = static_cast<std::int32_t>(end_);
  h.nextMsgId = nextId_;
  std::uint8_t was[kSquishBaseHeaderSize];
  std::uint8_t now[kSquishBaseHeaderSize];
  encodeBaseHeader(base, was);
  encodeBaseHeader(h, now);
  if (std::equal(was, was + 132, now)) return true;
  if (h.messageCount != base.messageCount) {
    mend("messageCount " + std::to_string(base.messageCount) + " recounted as " +
         std::to_string(h.messageCount));
  }
  if (h.nextMsgId != base.nextMsgId) {
    mend("nextMsgId raised from " + std::to_string(base.nextMsgId) + " to " +
         std::to_string(h.nextMsgId));
  }
  mend("base header rewritten");
  base = h;
  return b_.commitBaseHeader();
}

// Past endOfData lies only what a writer cut short had begun.
bool SquishMessageBase::Repairer::cutDataTail() {
  if (s_.dataSize <= end_) return true;
  if (!b_.cutDataFile(end_)) return false;
  mend("data file cut from " + at(s_.dataSize) + " to " + at(end_) + " bytes");
  return true;
}

// The index on disk is the chain's now: nothing read or owed before holds.
void SquishMessageBase::Repairer::forgetWhatWasCached() {
  b_.freeListBuilt_ = false;
  b_.indexValid_ = false;
  b_.indexReadUnderLock_ = false;
  b_.indexOwedFrom_ = -1;
}

bool SquishMessageBase::repairAll(std::vector<std::string>* mends,
                                  std::vector<std::string>* left) {
  const std::uint32_t before = failures_;
  Repairer r(*this, mends, left);
  r.gatherMessages();
  r.keepKnownNumbers();
  r.numberTheRest();
  if (!r.relinkMessages() || !r.rebuildFreeChain() || !r.writeIndex() ||
      !r.rewriteBaseHeader() || !r.cutDataTail()) {
    return false;
  }
  r.forgetWhatWasCached();
  return failures_ == before;
}

MsgBaseStatus SquishMessageBase::repairStructure(std::vector<std::string>& mends,
                                                 std::vector<std::string>& left) {
  beginStatus();
  if (refuseReadOnly()) return msgbase_status::kReadOnly;
  if (!takeLock()) return lastStatus();
  // The lock may have mended a tail already (say so); its verdict on anything
  // else is what this repair is for.
  mends.insert(mends.end(), recoveryMends_.begin(), recoveryMends_.end());
  recoveryMends_.clear();
  (void)settleIndex();  // a failure leaves the index for the repair to rebuild
  if (!freshUnderLock_) beginStatus();
  std::vector<std::string> problems;
  Survey s;
  survey(s, &problems);
  if (!problems.empty()) {
    std::vector<std::string> judged;
    if (repairAll(&mends, &judged)) {
      // Left is what the structure still shows once every step is done: a
      // step judged the base as it was, and a later one may have mended it.
      judged.clear();
      Survey after;
      survey(after, &judged);
    }
    left.insert(left.end(), judged.begin(), judged.end());
  }
  (void)releaseLock();
  return lastStatus();
}

}  // namespace zeltrak

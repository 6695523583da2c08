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

void SquishMessageBase::survey(Survey& s, std::vector<std::string>* problems) {
  auto note = [&](std::string line) {
    if (problems) problems->push_back(std::move(line));
  };
  if (!fileSize(dataFile_, s.dataSize)) s.dataSize = 0;
  (void)readIndexRecords(s.index, s.records, s.ragged);
  const std::int64_t end = base_.endOfData;
  if (end > s.dataSize) {
    note("endOfData " + at(end) + " lies past the end of the data file (" + at(s.dataSize) +
         " bytes)");
  }

  // Walks one chain; each frame must be of the chain's type, link back to the
  // one before it, and lie inside the data.
  auto walk = [&](const char* name, std::int32_t first, std::int32_t last, std::uint16_t type,
                  std::vector<std::int32_t>& out) {
    std::set<std::int32_t> seen;
    std::int32_t prev = 0;
    for (std::int32_t p = first; p != 0;) {
      SquishFrameHeader h;
      if (!peekFrame(p, s.dataSize, h)) {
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
      s.frames[p] = h;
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
  };
  s.chainClean = walk("message", base_.firstFrame, base_.lastFrame, kSquishFrameMessage, s.chain);
  s.freeClean = walk("free", base_.firstFreeFrame, base_.lastFreeFrame, kSquishFrameFree,
                     s.freeChain);

  if (static_cast<std::int64_t>(s.chain.size()) != base_.messageCount) {
    note("messageCount is " + std::to_string(base_.messageCount) + ", the message chain holds " +
         std::to_string(s.chain.size()));
  }
  for (std::int32_t p : s.chain) {
    const SquishFrameHeader& h = s.frames[p];
    const std::int64_t body = std::int64_t{p} + frameHeaderSize_;
    if (h.messageLength < static_cast<std::int32_t>(kSquishMsgHeaderSize) ||
        h.messageLength > h.frameLength || h.controlLength < 0 ||
        h.controlLength > h.messageLength - static_cast<std::int32_t>(kSquishMsgHeaderSize)) {
      note("frame at " + at(p) + ": lengths do not fit (frame " + std::to_string(h.frameLength) +
           ", message " + std::to_string(h.messageLength) + ", control " +
           std::to_string(h.controlLength) + ")");
    } else if (body + h.messageLength > s.dataSize) {
      note("frame at " + at(p) + ": its text runs past the end of the data file");
    }
    if (body + h.frameLength > end) note("frame at " + at(p) + " runs past endOfData");
  }

  // The index against the chain, entry by entry.
  if (s.ragged) note("index file ends in a part of an entry");
  if (s.records != base_.messageCount) {
    note("index holds " + std::to_string(s.records) + " entries for " +
         std::to_string(base_.messageCount) + " messages");
  }
  std::size_t listed = 0;
  std::size_t more = 0;
  std::set<std::int32_t> ids;
  std::int32_t highId = 0;
  for (std::size_t k = 0; k < s.index.size(); ++k) {
    const SquishIndexEntry& e = s.index[k];
    const bool counted = static_cast<std::int64_t>(k) < base_.messageCount;
    if (!counted) break;
    std::string bad;
    if (k >= s.chain.size() || s.chain[k] != e.frameOffset) {
      bad = "index entry " + std::to_string(k + 1) + " names frame " + at(e.frameOffset) +
            (k < s.chain.size() ? ", the chain has " + at(s.chain[k]) + " there" : "");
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
  if (highId >= base_.nextMsgId && base_.nextMsgId > 0) {
    note("nextMsgId " + std::to_string(base_.nextMsgId) + " is not above message number " +
         std::to_string(highId));
  }

  // Every frame laid end to end, and on exactly one chain.
  std::int64_t p = baseHeaderLength_;
  s.laidClean = true;
  while (p < end) {
    SquishFrameHeader h;
    if (p > std::numeric_limits<std::int32_t>::max() ||
        !peekFrame(static_cast<std::int32_t>(p), s.dataSize, h) || h.frameLength < 0) {
      note("no frame is laid at " + at(p) + " before endOfData");
      s.laidClean = false;
      break;
    }
    s.laid.push_back(static_cast<std::int32_t>(p));
    if (!s.frames.count(static_cast<std::int32_t>(p))) s.frames[static_cast<std::int32_t>(p)] = h;
    p += frameHeaderSize_ + std::int64_t{h.frameLength};
  }
  if (s.laidClean && p != end) {
    note("the last frame ends at " + at(p) + ", past endOfData " + at(end));
    s.laidClean = false;
  }
  const std::set<std::int32_t> onMsg(s.chain.begin(), s.chain.end());
  const std::set<std::int32_t> onFree(s.freeChain.begin(), s.freeChain.end());
  const std::set<std::int32_t> laidSet(s.laid.begin(), s.laid.end());
  listed = more = 0;
  auto listOne = [&](std::string line) {
    if (listed++ < kMaxListed) {
      note(std::move(line));
    } else {
      ++more;
    }
  };
  for (std::int32_t f : s.chain) {
    if (onFree.count(f)) listOne("frame at " + at(f) + " is on both chains");
  }
  if (s.laidClean) {
    for (std::int32_t f : s.laid) {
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

bool SquishMessageBase::repairAll(std::vector<std::string>* mends,
                                  std::vector<std::string>* left) {
  auto mend = [&](std::string line) {
    if (mends) mends->push_back(std::move(line));
  };
  auto leave = [&](std::string line) {
    if (left) left->push_back(std::move(line));
  };
  const std::uint32_t before = failures_;
  Survey s;
  survey(s, nullptr);

  // The messages: the chain as far as it is sound, then the counted messages
  // of the index that it does not reach, in index order.
  std::vector<std::int32_t> msgs = s.chain;
  std::set<std::int32_t> inMsgs(msgs.begin(), msgs.end());
  std::set<std::int32_t> onFree(s.freeChain.begin(), s.freeChain.end());
  if (!s.chainClean) mend("message chain cut after " + at(msgs.empty() ? 0 : msgs.back()));
  const std::size_t counted =
      std::min<std::size_t>(s.index.size(), static_cast<std::size_t>(std::max(base_.messageCount, 0)));
  for (std::size_t k = 0; k < counted; ++k) {
    const std::int32_t f = s.index[k].frameOffset;
    SquishFrameHeader h;
    if (inMsgs.count(f)) continue;
    if (peekFrame(f, s.dataSize, h) && h.frameType == kSquishFrameMessage && !onFree.count(f)) {
      s.frames[f] = h;
      msgs.push_back(f);
      inMsgs.insert(f);
      mend("message " + std::to_string(s.index[k].msgId) + " at " + at(f) +
           " linked back at the end of the chain");
    } else {
      leave("index entry " + std::to_string(k + 1) + " names frame " + at(f) +
            ", which holds no message: dropped from the index");
    }
  }

  // Numbers and hashes from the entries that name each frame (the uncounted
  // ones too: a save cut short after linking its frame wrote its entry first).
  std::map<std::int32_t, SquishIndexEntry> byFrame;
  for (const SquishIndexEntry& e : s.index) byFrame.emplace(e.frameOffset, e);
  std::vector<SquishIndexEntry> entries(msgs.size());
  std::set<std::int32_t> usedIds;
  std::vector<bool> known(msgs.size(), false);
  for (std::size_t k = 0; k < msgs.size(); ++k) {
    entries[k].frameOffset = msgs[k];
    auto it = byFrame.find(msgs[k]);
    if (it != byFrame.end() && it->second.msgId > 0 && usedIds.insert(it->second.msgId).second) {
      entries[k].msgId = it->second.msgId;
      entries[k].nameHash = it->second.nameHash;
      known[k] = true;
    }
  }
  std::int32_t nextId = base_.nextMsgId;
  for (std::int32_t id : usedIds) {
    if (id >= nextId) nextId = squishWrapAdd(id, 1);
  }
  // A message whose number was lost gets one between its neighbours' where
  // there is room, so numbers still rise along the chain; else a new one.
  std::int32_t prevId = 0;
  for (std::size_t k = 0; k < msgs.size(); ++k) {
    SquishIndexEntry& e = entries[k];
    if (known[k]) {
      prevId = e.msgId;
      continue;
    }
    std::int32_t nextKnown = std::numeric_limits<std::int32_t>::max();
    for (std::size_t j = k + 1; j < msgs.size(); ++j) {
      if (known[j]) {
        nextKnown = entries[j].msgId;
        break;
      }
    }
    std::int32_t id = prevId + 1;
    while (id < nextKnown && usedIds.count(id)) ++id;
    if (id <= 0 || id >= nextKnown || (nextKnown == std::numeric_limits<std::int32_t>::max() &&
                                       id < nextId)) {
      id = nextId;
      nextId = squishWrapAdd(nextId, 1);
    }
    usedIds.insert(id);
    e.msgId = id;
    prevId = id;
    std::uint8_t raw[kSquishMsgHeaderSize];
    if (readData(std::int64_t{msgs[k]} + frameHeaderSize_, raw, sizeof raw)) {
      const SquishMessageHeader m = decodeMsgHeader(raw);
      e.nameHash = (m.attributes & squish_attr::kReceived) != 0
                       ? 0
                       : hashName(textFromField(m.toName.data(), 35));
    }
    mend("message at " + at(msgs[k]) + " numbered " + std::to_string(id));
  }
  if (nextId <= prevId) nextId = squishWrapAdd(prevId, 1);

  // Links along the message chain.
  std::size_t relinked = 0;
  std::int64_t end = base_.endOfData;
  for (std::size_t k = 0; k < msgs.size(); ++k) {
    SquishFrameHeader h = s.frames[msgs[k]];
    const SquishFrameHeader was = h;
    h.prevFrame = k > 0 ? msgs[k - 1] : 0;
    h.nextFrame = k + 1 < msgs.size() ? msgs[k + 1] : 0;
    end = std::max<std::int64_t>(end, std::int64_t{msgs[k]} + frameHeaderSize_ + h.frameLength);
    if (h == was) continue;
    if (!writeFrameHeaderAt(h, msgs[k])) return false;
    ++relinked;
  }
  if (relinked > 0) mend(std::to_string(relinked) + " message frames relinked");

  // The free chain: kept when it is sound and holds no message, and every
  // frame on neither chain joins it.
  std::vector<std::int32_t> frees;
  bool keepFree = s.freeClean;
  for (std::int32_t f : s.freeChain) keepFree = keepFree && !inMsgs.count(f);
  if (keepFree) frees = s.freeChain;
  if (s.laidClean) {
    const std::set<std::int32_t> kept(frees.begin(), frees.end());
    std::size_t joined = 0;
    for (std::int32_t f : s.laid) {
      if (inMsgs.count(f) || kept.count(f)) continue;
      frees.push_back(f);
      ++joined;
    }
    if (joined > 0) mend(std::to_string(joined) + " frames on no chain joined the free chain");
  } else if (!keepFree) {
    leave("free chain emptied: its frames are not laid end to end, so not all can be found");
  } else {
    leave("frames are not laid end to end: frames on no chain, if any, were left");
  }
  if (!keepFree && !s.freeChain.empty()) mend("free chain rebuilt");
  std::size_t freed = 0;
  for (std::size_t k = 0; k < frees.size(); ++k) {
    SquishFrameHeader h = s.frames[frees[k]];
    const SquishFrameHeader was = h;
    h.frameType = kSquishFrameFree;
    h.prevFrame = k > 0 ? frees[k - 1] : 0;
    h.nextFrame = k + 1 < frees.size() ? frees[k + 1] : 0;
    if (h == was) continue;
    if (!writeFrameHeaderAt(h, frees[k])) return false;
    ++freed;
  }
  if (freed > 0 && keepFree) mend(std::to_string(freed) + " free frames relinked");

  // The index, whole, when it differs from what is on disk.
  const bool indexSame = !s.ragged && s.records == static_cast<std::int64_t>(entries.size()) &&
                         std::equal(entries.begin(), entries.end(), s.index.begin());
  if (!indexSame) {
    if (!writeIndexEntries(0, entries.data(), entries.size()) ||
        !cutIndexFile(static_cast<std::int64_t>(entries.size()))) {
      return false;
    }
    mend("index rebuilt from the message chain: " + std::to_string(entries.size()) + " entries");
  }

  SquishBaseHeader h = base_;
  h.messageCount = static_cast<std::int32_t>(msgs.size());
  h.highMessage = h.messageCount;
  h.firstFrame = msgs.empty() ? 0 : msgs.front();
  h.lastFrame = msgs.empty() ? 0 : msgs.back();
  h.firstFreeFrame = frees.empty() ? 0 : frees.front();
  h.lastFreeFrame = frees.empty() ? 0 : frees.back();
  h.endOfData = static_cast<std::int32_t>(end);
  h.nextMsgId = nextId;
  std::uint8_t was[kSquishBaseHeaderSize];
  std::uint8_t now[kSquishBaseHeaderSize];
  encodeBaseHeader(base_, was);
  encodeBaseHeader(h, now);
  if (!std::equal(was, was + 132, now)) {
    if (h.messageCount != base_.messageCount) {
      mend("messageCount " + std::to_string(base_.messageCount) + " recounted as " +
           std::to_string(h.messageCount));
    }
    if (h.nextMsgId != base_.nextMsgId) {
      mend("nextMsgId raised from " + std::to_string(base_.nextMsgId) + " to " +
           std::to_string(h.nextMsgId));
    }
    mend("base header rewritten");
    base_ = h;
    if (!commitBaseHeader()) return false;
  }
  // Past endOfData lies only what a writer cut short had begun.
  if (s.dataSize > end) {
    if (!cutDataFile(end)) return false;
    mend("data file cut from " + at(s.dataSize) + " to " + at(end) + " bytes");
  }
  freeListBuilt_ = false;
  indexValid_ = false;
  indexReadUnderLock_ = false;
  indexOwedFrom_ = -1;  // the index on disk is the chain's now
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
  if (!problems.empty()) (void)repairAll(&mends, &left);
  (void)releaseLock();
  return lastStatus();
}

}  // namespace zeltrak

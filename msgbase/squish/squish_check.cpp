// The structure of a whole base, checked, and the cheap look at its tail that
// every writer's lock takes, with the signs by which it tells a change cut
// short (which it mends at once, squish_repair.cpp) from other damage (which
// it leaves to a sysop's repair, refusing changes until then).
#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "../../support/le.h"
#include "squish.h"
#include "squish_survey.h"

namespace zeltrak {

namespace {

constexpr std::size_t kMaxListed = 20;  // problems of one kind listed one by one
constexpr int kRepairPasses = 8;        // a repair's passes, each over what the last left

std::string at(std::int64_t offset) {
  return std::to_string(offset);
}

}  // namespace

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
  // 0 stands for 256; below 256 the fields are not stored, above 356 no
  // program opens the base.
  const std::uint16_t length = getLe16(b_.baseRaw_.data());
  if (length != 0 && (length < kSquishBaseHeaderSize || length > kSquishBaseHeaderMax)) {
    note("headerLength " + std::to_string(length) + " is no length a base header has");
  }
  (void)b_.readIndexRecords(s_.index, s_.records, s_.ragged);
  const std::int64_t end = b_.base_.endOfData;
  if (end > s_.dataSize) {
    note("endOfData " + at(end) + " lies past the end of the data file (" + at(s_.dataSize) +
         " bytes)");
  } else if (end < b_.baseHeaderLength_) {
    note("endOfData " + at(end) + " lies inside the base header");
  } else if (s_.dataSize > end) {
    note("the data file holds " + at(s_.dataSize - end) + " bytes past endOfData " + at(end));
  }
}

// Walks one chain; each frame must be of the chain's type, link back to the
// one before it, and lie inside the data.
bool SquishMessageBase::Surveyor::walkChain(const char* name, std::int32_t first, std::int32_t last,
                                            std::uint16_t type, std::vector<std::int32_t>& out) {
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
      note(std::string(name) + " chain: frame at " + at(p) + " links back to " + at(h.prevFrame) +
           ", not " + at(prev));
    }
    s_.frames[p] = h;
    out.push_back(p);
    prev = p;
    p = h.nextFrame;
  }
  if (prev != last) {
    note(std::string(name) + " chain ends at " + at(prev) + ", the base header says " + at(last));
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
    note("messageCount is " + std::to_string(b_.base_.messageCount) + ", the message chain holds " +
         std::to_string(s_.chain.size()));
  }
  const std::int64_t end = b_.base_.endOfData;
  for (std::int32_t p : s_.chain) {
    const SquishFrameHeader& h = s_.frames[p];
    const std::int64_t body = std::int64_t{p} + b_.frameHeaderSize_;
    if (!squishLengthsFit(h)) {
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
    } else if (k > 0 && e.msgId <= s_.index[k - 1].msgId) {
      // The walks, which go by rising numbers, stop there.
      bad = "index entry " + std::to_string(k + 1) + ": message number " + std::to_string(e.msgId) +
            " is not above " + std::to_string(s_.index[k - 1].msgId);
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
  // A number of 0 or below is none a reader can seek: the next save would
  // store a message under it.
  if (highId >= base.nextMsgId || base.nextMsgId <= 0) {
    note("nextMsgId " + std::to_string(base.nextMsgId) +
         (highId > 0 ? " is not above message number " + std::to_string(highId)
                     : " is no message number"));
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
  if (lockCount_ > 0 && lockFull_ && !commitGroup()) return lastStatus();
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
  // The last entry holds the highest number, and the next save's must be
  // above it (as stored words: a number may have wrapped past 2^31), or the
  // walks, which go by rising numbers, would never reach it.
  const SquishIndexEntry lastEntry = decodeIndexEntry(raw);
  SquishFrameHeader last;
  if (got != 1 || lastEntry.frameOffset != base_.lastFrame ||
      static_cast<std::uint32_t>(lastEntry.msgId) >= static_cast<std::uint32_t>(base_.nextMsgId) ||
      !readFrameHeaderAt(last, base_.lastFrame) || last.frameType != kSquishFrameMessage ||
      last.nextFrame != 0) {
    return false;
  }
  // The last frame lies within endOfData at the frame header size in force:
  // a length or a size of garbage would put the next frame inside it.
  if (last.frameLength < 0 ||
      std::int64_t{base_.lastFrame} + frameHeaderSize_ + last.frameLength > base_.endOfData) {
    return false;
  }
  // The frame before it links to it: a base header can reach the disk
  // without the link that a save wrote just before it. And it is a message's:
  // a chain already broken there would take the new message past the break.
  // It too lies within endOfData.
  SquishFrameHeader prev;
  if (last.prevFrame != 0 &&
      (!readFrameHeaderAt(prev, last.prevFrame) || prev.nextFrame != base_.lastFrame ||
       prev.frameType != kSquishFrameMessage || prev.frameLength < 0 ||
       std::int64_t{last.prevFrame} + frameHeaderSize_ + prev.frameLength > base_.endOfData)) {
    return false;
  }
  if (!numbersRise(lastEntry)) return false;
  // The chain's other end: a walk from firstFrame would not reach a message
  // linked in after a first frame that is none.
  SquishFrameHeader first;
  std::int64_t data = 0;
  const auto inFile = [&](std::int32_t at) {
    return plausibleOffset(at) && fileSize(dataFile_, data) &&
           std::int64_t{at} + static_cast<std::int64_t>(kSquishFrameHeaderSize) <= data;
  };
  const bool firstHeld = last.prevFrame == 0
                             ? base_.firstFrame == base_.lastFrame
                             : inFile(base_.firstFrame) &&
                                   readFrameHeaderAt(first, base_.firstFrame) &&
                                   first.prevFrame == 0 && first.frameType == kSquishFrameMessage;
  if (!firstHeld) return false;
  lastFrame_ = last;
  lastFrameKnown_ = true;
  return true;
}

// The walks stop where numbers fall, so a save after such a place is never
// listed. Read whole only when the index is not what this object last left:
// on a base only we write, a lock reads one entry.
bool SquishMessageBase::numbersRise(const SquishIndexEntry& last) {
  const std::int64_t count = base_.messageCount;
  if (knownRecords_ == count && knownLast_ == last) return true;
  std::vector<SquishIndexEntry> all;
  std::int64_t records = 0;
  bool ragged = false;
  if (!readIndexRecords(all, records, ragged) || records < count) return false;
  for (std::size_t k = 1; k < static_cast<std::size_t>(count); ++k) {
    if (all[k].msgId <= all[k - 1].msgId) return false;
  }
  knownRecords_ = count;
  knownLast_ = last;
  return true;
}

// The signs a change cut short leaves, by a stop or by a power cut that kept
// only some of its writes: an index entry past the count (a save or a delete
// writes one first), data past endOfData (a new frame), a link past the last
// frame, a last frame the chain does not reach yet, index entries lost after
// the base header counted them. A counted frame that is not there at all is
// not among them: a repair must say what became of its message.
bool SquishMessageBase::looksInterrupted() {
  std::int64_t bytes = 0;
  std::int64_t data = 0;
  const auto recordSize = static_cast<std::int64_t>(kSquishIndexEntrySize);
  if (platform().size(indexFile_.descriptor(), bytes) != 0 || !fileSize(dataFile_, data)) {
    return false;
  }
  const std::int64_t count = base_.messageCount;
  const std::int64_t records = bytes / recordSize;
  if (bytes % recordSize != 0 || records > count) return true;
  if (base_.endOfData < baseHeaderLength_) return false;  // no header a writer leaves
  if (data > base_.endOfData) return true;
  SquishFrameHeader last;
  const bool lastHeld = base_.lastFrame != 0 && peekFrame(base_.lastFrame, data, last) &&
                        last.frameType == kSquishFrameMessage;
  if (lastHeld && last.nextFrame != 0) return true;
  // The chain as the links give it, up to where it ends or breaks.
  std::vector<std::int32_t> chain;
  std::set<std::int32_t> seen;
  SquishFrameHeader h;
  std::int32_t p = base_.firstFrame;
  for (; p != 0 && seen.insert(p).second && static_cast<std::int64_t>(chain.size()) <= count &&
         peekFrame(p, data, h) && h.frameType == kSquishFrameMessage;
       p = h.nextFrame) {
    chain.push_back(p);
  }
  const std::int64_t walked = static_cast<std::int64_t>(chain.size());
  const std::int32_t end = chain.empty() ? 0 : chain.back();
  if (walked == count && end == base_.lastFrame) return records < count;
  // The last frame's link never reached the disk: the chain ends, as it did
  // before that save, just before the frame the base header names.
  return p == 0 && lastHeld && walked + 1 == count && last.prevFrame == end;
}

// A data file that ends short of endOfData puts the next frame past a gap:
// one only the last message's own text may fill (the end of its text lost,
// which a repair leaves), and no longer than a text this base writes, never
// one that holds no frame.
bool SquishMessageBase::endHeld(std::int64_t data) const {
  if (data > base_.endOfData) return false;
  if (data == base_.endOfData) return true;
  if (!lastFrameKnown_ || base_.endOfData - data > static_cast<std::int64_t>(kTextBufferSize)) {
    return false;
  }
  const SquishFrameHeader& f = lastFrame_;
  const std::int64_t body = std::int64_t{base_.lastFrame} + frameHeaderSize_;
  return f.frameLength >= 0 && f.messageLength <= f.frameLength &&
         body + f.frameLength == base_.endOfData && body + std::int64_t{f.messageLength} > data;
}

void SquishMessageBase::recoverUnderLock() {
  if (base_.messageCount < 0) return fail(squish_status::kDamagedFrame);
  // A stored header length too short for the fields is none a writer leaves:
  // frames laid after it would lie over the header. Only a repair mends it.
  if (baseHeaderLength_ < kSquishBaseHeaderSize) return fail(squish_status::kDamagedFrame);
  const std::uint32_t before = failures_;
  std::int64_t data = 0;
  if (tailLooksSound() && fileSize(dataFile_, data) && endHeld(data)) {
    freshUnderLock_ = true;
    return;
  }
  if (failures_ != before) return;
  // What a change cut short leaves is mended at once. Anything else is damage
  // that only a sysop's repair may mend, and changes are refused until then.
  if (!looksInterrupted()) return fail(squish_status::kDamagedFrame);
  if (!repairAll(&recoveryMends_, nullptr, false)) return;
  if (tailLooksSound() && fileSize(dataFile_, data) && endHeld(data)) {
    freshUnderLock_ = true;
  } else if (failures_ == before) {
    fail(squish_status::kDamagedFrame);
  }
}

// A base that its open refuses (a data file shorter than any base header, a
// header length no writer gives, the index file gone) is what a repair is
// for: the files are opened as they are, a missing index file is made empty
// (it is rebuilt from the frames), and the header is read as the 256 bytes
// it must be. Without a data file there is nothing to repair.
MsgBaseStatus SquishMessageBase::openForRepair(std::vector<std::string>& mends) {
  if (!dataOpen_) {
    if (!assignFile(dataFile_, dataFileName()) || !openFile(dataFile_, 1, OpenKind::kReadWrite)) {
      return lastFileErrorOr(dos::kFileNotFound);
    }
    dataOpen_ = true;
    std::uint8_t len[2] = {0, 0};
    const std::uint32_t before = failures_;
    (void)readData(0, len, 2, true);
    const std::uint16_t stored = getLe16(len);
    baseHeaderLength_ = stored >= kSquishBaseHeaderSize && stored <= kSquishBaseHeaderMax
                            ? stored
                            : static_cast<std::uint16_t>(kSquishBaseHeaderSize);
    (void)readData(0, baseRaw_.data(), baseHeaderLength_, true);
    if (failures_ != before) return lastStatus();
    base_ = decodeBaseHeader(baseRaw_.data());
    if (base_.frameHeaderSize == 0) base_.frameHeaderSize = frameHeaderSize_;
    frameHeaderSize_ = std::max<std::uint16_t>(base_.frameHeaderSize, kSquishFrameHeaderSize);
  }
  if (!indexOpen_ && openIndexFile() != 0) {
    if (fileExists(indexFileName())) return squish_status::kNoIndexFile;
    if (writeFile(indexFileName(), baseRaw_.data(), 0) != 0 || openIndexFile() != 0) {
      return squish_status::kNoIndexFile;
    }
    mends.push_back("index file made anew");
  }
  indexValid_ = false;
  return 0;
}

MsgBaseStatus SquishMessageBase::repairStructure(std::vector<std::string>& mends,
                                                 std::vector<std::string>& left) {
  beginStatus();
  if (refuseReadOnly()) return msgbase_status::kReadOnly;
  if (!dataOpen_ || !indexOpen_) {
    const MsgBaseStatus opened = openForRepair(mends);
    if (opened != 0) return noteStatus(opened);
  }
  // The lock mends nothing itself here: all the repair changes is set aside.
  if (!takeLock(false)) return lastStatus();
  // Changes made under a lock the caller holds are stored first.
  if (lockFull_ && !commitGroup()) {
    (void)releaseLock();
    return lastStatus();
  }
  (void)settleIndex();  // a failure leaves the index for the repair to rebuild
  beginStatus();
  std::vector<std::string> problems;
  Survey s;
  survey(s, &problems);
  // A base whose last save took the last number a save can take is sound,
  // but takes no more saves until its messages are numbered again.
  if (!problems.empty() || base_.nextMsgId == std::numeric_limits<std::int32_t>::max()) {
    std::vector<std::string> judged;
    if (repairAll(&mends, &judged, true)) {
      // What one pass rewrote (a frame header size set back, a length
      // given to the bytes up to the next frame) can show the next a frame
      // it could not see: passes run until one finds nothing to mend, so
      // that a second repair finds nothing either.
      for (int pass = 1; pass < kRepairPasses; ++pass) {
        std::vector<std::string> still;
        Survey again;
        survey(again, &still);
        if (still.empty()) break;
        std::vector<std::string> more;
        judged.clear();
        const std::uint32_t before = failures_;
        readBaseHeader();
        const bool ok = failures_ == before && repairAll(&more, &judged, true);
        mends.insert(mends.end(), more.begin(), more.end());
        if (!ok || more.empty()) break;
      }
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

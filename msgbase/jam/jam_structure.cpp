// The whole-area check and repair.
#include <algorithm>

#include "jam.h"
#include "jam_check.h"

namespace zeltrak {

namespace {

std::uint16_t readWhole(DosFile& f, std::vector<std::uint8_t>& out) {
  std::int64_t size = 0;
  if (!fileSize(f, size)) return lastFileErrorOr(dos::kReadFault);
  out.assign(static_cast<std::size_t>(size) * f.recordSize(), 0);
  std::size_t got = 0;
  if (!seekFile(f, 0) || !readRecords(f, out.data(), static_cast<std::size_t>(size), got)) {
    return lastFileErrorOr(dos::kReadFault);
  }
  out.resize(got * f.recordSize());
  return 0;
}

}  // namespace

std::uint16_t JamMessageBase::readIndexImage(std::vector<std::uint8_t>& jdx) {
  return readWhole(indexFile_, jdx);
}

std::uint16_t JamMessageBase::readHeaderImage(std::vector<std::uint8_t>& jhr) {
  return readWhole(headerFile_, jhr);
}

MsgBaseStatus JamMessageBase::checkStructure(std::vector<std::string>& problems) {
  beginStatus();
  // Saves of a lock still held are checked as they will be listed.
  if (noteStatus(flushPending()) != 0) return lastStatus();
  std::vector<std::uint8_t> jhr;
  std::vector<std::uint8_t> jdx;
  std::int64_t jdtBytes = 0;
  if (noteStatus(readWhole(headerFile_, jhr)) != 0) return lastStatus();
  if (noteStatus(readWhole(indexFile_, jdx)) != 0) return lastStatus();
  if (!fileSize(textFile_, jdtBytes)) return noteStatus(lastFileErrorOr(dos::kReadFault));
  const std::int64_t jlrBytes = fileSizeByName(fileName(".JLR"));
  const std::vector<std::string> found = checkJamImage(jhr, jdx, jdtBytes, jlrBytes);
  problems.insert(problems.end(), found.begin(), found.end());
  return lastStatus();
}

// What the lock's recovery mends, it mends here too, told line by line,
// pass after pass until a pass finds nothing more: a second repair then has
// nothing to do. Every byte cut or overwritten is copied aside first, and
// the copies are named before the mends. What is left (a record pointing at
// no header in the middle of the index, two records sharing a header) would
// lose or change a message to mend, and is reported.
MsgBaseStatus JamMessageBase::repairStructure(std::vector<std::string>& mends,
                                              std::vector<std::string>& left) {
  beginStatus();
  if (readOnly_) return noteStatus(msgbase_status::kReadOnly);
  forgetLockedState();
  SetAside aside;
  std::vector<std::string> notes;
  recoveryNotes_ = &notes;
  setAside_ = &aside;
  bool locked = lock();
  std::uint16_t step = locked ? 0 : lastStatus();
  constexpr int kPasses = 8;
  for (int pass = 1; locked && step == 0 && pass < kPasses; ++pass) {
    const std::size_t before = notes.size();
    forgetLockedState();
    step = recoverTail();
    if (notes.size() == before) break;
  }
  // The counters, then the check, which reads the files.
  if (locked && step == 0 && !(baseHeader_ == baseHeaderRead_)) {
    step = keepAside(headerFile_, 0, static_cast<std::int64_t>(kJamBaseHeaderSize));
    if (step == 0) step = writeBaseHeader();
  }
  recoveryNotes_ = nullptr;
  setAside_ = nullptr;
  mends.insert(mends.end(), aside.lines().begin(), aside.lines().end());
  mends.insert(mends.end(), notes.begin(), notes.end());
  if (!locked) return noteStatus(step);
  beginLockWork();
  std::vector<std::string> remaining;
  MsgBaseStatus checked = step;
  if (checked == 0) checked = checkStructure(remaining);
  left.insert(left.end(), remaining.begin(), remaining.end());
  (void)unlock();
  const MsgBaseStatus unlocked = lastStatus();
  setStatus(checked != 0 ? checked : unlocked);
  return lastStatus();
}

}  // namespace zeltrak

#include "hudson_structure.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "../../support/le.h"

namespace zeltrak {

namespace {

const std::string_view kDeletedName = "* Deleted *";

std::int64_t wholeRecords(std::int64_t bytes, std::size_t size) {
  return bytes < 0 ? 0 : bytes / static_cast<std::int64_t>(size);
}

bool partRecord(std::int64_t bytes, std::size_t size) {
  return bytes > 0 && bytes % static_cast<std::int64_t>(size) != 0;
}

std::string num(std::int64_t v) {
  return std::to_string(v);
}

}  // namespace

std::uint16_t judgeHudsonSizes(const HudsonFileSizes& s) {
  std::uint16_t verdict = s.info >= 0 ? hudson_check::kConsistent : hudson_check::kNoBase;
  for (std::int64_t size : {s.hdr, s.txt, s.idx, s.toIdx}) {
    const bool present = size >= 0;
    if ((verdict == hudson_check::kConsistent && !present) ||
        (verdict == hudson_check::kNoBase && present)) {
      verdict = hudson_check::kInconsistent;
    }
  }
  if (verdict == hudson_check::kConsistent &&
      s.info != static_cast<std::int64_t>(kHudsonInfoSize)) {
    verdict = hudson_check::kInconsistent;
  }
  if (verdict == hudson_check::kConsistent) {
    const std::int64_t headers = wholeRecords(s.hdr, kHudsonHeaderSize);
    if (wholeRecords(s.idx, kHudsonIndexSize) != headers ||
        wholeRecords(s.toIdx, kHudsonRecipientSize) != headers) {
      verdict = hudson_check::kInconsistent;
    }
  }
  return verdict;
}

bool hudsonBaseBeingMade(const HudsonFileSizes& s) {
  if (s.info < 0 || s.info >= static_cast<std::int64_t>(kHudsonInfoSize)) return false;
  // Without an index entry there is no message, whatever the others hold.
  return s.idx <= 0;
}

HudsonTail hudsonTail(const HudsonFileSizes& s) {
  const std::int64_t idx = wholeRecords(s.idx, kHudsonIndexSize);
  const std::int64_t to = wholeRecords(s.toIdx, kHudsonRecipientSize);
  const std::int64_t hdr = wholeRecords(s.hdr, kHudsonHeaderSize);
  HudsonTail t;
  // A record is a message only with its header and its index entry; one that
  // lacks either is the part of an interrupted write and can go.
  t.records = std::min(idx, hdr);
  t.cutNeeded = idx != t.records || hdr != t.records || to != t.records ||
                partRecord(s.idx, kHudsonIndexSize) || partRecord(s.toIdx, kHudsonRecipientSize) ||
                partRecord(s.hdr, kHudsonHeaderSize);
  // A part record counts as the record it was meant to be.
  const auto reach = [&](std::int64_t whole, std::int64_t bytes, std::size_t size) {
    return whole + (partRecord(bytes, size) ? 1 : 0);
  };
  const std::int64_t deepest = std::max({reach(idx, s.idx, kHudsonIndexSize),
                                         reach(to, s.toIdx, kHudsonRecipientSize),
                                         reach(hdr, s.hdr, kHudsonHeaderSize)});
  // Messages whose recipient entry is missing are whole but for it: only a
  // repair, which rebuilds it from the header, may touch them.
  t.mendable = deepest - t.records <= 1 && to >= t.records;
  t.textCutNeeded = partRecord(s.txt, kHudsonTextRecordSize);
  return t;
}

std::uint8_t hudsonExportPendingBit(std::string_view listName) {
  return listName == "NETMAIL.BBS" ? hudson_attr::kNetPending : hudson_attr::kEchoPending;
}

bool hudsonCountsAgree(const HudsonInfo& info) {
  std::uint32_t sum = 0;
  for (std::uint16_t n : info.boardActive) sum += n;
  return sum == info.totalActive;
}

HudsonInfo recountHudsonInfo(const std::uint8_t* idx, std::size_t entries,
                             const HudsonInfo& stored) {
  HudsonInfo info;
  info.lowMsgNum = stored.lowMsgNum != 0 ? stored.lowMsgNum : 1;
  info.highMsgNum = stored.highMsgNum;
  std::uint32_t total = 0;
  for (std::size_t i = 0; i < entries; ++i) {
    const HudsonIndexEntry e = decodeHudsonIndexEntry(idx + i * kHudsonIndexSize);
    if (e.msgNum == kHudsonDeletedNum) continue;
    info.highMsgNum = std::max(info.highMsgNum, e.msgNum);
    // Messages outside the 200 boards cannot be reached by any board's walk.
    if (e.board < 1 || e.board > kHudsonBoardCount) continue;
    ++info.boardActive[e.board - 1];
    ++total;
  }
  info.totalActive = static_cast<std::uint16_t>(std::min<std::uint32_t>(total, 0xFFFF));
  return info;
}

namespace {

// The steps of the check, in the order they run; each appends its problems.

// Each of the five files there, the info file of its one record's size, and
// no file ending in a part of a record.
void checkFileSizes(const HudsonFileSizes& s, std::vector<std::string>& out) {
  const std::pair<const char*, std::int64_t> files[] = {{"MSGINFO.BBS", s.info},
                                                        {"MSGIDX.BBS", s.idx},
                                                        {"MSGTOIDX.BBS", s.toIdx},
                                                        {"MSGHDR.BBS", s.hdr},
                                                        {"MSGTXT.BBS", s.txt}};
  for (const auto& [name, size] : files) {
    if (size < 0) out.push_back(std::string(name) + " is missing");
  }
  if (s.info >= 0 && s.info != static_cast<std::int64_t>(kHudsonInfoSize)) {
    out.push_back("MSGINFO.BBS holds " + num(s.info) + " bytes, not " + num(kHudsonInfoSize));
  }
  const std::pair<const char*, std::pair<std::int64_t, std::size_t>> recordFiles[] = {
      {"MSGIDX.BBS", {s.idx, kHudsonIndexSize}},
      {"MSGTOIDX.BBS", {s.toIdx, kHudsonRecipientSize}},
      {"MSGHDR.BBS", {s.hdr, kHudsonHeaderSize}},
      {"MSGTXT.BBS", {s.txt, kHudsonTextRecordSize}}};
  for (const auto& [name, sz] : recordFiles) {
    if (partRecord(sz.first, sz.second)) {
      out.push_back(std::string(name) + " ends in a torn record (" + num(sz.first) + " bytes)");
    }
  }
}

// The three parallel files of one number of records.
void checkParallelFiles(const HudsonFileSizes& s, std::vector<std::string>& out) {
  const std::int64_t idxRecs = wholeRecords(s.idx, kHudsonIndexSize);
  const std::int64_t toRecs = wholeRecords(s.toIdx, kHudsonRecipientSize);
  const std::int64_t hdrRecs = wholeRecords(s.hdr, kHudsonHeaderSize);
  if (s.idx >= 0 && s.toIdx >= 0 && s.hdr >= 0 && (idxRecs != toRecs || idxRecs != hdrRecs)) {
    out.push_back("the parallel files differ: MSGIDX.BBS holds " + num(idxRecs) +
                  " records, MSGTOIDX.BBS " + num(toRecs) + ", MSGHDR.BBS " + num(hdrRecs));
  }
}

// The records all three parallel files hold, as read.
std::size_t recordsInAll(const HudsonBaseImage& image) {
  const HudsonFileSizes& s = image.sizes;
  return static_cast<std::size_t>(std::min(
      {wholeRecords(s.idx, kHudsonIndexSize), wholeRecords(s.toIdx, kHudsonRecipientSize),
       wholeRecords(s.hdr, kHudsonHeaderSize),
       static_cast<std::int64_t>(image.idx.size() / kHudsonIndexSize),
       static_cast<std::int64_t>(image.toIdx.size() / kHudsonRecipientSize),
       static_cast<std::int64_t>(image.hdr.size() / kHudsonHeaderSize)}));
}

// Each record's index entry, recipient and header against each other, its
// text inside MSGTXT.BBS and the active numbers rising; the highest number
// in use is returned.
std::uint16_t checkRecords(const HudsonBaseImage& image, std::size_t n,
                           std::vector<std::string>& out) {
  const std::int64_t txtRecs = wholeRecords(image.sizes.txt, kHudsonTextRecordSize);
  std::uint16_t highest = 0;
  std::int32_t lastActive = -1;
  for (std::size_t k = 0; k < n; ++k) {
    const HudsonIndexEntry e = decodeHudsonIndexEntry(&image.idx[k * kHudsonIndexSize]);
    const HudsonHeader h = decodeHudsonHeader(&image.hdr[k * kHudsonHeaderSize]);
    const Text to = decodeHudsonRecipient(&image.toIdx[k * kHudsonRecipientSize]);
    const std::string at = "record " + num(static_cast<std::int64_t>(k)) + " (message " +
                           num(h.msgNum) + "): ";
    const bool idxDeleted = e.msgNum == kHudsonDeletedNum;
    const bool hdrDeleted = (h.msgAttr & hudson_attr::kDeleted) != 0;
    if (idxDeleted != hdrDeleted) {
      out.push_back(at + (idxDeleted ? "deleted in MSGIDX.BBS but not in its header"
                                     : "deleted in its header but not in MSGIDX.BBS"));
    } else if (!idxDeleted && e.msgNum != h.msgNum) {
      out.push_back(at + "MSGIDX.BBS gives number " + num(e.msgNum));
    }
    if (e.board != h.board) {
      out.push_back(at + "MSGIDX.BBS gives board " + num(e.board) + ", the header " +
                    num(h.board));
    }
    if (!idxDeleted && !hdrDeleted && to.view() == kDeletedName) {
      out.push_back(at + "MSGTOIDX.BBS marks it deleted");
    }
    if (static_cast<std::int64_t>(h.textStart) + h.textRecords > txtRecs) {
      out.push_back(at + "its text runs past the end of MSGTXT.BBS");
    }
    highest = std::max(highest, h.msgNum);
    if (!idxDeleted) {
      if (static_cast<std::int32_t>(e.msgNum) <= lastActive) {
        out.push_back(at + "number out of order in MSGIDX.BBS, passed over by the walks");
      }
      lastActive = std::max<std::int32_t>(lastActive, e.msgNum);
      highest = std::max(highest, e.msgNum);
    }
  }
  return highest;
}

// No two listed messages' texts share a record: a reader would show the
// same lines under both, and a rewrite of one would change the other.
void checkTextOverlaps(const HudsonBaseImage& image, std::size_t n,
                       std::vector<std::string>& out) {
  struct Span {
    std::int64_t start, end;
    std::size_t record;
  };
  std::vector<Span> spans;
  for (std::size_t k = 0; k < n; ++k) {
    const HudsonIndexEntry e = decodeHudsonIndexEntry(&image.idx[k * kHudsonIndexSize]);
    const HudsonHeader h = decodeHudsonHeader(&image.hdr[k * kHudsonHeaderSize]);
    if (e.msgNum == kHudsonDeletedNum || (h.msgAttr & hudson_attr::kDeleted) != 0 ||
        h.textRecords == 0) {
      continue;
    }
    spans.push_back({h.textStart, std::int64_t{h.textStart} + h.textRecords, k});
  }
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.start != b.start ? a.start < b.start : a.record < b.record;
  });
  const Span* reach = nullptr;  // the span reaching furthest so far
  std::vector<std::pair<std::size_t, const Span*>> found;
  for (const Span& sp : spans) {
    if (reach != nullptr && sp.start < reach->end) found.emplace_back(sp.record, reach);
    if (reach == nullptr || sp.end > reach->end) reach = &sp;
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [record, other] : found) {
    const HudsonHeader h = decodeHudsonHeader(&image.hdr[record * kHudsonHeaderSize]);
    out.push_back("record " + num(static_cast<std::int64_t>(record)) + " (message " +
                  num(h.msgNum) + "): its text shares records with that of record " +
                  num(static_cast<std::int64_t>(other->record)));
  }
}

// The info record's counters against the index, recounted.
void checkCounters(const HudsonBaseImage& image, std::size_t n, std::uint16_t highest,
                   std::vector<std::string>& out) {
  if (image.info.size() < kHudsonInfoSize) return;
  const HudsonInfo stored = decodeHudsonInfo(image.info.data());
  const HudsonInfo counted = recountHudsonInfo(image.idx.data(), n, stored);
  if (stored.highMsgNum < highest) {
    out.push_back("highMsgNum " + num(stored.highMsgNum) + " is below number " + num(highest) +
                  ", which is in use");
  }
  if (stored.totalActive != counted.totalActive) {
    out.push_back("totalActive " + num(stored.totalActive) + ", but " +
                  num(counted.totalActive) + " messages are active");
  }
  for (std::size_t b = 0; b < kHudsonBoardCount; ++b) {
    if (stored.boardActive[b] != counted.boardActive[b]) {
      out.push_back("board " + num(static_cast<std::int64_t>(b + 1)) + ": count " +
                    num(stored.boardActive[b]) + ", but " + num(counted.boardActive[b]) +
                    " messages are active");
    }
  }
}

// The export lists: whole entries, each naming a record there is.
void checkExportLists(const HudsonBaseImage& image, std::vector<std::string>& out) {
  const std::int64_t hdrRecs = wholeRecords(image.sizes.hdr, kHudsonHeaderSize);
  const std::pair<const char*, std::pair<std::int64_t, const std::vector<std::uint8_t>*>> lists[] =
      {{"ECHOMAIL.BBS", {image.echoBytes, &image.echo}},
       {"NETMAIL.BBS", {image.netBytes, &image.net}}};
  for (const auto& [name, list] : lists) {
    if (list.first < 0) continue;
    if (partRecord(list.first, kHudsonExportEntrySize)) {
      out.push_back(std::string(name) + " ends in a torn entry (" + num(list.first) + " bytes)");
    }
    const std::vector<std::uint8_t>& words = *list.second;
    std::map<std::uint16_t, std::size_t> firstNaming;
    for (std::size_t i = 0; i + 1 < words.size(); i += 2) {
      const std::uint16_t r = decodeHudsonExportEntry(&words[i]);
      const std::string at = std::string(name) + " entry " +
                             num(static_cast<std::int64_t>(i / 2)) + " names record " + num(r);
      const auto [first, fresh] = firstNaming.try_emplace(r, i / 2);
      if (r >= hdrRecs) {
        out.push_back(at + ", past the last header");
      } else if (!fresh) {
        // A tosser would send the message twice (a zeroed entry names record 0).
        out.push_back(at + ", as entry " + num(static_cast<std::int64_t>(first->second)) +
                      " does");
      }
    }
  }
}

}  // namespace

std::vector<std::string> checkHudsonImage(const HudsonBaseImage& image) {
  std::vector<std::string> out;
  checkFileSizes(image.sizes, out);
  checkParallelFiles(image.sizes, out);
  const std::size_t n = recordsInAll(image);
  const std::uint16_t highest = checkRecords(image, n, out);
  checkTextOverlaps(image, n, out);
  checkCounters(image, n, highest, out);
  checkExportLists(image, out);
  return out;
}

}  // namespace zeltrak

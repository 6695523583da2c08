// What the sizes and records of a Hudson base say about its soundness, worked
// out from bytes alone: the judgement of the file sizes, the tail an
// interrupted writer can leave, counters recounted from the index, and the
// whole-base check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "hudson_records.h"

namespace zeltrak {

// Sizes in bytes of the five files; -1 for a file that is missing.
struct HudsonFileSizes {
  std::int64_t info = -1;
  std::int64_t idx = -1;
  std::int64_t toIdx = -1;
  std::int64_t hdr = -1;
  std::int64_t txt = -1;
};

// checkBaseFiles verdicts.
namespace hudson_check {
inline constexpr std::uint16_t kConsistent = 0;
inline constexpr std::uint16_t kNoBase = 1;
inline constexpr std::uint16_t kInconsistent = 2;
}  // namespace hudson_check

// All five present, the info record exactly 406 bytes and the three parallel
// files of the same number of whole records: consistent. None present: no
// base. Anything between: inconsistent.
std::uint16_t judgeHudsonSizes(const HudsonFileSizes& s);

// An info file empty or shorter than its record beside an index that is
// missing or empty: a base whose making (or remaking) was begun and not
// finished. It holds no message, so nothing is lost by finishing it.
bool hudsonBaseBeingMade(const HudsonFileSizes& s);

// The tail an interrupted save or delete leaves in the parallel files.
struct HudsonTail {
  std::int64_t records = 0;    // records with both their header and index entry
  bool cutNeeded = false;      // some file holds more or less (a part record included)
  bool mendable = false;   // at most one record beyond, none missing a recipient
  bool textCutNeeded = false;  // the text file ends in a part record
};
HudsonTail hudsonTail(const HudsonFileSizes& s);

// The header's bit that a message named in the export list (ECHOMAIL.BBS or
// NETMAIL.BBS) carries while it waits to be sent.
std::uint8_t hudsonExportPendingBit(std::string_view listName);

// The total is the sum of the board counts whenever a writer has finished;
// a delete breaks that on disk until it is done, so a difference shows that
// one was interrupted (or that another program left the counters wrong).
bool hudsonCountsAgree(const HudsonInfo& info);

// The counters recounted from the index entries (entries x 3 bytes): the
// active messages of each board 1..200 and their sum, the highest number
// given out raised to the highest one present. lowMsgNum is kept (1 if 0).
HudsonInfo recountHudsonInfo(const std::uint8_t* idx, std::size_t entries,
                             const HudsonInfo& stored);

// The whole base as read from disk, for the check.
struct HudsonBaseImage {
  HudsonFileSizes sizes;
  std::vector<std::uint8_t> info, idx, toIdx, hdr;
  std::int64_t echoBytes = -1;  // export lists, -1 when missing
  std::int64_t netBytes = -1;
  std::vector<std::uint8_t> echo, net;
};

// One line for each structural problem; empty for a sound base.
std::vector<std::string> checkHudsonImage(const HudsonBaseImage& image);

}  // namespace zeltrak

// The T-Mail log in one pass: every line with ", using " opens a call, the
// next line with the bullet in column 16 closes it.
//
// Logs run to hundreds of megabytes, so the scan does not look at every line:
// outside a call it searches the block for the next ", using ", inside one for
// the next bullet byte, and examines only the lines found. The lines skipped
// matter only for the dates of the first and the last line, which are taken
// where a stretch of skipped lines begins and ends.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "binkd_scanner.h"
#include "log_blocks.h"
#include "log_scanner.h"

namespace zeltrak {
namespace {

constexpr char kEndMarker = '\xFE';
constexpr std::string_view kUsing = ", using ";
constexpr std::size_t kLineMax = kLogLineMax;
constexpr std::size_t kMarkerColumn = 16;

bool isLineEnd(char c) {
  return isLogLineEnd(c);
}

// Start of the line holding p, not looking before lo (a line start or a line end).
const char* lineStart(const char* p, const char* lo) {
  return findLogLineStart(p, lo);
}

// The first ", using " in [p, end). Most of a log is skipped here, so it looks
// at 32 places at once for a "," with a "g" six bytes on, and compares only
// where both are found.
const char* findUsing(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i g = _mm_set1_epi8('g');
  const auto candidates = [&](const char* at) {
    const __m128i at0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i at6 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 6));
    return static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(at0, comma), _mm_cmpeq_epi8(at6, g))));
  };
  for (; end - p >= 32 + static_cast<std::ptrdiff_t>(kUsing.size()); p += 32) {
    for (std::uint32_t mask = candidates(p) | candidates(p + 16) << 16; mask != 0;
         mask &= mask - 1) {
      const char* q = p + __builtin_ctz(mask);
      if (std::memcmp(q, kUsing.data(), kUsing.size()) == 0) return q;
    }
  }
#endif
  return static_cast<const char*>(
      memmem(p, static_cast<std::size_t>(end - p), kUsing.data(), kUsing.size()));
}

const char* lineEnd(const char* p, const char* hi) {
  return findLogLineEnd(p, hi);
}

class LogScanner {
 public:
  explicit LogScanner(LogScan& scan) : scan_(scan) {}
  // Returns the DOS code of a failed open or read, 0 when the logs were read
  // to their end.
  std::uint16_t run(std::span<const Text> paths, std::size_t blockSize, ReadAhead ahead);

 private:
  void processRegion(const char* a, const char* b);
  const char* scanOutside(const char* a, const char* b);
  const char* scanInside(const char* a, const char* b);
  void examineLine(const char* p, const char* e, const char* usingAt);
  void closeCall(const char* p, const char* e);
  void noteLastDate(const char* a, const char* b);
  int noteDate(std::string_view line);

  LogScan& scan_;
  ShortText<5> lastDate_;  // kept here: a Text is too big to assign at every line
  bool inCall_ = false;
  bool callStored_ = false;
};

std::uint16_t LogScanner::run(std::span<const Text> paths, std::size_t blockSize, ReadAhead ahead) {
  LogBlocks blocks(blockSize);
  blocks.openLogs(paths, ahead);
  for (const char *a, *b; blocks.next(a, b);) processRegion(a, b);
  (void)blocks.close();  // read only: nothing to lose
  scan_.lastLogDate = lastDate_.view();
  if (blocks.error() != 0) scan_.failedLog = blocks.currentPath();
  return blocks.error();
}

void LogScanner::processRegion(const char* a, const char* b) {
  while (a < b) a = inCall_ ? scanInside(a, b) : scanOutside(a, b);
}

const char* LogScanner::scanOutside(const char* a, const char* b) {
  if (scan_.firstLogDate.empty() || !scan_.formatSeen) {
    // Line by line until the first line with anything on it, and on until
    // the first of T-Mail's shape.
    while (a < b && isLineEnd(*a)) ++a;
    if (a == b) return b;
    const char* e = lineEnd(a, b);
    examineLine(a, e, nullptr);
    return e;
  }
  const char* q = findUsing(a, b);
  if (!q) {
    noteLastDate(a, b);
    return b;
  }
  const char* e = lineEnd(q, b);
  examineLine(lineStart(q, a), e, q);
  return e;
}

const char* LogScanner::scanInside(const char* a, const char* b) {
  for (const char* p = a;;) {
    const void* hit =
        std::memchr(p, static_cast<unsigned char>(kEndMarker), static_cast<std::size_t>(b - p));
    if (!hit) return b;
    const char* q = static_cast<const char*>(hit);
    // The bullet closes the call only in column 16: look back no further.
    const char* lo = q - a > static_cast<std::ptrdiff_t>(kMarkerColumn) ? q - kMarkerColumn : a;
    const char* s = lineStart(q, lo);
    if (q - s == kMarkerColumn - 1) {
      const char* e = lineEnd(q, b);
      closeCall(s, e);
      return e;
    }
    p = q + 1;
  }
}

// Columns from..from+n-1 (0-based) of a line, as much of them as it has.
std::string_view columns(std::string_view line, std::size_t from, std::size_t n) {
  return from < line.size() ? line.substr(from, n) : std::string_view();
}

// One line that the scan examines: its date, and whether it opens a call.
// usingAt is the line's first ", using " when the search found the line by it.
void LogScanner::examineLine(const char* p, const char* e, const char* usingAt) {
  const std::string_view line(p, std::min<std::size_t>(static_cast<std::size_t>(e - p), kLineMax));
  const std::string_view date = columns(line, 0, 5);
  if (scan_.firstLogDate.empty()) scan_.firstLogDate = date;
  if (!scan_.formatSeen) scan_.formatSeen = isTMailLine(line);
  const int year = noteDate(line);
  lastDate_ = date;
  const bool opens = usingAt ? static_cast<std::size_t>(usingAt - p) + kUsing.size() <= line.size()
                             : line.find(kUsing) != std::string_view::npos;
  if (!opens) return;

  inCall_ = true;
  callStored_ = false;
  if (scan_.calls.size() >= kMaxTableEntries) {
    ++scan_.dropped;
    return;
  }
  CallRecord& r = scan_.calls.emplace_back();
  r.date = date;
  r.year = static_cast<std::int16_t>(year);
  r.beginHour = columns(line, 6, 2);
  r.beginMinute = columns(line, 9, 2);
  r.beginSecond = columns(line, 12, 2);
  // The address runs from column 16 to the first "@" (the domain is dropped),
  // or to the first "," when there is none.
  const void* at = std::memchr(line.data(), '@', line.size());
  if (!at) at = std::memchr(line.data(), ',', line.size());
  const std::size_t stop =
      at ? static_cast<std::size_t>(static_cast<const char*>(at) - line.data()) : 0;
  if (stop > kMarkerColumn - 1)
    r.address = line.substr(kMarkerColumn - 1, stop - (kMarkerColumn - 1));
  callStored_ = true;
}

void LogScanner::closeCall(const char* p, const char* e) {
  inCall_ = false;
  const std::string_view line(p, std::min<std::size_t>(static_cast<std::size_t>(e - p), kLineMax));
  if (!scan_.formatSeen) scan_.formatSeen = isTMailLine(line);
  (void)noteDate(line);
  if (!callStored_) return;
  CallRecord& r = scan_.calls.back();
  r.endHour = columns(line, 6, 2);
  r.endMinute = columns(line, 9, 2);
  r.endSecond = columns(line, 12, 2);
}

// Lines skipped outside a call: the last one with anything on it is the last
// line examined so far.
void LogScanner::noteLastDate(const char* a, const char* b) {
  while (b > a && isLineEnd(b[-1])) --b;
  if (b == a) return;
  const char* s = lineStart(b, a);
  lastDate_ = std::string_view(s, static_cast<std::size_t>(std::min<std::ptrdiff_t>(b - s, 5)));
  (void)noteDate(std::string_view(s, static_cast<std::size_t>(std::min<std::ptrdiff_t>(b - s, 14))));
}

int LogScanner::noteDate(std::string_view line) {
  return scan_.dates.note(columns(line, 0, 5),
                          secondsOfTime(columns(line, 6, 2), columns(line, 9, 2), columns(line, 12, 2)));
}

}  // namespace

bool isTMailLine(std::string_view line) {
  static constexpr char kShape[] = "00/00 00:00:00";  // 0: a digit
  if (line.size() < sizeof kShape - 1) return false;
  for (std::size_t i = 0; i + 1 < sizeof kShape; ++i) {
    const char c = line[i];
    if (kShape[i] == '0' ? c < '0' || c > '9' : c != kShape[i]) return false;
  }
  return true;
}

bool logFormatOf(const Text& value, LogFormat& format) {
  std::string upper(value.view());
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper.empty() || upper == "TMAIL") {
    format = LogFormat::kTMail;
  } else if (upper == "BINKD") {
    format = LogFormat::kBinkd;
  } else {
    return false;
  }
  return true;
}

std::uint16_t scanLogs(std::span<const Text> paths, LogFormat format, LogScan& scan,
                       std::size_t blockSize, ReadAhead ahead) {
  scan = LogScan{};
  if (format == LogFormat::kBinkd) return scanBinkdLog(paths, blockSize, scan, ahead);
  return LogScanner(scan).run(paths, blockSize, ahead);
}

std::uint16_t scanLog(const Text& path, LogFormat format, LogScan& scan, std::size_t blockSize,
                      ReadAhead ahead) {
  return scanLogs(std::span<const Text>(&path, 1), format, scan, blockSize, ahead);
}

}  // namespace zeltrak

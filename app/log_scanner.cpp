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

#include "console.h"
#include "control_file.h"
#include "log_scanner.h"
#include "tracker_state.h"

namespace zeltrak {
namespace {

constexpr char kEndMarker = '\xFE';
constexpr std::string_view kUsing = ", using ";
constexpr std::size_t kLineMax = 255;  // a longer line is cut here
constexpr std::size_t kMarkerColumn = 16;

bool isLineEnd(char c) {
  return c == '\r' || c == '\n';
}

// Start of the line holding p, not looking before lo (a line start or a line end).
const char* lineStart(const char* p, const char* lo) {
  while (p > lo && !isLineEnd(p[-1])) --p;
  return p;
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
  while (p < hi && !isLineEnd(*p)) ++p;
  return p;
}

class LogScanner {
 public:
  explicit LogScanner(std::size_t blockSize)
      : capacity_(std::max(blockSize, kLineMax + 1)), buf_(capacity_ + 1) {}

  void run(const Text& path);
  std::size_t dropped() const { return dropped_; }

 private:
  void fillBuffer();
  void processRegion(const char* a, const char* b);
  const char* scanOutside(const char* a, const char* b);
  const char* scanInside(const char* a, const char* b);
  void examineLine(const char* p, const char* e);
  void closeCall(const char* p, const char* e);
  void noteLastDate(const char* a, const char* b);

  TrackerState& state_ = trackerState();
  DosFile file_;
  std::size_t capacity_;
  std::vector<char> buf_;  // one spare byte for the line end the last line may lack
  std::size_t start_ = 0, end_ = 0;
  bool eof_ = false;
  bool dropping_ = false;  // inside the part of a line past the buffer
  bool inCall_ = false;
  bool callStored_ = false;
  std::size_t dropped_ = 0;
};

void LogScanner::run(const Text& path) {
  state_.firstLogDate.clear();
  state_.lastLogDate.clear();
  if (!assignFile(file_, path) || !openFile(file_, 1, OpenKind::kReadOnly))
    return;  // no lines: no calls and no dates
  for (;;) {
    fillBuffer();
    if (start_ == end_) {
      if (eof_) break;
      continue;
    }
    std::size_t last = end_;
    while (last > start_ && !isLineEnd(buf_[last - 1])) --last;
    if (last > start_) {
      processRegion(buf_.data() + start_, buf_.data() + last);
      start_ = last;
    } else if (start_ == 0 && end_ >= capacity_) {
      // One line fills the whole buffer: only its first 255 characters count.
      char line[kLineMax + 1];
      std::memcpy(line, buf_.data(), kLineMax);
      line[kLineMax] = '\n';
      processRegion(line, line + kLineMax + 1);
      dropping_ = true;
      start_ = end_;
    } else if (eof_) {
      break;  // cannot happen: the last line is given a line end
    }
  }
  (void)closeFile(file_);
}

// Moves the unfinished last line to the front and reads once more behind it.
void LogScanner::fillBuffer() {
  if (eof_) return;
  std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
  end_ -= start_;
  start_ = 0;
  const std::size_t from = end_;
  std::size_t got = 0;
  if (!readRecords(file_, buf_.data() + end_, capacity_ - end_, got) || got == 0) {
    eof_ = true;
  } else if (const void* eot = std::memchr(buf_.data() + end_, 0x1A, got)) {
    end_ = static_cast<std::size_t>(static_cast<const char*>(eot) - buf_.data());
    eof_ = true;
  } else {
    end_ += got;
  }
  if (dropping_) {
    std::size_t p = from;
    while (p < end_ && !isLineEnd(buf_[p])) ++p;
    if (p < end_ || eof_) dropping_ = false;
    start_ = p;
    if (start_ == end_) end_ = start_ = 0;
  }
  // The last line of the file needs no line end of its own.
  if (eof_ && end_ > start_ && !isLineEnd(buf_[end_ - 1])) buf_[end_++] = '\n';
}

void LogScanner::processRegion(const char* a, const char* b) {
  while (a < b) a = inCall_ ? scanInside(a, b) : scanOutside(a, b);
}

const char* LogScanner::scanOutside(const char* a, const char* b) {
  if (state_.firstLogDate.empty()) {
    // Line by line until the first line with anything on it.
    while (a < b && isLineEnd(*a)) ++a;
    if (a == b) return b;
    const char* e = lineEnd(a, b);
    examineLine(a, e);
    return e;
  }
  const char* q = findUsing(a, b);
  if (!q) {
    noteLastDate(a, b);
    return b;
  }
  const char* e = lineEnd(q, b);
  examineLine(lineStart(q, a), e);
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
void LogScanner::examineLine(const char* p, const char* e) {
  const std::string_view line(p, std::min<std::size_t>(e - p, kLineMax));
  const std::string_view date = columns(line, 0, 5);
  if (state_.firstLogDate.empty()) state_.firstLogDate = date;
  state_.lastLogDate = date;
  if (line.find(kUsing) == std::string_view::npos) return;

  inCall_ = true;
  callStored_ = false;
  if (state_.calls.size() >= kMaxTableEntries) {
    ++dropped_;
    return;
  }
  CallRecord& r = state_.calls.emplace_back();
  r.date = date;
  r.beginHour = columns(line, 6, 2);
  r.beginMinute = columns(line, 9, 2);
  r.beginSecond = columns(line, 12, 2);
  // The address runs from column 16 to the first "@" (the domain is dropped),
  // or to the first "," when there is none.
  std::size_t stop = line.find('@');
  if (stop == std::string_view::npos) stop = line.find(',');
  if (stop != std::string_view::npos && stop > kMarkerColumn - 1)
    r.address = line.substr(kMarkerColumn - 1, stop - (kMarkerColumn - 1));
  callStored_ = true;
}

void LogScanner::closeCall(const char* p, const char* e) {
  inCall_ = false;
  if (!callStored_) return;
  const std::string_view line(p, std::min<std::size_t>(e - p, kLineMax));
  CallRecord& r = state_.calls.back();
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
  state_.lastLogDate = std::string_view(s, std::min<std::ptrdiff_t>(b - s, 5));
}

void scanWith(std::size_t blockSize) {
  TrackerState& state = trackerState();
  state.calls.clear();
  LogScanner scanner(blockSize);
  scanner.run(state.settings.logPath);
  if (scanner.dropped() > 0) {
    writeConsole(" Call table full: " + std::to_string(scanner.dropped()) +
                 " later calls not tracked!");
  }
}

}  // namespace

namespace tracker_detail {
void scanLogFile(const Text& path, std::size_t blockSize) {
  trackerState().settings.logPath = path;
  scanWith(blockSize);
}
}  // namespace tracker_detail

void scanLog() {
  scanWith(256 * 1024);
}

}  // namespace zeltrak

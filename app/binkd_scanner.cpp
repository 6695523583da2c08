#include "binkd_scanner.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "binkd_line.h"
#include "log_blocks.h"
#include "open_sessions.h"
#include "tracker_state.h"

namespace zeltrak {
namespace {

bool isLineEnd(char c) {
  return c == '\r' || c == '\n';
}

// Calls f(start, end) for every line of [a, b), the empty ones between a CR
// and its LF included; b[-1] is a line end. The line ends are found 32 bytes
// at a time, since nearly every line of the log is looked at.
template <class F>
void forEachLine(const char* a, const char* b, F&& f) {
  const char* s = a;
  const char* p = a;
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const auto ends = [&](const char* at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
  };
  for (; b - p >= 32; p += 32) {
    for (std::uint32_t mask = ends(p) | ends(p + 16) << 16; mask != 0; mask &= mask - 1) {
      const char* e = p + __builtin_ctz(mask);
      f(s, e);
      s = e + 1;
    }
  }
#endif
  for (; p < b; ++p) {
    if (isLineEnd(*p)) {
      f(s, p);
      s = p + 1;
    }
  }
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && std::memcmp(s.data(), prefix.data(), prefix.size()) == 0;
}

class BinkdScanner {
 public:
  void line(std::string_view line);
  void finish();
  std::size_t dropped() const { return dropped_; }

 private:
  void openSession(const BinkdLine& l, bool incoming);
  void address(const BinkdLine& l, std::string_view rest);
  void endIncoming(const BinkdLine& l);

  TrackerState& state_ = trackerState();
  OpenSessions sessions_;
  bool seenLine_ = false;
  char lastDate_[5] = {};
  std::size_t dropped_ = 0;
};

void BinkdScanner::line(std::string_view text) {
  if (text.size() > kLogLineMax) text = text.substr(0, kLogLineMax);
  BinkdLine l;
  if (!hasBinkdFrame(text) || !parseBinkdLine(text, l)) return;
  if (!seenLine_) {
    seenLine_ = true;
    state_.firstLogDate = std::string_view(l.date, 5);
  }
  std::memcpy(lastDate_, l.date, 5);

  const std::string_view m = l.message;
  if (m.empty()) return;
  switch (m[0]) {
    case 'i':
      if (startsWith(m, "incoming session with ")) openSession(l, true);
      break;
    case 'a':
      if (startsWith(m, "addr: ")) address(l, m.substr(6));
      break;
    case 'd':
      if (startsWith(m, "done (from ")) {
        endIncoming(l);
      } else if (startsWith(m, "done (to ")) {
        sessions_.close(l.id);
      }
      break;
    case 'c':
      if (startsWith(m, "call to ")) openSession(l, false);
      break;
    case 'o':
      if (startsWith(m, "outgoing session with ")) openSession(l, false);
      break;
    default:
      break;
  }
}

void BinkdScanner::openSession(const BinkdLine& l, bool incoming) {
  OpenSession& s = sessions_.open(l.id);
  s.incoming = incoming;
  std::memcpy(s.date, l.date, 5);
  std::memcpy(s.time, l.time, 6);
}

// The first address line of an incoming session makes its call: the remote's
// main address, without its domain.
void BinkdScanner::address(const BinkdLine& l, std::string_view rest) {
  OpenSession* s = sessions_.find(l.id);
  if (!s || !s->incoming || s->hasCall) return;
  std::size_t stop = 0;
  while (stop < rest.size() && rest[stop] != '@' && rest[stop] != ' ') ++stop;
  if (stop == 0) return;  // no address presented on this line
  s->hasCall = true;
  if (state_.calls.size() >= kMaxTableEntries) {
    ++dropped_;
    s->incoming = false;  // nothing to end
    return;
  }
  s->call = static_cast<std::uint32_t>(state_.calls.size());
  CallRecord& r = state_.calls.emplace_back();
  r.address = rest.substr(0, stop);
  r.date = std::string_view(s->date, 5);
  r.beginHour = std::string_view(s->time, 2);
  r.beginMinute = std::string_view(s->time + 2, 2);
  r.beginSecond = std::string_view(s->time + 4, 2);
}

void BinkdScanner::endIncoming(const BinkdLine& l) {
  OpenSession* s = sessions_.find(l.id);
  if (!s) return;
  if (s->incoming && s->hasCall) {
    CallRecord& r = state_.calls[s->call];
    r.endHour = std::string_view(l.time, 2);
    r.endMinute = std::string_view(l.time + 2, 2);
    r.endSecond = std::string_view(l.time + 4, 2);
  }
  sessions_.close(l.id);
}

void BinkdScanner::finish() {
  if (seenLine_) state_.lastLogDate = std::string_view(lastDate_, 5);
}

}  // namespace

std::uint16_t scanBinkdLog(const Text& path, std::size_t blockSize, std::size_t& dropped) {
  TrackerState& state = trackerState();
  state.firstLogDate.clear();
  state.lastLogDate.clear();
  dropped = 0;
  LogBlocks blocks(blockSize);
  if (!blocks.open(path)) return 0;  // no lines: no calls and no dates
  BinkdScanner scanner;
  for (const char *a, *b; blocks.next(a, b);) {
    forEachLine(a, b, [&](const char* s, const char* e) {
      scanner.line(std::string_view(s, static_cast<std::size_t>(e - s)));
    });
  }
  blocks.close();
  scanner.finish();
  dropped = scanner.dropped();
  return blocks.error();
}

bool looksLikeBinkdLog(const Text& path) {
  LogBlocks blocks(64 * 1024);
  if (!blocks.open(path)) return false;
  int lines = 0, binkd = 0;
  const char *a, *b;
  if (blocks.next(a, b)) {
    forEachLine(a, b, [&](const char* s, const char* e) {
      if (s == e || lines >= 100) return;
      ++lines;
      BinkdLine l;
      const std::string_view line(s, std::min<std::size_t>(static_cast<std::size_t>(e - s),
                                                           kLogLineMax));
      if (parseBinkdLine(line, l)) ++binkd;
    });
  }
  blocks.close();
  return binkd > 0 && 2 * binkd >= lines;
}

}  // namespace zeltrak

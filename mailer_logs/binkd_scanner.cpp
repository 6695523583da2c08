#include "binkd_scanner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "binkd_line.h"
#include "log_blocks.h"
#include "log_scanner.h"
#include "open_sessions.h"

namespace zeltrak {
namespace {

bool isLineEnd(char c) {
  return isLogLineEnd(c);
}

// The messages that matter, told by how they begin.
enum class Kind { kOther, kIncoming, kOutgoing, kAddress, kDoneFrom, kDoneOther };

bool startsWith(const char* m, const char* end, std::string_view prefix) {
  return static_cast<std::size_t>(end - m) >= prefix.size() &&
         std::memcmp(m, prefix.data(), prefix.size()) == 0;
}

Kind kindOf(const char* m, const char* end) {
  if (m == end) return Kind::kOther;
  switch (m[0]) {
    case 'i':
      return startsWith(m, end, "incoming session with ") ? Kind::kIncoming : Kind::kOther;
    case 'a':
      return startsWith(m, end, "addr: ") ? Kind::kAddress : Kind::kOther;
    case 'd':
      // "done (to" ends an outgoing session, and binkd ends one that never
      // learnt the remote's address with "done (?": neither has an end to note.
      if (startsWith(m, end, "done (from ")) return Kind::kDoneFrom;
      return startsWith(m, end, "done (") ? Kind::kDoneOther : Kind::kOther;
    case 'c':
      return startsWith(m, end, "call to ") ? Kind::kOutgoing : Kind::kOther;
    case 'o':
      return startsWith(m, end, "outgoing session with ") ? Kind::kOutgoing : Kind::kOther;
    default:
      return Kind::kOther;
  }
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

class BinkdScanner {
 public:
  explicit BinkdScanner(LogScan& scan) : scan_(scan) {}
  void region(const char* a, const char* b);
  void noteLastLine(const char* a, const char* b);
  void finish();

 private:
  void firstLine(std::string_view text);
  // Called for every place found, so inlined into the searches; the lines
  // that need more go on to follow.
  __attribute__((always_inline)) inline void candidate(const char* a, const char* k,
                                                       const char* b);
  __attribute__((noinline)) void follow(const char* s, const char* k, const char* b,
                                        BinkdLine& l, const OpenSession* open);
#if defined(__x86_64__)
  const char* searchSse2(const char* a, const char* b);
  const char* searchAvx2(const char* a, const char* b);
#endif
  void handle(Kind kind, const BinkdLine& l);
  static std::size_t digitsBefore(const char* k);
  void openSession(const BinkdLine& l, bool incoming);
  int noteDate(const BinkdLine& l);
  void address(const BinkdLine& l, std::string_view rest);
  void endIncoming(const BinkdLine& l);

  LogScan& scan_;
  OpenSessions sessions_;
  // The places a search step found, at most one a byte, and room for the
  // places a step writes past them.
  std::array<const char*, 8192 + 136> hits_;
  bool seenLine_ = false;
  bool seenLast_ = false;
  char lastDate_[5] = {};
  int year_ = 0;  // of the line being handled
};

// The lines that matter are few: their messages begin with a lower-case
// letter from a to o ("incoming", "addr", "done", "call", "outgoing"), while
// most of binkd's begin otherwise ("SYS", "Remote", "receiving", "sent",
// "session closed"). So once the first line of binkd's shape is found, the
// scan looks, 32 places at a time, only for the bracket, blank and letter
// that start such a message, and takes apart only the lines where it finds one.
void BinkdScanner::region(const char* a, const char* b) {
  while (!seenLine_ && a < b) {
    const char* e = findLogLineEnd(a, b);
    firstLine(std::string_view(a, static_cast<std::size_t>(e - a)));
    a = e + 1;  // b[-1] is a line end, so e < b
  }
  const char* p = a;
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                           __builtin_cpu_supports("popcnt");
  if (avx2) {
    p = searchAvx2(a, b);
  } else {
    p = searchSse2(a, b);
  }
#endif
  for (; b - p >= 3; ++p)
    if (p[0] == ']' && p[1] == ' ' && p[2] >= 'a' && p[2] <= 'o') candidate(a, p, b);
}

#if defined(__x86_64__)
// Both return where they stopped, less than 66 bytes before b.
const char* BinkdScanner::searchSse2(const char* a, const char* b) {
  const __m128i bracket = _mm_set1_epi8(']');
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i letterA = _mm_set1_epi8('a');
  const __m128i span = _mm_set1_epi8('o' - 'a');
  const auto hitsAt = [&](const char* at) {
    const auto load = [](const char* x) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
    };
    const __m128i letter = _mm_sub_epi8(load(at + 2), letterA);
    const __m128i hits = _mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi8(load(at), bracket), _mm_cmpeq_epi8(load(at + 1), blank)),
        _mm_cmpeq_epi8(_mm_min_epu8(letter, span), letter));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(hits));
  };
  const char* p = a;
  for (; b - p >= 34; p += 32) {
    for (std::uint32_t mask = hitsAt(p) | hitsAt(p + 16) << 16; mask != 0; mask &= mask - 1)
      candidate(a, p + __builtin_ctz(mask), b);
  }
  return p;
}

// Collects the places first and looks at them after, so that the vector loop
// makes no calls (each would cost a switch out of the wide registers).
__attribute__((target("avx2,bmi,popcnt"))) const char* BinkdScanner::searchAvx2(
    const char* a, const char* b) {
  const __m256i bracket = _mm256_set1_epi8(']');
  const __m256i letterA = _mm256_set1_epi8('a');
  const __m256i span = _mm256_set1_epi8('o' - 'a');
  // The blank between is left to candidate: nearly every bracket has one.
  const auto hitsAt = [&](const char* at) __attribute__((target("avx2"))) {
    const __m256i at0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i at2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2));
    const __m256i letter = _mm256_sub_epi8(at2, letterA);
    const __m256i hits = _mm256_and_si256(_mm256_cmpeq_epi8(at0, bracket),
                                          _mm256_cmpeq_epi8(_mm256_min_epu8(letter, span), letter));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(hits));
  };
  const char* p = a;
  while (b - p >= 66) {
    // The count stays in a register: kept in the member, each step would wait
    // on the store of the step before.
    const char** at = hits_.data();
    std::size_t n = 0;
    for (const char* stop = b - p > 8192 + 66 ? p + 8192 : b - 65; p < stop; p += 64) {
      // Two places are written whether found or not: a step of 64 bytes
      // finds none or one as a rule, and a branch on it would be
      // mispredicted every few steps.
      std::uint64_t mask = hitsAt(p) | std::uint64_t{hitsAt(p + 32)} << 32;
      const auto found = static_cast<std::size_t>(__builtin_popcountll(mask));
      at[n] = p + _tzcnt_u64(mask);
      mask = _blsr_u64(mask);
      at[n + 1] = p + _tzcnt_u64(mask);
      for (std::size_t i = 2; i < found; ++i) {
        mask = _blsr_u64(mask);
        at[n + i] = p + _tzcnt_u64(mask);
      }
      n += found;
    }
    for (std::size_t i = 0; i < n; ++i) candidate(a, at[i], b);
  }
  return p;
}
#endif

// Line by line until the first of binkd's shape, which gives the first date.
void BinkdScanner::firstLine(std::string_view text) {
  if (text.size() > kLogLineMax) text = text.substr(0, kLogLineMax);
  BinkdLine l;
  if (!parseBinkdLine(text, l)) return;
  seenLine_ = true;
  scan_.formatSeen = true;
  scan_.firstLogDate = std::string_view(l.date, 5);
  year_ = noteDate(l);
  handle(kindOf(l.message.data(), l.message.data() + l.message.size()), l);
}

// k is a "] " in [a, b); it starts a message when a number in brackets
// stands before it at the place binkd writes it, at the start of a line.
inline void BinkdScanner::candidate(const char* a, const char* k, const char* b) {
  if (k[1] != ' ' || k - a < 20) return;
  const std::size_t digits = digitsBefore(k);
  if (digits == 0 || k[-1 - static_cast<std::ptrdiff_t>(digits)] != '[') return;
  const char* s = k - digits - 19;
  if (s < a || (s != a && !isLineEnd(s[-1]))) return;
  BinkdLine l;
  const char* q = k - digits;
  if (digits <= kShortBinkdId && b - q >= 8 && std::endian::native == std::endian::little) {
    std::uint64_t w;
    std::memcpy(&w, q, 8);
    l.id = (w & ((std::uint64_t{1} << (8 * digits)) - 1)) | std::uint64_t{digits} << 56;
  } else {
    l.id = binkdIdKey(q, digits);
  }
  // Most of these lines belong to outgoing polls or to sessions that have
  // already presented themselves: with nothing open that they could change,
  // only an opening counts, and neither the message's kind (a branch that
  // goes any of five ways) nor the head need be taken apart.
  // No prefix holds a line end, so none is matched across one; the text may
  // run on into the next lines, and only the address stops at its line's end.
  const OpenSession* open = sessions_.find(l.id);
  if (open == nullptr && !startsWith(k + 2, b, "incoming session with ")) return;
  follow(s, k, b, l, open);
}

// s starts the line of the message at k + 2; open is the session its number
// has open, if any.
void BinkdScanner::follow(const char* s, const char* k, const char* b, BinkdLine& l,
                          const OpenSession* open) {
  const char* m = k + 2;
  Kind kind = Kind::kIncoming;
  if (open != nullptr) {
    kind = kindOf(m, b);
    if (kind == Kind::kOther || (kind == Kind::kAddress && open->hasCall)) return;
  }
  if (!parseBinkdHead(s, l)) return;
  const char* end = std::min(b, s + kLogLineMax);
  l.message = std::string_view(m, static_cast<std::size_t>(end - m));
  year_ = noteDate(l);
  handle(kind, l);
}

// The count of digits just before k, up to kMaxBinkdIdDigits; k - 20 or later
// is in the buffer.
std::size_t BinkdScanner::digitsBefore(const char* k) {
#if defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(k - 16));
  const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  const auto notDigit = static_cast<std::uint32_t>(
      ~_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d)) & 0xFFFF);
  if (notDigit != 0) return static_cast<std::size_t>(__builtin_clz(notDigit) - 16);
#endif
  std::size_t n = 0;
  while (n < kMaxBinkdIdDigits && k - n - 1 >= k - 20 && isDigit(k[-1 - static_cast<std::ptrdiff_t>(n)])) ++n;
  return n;
}

void BinkdScanner::handle(Kind kind, const BinkdLine& l) {
  switch (kind) {
    case Kind::kIncoming:
      openSession(l, true);
      break;
    case Kind::kOutgoing:
      // An outgoing session is never a call, so it is not held: all it does
      // is end an incoming session its number had open, and its address
      // lines then find no session to count for.
      sessions_.close(l.id);
      break;
    case Kind::kAddress:
      address(l, l.message.substr(6));
      break;
    case Kind::kDoneFrom:
      endIncoming(l);
      break;
    case Kind::kDoneOther:
      sessions_.close(l.id);
      break;
    case Kind::kOther:
      break;
  }
}

// The last line of binkd's shape in [a, b), looked for from the end.
void BinkdScanner::noteLastLine(const char* a, const char* b) {
  for (const char* e = b; e > a;) {
    while (e > a && isLineEnd(e[-1])) --e;
    if (e == a) return;
    const char* s = findLogLineStart(e, a);
    BinkdLine l;
    const std::string_view text(s, std::min<std::size_t>(static_cast<std::size_t>(e - s), kLogLineMax));
    if (parseBinkdLine(text, l)) {
      std::memcpy(lastDate_, l.date, 5);
      seenLast_ = true;
      (void)noteDate(l);
      return;
    }
    e = s;
  }
}

void BinkdScanner::openSession(const BinkdLine& l, bool incoming) {
  OpenSession& s = sessions_.open(l.id);
  s.incoming = incoming;
  std::memcpy(s.date, l.date, 5);
  std::memcpy(s.time, l.time, 6);
  s.year = static_cast<std::int16_t>(year_);
}

int BinkdScanner::noteDate(const BinkdLine& l) {
  const std::string_view t(l.time, 6);
  return scan_.dates.note(std::string_view(l.date, 5),
                          secondsOfTime(t.substr(0, 2), t.substr(2, 2), t.substr(4, 2)));
}

// The first address line of an incoming session makes its call: the remote's
// main address, without its domain.
void BinkdScanner::address(const BinkdLine& l, std::string_view rest) {
  OpenSession* s = sessions_.find(l.id);
  if (!s || !s->incoming || s->hasCall) return;
  std::size_t stop = 0;
  while (stop < rest.size() && rest[stop] != '@' && rest[stop] != ' ' && !isLineEnd(rest[stop]))
    ++stop;
  if (stop == 0) return;  // no address presented on this line
  s->hasCall = true;
  if (scan_.calls.size() >= kMaxTableEntries) {
    ++scan_.dropped;
    s->incoming = false;  // nothing to end
    return;
  }
  s->call = static_cast<std::uint32_t>(scan_.calls.size());
  CallRecord& r = scan_.calls.emplace_back();
  r.address = rest.substr(0, stop);
  r.date = std::string_view(s->date, 5);
  r.year = s->year;
  r.beginHour = std::string_view(s->time, 2);
  r.beginMinute = std::string_view(s->time + 2, 2);
  r.beginSecond = std::string_view(s->time + 4, 2);
}

void BinkdScanner::endIncoming(const BinkdLine& l) {
  OpenSession s;
  if (!sessions_.take(l.id, s) || !s.incoming || !s.hasCall) return;
  CallRecord& r = scan_.calls[s.call];
  r.endHour = std::string_view(l.time, 2);
  r.endMinute = std::string_view(l.time + 2, 2);
  r.endSecond = std::string_view(l.time + 4, 2);
}

void BinkdScanner::finish() {
  if (seenLast_) scan_.lastLogDate = std::string_view(lastDate_, 5);
}

}  // namespace

std::uint16_t scanBinkdLog(std::span<const Text> paths, std::size_t blockSize, LogScan& scan,
                           ReadAhead ahead) {
  LogBlocks blocks(blockSize);
  blocks.openLogs(paths, ahead);
  BinkdScanner scanner(scan);
  for (const char *a, *b; blocks.next(a, b);) {
    scanner.region(a, b);
    scanner.noteLastLine(a, b);
  }
  (void)blocks.close();  // read only: nothing to lose
  scanner.finish();
  if (blocks.error() != 0) scan.failedLog = blocks.currentPath();
  return blocks.error();
}

bool looksLikeBinkdLog(std::span<const Text> paths) {
  // One block is read: ahead would read more for nothing.
  LogBlocks blocks(64 * 1024);
  blocks.openLogs(paths, ReadAhead::kInline);
  int lines = 0, binkd = 0;
  const char *a, *b;
  if (blocks.next(a, b)) {
    for (const char* s = a; s < b && lines < 100;) {
      const char* e = findLogLineEnd(s, b);
      if (e > s) {
        ++lines;
        BinkdLine l;
        const std::string_view line(s, std::min<std::size_t>(static_cast<std::size_t>(e - s),
                                                             kLogLineMax));
        if (parseBinkdLine(line, l)) ++binkd;
      }
      s = e + 1;
    }
  }
  (void)blocks.close();  // read only: nothing to lose
  return binkd > 0 && 2 * binkd >= lines;
}

}  // namespace zeltrak

#include "log_blocks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "../support/platform.h"

namespace zeltrak {
namespace {

bool isLineEnd(char c) {
  return c == '\r' || c == '\n';
}

// Waits until count reaches want. A buffer takes the other thread some tens
// of microseconds, less than a sleep and a wake-up cost a virtual machine, so
// the wait spins that long first (on two processors or more: see openLogs).
void waitUntil(const std::atomic<std::uint64_t>& count, std::uint64_t want) {
#if defined(__SSE2__)
  for (int i = 0; i < 1000; ++i) {
    if (count.load(std::memory_order_acquire) >= want) return;
    _mm_pause();
  }
#endif
  for (std::uint64_t now; (now = count.load(std::memory_order_acquire)) < want;)
    count.wait(now, std::memory_order_acquire);
}

void advance(std::atomic<std::uint64_t>& count, std::uint64_t to) {
  count.store(to, std::memory_order_release);
  count.notify_one();
}

}  // namespace

// The ring: buffers handed to the scanner in turn. The thread has cut the
// first `cut` of them, the scanner has given back the first `freed`; the
// thread cuts buffer k once buffer k - size is given back, so it never writes
// the one the scanner holds.
struct LogBlocks::Ahead {
  struct Buffer {
    std::unique_ptr<char[]> bytes;
    Stretch stretch;
  };
  std::vector<Buffer> ring;
  std::atomic<std::uint64_t> cut{0}, freed{0};
  std::atomic<bool> stop{false};
  std::thread thread;
  bool holding = false;  // the scanner has ring[taken - 1], from the last next()
  std::uint64_t taken = 0;
};

LogBlocks::LogBlocks(std::size_t blockSize) : capacity_(std::max(blockSize, kLogLineMax + 1)) {}

LogBlocks::~LogBlocks() {
  stopReadAhead();
}

void LogBlocks::reset() {
  stopReadAhead();
  carry_ = nullptr;
  start_ = end_ = 0;
  eof_ = dropping_ = false;
  readError_ = 0;
  ended_ = cutLine_ = false;
  error_ = 0;
  linePos_ = lineEnd_ = nullptr;
  skipLf_ = skipLineEnd_ = false;
}

bool LogBlocks::open(const Text& path) {
  reset();
  input_.start(std::span<const Text>(&path, 1), false);
  open_ = input_.openNext() == 0;
  return open_;
}

void LogBlocks::openLogs(std::span<const Text> paths, ReadAhead ahead) {
  reset();
  input_.start(paths, true);
  open_ = true;
  // The first log opens here, as the log test before the scan opened it, and
  // its first block is read here, as the first read of the cutting would.
  std::uint16_t code = input_.openNext();
  if (code == 0) code = input_.readFirstBlock(capacity_);
  if (code != 0) {
    readError_ = code;
    eof_ = true;
    return;
  }
  // On one processor a thread would only take turns with the scan. zlib's
  // inflate runs slower on a thread of its own by more than the scan of what
  // it gives costs, so a gzipped log is read in line.
  if (ahead == ReadAhead::kInline || platform().processors() < 2 || input_.gzipped()) return;
  if (ahead == ReadAhead::kWhenLarge) {
    std::int64_t bytes = 0;
    for (const Text& path : paths) bytes += std::max<std::int32_t>(fileSizeByName(path), 0);
    if (bytes < kReadAheadFrom) return;
  }
  auto a = std::make_unique<Ahead>();
  a->ring.resize(kAheadBuffers);
  for (Ahead::Buffer& b : a->ring) b.bytes = std::make_unique_for_overwrite<char[]>(capacity_ + 1);
  ahead_ = std::move(a);
  try {
    ahead_->thread = std::thread([this] { readAhead(); });
  } catch (const std::system_error&) {
    ahead_.reset();  // no thread to be had (the user's limit of processes): read in line
  }
}

void LogBlocks::readAhead() {
  Ahead& a = *ahead_;
  // A new thread may start on the processor of the one that made it and
  // share it with that one for the whole scan; waking from a sleep, it is put
  // on an idle one.
  std::this_thread::sleep_for(std::chrono::microseconds(50));
  const std::uint64_t size = a.ring.size();
  for (std::uint64_t k = 0;; ++k) {
    if (k >= size) waitUntil(a.freed, k - size + 1);
    if (a.stop.load(std::memory_order_acquire)) return;
    Ahead::Buffer& b = a.ring[k % size];
    b.stretch = cut(b.bytes.get());
    advance(a.cut, k + 1);
    if (b.stretch.a == nullptr) return;  // the end, or a failed read
  }
}

void LogBlocks::stopReadAhead() {
  if (!ahead_) return;
  Ahead& a = *ahead_;
  a.stop.store(true, std::memory_order_release);
  advance(a.freed, UINT64_MAX);  // a thread waiting for a buffer wakes to stop
  if (a.thread.joinable()) a.thread.join();
  ahead_.reset();
}

bool LogBlocks::close() {
  stopReadAhead();
  open_ = false;
  return input_.close();
}

bool LogBlocks::next(const char*& a, const char*& b) {
  if (!open_ || ended_) return false;
  Stretch s;
  if (ahead_) {
    Ahead& r = *ahead_;
    if (r.holding) advance(r.freed, r.taken);
    waitUntil(r.cut, r.taken + 1);
    s = r.ring[r.taken++ % r.ring.size()].stretch;
    r.holding = true;
  } else {
    if (!inline_) inline_ = std::make_unique_for_overwrite<char[]>(capacity_ + 1);
    s = cut(inline_.get());
  }
  if (s.a == nullptr) {
    ended_ = true;
    error_ = readError_;  // the thread set it before it handed over the end
    return false;
  }
  a = s.a;
  b = s.b;
  cutLine_ = s.cutLine;
  return true;
}

LogBlocks::Stretch LogBlocks::cut(char* into) {
  for (;;) {
    fill(into);
    if (readError_ != 0) return Stretch{};
    if (start_ == end_) {
      if (eof_) return Stretch{};
      continue;
    }
    char* buf = into;
    const std::size_t last =
        static_cast<std::size_t>(findLogLineStart(buf + end_, buf + start_) - buf);
    if (last > start_) {
      const Stretch s{buf + start_, buf + last, false};
      start_ = last;
      return s;
    }
    if (start_ == 0 && end_ >= capacity_) {
      // One line fills the whole buffer: only its first characters count,
      // and the rest of it is dropped as it is read.
      buf[kLogLineMax] = '\n';
      dropping_ = true;
      start_ = end_;
      return Stretch{buf, buf + kLogLineMax + 1, true};
    }
    if (eof_) return Stretch{};  // cannot happen: the last line is given a line end
  }
}

bool LogBlocks::nextLine(std::string_view& line) {
  for (;;) {
    if (linePos_ == lineEnd_) {
      const char* a;
      const char* b;
      if (!next(a, b)) return false;
      linePos_ = a;
      lineEnd_ = b;
    }
    const char* s = linePos_;
    const char* e = findLogLineEnd(s, lineEnd_);  // a stretch ends in a line end
    linePos_ = e + 1;
    if (skipLineEnd_ || (skipLf_ && *e == '\n')) {
      // The rest of a CR LF, or the line end of a line cut to its first
      // characters: no line of its own.
      const bool cutLineEnd = skipLineEnd_;
      skipLineEnd_ = skipLf_ = false;
      if (s == e) {
        skipLf_ = cutLineEnd && *e == '\r';
        continue;
      }
    }
    skipLf_ = *e == '\r';
    skipLineEnd_ = cutLine_;
    line = std::string_view(s, std::min<std::size_t>(static_cast<std::size_t>(e - s), kLogLineMax));
    return true;
  }
}

// Moves the unfinished last line to the front of into and reads once more
// behind it.
void LogBlocks::fill(char* into) {
  if (eof_) return;
  char* buf = into;
  if (carry_ != nullptr) std::memmove(buf, carry_ + start_, end_ - start_);
  carry_ = into;
  end_ -= start_;
  start_ = 0;
  const std::size_t from = end_;
  std::size_t got = 0;
  if (const std::uint16_t code = input_.read(buf + end_, capacity_ - end_, got); code != 0) {
    readError_ = code;
    eof_ = true;
    return;
  }
  if (got == 0) {
    eof_ = true;
  } else {
    end_ += got;
  }
  if (dropping_) {
    std::size_t p = from;
    while (p < end_ && !isLineEnd(buf[p])) ++p;
    if (p < end_ || eof_) dropping_ = false;
    start_ = p;
    if (start_ == end_) end_ = start_ = 0;
  }
  // The last line of the file needs no line end of its own.
  if (eof_ && end_ > start_ && !isLineEnd(buf[end_ - 1])) buf[end_++] = '\n';
}

}  // namespace zeltrak

#include "log_blocks.h"

#include <algorithm>
#include <cstring>

namespace zeltrak {
namespace {

bool isLineEnd(char c) {
  return c == '\r' || c == '\n';
}

}  // namespace

LogBlocks::LogBlocks(std::size_t blockSize)
    : capacity_(std::max(blockSize, kLogLineMax + 1)), buf_(capacity_ + 1) {}

bool LogBlocks::open(const Text& path) {
  start_ = end_ = 0;
  eof_ = dropping_ = false;
  error_ = 0;
  linePos_ = lineEnd_ = nullptr;
  skipLf_ = skipLineEnd_ = false;
  input_.start(std::span<const Text>(&path, 1), false);
  open_ = input_.openNext() == 0;
  return open_;
}

void LogBlocks::openLogs(std::span<const Text> paths) {
  start_ = end_ = 0;
  eof_ = dropping_ = false;
  error_ = 0;
  linePos_ = lineEnd_ = nullptr;
  skipLf_ = skipLineEnd_ = false;
  input_.start(paths, true);
  open_ = true;
}

bool LogBlocks::close() {
  open_ = false;
  return input_.close();
}

bool LogBlocks::next(const char*& a, const char*& b) {
  if (!open_) return false;
  for (;;) {
    fill();
    if (error_ != 0) return false;
    if (start_ == end_) {
      if (eof_) return false;
      continue;
    }
    std::size_t last = end_;
    while (last > start_ && !isLineEnd(buf_[last - 1])) --last;
    if (last > start_) {
      a = buf_.data() + start_;
      b = buf_.data() + last;
      start_ = last;
      return true;
    }
    if (start_ == 0 && end_ >= capacity_) {
      // One line fills the whole buffer: only its first characters count.
      std::memcpy(longLine_, buf_.data(), kLogLineMax);
      longLine_[kLogLineMax] = '\n';
      dropping_ = true;
      start_ = end_;
      a = longLine_;
      b = longLine_ + kLogLineMax + 1;
      return true;
    }
    if (eof_) return false;  // cannot happen: the last line is given a line end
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
    skipLineEnd_ = s == longLine_ && dropping_;
    line = std::string_view(s, std::min<std::size_t>(static_cast<std::size_t>(e - s), kLogLineMax));
    return true;
  }
}

// Moves the unfinished last line to the front and reads once more behind it.
void LogBlocks::fill() {
  if (eof_) return;
  std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
  end_ -= start_;
  start_ = 0;
  const std::size_t from = end_;
  std::size_t got = 0;
  if (const std::uint16_t code = input_.read(buf_.data() + end_, capacity_ - end_, got);
      code != 0) {
    error_ = code;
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
    while (p < end_ && !isLineEnd(buf_[p])) ++p;
    if (p < end_ || eof_) dropping_ = false;
    start_ = p;
    if (start_ == end_) end_ = start_ = 0;
  }
  // The last line of the file needs no line end of its own.
  if (eof_ && end_ > start_ && !isLineEnd(buf_[end_ - 1])) buf_[end_++] = '\n';
}

}  // namespace zeltrak

#include "log_input.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace zeltrak {
namespace {

constexpr std::size_t kInputBlock = 64 * 1024;
constexpr char kCtrlZ = 0x1A;

bool isLineEnd(char c) {
  return c == '\r' || c == '\n';
}

}  // namespace

struct LogInput::Inflater {
  z_stream z{};
  bool ready = false;
  bool memberEnded = false;
  ~Inflater() {
    if (ready) inflateEnd(&z);
  }
};

LogInput::LogInput() : in_(kInputBlock) {}
LogInput::~LogInput() = default;

void LogInput::start(std::span<const Text> paths, bool gzip) {
  (void)close();
  paths_.assign(paths.begin(), paths.end());
  next_ = 0;
  gzip_ = gzip;
  pendingError_ = 0;
}

bool LogInput::close() {
  lineEndDue_ = false;
  return !file_.isOpen() || closeFile(file_);
}

void LogInput::endFile() {
  (void)close();  // read only: nothing to lose
}

const Text& LogInput::currentPath() const {
  static const Text kNone;
  return next_ == 0 ? kNone : paths_[next_ - 1];
}

std::uint16_t LogInput::openNext() {
  (void)close();
  if (next_ >= paths_.size()) return 0;
  const Text& path = paths_[next_++];
  if (!assignFile(file_, path) || !openFile(file_, 1, OpenKind::kReadOnly))
    return lastFileErrorOr(dos::kReadFault);
  inPos_ = inLen_ = 0;
  fileEof_ = false;
  textBytes_ = 0;
  lastByte_ = 0;
  lineEndDue_ = false;
  inGzip_ = false;
  sniffed_ = false;
  return 0;
}

// The file's first block, read as the caller asked (so that a plain log is
// read in the same blocks either way), tells whether it is gzipped.
std::uint16_t LogInput::sniff(std::size_t n) {
  sniffed_ = true;
  if (const std::uint16_t code = refill(std::max<std::size_t>(n, 2)); code != 0) return code;
  inGzip_ = gzip_ && inLen_ >= 2 && static_cast<unsigned char>(in_[0]) == 0x1F &&
            static_cast<unsigned char>(in_[1]) == 0x8B;
  if (!inGzip_) return 0;
  if (!inflater_) inflater_ = std::make_unique<Inflater>();
  Inflater& f = *inflater_;
  // Window bits 15 + 16: the gzip wrapper alone, its CRC and length checked.
  const int r = f.ready ? inflateReset(&f.z) : inflateInit2(&f.z, 15 + 16);
  if (r != Z_OK) return dos::kReadFault;
  f.ready = true;
  f.memberEnded = false;
  f.z.next_in = nullptr;
  f.z.avail_in = 0;
  return 0;
}

std::uint16_t LogInput::readFirstBlock(std::size_t n) {
  if (!file_.isOpen() || sniffed_) return 0;
  return sniff(n);
}

// Reads the next block of the open file, of up to n bytes, into the input buffer.
std::uint16_t LogInput::refill(std::size_t n) {
  inPos_ = inLen_ = 0;
  std::size_t got = 0;
  if (!readRecords(file_, in_.data(), std::min(n, in_.size()), got))
    return lastFileErrorOr(dos::kReadFault);
  inLen_ = got;
  if (got == 0) fileEof_ = true;
  return 0;
}

std::uint16_t LogInput::plainSome(char* out, std::size_t n, std::size_t& got, bool& end) {
  got = 0;
  if (inPos_ < inLen_) {
    got = std::min(n, inLen_ - inPos_);
    std::memcpy(out, in_.data() + inPos_, got);
    inPos_ += got;
    return 0;
  }
  if (fileEof_) {
    end = true;
    return 0;
  }
  // Past the first block the file is read straight into the caller's buffer.
  if (!readRecords(file_, out, n, got)) return lastFileErrorOr(dos::kReadFault);
  if (got == 0) {
    fileEof_ = true;
    end = true;
  }
  return 0;
}

std::uint16_t LogInput::inflateSome(char* out, std::size_t n, std::size_t& got, bool& end) {
  Inflater& f = *inflater_;
  f.z.next_out = reinterpret_cast<Bytef*>(out);
  f.z.avail_out = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
  const uInt asked = f.z.avail_out;
  while (f.z.avail_out > 0) {
    if (f.z.avail_in == 0) {
      if (inPos_ == inLen_ && !fileEof_) {
        if (const std::uint16_t code = refill(in_.size()); code != 0) return code;
      }
      f.z.next_in = reinterpret_cast<Bytef*>(in_.data() + inPos_);
      f.z.avail_in = static_cast<uInt>(inLen_ - inPos_);
      inPos_ = inLen_;
    }
    if (f.z.avail_in == 0 && fileEof_) {
      if (!f.memberEnded) return dos::kReadFault;  // cut short
      end = true;
      break;
    }
    if (f.memberEnded) {
      // More bytes after a member: the next member.
      if (inflateReset(&f.z) != Z_OK) return dos::kReadFault;
      f.memberEnded = false;
    }
    const int r = inflate(&f.z, Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      f.memberEnded = true;
    } else if (r == Z_BUF_ERROR && f.z.avail_in == 0) {
      continue;  // wants more input
    } else if (r != Z_OK) {
      return dos::kReadFault;  // corrupt: a bad header, data or check
    }
  }
  got = asked - f.z.avail_out;
  return 0;
}

std::uint16_t LogInput::read(char* buf, std::size_t n, std::size_t& got) {
  got = 0;
  if (pendingError_ != 0) {
    const std::uint16_t code = pendingError_;
    pendingError_ = 0;
    return code;
  }
  // A failure after some bytes: those first, the failure at the next read.
  const auto failed = [&](std::uint16_t code) {
    endFile();
    if (got == 0) return code;
    pendingError_ = code;
    return std::uint16_t{0};
  };
  while (got < n) {
    if (!file_.isOpen()) {
      if (next_ >= paths_.size()) return 0;
      if (const std::uint16_t code = openNext(); code != 0) return failed(code);
    }
    if (!sniffed_) {
      if (const std::uint16_t code = sniff(n - got); code != 0) return failed(code);
    }
    if (lineEndDue_) {
      buf[got++] = '\n';
      endFile();
      continue;
    }
    std::size_t k = 0;
    bool end = false;
    const std::uint16_t code =
        inGzip_ ? inflateSome(buf + got, n - got, k, end) : plainSome(buf + got, n - got, k, end);
    if (code != 0) return failed(code);
    if (k > 0) {
      if (const void* z = std::memchr(buf + got, kCtrlZ, k)) {
        k = static_cast<std::size_t>(static_cast<const char*>(z) - (buf + got));
        end = true;
      }
    }
    if (k > 0) {
      textBytes_ += k;
      lastByte_ = buf[got + k - 1];
      got += k;
    }
    if (end) {
      if (textBytes_ > 0 && !isLineEnd(lastByte_)) {
        lineEndDue_ = true;
      } else {
        endFile();
      }
    }
  }
  return 0;
}

}  // namespace zeltrak

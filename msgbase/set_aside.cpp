#include "set_aside.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace zeltrak {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr int kMaxNameTries = 1000;

std::string stampOf(const LocalClock& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02d", t.year % 10000, t.month % 100,
                t.day % 100, t.hour % 100, t.minute % 100, t.second % 100);
  return buf;
}

std::string baseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::vector<ByteRange> joinRanges(std::vector<ByteRange> ranges, std::int64_t gap) {
  ranges.erase(std::remove_if(ranges.begin(), ranges.end(),
                              [](const ByteRange& r) { return r.to <= r.from; }),
               ranges.end());
  std::sort(ranges.begin(), ranges.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.from < b.from; });
  std::vector<ByteRange> out;
  for (const ByteRange& r : ranges) {
    if (!out.empty() && r.from - out.back().to <= gap) {
      out.back().to = std::max(out.back().to, r.to);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

SetAside::SetAside() : SetAside(platform().localNow()) {}

SetAside::SetAside(const LocalClock& when) : stamp_(stampOf(when)) {}

bool SetAside::keep(DosFile& file, const std::vector<ByteRange>& ranges) {
  for (const ByteRange& r : joinRanges(ranges, kJoinGap)) {
    if (!keep(file, r.from, r.to)) return false;
  }
  return true;
}

bool SetAside::keep(DosFile& file, std::int64_t from, std::int64_t to) {
  code_ = 0;
  std::int64_t size = 0;
  if (!file.isOpen() || platform().size(file.descriptor(), size) != dos::kOk) {
    code_ = dos::kFileNotOpen;
    return false;
  }
  from = std::max<std::int64_t>(from, 0);
  to = std::min(to, size);
  if (from >= to) return true;

  const std::string& source = file.path();
  const std::string at = from > 0 ? "." + std::to_string(from) : std::string();
  DosFile copy;
  std::string name;
  for (int n = 1;; ++n) {
    if (n > kMaxNameTries) {
      code_ = dos::kFileExists;
      return false;
    }
    name = source + "." + stamp_ + (n > 1 ? "-" + std::to_string(n) : std::string()) + at + ".lost";
    if (name.size() > Text::kMax) {
      code_ = dos::kPathNotFound;  // cut short, the name would be another file's
      return false;
    }
    if (!assignFile(copy, Text(name))) {
      code_ = lastFileErrorOr(dos::kGeneralFailure);
      return false;
    }
    if (createNewFile(copy, 1)) break;
    if (lastFileError != dos::kFileExists) {
      code_ = lastFileError;
      return false;
    }
  }
  const bool made = copyInto(file, copy, from, to) && commitFile(copy);
  const std::uint16_t failed = made ? dos::kOk : lastFileErrorOr(dos::kWriteFault);
  const bool closed = closeFile(copy);
  if (!made || !closed || !commitDirectory(Text(directoryOf(name)))) {
    code_ = failed != dos::kOk ? failed : lastFileErrorOr(dos::kWriteFault);
    (void)eraseFile(Text(name));  // half a copy would be taken for the whole
    return false;
  }
  copies_.push_back(name);
  lines_.push_back(std::to_string(to - from) + " bytes of " + baseName(source) + " from " +
                   std::to_string(from) + " on set aside in " + name);
  return true;
}

bool SetAside::copyInto(DosFile& from, DosFile& to, std::int64_t at, std::int64_t end) {
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(kChunk), end - at)));
  while (at < end) {
    const auto n = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(buf.size()), end - at));
    std::size_t got = 0;
    if (!readBytesAt(from, at, buf.data(), n, got)) return false;
    if (got != n) {
      lastFileError = dos::kReadFault;  // the file shrank under the repair's lock
      return false;
    }
    if (!writeRecords(to, buf.data(), n)) return false;
    at += static_cast<std::int64_t>(n);
  }
  return true;
}

}  // namespace zeltrak

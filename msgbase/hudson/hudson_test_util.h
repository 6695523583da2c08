// Test helpers: a fresh directory per test, raw views of the base files, a
// small base written byte by byte, and a platform that fails on demand.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "../../support/le.h"
#include "../../support/platform.h"
#include "hudson.h"

namespace zeltrak::hudson_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> serial{0};
    path_ = fs::temp_directory_path() /
            ("zeltrak-hudson-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  // The location a factory hands over: three digits of board, then the directory.
  Text area(int board) const {
    char digits[12];
    std::snprintf(digits, sizeof digits, "%03d", board);
    return Text(std::string(digits) + path_.string() + "/");
  }

 private:
  fs::path path_;
};

inline Bytes fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void putFileBytes(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline void patchFile(const fs::path& p, std::size_t at, const Bytes& bytes) {
  Bytes b = fileBytes(p);
  if (b.size() < at + bytes.size()) b.resize(at + bytes.size(), 0);
  for (std::size_t i = 0; i < bytes.size(); ++i) b[at + i] = bytes[i];
  putFileBytes(p, b);
}

inline std::uintmax_t sizeOf(const fs::path& p) {
  std::error_code ec;
  const auto n = fs::file_size(p, ec);
  return ec ? 0 : n;
}

inline HudsonInfo infoOnDisk(const TempDir& dir) {
  const Bytes b = fileBytes(dir / "msginfo.bbs");
  EXPECT_EQ(b.size(), kHudsonInfoSize);
  if (b.size() < kHudsonInfoSize) return {};
  return decodeHudsonInfo(b.data());
}

inline HudsonHeader headerOnDisk(const TempDir& dir, std::size_t record) {
  const Bytes b = fileBytes(dir / "msghdr.bbs");
  EXPECT_GE(b.size(), (record + 1) * kHudsonHeaderSize);
  if (b.size() < (record + 1) * kHudsonHeaderSize) return {};
  return decodeHudsonHeader(&b[record * kHudsonHeaderSize]);
}

inline HudsonIndexEntry indexOnDisk(const TempDir& dir, std::size_t record) {
  const Bytes b = fileBytes(dir / "msgidx.bbs");
  EXPECT_GE(b.size(), (record + 1) * kHudsonIndexSize);
  if (b.size() < (record + 1) * kHudsonIndexSize) return {};
  return decodeHudsonIndexEntry(&b[record * kHudsonIndexSize]);
}

inline Text recipientOnDisk(const TempDir& dir, std::size_t record) {
  const Bytes b = fileBytes(dir / "msgtoidx.bbs");
  EXPECT_GE(b.size(), (record + 1) * kHudsonRecipientSize);
  if (b.size() < (record + 1) * kHudsonRecipientSize) return {};
  return decodeHudsonRecipient(&b[record * kHudsonRecipientSize]);
}

inline std::vector<std::uint16_t> exportList(const fs::path& p) {
  const Bytes b = fileBytes(p);
  std::vector<std::uint16_t> words;
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) words.push_back(getLe16(&b[i]));
  return words;
}

// A base written directly, as another program would leave it: one index entry
// per message, blank headers and recipients, no text.
inline void writeRawBase(const TempDir& dir, const std::vector<HudsonIndexEntry>& entries,
                         const HudsonInfo& info) {
  Bytes infoBytes(kHudsonInfoSize);
  encodeHudsonInfo(info, infoBytes.data());
  putFileBytes(dir / "msginfo.bbs", infoBytes);
  Bytes idx(entries.size() * kHudsonIndexSize);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    encodeHudsonIndexEntry(entries[i], &idx[i * kHudsonIndexSize]);
  }
  putFileBytes(dir / "msgidx.bbs", idx);
  putFileBytes(dir / "msghdr.bbs", Bytes(entries.size() * kHudsonHeaderSize));
  putFileBytes(dir / "msgtoidx.bbs", Bytes(entries.size() * kHudsonRecipientSize));
  putFileBytes(dir / "msgtxt.bbs", {});
}

// Forwards to the real system, but: pauses between lock tries are counted and
// skipped, fsync can be skipped, and writes to a file whose path contains a
// chosen text fail with 101.
class TestPlatform : public PlatformWrapper {
 public:
  TestPlatform() : PlatformWrapper(posixPlatform()) {}

  std::uint16_t open(const std::string& p, OpenKind k, int& fd) override {
    const std::uint16_t code = PlatformWrapper::open(p, k, fd);
    if (code == 0) paths_[fd] = p;
    return code;
  }
  std::uint16_t close(int fd) override {
    paths_.erase(fd);
    return PlatformWrapper::close(fd);
  }
  std::uint16_t writeAt(int fd, std::int64_t pos, const void* b, std::size_t n) override {
    if (!failWritesTo.empty() && paths_[fd].find(failWritesTo) != std::string::npos) {
      return dos::kWriteFault;
    }
    return PlatformWrapper::writeAt(fd, pos, b, n);
  }
  std::uint16_t sync(int fd) override {
    ++syncs;
    return realSync ? PlatformWrapper::sync(fd) : dos::kOk;
  }
  void sleepMs(std::int32_t ms) override {
    ++sleeps;
    if (onSleep) onSleep();
    if (realSleepMs > 0) PlatformWrapper::sleepMs(std::min(ms, realSleepMs));
  }

  std::string failWritesTo;
  bool realSync = true;
  std::int32_t realSleepMs = 0;
  std::function<void()> onSleep;  // runs in every pause, as "meanwhile, elsewhere"
  int sleeps = 0;
  int syncs = 0;

 private:
  std::map<int, std::string> paths_;
};

}  // namespace zeltrak::hudson_test

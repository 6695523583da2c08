// Test helpers: a fresh directory per test, raw views of the three files and a
// checker that walks both chains of a base the way a tosser would.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "../../support/le.h"
#include "squish.h"

namespace zeltrak::squish_test {

inline std::filesystem::path freshDir() {
  static std::atomic<int> serial{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("zeltrak-squish-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline std::vector<std::uint8_t> fileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void putFileBytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Overwrites bytes of a file in place.
inline void patchFile(const std::filesystem::path& p, std::size_t at,
                      const std::vector<std::uint8_t>& bytes) {
  auto b = fileBytes(p);
  if (b.size() < at + bytes.size()) b.resize(at + bytes.size(), 0);
  for (std::size_t i = 0; i < bytes.size(); ++i) b[at + i] = bytes[i];
  putFileBytes(p, b);
}

inline std::vector<std::uint8_t> le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

// What a tosser sees when it reads the files directly.
struct DiskView {
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> index;
  SquishBaseHeader header;
  std::vector<SquishIndexEntry> entries;

  static DiskView load(const std::filesystem::path& stem) {
    DiskView v;
    v.data = fileBytes(stem.string() + ".sqd");
    v.index = fileBytes(stem.string() + ".sqi");
    if (v.data.size() >= kSquishBaseHeaderSize) v.header = decodeBaseHeader(v.data.data());
    for (std::size_t k = 0; k + kSquishIndexEntrySize <= v.index.size();
         k += kSquishIndexEntrySize) {
      v.entries.push_back(decodeIndexEntry(v.index.data() + k));
    }
    return v;
  }
  bool hasFrame(std::int64_t off) const {
    return off >= 256 && off + 28 <= static_cast<std::int64_t>(data.size());
  }
  SquishFrameHeader frame(std::int64_t off) const {
    if (!hasFrame(off)) return {};
    return decodeFrameHeader(data.data() + off);
  }
  SquishMessageHeader msg(std::int64_t off) const {
    if (off + 28 + 238 > static_cast<std::int64_t>(data.size())) return {};
    return decodeMsgHeader(data.data() + off + 28);
  }
  std::string text(std::int64_t off) const {
    SquishFrameHeader f = frame(off);
    std::string s;
    for (std::int64_t i = 0; i < f.messageLength - 238; ++i) {
      s.push_back(static_cast<char>(data.at(off + 28 + 238 + i)));
    }
    return s;
  }

  // Walks a chain from first to last and back; fails the test on a broken link.
  std::vector<std::int32_t> chain(std::int32_t first, std::int32_t last, std::uint16_t type) const {
    std::vector<std::int32_t> fwd;
    std::set<std::int32_t> seen;
    std::int32_t prev = 0;
    for (std::int32_t p = first; p != 0;) {
      EXPECT_TRUE(hasFrame(p)) << "link to " << p;
      if (!hasFrame(p) || !seen.insert(p).second) return fwd;
      SquishFrameHeader f = frame(p);
      EXPECT_EQ(f.frameId, kSquishFrameId) << "at " << p;
      EXPECT_EQ(f.frameType, type) << "at " << p;
      EXPECT_EQ(f.prevFrame, prev) << "at " << p;
      fwd.push_back(p);
      prev = p;
      p = f.nextFrame;
    }
    EXPECT_EQ(prev, last);
    std::vector<std::int32_t> back;
    for (std::int32_t p = last; p != 0 && back.size() <= fwd.size();) {
      back.push_back(p);
      p = frame(p).prevFrame;
    }
    EXPECT_EQ(std::vector<std::int32_t>(back.rbegin(), back.rend()), fwd);
    return fwd;
  }
  std::vector<std::int32_t> messageChain() const {
    return chain(header.firstFrame, header.lastFrame, kSquishFrameMessage);
  }
  std::vector<std::int32_t> freeChain() const {
    return chain(header.firstFreeFrame, header.lastFreeFrame, kSquishFrameFree);
  }

  // Every frame laid end to end from the base header up to endOfData.
  std::vector<std::int32_t> allFrames() const {
    std::vector<std::int32_t> out;
    std::int64_t p = header.headerLength > 256 ? header.headerLength : 256;
    while (p < header.endOfData && hasFrame(p)) {
      out.push_back(static_cast<std::int32_t>(p));
      p += 28 + frame(p).frameLength;
    }
    EXPECT_EQ(p, header.endOfData);
    return out;
  }

  // The base as a whole: chains intact, index in chain order, no frame lost or
  // on both chains, and counts that agree.
  void expectConsistent() const {
    auto msgs = messageChain();
    auto frees = freeChain();
    EXPECT_EQ(header.messageCount, static_cast<std::int32_t>(msgs.size()));
    EXPECT_EQ(entries.size(), msgs.size());
    for (std::size_t k = 0; k < entries.size() && k < msgs.size(); ++k) {
      EXPECT_EQ(entries[k].frameOffset, msgs[k]) << "index entry " << k + 1;
    }
    std::set<std::int32_t> onChains(msgs.begin(), msgs.end());
    for (auto f : frees) EXPECT_TRUE(onChains.insert(f).second) << "frame on both chains: " << f;
    auto all = allFrames();
    EXPECT_EQ(std::set<std::int32_t>(all.begin(), all.end()), onChains) << "frames lost";
  }
};

}  // namespace zeltrak::squish_test

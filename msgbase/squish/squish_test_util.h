// Test helpers: a fresh directory per test, raw views of the three files and a
// checker that walks both chains of a base the way a tosser would.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../../support/le.h"
#include "../../support/platform.h"
#include "squish.h"
#include "testing/fault_platform.h"
#include "testing/temp_dir.h"

namespace zeltrak::squish_test {

namespace fs = std::filesystem;

// The shared file helpers.
using testing::patchBytes;
using testing::readBytes;
using testing::writeBytes;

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
    v.data = readBytes(stem.string() + ".sqd");
    v.index = readBytes(stem.string() + ".sqi");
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
      s.push_back(static_cast<char>(data.at(static_cast<std::size_t>(off + 28 + 238 + i))));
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

// The shared fault platform, never really sleeping between lock tries.
class FaultPlatform : public testing::FaultPlatform {
 public:
  FaultPlatform() { capSleeps(0); }
  // Writes (or reads) at a data-file position, of a length, chosen by a test.
  using Where = std::function<bool(std::int64_t pos, std::size_t n)>;
  void failWritesAt(Where where, std::uint16_t code = dos::kWriteFault,
                    int times = testing::kAlways, const std::string& suffix = "") {
    failWrites({.match =
                    [where, suffix](const std::string& path, std::int64_t pos, std::size_t n) {
                      return path.ends_with(suffix) && where(pos, n);
                    },
                .code = code,
                .times = times});
  }
  void failReadsAt(Where where) {
    failReads({.match = [where](const std::string&, std::int64_t pos, std::size_t n) {
      return where(pos, n);
    }});
  }
  void holdLock(bool held) { refuseLocks(held ? testing::kAlways : 0); }
  void refuseReleases() { refuseUnlocks(testing::kAlways, dos::kLockViolation); }
};

inline void writeRaw(SquishMessageBase& b, const std::string& s) {
  for (char c : s) b.writeChar(c);
}

class SquishTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    stem_ = dir_ / "area";
  }

  std::unique_ptr<SquishMessageBase> makeBase(std::uint16_t maxMsgs = 0) {
    auto b = std::make_unique<SquishMessageBase>();
    b->setAreaPath(Text(stem_.string()));
    EXPECT_EQ(b->create(maxMsgs, 0), 0);
    EXPECT_EQ(b->open(), 0);
    return b;
  }
  std::unique_ptr<SquishMessageBase> openBase() {
    auto b = std::make_unique<SquishMessageBase>();
    b->setAreaPath(Text(stem_.string()));
    EXPECT_EQ(b->open(), 0);
    return b;
  }
  // A message whose text is `text` (the stored text adds one NUL).
  static MsgBaseStatus save(SquishMessageBase& b, const std::string& to, const std::string& text,
                            bool received = false) {
    b.startNewMessage();
    b.setFromName("Ann Sender");
    b.setToName(Text(to));
    b.setSubject("Subject");
    b.setDateText("07-05-96");
    b.setTimeText("09:04:06");
    b.setLocal(true);
    b.setReceived(received);
    writeRaw(b, text);
    return b.saveMessage();
  }
  // A message whose frame is exactly `frameLength` bytes when it is new.
  static MsgBaseStatus saveSized(SquishMessageBase& b, std::int32_t frameLength) {
    return save(b, "Bob", std::string(static_cast<std::size_t>(frameLength - 238 - 1), 'x'));
  }
  DiskView disk() const { return DiskView::load(stem_); }
  fs::path sqd() const { return stem_.string() + ".sqd"; }
  fs::path sqi() const { return stem_.string() + ".sqi"; }
  fs::path sql() const { return stem_.string() + ".sql"; }

  testing::TempDir tmp_;
  fs::path dir_;
  fs::path stem_;
};


inline std::string numbered(int n) {
  std::string s(1, 'm');
  s += std::to_string(n);
  return s;
}

}  // namespace zeltrak::squish_test

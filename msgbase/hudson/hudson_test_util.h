// Test helpers: a fresh directory per test, raw views of the base files, a
// small base written byte by byte, and a platform that fails on demand.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../../support/le.h"
#include "../../support/platform.h"
#include "hudson.h"
#include "testing/fault_platform.h"
#include "testing/formats.h"
#include "testing/temp_dir.h"

namespace zeltrak::hudson_test {

namespace fs = std::filesystem;
using testing::Bytes;

// The shared temp directory, with paths as fs::path and the location a
// factory hands over: three digits of board, then the directory.
class TempDir : public testing::TempDir {
 public:
  fs::path operator/(const std::string& name) const { return path() / name; }
  Text area(int board) const { return Text(testing::formatOf('H').location(path(), "", board)); }
};

// The shared file helpers.
using testing::patchBytes;
using testing::readBytes;
using testing::sizeOf;
using testing::writeBytes;

inline HudsonInfo infoOnDisk(const TempDir& dir) {
  const Bytes b = readBytes(dir / "msginfo.bbs");
  EXPECT_EQ(b.size(), kHudsonInfoSize);
  if (b.size() < kHudsonInfoSize) return {};
  return decodeHudsonInfo(b.data());
}

inline HudsonHeader headerOnDisk(const TempDir& dir, std::size_t record) {
  const Bytes b = readBytes(dir / "msghdr.bbs");
  EXPECT_GE(b.size(), (record + 1) * kHudsonHeaderSize);
  if (b.size() < (record + 1) * kHudsonHeaderSize) return {};
  return decodeHudsonHeader(&b[record * kHudsonHeaderSize]);
}

inline HudsonIndexEntry indexOnDisk(const TempDir& dir, std::size_t record) {
  const Bytes b = readBytes(dir / "msgidx.bbs");
  EXPECT_GE(b.size(), (record + 1) * kHudsonIndexSize);
  if (b.size() < (record + 1) * kHudsonIndexSize) return {};
  return decodeHudsonIndexEntry(&b[record * kHudsonIndexSize]);
}

inline Text recipientOnDisk(const TempDir& dir, std::size_t record) {
  const Bytes b = readBytes(dir / "msgtoidx.bbs");
  EXPECT_GE(b.size(), (record + 1) * kHudsonRecipientSize);
  if (b.size() < (record + 1) * kHudsonRecipientSize) return {};
  return decodeHudsonRecipient(&b[record * kHudsonRecipientSize]);
}

inline std::vector<std::uint16_t> exportList(const fs::path& p) {
  const Bytes b = readBytes(p);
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
  writeBytes(dir / "msginfo.bbs", infoBytes);
  Bytes idx(entries.size() * kHudsonIndexSize);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    encodeHudsonIndexEntry(entries[i], &idx[i * kHudsonIndexSize]);
  }
  writeBytes(dir / "msgidx.bbs", idx);
  writeBytes(dir / "msghdr.bbs", Bytes(entries.size() * kHudsonHeaderSize));
  writeBytes(dir / "msgtoidx.bbs", Bytes(entries.size() * kHudsonRecipientSize));
  writeBytes(dir / "msgtxt.bbs", {});
}

// The shared fault-injecting platform, with pauses between lock tries
// recorded and skipped unless a test asks for them.
class TestPlatform : public testing::FaultPlatform {
 public:
  TestPlatform() { capSleeps(0); }
  int sleepCount() const { return static_cast<int>(sleeps().size()); }
  // Every write to a file whose path contains the text fails with 101.
  void failWritesTo(const std::string& part) {
    if (part.empty()) {
      failWrites({[](const std::string&, std::int64_t, std::size_t) { return false; }});
      return;
    }
    failWrites({[part](const std::string& path, std::int64_t, std::size_t) {
                  return path.find(part) != std::string::npos;
                },
                dos::kWriteFault, 0, 0, testing::kAlways});
  }
};

// --- Shared by the format's tests ---


inline const FidoAddress kNode{2, 5020, 1, 0};

// The report writer's sequence of calls, with a text of our choosing.
inline MsgBaseStatus saveReport(HudsonMessageBase& base, const std::vector<std::string>& lines,
                         MsgKind kind = MsgKind::kEchomail, bool exportIt = true) {
  base.startNewMessage();
  for (const auto& l : lines) base.writeLine(Text(l));
  base.setFromName("Zeltrak");
  base.setToName("All");
  base.setSubject("Vexnodes");
  base.setPrivate(false);
  base.setDateText("12-22-26");
  base.setTimeText("11:37:45");
  base.setLocal(true);
  base.setExportPending(exportIt);
  base.setOrigAddr(kNode);
  base.setDestAddr(kNode);
  base.setSent(false);
  base.setMailType(kind);
  return base.saveMessage();
}

// A board opened as the factory opens it to write: the base is made when
// none of its files exist.
struct OpenBase {
  explicit OpenBase(const TempDir& dir, int board = 5) {
    base.setAreaPath(dir.area(board));
    status = base.openMakingMissingBase();
  }
  HudsonMessageBase base;
  MsgBaseStatus status;
};


// Boards 3, 5 and 7 interleaved, message 5 deleted.
class HudsonReading : public ::testing::Test {
 protected:
  // Message n (1..8) is in board kBoards[n - 1], record n - 1.
  static constexpr int kBoards[8] = {3, 5, 3, 7, 3, 5, 7, 3};

  void SetUp() override {
    for (int n = 1; n <= 8; ++n) {
      OpenBase ob(dir_, kBoards[n - 1]);
      ASSERT_EQ(ob.status, 0);
      ob.base.startNewMessage();
      ob.base.writeLine(Text("Message " + std::to_string(n)));
      ob.base.setToName(n % 2 ? "SYSOP" : "Ivan");
      ob.base.setFromName("Writer");
      ob.base.setMailType(MsgKind::kEchomail);
      ob.base.setExportPending(true);
      ASSERT_EQ(ob.base.saveMessage(), 0);
    }
    OpenBase ob(dir_, 3);
    ob.base.setCurrentMsgNum(4);  // record 4: message 5
    ob.base.deleteMessage();
  }

  std::vector<int> walk(HudsonMessageBase& base, bool forward) {
    std::vector<int> found;
    while (base.seekFound() && found.size() < 20) {
      base.readHeader();
      EXPECT_EQ(base.getCurrentMsgNum(), base.getMsgNum() - 1);
      found.push_back(base.getMsgNum());
      if (forward) {
        base.seekNext();
      } else {
        base.seekPrior();
      }
    }
    return found;
  }

  TempDir dir_;
};

}  // namespace zeltrak::hudson_test

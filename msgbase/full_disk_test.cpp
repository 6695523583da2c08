// A disk that fills up for real, for every format: a small file system of its
// own, saves until one fails, then room made, then saves again. The base is
// sound after every save, a failed save takes no number and stores nothing
// (also for a second writer reading the counters from disk), and once there
// is room again the saves land under the next numbers.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "hudson/hudson.h"
#include "message_base.h"
#include "testing/formats.h"
#include "testing/small_fs.h"
#include "testing/temp_dir.h"

namespace zeltrak {
namespace {

namespace fs = std::filesystem;
using testing::Format;

// Lines of numbered text, n bytes in all.
std::string numberedLines(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; s.size() < n; ++i) {
    s += "line " + std::to_string(i) + " of the text";
    s.push_back('\r');
  }
  s.resize(n);
  return s;
}

// How each format's disk is filled: a filler that leaves little room (removed
// later to make it), the texts of the saves, and what the format's own files
// tell of its counters.
struct Filling {
  std::size_t fillerBytes;
  std::function<std::string(int i)> text;  // of the i-th save until the disk is full
  std::string again;                       // of the save tried once more when it is
  std::string after;                       // of the saves once there is room
  std::function<void(const fs::path& dir, int stored)> countersOnDisk;
};

Filling fillingOf(const Format& f) {
  switch (f.letter) {
    case 'J':
      // Texts of different lengths, some past the composing buffer, so that
      // the disk fills up at the text, the header and the index in turn.
      return {96 * 1024,
              [](int i) { return numberedLines(static_cast<std::size_t>(300 + (i * 977) % 6000)); },
              numberedLines(5000), numberedLines(2000), nullptr};
    case 'S':
      return {150 * 1024, [](int) { return std::string(2000, 'x') + "\r"; },
              std::string(2000, 'x') + "\r", std::string(2000, 'x') + "\r", nullptr};
    default:
      return {64 * 1024, [](int) { return std::string(255, 'f') + "\r"; },
              std::string(255, 'f') + "\r", "room again\r",
              [](const fs::path& dir, int stored) {
                const testing::Bytes info = testing::readBytes(dir / "msginfo.bbs");
                ASSERT_EQ(info.size(), kHudsonInfoSize);
                EXPECT_EQ(decodeHudsonInfo(info.data()).highMsgNum, stored);
              }};
  }
}

MsgBaseStatus save(MessageBase& b, const std::string& to, const std::string& text) {
  b.startNewMessage();
  b.setFromName("Sysop");
  b.setToName(Text(to));
  b.setSubject("Hi");
  b.setDateText("07-05-96");
  b.setTimeText("09:04:00");
  b.setLocal(true);
  b.setMailType(MsgKind::kEchomail);
  b.setExportPending(true);
  for (char c : text) b.writeChar(c);
  return b.saveMessage();
}

std::vector<std::string> problemsOf(MessageBase& b) {
  std::vector<std::string> problems;
  EXPECT_EQ(b.checkStructure(problems), 0);
  return problems;
}

class FullDisk : public ::testing::TestWithParam<Format> {};

TEST_P(FullDisk, SavesUntilTheDiskIsFullThenAgainOnceThereIsRoom) {
  const Format& f = GetParam();
  const Filling fill = fillingOf(f);
  testing::SmallFs disk(256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  const std::string filler = disk / "filler";
  testing::writeBytes(filler, testing::Bytes(fill.fillerBytes, 'f'));
  const AreaId id = f.areaId(disk.path().string());

  MessageBaseHandle b;
  ASSERT_TRUE(createMessageBase(b, id));
  ASSERT_EQ(b->create(0, 0), 0);
  ASSERT_EQ(b->open(), 0);
  int stored = 0;
  MsgBaseStatus status = 0;
  for (int i = 0; i < 1000 && status == 0; ++i) {
    status = save(*b, "All " + std::to_string(i), fill.text(i));
    if (status == 0) ++stored;
    ASSERT_EQ(problemsOf(*b), std::vector<std::string>{}) << "after save " << i;
  }
  ASSERT_NE(status, 0) << "the disk never filled up";
  EXPECT_GT(stored, 10);
  EXPECT_EQ(b->getHighMsgNum(), stored);
  EXPECT_EQ(b->countActive(), stored);
  // A failed save leaves nothing: the next one fails the same way, and no
  // number is taken, in memory or on disk.
  EXPECT_NE(save(*b, "Again", fill.again), 0);
  EXPECT_EQ(b->getHighMsgNum(), stored);
  EXPECT_EQ(problemsOf(*b), std::vector<std::string>{});
  {
    MessageBaseHandle reader;
    ASSERT_TRUE(openMessageBaseReadOnly(reader, id));
    EXPECT_EQ(reader->getHighMsgNum(), stored);
    EXPECT_EQ(reader->countActive(), stored);
    EXPECT_TRUE(closeMessageBase(reader));
  }
  if (fill.countersOnDisk) {
    fill.countersOnDisk(disk.path(), stored);
  }

  fs::remove(filler);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(save(*b, "After " + std::to_string(i), fill.after), 0) << i;
    ASSERT_EQ(problemsOf(*b), std::vector<std::string>{});
  }
  EXPECT_EQ(b->getHighMsgNum(), stored + 10);
  EXPECT_EQ(b->countActive(), stored + 10);
  b->seekFirst(stored + 1);
  b->readHeader();
  EXPECT_EQ(b->getMsgNum(), stored + 1);
  EXPECT_EQ(b->getToName(), "After 0");
  EXPECT_TRUE(closeMessageBase(b));
}

INSTANTIATE_TEST_SUITE_P(All, FullDisk, ::testing::ValuesIn(testing::formats()),
                         [](const ::testing::TestParamInfo<Format>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace zeltrak

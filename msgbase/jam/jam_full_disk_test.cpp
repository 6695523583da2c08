// A real full disk: a small file system of its own, saves until it is full,
// then room made, then saves again; the base sound after every step.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "jam.h"
#include "jam_test_util.h"
#include "testing/small_fs.h"

namespace zeltrak {
namespace {

using jamtest::JamBaseTest;

class JamFullDiskTest : public JamBaseTest {};

std::vector<std::string> problemsOf(JamMessageBase& b) {
  std::vector<std::string> problems;
  EXPECT_EQ(b.checkStructure(problems), 0);
  return problems;
}

TEST_F(JamFullDiskTest, SavesUntilTheDiskIsFullThenAgainOnceThereIsRoom) {
  testing::SmallFs disk(256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  const std::string filler = disk / "filler";
  jamtest::writeBytes(filler, jamtest::Bytes(96 * 1024, 'f'));

  JamMessageBase b;
  b.setAreaPath(Text(disk / "area"));
  ASSERT_EQ(b.create(0, 0), 0);
  ASSERT_EQ(b.open(), 0);
  int stored = 0;
  MsgBaseStatus status = 0;
  for (int i = 0; i < 1000 && status == 0; ++i) {
    // Texts of different lengths, some past the composing buffer, so that
    // the disk fills up at the text, the header and the index in turn.
    const std::string text = jamtest::patternText(static_cast<std::size_t>(300 + (i * 977) % 6000));
    status = save(b, "All " + std::to_string(i), text);
    if (status == 0) ++stored;
    ASSERT_EQ(problemsOf(b), std::vector<std::string>{}) << "after save " << i;
  }
  ASSERT_NE(status, 0) << "the disk never filled up";
  EXPECT_EQ(b.getHighMsgNum(), stored);
  EXPECT_EQ(b.countActive(), stored);
  // A failed save leaves nothing: the next one fails the same way, and no
  // number is taken.
  EXPECT_NE(save(b, "Again", jamtest::patternText(5000)), 0);
  EXPECT_EQ(b.getHighMsgNum(), stored);

  std::filesystem::remove(filler);
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(save(b, "After " + std::to_string(i), jamtest::patternText(2000)), 0);
    ASSERT_EQ(problemsOf(b), std::vector<std::string>{});
  }
  EXPECT_EQ(b.getHighMsgNum(), stored + 10);
  b.seekFirst(stored + 1);
  b.readHeader();
  EXPECT_EQ(b.getToName(), "After 0");
  EXPECT_EQ(b.close(), 0);
}

}  // namespace
}  // namespace zeltrak

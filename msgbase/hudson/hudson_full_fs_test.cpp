// A disk that fills up for real: saves until there is no room, then room
// made, then saves land again, the base sound throughout.
#include <gtest/gtest.h>

#include "../../support/test_small_fs.h"
#include "hudson.h"
#include "hudson_test_util.h"

namespace zeltrak {
namespace {

using namespace hudson_test;

TEST(HudsonFullDisk, SavesUntilFullThenAgainOnceThereIsRoom) {
  support_test::SmallFs disk(256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
  const fs::path filler = disk.path() / "filler";
  putFileBytes(filler, Bytes(64 * 1024, 0x55));

  HudsonMessageBase base;
  char area[16];
  std::snprintf(area, sizeof area, "%03d", 5);
  base.setAreaPath(Text(std::string(area) + disk.path().string() + "/"));
  ASSERT_EQ(base.openMakingMissingBase(), 0);
  const auto sound = [&] {
    std::vector<std::string> problems;
    EXPECT_EQ(base.checkStructure(problems), 0);
    EXPECT_EQ(problems, std::vector<std::string>{});
  };
  int saved = 0;
  MsgBaseStatus status = 0;
  for (; saved < 1000; ++saved) {
    status = saveReport(base, {std::string(2000, 'f')});
    if (status != 0) break;
  }
  ASSERT_NE(status, 0) << "the disk never filled";
  EXPECT_GT(saved, 10);
  sound();
  EXPECT_EQ(base.getHighMsgNum(), saved);  // the failed save took no number
  EXPECT_EQ(decodeHudsonInfo(fileBytes(disk.path() / "msginfo.bbs").data()).highMsgNum, saved);

  fs::remove(filler);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(saveReport(base, {"room again"}), 0);
  EXPECT_EQ(base.header().msgNum, saved + 5);
  sound();
  EXPECT_EQ(base.close(), 0);
}

}  // namespace
}  // namespace zeltrak

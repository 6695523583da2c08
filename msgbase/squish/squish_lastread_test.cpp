// The stored count and the last-read values.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../support/datetime.h"
#include "../../support/platform.h"
#include "squish.h"
#include "squish_test_util.h"

namespace zeltrak {
namespace {

using squish_test::DiskView;
using squish_test::FaultPlatform;
using squish_test::le32;
using squish_test::numbered;
using squish_test::patchBytes;
using squish_test::readBytes;
using squish_test::SquishTest;
using squish_test::writeRaw;
namespace fs = std::filesystem;

TEST_F(SquishTest, LastRead) {
  auto b = makeBase();
  std::vector<std::uint8_t> twelve = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
  squish_test::writeBytes(sql(), twelve);
  EXPECT_EQ(b->getLastRead(0), 1);
  EXPECT_EQ(b->getLastRead(2), 3);
  EXPECT_EQ(b->getLastRead(3), 0);
  EXPECT_EQ(b->getLastRead(-1), 0);
  b->setLastRead(3, 0x01020304);
  auto bytes = readBytes(sql());
  ASSERT_EQ(bytes.size(), 16u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 12, bytes.end()),
            (std::vector<std::uint8_t>{4, 3, 2, 1}));
  b->setLastRead(5, 9);
  bytes = readBytes(sql());
  ASSERT_EQ(bytes.size(), 24u);
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 16, bytes.begin() + 20),
            (std::vector<std::uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(b->getLastRead(5), 9);
  b->setLastRead(1, 42);
  EXPECT_EQ(b->getLastRead(1), 42);
  EXPECT_EQ(readBytes(sql()).size(), 24u);

  fs::remove(sql());
  EXPECT_EQ(b->getLastRead(0), 0);
  b->setLastRead(1, 7);  // a missing file is made
  EXPECT_EQ(fs::file_size(sql()), 8u);
  EXPECT_EQ(b->getLastRead(1), 7);
}

TEST_F(SquishTest, CountActiveReadsTheStoredCount) {
  auto b = makeBase();
  EXPECT_EQ(b->countActive(), 0);
  auto other = openBase();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(save(*other, "Bob", "x"), 0);
  EXPECT_EQ(b->countActive(), 3);  // from disk, not from what b last read
  fs::remove(sqd());
  EXPECT_EQ(b->countActive(), 0);
}

}  // namespace
}  // namespace zeltrak

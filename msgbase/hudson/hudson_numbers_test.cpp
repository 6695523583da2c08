#include "hudson_numbers.h"

#include <gtest/gtest.h>

namespace zeltrak {
namespace {

TEST(HudsonNumbers, BoardAndDirectoryOfAnAreaLocation) {
  struct Case {
    const char* location;
    std::uint16_t board;
    const char* directory;
  };
  const Case cases[] = {
      // A separator is added where missing: "\\", which the file layer reads as "/".
      {"005/srv/hmb/", 5, "/srv/hmb/"},   {"200/srv/hmb", 200, "/srv/hmb\\"},
      {" 7 /srv/hmb", 7, "/srv/hmb\\"},  {"005C:\\HMB", 5, "C:\\HMB\\"},
      {"abc/srv", 0, "/srv\\"},          {"005", 5, ""},
      {"", 0, ""},                        {"201/x/", 201, "/x/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(hudsonBoardOf(Text(c.location)), c.board);
    EXPECT_EQ(hudsonDirectoryOf(Text(c.location)), c.directory);
  }
}

TEST(HudsonNumbers, RoomForOneMoreMessage) {
  struct Case {
    std::uint16_t high;
    std::int64_t headers, texts;
    HudsonRoom room;
  };
  const Case cases[] = {
      {0, 0, 0, HudsonRoom::kFits},
      {65533, 10, 10, HudsonRoom::kFits},  // 65534 is the last number
      {65534, 10, 10, HudsonRoom::kNumbersUsedUp},
      {65535, 10, 10, HudsonRoom::kNumbersUsedUp},
      {10, 65535, 10, HudsonRoom::kFits},  // record 65535 is the last an entry names
      {10, 65536, 10, HudsonRoom::kNumbersUsedUp},
      {10, 10, 65280, HudsonRoom::kFits},
      {10, 10, 65281, HudsonRoom::kTextFileFull},
      {65535, 10, 65281, HudsonRoom::kTextFileFull},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hudsonRoomForOneMore(c.high, c.headers, c.texts), c.room)
        << c.high << " " << c.headers << " " << c.texts;
  }
}

}  // namespace
}  // namespace zeltrak

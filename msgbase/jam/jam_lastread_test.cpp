// Last-read pointers in the .JLR file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "jam.h"
#include "jam_test_util.h"
#include "support/datetime.h"
#include "testing/fault_platform.h"

namespace zeltrak {
namespace {

using jamtest::Bytes;
using jamtest::JamBaseTest;
using jamtest::JamWriteTest;
using jamtest::openDescriptors;
using jamtest::patternText;
using jamtest::readAllLines;
using jamtest::readAllText;
using jamtest::StoredSubfield;

// --- Last-read pointers ---

class JamLastReadTest : public JamWriteTest {};

TEST_F(JamLastReadTest, RecordsAreFoundAddedAndChanged) {
  EXPECT_EQ(b_.getLastRead(7), 0);
  b_.setLastRead(7, 42);
  EXPECT_EQ(b_.getLastRead(7), 42);
  EXPECT_EQ(bytes(".jlr"), (Bytes{7, 0, 0, 0, 7, 0, 0, 0, 42, 0, 0, 0, 42, 0, 0, 0}));
  b_.setLastRead(9, 1);
  b_.setLastRead(7, 43);
  EXPECT_EQ(bytes(".jlr"), (Bytes{7, 0, 0, 0, 7, 0, 0, 0, 43, 0, 0, 0, 43, 0, 0, 0,  //
                                  9, 0, 0, 0, 9, 0, 0, 0, 1,  0, 0, 0, 1,  0, 0, 0}));
  EXPECT_EQ(b_.getLastRead(9), 1);
  EXPECT_EQ(b_.getLastRead(8), 0);
}

TEST_F(JamLastReadTest, TheLaterOfTwoRecordsOfAUserWins) {
  Bytes jlr;
  for (const auto& r : {JamLastReadRecord{0, 5, 10, 11}, JamLastReadRecord{0, 7, 20, 21},
                        JamLastReadRecord{0, 5, 30, 31}}) {
    Bytes raw(kJamLastReadRecordSize);
    encodeJamLastReadRecord(r, raw.data());
    jlr.insert(jlr.end(), raw.begin(), raw.end());
  }
  jamtest::writeBytes(file(".jlr"), jlr);
  EXPECT_EQ(b_.getLastRead(5), 31);
  b_.setLastRead(5, 99);
  const Bytes now = bytes(".jlr");
  ASSERT_EQ(now.size(), 48u);
  EXPECT_EQ(Bytes(now.begin(), now.begin() + 32), Bytes(jlr.begin(), jlr.begin() + 32));
  EXPECT_EQ(decodeJamLastReadRecord(now.data() + 32).lastReadMsg, 99u);
  EXPECT_EQ(decodeJamLastReadRecord(now.data() + 32).userCrc, 0u);  // kept as found
}

TEST_F(JamLastReadTest, RecordsBeyondTheFirstHundredAreFound) {
  Bytes jlr;
  for (std::uint32_t u = 1; u <= 250; ++u) {
    Bytes raw(kJamLastReadRecordSize);
    encodeJamLastReadRecord({u, u, u * 2, u * 3}, raw.data());
    jlr.insert(jlr.end(), raw.begin(), raw.end());
  }
  jamtest::writeBytes(file(".jlr"), jlr);
  EXPECT_EQ(b_.getLastRead(250), 750);
  EXPECT_EQ(b_.getLastRead(101), 303);
  b_.setLastRead(200, 5);
  EXPECT_EQ(b_.getLastRead(200), 5);
  EXPECT_EQ(bytes(".jlr").size(), jlr.size());
}

TEST_F(JamLastReadTest, AMissingFileIsNotCreated) {
  std::filesystem::remove(file(".jlr"));
  b_.setLastRead(1, 2);
  EXPECT_EQ(b_.getLastRead(1), 0);
  EXPECT_FALSE(std::filesystem::exists(file(".jlr")));
}

}  // namespace
}  // namespace zeltrak

#include "jam_merge.h"

#include <gtest/gtest.h>

#include <array>

namespace zeltrak {
namespace {

TEST(JamMerge, OnlyFieldsChangedSinceTheLoadReplaceWhatIsOnDiskNow) {
  JamMessageHeader loaded;
  loaded.signature = kJamSignature;
  loaded.attribute = 0x01000001u;  // local echomail
  loaded.replyTo = 0;
  loaded.timesRead = 1;
  JamMessageHeader mine = loaded;
  mine.attribute |= 0x00000004u;  // we mark it private
  mine.replyTo = 7;               // and link a reply

  // Meanwhile another program marked it sent, read it again and linked a
  // first reply of its own.
  JamMessageHeader now = loaded;
  now.attribute |= 0x00000010u;
  now.timesRead = 2;
  now.reply1st = 9;
  std::array<std::uint8_t, kJamMessageHeaderSize> disk{};
  encodeJamMessageHeader(now, disk.data());

  const JamMessageHeader merged = mergeJamHeader(loaded, mine, disk.data());
  EXPECT_EQ(merged.attribute, 0x01000015u);  // bit by bit: both changes kept
  EXPECT_EQ(merged.replyTo, 7u);             // ours
  EXPECT_EQ(merged.reply1st, 9u);            // theirs
  EXPECT_EQ(merged.timesRead, 2u);           // theirs
  EXPECT_EQ(decodeJamMessageHeader(disk.data()).attribute, merged.attribute);

  // A bit we cleared is cleared, whatever the other program did with others.
  mine = merged;
  mine.attribute &= ~0x00000004u;
  encodeJamMessageHeader(merged, disk.data());
  EXPECT_EQ(mergeJamHeader(merged, mine, disk.data()).attribute, 0x01000011u);
}

}  // namespace
}  // namespace zeltrak

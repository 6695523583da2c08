// The four Squish records against hand-written bytes, both ways.
#include "squish_records.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace zeltrak {
namespace {

// A zero buffer of n bytes with the listed runs of bytes placed at their offsets.
struct Run {
  // Offset of the first byte from the start of the buffer. Where runs overlap, the later one in
  // the list wins.
  std::size_t at;
  std::vector<std::uint8_t> bytes;
};
// The checked at() throws when a run reaches past n, so a mistyped offset fails the test instead
// of writing outside the buffer.
std::vector<std::uint8_t> bytesOf(std::size_t n, std::initializer_list<Run> runs) {
  std::vector<std::uint8_t> out(n, 0);
  for (const Run& r : runs) {
    for (std::size_t i = 0; i < r.bytes.size(); ++i) out.at(r.at + i) = r.bytes[i];
  }
  return out;
}
// The terminating NUL is left out; in a fixture the zero fill of bytesOf supplies it along with
// the padding.
std::vector<std::uint8_t> str(const char* s) {
  return {s, s + std::strlen(s)};
}

// The constants are sums of field widths, so a width changed in the header shows up here first.
// The fixtures below use the same sizes as plain numbers.
TEST(SquishRecords, Sizes) {
  EXPECT_EQ(kSquishBaseHeaderSize, 256u);
  EXPECT_EQ(kSquishFrameHeaderSize, 28u);
  EXPECT_EQ(kSquishMsgHeaderSize, 238u);
  EXPECT_EQ(kSquishIndexEntrySize, 12u);
}

// Decoding is checked against literal values before encoding is checked against the same bytes. A
// round trip alone would pass if both directions shared a wrong offset.
TEST(SquishRecords, BaseHeaderMatchesFixture) {
  const auto fixture = bytesOf(256, {
                                        {0, {0x00, 0x01}},               // headerLength 256
                                        {2, {0x00, 0x00}},               // reserved
                                        {4, {0x03, 0, 0, 0}},            // messageCount 3
                                        {8, {0x03, 0, 0, 0}},            // highMessage 3
                                        {12, {0x01, 0, 0, 0}},           // protectedCount 1
                                        {16, {0x44, 0x33, 0x22, 0x11}},  // highWater
                                        {20, {0x04, 0, 0, 0}},           // nextMsgId 4
                                        {24, str("/srv/fido/area")},     // baseName, NUL-padded
                                        {104, {0x00, 0x01, 0, 0}},       // firstFrame 256
                                        {108, {0x00, 0x04, 0, 0}},       // lastFrame 1024
                                        {112, {0x00, 0x03, 0, 0}},       // firstFreeFrame 768
                                        {116, {0x80, 0x03, 0, 0}},       // lastFreeFrame 896
                                        {120, {0x00, 0x05, 0, 0}},       // endOfData 1280
                                        {124, {0xC8, 0, 0, 0}},          // maxMessages 200
                                        {128, {0x0E, 0x00}},             // keepDays 14
                                        {130, {0x1C, 0x00}},             // frameHeaderSize 28
                                    });
  SquishBaseHeader h = decodeBaseHeader(fixture.data());
  EXPECT_EQ(h.headerLength, 256);
  EXPECT_EQ(h.messageCount, 3);
  EXPECT_EQ(h.highMessage, 3);
  EXPECT_EQ(h.protectedCount, 1);
  // Four different bytes, 44 33 22 11, make a wrong byte order visible, which a small count such
  // as 3 would show less plainly.
  EXPECT_EQ(h.highWater, 0x11223344);
  EXPECT_EQ(h.nextMsgId, 4);
  // The path has 14 characters; the 15th byte compared is the NUL after it.
  EXPECT_EQ(std::memcmp(h.baseName.data(), "/srv/fido/area\0", 15), 0);
  EXPECT_EQ(h.firstFrame, 256);
  EXPECT_EQ(h.lastFrame, 1024);
  EXPECT_EQ(h.firstFreeFrame, 768);
  EXPECT_EQ(h.lastFreeFrame, 896);
  EXPECT_EQ(h.endOfData, 1280);
  EXPECT_EQ(h.maxMessages, 200);
  EXPECT_EQ(h.keepDays, 14);
  EXPECT_EQ(h.frameHeaderSize, 28);

  // The buffer must start as zeros: the encoder stops after byte 131, and the rest matches the
  // fixture only because of this fill.
  std::vector<std::uint8_t> out(256, 0);
  encodeBaseHeader(h, out.data());
  EXPECT_EQ(out, fixture);
}

// Fills a buffer of the largest header size with a marker byte, then encodes a header over it.
// Everything from 132 on must still hold the marker, even though headerLength claims all 356
// bytes.
TEST(SquishRecords, BaseHeaderEncodeKeepsReservedTail) {
  std::vector<std::uint8_t> buf(356, 0xA5);
  SquishBaseHeader h;
  h.headerLength = 356;
  encodeBaseHeader(h, buf.data());
  // ASSERT stops at the first byte that changed and prints its offset, rather than reporting up to
  // 224 failures.
  for (std::size_t i = 132; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xA5) << i;
  // 356 is 0x0164, so the low byte 0x64 comes first.
  EXPECT_EQ(buf[0], 0x64);
  EXPECT_EQ(buf[1], 0x01);
}

// Neighbouring fields hold different values, so two swapped offsets cannot cancel out. The frame
// length of 300 exceeds the message length of 250, as happens when a save reuses a larger free
// frame.
TEST(SquishRecords, FrameHeaderMatchesFixture) {
  const std::vector<std::uint8_t> fixture = {
      0x53, 0x44, 0xAE, 0xAF,  // frameId
      0x00, 0x02, 0x00, 0x00,  // nextFrame 512
      0x00, 0x01, 0x00, 0x00,  // prevFrame 256
      0x2C, 0x01, 0x00, 0x00,  // frameLength 300
      0xFA, 0x00, 0x00, 0x00,  // messageLength 250
      0x05, 0x00, 0x00, 0x00,  // controlLength 5
      0x01, 0x00,              // frameType free
      0xEF, 0xBE,              // reserved, kept as read
  };
  SquishFrameHeader h = decodeFrameHeader(fixture.data());
  EXPECT_EQ(h.frameId, kSquishFrameId);
  EXPECT_EQ(h.nextFrame, 512);
  EXPECT_EQ(h.prevFrame, 256);
  EXPECT_EQ(h.frameLength, 300);
  EXPECT_EQ(h.messageLength, 250);
  EXPECT_EQ(h.controlLength, 5);
  EXPECT_EQ(h.frameType, kSquishFrameFree);
  // A nonzero value shows that the reserved word is carried through both ways and not cleared.
  EXPECT_EQ(h.reserved, 0xBEEF);
  std::vector<std::uint8_t> out(28, 0);
  encodeFrameHeader(h, out.data());
  EXPECT_EQ(out, fixture);
}

// Covers the text fields, both addresses, the dates and the reply links. The bytes between the
// listed runs are zero, and the final comparison of the whole buffer checks those as well.
TEST(SquishRecords, MessageHeaderMatchesFixture) {
  const auto fixture =
      bytesOf(238, {
                       {0, {0x04, 0x01, 0x01, 0x00}},  // received | local | scanned
                       {4, str("Ann Sender")},         // fromName
                       {40, str("Bob Receiver")},      // toName
                       {76, str("Hello")},             // subject
                       {148, {0x02, 0x00, 0x9C, 0x13, 0x01, 0x00, 0x03, 0x00}},  // 2:5020/1.3
                       {156, {0x02, 0x00, 0x9C, 0x13, 0x02, 0x00, 0x00, 0x00}},  // 2:5020/2
                       {164, {0xE5, 0x20, 0x80, 0x48}},  // 1996-07-05 09:04:00, date word first
                       {168, {0xE6, 0x20, 0x00, 0x50}},  // 1996-07-06 10:00:00
                       {172, {0x3C, 0x00}},              // utc offset, kept as read
                       {174, {0x07, 0, 0, 0}},           // replyTo 7
                       {178, {0x09, 0, 0, 0}},           // see-also 9
                       {182, {0x0A, 0, 0, 0}},           // a second reply link
                       {214, {0x78, 0x56, 0x34, 0x12}},  // 32-bit field, kept as read
                       {218, str("05 Jul 96  09:04:00")},
                   });
  SquishMessageHeader h = decodeMsgHeader(fixture.data());
  EXPECT_EQ(h.attributes, 0x00010104u);
  EXPECT_EQ(std::memcmp(h.fromName.data(), "Ann Sender\0", 11), 0);
  EXPECT_EQ(std::memcmp(h.toName.data(), "Bob Receiver\0", 13), 0);
  EXPECT_EQ(std::memcmp(h.subject.data(), "Hello\0", 6), 0);
  // Net 5020 is 0x139C, stored as 9C 13; the words follow in the order zone, net, node, point.
  EXPECT_EQ(h.origAddr, (FidoAddress{2, 5020, 1, 3}));
  EXPECT_EQ(h.destAddr, (FidoAddress{2, 5020, 2, 0}));
  // The bytes E5 20 80 48 are date word 0x20E5 (year 1980 + 16, month 7, day 5) and time word
  // 0x4880 (9 hours, 4 minutes). Read as one little-endian number, the time lands in the high
  // half.
  EXPECT_EQ(h.dateWritten, 0x488020E5u);
  // With the date in the high half, packed values compare in time order, which the stored form
  // does not give.
  EXPECT_EQ(packedOfStoredDate(h.dateWritten), 0x20E54880u);
  EXPECT_EQ(storedDateOfPacked(0x20E54880u), h.dateWritten);
  EXPECT_EQ(h.dateArrived, 0x500020E6u);
  EXPECT_EQ(h.utcOffset, 60);
  EXPECT_EQ(h.replyTo, 7);
  EXPECT_EQ(h.replyLinks[0], 9);
  EXPECT_EQ(h.replyLinks[1], 10);
  // The last link ends right before umsgId, so a loop running one step too far or a shifted offset
  // would pick up nonzero bytes here.
  EXPECT_EQ(h.replyLinks[8], 0);
  EXPECT_EQ(h.umsgId, 0x12345678u);
  // The text is 19 characters long, so with its NUL it fills the 20-byte field exactly.
  EXPECT_EQ(std::memcmp(h.dateTimeText.data(), "05 Jul 96  09:04:00\0", 20), 0);
  std::vector<std::uint8_t> out(238, 0);
  encodeMsgHeader(h, out.data());
  EXPECT_EQ(out, fixture);
}

// Checks only that the hash is carried as a number: 2C 68 is 0x682C, or 26668. Computing it from a
// name is not exercised here.
TEST(SquishRecords, IndexEntryMatchesFixture) {
  const std::vector<std::uint8_t> fixture = {
      0x00, 0x01, 0x00, 0x00,  // frameOffset 256
      0x01, 0x00, 0x00, 0x00,  // msgId 1
      0x2C, 0x68, 0x00, 0x00,  // nameHash of "all"
  };
  SquishIndexEntry e = decodeIndexEntry(fixture.data());
  EXPECT_EQ(e.frameOffset, 256);
  EXPECT_EQ(e.msgId, 1);
  EXPECT_EQ(e.nameHash, 26668u);
  std::vector<std::uint8_t> out(12, 0);
  encodeIndexEntry(e, out.data());
  EXPECT_EQ(out, fixture);
}

}  // namespace
}  // namespace zeltrak

/*
 * Holds the record layouts to bytes written out by hand, so that an encoder and a decoder sharing
 * the same mistake still fail. Each fixture is compared with what the encoder writes, or decoded
 * and compared with the expected values, and mostly both. Output buffers of the larger records
 * start filled with EEh, so a byte the encoder skips shows up as a difference. The last test gives
 * the decoders damaged length bytes instead.
 */
#include "hudson_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zeltrak {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A length-prefixed field as it stands in a file: length, characters, zeros.
Bytes textField(const std::string& s, std::size_t room) {
  // The text must fit the room, since the loop does not check it. "All" with room 35 gives 36
  // bytes: 3, the letters, 32 zeros.
  Bytes b(room + 1, 0);
  b[0] = static_cast<std::uint8_t>(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) b[1 + i] = static_cast<std::uint8_t>(s[i]);
  return b;
}

// Takes its left side by value, so a chain of + builds up one record without changing its parts.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(HudsonRecords, InfoMatchesFixture) {
  // The size is written as a number, not as the constant, so that a changed constant fails the
  // comparison.
  Bytes fixture(406, 0);
  const Bytes head = {0x01, 0x00,   // lowMsgNum 1
                      0x03, 0x02,   // highMsgNum 0203h
                      0x07, 0x00,   // totalActive 7
                      0x05, 0x00};  // board 1: 5
  std::copy(head.begin(), head.end(), fixture.begin());
  // Offset 14, the low byte of board 5's count; the high byte stays 0.
  fixture[6 + 2 * 4] = 0x02;  // board 5: 2
  // 6 + 2 * 199 = 404, the last word of the record.
  fixture[404] = 0x02;        // board 200: 0102h
  fixture[405] = 0x01;

  HudsonInfo info;
  info.lowMsgNum = 1;
  info.highMsgNum = 0x0203;
  info.totalActive = 7;
  info.boardActive[0] = 5;
  info.boardActive[4] = 2;
  info.boardActive[199] = 0x0102;

  Bytes out(kHudsonInfoSize, 0xEE);
  encodeHudsonInfo(info, out.data());
  EXPECT_EQ(out, fixture);
  EXPECT_EQ(decodeHudsonInfo(fixture.data()), info);
  // The record covers bytes 0 to 405, so the lock byte lies just outside it.
  EXPECT_EQ(kHudsonLockOffset, 406u);
}

TEST(HudsonRecords, SmallRecordsMatchFixtures) {
  Bytes idx(3);
  encodeHudsonIndexEntry({0xFFFF, 200}, idx.data());
  EXPECT_EQ(idx, (Bytes{0xFF, 0xFF, 0xC8}));
  // The two bytes of the number differ, so reading them in the wrong order would give 3412h. The
  // temporary lives until the whole expression is done, which keeps its data pointer valid for the
  // call.
  EXPECT_EQ(decodeHudsonIndexEntry(Bytes{0x34, 0x12, 0x05}.data()), (HudsonIndexEntry{0x1234, 5}));

  Bytes word(2);
  encodeHudsonExportEntry(0x0102, word.data());
  EXPECT_EQ(word, (Bytes{0x02, 0x01}));
  EXPECT_EQ(decodeHudsonExportEntry(Bytes{0xFE, 0xFF}.data()), 0xFFFE);

  Bytes to(kHudsonRecipientSize, 0xEE);
  // The EEh bytes behind the five letters must come out as zeros.
  encodeHudsonRecipient("Sysop", to.data());
  EXPECT_EQ(to, textField("Sysop", 35));
  EXPECT_EQ(decodeHudsonRecipient(textField("* Deleted *", 35).data()), "* Deleted *");
  // A name longer than the room is cut to 35.
  encodeHudsonRecipient(Text(std::string(40, 'n')), to.data());
  EXPECT_EQ(to[0], 35);

  HudsonLastReadRecord lr{};
  lr[0] = 7;
  lr[199] = 0xABCD;
  Bytes lrBytes(kHudsonLastReadSize, 0xEE);
  encodeHudsonLastRead(lr, lrBytes.data());
  Bytes lrFixture(400, 0);
  lrFixture[0] = 7;
  // Board 200 is the word at 2 * 199 = 398, low byte first.
  lrFixture[398] = 0xCD;
  lrFixture[399] = 0xAB;
  EXPECT_EQ(lrBytes, lrFixture);
  EXPECT_EQ(decodeHudsonLastRead(lrFixture.data()), lr);
}

TEST(HudsonRecords, HeaderMatchesFixture) {
  // Most numbers have unlike low and high bytes, or unlike neighbours, so swapped bytes or fields
  // show: 5000 is 1388h and stands as 88 13.
  const Bytes fixture = Bytes{0x2A, 0x00,           //   0 msgNum 42
                              0x29, 0x00,           //   2 replyTo 41
                              0x2B, 0x00,           //   4 seeAlso 43
                              0x00, 0x00,           //   6 timesRead
                              0x10, 0x01,           //   8 textStart 0110h
                              0x03, 0x00,           //  10 textRecords 3
                              0x88, 0x13,           //  12 destNet 5000
                              0x01, 0x00,           //  14 destNode 1
                              0x03, 0x14,           //  16 origNet 1403h
                              0xE8, 0x03,           //  18 origNode 1000
                              0x02,                 //  20 destZone
                              0x07,                 //  21 origZone
                              0x0C, 0x00,           //  22 cost 12
                              0x60,                 //  24 msgAttr
                              0x81,                 //  25 netAttr
                              0x05} +               //  26 board
                        textField("09:05", 5) +     //  27 postTime
                        textField("07-05-96", 8) +  //  33 postDate
                        textField("All", 35) +      //  42 toName
                        textField("Zeltrak", 35) +  //  78 fromName
                        textField("Vexnodes", 72);  // 114 subject
  // A fixture of the wrong size would make the decoder read past its end, so the test stops here.
  // The two length bytes checked next prove that the fields before them have their right widths.
  ASSERT_EQ(fixture.size(), kHudsonHeaderSize);
  ASSERT_EQ(fixture[42], 3);
  ASSERT_EQ(fixture[114], 8);

  HudsonHeader h;
  h.msgNum = 42;
  h.replyTo = 41;
  h.seeAlso = 43;
  // timesRead is left at its default 0, as in the fixture.
  h.textStart = 0x0110;
  h.textRecords = 3;
  h.destNet = 5000;
  h.destNode = 1;
  h.origNet = 0x1403;
  h.origNode = 1000;
  h.destZone = 2;
  h.origZone = 7;
  h.cost = 12;
  // 60h is kLocal with kEchoPending.
  h.msgAttr = 0x60;
  // 81h is kFileRequest with kKillSent.
  h.netAttr = 0x81;
  h.board = 5;
  h.postTime = "09:05";
  h.postDate = "07-05-96";
  h.toName = "All";
  h.fromName = "Zeltrak";
  h.subject = "Vexnodes";

  Bytes out(kHudsonHeaderSize, 0xEE);
  encodeHudsonHeader(h, out.data());
  EXPECT_EQ(out, fixture);
  // The comparison encodes both sides, so it holds the decoder to every field the encoder writes.
  EXPECT_TRUE(decodeHudsonHeader(fixture.data()) == h);
}

TEST(HudsonRecords, DamagedLengthBytesStayInsideTheirField) {
  // Length bytes that claim more than the room: only the room is taken, so
  // nothing of the next field (or past the record) is read as text.
  Bytes hdr(kHudsonHeaderSize, 'x');
  hdr[27] = 200;   // postTime
  // Nine characters from offset 34 would take in byte 42, the length byte of toName.
  hdr[33] = 9;     // postDate, one too many
  hdr[42] = 200;   // toName
  // Likewise 36 characters from offset 79 would reach byte 114, the length byte of subject.
  hdr[78] = 36;    // fromName
  hdr[114] = 255;  // subject: would run 182 bytes past the record's end
  const HudsonHeader h = decodeHudsonHeader(hdr.data());
  EXPECT_EQ(h.postTime.size(), 5u);
  EXPECT_EQ(h.postDate.size(), 8u);
  EXPECT_EQ(h.toName.size(), 35u);
  EXPECT_EQ(h.fromName.size(), 35u);
  EXPECT_EQ(h.subject.size(), 72u);

  Bytes to(kHudsonRecipientSize, 'y');
  to[0] = 200;
  // The content is compared as well as the length: all 35 characters of the room are kept.
  EXPECT_EQ(decodeHudsonRecipient(to.data()), Text(std::string(35, 'y')));
}

}  // namespace
}  // namespace zeltrak

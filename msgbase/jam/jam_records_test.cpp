/*
 * Pins the JAM record layouts to byte fixtures written out by hand. The record tests decode a
 * fixture, check the fields, encode the result and compare it with the same bytes; a plain round
 * trip would miss an offset that is wrong in both directions alike. Two tables then cover which
 * index records count as present and the known answers of the text checksum.
 */
#include "jam_records.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace zeltrak {
namespace {

using Bytes = std::vector<std::uint8_t>;

template <std::size_t N>
Bytes bytesOf(const std::array<std::uint8_t, N>& a) {
  return Bytes(a.begin(), a.end());
}

TEST(JamRecords, BaseHeaderMatchesFixture) {
  Bytes fixture(kJamBaseHeaderSize, 0);
  const Bytes head = {
      'J',  'A',  'M',  0x00,  // signature
      0x78, 0x56, 0x34, 0x12,  // dateCreated 12345678h
      0x02, 0x01, 0x00, 0x00,  // modCounter 258
      0x03, 0x00, 0x00, 0x00,  // activeMsgs 3
      0xFF, 0xFF, 0xFF, 0xFF,  // passwordCrc
      0x01, 0x00, 0x00, 0x00,  // baseMsgNum 1
  };
  // The 24 bytes of head end just where the reserved area starts.
  std::copy(head.begin(), head.end(), fixture.begin());
  // Offsets 24 and 1023 are the first and last reserved bytes, so a copy that is shifted or one
  // byte short shows up.
  fixture[24] = 0xAB;  // a byte of another program's in the reserved area
  fixture[1023] = 0xCD;

  const JamBaseHeader h = decodeJamBaseHeader(fixture.data());
  EXPECT_EQ(h.signature, kJamSignature);
  EXPECT_EQ(h.dateCreated, 0x12345678u);
  EXPECT_EQ(h.modCounter, 258u);
  EXPECT_EQ(h.activeMsgs, 3u);
  EXPECT_EQ(h.passwordCrc, 0xFFFFFFFFu);
  EXPECT_EQ(h.baseMsgNum, 1u);

  // The fixture holds no 55h, so any byte the encoder fails to write makes the comparison fail.
  Bytes out(kJamBaseHeaderSize, 0x55);
  encodeJamBaseHeader(h, out.data());
  EXPECT_EQ(out, fixture);  // the reserved bytes travel through unchanged
}

TEST(JamRecords, MessageHeaderMatchesFixture) {
  // Neighbouring links get different values (7, 8, 9), so two swapped offsets cannot pass
  // unnoticed.
  const Bytes fixture = {
      'J',  'A',  'M',  0x00,  // signature
      0x01, 0x00,              // revision
      0x34, 0x12,              // reserved
      0x10, 0x00, 0x00, 0x00,  // subfieldLen 16
      0x05, 0x00, 0x00, 0x00,  // timesRead
      0x31, 0xEA, 0xE9, 0x16,  // msgIdCrc
      0xFF, 0xFF, 0xFF, 0xFF,  // replyCrc
      0x07, 0x00, 0x00, 0x00,  // replyTo
      0x08, 0x00, 0x00, 0x00,  // reply1st
      0x09, 0x00, 0x00, 0x00,  // replyNext
      0x80, 0xDA, 0xDC, 0x31,  // dateWritten 836557440
      0x00, 0x00, 0x00, 0x00,  // dateReceived
      0x01, 0x02, 0x03, 0x04,  // dateProcessed
      0x2A, 0x00, 0x00, 0x00,  // messageNumber 42
      0x01, 0x00, 0x00, 0x01,  // attribute 01000001h
      0x00, 0x00, 0x00, 0x00,  // attribute2
      0x00, 0x10, 0x00, 0x00,  // txtOffset 4096
      0xA0, 0x0F, 0x00, 0x00,  // txtLen 4000
      0xFF, 0xFF, 0xFF, 0xFF,  // passwordCrc
      0xE8, 0x03, 0x00, 0x00,  // cost 1000
  };
  // Has to stop the test, not just report: the decoder knows no length and would read past a short
  // fixture.
  ASSERT_EQ(fixture.size(), kJamMessageHeaderSize);
  const JamMessageHeader h = decodeJamMessageHeader(fixture.data());
  EXPECT_EQ(h.revision, 1);
  EXPECT_EQ(h.reserved, 0x1234);
  EXPECT_EQ(h.subfieldLen, 16u);
  EXPECT_EQ(h.timesRead, 5u);
  // Bytes 31 EA E9 16 read lowest first; TextCrcKnownAnswers expects the same sum for "2:5020/1
  // 12345678".
  EXPECT_EQ(h.msgIdCrc, 0x16E9EA31u);
  EXPECT_EQ(h.replyCrc, 0xFFFFFFFFu);
  EXPECT_EQ(h.replyTo, 7u);
  EXPECT_EQ(h.reply1st, 8u);
  EXPECT_EQ(h.replyNext, 9u);
  EXPECT_EQ(h.dateWritten, 836557440u);
  // Four different bytes, 01 02 03 04, fix the place of each one within a 32-bit field.
  EXPECT_EQ(h.dateProcessed, 0x04030201u);
  EXPECT_EQ(h.messageNumber, 42u);
  EXPECT_EQ(h.attribute, 0x01000001u);
  EXPECT_EQ(h.txtOffset, 4096u);
  EXPECT_EQ(h.txtLen, 4000u);
  EXPECT_EQ(h.passwordCrc, 0xFFFFFFFFu);
  EXPECT_EQ(h.cost, 1000u);

  Bytes out(kJamMessageHeaderSize, 0x55);
  encodeJamMessageHeader(h, out.data());
  // The signature has no check of its own above; a decoder that dropped it would show here as
  // zeros in place of "JAM".
  EXPECT_EQ(out, fixture);
}

TEST(JamRecords, SubfieldIndexAndLastReadMatchFixtures) {
  // D0 07 is 07D0h, or 2000, the value of kFtsKludge.
  const Bytes sub = {0xD0, 0x07, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00};  // 2000, hiId 0, 5 bytes
  const JamSubfieldHeader s = decodeJamSubfieldHeader(sub.data());
  EXPECT_EQ(s.loId, jamsub::kFtsKludge);
  EXPECT_EQ(s.hiId, 0);
  EXPECT_EQ(s.datLen, 5u);
  Bytes out(sub.size());
  encodeJamSubfieldHeader(s, out.data());
  EXPECT_EQ(out, sub);

  const Bytes idx = {0xB6, 0xAD, 0x4F, 0x75, 0x00, 0x04, 0x00, 0x00};  // crc("sysop"), 1024
  // toCrc is the sum the checksum table expects for "SysOp", and 00 04 00 00 is 0400h, or 1024.
  const JamIndexRecord r = decodeJamIndexRecord(idx.data());
  EXPECT_EQ(r.toCrc, 0x754FADB6u);
  EXPECT_EQ(r.hdrOffset, 1024);
  EXPECT_TRUE(r.isPresent());
  out.assign(idx.size(), 0);
  encodeJamIndexRecord(r, out.data());
  EXPECT_EQ(out, idx);

  const Bytes lr = {0x07, 0, 0, 0, 0x07, 0, 0, 0, 0x2A, 0, 0, 0, 0x2B, 0, 0, 0};
  const JamLastReadRecord l = decodeJamLastReadRecord(lr.data());
  EXPECT_EQ(l.userCrc, 7u);
  EXPECT_EQ(l.userId, 7u);
  EXPECT_EQ(l.lastReadMsg, 42u);
  EXPECT_EQ(l.highReadMsg, 43u);
  // The buffer must grow from 8 to 16 bytes before the encoder writes a last-read record into it.
  out.assign(lr.size(), 0);
  encodeJamLastReadRecord(l, out.data());
  EXPECT_EQ(out, lr);
}

TEST(JamRecords, IndexRecordPresence) {
  struct Case {
    Bytes raw;
    bool present;
  };
  // The offset 00 00 00 80 decodes to -2147483648, so a presence test for negative offsets,
  // instead of for -1 alone, would fail here. Offset 0 counts as present too, although the base
  // header lies there.
  const Case cases[] = {
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false},  // deleted
      {{0x12, 0x34, 0x56, 0x78, 0xFF, 0xFF, 0xFF, 0xFF}, false},  // offset alone says deleted
      // The checksum of the empty receiver is that of a deleted record, but a
      // header offset makes the message present.
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x04, 0x00, 0x00}, true},
      // Any other offset is a record to read; a reader then finds it damaged.
      {{0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, true},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeJamIndexRecord(c.raw.data()).isPresent(), c.present);
  }
}

TEST(JamRecords, TextCrcKnownAnswers) {
  struct Case {
    std::string_view text;
    std::uint32_t crc;
  };
  // The usual CRC-32 of "123456789" is CBF43926h; its complement, 340BC6D9h, is expected here
  // because the final inversion is left out. "abc" and "ABC" share one sum, which pins the case
  // folding.
  const Case cases[] = {
      {"", 0xFFFFFFFFu},
      {"abc", 0xCADBBE3Du},
      {"ABC", 0xCADBBE3Du},
      {"123456789", 0x340BC6D9u},
      {"SysOp", 0x754FADB6u},
      {"2:5020/1 12345678", 0x16E9EA31u},
      // Code-page-866 letters are summed as they are: their case matters.
      {"\x8F\xE0\xA8\xA2\xA5\xE2", 0x46584C92u},
      {"\xAF\xE0\xA8\xA2\xA5\xE2", 0x41F449A4u},
  };
  // Printing the text tells which row failed, as the loop goes on after a mismatch.
  for (const Case& c : cases) EXPECT_EQ(jamTextCrc(c.text), c.crc) << c.text;
}

}  // namespace
}  // namespace zeltrak

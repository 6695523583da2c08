/*
 * Turns JAM records into their little-endian disk bytes and back, one field at a time at fixed
 * offsets, so struct padding and host byte order never reach the files. An encoder and its decoder
 * must keep the same offsets. They get a bare pointer and check neither length nor signature: the
 * caller supplies a whole record's worth of bytes and judges the values.
 */
#include "jam_records.h"

#include <algorithm>

#include "../../support/datetime.h"
#include "../../support/le.h"
#include "../../support/text.h"

namespace zeltrak {

void encodeJamBaseHeader(const JamBaseHeader& h, std::uint8_t* p) {
  std::copy(h.signature.begin(), h.signature.end(), p);
  putLe32(p + 4, h.dateCreated);
  putLe32(p + 8, h.modCounter);
  putLe32(p + 12, h.activeMsgs);
  putLe32(p + 16, h.passwordCrc);
  putLe32(p + 20, h.baseMsgNum);
  // The area ends at 24 + 1000 = 1024, so the encoder sets every byte of the record and nothing
  // old in the buffer survives.
  std::copy(h.reserved.begin(), h.reserved.end(), p + 24);
}

JamBaseHeader decodeJamBaseHeader(const std::uint8_t* p) {
  JamBaseHeader h;
  std::copy(p, p + 4, h.signature.begin());
  h.dateCreated = getLe32(p + 4);
  h.modCounter = getLe32(p + 8);
  h.activeMsgs = getLe32(p + 12);
  h.passwordCrc = getLe32(p + 16);
  h.baseMsgNum = getLe32(p + 20);
  std::copy(p + 24, p + 24 + kJamReservedSize, h.reserved.begin());
  return h;
}

// Fills just the 76 fixed bytes. storeMessage encodes into the front of headerArea_ after adding
// the subfields, so subfieldLen is final by then and the subfields behind it stay intact.
void encodeJamMessageHeader(const JamMessageHeader& h, std::uint8_t* p) {
  std::copy(h.signature.begin(), h.signature.end(), p);
  putLe16(p + 4, h.revision);
  putLe16(p + 6, h.reserved);
  putLe32(p + 8, h.subfieldLen);
  putLe32(p + 12, h.timesRead);
  putLe32(p + 16, h.msgIdCrc);
  putLe32(p + 20, h.replyCrc);
  putLe32(p + 24, h.replyTo);
  putLe32(p + 28, h.reply1st);
  putLe32(p + 32, h.replyNext);
  putLe32(p + 36, h.dateWritten);
  putLe32(p + 40, h.dateReceived);
  putLe32(p + 44, h.dateProcessed);
  putLe32(p + 48, h.messageNumber);
  putLe32(p + 52, h.attribute);
  putLe32(p + 56, h.attribute2);
  putLe32(p + 60, h.txtOffset);
  putLe32(p + 64, h.txtLen);
  putLe32(p + 68, h.passwordCrc);
  putLe32(p + 72, h.cost);
}

// The lengths and offsets come back exactly as stored; a damaged header can hold any value, so
// check subfieldLen before using it as a size.
JamMessageHeader decodeJamMessageHeader(const std::uint8_t* p) {
  JamMessageHeader h;
  std::copy(p, p + 4, h.signature.begin());
  h.revision = getLe16(p + 4);
  h.reserved = getLe16(p + 6);
  h.subfieldLen = getLe32(p + 8);
  h.timesRead = getLe32(p + 12);
  h.msgIdCrc = getLe32(p + 16);
  h.replyCrc = getLe32(p + 20);
  h.replyTo = getLe32(p + 24);
  h.reply1st = getLe32(p + 28);
  h.replyNext = getLe32(p + 32);
  h.dateWritten = getLe32(p + 36);
  h.dateReceived = getLe32(p + 40);
  h.dateProcessed = getLe32(p + 44);
  h.messageNumber = getLe32(p + 48);
  h.attribute = getLe32(p + 52);
  h.attribute2 = getLe32(p + 56);
  h.txtOffset = getLe32(p + 60);
  h.txtLen = getLe32(p + 64);
  h.passwordCrc = getLe32(p + 68);
  h.cost = getLe32(p + 72);
  return h;
}

void encodeJamSubfieldHeader(const JamSubfieldHeader& s, std::uint8_t* p) {
  putLe16(p, s.loId);
  putLe16(p + 2, s.hiId);
  putLe32(p + 4, s.datLen);
}

JamSubfieldHeader decodeJamSubfieldHeader(const std::uint8_t* p) {
  JamSubfieldHeader s;
  s.loId = getLe16(p);
  s.hiId = getLe16(p + 2);
  s.datLen = getLe32(p + 4);
  return s;
}

void encodeJamIndexRecord(const JamIndexRecord& r, std::uint8_t* p) {
  putLe32(p, r.toCrc);
  putLe32(p + 4, static_cast<std::uint32_t>(r.hdrOffset));
}

JamIndexRecord decodeJamIndexRecord(const std::uint8_t* p) {
  JamIndexRecord r;
  r.toCrc = getLe32(p);
  // The cast gives FF FF FF FF the value -1, which isPresent() tests for.
  r.hdrOffset = static_cast<std::int32_t>(getLe32(p + 4));
  return r;
}

void encodeJamLastReadRecord(const JamLastReadRecord& r, std::uint8_t* p) {
  putLe32(p, r.userCrc);
  putLe32(p + 4, r.userId);
  putLe32(p + 8, r.lastReadMsg);
  putLe32(p + 12, r.highReadMsg);
}

JamLastReadRecord decodeJamLastReadRecord(const std::uint8_t* p) {
  JamLastReadRecord r;
  r.userCrc = getLe32(p);
  r.userId = getLe32(p + 4);
  r.lastReadMsg = getLe32(p + 8);
  r.highReadMsg = getLe32(p + 12);
  return r;
}

std::uint32_t jamTextCrc(std::string_view s) {
  // An empty text returns this start value, which equals kJamNoCrc, so a stored sum cannot tell an
  // empty text from none.
  std::uint32_t crc = 0xFFFFFFFFu;
  // Going through std::uint8_t keeps a byte such as 8Fh at 143 where char is signed.
  for (char c : s) crc = crc32Step(static_cast<std::uint8_t>(lowerCaseChar(c)), crc);
  return crc;
}

}  // namespace zeltrak

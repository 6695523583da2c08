/*
 * Turns the records of a Hudson base into their bytes on disk and back. Numbers go through the
 * little-endian helpers at fixed offsets, so neither the padding of the structs nor the byte order
 * of the machine reaches a file. Text goes through one pair of helpers that keeps the length byte
 * and the characters within the field's room. Encoders fill every byte of their record and
 * decoders read a whole one, and neither can see how long the buffer is: the caller must supply
 * the full record size.
 */
#include "hudson_records.h"

#include <algorithm>
#include <cstring>

#include "../../support/le.h"

namespace zeltrak {

namespace {

// A length byte and room for n characters; the unused room is zeroed so that
// what we write does not depend on what the field held before.
template <std::size_t N>
void putText(const TextField<N>& field, std::uint8_t* out) {
  // N is at most 72 in these records, so the cast to one byte loses nothing.
  const std::size_t len = std::min(field.size(), N);
  out[0] = static_cast<std::uint8_t>(len);
  // Zeroing covers the whole room and so must come before the copy. "All" in a room of 35 becomes
  // 3, the three letters and 32 zeros.
  std::memset(out + 1, 0, N);
  std::memcpy(out + 1, field.text().data(), len);
}

// Stored lengths beyond the room are damage: only the room is taken.
template <std::size_t N>
void getText(const std::uint8_t* in, TextField<N>& field) {
  // A stored 200 in a room of 5 gives 5; a stored 0 gives an empty text. The field has no end
  // mark, so this length alone bounds the read.
  const std::size_t len = std::min<std::size_t>(in[0], N);
  field = Text(std::string_view(reinterpret_cast<const char*>(in + 1), len));
}

}  // namespace

void encodeHudsonInfo(const HudsonInfo& info, std::uint8_t* out) {
  putLe16(out + 0, info.lowMsgNum);
  putLe16(out + 2, info.highMsgNum);
  putLe16(out + 4, info.totalActive);
  // Slot b holds board b + 1; the last, b = 199, lands at 404 and ends the 406 bytes.
  for (std::size_t b = 0; b < kHudsonBoardCount; ++b) putLe16(out + 6 + 2 * b, info.boardActive[b]);
}

HudsonInfo decodeHudsonInfo(const std::uint8_t* in) {
  HudsonInfo info;
  info.lowMsgNum = getLe16(in + 0);
  info.highMsgNum = getLe16(in + 2);
  info.totalActive = getLe16(in + 4);
  for (std::size_t b = 0; b < kHudsonBoardCount; ++b) info.boardActive[b] = getLe16(in + 6 + 2 * b);
  return info;
}

void encodeHudsonIndexEntry(const HudsonIndexEntry& e, std::uint8_t* out) {
  putLe16(out, e.msgNum);
  out[2] = e.board;
}

HudsonIndexEntry decodeHudsonIndexEntry(const std::uint8_t* in) {
  return HudsonIndexEntry{getLe16(in), in[2]};
}

void encodeHudsonRecipient(const Text& name, std::uint8_t* out) {
  putText(TextField<kHudsonNameMax>(name), out);
}

Text decodeHudsonRecipient(const std::uint8_t* in) {
  TextField<kHudsonNameMax> f;
  getText(in, f);
  return f.text();
}

// Equal means written as the same 187 bytes. A field added to the struct but not to
// encodeHudsonHeader would be left out of the comparison.
bool operator==(const HudsonHeader& a, const HudsonHeader& b) {
  std::uint8_t ea[kHudsonHeaderSize];
  std::uint8_t eb[kHudsonHeaderSize];
  encodeHudsonHeader(a, ea);
  encodeHudsonHeader(b, eb);
  return std::memcmp(ea, eb, kHudsonHeaderSize) == 0;
}

void encodeHudsonHeader(const HudsonHeader& h, std::uint8_t* out) {
  putLe16(out + 0, h.msgNum);
  putLe16(out + 2, h.replyTo);
  putLe16(out + 4, h.seeAlso);
  putLe16(out + 6, h.timesRead);
  putLe16(out + 8, h.textStart);
  putLe16(out + 10, h.textRecords);
  putLe16(out + 12, h.destNet);
  putLe16(out + 14, h.destNode);
  putLe16(out + 16, h.origNet);
  putLe16(out + 18, h.origNode);
  out[20] = h.destZone;
  out[21] = h.origZone;
  putLe16(out + 22, h.cost);
  out[24] = h.msgAttr;
  out[25] = h.netAttr;
  out[26] = h.board;
  // Each text field takes its room plus the length byte, which gives the next offset: 27 + 6 = 33,
  // 33 + 9 = 42, 42 + 36 = 78, 78 + 36 = 114, and 114 + 73 = 187 ends the record.
  putText(h.postTime, out + 27);
  putText(h.postDate, out + 33);
  putText(h.toName, out + 42);
  putText(h.fromName, out + 78);
  putText(h.subject, out + 114);
}

// Offsets must stay in step with encodeHudsonHeader. Numbers are taken as they stand: whether
// textStart and textRecords lie inside the text file is not judged here.
HudsonHeader decodeHudsonHeader(const std::uint8_t* in) {
  HudsonHeader h;
  h.msgNum = getLe16(in + 0);
  h.replyTo = getLe16(in + 2);
  h.seeAlso = getLe16(in + 4);
  h.timesRead = getLe16(in + 6);
  h.textStart = getLe16(in + 8);
  h.textRecords = getLe16(in + 10);
  h.destNet = getLe16(in + 12);
  h.destNode = getLe16(in + 14);
  h.origNet = getLe16(in + 16);
  h.origNode = getLe16(in + 18);
  h.destZone = in[20];
  h.origZone = in[21];
  h.cost = getLe16(in + 22);
  h.msgAttr = in[24];
  h.netAttr = in[25];
  h.board = in[26];
  getText(in + 27, h.postTime);
  getText(in + 33, h.postDate);
  getText(in + 42, h.toName);
  getText(in + 78, h.fromName);
  getText(in + 114, h.subject);
  return h;
}

// The entry is a position in the header file, counted from 0, not a message number.
void encodeHudsonExportEntry(std::uint16_t recordNumber, std::uint8_t* out) {
  putLe16(out, recordNumber);
}

std::uint16_t decodeHudsonExportEntry(const std::uint8_t* in) {
  return getLe16(in);
}

void encodeHudsonLastRead(const HudsonLastReadRecord& r, std::uint8_t* out) {
  for (std::size_t b = 0; b < kHudsonBoardCount; ++b) putLe16(out + 2 * b, r[b]);
}

HudsonLastReadRecord decodeHudsonLastRead(const std::uint8_t* in) {
  HudsonLastReadRecord r{};
  for (std::size_t b = 0; b < kHudsonBoardCount; ++b) r[b] = getLe16(in + 2 * b);
  return r;
}

}  // namespace zeltrak

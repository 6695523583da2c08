/*
 * Converts the Squish records between structs and bytes, one field at a time at fixed offsets, so
 * struct padding does not reach the disk. Encoders and decoders come in pairs that repeat the same
 * offsets, and a change to one must be made in its twin. They take a bare pointer without a
 * length, so the caller must provide room for the whole record. Values are passed on as stored,
 * with no range checks. Apart from the records, control text is split into lines for display or
 * export by one appending routine and a wrapper that returns a string.
 */
#include "squish_records.h"

#include "../../support/le.h"

namespace zeltrak {

namespace {

// Signed fields go through the unsigned writer with their bits unchanged: -1 is stored as FF FF FF
// FF.
std::uint32_t u32(std::int32_t v) {
  return static_cast<std::uint32_t>(v);
}
// The reverse of u32: FF FF FF FF reads as -1, so a negative count in a damaged base stays visible
// to checks such as the one in storeMessage.
std::int32_t s32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(getLe32(p));
}

void putAddress(std::uint8_t* p, const FidoAddress& a) {
  putLe16(p, a.zone);
  putLe16(p + 2, a.net);
  putLe16(p + 4, a.node);
  putLe16(p + 6, a.point);
}

FidoAddress getAddress(const std::uint8_t* p) {
  FidoAddress a;
  a.zone = getLe16(p);
  a.net = getLe16(p + 2);
  a.node = getLe16(p + 4);
  a.point = getLe16(p + 6);
  return a;
}

// N comes from the array, so the declared field width decides how much is copied. All N bytes go,
// including any after a NUL, which keeps leftovers intact through a rewrite.
template <std::size_t N>
void putBytes(std::uint8_t* p, const std::array<std::uint8_t, N>& a) {
  for (std::size_t i = 0; i < N; ++i) p[i] = a[i];
}

template <std::size_t N>
void getBytes(const std::uint8_t* p, std::array<std::uint8_t, N>& a) {
  for (std::size_t i = 0; i < N; ++i) a[i] = p[i];
}

}  // namespace

void encodeBaseHeader(const SquishBaseHeader& h, std::uint8_t* p) {
  putLe16(p + 0, h.headerLength);
  putLe16(p + 2, h.reserved);
  putLe32(p + 4, u32(h.messageCount));
  putLe32(p + 8, u32(h.highMessage));
  putLe32(p + 12, u32(h.protectedCount));
  putLe32(p + 16, u32(h.highWater));
  putLe32(p + 20, u32(h.nextMsgId));
  putBytes(p + 24, h.baseName);
  putLe32(p + 104, u32(h.firstFrame));
  putLe32(p + 108, u32(h.lastFrame));
  putLe32(p + 112, u32(h.firstFreeFrame));
  putLe32(p + 116, u32(h.lastFreeFrame));
  putLe32(p + 120, u32(h.endOfData));
  putLe32(p + 124, u32(h.maxMessages));
  putLe16(p + 128, h.keepDays);
  putLe16(p + 130, h.frameHeaderSize);
}

// The bytes from 132 on are not kept in the struct. To preserve them, encode over the bytes that
// were read, not into a fresh buffer.
SquishBaseHeader decodeBaseHeader(const std::uint8_t* p) {
  SquishBaseHeader h;
  h.headerLength = getLe16(p + 0);
  h.reserved = getLe16(p + 2);
  h.messageCount = s32(p + 4);
  h.highMessage = s32(p + 8);
  h.protectedCount = s32(p + 12);
  h.highWater = s32(p + 16);
  h.nextMsgId = s32(p + 20);
  getBytes(p + 24, h.baseName);
  h.firstFrame = s32(p + 104);
  h.lastFrame = s32(p + 108);
  h.firstFreeFrame = s32(p + 112);
  h.lastFreeFrame = s32(p + 116);
  h.endOfData = s32(p + 120);
  h.maxMessages = s32(p + 124);
  h.keepDays = getLe16(p + 128);
  h.frameHeaderSize = getLe16(p + 130);
  return h;
}

void encodeFrameHeader(const SquishFrameHeader& h, std::uint8_t* p) {
  putLe32(p + 0, h.frameId);
  putLe32(p + 4, u32(h.nextFrame));
  putLe32(p + 8, u32(h.prevFrame));
  putLe32(p + 12, u32(h.frameLength));
  putLe32(p + 16, u32(h.messageLength));
  putLe32(p + 20, u32(h.controlLength));
  putLe16(p + 24, h.frameType);
  putLe16(p + 26, h.reserved);
}

// Any 28 bytes decode without complaint; comparing frameId with kSquishFrameId is up to the
// caller.
SquishFrameHeader decodeFrameHeader(const std::uint8_t* p) {
  SquishFrameHeader h;
  h.frameId = getLe32(p + 0);
  h.nextFrame = s32(p + 4);
  h.prevFrame = s32(p + 8);
  h.frameLength = s32(p + 12);
  h.messageLength = s32(p + 16);
  h.controlLength = s32(p + 20);
  h.frameType = getLe16(p + 24);
  h.reserved = getLe16(p + 26);
  return h;
}

void encodeMsgHeader(const SquishMessageHeader& h, std::uint8_t* p) {
  putLe32(p + 0, h.attributes);
  putBytes(p + 4, h.fromName);
  putBytes(p + 40, h.toName);
  putBytes(p + 76, h.subject);
  putAddress(p + 148, h.origAddr);
  putAddress(p + 156, h.destAddr);
  putLe32(p + 164, h.dateWritten);
  putLe32(p + 168, h.dateArrived);
  putLe16(p + 172, h.utcOffset);
  // The two-byte field before it puts this one at 174, not a multiple of four, so the struct could
  // not simply be copied whole.
  putLe32(p + 174, u32(h.replyTo));
  // The nine links fill 178 to 213; the last starts at 178 + 4 * 8 = 210, right before umsgId at
  // 214.
  for (std::size_t i = 0; i < kSquishReplyLinks; ++i)
    putLe32(p + 178 + 4 * i, u32(h.replyLinks[i]));
  putLe32(p + 214, h.umsgId);
  putBytes(p + 218, h.dateTimeText);
}

SquishMessageHeader decodeMsgHeader(const std::uint8_t* p) {
  SquishMessageHeader h;
  h.attributes = getLe32(p + 0);
  getBytes(p + 4, h.fromName);
  getBytes(p + 40, h.toName);
  getBytes(p + 76, h.subject);
  h.origAddr = getAddress(p + 148);
  h.destAddr = getAddress(p + 156);
  h.dateWritten = getLe32(p + 164);
  h.dateArrived = getLe32(p + 168);
  h.utcOffset = getLe16(p + 172);
  h.replyTo = s32(p + 174);
  for (std::size_t i = 0; i < kSquishReplyLinks; ++i) h.replyLinks[i] = s32(p + 178 + 4 * i);
  h.umsgId = getLe32(p + 214);
  getBytes(p + 218, h.dateTimeText);
  return h;
}

// Swaps the 16-bit halves: 0x20E54880 becomes 0x488020E5. The swap is its own inverse, so the two
// functions differ only in the direction their names state.
std::uint32_t storedDateOfPacked(std::uint32_t packed) {
  return (packed >> 16) | (packed << 16);
}
std::uint32_t packedOfStoredDate(std::uint32_t stored) {
  return (stored >> 16) | (stored << 16);
}

void encodeIndexEntry(const SquishIndexEntry& e, std::uint8_t* p) {
  putLe32(p + 0, u32(e.frameOffset));
  putLe32(p + 4, u32(e.msgId));
  putLe32(p + 8, e.nameHash);
}

SquishIndexEntry decodeIndexEntry(const std::uint8_t* p) {
  SquishIndexEntry e;
  e.frameOffset = s32(p + 0);
  e.msgId = s32(p + 4);
  e.nameHash = getLe32(p + 8);
  return e;
}

std::string controlLines(std::string_view control) {
  std::vector<std::uint8_t> out;
  appendControlLines(control, out);
  return {out.begin(), out.end()};
}

// Turns ^A A ^A B into ^A A CR ^A B CR. Text ahead of the first ^A becomes a line too and gains a
// ^A. What out already holds is left in place.
void appendControlLines(std::string_view control, std::vector<std::uint8_t>& out) {
  const std::size_t nul = control.find('\0');
  if (nul != std::string_view::npos) control = control.substr(0, nul);
  std::size_t at = 0;
  while (at < control.size()) {
    // The search starts one past at, because at usually sits on a ^A itself; finding that one
    // again would keep the loop from advancing.
    std::size_t next = control.find('\x01', at + 1);
    if (next == std::string_view::npos) next = control.size();
    std::string_view field = control.substr(at, next - at);
    if (!field.empty() && field[0] == '\x01') field.remove_prefix(1);
    // A field is empty here when its ^A is followed directly by another or by the end; it yields
    // no line.
    if (!field.empty()) {
      out.push_back(0x01);
      out.insert(out.end(), field.begin(), field.end());
      out.push_back('\r');
    }
    at = next;
  }
}

}  // namespace zeltrak

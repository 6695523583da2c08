// The records of a Hudson message base. Each has a size constant with its
// offsets, one encode and one decode; decoders clamp stored text lengths to the
// field's room, so a damaged length byte never reaches past its record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "../../support/text.h"

namespace zeltrak {

inline constexpr std::uint16_t kHudsonBoardCount = 200;  // boards 1..200
inline constexpr std::uint16_t kHudsonDeletedNum = 0xFFFF;

// MSGINFO.BBS, exactly one record:
//   0 lowMsgNum(2)  2 highMsgNum(2)  4 totalActive(2)  6 boardActive(200 x 2)
inline constexpr std::size_t kHudsonInfoSize = 2 + 2 + 2 + 2 * kHudsonBoardCount;  // 406
// The base lock: one byte just behind the info record, so readers of the
// record are never blocked by it.
inline constexpr std::uint32_t kHudsonLockOffset = kHudsonInfoSize;

struct HudsonInfo {
  std::uint16_t lowMsgNum = 0;
  std::uint16_t highMsgNum = 0;
  std::uint16_t totalActive = 0;
  std::array<std::uint16_t, kHudsonBoardCount> boardActive{};  // [b - 1] is board b

  friend bool operator==(const HudsonInfo&, const HudsonInfo&) = default;
};
void encodeHudsonInfo(const HudsonInfo& info, std::uint8_t* out);
HudsonInfo decodeHudsonInfo(const std::uint8_t* in);

// MSGIDX.BBS: 0 msgNum(2, FFFFh once deleted)  2 board(1)
inline constexpr std::size_t kHudsonIndexSize = 2 + 1;  // 3

struct HudsonIndexEntry {
  std::uint16_t msgNum = 0;
  std::uint8_t board = 0;
  friend bool operator==(const HudsonIndexEntry&, const HudsonIndexEntry&) = default;
};
void encodeHudsonIndexEntry(const HudsonIndexEntry& e, std::uint8_t* out);
HudsonIndexEntry decodeHudsonIndexEntry(const std::uint8_t* in);

// MSGTOIDX.BBS: 0 length(1)  1 recipient name(35)
inline constexpr std::size_t kHudsonNameMax = 35;
inline constexpr std::size_t kHudsonRecipientSize = 1 + kHudsonNameMax;  // 36
void encodeHudsonRecipient(const Text& name, std::uint8_t* out);
Text decodeHudsonRecipient(const std::uint8_t* in);

// MSGHDR.BBS:
//   0 msgNum(2)  2 replyTo(2)  4 seeAlso(2)  6 timesRead(2)  8 textStart(2)
//  10 textRecords(2)  12 destNet(2)  14 destNode(2)  16 origNet(2)  18 origNode(2)
//  20 destZone(1)  21 origZone(1)  22 cost(2)  24 msgAttr(1)  25 netAttr(1)
//  26 board(1)  27 postTime(1+5)  33 postDate(1+8)  42 toName(1+35)
//  78 fromName(1+35)  114 subject(1+72)
inline constexpr std::size_t kHudsonSubjectMax = 72;
inline constexpr std::size_t kHudsonHeaderSize = 27 + 6 + 9 + 36 + 36 + 73;  // 187

namespace hudson_attr {
inline constexpr std::uint8_t kDeleted = 0x01;
inline constexpr std::uint8_t kNetPending = 0x02;
inline constexpr std::uint8_t kNetmail = 0x04;
inline constexpr std::uint8_t kPrivate = 0x08;
inline constexpr std::uint8_t kReceived = 0x10;
inline constexpr std::uint8_t kEchoPending = 0x20;
inline constexpr std::uint8_t kLocal = 0x40;
}  // namespace hudson_attr

namespace hudson_net_attr {
inline constexpr std::uint8_t kKillSent = 0x01;
inline constexpr std::uint8_t kSent = 0x02;
inline constexpr std::uint8_t kFileAttach = 0x04;
inline constexpr std::uint8_t kCrash = 0x08;
inline constexpr std::uint8_t kReceiptRequest = 0x10;
inline constexpr std::uint8_t kAuditRequest = 0x20;
inline constexpr std::uint8_t kReturnReceipt = 0x40;
inline constexpr std::uint8_t kFileRequest = 0x80;
}  // namespace hudson_net_attr

struct HudsonHeader {
  std::uint16_t msgNum = 0;
  std::uint16_t replyTo = 0;
  std::uint16_t seeAlso = 0;
  std::uint16_t timesRead = 0;
  std::uint16_t textStart = 0;
  std::uint16_t textRecords = 0;
  std::uint16_t destNet = 0;
  std::uint16_t destNode = 0;
  std::uint16_t origNet = 0;
  std::uint16_t origNode = 0;
  std::uint8_t destZone = 0;
  std::uint8_t origZone = 0;
  std::uint16_t cost = 0;
  std::uint8_t msgAttr = 0;
  std::uint8_t netAttr = 0;
  std::uint8_t board = 0;
  TextField<5> postTime;
  TextField<8> postDate;
  TextField<kHudsonNameMax> toName;
  TextField<kHudsonNameMax> fromName;
  TextField<kHudsonSubjectMax> subject;
};
bool operator==(const HudsonHeader& a, const HudsonHeader& b);
// Text fields are written as length, characters, then zeros.
void encodeHudsonHeader(const HudsonHeader& h, std::uint8_t* out);
HudsonHeader decodeHudsonHeader(const std::uint8_t* in);

// MSGTXT.BBS: 0 length(1)  1 text(255). Kept in file layout in memory too.
inline constexpr std::size_t kHudsonTextChars = 255;
inline constexpr std::size_t kHudsonTextRecordSize = 1 + kHudsonTextChars;  // 256

// ECHOMAIL.BBS, NETMAIL.BBS: one word, the MSGHDR.BBS record number.
inline constexpr std::size_t kHudsonExportEntrySize = 2;
void encodeHudsonExportEntry(std::uint16_t recordNumber, std::uint8_t* out);
std::uint16_t decodeHudsonExportEntry(const std::uint8_t* in);

// LASTREAD.BBS, one record per user: 200 words, [b - 1] the last read in board b.
inline constexpr std::size_t kHudsonLastReadSize = 2 * kHudsonBoardCount;  // 400
using HudsonLastReadRecord = std::array<std::uint16_t, kHudsonBoardCount>;
void encodeHudsonLastRead(const HudsonLastReadRecord& r, std::uint8_t* out);
HudsonLastReadRecord decodeHudsonLastRead(const std::uint8_t* in);

}  // namespace zeltrak

// The on-disk records of a JAM area: the base header at the start of the .JHR
// header file, the message header with its subfields, the .JDX index record and
// the .JLR last-read record. All little-endian; other programs of the node read
// and write the same bytes at the same time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zeltrak {

// "JAM" and a NUL, at the start of the base header and of every message header.
inline constexpr std::array<std::uint8_t, 4> kJamSignature = {'J', 'A', 'M', 0};

// The lock byte every writer of the area holds while it changes the base.
inline constexpr std::uint32_t kJamLockOffset = 0;
inline constexpr std::uint32_t kJamLockLength = 1;

// Base header, 1024 bytes at offset 0 of the header file:
//   0 signature:4  4 dateCreated:4  8 modCounter:4  12 activeMsgs:4
//  16 passwordCrc:4  20 baseMsgNum:4  24 reserved:1000
inline constexpr std::size_t kJamReservedSize = 1000;
inline constexpr std::size_t kJamBaseHeaderSize = 4 + 4 * 5 + kJamReservedSize;

struct JamBaseHeader {
  std::array<std::uint8_t, 4> signature{};
  std::uint32_t dateCreated = 0;
  std::uint32_t modCounter = 0;
  std::uint32_t activeMsgs = 0;
  std::uint32_t passwordCrc = 0;
  std::uint32_t baseMsgNum = 0;
  // Kept as read, so bytes another program stores there survive a write-back.
  std::array<std::uint8_t, kJamReservedSize> reserved{};
  friend bool operator==(const JamBaseHeader&, const JamBaseHeader&) = default;
};

void encodeJamBaseHeader(const JamBaseHeader& h, std::uint8_t* p);
JamBaseHeader decodeJamBaseHeader(const std::uint8_t* p);

// Message header, fixed part of 76 bytes, followed at once by subfieldLen bytes
// of subfields:
//   0 signature:4  4 revision:2  6 reserved:2  8 subfieldLen:4  12 timesRead:4
//  16 msgIdCrc:4  20 replyCrc:4  24 replyTo:4  28 reply1st:4  32 replyNext:4
//  36 dateWritten:4  40 dateReceived:4  44 dateProcessed:4  48 messageNumber:4
//  52 attribute:4  56 attribute2:4  60 txtOffset:4  64 txtLen:4
//  68 passwordCrc:4  72 cost:4
inline constexpr std::size_t kJamMessageHeaderSize = 4 + 2 + 2 + 4 * 17;

struct JamMessageHeader {
  std::array<std::uint8_t, 4> signature{};
  std::uint16_t revision = 0;
  std::uint16_t reserved = 0;
  std::uint32_t subfieldLen = 0;
  std::uint32_t timesRead = 0;
  std::uint32_t msgIdCrc = 0;
  std::uint32_t replyCrc = 0;
  std::uint32_t replyTo = 0;
  std::uint32_t reply1st = 0;
  std::uint32_t replyNext = 0;
  std::uint32_t dateWritten = 0;
  std::uint32_t dateReceived = 0;
  std::uint32_t dateProcessed = 0;
  std::uint32_t messageNumber = 0;
  std::uint32_t attribute = 0;
  std::uint32_t attribute2 = 0;
  std::uint32_t txtOffset = 0;
  std::uint32_t txtLen = 0;
  std::uint32_t passwordCrc = 0;
  std::uint32_t cost = 0;
};

void encodeJamMessageHeader(const JamMessageHeader& h, std::uint8_t* p);
JamMessageHeader decodeJamMessageHeader(const std::uint8_t* p);

// Subfield header, 8 bytes, then datLen data bytes (no length byte, no NUL):
//   0 loId:2  2 hiId:2  4 datLen:4
inline constexpr std::size_t kJamSubfieldHeaderSize = 2 + 2 + 4;

struct JamSubfieldHeader {
  std::uint16_t loId = 0;
  std::uint16_t hiId = 0;
  std::uint32_t datLen = 0;
};

void encodeJamSubfieldHeader(const JamSubfieldHeader& s, std::uint8_t* p);
JamSubfieldHeader decodeJamSubfieldHeader(const std::uint8_t* p);

// Subfield kinds (loId) this base writes or reads.
namespace jamsub {
inline constexpr std::uint16_t kOAddress = 0;
inline constexpr std::uint16_t kDAddress = 1;
inline constexpr std::uint16_t kSenderName = 2;
inline constexpr std::uint16_t kReceiverName = 3;
inline constexpr std::uint16_t kMsgId = 4;
inline constexpr std::uint16_t kReplyId = 5;
inline constexpr std::uint16_t kSubject = 6;
inline constexpr std::uint16_t kPid = 7;
inline constexpr std::uint16_t kTrace = 8;
inline constexpr std::uint16_t kEnclosedFile = 9;
inline constexpr std::uint16_t kEnclosedFreq = 11;
inline constexpr std::uint16_t kFtsKludge = 2000;
inline constexpr std::uint16_t kSeenBy2D = 2001;
inline constexpr std::uint16_t kPath2D = 2002;
inline constexpr std::uint16_t kFlags = 2003;
inline constexpr std::uint16_t kTzUtc = 2004;
}  // namespace jamsub

// Index record, 8 bytes; record k belongs to message baseMsgNum + k:
//   0 toCrc:4  4 hdrOffset:4 (signed)
inline constexpr std::size_t kJamIndexRecordSize = 4 + 4;

struct JamIndexRecord {
  std::uint32_t toCrc = 0;
  std::int32_t hdrOffset = 0;
  // A deleted message keeps its record with both fields 0FFFFFFFFh. The
  // offset alone decides: a message with an empty receiver also has the
  // checksum 0FFFFFFFFh (that of the empty name) and is present.
  bool isPresent() const { return hdrOffset != -1; }
};

void encodeJamIndexRecord(const JamIndexRecord& r, std::uint8_t* p);
JamIndexRecord decodeJamIndexRecord(const std::uint8_t* p);

// Last-read record, 16 bytes:
//   0 userCrc:4  4 userId:4  8 lastReadMsg:4  12 highReadMsg:4
inline constexpr std::size_t kJamLastReadRecordSize = 4 * 4;

struct JamLastReadRecord {
  std::uint32_t userCrc = 0;
  std::uint32_t userId = 0;
  std::uint32_t lastReadMsg = 0;
  std::uint32_t highReadMsg = 0;
};

void encodeJamLastReadRecord(const JamLastReadRecord& r, std::uint8_t* p);
JamLastReadRecord decodeJamLastReadRecord(const std::uint8_t* p);

// Attribute bits.
namespace jamattr {
inline constexpr std::uint32_t kLocal = 0x00000001;
inline constexpr std::uint32_t kPrivate = 0x00000004;
inline constexpr std::uint32_t kReceived = 0x00000008;
inline constexpr std::uint32_t kSent = 0x00000010;
inline constexpr std::uint32_t kKillSent = 0x00000020;
inline constexpr std::uint32_t kCrash = 0x00000100;
inline constexpr std::uint32_t kFileRequest = 0x00001000;
inline constexpr std::uint32_t kFileAttach = 0x00002000;
inline constexpr std::uint32_t kReceiptRequest = 0x00010000;
inline constexpr std::uint32_t kAuditRequest = 0x00020000;
inline constexpr std::uint32_t kTypeLocal = 0x00800000;
inline constexpr std::uint32_t kTypeEcho = 0x01000000;
inline constexpr std::uint32_t kTypeNet = 0x02000000;
inline constexpr std::uint32_t kDeleted = 0x80000000;
}  // namespace jamattr

inline constexpr std::uint32_t kJamNoCrc = 0xFFFFFFFFu;

// CRC-32 of the text with A-Z folded to lower case, not complemented: the sum
// kept for receiver names, MSGID and REPLY values. The empty text gives
// 0FFFFFFFFh.
std::uint32_t jamTextCrc(std::string_view s);

}  // namespace zeltrak

// The on-disk records of a Squish area: the base header at the start of the
// .SQD data file, the frame header in front of every frame, the message header
// at the start of a message frame and the .SQI index entry. All little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../../support/fido_address.h"

namespace zeltrak {

inline constexpr std::uint32_t kSquishFrameId = 0xAFAE4453;  // bytes 53 44 AE AF
inline constexpr std::array<std::uint8_t, 4> kSquishFrameIdBytes = {0x53, 0x44, 0xAE, 0xAF};
inline constexpr std::uint16_t kSquishFrameMessage = 0;
inline constexpr std::uint16_t kSquishFrameFree = 1;

// Base header, 256 bytes as written (a stored headerLength may ask for up to 356):
//   0 headerLength:2   2 reserved:2      4 messageCount:4  8 highMessage:4
//  12 protectedCount:4 16 highWater:4   20 nextMsgId:4    24 baseName:80
// 104 firstFrame:4   108 lastFrame:4   112 firstFreeFrame:4 116 lastFreeFrame:4
// 120 endOfData:4    124 maxMessages:4 128 keepDays:2     130 frameHeaderSize:2
// 132 reserved:124
inline constexpr std::size_t kSquishBaseHeaderSize = 2 + 2 + 4 * 5 + 80 + 4 * 6 + 2 + 2 + 124;
inline constexpr std::size_t kSquishBaseHeaderMax = 356;
inline constexpr std::size_t kSquishBaseNameSize = 80;

struct SquishBaseHeader {
  std::uint16_t headerLength = 0;
  std::uint16_t reserved = 0;
  std::int32_t messageCount = 0;
  std::int32_t highMessage = 0;
  std::int32_t protectedCount = 0;
  std::int32_t highWater = 0;
  std::int32_t nextMsgId = 0;
  std::array<std::uint8_t, kSquishBaseNameSize> baseName{};
  std::int32_t firstFrame = 0;
  std::int32_t lastFrame = 0;
  std::int32_t firstFreeFrame = 0;
  std::int32_t lastFreeFrame = 0;
  std::int32_t endOfData = 0;
  std::int32_t maxMessages = 0;
  std::uint16_t keepDays = 0;
  std::uint16_t frameHeaderSize = 0;
};

// Writes the named fields into the first 132 bytes; the reserved tail is left
// as it is, so bytes another program keeps there survive a rewrite.
void encodeBaseHeader(const SquishBaseHeader& h, std::uint8_t* p);
SquishBaseHeader decodeBaseHeader(const std::uint8_t* p);

// Frame header, 28 bytes:
//   0 frameId:4  4 nextFrame:4  8 prevFrame:4  12 frameLength:4
//  16 messageLength:4  20 controlLength:4  24 frameType:2  26 reserved:2
inline constexpr std::size_t kSquishFrameHeaderSize = 4 * 6 + 2 + 2;

struct SquishFrameHeader {
  std::uint32_t frameId = 0;
  std::int32_t nextFrame = 0;
  std::int32_t prevFrame = 0;
  std::int32_t frameLength = 0;
  std::int32_t messageLength = 0;
  std::int32_t controlLength = 0;
  std::uint16_t frameType = 0;
  std::uint16_t reserved = 0;
  friend bool operator==(const SquishFrameHeader&, const SquishFrameHeader&) = default;
};

void encodeFrameHeader(const SquishFrameHeader& h, std::uint8_t* p);
SquishFrameHeader decodeFrameHeader(const std::uint8_t* p);

// Message header, 238 bytes:
//   0 attributes:4   4 fromName:36   40 toName:36   76 subject:72
// 148 origAddr:8   156 destAddr:8   164 dateWritten:4  168 dateArrived:4
// 172 utcOffset:2  174 replyTo:4    178 replyLinks:9*4  214 umsgId:4
// 218 dateTimeText:20
// The two dates are a DOS date word followed by a DOS time word.
inline constexpr std::size_t kSquishMsgHeaderSize =
    4 + 36 + 36 + 72 + 8 + 8 + 4 + 4 + 2 + 4 + 36 + 4 + 20;
inline constexpr std::size_t kSquishNameSize = 36;
inline constexpr std::size_t kSquishSubjectSize = 72;
inline constexpr std::size_t kSquishDateTextSize = 20;
inline constexpr std::size_t kSquishReplyLinks = 9;

struct SquishMessageHeader {
  std::uint32_t attributes = 0;
  std::array<std::uint8_t, kSquishNameSize> fromName{};
  std::array<std::uint8_t, kSquishNameSize> toName{};
  std::array<std::uint8_t, kSquishSubjectSize> subject{};
  FidoAddress origAddr;
  FidoAddress destAddr;
  std::uint32_t dateWritten = 0;  // date word low, time word high, as stored
  std::uint32_t dateArrived = 0;
  std::uint16_t utcOffset = 0;  // left 0 by this base, kept when rewritten
  std::int32_t replyTo = 0;
  std::array<std::int32_t, kSquishReplyLinks> replyLinks{};
  std::uint32_t umsgId = 0;  // left 0 by this base, kept when rewritten
  std::array<std::uint8_t, kSquishDateTextSize> dateTimeText{};
  friend bool operator==(const SquishMessageHeader&, const SquishMessageHeader&) = default;
};

void encodeMsgHeader(const SquishMessageHeader& h, std::uint8_t* p);
SquishMessageHeader decodeMsgHeader(const std::uint8_t* p);

// The stored date (date word first) and a PackedDateTime (date word high).
std::uint32_t storedDateOfPacked(std::uint32_t packed);
std::uint32_t packedOfStoredDate(std::uint32_t stored);

// Index entry, 12 bytes: 0 frameOffset:4  4 msgId:4  8 nameHash:4
inline constexpr std::size_t kSquishIndexEntrySize = 4 + 4 + 4;

struct SquishIndexEntry {
  std::int32_t frameOffset = 0;
  std::int32_t msgId = 0;
  std::uint32_t nameHash = 0;
  friend bool operator==(const SquishIndexEntry&, const SquishIndexEntry&) = default;
};

void encodeIndexEntry(const SquishIndexEntry& e, std::uint8_t* p);
SquishIndexEntry decodeIndexEntry(const std::uint8_t* p);

// The control information of a message frame (^A-led fields one after the
// other, up to a NUL) as control lines: each field with its ^A and a CR.
std::string controlLines(std::string_view control);
// The same, appended to out: a walk converts without a string of its own.
void appendControlLines(std::string_view control, std::vector<std::uint8_t>& out);

// Message attribute bits.
namespace squish_attr {
inline constexpr std::uint32_t kPrivate = 0x00000001;
inline constexpr std::uint32_t kCrash = 0x00000002;
inline constexpr std::uint32_t kReceived = 0x00000004;
inline constexpr std::uint32_t kSent = 0x00000008;
inline constexpr std::uint32_t kFileAttach = 0x00000010;
inline constexpr std::uint32_t kKillSent = 0x00000080;
inline constexpr std::uint32_t kLocal = 0x00000100;
inline constexpr std::uint32_t kFileRequest = 0x00000800;
inline constexpr std::uint32_t kReceiptRequest = 0x00001000;
inline constexpr std::uint32_t kReturnReceipt = 0x00002000;
inline constexpr std::uint32_t kAuditRequest = 0x00004000;
inline constexpr std::uint32_t kScanned = 0x00010000;  // clear while export is pending
}  // namespace squish_attr

}  // namespace zeltrak

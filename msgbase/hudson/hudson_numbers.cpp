#include "hudson_numbers.h"

namespace zeltrak {

namespace {
constexpr std::uint16_t kLastUsableMsgNum = 0xFFFE;  // FFFFh marks a deleted entry
constexpr std::int64_t kMaxRecordNumber = 0xFFFF;    // export-list words are 16-bit
constexpr std::int64_t kMaxTextFileRecords = 65280;
}  // namespace

std::uint16_t hudsonBoardOf(const Text& location) {
  return static_cast<std::uint16_t>(textToLong(location.substr(0, 3)));
}

Text hudsonDirectoryOf(const Text& location) {
  // The whole directory is kept: cutting a long Linux path would put the base
  // somewhere else entirely.
  Text directory = location.size() > 3 ? location.substr(3) : Text();
  if (!directory.empty() && directory.back() != '/') addBackslash(directory);
  return directory;
}

HudsonRoom hudsonRoomForOneMore(std::uint16_t highMsgNum, std::int64_t headerRecords,
                                std::int64_t textRecords) {
  if (textRecords > kMaxTextFileRecords) return HudsonRoom::kTextFileFull;
  if (highMsgNum >= kLastUsableMsgNum || headerRecords > kMaxRecordNumber) {
    return HudsonRoom::kNumbersUsedUp;
  }
  return HudsonRoom::kFits;
}

}  // namespace zeltrak

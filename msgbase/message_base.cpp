#include "message_base.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace zeltrak {

using text_bytes::kCr;
using text_bytes::kLf;
using text_bytes::kSoftCr;

void MessageBase::setCost(std::uint16_t) {}
void MessageBase::writeKludge(const Text& line) {
  writeLine(line);
}

void MessageBase::writeText(const Text& s) {
  writeBytes(s.view());
}

void MessageBase::writeLine(const Text& s) {
  writeBytes(s.view());
  writeChar(kCr);
}

void MessageBase::writeBytes(std::string_view bytes) {
  for (char ch : bytes) writeChar(ch);
}

std::string_view MessageBase::textAhead() {
  return {};
}

void MessageBase::skipText(std::size_t n) {
  for (; n > 0; --n) readChar();
}

namespace {
// The bytes that end or leave a line's run of kept characters; blanks are
// found afterwards, and only when the line is wrapped.
constexpr std::array<bool, 256> kBreak = [] {
  std::array<bool, 256> t{};
  for (char c : {kCr, kLf, kSoftCr, '\0'}) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

// Where the run of kept characters from `from` ends: at the first line-end
// or dropped byte, or at stop. Nearly all of a text is such a run, so it is
// passed over sixteen bytes at a time: all four break bytes are below 0x0E
// once the top bit is masked off, and only the bytes so marked are looked up.
using Block16 = unsigned char __attribute__((vector_size(16)));

std::size_t runEnd(const char* p, std::size_t from, std::size_t stop) {
  std::size_t i = from;
  if constexpr (std::endian::native == std::endian::little) {
    while (stop - i >= 16) {
      Block16 v;
      std::memcpy(&v, p + i, sizeof v);
      const auto marked = (v & 0x7F) < 0x0E;
      std::uint64_t half[2];
      std::memcpy(half, &marked, sizeof half);
      if ((half[0] | half[1]) == 0) {
        i += 16;
        continue;
      }
      const int bit = half[0] != 0 ? std::countr_zero(half[0]) : 64 + std::countr_zero(half[1]);
      const std::size_t at = i + static_cast<std::size_t>(bit / 8);
      if (kBreak[static_cast<unsigned char>(p[at])]) return at;
      i = at + 1;
    }
  }
  for (; i < stop; ++i) {
    if (kBreak[static_cast<unsigned char>(p[i])]) return i;
  }
  return stop;
}

std::size_t lastBlankIn(const char* p, std::size_t n) {
  const void* at = memrchr(p, ' ', n);
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - p) : std::string_view::npos;
}
}  // namespace

Text MessageBase::readLine(std::uint16_t maxLen) {
  // A Text holds 255 characters; a longer limit would drop what does not fit.
  const std::size_t limit = std::min<std::size_t>(maxLen, Text::kMax);
  bool wasOpen = lineOpen_;
  lineOpen_ = true;
  Text line;
  std::size_t lastBlank = 0;  // length of the line up to and with its last blank
  std::int32_t blankPos = 0;  // the reading position just after that blank
  bool done = false;

  while (!done && line.size() < limit && !endOfText()) {
    const std::string_view ahead = textAhead();
    if (ahead.empty()) {
      const char ch = readChar();
      if (ch == kCr) {
        done = true;
        lineOpen_ = false;
      } else if (ch == ' ' && line.empty() && wasOpen) {
        wasOpen = false;  // the blank the previous line was wrapped at
      } else if (!kBreak[static_cast<unsigned char>(ch)]) {
        line.push_back(ch);
        if (ch == ' ') {
          lastBlank = line.size();
          blankPos = getTextPosition();
        }
      }
      continue;
    }
    const std::size_t lineBefore = line.size();
    std::size_t used = 0;
    std::size_t dropped = std::string_view::npos;  // where the wrap blank was dropped
    while (used < ahead.size() && line.size() < limit) {
      if (wasOpen && line.empty() && ahead[used] == ' ') {
        wasOpen = false;
        dropped = used++;
        continue;
      }
      const std::size_t stop = std::min(ahead.size(), used + (limit - line.size()));
      const std::size_t run = runEnd(ahead.data(), used, stop);
      if (run > used) {
        line.append(ahead.substr(used, run - used));
        used = run;
        continue;
      }
      if (ahead[used++] == kCr) {
        done = true;
        lineOpen_ = false;
        break;
      }
    }
    // A line ended by its CR is never wrapped: its blanks do not matter.
    // Positions are the format's own, so the one after the blank is asked
    // of the base rather than computed.
    const std::size_t blankAt = done ? std::string_view::npos : lastBlankIn(ahead.data(), used);
    if (blankAt != std::string_view::npos && blankAt != dropped) {
      lastBlank = lineBefore +
                  lastBlankIn(line.data() + lineBefore, line.size() - lineBefore) + 1;
      skipText(blankAt + 1);
      blankPos = getTextPosition();
      skipText(used - blankAt - 1);
    } else {
      skipText(used);
    }
  }
  if (!done && !endOfText() && lastBlank > 0) {
    line.cut(lastBlank);
    setTextPosition(blankPos);
  }
  return line;
}

Text MessageBase::readTextLine(std::uint16_t maxLen) {
  Text line = readLine(maxLen);
  while (!line.empty() && line[0] == text_bytes::kKludge && !endOfText()) line = readLine(maxLen);
  return line;
}

bool MessageBase::lineOpen() const {
  return lineOpen_;
}
std::uint16_t MessageBase::getCost() {
  return 0;
}
std::int32_t MessageBase::getNextReply() {
  return 0;
}
void MessageBase::setNextReply(std::int32_t) {}
void MessageBase::setExportPending(bool) {}
std::int32_t MessageBase::getMsgOrdinal() {
  return getMsgNum();
}

std::int32_t MessageBase::seekLast() {
  seekFirst(getHighMsgNum());
  if (!seekFound()) seekPrior();
  return seekFound() ? getMsgNum() : 0;
}

std::size_t MessageBase::textLimit() const {
  return 0;
}

std::int64_t MessageBase::storedLocation() {
  return -1;
}

std::string_view MessageBase::auditRequestName() const {
  return "ARq";
}

}  // namespace zeltrak

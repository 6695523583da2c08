#include "message_base.h"

#include <algorithm>
#include <array>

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
// The bytes readLine looks at one by one.
constexpr std::array<bool, 256> kSpecial = [] {
  std::array<bool, 256> t{};
  for (char c : {kCr, kLf, kSoftCr, '\0', ' '}) t[static_cast<unsigned char>(c)] = true;
  return t;
}();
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

  // One character of the line; true when it was a blank kept in the line.
  auto take = [&](char ch) {
    switch (ch) {
      case kCr:
        done = true;
        lineOpen_ = false;
        return false;
      case '\0':
      case kLf:
      case kSoftCr:
        return false;
      case ' ':
        if (line.empty() && wasOpen) {
          wasOpen = false;  // the blank the previous line was wrapped at
          return false;
        }
        line.push_back(ch);
        lastBlank = line.size();
        return true;
      default:
        line.push_back(ch);
        return false;
    }
  };

  while (!done && line.size() < limit && !endOfText()) {
    const std::string_view ahead = textAhead();
    if (ahead.empty()) {
      if (take(readChar())) blankPos = getTextPosition();
      continue;
    }
    std::size_t used = 0;
    std::size_t blankAt = std::string_view::npos;
    while (used < ahead.size() && !done && line.size() < limit) {
      // Ordinary bytes go in as one run; only the few that mean something
      // (line ends, dropped bytes, blanks) one at a time.
      const std::size_t stop = std::min(ahead.size(), used + (limit - line.size()));
      std::size_t run = used;
      while (run < stop && !kSpecial[static_cast<unsigned char>(ahead[run])]) ++run;
      if (run > used) {
        line.append(ahead.substr(used, run - used));
        used = run;
        continue;
      }
      if (take(ahead[used])) blankAt = used;
      ++used;
    }
    // Positions are the format's own, so the one after the blank is asked
    // of the base rather than computed.
    if (blankAt != std::string_view::npos) {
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

MsgBaseStatus MessageBase::openReadOnly() {
  setStatus(msgbase_status::kNotSupported);
  return msgbase_status::kNotSupported;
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

MsgBaseStatus MessageBase::checkStructure(std::vector<std::string>&) {
  setStatus(msgbase_status::kNotSupported);
  return msgbase_status::kNotSupported;
}

MsgBaseStatus MessageBase::repairStructure(std::vector<std::string>&, std::vector<std::string>&) {
  setStatus(msgbase_status::kNotSupported);
  return msgbase_status::kNotSupported;
}

}  // namespace zeltrak

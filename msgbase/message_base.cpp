#include "message_base.h"

namespace zeltrak {

void MessageBase::setCost(std::uint16_t) {}
void MessageBase::writeKludge(const Text& line) {
  writeLine(line);
}

Text MessageBase::readTextLine(std::uint16_t maxLen) {
  Text line = readLine(maxLen);
  while (!line.empty() && line[0] == '\x01' && !endOfText()) line = readLine(maxLen);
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

}  // namespace zeltrak

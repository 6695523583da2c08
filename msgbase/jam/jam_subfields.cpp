/*
 * Walks the subfields packed in a JAM message header, appends new ones, and converts between them
 * and kludge lines. Reading and writing share one layout, a fixed-size header followed by its
 * data, and both check the bounds before touching the bytes. The conversions are not exact
 * mirrors: going in, keyword, colons and outer blanks are stripped and long values cut; going out,
 * a fixed prefix is put back and line breaks become blanks.
 */
#include "jam_subfields.h"

#include <algorithm>

#include "../../support/le.h"
#include "jam_records.h"

namespace zeltrak {

// The view handed out points into the walked area, so it is good only while that area stays in
// place. Leftover bytes too few for a header end the walk without setting overran_.
bool JamSubfieldWalk::next(JamSubfield& out) {
  if (off_ + kJamSubfieldHeaderSize > end_) return false;
  const JamSubfieldHeader h = decodeJamSubfieldHeader(area_ + off_);
  const std::size_t dataAt = off_ + kJamSubfieldHeaderSize;
  // Compared by subtraction, which cannot wrap because the header is known to fit; adding a huge
  // datLen to the offset could.
  if (h.datLen > end_ - dataAt) {
    off_ = end_;
    overran_ = true;
    return false;
  }
  out.loId = h.loId;
  out.hiId = h.hiId;
  out.data = {reinterpret_cast<const char*>(area_ + dataAt), h.datLen};
  off_ = dataAt + h.datLen;
  return true;
}

// On refusal neither area nor used changes. An exact fit is refused too, so at least one byte
// stays free.
bool appendJamSubfield(std::uint8_t* area, std::size_t capacity, std::uint32_t& used,
                       std::uint16_t loId, std::string_view value) {
  if (used + kJamSubfieldHeaderSize + value.size() >= capacity) return false;
  JamSubfieldHeader h;
  h.loId = loId;
  h.datLen = static_cast<std::uint32_t>(value.size());
  encodeJamSubfieldHeader(h, area + used);
  std::copy(value.begin(), value.end(), area + used + kJamSubfieldHeaderSize);
  used = static_cast<std::uint32_t>(used + kJamSubfieldHeaderSize + value.size());
  return true;
}

namespace {

// The value after a keyword: colons first, then blanks at both ends.
Text valueAfter(const Text& s, std::size_t keywordLen, std::size_t maxLen) {
  // "MSGID: 2:5020/1 x" gives "2:5020/1 x": only leading colons go, and the cut comes last so
  // padding does not count against maxLen.
  Text v = trimChar(trimLeftChar(s.substr(keywordLen), ':'), ' ');
  v.cut(maxLen);
  return v;
}

}  // namespace

std::optional<JamKludgeSubfield> jamSubfieldOfKludge(const Text& line) {
  const Text s = line[0] == '\x01' ? line.substr(1) : line;
  const std::string_view v = s.view();
  JamKludgeSubfield k;
  if (v.starts_with("PID")) {
    k.loId = jamsub::kPid;
    k.value = valueAfter(s, 3, 40);
  } else if (v.starts_with("MSGID")) {
    k.loId = jamsub::kMsgId;
    k.value = valueAfter(s, 5, 100);
    k.isMsgId = true;
  } else if (v.starts_with("INTL") || v.starts_with("TOPT") || v.starts_with("FMPT")) {
    return std::nullopt;  // zone and point travel in the address subfields
  } else if (v.starts_with("REPLY")) {
    // Read as MSGID is: "REPLY:2:5020/1 x" keeps its zone.
    k.loId = jamsub::kReplyId;
    k.value = valueAfter(s, 5, 100);
    k.isReply = true;
  } else if (v.starts_with("PATH")) {
    k.loId = jamsub::kPath2D;
    k.value = valueAfter(s, 4, Text::kMax);
  } else {
    k.loId = jamsub::kFtsKludge;
    // The keyword stays in the value, as the id alone does not tell it.
    k.value = trimChar(s, ' ');
  }
  return k;
}

JamLinePlace jamLinePlace(std::uint16_t loId) {
  switch (loId) {
    case jamsub::kOAddress:
    case jamsub::kDAddress:
    case jamsub::kSenderName:
    case jamsub::kReceiverName:
    case jamsub::kSubject:
      return JamLinePlace::kNone;
    case jamsub::kSeenBy2D:
    case jamsub::kPath2D:
      return JamLinePlace::kTail;
    // Unknown ids land here too, so their lines are still shown.
    default:
      return JamLinePlace::kHead;
  }
}

void appendJamSubfieldLine(const JamSubfield& s, std::string& out) {
  bool named = true;
  switch (s.loId) {
    case jamsub::kMsgId:
      out += "\x01MSGID: ";
      break;
    case jamsub::kReplyId:
      out += "\x01REPLY: ";
      break;
    case jamsub::kPid:
      out += "\x01PID: ";
      break;
    case jamsub::kTrace:
      out += "\x01Via ";
      break;
    case jamsub::kFtsKludge:
      out += "\x01";
      break;
    case jamsub::kSeenBy2D:
      out += "SEEN-BY: ";
      break;
    case jamsub::kPath2D:
      out += "\x01PATH: ";
      break;
    case jamsub::kFlags:
      // Split in two because F is a hex digit and would be read as part of the escape.
      out += "\x01" "FLAGS: ";
      break;
    case jamsub::kTzUtc:
      out += "\x01TZUTC: ";
      break;
    default:
      out += '\x01';
      out += std::to_string(s.loId);
      out += ": ";
      named = false;
      break;
  }
  // Cleaning starts after the prefix, sparing its \x01 and whatever out already held. Under an
  // unnamed id 999, "a", \x02, "b" becomes "999: a.b" after the \x01.
  const std::size_t at = out.size();
  out.append(s.data);
  for (std::size_t i = at; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c == '\r' || c == '\n') {
      out[i] = ' ';
    } else if (!named && c < 0x20) {
      out[i] = '.';
    }
  }
}

std::string jamSubfieldLine(const JamSubfield& s) {
  std::string line;
  appendJamSubfieldLine(s, line);
  return line;
}

}  // namespace zeltrak

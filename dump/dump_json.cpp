#include "dump_json.h"

#include <algorithm>

#include "../support/charset.h"
#include "../support/text.h"

namespace zeltrak::dump {

std::string jsonString(std::string_view cp866);

namespace {

// A literal of a stored text, in the set its message names.
std::string jsonStringIn(std::string_view stored, std::string_view charset);

std::string array(const std::vector<std::string>& items, std::string_view charset = {}) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ",";
    out += jsonStringIn(items[i], charset);
  }
  return out + "]";
}

// The literal of a text that is UTF-8 already.
std::string quoted(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : utf8) {
    const auto b = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (b < 0x20 || b == 0x7F) {
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 15];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string jsonStringIn(std::string_view stored, std::string_view charset) {
  return quoted(textAsUtf8(stored, charset));
}

}  // namespace

std::string jsonString(std::string_view cp866) {
  return quoted(cp866ToUtf8(cp866));
}

std::string charsetOfText(std::string_view text) {
  static constexpr std::string_view kChrs = "\x01" "CHRS:";
  while (!text.empty()) {
    const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!line.starts_with(kChrs)) continue;
    line.remove_prefix(kChrs.size());
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    return std::string(line.substr(0, line.find(' ')));
  }
  return {};
}

std::string textAsUtf8(std::string_view stored, std::string_view charset) {
  std::string out;
  if (!charset.empty() && decodeCharset(stored, charset, out)) return out;
  return cp866ToUtf8(stored);
}

std::string messageJson(const MessageFields& m) {
  std::string out = "{\"number\":" + std::to_string(m.number);
  out += ",\"date\":" + jsonString(m.date);
  out += ",\"time\":" + jsonString(m.time);
  out += ",\"from\":" + jsonStringIn(m.from, m.charset);
  out += ",\"to\":" + jsonStringIn(m.to, m.charset);
  out += ",\"subject\":" + jsonStringIn(m.subject, m.charset);
  out += ",\"orig\":" + jsonString(m.orig);
  out += ",\"dest\":" + jsonString(m.dest);
  out += ",\"attributes\":" + array(m.attributes);
  if (m.withText) {
    // A line ends at CR, or at an LF that no CR came before (some writers end
    // lines so); an LF right after a CR belongs to it. NUL pads some texts.
    std::vector<std::string> control;
    std::string text;
    std::string line;
    bool afterCr = false;
    const auto endLine = [&](bool ended) {
      if (!line.empty() && line[0] == '\x01') {
        control.push_back(line.substr(1));
      } else {
        text += line;
        if (ended) text += '\n';
      }
      line.clear();
    };
    for (char ch : m.text) {
      if (ch == '\n' && afterCr) {
        afterCr = false;
        continue;
      }
      afterCr = ch == '\r';
      if (ch == '\r' || ch == '\n') {
        endLine(true);
      } else if (ch != '\0') {
        line.push_back(ch);
      }
    }
    if (!line.empty()) endLine(false);
    out += ",\"control\":" + array(control, m.charset);
    out += ",\"text\":" + jsonStringIn(text, m.charset);
  }
  return out + "}";
}

std::string documentStart(std::string_view areaId) {
  // The identifier comes from the command line, in the sysop's own encoding.
  return "{\"area\":" + quoted(areaId) + ",\"messages\":[";
}

std::string documentEnd(const std::vector<std::int32_t>& repeated) {
  std::string out = "],\"repeated\":[";
  for (std::size_t i = 0; i < repeated.size(); ++i) {
    if (i > 0) out += ",";
    out += std::to_string(repeated[i]);
  }
  return out + "]}\n";
}

}  // namespace zeltrak::dump

// zeltrak-dump's JSON: written by hand, since a few escapes are all it takes.
// Every text goes in as stored, in the set its message's CHRS line names (code
// page 866 when it names none), and comes out as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zeltrak::dump {

// A JSON string literal of a code-page-866 text: quotes, backslashes and
// control bytes escaped, the rest converted to UTF-8.
std::string jsonString(std::string_view cp866);

// The character set that a message text's CHRS line names: the first word
// after "CHRS:" ("CP866", "UTF-8", "LATIN-1", ...). Empty when it has none.
std::string charsetOfText(std::string_view text);
// A message's text or header text as UTF-8: read in the set its CHRS line
// named, or as code page 866 when it named none or one no converter knows.
std::string textAsUtf8(std::string_view stored, std::string_view charset);

struct MessageFields {
  std::int32_t number = 0;
  std::string date, time, from, to, subject;  // code page 866, as stored
  std::string orig, dest;                     // zone:net/node.point
  std::vector<std::string> attributes;
  bool withText = false;
  std::string text;     // the stored text, as read: CR ends a line
  std::string charset;  // what its CHRS line names; empty: code page 866
};

// One message as a JSON object. With its text, the control lines (01h first)
// become the array "control" without their marker, and the other lines the
// string "text", a line feed where the stored line had its CR.
std::string messageJson(const MessageFields& m);

// The document around the messages, written as they come.
std::string documentStart(std::string_view areaId);
std::string documentEnd(const std::vector<std::int32_t>& repeated);

}  // namespace zeltrak::dump

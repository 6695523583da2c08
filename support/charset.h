// Character sets beyond code page 866: telling a UTF-8 file from a DOS one,
// converting between the two sets a report is stored in, cutting UTF-8 texts
// only between characters, and reading a text in the set its CHRS line names.
// Conversions go through iconv; the one table of our own is code page 866's
// (text.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zeltrak {

// The character sets a report is stored in.
enum class Charset : std::uint8_t { kCp866, kUtf8 };

// Valid UTF-8 (no overlong form, no surrogate, nothing past U+10FFFF). With
// cutShort, a character begun in the last bytes and not finished counts as
// valid: the text was cut at a byte limit.
bool isValidUtf8(std::string_view s, bool cutShort = false);

// A file's character set, decided from its lines as they are read: UTF-8
// when every line is valid UTF-8 and some byte is 80h or above; code page
// 866 otherwise (a plain ASCII file is the same in both).
class CharsetDetector {
 public:
  void add(std::string_view line, bool cutShort = false);
  Charset charset() const { return valid_ && nonAscii_ ? Charset::kUtf8 : Charset::kCp866; }

 private:
  bool valid_ = true;
  bool nonAscii_ = false;
};

// UTF-8 to code page 866, a character at a time: each character the code
// page lacks, and each byte that begins no character, becomes "?".
std::string utf8ToCp866(std::string_view utf8);
// A text from the set it is in to the set `to`.
std::string convertText(std::string_view text, Charset from, Charset to);

// The length of the longest beginning of s of at most maxBytes that ends
// between two characters.
std::size_t utf8Fit(std::string_view s, std::size_t maxBytes);
// The beginning of s that holds its first `characters` characters.
std::string_view utf8Prefix(std::string_view s, std::size_t characters);
// Any bytes as valid UTF-8: each byte that begins no character becomes U+FFFD.
std::string sanitizedUtf8(std::string_view s);

// A text in the character set that a CHRS line names by its first word
// ("CP866", "LATIN-1", "KOI8-R", "UTF-8", ...), as UTF-8. False, out left
// empty, when no converter knows the name.
bool decodeCharset(std::string_view bytes, std::string_view chrsName, std::string& out);

}  // namespace zeltrak

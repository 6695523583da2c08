#include "support/charset.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

#include "support/text.h"

namespace zeltrak {
namespace {

// The length of the well-formed character at the start of s; 0 when s does
// not begin with one. `incomplete` is set when s ends inside a character that
// is well-formed as far as it goes.
std::size_t characterAt(std::string_view s, bool& incomplete) {
  incomplete = false;
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) return 1;
  std::size_t n = 0;
  unsigned lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;  // no overlong form
    if (b == 0xED) hi = 0x9F;  // no surrogate
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < n; ++i) {
    if (i >= s.size()) {
      incomplete = true;
      return 0;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < (i == 1 ? lo : 0x80) || c > (i == 1 ? hi : 0xBF)) return 0;
  }
  return n;
}

// One converter for the length of a conversion.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) ::iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts what it can of in, appending to out; returns the bytes used.
  // Stops at the first character it cannot convert.
  std::size_t convert(std::string_view in, std::string& out) {
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    char buf[1024];
    while (inLeft > 0) {
      char* outPtr = buf;
      std::size_t outLeft = sizeof buf;
      const std::size_t r = ::iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
      out.append(buf, sizeof buf - outLeft);
      if (r == static_cast<std::size_t>(-1) && errno != E2BIG) break;
    }
    return in.size() - inLeft;
  }

 private:
  iconv_t cd_;
};

// The names of FTS-5003 that the C library spells otherwise.
std::string iconvNameOf(std::string_view chrs) {
  struct Alias {
    const char* chrs;
    const char* iconv;
  };
  static constexpr Alias kAliases[] = {
      {"LATIN-1", "ISO-8859-1"}, {"LATIN-2", "ISO-8859-2"}, {"LATIN-5", "ISO-8859-9"},
      {"LATIN-9", "ISO-8859-15"}, {"IBMPC", "CP437"},       {"MAC", "MACINTOSH"},
      {"CP10000", "MACINTOSH"},
  };
  for (const Alias& a : kAliases)
    if (sameTextIgnoringCase(chrs, a.chrs)) return a.iconv;
  return std::string(chrs);
}

}  // namespace

bool isValidUtf8(std::string_view s, bool cutShort) {
  while (!s.empty()) {
    bool incomplete = false;
    const std::size_t n = characterAt(s, incomplete);
    if (n == 0) return incomplete && cutShort;
    s.remove_prefix(n);
  }
  return true;
}

void CharsetDetector::add(std::string_view line, bool cutShort) {
  if (!valid_) return;
  for (char c : line) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      nonAscii_ = true;
      break;
    }
  }
  valid_ = isValidUtf8(line, cutShort);
}

std::string utf8ToCp866(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  Converter cp866("CP866", "UTF-8");
  while (!utf8.empty()) {
    if (cp866.ok()) utf8.remove_prefix(cp866.convert(utf8, out));
    if (utf8.empty()) break;
    // A character the code page lacks, or no character at all: one "?" for it.
    bool incomplete = false;
    const std::size_t n = characterAt(utf8, incomplete);
    out.push_back('?');
    utf8.remove_prefix(n == 0 ? (incomplete ? utf8.size() : 1) : n);
  }
  return out;
}

std::string convertText(std::string_view text, Charset from, Charset to) {
  if (from == to) return std::string(text);
  return to == Charset::kUtf8 ? cp866ToUtf8(text) : utf8ToCp866(text);
}

std::size_t utf8Fit(std::string_view s, std::size_t maxBytes) {
  if (s.size() <= maxBytes) return s.size();
  std::size_t n = maxBytes;
  // Back over continuation bytes to the start of the character they belong to.
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

std::string_view utf8Prefix(std::string_view s, std::size_t characters) {
  std::size_t at = 0;
  for (; at < s.size() && characters > 0; --characters) {
    bool incomplete = false;
    const std::size_t n = characterAt(s.substr(at), incomplete);
    at += n == 0 ? 1 : n;
  }
  return s.substr(0, std::min(at, s.size()));
}

std::string sanitizedUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    bool incomplete = false;
    const std::size_t n = characterAt(s, incomplete);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      s.remove_prefix(1);
    } else {
      out.append(s.substr(0, n));
      s.remove_prefix(n);
    }
  }
  return out;
}

bool decodeCharset(std::string_view bytes, std::string_view chrsName, std::string& out) {
  out.clear();
  if (sameTextIgnoringCase(chrsName, "UTF-8")) {
    out = sanitizedUtf8(bytes);
    return true;
  }
  if (sameTextIgnoringCase(chrsName, "CP866")) {
    out = cp866ToUtf8(bytes);
    return true;
  }
  Converter decoder("UTF-8", iconvNameOf(chrsName).c_str());
  if (!decoder.ok()) return false;
  while (!bytes.empty()) {
    bytes.remove_prefix(decoder.convert(bytes, out));
    if (bytes.empty()) break;
    out += "\xEF\xBF\xBD";  // a byte the set does not define
    bytes.remove_prefix(1);
  }
  return true;
}

}  // namespace zeltrak

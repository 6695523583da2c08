#include "support/text.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace zeltrak {

void Text::assign(std::string_view s) {
  const std::size_t n = std::min(s.size(), kMax);
  if (n) std::memmove(buf_.data(), s.data(), n);
  len_ = static_cast<std::uint8_t>(n);
}

void Text::push_back(char c) {
  if (len_ < kMax) buf_[len_++] = c;
}

Text& Text::append(std::string_view s) {
  const std::size_t n = std::min(s.size(), kMax - len_);
  if (n) std::memmove(buf_.data() + len_, s.data(), n);
  len_ = static_cast<std::uint8_t>(len_ + n);
  return *this;
}

Text Text::substr(std::size_t pos, std::size_t n) const {
  if (pos >= len_) return Text();
  return Text(view().substr(pos, n));
}

Text operator+(Text a, std::string_view b) {
  a.append(b);
  return a;
}

char lowerCaseChar(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
char upperCaseChar(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

Text upperCaseText(const Text& s) {
  Text r = s;
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = upperCaseChar(r[i]);
  return r;
}

Text lowerCaseText(const Text& s) {
  Text r = s;
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = lowerCaseChar(r[i]);
  return r;
}

bool sameTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerCaseChar(a[i]) != lowerCaseChar(b[i])) return false;
  }
  return true;
}

void addBackslash(Text& path) {
  if (!path.empty() && path.back() != '\\') path.push_back('\\');
}

Text withBackslash(const Text& path) {
  Text r = path;
  addBackslash(r);
  return r;
}

Text trimLeftChar(const Text& s, char c) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == c) ++i;
  return s.substr(i);
}

Text trimRightChar(const Text& s, char c) {
  Text r = s;
  std::size_t n = r.size();
  while (n > 0 && r[n - 1] == c) --n;
  r.cut(n);
  return r;
}

Text trimChar(const Text& s, char c) {
  return trimRightChar(trimLeftChar(s, c), c);
}

Text padLeft(const Text& s, char fill, std::int16_t width) {
  // Widths beyond a text's capacity (and negative ones) are clamped; callers use 2 and 4.
  const std::size_t w = static_cast<std::size_t>(std::clamp<int>(width, 0, Text::kMax));
  if (s.size() >= w) return s.substr(0, w);
  Text r;
  for (std::size_t i = s.size(); i < w; ++i) r.push_back(fill);
  r.append(s.view());
  return r;
}

Text trimBlanks(const Text& s) {
  return trimChar(s, ' ');
}

SplitText splitFirstWord(const Text& s, std::size_t maxFirst, std::size_t maxRest) {
  const auto cutTo = [](Text t, std::size_t n) {
    t.cut(n);
    return t;
  };
  Text t = s;
  if (const std::size_t eq = t.find('='); eq != Text::npos)
    t = t.substr(0, eq) + t.substr(eq + 1).view();
  SplitText out;
  const std::size_t blank = t.find(' ');
  if (blank == Text::npos) {
    out.rest = cutTo(trimBlanks(t), maxRest);
    return out;
  }
  out.first = cutTo(trimBlanks(t.substr(0, blank + 1)), maxFirst);
  out.rest = cutTo(trimBlanks(t.substr(blank + 1)), maxRest);
  return out;
}

Text longToText(std::int32_t value) {
  char buf[16];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return Text(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf)));
}

namespace {
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

bool parseLong(std::string_view s, std::int32_t& value) {
  value = 0;
  std::size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  unsigned base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  }
  if (i >= s.size()) return false;
  // Magnitude limit: 2^31 - 1, or 2^31 for a negative value.
  const std::uint64_t limit = negative ? 2147483648ULL : 2147483647ULL;
  std::uint64_t v = 0;
  for (; i < s.size(); ++i) {
    const int d = base == 16 ? hexDigit(s[i]) : ((s[i] >= '0' && s[i] <= '9') ? s[i] - '0' : -1);
    if (d < 0) return false;
    v = v * base + static_cast<unsigned>(d);
    if (v > limit) return false;
  }
  value = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(v))
                   : static_cast<std::int32_t>(v);
  return true;
}

std::int32_t textToLong(const Text& s) {
  std::int32_t v = 0;
  if (!parseLong(trimChar(s, ' ').view(), v)) return 0;
  return v;
}

Text textFromField(const std::uint8_t* field, std::size_t n) {
  n = std::min(n, Text::kMax);
  const void* nul = std::memchr(field, 0, n);
  const std::size_t len =
      nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - field) : n;
  return Text(std::string_view(reinterpret_cast<const char*>(field), len));
}

void textToField(const Text& s, std::size_t n, std::uint8_t* field) {
  if (n == 0) return;
  const std::size_t len = s.size() >= n ? n - 1 : s.size();
  if (len) std::memcpy(field, s.data(), len);
  field[len] = 0;
}

std::uint16_t lastPosOfChar(char c, const Text& s) {
  for (std::size_t i = s.size(); i > 0; --i) {
    if (s[i - 1] == c) return static_cast<std::uint16_t>(i);
  }
  return 0;
}

namespace {
// Code page 866, bytes 80h..FFh, as Unicode code points.
constexpr char16_t kCp866High[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B,
    0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433,
    0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B,
    0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};
}  // namespace

std::string cp866ToUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  for (char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out.push_back(ch);
      continue;
    }
    const unsigned cp = kCp866High[b - 0x80];
    if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

}  // namespace zeltrak

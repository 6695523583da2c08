// Length-prefixed texts of at most 255 bytes (code page 866) and the pure text,
// number and path utilities that every part of the program shares.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zeltrak {

// A text of at most 255 bytes, stored in place like the length-prefixed strings
// of the record layouts it models. Anything longer is cut without notice.
class Text {
 public:
  static constexpr std::size_t kMax = 255;

  Text() = default;
  Text(const char* s) : Text(std::string_view(s)) {}         // NOLINT: texts come from literals
  Text(std::string_view s) { assign(s); }                    // NOLINT
  Text(const std::string& s) : Text(std::string_view(s)) {}  // NOLINT

  void assign(std::string_view s);
  std::size_t size() const { return len_; }
  std::size_t length() const { return len_; }
  bool empty() const { return len_ == 0; }
  const char* data() const { return buf_.data(); }
  char* data() { return buf_.data(); }
  std::string_view view() const { return {buf_.data(), len_}; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const { return view(); }  // NOLINT

  // 0-based byte access; an index past the end reads as NUL.
  char operator[](std::size_t i) const { return i < len_ ? buf_[i] : '\0'; }
  char& operator[](std::size_t i) { return buf_[i]; }
  char back() const { return len_ ? buf_[len_ - 1] : '\0'; }

  // Appends as much as fits.
  void push_back(char c);
  Text& append(std::string_view s);
  Text& operator+=(std::string_view s) { return append(s); }
  Text& operator+=(char c) {
    push_back(c);
    return *this;
  }

  // Keeps the first n bytes (no effect when the text is shorter).
  void cut(std::size_t n) {
    if (n < len_) len_ = static_cast<std::uint8_t>(n);
  }
  void clear() { len_ = 0; }
  Text substr(std::size_t pos, std::size_t n = kMax) const;
  // 0-based position of the first occurrence, or npos.
  std::size_t find(char c, std::size_t from = 0) const { return view().find(c, from); }
  std::size_t find(std::string_view s, std::size_t from = 0) const { return view().find(s, from); }
  static constexpr std::size_t npos = std::string_view::npos;

  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) { return a.view() == std::string_view(b); }

 private:
  std::uint8_t len_ = 0;
  std::array<char, kMax> buf_{};
};

Text operator+(Text a, std::string_view b);
inline Text operator+(Text a, const Text& b) {
  return a + b.view();
}
inline Text operator+(Text a, const char* b) {
  return a + std::string_view(b);
}
inline Text operator+(Text a, char c) {
  a.push_back(c);
  return a;
}

// A text field with a declared maximum: storing a longer text cuts it to Max.
// Record and object fields use it so that their widths stand in their types.
template <std::size_t Max>
class TextField {
  static_assert(Max >= 1 && Max <= Text::kMax);

 public:
  static constexpr std::size_t kMax = Max;
  TextField() = default;
  TextField(const Text& t) { *this = t; }  // NOLINT
  TextField& operator=(const Text& t) {
    text_ = t;
    text_.cut(Max);
    return *this;
  }
  TextField& operator=(std::string_view s) { return *this = Text(s); }
  TextField& operator=(const char* s) { return *this = Text(s); }
  const Text& text() const { return text_; }
  operator const Text&() const { return text_; }  // NOLINT
  std::string_view view() const { return text_.view(); }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  void clear() { text_.clear(); }
  void push_back(char c) {
    if (text_.size() < Max) text_.push_back(c);
  }
  friend bool operator==(const TextField& a, std::string_view b) { return a.view() == b; }

 private:
  Text text_;
};

// --- Case folding (ASCII only; code-page-866 letters are never folded) ---
char lowerCaseChar(char c);
char upperCaseChar(char c);
Text upperCaseText(const Text& s);
Text lowerCaseText(const Text& s);
// Equal without regard to the case of A-Z.
bool sameTextIgnoringCase(std::string_view a, std::string_view b);

// --- Paths ---
void addBackslash(Text& path);
Text withBackslash(const Text& path);

// --- Trimming and padding ---
Text trimLeftChar(const Text& s, char c);
Text trimRightChar(const Text& s, char c);
Text trimChar(const Text& s, char c);
Text padLeft(const Text& s, char fill, std::int16_t width);
// Without leading and trailing blanks (the space only; tabs stay).
Text trimBlanks(const Text& s);

// --- Words ---
struct SplitText {
  Text first;
  Text rest;
};
// The first "=" goes; then the word before the first blank and the rest after
// it, both trimmed and cut to their maximum. Without a blank the first word is
// empty and the whole text is the rest.
SplitText splitFirstWord(const Text& s, std::size_t maxFirst, std::size_t maxRest);

// --- Numbers ---
Text longToText(std::int32_t value);
// Optional sign, then decimal digits or "$" and hex digits, the whole text used
// up, within 32-bit signed range. False (value 0) for anything else.
bool parseLong(std::string_view s, std::int32_t& value);
// As parseLong after trimming blanks; 0 when the text is not a number.
std::int32_t textToLong(const Text& s);

// --- Fixed NUL-terminated record fields ---
Text textFromField(const std::uint8_t* field, std::size_t n);
void textToField(const Text& s, std::size_t n, std::uint8_t* field);

// 1-based position of the last occurrence of c; 0 when absent.
std::uint16_t lastPosOfChar(char c, const Text& s);

// Code page 866 to UTF-8, for the console.
std::string cp866ToUtf8(std::string_view s);

}  // namespace zeltrak

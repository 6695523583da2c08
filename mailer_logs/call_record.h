// One call taken from a mailer log, and the table of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "../support/text.h"

namespace zeltrak {

// A short text held in place: a length byte and Max bytes. The calls of a
// busy log are many, so a record keeps its fields this small rather than as
// full 255-byte texts; it reads and assigns like a TextField.
template <std::size_t Max>
class ShortText {
  static_assert(Max >= 1 && Max <= Text::kMax);

 public:
  static constexpr std::size_t kMax = Max;
  ShortText() = default;
  ShortText(const Text& t) { assign(t.view()); }  // NOLINT
  ShortText& operator=(const Text& t) {
    assign(t.view());
    return *this;
  }
  ShortText& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  ShortText& operator=(const char* s) { return *this = std::string_view(s); }
  ShortText& operator=(const std::string& s) { return *this = std::string_view(s); }
  void assign(std::string_view s) {
    len_ = static_cast<std::uint8_t>(s.size() < Max ? s.size() : Max);
    for (std::size_t i = 0; i < len_; ++i) buf_[i] = s[i];
  }
  std::string_view view() const { return {buf_.data(), len_}; }
  Text text() const { return Text(view()); }
  operator Text() const { return text(); }  // NOLINT
  std::size_t size() const { return len_; }
  bool empty() const { return len_ == 0; }
  void clear() { len_ = 0; }
  friend bool operator==(const ShortText& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const ShortText& a, const ShortText& b) { return a.view() == b.view(); }

 private:
  std::uint8_t len_ = 0;
  std::array<char, Max> buf_{};
};

// One call from the mailer log: 46 bytes.
struct CallRecord {
  ShortText<19> address;
  ShortText<5> date;
  ShortText<2> beginHour, beginMinute, beginSecond;
  ShortText<2> endHour, endMinute, endSecond;
  // The year of date: relative to the log's first date while the scan runs,
  // worked out from the clock after it (log_dates.h).
  std::int16_t year = 0;
};

// Both tables grow past their historical sizes (1200 calls, 120 offenders) up to
// the range of their 16-bit counters; entries beyond that are dropped with one
// warning on the console.
inline constexpr std::size_t kMaxTableEntries = 65535;

// The CallTable: the calls in log order. A deque, so that a record once made
// stays where it is while the scan goes on.
using CallTable = std::deque<CallRecord>;

}  // namespace zeltrak

// FidoNet addresses zone:net/node.point and their text form.
#pragma once

#include <cstdint>

#include "text.h"

namespace zeltrak {

struct FidoAddress {
  std::uint16_t zone = 0;
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  std::uint16_t point = 0;
  bool isEmpty() const { return zone == 0 && net == 0 && node == 0 && point == 0; }
  friend bool operator==(const FidoAddress&, const FidoAddress&) = default;
};

Text formatAddress(const FidoAddress& a);

// Parts the text leaves out come from the defaults (the point excepted, which
// is 0 unless given). The address is filled in even when the result is false.
bool parseAddress(const Text& s, const FidoAddress& defaults, FidoAddress& out);
inline FidoAddress parseAddress(const Text& s, const FidoAddress& defaults) {
  FidoAddress a;
  (void)parseAddress(s, defaults, a);
  return a;
}

}  // namespace zeltrak

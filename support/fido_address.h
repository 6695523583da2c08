// FidoNet addresses zone:net/node.point and their text form, and the masks
// that pick systems out by address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The address of a calling system as a mailer logged it: zone:net/node with
// an optional .point and @domain, decimal numbers of at most 65535 and
// nothing else. False for any other text, so that nothing is read into a
// malformed address.
bool parseCallAddress(std::string_view s, FidoAddress& out);

// An address mask: zone:net/node or zone:net/node.point, each number or "*"
// for any one number. Without a point part the mask names the node itself
// (point 0), not its points.
struct AddressMask {
  static constexpr std::int32_t kAny = -1;
  std::int32_t zone = kAny, net = kAny, node = kAny, point = 0;
  friend bool operator==(const AddressMask&, const AddressMask&) = default;
};

// False when the text is no mask.
bool parseAddressMask(std::string_view s, AddressMask& out);
bool maskMatches(const AddressMask& mask, const FidoAddress& a);

// The masks of one value, separated by blanks. On a word that is no mask it
// returns false and names the word in bad; the masks before it are kept.
bool parseAddressMasks(std::string_view value, std::vector<AddressMask>& out, std::string& bad);

}  // namespace zeltrak

#include "support/fido_address.h"

namespace zeltrak {

Text formatAddress(const FidoAddress& a) {
  Text r = longToText(a.zone);
  r.push_back(':');
  r.append(longToText(a.net).view());
  r.push_back('/');
  r.append(longToText(a.node).view());
  if (a.point != 0) {
    r.push_back('.');
    r.append(longToText(a.point).view());
  }
  return r;
}

namespace {
// The low 16 bits of a 32-bit number; 0 and false when the text is not one.
bool fieldValue(const Text& t, std::uint16_t& out) {
  std::int32_t v = 0;
  const bool ok = parseLong(trimChar(t, ' ').view(), v);
  out = ok ? static_cast<std::uint16_t>(static_cast<std::uint32_t>(v)) : 0;
  return ok;
}
}  // namespace

bool parseAddress(const Text& text, const FidoAddress& defaults, FidoAddress& out) {
  Text s = trimChar(upperCaseText(text), ' ');
  bool ok = true;

  if (const std::size_t at = s.find('@'); at != Text::npos) s.cut(at);

  if (const std::size_t p = s.find(':'); p != Text::npos) {
    ok &= fieldValue(s.substr(0, p), out.zone);
    s = s.substr(p + 1);
  } else {
    out.zone = defaults.zone;
  }

  if (const std::size_t p = s.find('/'); p != Text::npos) {
    ok &= fieldValue(s.substr(0, p), out.net);
    s = s.substr(p + 1);
  } else {
    out.net = defaults.net;
  }

  if (const std::size_t p = s.find('.'); p != Text::npos) {
    (void)fieldValue(s.substr(p + 1), out.point);  // a bad point is 0, not a failure
    s.cut(p);
  } else {
    out.point = 0;
  }

  const Text t = trimChar(s, ' ');
  if (!t.empty()) {
    ok &= fieldValue(t, out.node);
  } else {
    out.node = defaults.node;
  }
  return ok;
}

}  // namespace zeltrak

namespace zeltrak {
namespace {

// A decimal number of at most five digits and 65535; p advances past it.
bool takeNumber(std::string_view s, std::size_t& p, std::int32_t& v) {
  const std::size_t start = p;
  v = 0;
  while (p < s.size() && s[p] >= '0' && s[p] <= '9' && p - start < 5) v = v * 10 + (s[p++] - '0');
  if (p == start || v > 65535) return false;
  return p == s.size() || s[p] < '0' || s[p] > '9';
}

bool takeChar(std::string_view s, std::size_t& p, char c) {
  if (p >= s.size() || s[p] != c) return false;
  ++p;
  return true;
}

bool takeField(std::string_view s, std::size_t& p, std::int32_t& v) {
  if (takeChar(s, p, '*')) {
    v = AddressMask::kAny;
    return true;
  }
  return takeNumber(s, p, v);
}

}  // namespace

bool parseCallAddress(std::string_view s, FidoAddress& out) {
  if (const std::size_t at = s.find('@'); at != std::string_view::npos) s = s.substr(0, at);
  std::size_t p = 0;
  std::int32_t zone, net, node, point = 0;
  if (!takeNumber(s, p, zone) || !takeChar(s, p, ':') || !takeNumber(s, p, net) ||
      !takeChar(s, p, '/') || !takeNumber(s, p, node))
    return false;
  if (takeChar(s, p, '.') && !takeNumber(s, p, point)) return false;
  if (p != s.size()) return false;
  out = FidoAddress{static_cast<std::uint16_t>(zone), static_cast<std::uint16_t>(net),
                    static_cast<std::uint16_t>(node), static_cast<std::uint16_t>(point)};
  return true;
}

bool parseAddressMask(std::string_view s, AddressMask& out) {
  std::size_t p = 0;
  AddressMask m;
  if (!takeField(s, p, m.zone) || !takeChar(s, p, ':') || !takeField(s, p, m.net) ||
      !takeChar(s, p, '/') || !takeField(s, p, m.node))
    return false;
  if (takeChar(s, p, '.') && !takeField(s, p, m.point)) return false;
  if (p != s.size()) return false;
  out = m;
  return true;
}

bool maskMatches(const AddressMask& m, const FidoAddress& a) {
  const auto fits = [](std::int32_t field, std::uint16_t value) {
    return field == AddressMask::kAny || field == value;
  };
  return fits(m.zone, a.zone) && fits(m.net, a.net) && fits(m.node, a.node) &&
         fits(m.point, a.point);
}

bool parseAddressMasks(std::string_view value, std::vector<AddressMask>& out, std::string& bad) {
  std::size_t p = 0;
  while (p < value.size()) {
    if (value[p] == ' ' || value[p] == '\t') {
      ++p;
      continue;
    }
    std::size_t e = p;
    while (e < value.size() && value[e] != ' ' && value[e] != '\t') ++e;
    const std::string_view word = value.substr(p, e - p);
    AddressMask m;
    if (!parseAddressMask(word, m)) {
      bad = std::string(word);
      return false;
    }
    out.push_back(m);
    p = e;
  }
  return true;
}

}  // namespace zeltrak

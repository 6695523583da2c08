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

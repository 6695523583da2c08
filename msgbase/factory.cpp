// Opens a message area from its identifier. This is the only file that knows
// which formats exist.
#include <new>
#include <string_view>

#include "message_base.h"

#include "hudson/hudson.h"
#include "jam/jam.h"
#include "squish/squish.h"

namespace zeltrak {

namespace factory_detail {

// Characters 2..129 of the identifier: a longer location is cut there.
inline constexpr std::size_t kMaxLocation = 128;

Text areaLocation(const AreaId& areaId) {
  if (areaId.size() <= 1) return Text();
  return areaId.substr(1, kMaxLocation);
}

}  // namespace factory_detail

namespace {

// A format whose work records cannot be had yields no object (nullptr), never
// an exception: the caller reports a failed open and goes on.
template <class Format>
MessageBase* construct() {
  return new (std::nothrow) Format();
}

struct FormatEntry {
  char typeLetter;
  std::string_view name;
  MessageBase* (*construct)();
};

constexpr FormatEntry kFormats[] = {
    {'H', "Hudson", construct<HudsonMessageBase>},
    {'S', "Squish", construct<SquishMessageBase>},
    {'J', "JAM", construct<JamMessageBase>},
};

const FormatEntry* formatOf(const AreaId& areaId) {
  if (areaId.empty()) return nullptr;
  for (const FormatEntry& f : kFormats)
    if (f.typeLetter == upperCaseChar(areaId[0])) return &f;
  return nullptr;
}

// Only a Hudson base is made at first use: it holds the boards of a whole
// directory, and the node's programs make it when the first of them is
// written to. Every other format's open refuses a missing base.
MsgBaseStatus openToWrite(MessageBase& base) {
  if (auto* hudson = dynamic_cast<HudsonMessageBase*>(&base)) {
    return hudson->openMakingMissingBase();
  }
  return base.open();
}

}  // namespace

bool createMessageBase(MessageBaseHandle& handle, const AreaId& areaId) {
  handle.reset();
  const FormatEntry* format = formatOf(areaId);
  if (format == nullptr) return false;
  MessageBase* base = format->construct();
  if (base == nullptr) return false;
  base->setAreaPath(factory_detail::areaLocation(areaId));
  handle.reset(base);
  return true;
}

bool openMessageBase(MessageBaseHandle& handle, const AreaId& areaId) {
  if (!createMessageBase(handle, areaId)) return false;
  if (openToWrite(*handle) == 0) return true;
  disposeMessageBase(handle);
  return false;
}

bool openMessageBaseReadOnly(MessageBaseHandle& handle, const AreaId& areaId) {
  if (!createMessageBase(handle, areaId)) return false;
  if (handle->openReadOnly() == 0) return true;
  disposeMessageBase(handle);
  return false;
}

bool closeMessageBase(MessageBaseHandle& handle) {
  if (!handle) return false;
  const bool closed = handle->close() == 0;
  disposeMessageBase(handle);
  return closed;
}

void disposeMessageBase(MessageBaseHandle& handle) {
  handle.reset();
}

std::string_view formatNameOf(const AreaId& areaId) {
  const FormatEntry* format = formatOf(areaId);
  return format ? format->name : std::string_view();
}

}  // namespace zeltrak

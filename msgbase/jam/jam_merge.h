// Rewriting a stored header in place without undoing another program's
// change: only the fields this program changed since it loaded the header are
// laid over the header as it is on disk now.
#pragma once

#include <cstdint>

#include "jam_records.h"

namespace zeltrak {

// loaded: the fixed part as read; mine: as changed since. onDisk (the 76
// bytes as they are now) gets the changed fields, whole, and the attribute
// words bit by bit; the result is those bytes decoded.
JamMessageHeader mergeJamHeader(const JamMessageHeader& loaded, const JamMessageHeader& mine,
                                std::uint8_t* onDisk);

}  // namespace zeltrak

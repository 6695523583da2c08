// A small file replaced whole in one step, so that a power cut leaves the old
// contents or the new, never a mix: the new bytes go to a file of their own
// in the same directory, made exclusively, put on the disk, and renamed over
// the old one; then the directory is put on the disk, so that the rename
// itself survives.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/text.h"

namespace zeltrak {

// 0, or the DOS code of the step that failed; the old file is then as it
// was, and no temporary file is left (unless the failure was the directory's
// own commit, after the rename: the new contents are in place but may not
// survive a power cut).
[[nodiscard]] std::uint16_t replaceFileContents(const Text& name, std::string_view bytes);

}  // namespace zeltrak

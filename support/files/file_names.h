// The names of new files. The spelling of new message-base files is decided
// here once: Linux FidoNet programs open these files in lower case only.
#pragma once

#include <string_view>

#include "support/text.h"

namespace zeltrak {

// A per-area base: the stem as given plus the extension in lower case.
Text baseFileName(const Text& stem, std::string_view extension);  // (".JHR") -> ".jhr"
// A fixed name inside a shared base's directory, wholly in lower case.
Text sharedBaseFileName(const Text& directory, std::string_view name);

// A name in the directory that no file had when asked; nothing is left under
// it, and the caller creates the file exclusively. Empty on failure.
Text uniqueFileName(const Text& directory);

}  // namespace zeltrak

// DOS names on Linux: "\" and "/" both separate directories, and each
// component is found case-insensitively when the exact spelling is missing.
// Also what is asked of a name without opening it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/text.h"

namespace zeltrak {

inline bool isPathSeparator(char c) {
  return c == '/' || c == '\\';
}

// The Linux path of a DOS-style name: "\" becomes "/", and each component that
// does not exist as spelled is looked up case-insensitively (first match in
// byte order). A missing last component keeps its spelling.
std::string resolvePath(std::string_view name);

// By name, without opening the file.
bool fileExists(const Text& name);              // a regular file, not a directory
// Why fileExists is false: the system's reason (ENOENT, EACCES, ENOTDIR, ...),
// EISDIR for a directory, 0 for an entry of another kind or an empty name.
int whyNoFile(const Text& name);
std::int32_t fileSizeByName(const Text& name);  // -1 when there is no such entry

// Makes every missing level; true when the directory exists afterwards.
bool ensureDirectory(const Text& directory);

}  // namespace zeltrak

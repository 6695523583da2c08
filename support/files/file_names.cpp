// Names for new files: the Linux spelling of base files, and free names.
#include "support/files/file_names.h"

#include <chrono>
#include <random>
#include <string>

#include "support/files/file_paths.h"
#include "support/platform.h"

namespace zeltrak {

Text baseFileName(const Text& stem, std::string_view extension) {
  return stem + lowerCaseText(Text(extension));
}

Text sharedBaseFileName(const Text& directory, std::string_view name) {
  Text r = directory;
  if (!r.empty() && !isPathSeparator(r.back())) {
    // Keep the directory's own spelling of the separator.
    const bool dosStyle = r.find('\\') != Text::npos || r.find('/') == Text::npos;
    r.push_back(dosStyle ? '\\' : '/');
  }
  return r + lowerCaseText(Text(name));
}

Text uniqueFileName(const Text& directory) {
  Text dir = directory;
  if (!dir.empty() && !isPathSeparator(dir.back())) dir.push_back('\\');

  static std::mt19937 gen{std::random_device{}()};
  Platform& os = platform();
  // Like DOS, keep drawing names until one is free.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The clock keeps forked processes, which share the generator's state, apart.
    std::uint32_t v = static_cast<std::uint32_t>(gen()) ^ static_cast<std::uint32_t>(
                                  std::chrono::steady_clock::now().time_since_epoch().count());
    Text candidate = dir;
    for (int i = 0; i < 8; ++i, v >>= 4) candidate.push_back(kHex[v & 0xF]);
    if (candidate.size() != dir.size() + 8) return Text();

    const std::string path = resolvePath(candidate.view());
    int fd = -1;
    const std::uint16_t code = os.open(path, OpenKind::kCreateNew, fd);
    if (code == dos::kFileExists) continue;
    if (code != dos::kOk) return Text();
    if (os.close(fd) != dos::kOk) return Text();
    if (os.remove(path) != dos::kOk) return Text();
    return candidate;
  }
  return Text();
}

}  // namespace zeltrak

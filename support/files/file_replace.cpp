#include "support/files/file_replace.h"

#include <chrono>
#include <random>
#include <string>

#include "support/files/file_paths.h"
#include "support/platform.h"

namespace zeltrak {
namespace {

std::string directoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::uint16_t replaceFileContents(const Text& name, std::string_view bytes) {
  Platform& os = platform();
  const std::string path = resolvePath(name.view());
  static std::mt19937 gen{std::random_device{}()};

  // A name of its own beside the file: an earlier run that stopped half-way
  // may have left one, and another run may be writing now.
  std::string temp;
  int fd = -1;
  std::uint16_t code = dos::kFileExists;
  for (int attempt = 0; attempt < 100 && code == dos::kFileExists; ++attempt) {
    std::uint32_t v = static_cast<std::uint32_t>(gen()) ^
                      static_cast<std::uint32_t>(
                          std::chrono::steady_clock::now().time_since_epoch().count());
    temp = path + ".new-";
    for (int i = 0; i < 8; ++i, v >>= 4) temp.push_back("0123456789abcdef"[v & 0xF]);
    code = os.open(temp, OpenKind::kCreateNew, fd);
  }
  if (code != dos::kOk) return code;

  code = os.writeAt(fd, 0, bytes.data(), bytes.size());
  if (code == dos::kOk) code = os.sync(fd);
  const std::uint16_t closed = os.close(fd);
  if (code == dos::kOk) code = closed;
  if (code == dos::kOk) code = os.rename(temp, path);
  if (code != dos::kOk) {
    (void)os.remove(temp);  // the old file is untouched; only ours goes
    return code;
  }

  int dir = -1;
  code = os.open(directoryOf(path), OpenKind::kReadOnly, dir);
  if (code != dos::kOk) return code;
  code = os.sync(dir);
  const std::uint16_t dirClosed = os.close(dir);
  return code != dos::kOk ? code : dirClosed;
}

}  // namespace zeltrak

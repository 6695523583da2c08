// By-name reads, writes and extensions, built on the record operations.
#include "support/files/file_by_name.h"

#include <memory>
#include <new>

#include "support/files/dos_file.h"

namespace zeltrak {

namespace {

constexpr std::size_t kExtendChunk = 8000;

// Steps 1 and 2 shared by writeFileAt and extendFile. In one open, so that two
// programs that both find the file missing cannot truncate each other's write.
bool openOrCreate(DosFile& f, const Text& name) {
  return assignFile(f, name) && openFile(f, 1, OpenKind::kOpenAlways);
}

}  // namespace

std::uint16_t readFile(const Text& name, void* buf, std::uint16_t count) {
  return readFileAt(name, buf, count, 0);
}

std::uint16_t readFileAt(const Text& name, void* buf, std::uint16_t count, std::uint32_t pos) {
  if (!fileExists(name)) return kNoSuchFileByName;
  DosFile f;
  if (!assignFile(f, name) || !openFile(f, 1, OpenKind::kReadOnly)) return lastFileError;
  std::size_t got = 0;
  if (!seekFile(f, pos) || !readRecords(f, buf, count, got)) {
    const std::uint16_t code = lastFileError;
    (void)closeFile(f);
    return code;
  }
  return closeFile(f) ? dos::kOk : lastFileError;
}

std::uint16_t writeFile(const Text& name, const void* buf, std::uint16_t count) {
  return writeFileAt(name, buf, count, 0);
}

std::uint16_t writeFileAt(const Text& name, const void* buf, std::uint16_t count,
                          std::uint32_t pos) {
  DosFile f;
  if (!openOrCreate(f, name)) return lastFileError;
  if (!seekFile(f, pos) || (count > 0 && !writeRecords(f, buf, count))) {
    const std::uint16_t code = lastFileError;
    (void)closeFile(f);
    return code;
  }
  return closeFile(f) ? dos::kOk : lastFileError;
}

std::uint16_t extendFile(const Text& name, std::uint32_t newSize) {
  std::unique_ptr<std::uint8_t[]> zeros(new (std::nothrow) std::uint8_t[kExtendChunk]());
  if (!zeros) return kNoMemory;
  DosFile f;
  if (!openOrCreate(f, name)) return lastFileError;

  const auto fail = [&f] {
    const std::uint16_t code = lastFileError;
    (void)closeFile(f);
    return code;
  };
  std::int64_t size = 0;
  if (!fileSize(f, size) || !seekFile(f, size)) return fail();
  // Sizes compare as 32-bit signed values.
  const std::int64_t target = static_cast<std::int32_t>(newSize);
  while (target - static_cast<std::int64_t>(kExtendChunk) > size) {
    if (!writeRecords(f, zeros.get(), kExtendChunk)) return fail();
    size += static_cast<std::int64_t>(kExtendChunk);
  }
  if (size < target) {
    if (!writeRecords(f, zeros.get(), static_cast<std::size_t>(target - size))) return fail();
  }
  return closeFile(f) ? dos::kOk : lastFileError;
}

}  // namespace zeltrak

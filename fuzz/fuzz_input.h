// What the fuzz targets share: the fuzzer's bytes read as a few parameter
// bytes and then a list of parts (one per file of a base), and a scratch
// directory of the process's own where the parts become real files.
//
// A part is a 4-byte little-endian length and that many bytes; a length past
// the input takes what is left. The length FFFFFFFFh stands for a file that
// does not exist. The seed generator writes the same layout with packParts.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeltrak::fuzz {

inline constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size)
      : data_(reinterpret_cast<const char*>(data), size) {}

  std::uint8_t byte() {
    if (at_ >= data_.size()) return 0;
    return static_cast<std::uint8_t>(data_[at_++]);
  }
  std::uint32_t word32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(byte()) << (8 * i);
    return v;
  }
  // The next part; nullopt for an absent file (and once the input is used up).
  std::optional<std::string_view> part() {
    if (at_ >= data_.size()) return std::nullopt;
    const std::uint32_t n = word32();
    if (n == kAbsent) return std::nullopt;
    const std::size_t len = std::min<std::size_t>(n, data_.size() - at_);
    const std::string_view p = data_.substr(at_, len);
    at_ += len;
    return p;
  }
  std::string_view rest() {
    const std::string_view r = data_.substr(std::min(at_, data_.size()));
    at_ = data_.size();
    return r;
  }

 private:
  std::string_view data_;
  std::size_t at_ = 0;
};

// The inverse of FuzzInput: parameter bytes, then the parts (nullopt: absent).
inline std::string packParts(std::string_view params,
                             const std::vector<std::optional<std::string>>& parts) {
  std::string out(params);
  for (const auto& p : parts) {
    const std::uint32_t n = p ? static_cast<std::uint32_t>(p->size()) : kAbsent;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    if (p) out += *p;
  }
  return out;
}

// Made once per process, in memory where the system offers it, emptied by the
// caller before each input and removed at a normal exit (a crash leaves it for
// a look).
inline const std::filesystem::path& scratchDir() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    std::filesystem::path d = base / ("zeltrak-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  static const bool removedAtExit = [] {
    return std::atexit([] {
             std::error_code ec;
             std::filesystem::remove_all(scratchDir(), ec);
           }) == 0;
  }();
  (void)removedAtExit;
  return dir;
}

inline void emptyDir(const std::filesystem::path& dir) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::filesystem::remove_all(e.path(), ec);
  }
}

inline void putFile(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string fileBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace zeltrak::fuzz

// A fresh directory per test, removed afterwards, and the small helpers every
// format's tests use on the files in it: the one temporary-directory helper of
// every test in the tree.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace zeltrak::testing {

class TempDir {
 public:
  // The prefix names the directory's owner in /tmp when a failed run leaves it.
  explicit TempDir(const std::string& prefix = "zeltrak-test-") {
    static std::atomic<unsigned> serial{0};
    std::random_device rd;
    for (;;) {
      // Process id and serial keep forked children and parallel runs apart.
      path_ = std::filesystem::temp_directory_path() /
              (prefix + std::to_string(::getpid()) + "-" + std::to_string(serial++) + "-" +
               std::to_string(rd()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

using Bytes = std::vector<std::uint8_t>;

inline void writeBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline Bytes readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Overwrites bytes at an offset, growing the file with zeros when it is shorter.
inline void patchBytes(const std::filesystem::path& path, std::size_t at, const Bytes& bytes) {
  Bytes b = readBytes(path);
  if (b.size() < at + bytes.size()) b.resize(at + bytes.size(), 0);
  for (std::size_t i = 0; i < bytes.size(); ++i) b[at + i] = bytes[i];
  writeBytes(path, b);
}

// The size of a file, 0 when there is none.
inline std::uintmax_t sizeOf(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t n = std::filesystem::file_size(path, ec);
  return ec ? 0 : n;
}

// Open descriptors of this process, to see that a failed open closes its files.
inline std::size_t openDescriptors() {
  std::size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)e;
    ++n;
  }
  return n;
}

}  // namespace zeltrak::testing

// A fresh directory per test, removed afterwards, and small byte-file helpers.
// The one temporary-directory helper of every test in the tree.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/text.h"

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
  // The directory as a DOS-style text with a trailing separator, as areas name it.
  Text text() const { return Text(path_.string() + "/"); }
  // A Hudson area's location: three digits of board, then the directory.
  Text hudsonArea(int board) const {
    char digits[12];
    std::snprintf(digits, sizeof digits, "%03d", board);
    return Text(std::string(digits) + path_.string() + "/");
  }

 private:
  std::filesystem::path path_;
};

inline void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Overwrites bytes at an offset, growing the file with zeros when it is shorter.
inline void patchBytes(const std::string& path, std::size_t at,
                       const std::vector<std::uint8_t>& bytes) {
  std::vector<std::uint8_t> b = readBytes(path);
  if (b.size() < at + bytes.size()) b.resize(at + bytes.size(), 0);
  for (std::size_t i = 0; i < bytes.size(); ++i) b[at + i] = bytes[i];
  writeBytes(path, b);
}

}  // namespace zeltrak::testing

// A small file system of its own for one test, to meet a full disk for real:
// a tmpfs of the given size mounted on a fresh temporary directory, unmounted
// and removed afterwards. Mounting needs privilege; where it is refused the
// test skips itself:
//
//   SmallFs disk(300 * 1024);
//   if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

#include "testing/temp_dir.h"

namespace zeltrak::testing {

class SmallFs {
 public:
  explicit SmallFs(std::size_t bytes) : dir_("zeltrak-smallfs-") {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) ==
        0) {
      mounted_ = true;
    } else {
      whyNot_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
    }
  }
  ~SmallFs() {
    // Lazily, so a descriptor a failed test left open cannot keep it mounted.
    if (mounted_) (void)::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallFs(const SmallFs&) = delete;
  SmallFs& operator=(const SmallFs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& whyNot() const { return whyNot_; }
  const std::filesystem::path& path() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }

 private:
  TempDir dir_;
  bool mounted_ = false;
  std::string whyNot_;
};

}  // namespace zeltrak::testing

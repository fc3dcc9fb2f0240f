// record_dir: the directories the record tests write into. A fresh one per
// test, removed with all it holds, and a small tmpfs that fills up after a
// few kilobytes, for the failures of a full disk.
#pragma once

#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace dalvo::test {

class record_dir {
 public:
  record_dir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "dalvo-records-test.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  record_dir(const record_dir&) = delete;
  record_dir& operator=(const record_dir&) = delete;
  ~record_dir() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  // Mounts a tmpfs of `bytes` on the directory. Returns why it could not
  // (not root, no mount permission in this container), or "" when mounted.
  std::string mount_small_tmpfs(std::size_t bytes) {
    if (::geteuid() != 0) return "mounting a small tmpfs needs root";
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0)
      return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    mounted_ = true;
    return {};
  }

  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  // Every name in the directory, hidden ones included, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      all.push_back(entry.path().filename().string());
    std::sort(all.begin(), all.end());
    return all;
  }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace dalvo::test

// record_dir: the directories the record tests write into. A fresh one per
// test, removed with all it holds, and a small tmpfs that fills up after a
// few kilobytes, for the failures of a full disk.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/small_tmpfs.h"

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
    tmpfs_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

  // Mounts a tmpfs of `bytes` on the directory. Returns why it could not
  // (not root, no mount permission in this container), or "" when mounted.
  std::string mount_small_tmpfs(std::size_t bytes) {
    tmpfs_ = std::make_unique<small_tmpfs>(path_.string(), bytes);
    return tmpfs_->why_not();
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
  std::unique_ptr<small_tmpfs> tmpfs_;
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

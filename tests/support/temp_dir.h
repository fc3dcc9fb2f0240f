// temp_dir: a fresh directory for one test, removed with all it holds.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dalvo::test {

// Ties a uniquely named directory to an object's lifetime, with helpers that read and write whole
// files. Paths made by operator/ can go straight to read_file and write_file.
class temp_dir {
 public:
  temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dalvo-test.XXXXXX").string();
    // mkdtemp overwrites the X's in place, so pattern holds the real name only after this call.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  ~temp_dir() {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

  // Every name in the directory, hidden ones included, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      all.push_back(entry.path().filename().string());
    // Directory iteration order is unspecified.
    std::sort(all.begin(), all.end());
    return all;
  }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  // A file that cannot be opened yields an empty string, just as an empty one does.
  all << in.rdbuf();
  return all.str();
}

inline void write_file(const std::string& path, const std::string& text) {
  // Replaces existing content; the temporary stream closes when this statement ends.
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace dalvo::test

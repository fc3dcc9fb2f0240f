// record_dir: the directories the record tests write into. A fresh one per
// test, removed with all it holds, and a small tmpfs that fills up after a
// few kilobytes, for the failures of a full disk.
#pragma once

#include <memory>
#include <string>

#include "support/small_tmpfs.h"
#include "support/temp_dir.h"

namespace dalvo::test {

// A temp_dir that can also hold a small tmpfs, for the full-disk cases.
class record_dir : public temp_dir {
 public:
  record_dir() = default;
  ~record_dir() { tmpfs_.reset(); }

  // Mounts a tmpfs of `bytes` on the directory. Returns why it could not
  // (not root, no mount permission in this container), or "" when mounted.
  std::string mount_small_tmpfs(std::size_t bytes) {
    tmpfs_ = std::make_unique<small_tmpfs>(path().string(), bytes);
    return tmpfs_->why_not();
  }

 private:
  std::unique_ptr<small_tmpfs> tmpfs_;
};

}  // namespace dalvo::test

// small_tmpfs: a tiny file system mounted on a test's directory, so that a
// test can fill the disk and see how a writer fails. Mounting needs root
// (and a container that allows it); where it is refused, why_not() says
// why and the test skips with that message.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace dalvo::test {

class small_tmpfs {
 public:
  // Mounts a tmpfs of `bytes` on the existing directory `dir`.
  small_tmpfs(const std::string& dir, std::size_t bytes) : dir_(dir) {
    if (::geteuid() != 0) {
      why_not_ = "mounting a small tmpfs needs root";
      return;
    }
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_not_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  small_tmpfs(const small_tmpfs&) = delete;
  small_tmpfs& operator=(const small_tmpfs&) = delete;
  ~small_tmpfs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace dalvo::test

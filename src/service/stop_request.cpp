// The self-pipe behind stop_request.
#include "service/stop_request.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/my_assert.h"

namespace dalvo {
namespace {

bool set_flags(int fd) {
  int fl = fcntl(fd, F_GETFL);
  return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) >= 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) >= 0;
}

}  // namespace

stop_request::stop_request() {
  int fds[2];
  my_assert(pipe(fds) == 0, "stop_request", 1, "dalvo");
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  my_assert(set_flags(read_fd_) && set_flags(write_fd_), "stop_request", 2, "dalvo");
}

stop_request::~stop_request() {
  close(read_fd_);
  close(write_fd_);
}

void stop_request::request() noexcept {
  if (requested_.exchange(true)) return;
  // One byte that nobody reads keeps the read end readable for good.
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(write_fd_, &byte, 1);
}

}  // namespace dalvo

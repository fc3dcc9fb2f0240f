// The self-pipe behind the shutdown latch.
#include "service/shutdown_latch.h"

#include <fcntl.h>
#include <unistd.h>

#include "common/fatal_check.h"

namespace dalvo {
namespace {

bool set_flags(int fd) {
  int fl = fcntl(fd, F_GETFL);
  return fl >= 0 && fcntl(fd, F_SETFL, fl | O_NONBLOCK) >= 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) >= 0;
}

}  // namespace

shutdown_latch::shutdown_latch() {
  int fds[2];
  fatal_check(pipe(fds) == 0, fatal_sites::shutdown_pipe);
  read_end_.reset(fds[0]);
  write_end_.reset(fds[1]);
  fatal_check(set_flags(fds[0]) && set_flags(fds[1]), fatal_sites::shutdown_pipe_flags);
}

void shutdown_latch::ask() noexcept {
  if (asked_.exchange(true)) return;
  // One byte that nobody reads keeps the read end readable for good.
  const char byte = 1;
  [[maybe_unused]] ssize_t n = write(write_end_.get(), &byte, 1);
}

void shutdown_latch::quit() noexcept {
  quitting_.store(true);
  ask();
}

}  // namespace dalvo

// The waits on pidfd and inotify descriptors.
#include "support/child_exit.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/temp_dir.h"

namespace dalvo::test {
namespace {

using clock_type = std::chrono::steady_clock;

// Rounds up, so 0.4 ms left gives 1 and the poll does not wake early and spin on zero time-outs
// until the deadline. A deadline already past gives 0, which makes poll look once without
// sleeping.
int milliseconds_left(clock_type::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - clock_type::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

child_exit::child_exit(pid_t pid)
    : pid_(pid), pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))) {
  if (!pidfd_) throw std::runtime_error("pidfd_open failed for a child");
}

std::optional<int> child_exit::wait_for(std::chrono::milliseconds limit) {
  // A child can be reaped only once, so the first status is kept and answers every later call,
  // those through ended() included.
  if (status_) return status_;
  const auto until = clock_type::now() + limit;
  for (;;) {
    pollfd p{pidfd_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, milliseconds_left(until));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    int w = 0;
    if (::waitpid(pid_, &w, 0) != pid_) return std::nullopt;
    // An exit code of 3 gives 3; death by SIGKILL (9) gives 137.
    status_ = WIFEXITED(w) ? WEXITSTATUS(w) : 128 + WTERMSIG(w);
    return status_;
  }
}

bool wait_for_file_text(const std::filesystem::path& path,
                        const std::function<bool(const std::string&)>& holds,
                        std::chrono::milliseconds limit, child_exit* child) {
  const auto until = clock_type::now() + limit;
  // The directory is watched, so that a file not yet created counts too.
  unique_fd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  if (!watch) return false;
  if (::inotify_add_watch(watch.get(), path.parent_path().c_str(),
                          IN_MODIFY | IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO) < 0)
    return false;
  for (;;) {
    // Looked at after the watch is in place: a change before it is seen
    // here, one after it wakes the poll.
    if (holds(read_file(path))) return true;
    // The child may have written its last text between the read above and its end, so the file is
    // read once more before giving up.
    if (child != nullptr && child->ended()) return holds(read_file(path));
    // poll skips an entry whose descriptor is negative, so -1 stands for "no child".
    pollfd p[2] = {{watch.get(), POLLIN, 0}, {child != nullptr ? child->fd() : -1, POLLIN, 0}};
    const int ready = ::poll(p, 2, milliseconds_left(until));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return holds(read_file(path));
    char events[4096];
    // Empties the queue, since leftover events would make the next poll return at once. The
    // descriptor is non-blocking, so the read fails when nothing is left and ends the loop.
    while (::read(watch.get(), events, sizeof events) > 0) {
    }
  }
}

}  // namespace dalvo::test

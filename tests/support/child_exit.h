// child_exit: waiting for a child process or a file's growth as events.
//
// A test that waits for a program to end, or for a line to appear in the
// file it writes, sleeps in the kernel until that happens: the child's end
// is a pidfd that becomes readable, a file's growth an inotify event. No
// loop wakes up to look, so a busy machine delays the wait only by as much
// as it delays the event. Each limit is a guard against a hang (the test
// then fails), never the measure of a result.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/unique_fd.h"

namespace dalvo::test {

// A child's exit, awaited on a descriptor of its own.
class child_exit {
 public:
  // Watches `pid`, a child of this process that has not yet been reaped.
  explicit child_exit(pid_t pid);

  // The exit status (or 128 + the signal that ended it) once the child has
  // ended, waiting at most `limit`; nothing when it still runs then.
  std::optional<int> wait_for(std::chrono::milliseconds limit);
  // Whether it has ended, without waiting.
  bool ended() { return wait_for(std::chrono::milliseconds(0)).has_value(); }
  // The descriptor that becomes readable when the child ends (for poll).
  int fd() const { return pidfd_.get(); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
  unique_fd pidfd_;
  std::optional<int> status_;
};

// Waits until `holds` is true of the text of `path` (read whole each time
// the file changes), at most `limit`; false on time-out, or when `child`
// (if given) ends first without the text having come.
bool wait_for_file_text(const std::filesystem::path& path,
                        const std::function<bool(const std::string&)>& holds,
                        std::chrono::milliseconds limit, child_exit* child = nullptr);

}  // namespace dalvo::test

// fifo: the service's two named pipes, opened without waiting for the peer,
// checked to be FIFOs, and single bytes read from the incoming one with a
// time-out.
//
// Both pipes must exist already; the service neither creates nor removes
// them. Opening never waits for the peer; a pipe that cannot be opened, or a
// path that is not a FIFO, is fatal before a byte crosses it. Descriptors are
// returned in blocking mode. Every system call goes through os(), so tests
// can make any of them fail.
#pragma once

#include <cstdint>

#include "common/unique_fd.h"

namespace dalvo {

// The controller-to-service pipe: the read end, and a write end of the
// service's own on the same FIFO.
//
// When the last writer of a FIFO closes it, poll reports a hang-up (or end of
// file) at once, again and again, until a new writer opens it; a reader that
// polls with a time-out in a loop would then spin at full speed. With a
// writer always present the pipe never hangs up: poll simply waits for the
// next byte, and a controller that opens the pipe again is heard at once.
class fifo_input {
 public:
  // Opens `path` for reading. Fatal on failure: "ERROR: Cannot open file
  // <path>\n", then the check at fatal_sites::pipe_open, then why the open
  // failed ("INFO: <path>: <errno text>\n": a missing path, a directory
  // opened for writing, a loop of symbolic links, no permission) and, for a
  // path that does not exist, how to make the FIFO; a failure to clear O_NONBLOCK
  // is fatal_sites::pipe_blocking_mode. A path that opens but is no FIFO (a
  // regular file, a directory, a link to either) is closed untouched and
  // ends the same way, with "ERROR: <path> is not a FIFO\n" after the check's
  // line. If the write end of our own cannot be had (no write permission,
  // say), the service still works; a hang-up then costs a controller up to
  // one time-out of latency.
  explicit fifo_input(const char* path);

  int fd() const { return read_end_.get(); }
  // Closes both ends.
  void close();

 private:
  unique_fd read_end_;
  unique_fd own_write_end_;
};

// Opens the service-to-controller pipe for reading and writing, so that a
// write never fails for lack of a reader. Fatal on failure and for anything
// but a FIFO, as above.
unique_fd open_output_fifo(const char* path);

// Waits at most `timeout_ms` for one byte. Returns 1 and stores the byte when
// one was read, 0 when none was (time-out, hang-up, end of file, failed poll),
// -1 on a read error. `byte` changes only when a byte was read. A 0 always
// comes after the whole time-out, never earlier, so that a caller polling in a
// loop cannot spin; a byte or a read error is returned at once.
std::int32_t read_byte_within(int fd, std::int32_t timeout_ms, std::uint8_t& byte);

}  // namespace dalvo

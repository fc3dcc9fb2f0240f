// nur_io_nonblock: opening the named pipes and moving single bytes.
//
// Both pipes must exist already; the service neither creates nor removes
// them. Opening never waits for the peer, and a pipe that cannot be opened is
// fatal. Descriptors are returned in blocking mode.
#pragma once

#include <cstdint>

namespace dalvo {

// Opens the controller-to-service pipe for reading. Fatal on failure:
// "ERROR: Cannot open file <path>\n" then my_assert("io_open", 24,
// "nur_io_nonblock"); a failure to clear O_NONBLOCK is line 29. A path that
// opens but is no FIFO (a regular file, a directory, a link to either) is
// closed untouched and ends the same way, with "ERROR: <path> is not a
// FIFO\n" after the assertion line; a path that does not exist is followed
// by a line on how to make the FIFO.
// The module also holds a write end of its own on this pipe, so that the
// pipe never reports a hang-up when a controller closes it: a reader then
// waits out its time-out instead of spinning. io_close of the returned
// descriptor closes that write end too; close it with io_close only.
int io_open_read(const char* path);
// Opens the service-to-controller pipe for reading and writing, so that a
// write never fails for lack of a reader. Fatal on failure and for anything
// but a FIFO, as above.
int io_open_write(const char* path);
// Closes a descriptor; for one from io_open_read, also the write end held on
// that pipe. Safe to call from any thread, once per descriptor.
void io_close(int fd);

// Waits at most `timeout_ms` for one byte. Returns 1 and stores the byte when
// one was read, 0 when none was (time-out, hang-up, end of file, failed poll),
// -1 on a read error. `byte` changes only when a byte was read. A 0 always
// comes after the whole time-out, never earlier, so that a caller polling in a
// loop cannot spin; a byte or a read error is returned at once.
std::int32_t io_getc_timeout(int fd, std::int32_t timeout_ms, std::uint8_t& byte);
// One blocking byte: the byte as a signed 8-bit value widened, or -1.
int io_getc(int fd);
// Writes the low 8 bits of `value`; the write's result.
int io_putc(int fd, int value);

}  // namespace dalvo

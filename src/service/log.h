// log: the service's diagnostics on standard error.
//
// Every thread writes one line per event, always, each in a single write so
// that lines of different threads never interleave. The texts are fixed by
// the callers; there are no levels and no log file.
#pragma once

#include <string>
#include <string_view>

namespace dalvo {

// printf-style formatting into a string (used where a line is produced by
// pure code and written later).
std::string format_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Formats and writes one line to standard error.
void log_formatted(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes already formatted text to standard error in one write.
void log_text(std::string_view text);

}  // namespace dalvo

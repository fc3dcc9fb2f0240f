// ctl_failure: how dalvo-ctl reports what went wrong. Every failure ends the
// program with one line "dalvo-ctl: what failed: why" and its exit status;
// the statuses are documented in --help and in the manual page.
#pragma once

#include <stdexcept>
#include <string>

namespace dalvo {

enum class exit_status : int {
  ok = 0,
  rejected = 1,    // the service answered MSG_ERROR
  usage = 2,       // bad command line
  no_service = 3,  // a FIFO is missing, is not a FIFO, or nobody serves it
  timeout = 4,     // the service did not answer in time
  protocol = 5,    // unexpected frame, bad checksum, short frame or stream
  output = 6,      // an output file could not be written
};

class ctl_failure : public std::runtime_error {
 public:
  ctl_failure(exit_status status, const std::string& line)
      : std::runtime_error(line), status_(status) {}
  exit_status status() const { return status_; }

 private:
  exit_status status_;
};

}  // namespace dalvo

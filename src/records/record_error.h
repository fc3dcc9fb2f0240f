// record_error: the one way the record writers report a failure.
//
// Every failure names the file the user asked for (never a temporary one)
// and says why, so a tool can print "prog: MESSAGE" and be understood:
//   cannot write 'rec.dat': No space left on device
// The path and the reason are kept apart as well, for tools whose messages
// are laid out differently.
#pragma once

#include <stdexcept>
#include <string>

namespace dalvo {

class record_error : public std::runtime_error {
 public:
  // `action` is what failed: "write", or "create" when the file could not
  // even be made.
  record_error(const std::string& path, const std::string& reason,
               const std::string& action = "write")
      : std::runtime_error("cannot " + action + " '" + path + "': " + reason),
        path_(path),
        reason_(reason),
        action_(action) {}

  // The file the user asked for.
  const std::string& path() const { return path_; }
  // Why it could not be written (usually the system's errno text).
  const std::string& reason() const { return reason_; }
  const std::string& action() const { return action_; }

 private:
  std::string path_;
  std::string reason_;
  std::string action_;
};

}  // namespace dalvo

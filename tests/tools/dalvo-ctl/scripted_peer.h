// scripted_peer: a stand-in for the service on real FIFOs, for the cases
// the real service never produces (bad checksums, wrong indices, streams cut
// short). It stands on the shared FIFO pair (tests/support/fifo_pair.h) and
// holds the two FIFOs as the service does (input read-only with a write end
// of its own, so a controller that hangs up leaves no hang-up behind; output
// read-write), reads frames on a thread of its own, and answers each with
// the bytes its script returns. The thread sleeps in poll until a byte or
// the end comes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "frame_scanner.h"
#include "frames.h"
#include "support/fifo_pair.h"

namespace dalvo::test {

class scripted_peer {
 public:
  using script = std::function<std::vector<std::uint8_t>(const message& received, int nth)>;

  explicit scripted_peer(script answer) : fifos_("dalvo-ctl-test"), answer_(std::move(answer)) {
    in_fd_ = ::open(in_path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    own_writer_ = ::open(in_path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    out_fd_ = ::open(out_path().c_str(), O_RDWR | O_CLOEXEC);
    if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    thread_ = std::thread([this] { serve(); });
  }
  scripted_peer(const scripted_peer&) = delete;
  scripted_peer& operator=(const scripted_peer&) = delete;
  ~scripted_peer() {
    const char end = 0;
    [[maybe_unused]] ssize_t n = ::write(wake_[1], &end, 1);
    thread_.join();
    for (int fd : {in_fd_, own_writer_, out_fd_, wake_[0], wake_[1]}) ::close(fd);
  }

  std::string in_path() const { return fifos_.in().string(); }
  std::string out_path() const { return fifos_.out().string(); }
  // Bytes that wait in the output FIFO before anyone asks, as an earlier
  // dialogue may leave them.
  void leave_in_output(const std::vector<std::uint8_t>& bytes) { put(bytes); }
  // The types received so far, in order.
  std::vector<std::uint8_t> received_types() const {
    std::lock_guard lock(mutex_);
    return types_;
  }
  std::vector<message> received() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  void put(const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(out_fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }

  void serve() {
    frame_scanner scanner;
    int nth = 0;
    for (;;) {
      pollfd p[2] = {{in_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents != 0) return;
      if ((p[0].revents & POLLIN) == 0) continue;
      std::uint8_t chunk[600];
      const ssize_t n = ::read(in_fd_, chunk, sizeof chunk);
      for (ssize_t i = 0; i < n; ++i) {
        const std::optional<scan_event> e = scanner.push(chunk[i]);
        if (!e || e->what != scan_event::kind::frame) continue;
        {
          std::lock_guard lock(mutex_);
          types_.push_back(e->msg.type);
          frames_.push_back(e->msg);
        }
        put(answer_(e->msg, nth++));
      }
    }
  }

  fifo_pair fifos_;
  script answer_;
  int in_fd_ = -1;
  int own_writer_ = -1;
  int out_fd_ = -1;
  int wake_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<std::uint8_t> types_;
  std::vector<message> frames_;
  std::thread thread_;
};

// The answers of a well-behaved service: the version, MSG_OK to settings and
// aborts, and the whole signal to MSG_GENERATE.
inline std::vector<std::uint8_t> well_behaved(const message& m, int) {
  switch (m.type) {
    case MSG_GET_VERSION:
      return version_frame();
    case MSG_SET_SIGNAL:
      return bare_frame(m.data.set_signal.hr <= 200 ? MSG_OK : MSG_ERROR);
    case MSG_ABORT:
      return bare_frame(MSG_OK);
    case MSG_GENERATE:
      return signal_stream();
    default:
      return {};
  }
}

}  // namespace dalvo::test

// Pipe I/O on real FIFOs in a fresh temporary directory: opening without a
// peer, blocking mode afterwards, bytes with a time-out, and no busy loop
// once a controller has hung up.
#include "pipe_io/fifo.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/system_calls.h"

namespace dalvo {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;
constexpr auto generous = 10s;
constexpr std::int32_t short_timeout_ms = 300;

// A temporary directory holding the two FIFOs, removed with everything in it.
class fifo_dir {
 public:
  fifo_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dalvo-pipe-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    if (::mkfifo(in().c_str(), 0600) != 0 || ::mkfifo(out().c_str(), 0600) != 0) std::abort();
  }
  ~fifo_dir() { std::filesystem::remove_all(dir_); }
  std::string in() const { return (dir_ / "in").string(); }
  std::string out() const { return (dir_ / "out").string(); }

 private:
  std::filesystem::path dir_;
};

// The controller's end of a FIFO: a plain descriptor, closed on destruction.
class peer_end {
 public:
  peer_end(const std::string& path, int flags) : fd_(::open(path.c_str(), flags)) {}
  ~peer_end() { close(); }
  peer_end(const peer_end&) = delete;
  peer_end& operator=(const peer_end&) = delete;
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void put(std::uint8_t b) const { ASSERT_EQ(::write(fd_, &b, 1), 1); }

 private:
  int fd_;
};

// A descriptor opened by hand, closed whatever happens.
struct service_end {
  int fd;
  ~service_end() { ::close(fd); }
};

int open_descriptor_count() {
  int n = 0;
  for (int fd = 0; fd < 1024; ++fd) n += ::fcntl(fd, F_GETFD) != -1;
  return n;
}

template <class F>
auto in_background(F f) {
  return std::async(std::launch::async, std::move(f));
}

// The real system calls, with every poll and every sleep recorded: a byte
// that is "returned at once" is one found by the first poll with no sleep
// after it, whatever the load on the machine. A test may also wait until
// the reader has gone into its poll.
class recorded_calls : public system_calls {
 public:
  int poll(pollfd* fds, nfds_t count, int timeout_ms) override {
    {
      std::lock_guard guard(lock_);
      poll_timeouts_.push_back(timeout_ms);
      polling_ = true;
    }
    entered_.notify_all();
    return system_calls::poll(fds, count, timeout_ms);
  }
  void sleep_until(clock::time_point when) override {
    {
      std::lock_guard guard(lock_);
      ++sleeps_;
    }
    system_calls::sleep_until(when);
  }
  bool wait_until_polling() {
    std::unique_lock guard(lock_);
    return entered_.wait_for(guard, generous, [&] { return polling_; });
  }
  std::vector<int> poll_timeouts() const {
    std::lock_guard guard(lock_);
    return poll_timeouts_;
  }
  int sleeps() const {
    std::lock_guard guard(lock_);
    return sleeps_;
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable entered_;
  std::vector<int> poll_timeouts_;
  bool polling_ = false;
  int sleeps_ = 0;
};

std::chrono::milliseconds elapsed_since(clock_type::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - t0);
}

TEST(PipeOpen, OpensBothPipesAtOnceWithoutAPeerAndLeavesThemBlocking) {
  fifo_dir dir;
  auto opening = in_background([&] {
    return std::pair{std::make_unique<fifo_input>(dir.in().c_str()),
                     open_output_fifo(dir.out().c_str())};
  });
  if (opening.wait_for(generous) != std::future_status::ready) {
    peer_end unblock_in(dir.in(), O_WRONLY | O_NONBLOCK), unblock_out(dir.out(), O_RDONLY);
    FAIL() << "opening waited for a peer";
  }
  const auto [input, output] = opening.get();
  const int in = input->fd(), out = output.get();
  const int in_flags = ::fcntl(in, F_GETFL), out_flags = ::fcntl(out, F_GETFL);
  EXPECT_EQ(in_flags & O_ACCMODE, O_RDONLY);
  EXPECT_EQ(out_flags & O_ACCMODE, O_RDWR) << "the output pipe is also read, so never reader-less";
  EXPECT_EQ(in_flags & O_NONBLOCK, 0);
  EXPECT_EQ(out_flags & O_NONBLOCK, 0);
  EXPECT_EQ(in_flags & O_SYNC, O_SYNC);
  EXPECT_EQ(out_flags & O_SYNC, O_SYNC);
}

TEST(PipeOpen, WritingTheOutputPipeNeedsNoReaderAndAFullPipeWaitsForOne) {
  fifo_dir dir;
  unique_fd out = open_output_fifo(dir.out().c_str());
  const std::uint8_t first = 0xC8;
  EXPECT_EQ(::write(out.get(), &first, 1), 1) << "no reader is connected, the write still succeeds";

  // Far more than any pipe holds: the write must wait until the reader reads.
  const std::vector<char> big(1 << 20, 'x');
  auto writing = in_background([&] { return ::write(out.get(), big.data(), big.size()); });
  EXPECT_EQ(writing.wait_for(200ms), std::future_status::timeout) << "a full pipe did not block";

  peer_end controller(dir.out(), O_RDONLY);
  std::vector<char> got(big.size() + 1);
  std::size_t total = 0;
  while (total < got.size()) {
    const ssize_t n = ::read(controller.fd(), got.data() + total, got.size() - total);
    ASSERT_GT(n, 0);
    total += static_cast<std::size_t>(n);
  }
  ASSERT_EQ(writing.wait_for(generous), std::future_status::ready);
  EXPECT_EQ(writing.get(), static_cast<ssize_t>(big.size()));
  EXPECT_EQ(static_cast<unsigned char>(got[0]), 0xC8);
}

TEST(PipeOpenDeathTest, APipeThatDoesNotExistEndsTheProcessWithTheOpenLine) {
  // The threadsafe style runs the test again in a child, so the path must be
  // the same in both, and nothing the child makes would be cleaned up.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string missing = "/nonexistent-dalvo-test-dir/in";
  const std::string expected = "^ERROR: Cannot open file " + missing +
                               "\nERROR: my_assert FAIL: io_open\\(\\) line 24 in "
                               "nur_io_nonblock\n"
                               "INFO: " +
                               missing +
                               ": No such file or directory\n"
                               "INFO: create the FIFO first: mkfifo " +
                               missing + "\n$";
  EXPECT_EXIT(fifo_input{missing.c_str()}, testing::ExitedWithCode(255), expected);
  EXPECT_EXIT(open_output_fifo(missing.c_str()), testing::ExitedWithCode(255), expected);
}

TEST(PipeRead, WaitsTheWholeTimeOutWhenNoByteComesAndLeavesTheByteAlone) {
  fifo_dir dir;
  fifo_input in(dir.in().c_str());
  std::uint8_t byte = 0x5A;
  recorded_calls calls;
  scoped_system_calls in_force(calls);
  const auto t0 = clock_type::now();
  EXPECT_EQ(read_byte_within(in.fd(), short_timeout_ms, byte), 0);
  EXPECT_GE(elapsed_since(t0).count(), short_timeout_ms);
  // One wait of exactly the time-out, nothing added after it.
  EXPECT_EQ(calls.poll_timeouts(), std::vector<int>{short_timeout_ms});
  EXPECT_EQ(calls.sleeps(), 0);
  EXPECT_EQ(byte, 0x5A);
}

TEST(PipeRead, ReturnsAWaitingByteAtOnceAndEachByteInOrder) {
  fifo_dir dir;
  fifo_input in(dir.in().c_str());
  peer_end controller(dir.in(), O_WRONLY);
  for (std::uint8_t b : {0x04, 0xFB, 0x00}) controller.put(b);
  recorded_calls calls;
  scoped_system_calls in_force(calls);
  for (std::uint8_t expected : {0x04, 0xFB, 0x00}) {
    std::uint8_t byte = 0x5A;
    ASSERT_EQ(read_byte_within(in.fd(), 5000, byte), 1);
    EXPECT_EQ(byte, expected);
  }
  // Each byte came from one poll that found it waiting; nothing slept.
  EXPECT_EQ(calls.poll_timeouts(), std::vector<int>(3, 5000));
  EXPECT_EQ(calls.sleeps(), 0);
}

TEST(PipeRead, AfterAControllerHangsUpWaitsTheWholeTimeOutAndHearsTheNextControllerAtOnce) {
  fifo_dir dir;
  fifo_input in(dir.in().c_str());
  std::uint8_t byte = 0;
  {
    peer_end first(dir.in(), O_WRONLY);
    first.put(0x08);
  }  // the first controller hangs up
  ASSERT_EQ(read_byte_within(in.fd(), 5000, byte), 1);
  EXPECT_EQ(byte, 0x08);

  pollfd p{in.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the input pipe reports a hang-up (revents " << p.revents
                                 << "), so a polling reader would spin";
  for (int round = 0; round < 3; ++round) {
    const auto t0 = clock_type::now();
    EXPECT_EQ(read_byte_within(in.fd(), short_timeout_ms, byte), 0);
    EXPECT_GE(elapsed_since(t0).count(), short_timeout_ms) << "returned early: a busy loop";
  }

  // The next controller connects and writes once the reader is waiting.
  recorded_calls calls;
  scoped_system_calls in_force(calls);
  auto second_controller = in_background([&] {
    if (!calls.wait_until_polling()) return;
    peer_end second(dir.in(), O_WRONLY);
    second.put(0x04);
  });
  // A time-out long enough that a byte that waited for it would fail the
  // test's own time limit instead of passing.
  EXPECT_EQ(read_byte_within(in.fd(), 600000, byte), 1);
  EXPECT_EQ(calls.poll_timeouts().size(), 1u);
  EXPECT_EQ(calls.sleeps(), 0) << "the new controller's byte waited for the time-out";
  EXPECT_EQ(byte, 0x04);
  ASSERT_EQ(second_controller.wait_for(generous), std::future_status::ready);
}

TEST(PipeRead, EvenAPipeThatDoesHangUpNeverReturnsNothingBeforeTheTimeOut) {
  // Opened by hand, without the write end fifo_input holds: the hang-up is
  // real here, and poll reports it at once.
  fifo_dir dir;
  const int fd = ::open(dir.in().c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK), 0);
  service_end reader{fd};
  { peer_end gone(dir.in(), O_WRONLY); }
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 0), 1) << "the pipe was expected to report its hang-up";

  std::uint8_t byte = 0x5A;
  const auto t0 = clock_type::now();
  EXPECT_EQ(read_byte_within(fd, short_timeout_ms, byte), 0);
  EXPECT_GE(elapsed_since(t0).count(), short_timeout_ms);
  EXPECT_EQ(byte, 0x5A);
}

TEST(PipeRead, ReportsAFailingReadAsMinusOneAtOnce) {
  // A directory polls as readable, but reading it fails.
  const int fd = ::open(std::filesystem::temp_directory_path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  std::uint8_t byte = 0x5A;
  recorded_calls calls;
  scoped_system_calls in_force(calls);
  EXPECT_EQ(read_byte_within(fd, 5000, byte), -1);
  EXPECT_EQ(calls.poll_timeouts().size(), 1u);
  EXPECT_EQ(calls.sleeps(), 0);
  EXPECT_EQ(byte, 0x5A);
  ::close(fd);
}

TEST(PipeClose, ClosesEveryDescriptorTheInputPipeTook) {
  fifo_dir dir;
  const int before = open_descriptor_count();
  {
    fifo_input in(dir.in().c_str());
    unique_fd out = open_output_fifo(dir.out().c_str());
    EXPECT_EQ(open_descriptor_count(), before + 3) << "the input pipe holds a write end too";
    in.close();
    EXPECT_EQ(open_descriptor_count(), before + 1);
  }
  EXPECT_EQ(open_descriptor_count(), before);
}

TEST(PipeBytes, ABadDescriptorGivesNoByte) {
  std::uint8_t byte = 0x5A;
  EXPECT_EQ(read_byte_within(-1, 10, byte), 0) << "poll reports the bad descriptor; no byte";
  EXPECT_EQ(byte, 0x5A);
}

}  // namespace
}  // namespace dalvo

// The Pipe thread on a real FIFO: the start-up drain, framing across pauses,
// damaged input, and a controller that hangs up.
#include "service/pipe_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "common/diagnostics.h"
#include "service/event_queue.h"
#include "service/shutdown_latch.h"
#include "service/thread_data.h"
#include "service/thread_handle.h"
#include "support/manual_clock.h"
#include "support/service_fixture.h"

namespace dalvo {
namespace {

using test::service_fixture;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using clock = std::chrono::steady_clock;
using frame = std::vector<std::uint8_t>;

const frame version_request = {MSG_GET_VERSION, 0xFB};
const frame version_answer = {5, 0, 9, 0, 0xF1};

// Input paced on purpose: the pause is what is being tested.
void pause_between_bytes(std::chrono::milliseconds gap) { std::this_thread::sleep_for(gap); }

TEST(PipeThread, DiscardsWhatArrivesBeforeTheFirstPauseWithoutAWord) {
  service_fixture svc;
  // Sent at once: a stray line break, a damaged frame and a request, all
  // before the first 500 ms of silence.
  ASSERT_TRUE(svc.send(frame{0x0A, 4, 0x00, 4, 0xFB}));
  ASSERT_TRUE(svc.wait_until_serving());
  ASSERT_TRUE(svc.collect_up_to_now());
  EXPECT_THAT(svc.log(), Not(HasSubstr("ERROR")));
  // The request of the burst was not answered either: the probe's answer
  // was the only one, so the next frame answers the next request.
  EXPECT_EQ(svc.request(message{MSG_GET_VERSION, {}})->type, MSG_VERSION);
  ASSERT_TRUE(svc.send(frame{MSG_ABORT, 0xFD}));
  EXPECT_EQ(svc.read_frame_bytes(), (frame{0, 0xFF}));
}

TEST(PipeThread, AControllerThatNeverPausesCannotKeepTheServiceFromStopping) {
  service_fixture svc;
  // A byte every 50 ms from the start: the drain never sees its 500 ms of
  // silence (even on a busy machine, which may wake the chatter late), and
  // the bytes are never looked at.
  std::atomic<bool> chatting{true};
  std::thread chatter([&] {
    while (chatting) {
      svc.send(frame{0xFF});
      pause_between_bytes(50ms);
    }
  });
  ASSERT_TRUE(svc.wait_for_log("INFO: Create thread 'Alarm' OK\n"));
  ASSERT_TRUE(svc.press("q"));
  const std::optional<int> status = svc.wait_exit();
  chatting = false;
  chatter.join();
  EXPECT_EQ(status, 0);
  EXPECT_THAT(svc.log(), Not(HasSubstr("ERROR: Unknown message type")));
}

TEST(PipeThread, AcceptsAFrameWhoseBytesArriveWithPausesUnderTheTimeOut) {
  // The pause must stay under the 500 ms time-out. A machine so busy that
  // this thread wakes from its 250 ms far too late has tested nothing: the
  // try is then made again on a fresh service.
  for (int attempt = 0; attempt < 3; ++attempt) {
    service_fixture svc;
    ASSERT_TRUE(svc.wait_until_serving());
    ASSERT_TRUE(svc.send(frame{MSG_GET_VERSION}));
    const auto first_sent = clock::now();
    pause_between_bytes(250ms);
    if (clock::now() - first_sent > 400ms) continue;
    ASSERT_TRUE(svc.send(frame{0xFB}));
    EXPECT_EQ(svc.read_frame_bytes(), version_answer);
    ASSERT_TRUE(svc.collect_up_to_now());
    EXPECT_THAT(svc.log(), Not(HasSubstr("WARN")));
    return;
  }
  ADD_FAILURE() << "three times the pause of 250 ms lasted over 400 ms: nothing was tested";
}

TEST(PipeThread, DropsAFrameInterruptedByAPauseOverTheTimeOut) {
  service_fixture svc;
  ASSERT_TRUE(svc.wait_until_serving());
  const auto sent = clock::now();
  ASSERT_TRUE(svc.send(frame{MSG_GET_VERSION}));
  ASSERT_TRUE(
      svc.wait_for_log("WARN: the packet has not been received discard what has been read\n"));
  EXPECT_GE(clock::now() - sent, 450ms);
  // The rest of the frame now arrives as a type byte of its own.
  ASSERT_TRUE(svc.send(frame{0xFB}));
  ASSERT_TRUE(svc.wait_for_log("ERROR: Unknown message type has been received 0xfb\n - '\xfb'"));
  EXPECT_EQ(svc.request(message{MSG_GET_VERSION, {}})->type, MSG_VERSION);
}

struct damaged_case {
  const char* name;
  frame input;
  const char* line;
  friend void PrintTo(const damaged_case& c, std::ostream* os) { *os << c.name; }
};

class DamagedInput : public ::testing::TestWithParam<damaged_case> {};

TEST_P(DamagedInput, IsLoggedAndTheNextFrameIsReceived) {
  const damaged_case& c = GetParam();
  service_fixture svc;
  ASSERT_TRUE(svc.wait_until_serving());
  frame input = c.input;
  input.insert(input.end(), version_request.begin(), version_request.end());
  ASSERT_TRUE(svc.send(input));
  EXPECT_EQ(svc.read_frame_bytes(), version_answer);
  EXPECT_TRUE(svc.wait_for_log(c.line)) << svc.log();
}

frame signal_data_with_count(std::uint8_t count) {
  frame f(516, 0);
  f[0] = MSG_SIGNAL_DATA;
  f[2] = count;
  unsigned sum = 0;
  for (std::size_t i = 0; i < 515; ++i) sum += f[i];
  f[515] = static_cast<std::uint8_t>(~sum);
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, DamagedInput,
    ::testing::Values(
        damaged_case{
            "BadChecksum", {MSG_GET_VERSION, 0x00}, "ERROR: Cannot parse message type 4\n"},
        damaged_case{"LineBreakAtAFrameStart",
                     {0x0A},
                     "ERROR: Unknown message type has been received 0xa\n - '\n'"},
        damaged_case{"UnknownType", {0xFF}, "ERROR: Unknown message type has been received 0xff\n"},
        damaged_case{"SignalDataCountingMoreThanAFrameHolds", signal_data_with_count(129),
                     "ERROR: Cannot parse message type 9\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PipeThread, ReceivesFramesWrittenBackToBackInOrder) {
  service_fixture svc;
  ASSERT_TRUE(svc.wait_until_serving());
  ASSERT_TRUE(svc.send(frame{MSG_GET_VERSION, 0xFB, MSG_ABORT, 0xFD, MSG_GET_VERSION, 0xFB}));
  EXPECT_EQ(svc.read_frame_bytes(), version_answer);
  EXPECT_EQ(svc.read_frame_bytes(), (frame{0, 0xFF}));
  EXPECT_EQ(svc.read_frame_bytes(), version_answer);
}

TEST(PipeThread, AfterAControllerHangsUpTheServiceIdlesAndKeepsItsTiming) {
  service_fixture svc;
  ASSERT_TRUE(svc.wait_until_serving());
  ASSERT_TRUE(svc.collect_up_to_now());
  const std::string log_before = svc.log();
  const std::string_view dropped =
      "WARN: the packet has not been received discard what has been read\n";
  const auto before = svc.cpu_time();
  if (!before) GTEST_SKIP() << "no per-process CPU clock here";
  // Twice: a controller writes the first byte of a frame and hangs up. The
  // frame is dropped after the full pause, not at once, and nobody is
  // connected during that pause: a receiver that spun on the hang-up would
  // use nearly all of it.
  const auto started = clock::now();
  for (int i = 1; i <= 2; ++i) {
    ASSERT_TRUE(svc.connect_input());
    const auto sent = clock::now();
    ASSERT_TRUE(svc.send(frame{MSG_GET_VERSION}));
    svc.disconnect_input();
    ASSERT_TRUE(svc.wait_for_log(dropped, 10s, i));
    EXPECT_GE(clock::now() - sent, 450ms);
  }
  EXPECT_GE(clock::now() - started, 900ms);
  EXPECT_LT(*svc.cpu_time() - *before, 100ms);
  // A controller that comes back is served as before, and the ticks of the
  // idle time wrote nothing anywhere.
  ASSERT_TRUE(svc.connect_input());
  EXPECT_EQ(svc.request(message{MSG_GET_VERSION, {}})->type, MSG_VERSION);
  ASSERT_TRUE(svc.collect_up_to_now());
  const std::string log = svc.log();
  ASSERT_EQ(log.substr(0, log_before.size()), log_before);
  EXPECT_EQ(log.substr(log_before.size()),
            std::string(dropped) + std::string(dropped) +
                "DEBUG: Received set signal: hrt: 5.000000 lf: 0.100000 hf: 0.250000 lhfr: "
                "0.500000\nDEBUG: Set signal fail!\n");
  EXPECT_EQ(svc.output(), "");
}

// The Pipe thread in this process, on a virtual clock: every poll stands for
// a wait of its whole time-out (or finds a byte ready, when reads fail), and
// the service begins quitting at the poll the case names.
class scripted_input : public test::manual_clock {
 public:
  scripted_input(shutdown_latch& latch, bool reads_fail, int quit_at_poll)
      : latch_(latch), reads_fail_(reads_fail), quit_at_poll_(quit_at_poll) {}

  int poll(pollfd* fds, nfds_t, int timeout_ms) override {
    if (++polls == quit_at_poll_) latch_.quit();
    if (reads_fail_) {
      fds[0].revents = POLLIN;
      return 1;
    }
    pass(std::chrono::milliseconds(timeout_ms));
    return 0;
  }
  ssize_t read(int, void*, std::size_t) override {
    ++reads;
    errno = EIO;
    return -1;
  }

  int polls = 0;
  int reads = 0;

 private:
  shutdown_latch& latch_;
  const bool reads_fail_;
  const int quit_at_poll_;
};

struct in_process_run {
  std::string log;
  std::vector<event_type> queued;
};

in_process_run run_pipe_thread(scripted_input& input, shutdown_latch& latch) {
  event_queue queue;
  thread_data td{queue, latch};
  scoped_system_calls in_force(input);
  ::testing::internal::CaptureStderr();
  thread_handle pipe;
  EXPECT_TRUE(pipe.start(pipe_thread, &td));
  EXPECT_TRUE(pipe.join());
  in_process_run run{::testing::internal::GetCapturedStderr(), {}};
  while (!queue.empty()) run.queued.push_back(queue.pop().type);
  return run;
}

TEST(PipeThread, AReadErrorThatPersistsIsRetriedAndLoggedOncePerTimeOut) {
  // A read that fails at once, every time: without pacing the thread would
  // retry and log at full speed.
  shutdown_latch latch;
  scripted_input input(latch, /*reads_fail=*/true, /*quit_at_poll=*/5);
  const in_process_run run = run_pipe_thread(input, latch);
  EXPECT_EQ(input.reads, 5);
  // Each failed read waits out the rest of its 500 ms, as silence would.
  EXPECT_EQ(input.sleeps(), std::vector<test::manual_clock::duration>(5, 500ms));
  EXPECT_EQ(input.elapsed(), test::manual_clock::duration(2500ms));
  // The first read ends the drain without a word; the other four each log.
  const std::string line = log_lines::read_failed;
  std::string four;
  for (int i = 0; i < 4; ++i) four += line;
  EXPECT_THAT(run.log, ::testing::MatchesRegex(four + log_lines::pipe_exit + "-?[0-9]+\n"));
  EXPECT_EQ(run.queued, std::vector<event_type>{event_type::quit});
}

TEST(PipeThread, EndsAfterTheTimeOutDuringWhichQuitWasSetAndItsQuitEndsTheLoop) {
  shutdown_latch latch;
  scripted_input input(latch, /*reads_fail=*/false, /*quit_at_poll=*/3);
  const in_process_run run = run_pipe_thread(input, latch);
  EXPECT_EQ(input.polls, 3) << "quit was not noticed after the time-out it came in";
  EXPECT_EQ(input.elapsed(), test::manual_clock::duration(1500ms));
  EXPECT_THAT(run.log, ::testing::MatchesRegex(std::string(log_lines::pipe_exit) + "-?[0-9]+\n"));
  EXPECT_EQ(run.queued, std::vector<event_type>{event_type::quit});
}

TEST(PipeThread, EndsOnceQuitIsSetWhileNoControllerIsConnected) {
  service_fixture svc;
  ASSERT_TRUE(svc.wait_until_serving());
  svc.disconnect_input();
  ASSERT_TRUE(svc.press("q"));
  ASSERT_TRUE(svc.wait_for_log(log_lines::pipe_exit));
  EXPECT_EQ(svc.wait_exit(), 0);
}

}  // namespace
}  // namespace dalvo

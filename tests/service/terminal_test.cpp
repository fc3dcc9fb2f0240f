// The operator's terminal is never left raw: not after the orderly end (see
// service_test) and not after a fatal check once raw mode was on. The
// service runs with a synthesis allocator that has no memory left once the
// start-up settings' signal is made, so the next synthesis fails; the same
// shows that the start-up settings are answered from that signal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "common/diagnostics.h"
#include "common/system_calls.h"
#include "service/call_generate_signal.h"
#include "support/service_fixture.h"

namespace dalvo {
namespace {

// The allocator calls of one synthesis at the start-up settings.
long allocations_of_the_start_up_synthesis() {
  struct counting : system_calls {
    long calls = 0;
    void* allocate(std::size_t bytes) override {
      ++calls;
      return system_calls::allocate(bytes);
    }
    void* allocate_zeroed(std::size_t count, std::size_t size) override {
      ++calls;
      return system_calls::allocate_zeroed(count, size);
    }
  } table;
  scoped_system_calls in_force(table);
  ecg_synthesis s;
  s.set_param(start_up_rates);
  s.prepare();
  return table.calls;
}

test::service_options out_of_memory_after_start_up() {
  test::service_options o;
  o.faults = "fail_allocations_from=" + std::to_string(allocations_of_the_start_up_synthesis() + 1);
  return o;
}

using test::service_fixture;
using test::service_options;
using test::set_signal_frame;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

TEST(Terminal, AFatalCheckAfterRawModeRestoresTheSavedAttributes) {
  service_fixture svc(out_of_memory_after_start_up());
  ASSERT_TRUE(svc.wait_until_serving());
  std::optional<termios> raw = svc.terminal_attributes();
  ASSERT_TRUE(raw);
  ASSERT_EQ(raw->c_lflag & ICANON, 0u);
  ASSERT_EQ(svc.request(set_signal_frame(10))->type, MSG_OK);
  ASSERT_TRUE(svc.send(std::vector<std::uint8_t>{MSG_GENERATE, 0xF7}));
  EXPECT_EQ(svc.wait_exit(30s), 255);
  EXPECT_THAT(svc.log(), HasSubstr(fatal_line(fatal_sites::synthesis_memory)));
  EXPECT_TRUE(svc.terminal_is_as_before());
}

TEST(Terminal, AFatalCheckWhileTheQueueIsFullStillEndsTheProcess) {
  // The failing synthesis runs while requests pile up behind it: the Pipe
  // thread then waits for a free slot in the queue when the check ends the
  // process, which must not wait for that thread.
  service_fixture svc(out_of_memory_after_start_up());
  ASSERT_TRUE(svc.wait_until_serving());
  ASSERT_EQ(svc.request(set_signal_frame(10))->type, MSG_OK);
  std::vector<std::uint8_t> burst{MSG_GENERATE, 0xF7};
  for (int i = 0; i < 40; ++i) burst.insert(burst.end(), {MSG_GET_VERSION, 0xFB});
  ASSERT_TRUE(svc.send(burst));
  EXPECT_EQ(svc.wait_exit(30s), 255);
  EXPECT_THAT(svc.log(), HasSubstr(fatal_line(fatal_sites::synthesis_memory)));
  EXPECT_TRUE(svc.terminal_is_as_before());
}

TEST(StartUpSettings, AreAnsweredFromTheSignalMadeDuringTheStartUpDrain) {
  // No synthesis can run once the start-up signal is made; a generation at
  // the start-up settings still gets its signal, bit for bit.
  service_fixture svc(out_of_memory_after_start_up());
  ASSERT_TRUE(svc.wait_until_serving());
  ASSERT_EQ(svc.request(test::frame_of(MSG_GENERATE))->type, MSG_OK);
  ecg_gen fresh;
  float want[722];
  ASSERT_EQ(call_generate_signal(fresh, want), 722);
  std::vector<float> got;
  for (int i = 0; i < 6; ++i) {
    std::optional<message> chunk = svc.read_frame();
    ASSERT_TRUE(chunk && chunk->type == MSG_SIGNAL_DATA) << i;
    got.insert(got.end(), chunk->data.signal_data.samples,
               chunk->data.signal_data.samples + chunk->data.signal_data.count);
  }
  ASSERT_EQ(got.size(), 722u);
  EXPECT_EQ(std::memcmp(got.data(), want, sizeof want), 0);
  EXPECT_EQ(svc.read_frame()->type, MSG_DONE);
  EXPECT_EQ(svc.request(test::frame_of(MSG_GET_VERSION))->type, MSG_VERSION);
  ASSERT_TRUE(svc.press("q"));
  EXPECT_EQ(svc.wait_exit(), 0);
}

}  // namespace
}  // namespace dalvo

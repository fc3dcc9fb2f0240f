// The stream command run in this process on a virtual clock: its real-time
// pacing is the schedule of sleeps it asks for, exactly, with no wait on the
// wall clock.
#include "dalvo-synth/stream_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace dalvo {
namespace {

using namespace std::chrono;

// Runs `dalvo-synth stream ARGS` with its standard output into `path`.
int run_stream_into(const std::string& path, std::vector<std::string> args, int stop = -1) {
  args.insert(args.begin(), "stream");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  const int status =
      synth::run_stream_command(static_cast<int>(args.size()), argv.data(), fd, stop);
  ::close(fd);
  return status;
}

TEST(StreamCommand, RealtimeSleepsUntilEachBlocksLastSampleIsDueOnTheMonotonicClock) {
  test::temp_dir dir;
  test::manual_clock clock;
  {
    const scoped_system_calls on_virtual_time(clock);
    ASSERT_EQ(
        run_stream_into(dir / "paced.f32", {"--realtime", "--duration", "10", "--format", "f32"}),
        0);
  }
  // The same samples as fast as they can go.
  ASSERT_EQ(run_stream_into(dir / "fast.f32", {"--duration", "10", "--format", "f32"}), 0);
  const std::string paced = test::read_file(dir / "paced.f32");
  EXPECT_EQ(paced.size(), 2560u * 4);
  EXPECT_TRUE(paced == test::read_file(dir / "fast.f32"));

  // Blocks of 4 samples at 256 Hz: block b is due when its sample 4b + 3 is,
  // (4b + 3) / 256 s after the start; the clock never fell behind, so each
  // block slept until exactly then.
  const std::vector<test::manual_clock::duration> sleeps = clock.sleeps();
  ASSERT_EQ(sleeps.size(), 640u);
  EXPECT_EQ(sleeps.front(), nanoseconds(3 * 1000000000LL / 256));
  for (std::size_t b = 1; b < sleeps.size(); ++b)
    ASSERT_EQ(sleeps[b], nanoseconds(4 * 1000000000LL / 256)) << "block " << b;
  EXPECT_EQ(clock.elapsed(), seconds(9) + nanoseconds(255 * 1000000000LL / 256));
}

}  // namespace
}  // namespace dalvo

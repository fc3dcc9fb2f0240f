// One transfer: the chunk layout, the lines around each frame, the spinner.
#include "service/signal_streaming.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace dalvo {
namespace {

// Runs stream_signal on a ramp of known values and compares the effects it collects, in order,
// with a table of chunk layouts. The samples carried by the frames are joined again and must equal
// the input bit for bit, so a lost, repeated or reordered chunk shows up. Two smaller tests take a
// single chunk and the spinner on their own.
std::vector<float> ramp(int n) {
  std::vector<float> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = 0.5f * static_cast<float>(i) - 3.0f;
  return v;
}

struct layout_case {
  int length;
  std::vector<std::pair<int, int>> chunks;  // (index, count)
};

class StreamLayout : public ::testing::TestWithParam<layout_case> {};

TEST_P(StreamLayout, CutsTheSignalIntoChunksOfAtMost128ThenEndsWithDone) {
  const layout_case& c = GetParam();
  const std::vector<float> signal = ramp(c.length);
  spinner spin;
  effects out;
  stream_signal(signal, 0, spin, out);
  // One spinner effect, a log line and a frame per chunk, then the closing log line and frame: 722
  // samples make 6 chunks, so 15 effects.
  ASSERT_EQ(out.size(), 1 + 2 * c.chunks.size() + 2);
  EXPECT_EQ(out[0].kind, effect_kind::spinner);
  EXPECT_EQ(out[0].text, "\r|");
  std::vector<float> joined;
  for (std::size_t i = 0; i < c.chunks.size(); ++i) {
    const effect& line = out[1 + 2 * i];
    const effect& frame = out[2 + 2 * i];
    EXPECT_EQ(line.kind, effect_kind::log);
    EXPECT_EQ(line.text, "DEBUG: Send signal data\n");
    ASSERT_EQ(frame.kind, effect_kind::send);
    ASSERT_EQ(frame.frame.type, MSG_SIGNAL_DATA);
    const message_signal_data& d = frame.frame.data.signal_data;
    EXPECT_EQ(std::pair(int{d.index}, int{d.count}), c.chunks[i]);
    joined.insert(joined.end(), d.samples, d.samples + d.count);
  }
  EXPECT_EQ(out[out.size() - 2].text, "DEBUG: Send MSG_DONE\n");
  EXPECT_EQ(out.back().kind, effect_kind::send);
  EXPECT_EQ(out.back().frame.type, MSG_DONE);
  ASSERT_EQ(joined.size(), signal.size());
  EXPECT_EQ(std::memcmp(joined.data(), signal.data(), signal.size() * sizeof(float)), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, StreamLayout,
    ::testing::Values(layout_case{722, {{0, 128}, {1, 128}, {2, 128}, {3, 128}, {4, 128}, {5, 82}}},
                      layout_case{256, {{0, 128}, {1, 128}}}, layout_case{1, {{0, 1}}},
                      layout_case{129, {{0, 128}, {1, 1}}}));

TEST(SignalChunk, LeavesTheUnusedSampleAreaZero) {
  const std::vector<float> signal = ramp(722);
  // Offset 640 is 5 * 128, which leaves 82 samples; the ramp is zero only at index 6, so zeros
  // after them cannot be signal values.
  message m = signal_chunk(signal, 640);
  for (int i = 82; i < 128; ++i) EXPECT_EQ(m.data.signal_data.samples[i], 0.0f) << i;
}

TEST(Spinner, RunsBarSlashDashBackslashAndRoundAgain) {
  spinner spin;
  std::string s;
  // Nine steps make two full rounds of four and the first bar of a third.
  for (int i = 0; i < 9; ++i) s += spin.next();
  EXPECT_EQ(s, "|/-\\|/-\\|");
}

}  // namespace
}  // namespace dalvo

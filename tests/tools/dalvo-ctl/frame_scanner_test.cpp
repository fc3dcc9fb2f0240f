// Tests of frame_scanner: cutting the incoming stream into frames.
#include "frame_scanner.h"

#include <gtest/gtest.h>

#include "frames.h"

namespace dalvo {
namespace {

using kind = scan_event::kind;

// Feeds the bytes to a new scanner one at a time, as a reader of the stream would. A push yields
// at most one event, so the events come out in stream order. Without cut_at_end a frame still
// under way at the end of the bytes goes unreported.
std::vector<scan_event> scan(const std::vector<std::uint8_t>& bytes, bool cut_at_end = false) {
  frame_scanner scanner;
  std::vector<scan_event> events;
  for (std::uint8_t b : bytes)
    if (auto e = scanner.push(b)) events.push_back(*e);
  if (cut_at_end)
    if (auto e = scanner.cut()) events.push_back(*e);
  return events;
}

TEST(FrameScanner, FramesWrittenBackToBackComeOutInOrder) {
  const auto events = scan(test::joined({test::startup_frame(), test::version_frame(),
                                         test::chunk_frame(5), test::bare_frame(MSG_DONE)}));
  ASSERT_EQ(events.size(), 4u);
  for (const scan_event& e : events) EXPECT_EQ(e.what, kind::frame);
  EXPECT_EQ(events[0].msg.type, MSG_STARTUP);
  EXPECT_EQ(events[1].msg.data.version.minor, 9);
  EXPECT_EQ(events[2].msg.data.signal_data.count, 82);
  // Chunk 5 ends at sample 5 * 128 + 81 = 721, the last of the 722. Exact comparison works because
  // chunk_frame makes the value by the same float division.
  EXPECT_EQ(events[2].msg.data.signal_data.samples[81], 721 / 1000.0f);
  EXPECT_EQ(events[3].msg.type, MSG_DONE);
}

TEST(FrameScanner, SkipsStrayBytesOneAtATimeAndFindsTheNextFrame) {
  const auto events = scan(test::joined({{0x0a, 0xff}, test::bare_frame(MSG_OK)}));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].what, kind::stray_byte);
  EXPECT_EQ(events[0].byte, 0x0a);
  EXPECT_EQ(events[1].byte, 0xff);
  EXPECT_EQ(events[2].what, kind::frame);
  EXPECT_EQ(events[2].msg.type, MSG_OK);
}

TEST(FrameScanner, ReportsARejectedFrameWholeAndTellsABadChecksumFromBadContent) {
  auto damaged = test::chunk_frame(1);
  // Offset 100 lies among the samples, so type and count stay intact and the scanner still knows
  // where the frame ends.
  damaged[100] ^= 0x01;
  auto overfull = test::chunk_frame(1);
  overfull[2] = 129;   // count above 128 ...
  // Raising count from 128 to 129 adds one to the sum of the bytes; taking one off the last byte,
  // the checksum, keeps that sum the same modulo 256.
  overfull[515] -= 1;  // ... with the checksum made to match
  const auto events = scan(test::joined({damaged, overfull, test::bare_frame(MSG_DONE)}));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].what, kind::rejected);
  EXPECT_FALSE(events[0].checksum_ok);
  EXPECT_EQ(events[0].byte, MSG_SIGNAL_DATA);
  EXPECT_EQ(events[1].what, kind::rejected);
  EXPECT_TRUE(events[1].checksum_ok);
  EXPECT_EQ(events[2].msg.type, MSG_DONE);
}

TEST(FrameScanner, ACutStreamDropsTheFrameUnderWayAndSaysHowMuchArrived) {
  auto part = test::chunk_frame(0);
  part.resize(100);
  const auto events = scan(part, true);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].what, kind::truncated);
  EXPECT_EQ(events[0].received, 100);
  // A chunk is 516 bytes: type, index and count, 128 samples of 4 bytes, then the checksum.
  EXPECT_EQ(events[0].expected, 516);
  // Between frames a cut has nothing to report.
  EXPECT_EQ(scan(test::bare_frame(MSG_OK), true).size(), 1u);
}

}  // namespace
}  // namespace dalvo

// The receiver's framing: drain, delimiting by type byte, time-outs inside a
// frame, damaged frames and stray bytes, each with its exact log line.
#include "messaging/frame_receiver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace dalvo {
namespace {

using bytes = std::vector<std::uint8_t>;

// One read outcome as the pipe thread sees it: read_byte_within's result and
// the byte it stored.
struct read_outcome {
  // The value 1 means a byte arrived, 0 that the wait ran out with none, and -1 that the read
  // failed.
  std::int32_t result;
  // Counts only when result is 1; the pause and error scripts put a 0 here as filler.
  std::uint8_t byte;
};
using script = std::vector<read_outcome>;

// Each byte becomes a read of its own, so the receiver gets no hint of where a frame ends and has
// to work it out from the type byte.
script arrive(const bytes& b) {
  script s;
  for (auto x : b) s.push_back({1, x});
  return s;
}
const script pause = {{0, 0}};  // 500 ms without a byte
const script read_error = {{-1, 0}};

// The left script is taken by value, so chaining onto shared constants such as pause or read_error
// extends a copy and leaves them as they were.
script operator+(script a, const script& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The last byte is the complement of the 8-bit sum, which makes a whole frame add up to 0xFF. For
// a version frame, 0x05 + 0x00 + 0x09 + 0x00 = 0x0E, and the complement is 0xF1.
bytes with_checksum(bytes body) {
  std::uint8_t sum = 0;
  for (auto b : body) sum = static_cast<std::uint8_t>(sum + b);
  body.push_back(static_cast<std::uint8_t>(~sum));
  return body;
}

const bytes get_version = {0x04, 0xFB};
const bytes generate = {0x08, 0xF7};
const bytes version_090 = {0x05, 0x00, 0x09, 0x00, 0xF1};

// One type byte and four 8-byte doubles make the 33 bytes of the body; the checksum brings the
// frame to 34.
bytes set_signal_frame() {
  bytes body(33, 0);
  body[0] = MSG_SET_SIGNAL;
  const double values[4] = {60.0, 0.1, 0.25, 0.5};
  std::memcpy(&body[1], values, sizeof values);
  return with_checksum(body);
}

// The body is type, index, count and room for 128 four-byte samples, 3 + 512 = 515 bytes, whatever
// count says. A count of 129 therefore gives a frame with the right length and checksum, so that
// only the count can get it refused.
bytes signal_data_frame(std::uint8_t count) {
  bytes body(515, 0xEE);
  body[0] = MSG_SIGNAL_DATA;
  body[1] = 3;
  body[2] = count;
  return with_checksum(body);
}

// Everything a receiver produced, in order, in a readable form: "frame t=N"
// for a decoded frame of type N, or the log text itself.
std::vector<std::string> run(frame_receiver& rx, const script& inputs) {
  std::vector<std::string> out;
  for (const auto& in : inputs) {
    const receiver_step step = rx.on_read(in.result, in.byte);
    // The log goes in before the frame, so a step that yielded both would list its text first.
    if (!step.log.empty()) out.emplace_back(step.log.text());
    if (step.frame) out.push_back("frame t=" + std::to_string(step.frame->type));
  }
  return out;
}

// A receiver past its start-up drain.
frame_receiver ready_receiver() {
  // One time-out is enough to end the drain; without it the receiver would swallow the bytes of
  // the test itself.
  frame_receiver rx;
  run(rx, pause);
  return rx;
}

const std::string warn_discard =
    "WARN: the packet has not been received discard what has been read\n";
const std::string serial_error = "ERROR: Cannot receive data from the serial port\n";

TEST(FrameReceiver, ThrowsAwayEverythingBeforeTheFirstPauseThenReceivesNormally) {
  frame_receiver rx;
  EXPECT_TRUE(rx.draining());
  // The input holds two complete valid frames and the stray bytes 0x0A and 0xFF, so neither
  // decoding nor error reporting may happen while draining.
  EXPECT_THAT(run(rx, arrive(get_version) + arrive({0x0A, 0xFF}) + arrive(generate)),
              testing::IsEmpty());
  EXPECT_TRUE(rx.draining());
  EXPECT_THAT(run(rx, pause), testing::IsEmpty()) << "the drain ends without a word";
  EXPECT_FALSE(rx.draining());
  EXPECT_THAT(run(rx, arrive(get_version)), testing::ElementsAre("frame t=4"));
}

// The same error gives a log line once the drain is over; the framing cases below cover that.
TEST(FrameReceiver, ReadErrorAlsoEndsTheDrainSilently) {
  frame_receiver rx;
  EXPECT_THAT(run(rx, arrive(generate) + read_error), testing::IsEmpty());
  EXPECT_FALSE(rx.draining());
  EXPECT_THAT(run(rx, arrive(generate)), testing::ElementsAre("frame t=8"));
}

struct framing_case {
  // Doubles as the source of the test's name, so two cases must still differ once punctuation is
  // stripped, because GoogleTest rejects duplicate names.
  const char* behaviour;
  script inputs;
  std::vector<std::string> produced;
};

// GoogleTest finds this by argument-dependent lookup and prints the sentence instead of a raw dump
// of the struct.
void PrintTo(const framing_case& c, std::ostream* os) { *os << c.behaviour; }

class FrameReceiverAfterDrain : public testing::TestWithParam<framing_case> {};

TEST_P(FrameReceiverAfterDrain, ProducesExactlyTheExpectedFramesAndLines) {
  frame_receiver rx = ready_receiver();
  EXPECT_EQ(run(rx, GetParam().inputs), GetParam().produced);
}

// Built from the constants and helpers above, which must stay defined earlier in the file because
// initialisation follows that order. In the damaged-frame case, 0x05 claims five bytes whose sum
// is 0x04 instead of 0xFF; the 0x04 0xFB inside would be a valid frame, yet must not be reported.
// A pause drops a partial frame, while a read error keeps it: 0x05 0x00, an error, then 0x09 0x00
// 0xF1 still gives type 5.
const framing_case framing_cases[] = {
    {"a frame arriving byte by byte is accepted", arrive(set_signal_frame()), {"frame t=7"}},
    {"the largest frame is accepted", arrive(signal_data_frame(128)), {"frame t=9"}},
    {"pauses between frames change nothing",
     pause + arrive(version_090) + pause + pause + arrive(generate),
     {"frame t=5", "frame t=8"}},
    {"back-to-back frames both arrive, in order",
     arrive(get_version) + arrive(set_signal_frame()) + arrive(generate),
     {"frame t=4", "frame t=7", "frame t=8"}},
    {"a pause inside a frame discards it and the next byte starts afresh",
     arrive({0x05, 0x00}) + pause + arrive(get_version),
     {warn_discard, "frame t=4"}},
    {"after a discarded frame its remaining bytes are taken as type bytes",
     arrive({0x05, 0x00, 0x09, 0x00}) + pause + arrive({0xF1}) + arrive(get_version),
     {warn_discard, "ERROR: Unknown message type has been received 0xf1\n - '\xf1'", "frame t=4"}},
    {"a bad checksum is reported with the type and a good frame behind it is received",
     arrive({0x04, 0xFA}) + arrive(get_version),
     {"ERROR: Cannot parse message type 4\n", "frame t=4"}},
    {"a damaged frame is dropped whole, not searched for a later frame",
     arrive({0x05, 0x04, 0xFB, 0x00, 0x00}) + arrive(generate),
     {"ERROR: Cannot parse message type 5\n", "frame t=8"}},
    {"0x0A where a frame starts is reported with the line break as its character",
     arrive({0x0A}) + arrive(generate),
     {"ERROR: Unknown message type has been received 0xa\n - '\n'", "frame t=8"}},
    {"each stray byte between frames is reported on its own",
     arrive({0xFF, 0x41}) + arrive(get_version),
     {"ERROR: Unknown message type has been received 0xff\n - '\xff'",
      "ERROR: Unknown message type has been received 0x41\n - 'A'", "frame t=4"}},
    {"a read error is reported and the partial frame survives it",
     arrive({0x05, 0x00}) + read_error + arrive({0x09, 0x00, 0xF1}),
     {serial_error, "frame t=5"}},
    {"a read error between frames is reported",
     read_error + arrive(generate),
     {serial_error, "frame t=8"}},
    {"signal data claiming more than 128 samples is refused with the parse line",
     arrive(signal_data_frame(129)) + arrive(generate),
     {"ERROR: Cannot parse message type 9\n", "frame t=8"}},
    {"a pause with no frame under way says nothing", pause + pause, {}},
};

INSTANTIATE_TEST_SUITE_P(Framing, FrameReceiverAfterDrain, testing::ValuesIn(framing_cases),
                         [](const testing::TestParamInfo<framing_case>& info) {
                           // Test names may hold only letters, digits and underscores, so a run of
                           // spaces becomes one underscore and other characters vanish:
                           // "back-to-back frames both arrive, in order" turns into
                           // "backtoback_frames_both_arrive_in_order".
                           std::string name;
                           for (const char* c = info.param.behaviour; *c; ++c) {
                             // The cast is needed because isalnum is undefined for negative char
                             // values other than EOF.
                             if (std::isalnum(static_cast<unsigned char>(*c)))
                               name += *c;
                             else if (*c == ' ' && !name.empty() && name.back() != '_')
                               name += '_';
                           }
                           return name;
                         });

TEST(FrameReceiver, HandsOutTheDecodedContentOfAFrame) {
  frame_receiver rx = ready_receiver();
  receiver_step step;
  // Each call overwrites step, so what is checked below is the outcome of the last byte, the one
  // that completes the frame.
  for (auto b : version_090) step = rx.on_byte(b);
  ASSERT_TRUE(step.frame.has_value());
  EXPECT_EQ(step.frame->type, MSG_VERSION);
  EXPECT_EQ(step.frame->data.version.major, 0);
  EXPECT_EQ(step.frame->data.version.minor, 9);
  EXPECT_EQ(step.frame->data.version.patch, 0);
  EXPECT_TRUE(step.log.empty());
}

TEST(FrameReceiver, ReportsWhetherAFrameIsUnderWay) {
  frame_receiver rx = ready_receiver();
  EXPECT_FALSE(rx.assembling());
  rx.on_byte(0x05);
  EXPECT_TRUE(rx.assembling());
  // Four of the five bytes are in after this loop, so the frame still lacks its checksum and must
  // count as under way.
  for (auto b : {0x00, 0x09, 0x00}) rx.on_byte(static_cast<std::uint8_t>(b));
  EXPECT_TRUE(rx.assembling());
  rx.on_byte(0xF1);
  EXPECT_FALSE(rx.assembling());
}

}  // namespace
}  // namespace dalvo

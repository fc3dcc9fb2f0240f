// The frame codec: sizes, checksums, every rejection, and numbers carried
// bit for bit.
#include "messaging/messages.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace dalvo {
namespace {

using bytes = std::vector<std::uint8_t>;
using buffer = std::array<std::uint8_t, message_record_size>;

message record_of_type(std::uint8_t type) {
  message m{};
  m.type = type;
  return m;
}

// Encodes and returns exactly the frame's bytes.
bytes encode(const message& m) {
  // The buffer has the full record size even for a two-byte frame, because the encoder refuses
  // anything shorter whatever the type.
  buffer buf{};
  std::int32_t len = -1;
  EXPECT_TRUE(fill_message_buf(m, buf, len));
  return bytes(buf.begin(), buf.begin() + len);
}

// Adds modulo 256. Over a body it gives the value to complement for the checksum; over a complete
// valid frame it gives 0xFF.
std::uint8_t sum_of(const bytes& frame) {
  std::uint8_t s = 0;
  for (auto b : frame) s = static_cast<std::uint8_t>(s + b);
  return s;
}

// Gives any byte string a correct checksum as its last byte.
bytes with_checksum(bytes body) {
  body.push_back(static_cast<std::uint8_t>(~sum_of(body)));
  return body;
}

struct example_frame {
  const char* name;
  std::uint8_t type;
  // Written out as literal bytes, so the encoder and the decoder are each held to a fixed format
  // and cannot merely agree with each other.
  bytes wire;
};

const example_frame example_frames[] = {
    {"MSG_OK", MSG_OK, {0x00, 0xFF}},
    {"MSG_DONE", MSG_DONE, {0x03, 0xFC}},
    {"MSG_GET_VERSION", MSG_GET_VERSION, {0x04, 0xFB}},
    {"MSG_GENERATE", MSG_GENERATE, {0x08, 0xF7}},
    {"MSG_VERSION", MSG_VERSION, {0x05, 0x00, 0x09, 0x00, 0xF1}},
};

message example_record(const example_frame& ex) {
  message m = record_of_type(ex.type);
  // Of the example types only this one carries a payload; the expected bytes hold version 0.9.0,
  // so changing VERSION means changing that frame and the decoding checks too.
  if (ex.type == MSG_VERSION) m.data.version = VERSION;
  return m;
}

TEST(MessageCodec, EncodesTheExampleRecordsToExactlyTheExampleFrames) {
  for (const auto& ex : example_frames) {
    SCOPED_TRACE(ex.name);
    EXPECT_EQ(encode(example_record(ex)), ex.wire);
  }
}

TEST(MessageCodec, DecodesTheExampleFramesToTheirTypes) {
  for (const auto& ex : example_frames) {
    SCOPED_TRACE(ex.name);
    message m{};
    ASSERT_TRUE(parse_message_buf(ex.wire, m));
    EXPECT_EQ(m.type, ex.type);
    if (ex.type == MSG_VERSION) {
      EXPECT_EQ(m.data.version.major, 0);
      EXPECT_EQ(m.data.version.minor, 9);
      EXPECT_EQ(m.data.version.patch, 0);
    }
  }
}

TEST(MessageCodec, KnowsTheFrameSizeOfEveryTypeAndOfNoOtherByte) {
  // Indexed by type, with the type byte and checksum included: 5 is 1 + 3 + 1, 11 is 1 + 9 + 1, 34
  // is 1 + 32 + 1, and 516 is 1 + 2 + 512 + 1.
  const std::int32_t expected[10] = {2, 2, 2, 2, 2, 5, 11, 34, 2, 516};
  // The counter is an int because an 8-bit one would wrap before reaching 256 and the loop would
  // never end.
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const auto size = get_message_size(static_cast<std::uint8_t>(b));
    if (b <= 9) {
      ASSERT_TRUE(size.has_value());
      EXPECT_EQ(*size, expected[b]);
    } else {
      EXPECT_FALSE(size.has_value());
    }
  }
}

TEST(MessageCodec, EncodesEveryTypeToItsTableSizeWithBytesSummingToFF) {
  for (std::uint8_t type = 0; type <= 9; ++type) {
    SCOPED_TRACE(int{type});
    message m = record_of_type(type);
    // Signal data gets the largest permitted count; for other types the assignment puts back the
    // value already there.
    m.data.signal_data.count = type == MSG_SIGNAL_DATA ? 128 : m.data.signal_data.count;
    const bytes frame = encode(m);
    EXPECT_EQ(static_cast<std::int32_t>(frame.size()), *get_message_size(type));
    EXPECT_EQ(frame[0], type);
    EXPECT_EQ(sum_of(frame), 0xFF);
    message back{};
    EXPECT_TRUE(parse_message_buf(frame, back));
    EXPECT_EQ(back.type, type);
  }
}

// A frame of `total` bytes that starts with `type`, is zero inside and has a
// correct checksum.
bytes zero_frame(std::uint8_t type, std::size_t total) {
  // The total includes the checksum added at the end, so the body is one byte shorter. It must be
  // at least 2, since the type is written into the first body byte.
  bytes body(total - 1, 0);
  body[0] = type;
  return with_checksum(body);
}

// Length and checksum are both right here, which leaves the count as the only reason for a
// refusal.
bytes signal_data_claiming(std::uint8_t count) {
  bytes body(515, 0);
  body[0] = MSG_SIGNAL_DATA;
  body[2] = count;
  return with_checksum(body);
}

TEST(MessageCodec, RejectsEveryMalformedFrame) {
  // Most cases break a single rule, so that one check cannot hide the lack of another. The
  // wrong-length frames from zero_frame have correct checksums, and the lone 0xFF adds up to 0xFF
  // but names no type. The damaged version frame adds up to 0x05 + 0x0A + 0xF1 = 0x100, which is
  // 0x00 in eight bits.
  const struct {
    const char* why;
    bytes frame;
  } cases[] = {
      {"no bytes at all", {}},
      {"a checksum one too high", {0x00, 0x00}},
      {"a checksum one too low", {0x00, 0xFE}},
      {"a damaged payload byte", {0x05, 0x00, 0x0A, 0x00, 0xF1}},
      {"a lone 0xFF (checksum passes, type does not)", {0xFF}},
      {"type 10 with a valid checksum", with_checksum({10})},
      {"type 200 with a valid checksum", with_checksum({200, 1, 2})},
      {"a 33-byte MSG_SET_SIGNAL", zero_frame(MSG_SET_SIGNAL, 33)},
      {"a 35-byte MSG_SET_SIGNAL", zero_frame(MSG_SET_SIGNAL, 35)},
      {"a 3-byte MSG_OK", zero_frame(MSG_OK, 3)},
      {"a 1-byte MSG_OK", {MSG_OK}},
      {"a 515-byte MSG_SIGNAL_DATA", zero_frame(MSG_SIGNAL_DATA, 515)},
      {"MSG_SIGNAL_DATA claiming 129 samples", signal_data_claiming(129)},
      {"MSG_SIGNAL_DATA claiming 255 samples", signal_data_claiming(255)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    message m{};
    EXPECT_FALSE(parse_message_buf(c.frame, m));
  }
}

TEST(MessageCodec, AcceptsSignalDataWithCountZeroAndWithTheFull128Samples) {
  for (std::uint8_t count : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{128}}) {
    SCOPED_TRACE(int{count});
    message m = record_of_type(MSG_SIGNAL_DATA);
    m.data.signal_data.index = 5;
    m.data.signal_data.count = count;
    for (int i = 0; i < count; ++i) m.data.signal_data.samples[i] = 0.25f * static_cast<float>(i);
    const bytes frame = encode(m);
    // The frame keeps its full size for every count; a receiver can thus tell the length from the
    // type byte alone.
    ASSERT_EQ(frame.size(), 516u);
    EXPECT_EQ(frame[1], 5);
    EXPECT_EQ(frame[2], count);
    message back{};
    ASSERT_TRUE(parse_message_buf(frame, back));
    EXPECT_EQ(back.data.signal_data.index, 5);
    EXPECT_EQ(back.data.signal_data.count, count);
    // Compares just the samples that count covers, so nothing is compared when it is zero.
    EXPECT_EQ(0, std::memcmp(back.data.signal_data.samples, m.data.signal_data.samples,
                             sizeof(float) * count));
  }
}

TEST(MessageCodec, RefusesToEncodeBadRecordsOrIntoBadBuffers) {
  std::array<std::uint8_t, message_record_size - 1> short_buf{};
  buffer buf{};
  std::int32_t len = 77;

  // One byte short of the record size is refused although this frame needs only two, so the limit
  // does not depend on the type.
  EXPECT_FALSE(fill_message_buf(record_of_type(MSG_OK), short_buf, len));
  EXPECT_EQ(len, 77) << "a short buffer leaves the length alone";
  EXPECT_FALSE(fill_message_buf(record_of_type(MSG_OK), std::span<std::uint8_t>{}, len));
  EXPECT_EQ(len, 77) << "a missing buffer leaves the length alone";

  // With a usable buffer a refused record sets the length to 0, unlike a bad buffer, which leaves
  // it untouched; the preset 77 tells the two apart.
  for (std::uint8_t type : {std::uint8_t{10}, MSG_NONE, std::uint8_t{255}}) {
    len = 77;
    EXPECT_FALSE(fill_message_buf(record_of_type(type), buf, len));
    EXPECT_EQ(len, 0) << "type " << int{type};
  }

  message too_many = record_of_type(MSG_SIGNAL_DATA);
  too_many.data.signal_data.count = 129;
  len = 77;
  EXPECT_FALSE(fill_message_buf(too_many, buf, len));
  EXPECT_EQ(len, 0);
}

TEST(MessageCodec, CarriesTheStartupTextAtOffsetsOneToNine) {
  message m = record_of_type(MSG_STARTUP);
  std::memcpy(m.data.startup.text, startup_text, sizeof startup_text);
  const bytes frame = encode(m);
  ASSERT_EQ(frame.size(), 11u);
  // The text fills offsets 1 to 9 and the checksum follows directly at 10, with no terminator
  // between them. That is why the decoded text below is read with an explicit length of 9.
  EXPECT_EQ(std::string(frame.begin() + 1, frame.begin() + 10), "NUR-DALVO");
  EXPECT_EQ(frame[10], static_cast<std::uint8_t>(~sum_of(bytes(frame.begin(), frame.end() - 1))));
  message back{};
  ASSERT_TRUE(parse_message_buf(frame, back));
  EXPECT_EQ(std::string(back.data.startup.text, 9), "NUR-DALVO");
}

TEST(MessageCodec, CarriesDoublesBitForBitIncludingNegativeZeroAndNanPayloads) {
  const std::uint64_t patterns[] = {
      0x0000000000000000,  // +0
      0x8000000000000000,  // -0
      0x7FF8000000000123,  // quiet NaN with a payload
      0x7FF0000000000001,  // signalling NaN
      0xFFFFDEADBEEF0001,  // negative NaN with a payload
      0x7FF0000000000000,  // +infinity
      0x0000000000000001,  // smallest subnormal
      0x4050000000000000,  // 64.0
      0x3FB999999999999A,  // 0.1
  };
  for (std::uint64_t bits : patterns) {
    SCOPED_TRACE(testing::Message() << std::hex << bits);
    message m = record_of_type(MSG_SET_SIGNAL);
    // The four values differ from one another for every pattern, so swapped fields would show up.
    // For a pattern of 0 they are 0, all ones, 1 and the bits of 1.0.
    const std::uint64_t all[4] = {bits, ~bits, bits ^ 0x1, 0x3FF0000000000000};
    m.data.set_signal = {std::bit_cast<double>(all[0]), std::bit_cast<double>(all[1]),
                         std::bit_cast<double>(all[2]), std::bit_cast<double>(all[3])};
    const bytes frame = encode(m);
    ASSERT_EQ(frame.size(), 34u);
    for (int k = 0; k < 4; ++k) {
      std::uint64_t on_wire = 0;
      // Goes from the highest offset down, so the byte at the lowest offset ends up least
      // significant. For k = 1 it reads offsets 16 down to 9.
      for (int i = 7; i >= 0; --i) on_wire = (on_wire << 8) | frame[1 + 8 * k + i];
      EXPECT_EQ(on_wire, all[k]) << "double " << k << " little-endian at offset " << 1 + 8 * k;
    }
    message back{};
    ASSERT_TRUE(parse_message_buf(frame, back));
    const message_set_signal& s = back.data.set_signal;
    // Compared as integers because as doubles a NaN is unequal even to itself, and -0 equals +0,
    // so a lost sign would go unnoticed.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(s.hr), all[0]);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(s.lf), all[1]);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(s.hf), all[2]);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(s.ratio), all[3]);
  }
}

TEST(MessageCodec, CarriesFloatSamplesBitForBit) {
  const std::uint32_t patterns[] = {0x80000000, 0x7FC00123, 0x7F800001, 0xFFC0BEEF,
                                    0x00000001, 0x3F800000, 0xBECCCCCD};
  message m = record_of_type(MSG_SIGNAL_DATA);
  m.data.signal_data.count = std::size(patterns);
  for (std::size_t i = 0; i < std::size(patterns); ++i) {
    m.data.signal_data.samples[i] = std::bit_cast<float>(patterns[i]);
  }
  const bytes frame = encode(m);
  message back{};
  ASSERT_TRUE(parse_message_buf(frame, back));
  for (std::size_t i = 0; i < std::size(patterns); ++i) {
    // Samples start after type, index and count, four bytes each; sample 2 begins at offset 11.
    const std::size_t at = 3 + 4 * i;
    // The top byte is widened to unsigned before its shift, since a promoted int would have its
    // sign bit hit by values such as 0x80.
    const std::uint32_t on_wire = frame[at] | frame[at + 1] << 8 | frame[at + 2] << 16 |
                                  static_cast<std::uint32_t>(frame[at + 3]) << 24;
    EXPECT_EQ(on_wire, patterns[i]);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back.data.signal_data.samples[i]), patterns[i]);
  }
}

TEST(MessageCodec, EncoderLeavesTheUnusedSampleAreaAsTheBufferHeldIt) {
  buffer buf;
  buf.fill(0xCD);
  message m = record_of_type(MSG_SIGNAL_DATA);
  m.data.signal_data.count = 1;
  m.data.signal_data.samples[0] = 1.0f;
  std::int32_t len = 0;
  ASSERT_TRUE(fill_message_buf(m, buf, len));
  ASSERT_EQ(len, 516);
  // One sample takes offsets 3 to 6 and the checksum sits at 515, so 7 to 514 must still hold the
  // filler. The checksum covers that filler as well, or the parse below would fail.
  for (int i = 7; i < 515; ++i) ASSERT_EQ(buf[i], 0xCD) << "offset " << i;
  EXPECT_TRUE(parse_message_buf(std::span(buf).first(516), m));
}

TEST(MessageCodec, DecoderWritesOnlyTheTypeAndTheDecodedMember) {
  message m;
  // The fill pattern marks each byte the decoder leaves alone. The encode helper starts from a
  // zeroed buffer, so a decoder that copied all 128 samples would replace the pattern with zeros.
  std::memset(&m, 0xAB, sizeof m);
  message src = record_of_type(MSG_SIGNAL_DATA);
  src.data.signal_data.count = 2;
  ASSERT_TRUE(parse_message_buf(encode(src), m));
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&m.data.signal_data.samples[2]);
  // With a count of 2, samples 2 to 127 must be untouched, which is 126 floats or 504 bytes.
  for (std::size_t i = 0; i < sizeof(float) * 126; ++i) ASSERT_EQ(raw[i], 0xAB) << i;

  std::memset(&m, 0xAB, sizeof m);
  ASSERT_TRUE(parse_message_buf(bytes{0x05, 0x00, 0x09, 0x00, 0xF1}, m));
  // The version takes the first three bytes of the payload; everything behind them must keep the
  // pattern.
  const auto* after_version = reinterpret_cast<const std::uint8_t*>(&m.data) + 3;
  for (std::size_t i = 0; i < sizeof m.data - 3; ++i) ASSERT_EQ(after_version[i], 0xAB) << i;
}

}  // namespace
}  // namespace dalvo

// Tests of frame_text: the lines `listen` prints.
#include "frame_text.h"

#include <gtest/gtest.h>

#include "frames.h"

namespace dalvo {
namespace {

// Returns the line of the first event and ignores whatever follows it. The cut is tried only when
// no byte gave an event, which is how a frame that stops early gets its line.
std::string line_for(const std::vector<std::uint8_t>& bytes) {
  frame_scanner scanner;
  for (std::uint8_t b : bytes)
    if (auto e = scanner.push(b)) return describe_event(*e);
  if (auto e = scanner.cut()) return describe_event(*e);
  return "(nothing)";
}

TEST(FrameText, DescribesEachFrameAndStreamFaultOnOneLine) {
  message set{};
  set.type = MSG_SET_SIGNAL;
  // 0.1 has no exact double, so with the 17 digits expected below it shows as 0.10000000000000001,
  // while 0.25 and 0.5 are exact and stay short.
  set.data.set_signal = {60, 0.1, 0.25, 0.5};
  message odd_startup{};
  odd_startup.type = MSG_STARTUP;
  for (int i = 0; i < 9; ++i) odd_startup.data.startup.text[i] = static_cast<char>('A' + i);
  // Overwrites the 'I' in the ninth and last place. The text then fills its field with no
  // terminator, and the newline must come out escaped to keep the output on one line.
  odd_startup.data.startup.text[8] = '\n';
  auto damaged = test::bare_frame(MSG_DONE);
  // A bare frame is two bytes, type and checksum, so this spoils the checksum and leaves the type
  // for the line to name.
  damaged[1] = 0;
  auto part = test::chunk_frame(0);
  // Keeps type, index and count but no sample.
  part.resize(3);

  struct line_case {
    std::vector<std::uint8_t> bytes;
    const char* line;
  };
  const line_case cases[] = {
      {test::bare_frame(MSG_OK), "MSG_OK"},
      {test::bare_frame(MSG_ERROR), "MSG_ERROR"},
      {test::bare_frame(MSG_ABORT), "MSG_ABORT"},
      {test::bare_frame(MSG_DONE), "MSG_DONE"},
      {test::bare_frame(MSG_GET_VERSION), "MSG_GET_VERSION"},
      {test::bare_frame(MSG_GENERATE), "MSG_GENERATE"},
      {test::version_frame(), "MSG_VERSION 0.9.0"},
      {test::startup_frame(), "MSG_STARTUP text=NUR-DALVO"},
      {test::frame_of(odd_startup), "MSG_STARTUP text=ABCDEFGH\\x0a"},
      {test::frame_of(set), "MSG_SET_SIGNAL hrt=60 lf=0.10000000000000001 hf=0.25 lhfr=0.5"},
      {test::chunk_frame(5), "MSG_SIGNAL_DATA index=5 count=82 min=0.639999986 max=0.721000016"},
      {test::chunk_frame(2, 0), "MSG_SIGNAL_DATA index=2 count=0"},
      {damaged, "bad checksum: MSG_DONE frame dropped"},
      {{0x0a}, "stray byte 0x0a"},
      {part, "short frame: 3 of 516 bytes of MSG_SIGNAL_DATA, then silence"},
  };
  for (const line_case& c : cases) EXPECT_EQ(line_for(c.bytes), c.line);
}

}  // namespace
}  // namespace dalvo

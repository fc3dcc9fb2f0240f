// Log lines: formatting of any length, one write per line.
#include "service/log.h"

#include <gtest/gtest.h>

#include <string>

namespace dalvo {
namespace {

// Checks that format_line returns the whole text, for a short line and for one with a path of 600
// characters, and that log_text and log_formatted add nothing to what they write.
TEST(Log, FormatsShortAndLongLinesWhole) {
  EXPECT_EQ(format_line("INFO: Create thread '%s' %s\n", "Pipe", "OK"),
            "INFO: Create thread 'Pipe' OK\n");
  const std::string path(600, 'p');
  EXPECT_EQ(format_line("ERROR: Cannot open file %s\n", path.c_str()),
            "ERROR: Cannot open file " + path + "\n");
}

TEST(Log, WritesLinesToStandardErrorUnchanged) {
  ::testing::internal::CaptureStderr();
  log_text("ERROR: Unknown message type has been received 0xa\n - '\n'");
  log_formatted("DEBUG: Received set signal: hrt: %lf lf: %lf hf: %lf lhfr: %lf\n", 60.0, 0.1, 0.25,
                0.5);
  // The first text ends in a quote, not a line break, so the second must follow it directly.
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "ERROR: Unknown message type has been received 0xa\n - '\n'"
      "DEBUG: Received set signal: hrt: 60.000000 lf: 0.100000 hf: 0.250000 lhfr: 0.500000\n");
}

}  // namespace
}  // namespace dalvo

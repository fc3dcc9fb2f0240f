// Tests of docs/man: each program's manual page names every option,
// command and exit status that its --help shows, so the two cannot drift
// apart unnoticed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "run_ctl.h"

namespace dalvo {
namespace {

using ::testing::HasSubstr;

// Takes the text a program prints for --help and looks for the same names in the roff source of
// its page under docs/man. Option names are gathered from the help as the test runs, while
// commands, exit statuses and the words expected of dalvo's page are listed in the tests by hand.
// The check goes one way: what only the page mentions goes unnoticed.
std::string manual(const char* name) {
  return test::read_file(std::string(DALVO_SOURCE_DIR "/docs/man/") + name + ".1");
}

// Every "--name" of the help text, in the page's roff spelling "\-\-name".
void expect_page_names_every_long_option(const std::string& help, const std::string& page) {
  std::smatch m;
  std::string rest = help;
  int options = 0;
  // A name ends at the first character that is not a lower-case letter, so "--output FILE" yields
  // "output".
  while (std::regex_search(rest, m, std::regex("--([a-z]+)"))) {
    EXPECT_THAT(page, HasSubstr("\\-\\-" + m[1].str())) << "--" << m[1];
    // m points into rest, so m[1] has to be read before rest is replaced here.
    rest = m.suffix();
    ++options;
  }
  // Counts mentions, repeats included; the floor makes an empty or cut-off help text fail instead
  // of passing with nothing checked.
  EXPECT_GE(options, 10) << help;
}

TEST(ManPages, DalvoCtlsPageNamesEveryOptionCommandAndExitStatusOfItsHelp) {
  const std::string help = test::run_program(DALVO_CTL_BIN, {"--help"}).out;
  const std::string page = manual("dalvo-ctl");
  ASSERT_FALSE(page.empty());
  expect_page_names_every_long_option(help, page);
  for (const char* command : {"version", "set", "generate", "abort", "listen"})
    EXPECT_THAT(page, HasSubstr("\\fB" + std::string(command) + "\\fR")) << command;
  // The newline after the number keeps a longer number that begins with the same digit from
  // matching.
  for (int status = 0; status <= 6; ++status)
    EXPECT_THAT(page, HasSubstr(".TP\n.B " + std::to_string(status) + "\n")) << status;
}

#ifdef DALVO_SYNTH_BIN
TEST(ManPages, DalvoSynthsPageNamesEveryOptionAndExitStatusOfItsHelp) {
  const std::string help = test::run_program(DALVO_SYNTH_BIN, {"--help"}).out;
  const std::string page = manual("dalvo-synth");
  ASSERT_FALSE(page.empty());
  expect_page_names_every_long_option(help, page);
  for (int status = 0; status <= 2; ++status)
    EXPECT_THAT(page, HasSubstr(".TP\n.B " + std::to_string(status) + "\n")) << status;
}
#endif

TEST(ManPages, DalvosPageGivesItsDefaultsKeysAndExitStatuses) {
  const std::string page = manual("dalvo");
  for (const char* word : {"/tmp/dalvo.in", "/tmp/dalvo.out", ".B a\n", ".B r\n", "SIGTERM",
                           ".TP\n.B 0\n", ".TP\n.B 255\n", "INFO: Keyboard input closed"})
    EXPECT_THAT(page, HasSubstr(word));
}

}  // namespace
}  // namespace dalvo

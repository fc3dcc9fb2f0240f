// Tests of ctl_options: the GNU-style command line of dalvo-ctl.
#include "ctl_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dalvo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Returns the undecided result, which may hold ctl_options, usage_error, show_help or
// show_version. Tests that expect a refusal or an early exit inspect it directly, while tests that
// expect options go through options_of.
parse_result parse(std::vector<std::string> args) { return parse_ctl_options(args); }

// Takes the options out of a successful parse. A fatal gtest assertion can't be used in a function
// that returns a value, so a usage error is reported with ADD_FAILURE first, and std::get then
// throws and ends the test with the parser's own message already printed.
ctl_options options_of(std::vector<std::string> args) {
  const parse_result result = parse(args);
  if (const auto* error = std::get_if<usage_error>(&result)) ADD_FAILURE() << error->line;
  return std::get<ctl_options>(result);
}

TEST(CtlOptions, DefaultsToTheServicesOwnFifosAndATenSecondTimeout) {
  const ctl_options o = options_of({"version"});
  EXPECT_EQ(o.command, ctl_command::version);
  EXPECT_EQ(o.in_path, "/tmp/dalvo.in");
  EXPECT_EQ(o.out_path, "/tmp/dalvo.out");
  EXPECT_EQ(o.timeout_s, 10.0);
  // An empty optional means that no setting was given at all, which differs from settings that
  // happen to equal the start-up values.
  EXPECT_FALSE(o.settings.has_value());
}

TEST(CtlOptions, AcceptsValuesInBothLongFormsAndGlobalOptionsOnEitherSideOfTheCommand) {
  // The option --in stands before the command and --out after it. The output option appears
  // attached (-oa.csv), separated (-o b.edf) and with an equals sign, and the three names must be
  // collected in command-line order.
  const ctl_options o =
      options_of({"--in=/x/in", "generate", "--out", "/x/out", "-oa.csv", "-o", "b.edf",
                  "--output=c.f32", "--plot", "p.png", "--timeout=2.5", "--hr", "72"});
  EXPECT_EQ(o.command, ctl_command::generate);
  EXPECT_EQ(o.in_path, "/x/in");
  EXPECT_EQ(o.out_path, "/x/out");
  EXPECT_EQ(o.timeout_s, 2.5);
  EXPECT_THAT(o.outputs, ElementsAre("a.csv", "b.edf", "c.f32"));
  EXPECT_THAT(o.plots, ElementsAre("p.png"));
}

TEST(CtlOptions, AnySettingGivenSendsAllFourWithTheOthersAtTheirStartUpValues) {
  // Only lf and ratio are given, so hr and hf have to be filled in with 60 and 0.25.
  const ctl_options o = options_of({"set", "--lf", "0.2", "--ratio=1"});
  ASSERT_TRUE(o.settings.has_value());
  EXPECT_EQ(o.settings->hr, 60.0);
  EXPECT_EQ(o.settings->lf, 0.2);
  EXPECT_EQ(o.settings->hf, 0.25);
  EXPECT_EQ(o.settings->ratio, 1.0);
  // The values alone can't show whether 60 was typed or filled in, so the description also takes
  // the record of which settings were given.
  EXPECT_EQ(describe_sent_settings(*o.settings, o.given),
            "hr 60 (start-up value), lf 0.2, hf 0.25 (start-up value), ratio 1");
  const ctl_options all =
      options_of({"set", "--hr", "72.5", "--lf", "0.1", "--hf=1", "--ratio", "0"});
  EXPECT_EQ(describe_sent_settings(*all.settings, all.given), "hr 72.5, lf 0.1, hf 1, ratio 0");
}

TEST(CtlOptions, RefusesASettingOutsideTheServicesRangeAndNamesValueAndRange) {
  struct range_case {
    std::vector<std::string> args;
    const char* says;  // nothing when the value is inside, its ends included
  };
  // Both ends of a range are inside it: 10 and 200 pass, 9.999 and 250 do not. The message repeats
  // the number as typed, so 1e9 comes back as 1e9. The last case has a valid --hr first, which
  // must not stop the check of the ratio behind it.
  const range_case cases[] = {
      {{"set", "--hr", "250"}, "--hr 250 is out of range: the service accepts 10 to 200 bpm"},
      {{"set", "--hr", "9.999"}, "--hr 9.999 is out of range: the service accepts 10 to 200 bpm"},
      {{"set", "--hr", "10"}, nullptr},
      {{"set", "--hr", "200"}, nullptr},
      {{"generate", "--lf=0.09"}, "--lf 0.09 is out of range: the service accepts 0.1 to 0.5 Hz"},
      {{"set", "--lf", "0.5"}, nullptr},
      {{"set", "--hf", "1.5"}, "--hf 1.5 is out of range: the service accepts 0.25 to 1 Hz"},
      {{"set", "--hf", "0.25"}, nullptr},
      {{"set", "--ratio", "-0.1"}, "--ratio -0.1 is out of range: the service accepts 0 to 1"},
      {{"set", "--ratio", "1"}, nullptr},
      {{"set", "--hr", "72", "--ratio", "1e9"},
       "--ratio 1e9 is out of range: the service accepts 0 to 1"},
  };
  for (const range_case& c : cases) {
    const parse_result result = parse(c.args);
    // A null text marks a value that must be accepted.
    if (c.says) {
      ASSERT_TRUE(std::holds_alternative<usage_error>(result)) << c.says;
      EXPECT_EQ(std::get<usage_error>(result).line, c.says);
    } else {
      EXPECT_TRUE(std::holds_alternative<ctl_options>(result)) << c.args.back();
    }
  }
}

TEST(CtlOptions, StandardOutputCarriesTheCsvOnlyWithoutFilesOrWhenDashAsksForIt) {
  struct output_case {
    std::vector<std::string> args;
    bool to_stdout;
  };
  // A plot counts as an output file, so --plot alone already keeps the CSV off standard output.
  // Only an explicit dash brings it back, in the attached form -o- as well, and other files beside
  // it don't cancel it.
  const output_case cases[] = {
      {{"generate"}, true},
      {{"generate", "-o", "a.csv"}, false},
      {{"generate", "--plot", "a.png"}, false},
      {{"generate", "--plot", "a.png", "--plot", "b.svg"}, false},
      {{"generate", "--plot", "a.png", "-o", "-"}, true},
      {{"generate", "-o-", "-o", "a.edf"}, true},
  };
  for (const output_case& c : cases)
    EXPECT_EQ(options_of(c.args).csv_to_standard_output(), c.to_stdout) << c.args.back();
  EXPECT_THAT(options_of({"generate", "--plot", "a.png", "--plot=b.pdf"}).plots,
              ElementsAre("a.png", "b.pdf"));
}

TEST(CtlOptions, HelpAndVersionWinWhereverTheyStand) {
  // Neither --help nor -V needs a command, and after a command they replace it: generate -h yields
  // show_help, not options.
  EXPECT_TRUE(std::holds_alternative<show_help>(parse({"--help"})));
  EXPECT_TRUE(std::holds_alternative<show_help>(parse({"generate", "-h"})));
  EXPECT_TRUE(std::holds_alternative<show_version>(parse({"-V"})));
  EXPECT_TRUE(std::holds_alternative<show_version>(parse({"listen", "--version"})));
}

TEST(CtlOptions, RejectsEveryMalformedCommandLineWithOneLine) {
  struct bad_case {
    std::vector<std::string> args;
    const char* says;
  };
  // Several cases pin a choice between two possible complaints. An empty --hr= counts as a missing
  // value, not as a bad number. The short -o is reported under its long name, and --bogus=1
  // without its value. The word nan is refused as a number because NaN compares false with both
  // ends of a range, so it could slip through a check for values outside them.
  const bad_case cases[] = {
      {{}, "no command given"},
      {{"frobnicate"}, "unknown command 'frobnicate'"},
      {{"version", "extra"}, "unexpected argument 'extra'"},
      {{"--bogus", "version"}, "unrecognized option '--bogus'"},
      {{"-x", "version"}, "unrecognized option '-x'"},
      {{"version", "--in"}, "option '--in' needs a value"},
      {{"--help=yes"}, "option '--help' takes no value"},
      {{"set", "--hr", "fast"}, "invalid number for --hr: 'fast'"},
      {{"set", "--hr", "72bpm"}, "invalid number for --hr: '72bpm'"},
      {{"set", "--hr", "nan"}, "invalid number for --hr: 'nan'"},
      {{"set", "--hr="}, "option '--hr' needs a value"},
      {{"generate", "-o"}, "option '--output' needs a value"},
      {{"--bogus=1", "version"}, "unrecognized option '--bogus'"},
      {{"version", "--version=1"}, "option '--version' takes no value"},
      {{"version", "--timeout", "0"}, "--timeout must be above 0"},
      {{"version", "--timeout", "-1"}, "--timeout must be above 0"},
      {{"set"}, "set needs at least one of --hr, --lf, --hf, --ratio"},
      {{"version", "--hr", "60"}, "option '--hr' does not apply to this command"},
      {{"set", "--hr", "60", "-o", "a.csv"}, "option '--output' does not apply to this command"},
      {{"listen", "--plot", "a.png"}, "option '--plot' does not apply to this command"},
      {{"generate", "-o", "a.txt"},
       "cannot tell the format of 'a.txt' (use .csv, .edf, .f32 or .hea, or - for CSV on "
       "standard output)"},
      {{"generate", "--plot", "a.jpg"},
       "cannot tell the format of 'a.jpg' (use .png, .svg or .pdf)"},
      {{"generate", "--plot", "-"}, "cannot tell the format of '-' (use .png, .svg or .pdf)"},
      {{"generate", "-o", "a.csv", "-o", "b.f32", "-o", "a.csv"},
       "'a.csv' is named twice as an output"},
      {{"generate", "--plot", "p.svg", "--plot", "p.svg"}, "'p.svg' is named twice as an output"},
      {{"generate", "-o", "-", "-o", "-"}, "'-' is named twice as an output"},
  };
  for (const bad_case& c : cases) {
    const parse_result result = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<usage_error>(result)) << c.says;
    // Only a part of the line is compared, so text around the message may change. The next check
    // still holds it to one line, since the program prints it as a single error line.
    EXPECT_THAT(std::get<usage_error>(result).line, HasSubstr(c.says));
    EXPECT_EQ(std::get<usage_error>(result).line.find('\n'), std::string::npos);
  }
}

TEST(CtlOptions, DoubleDashEndsTheOptions) {
  EXPECT_EQ(options_of({"--", "version"}).command, ctl_command::version);
  // After the double dash --in is an ordinary argument. It is therefore reported as unexpected and
  // not as an option that lacks its value.
  const parse_result result = parse({"version", "--", "--in"});
  ASSERT_TRUE(std::holds_alternative<usage_error>(result));
  EXPECT_EQ(std::get<usage_error>(result).line, "unexpected argument '--in'");
}

TEST(CtlOptions, HelpListsEveryCommandAndExitStatus) {
  const std::string help = ctl_help_text();
  for (const char* word : {"version", "set", "generate", "abort", "listen", "--in PATH",
                           "--out PATH", "--timeout SEC", "--plot FILE", "Exit status:"})
    EXPECT_THAT(help, HasSubstr(word));
  // Statuses 0 to 6 must each start a line of their own, indented by two spaces. The leading
  // newline in the pattern keeps a digit elsewhere in the text from matching.
  for (int status = 0; status <= 6; ++status)
    EXPECT_THAT(help, HasSubstr("\n  " + std::to_string(status) + "  "));
}

}  // namespace
}  // namespace dalvo

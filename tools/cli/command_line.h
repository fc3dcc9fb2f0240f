// command_line: the layer every CLI11 front-end of the tools is built on.
//
// dalvo-synth (its single run and each subcommand) and dalvo-ctl read their
// command lines the same way: each option is handled the moment CLI11
// meets it (so the first bad value is the one reported, and --help or
// --version ends the parse where it stands), every synthesis setting is an
// option made from its row of the settings table, and every failure is one
// line in getopt's words. This header is that common part; each tool adds
// only its own options and what its words mean.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cli/parse_stops.h"
#include "signals/synth_settings.h"

namespace dalvo::cli {

// A setting's name as an option: "series_beats" is --series-beats.
std::string option_name(std::string_view setting);

// An option with one value, handed to `take` the moment CLI11 reads it;
// `take` returns the reason when it refuses the value. Given twice, each
// value is taken in turn (the last one counts unless `take` collects them).
template <class Take>
CLI::Option* add_value_option(CLI::App& app, const std::string& names, std::string_view value_name,
                              Take take) {
  return app
      .add_option_function<std::string>(names,
                                        [take](const std::string& value) {
                                          if (auto why = take(value)) throw rejected_value(*why);
                                        })
      ->type_name(std::string(value_name))
      ->trigger_on_parse()
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// -h/--help and -V/--version: flags that end the parse at once.
void add_help_flag(CLI::App& app);
void add_version_flag(CLI::App& app);

// One option per row of the settings table, each stored into `settings`
// through the table's own parsing and range check; the rows named in
// `left_out` are not options here.
void add_setting_options(CLI::App& app, synth_settings& settings,
                         std::span<const std::string_view> left_out = {});

// What a parse came to: the words no option took, in command-line order
// (the tool decides what they mean), or a stop.
struct help_wanted {};
struct version_wanted {};
struct usage_error {
  std::string line;  // one line, without the program name
};
using parse_outcome =
    std::variant<std::vector<std::string>, help_wanted, version_wanted, usage_error>;

// Parses `args` (the words after the program or subcommand name).
parse_outcome parse_arguments(CLI::App& app, std::span<const std::string> args);
parse_outcome parse_arguments(CLI::App& app, int argc, char** argv);

// The usage error for the first of `leftover` words, for a tool that takes
// no words of its own: "unrecognized option '--x'" or "unexpected argument
// 'x'"; nothing when there are none.
std::optional<usage_error> no_words_expected(const std::vector<std::string>& leftover);

// The option a message names: a long one without its value ("--x" for
// "--x=1"), a short one as its two characters.
std::string option_shown(const std::string& word);

// Writes "PROGRAM: LINE (see HELP_COMMAND --help)" on standard error and
// gives the status of a usage error, 2.
inline constexpr int usage_status = 2;
int report_usage_error(std::string_view program, std::string_view help_command,
                       std::string_view line);

// Writes `text` on standard output; 0, or `failure_status` with one line on
// standard error when standard output cannot take it.
int print_text(std::string_view program, const std::string& text, int failure_status);

// `text` wrapped to 79 columns, its later lines indented to `column` (the
// first line is taken to start there already); ends with a newline.
std::string wrapped(const std::string& text, std::size_t column);

// A help entry: `left` padded to the help column (or alone on its line when
// longer), then `text` wrapped to 79 columns under that column.
std::string help_entry(std::string left, const std::string& text);

// The help entry of one setting: its option, value name, what it sets, its
// range and its default, each said once ("mean heart rate, 10 to 200 (60)").
std::string setting_help(const setting_def& row, const synth_settings& defaults);

// The help entries of the settings `shown` takes, under their groups'
// headings: each group once, where its first row stands in the table.
std::string settings_help(const synth_settings& defaults,
                          const std::function<bool(const setting_def&)>& shown);

// The names --format takes wherever it stands: the text formats of a sample
// stream and, where a file is named, the record formats.
enum class format_name { csv, f32, f32hex, f64hex, wfdb, edf };

// The format a --format value names, or the usage error that lists the
// names this command takes ("invalid --format 'x' (csv, f32, f32hex or
// f64hex)"); a name of the table that this command cannot write says so.
std::variant<format_name, usage_error> parse_format_name(std::string_view text,
                                                         std::span<const format_name> takes);
std::string_view format_name_text(format_name f);

}  // namespace dalvo::cli

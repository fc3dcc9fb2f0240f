// The common part of the tools' command lines on CLI11: the parse with its
// stops, getopt's messages, the settings options and the help layout.
#include "cli/command_line.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace dalvo::cli {
namespace {

// A usage error in getopt's words where CLI11's differ; otherwise CLI11's
// message, on one line.
std::string usage_message(const CLI::ParseError& e) {
  std::string text = e.what();
  // CLI11 throws this one type both for a value missing and for a value given to a flag, so only
  // the message text tells them apart.
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
    // The flag's name comes first in this message and without dashes, so they are put on here.
    // Both tests rest on CLI11's wording; a mismatch worded otherwise falls through and is shown
    // as it is.
    if (text.find("flag override") != std::string::npos)
      return "option '--" + text.substr(0, text.find(' ')) + "' takes no value";
    if (const auto colon = text.find(':'); colon != std::string::npos)
      return "option '" + text.substr(0, colon) + "' needs a value";
  }
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// parse_format_name searches this list, so a format that is not in it is refused as invalid even
// if format_name_text can name it.
constexpr format_name all_formats[] = {format_name::csv,    format_name::f32,  format_name::f32hex,
                                       format_name::f64hex, format_name::wfdb, format_name::edf};

std::string listed(std::span<const format_name> names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Three names read "csv, f32 or edf", two read "csv or edf", and one stands alone.
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += format_name_text(names[i]);
  }
  return text;
}

}  // namespace

std::string option_name(std::string_view setting) {
  std::string name(setting);
  std::replace(name.begin(), name.end(), '_', '-');
  return "--" + name;
}

void add_help_flag(CLI::App& app) {
  // Called without a name, this removes CLI11's built-in help flag. Its names would otherwise
  // clash with the option added next.
  app.set_help_flag();
  // The callback throws as soon as the flag is read, so help is given before later words can raise
  // an error; parse_arguments catches it. Without the override, --help=x becomes a mismatch that
  // usage_message rewords.
  app.add_flag_callback("-h,--help", [] { throw help_asked(); })
      ->trigger_on_parse()
      ->disable_flag_override();
}

// This stops the parse in the same way as the help flag, so whichever of the two comes first on
// the line wins.
void add_version_flag(CLI::App& app) {
  app.add_flag_callback("-V,--version", [] { throw version_asked(); })
      ->trigger_on_parse()
      ->disable_flag_override();
}

// `left_out` holds names as the table spells them, with underscores, not as options. The callbacks
// keep a reference to `settings`, which must therefore outlive the parse.
void add_setting_options(CLI::App& app, synth_settings& settings,
                         std::span<const std::string_view> left_out) {
  for (const setting_def& row : setting_table()) {
    if (std::find(left_out.begin(), left_out.end(), row.name) != left_out.end()) continue;
    const std::string name(row.name);
    add_value_option(
        app, option_name(name), row.value_name,
        [&settings, name](const std::string& value) { return set_setting(settings, name, value); });
  }
}

parse_outcome parse_arguments(CLI::App& app, std::span<const std::string> args) {
  // Words CLI11 does not know are not an error here. They come back as the leftover list, which
  // the caller must judge, for instance with no_words_expected.
  app.allow_extras();
  try {
    // CLI11 takes a vector of arguments last first.
    app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
  } catch (const help_asked&) {
    return help_wanted{};
  } catch (const version_asked&) {
    return version_wanted{};
  } catch (const CLI::ParseError& e) {
    return usage_error{usage_message(e)};
  }
  return app.remaining();
}

parse_outcome parse_arguments(CLI::App& app, int argc, char** argv) {
  // The first entry, the program or subcommand name, is skipped, so argc must be at least 1.
  const std::vector<std::string> args(argv + 1, argv + argc);
  return parse_arguments(app, args);
}

std::string option_shown(const std::string& word) {
  // "--rate=5" is shown as "--rate"; without an equals sign the whole word is kept. A short option
  // is cut to two characters, so "-x5" is shown as "-x".
  if (word.rfind("--", 0) == 0) return word.substr(0, word.find('='));
  return word.substr(0, 2);
}

std::optional<usage_error> no_words_expected(const std::vector<std::string>& leftover) {
  if (leftover.empty()) return std::nullopt;
  const std::string& word = leftover.front();
  // A lone "-" is treated as an argument, not as an option. Only the first leftover word is
  // reported.
  if (word.size() > 1 && word[0] == '-')
    return usage_error{"unrecognized option '" + option_shown(word) + "'"};
  return usage_error{"unexpected argument '" + word + "'"};
}

int report_usage_error(std::string_view program, std::string_view help_command,
                       std::string_view line) {
  // The views need not end in a zero byte, so each is printed with an explicit length, which
  // printf takes as an int.
  std::fprintf(stderr, "%.*s: %.*s (see %.*s --help)\n", static_cast<int>(program.size()),
               program.data(), static_cast<int>(line.size()), line.data(),
               static_cast<int>(help_command.size()), help_command.data());
  return usage_status;
}

int print_text(std::string_view program, const std::string& text, int failure_status) {
  // The flush belongs to the test: fwrite may only fill the buffer, and a full disk then shows up
  // when it is written out.
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
    return 0;
  std::fprintf(stderr, "%.*s: cannot write standard output: %s\n", static_cast<int>(program.size()),
               program.data(), std::strerror(errno != 0 ? errno : EIO));
  return failure_status;
}

// The first line is not indented, because the caller has already filled the text up to `column`;
// only the lines after it are.
std::string wrapped(const std::string& text, std::size_t column) {
  constexpr std::size_t width = 79;
  std::string out;
  std::size_t line_length = column;
  bool first = true;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = std::min(text.find(' ', pos), text.size());
    const std::string word = text.substr(pos, end - pos);
    // At column 23 a line has room for 56 characters. A word longer than that is not split but
    // runs past the width on a line of its own.
    if (!first && line_length + 1 + word.size() > width) {
      out += "\n" + std::string(column, ' ');
      line_length = column;
    } else if (!first) {
      out += ' ';
      ++line_length;
    }
    out += word;
    line_length += word.size();
    first = false;
    pos = end + 1;
  }
  return out + "\n";
}

std::string help_entry(std::string left, const std::string& text) {
  constexpr std::size_t column = 23;
  // A left part of 22 characters still fits, padded to 23 so that one space remains; from 23 on,
  // the text starts on the next line.
  if (left.size() + 1 > column) {
    left += "\n";
    left += std::string(column, ' ');
  } else {
    left.resize(column, ' ');
  }
  return left + wrapped(text, column);
}

std::string setting_default_text(const setting_def& row, const synth_settings& defaults) {
  // A row set at the start shows its value; one left unset says what holds
  // instead, "off" unless its words say more.
  const bool set_at_start =
      row.is_set != nullptr ? row.is_set(defaults) : row.kind != setting_kind::text;
  // A row with no is_set function counts as set unless its kind is text, so such a text row is
  // described by its words and not by a number.
  if (set_at_start) return shortest_number_text(row.load(defaults));
  return row.words.unset.empty() ? "off" : std::string(row.words.unset);
}

std::string setting_help(const setting_def& row, const synth_settings& defaults) {
  // Words given for the range take the place of the two limits.
  const std::string range =
      row.words.range.empty() ? shortest_number_text(row.lo) + " to " + shortest_number_text(row.hi)
                              : std::string(row.words.range);
  const std::string text =
      std::string(row.help) + ", " + range + " (" + setting_default_text(row, defaults) + ")";
  return help_entry("      " + option_name(row.name) + " " + std::string(row.value_name), text);
}

std::string settings_help(const synth_settings& defaults,
                          const std::function<bool(const setting_def&)>& shown) {
  // Each group once, in the order of its first row; its rows in table order.
  std::vector<std::string_view> groups;
  // Groups are gathered from shown rows only, so a group whose rows are all hidden gets no
  // heading. Rows of one group need not be neighbours in the table.
  for (const setting_def& row : setting_table())
    if (shown(row) && std::find(groups.begin(), groups.end(), row.group) == groups.end())
      groups.push_back(row.group);
  std::string text;
  for (const std::string_view group : groups) {
    text += "\n" + wrapped(std::string(group) + ":", 0);
    for (const setting_def& row : setting_table())
      if (row.group == group && shown(row)) text += setting_help(row, defaults);
  }
  return text;
}

std::string_view format_name_text(format_name f) {
  switch (f) {
    case format_name::csv:
      return "csv";
    case format_name::f32:
      return "f32";
    case format_name::f32hex:
      return "f32hex";
    case format_name::f64hex:
      return "f64hex";
    case format_name::wfdb:
      return "wfdb";
    case format_name::edf:
      return "edf";
  }
  // Reached only by a value that is none of the cases above.
  return "";
}

std::variant<format_name, usage_error> parse_format_name(std::string_view text,
                                                         std::span<const format_name> takes) {
  // The whole list is searched, not just `takes`, so that a real format gets its own message: with
  // csv and edf taken, f32 "does not apply here (csv or edf)", while an unknown word, or "CSV" in
  // capitals, is invalid.
  for (const format_name f : all_formats) {
    if (format_name_text(f) != text) continue;
    if (std::find(takes.begin(), takes.end(), f) != takes.end()) return f;
    return usage_error{"--format " + std::string(text) + " does not apply here (" + listed(takes) +
                       ")"};
  }
  return usage_error{"invalid --format '" + std::string(text) + "' (" + listed(takes) + ")"};
}

}  // namespace dalvo::cli

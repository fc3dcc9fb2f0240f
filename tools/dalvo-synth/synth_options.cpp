// dalvo-synth's options on the command-line layer, one option per row of
// the settings table.
//
// Options are handled in command-line order as CLI11 meets them, so the
// first bad one is the one reported, and --help or --version ends the
// parse where it stands, as with getopt. The help text is written here, in
// the GNU layout, from the same table and from the table of subcommands.
#include "synth_options.h"

#include <algorithm>

#include "helper_program.h"
#include "records/writers.h"
#include "score_command.h"
#include "stream_command.h"

namespace dalvo::synth {
namespace {

using cli::add_value_option;
using cli::format_name;

// The list handed to parse_format_name in take_format. A new name here also needs a case in
// text_format, which answers csv for a name it has no case for, and a decision in is_record_format
// on whether standard output can carry it.
constexpr format_name formats_taken[] = {format_name::csv,    format_name::f32,
                                         format_name::f32hex, format_name::f64hex,
                                         format_name::wfdb,   format_name::edf};

// Like the other option handlers, returns nullopt when the value is taken and the error text
// otherwise. A refused value leaves request.format as it was; a repeated --format replaces the
// earlier one.
std::optional<std::string> take_format(run_request& request, const std::string& value) {
  auto name = cli::parse_format_name(value, formats_taken);
  if (auto* error = std::get_if<usage_error>(&name)) return error->line;
  request.format = std::get<format_name>(name);
  return std::nullopt;
}

// Zero is refused rather than read as "no limit": an empty count already means all the samples, so
// "--count 0" gives an error, not a full record.
std::optional<std::string> take_count(run_request& request, const std::string& value) {
  const auto n = parse_whole(value);
  if (!n) return "--count needs a whole number, not '" + value + "'";
  // The upper bound is 2^40. The shift is done on a 64-bit one because shifting a 32-bit int by 40
  // is undefined. Testing the range before the cast below keeps a negative number from turning
  // into a huge unsigned count.
  if (*n < 1 || *n > (std::int64_t{1} << 40)) return "--count must be between 1 and 1099511627776";
  request.count = static_cast<std::uint64_t>(*n);
  return std::nullopt;
}

// Shared by the options that take one path: the caller names the field to fill and the option to
// blame. Given twice, the last path wins, unlike -o, which collects its names.
std::optional<std::string> take_path(std::string& into, const char* option,
                                     const std::string& value) {
  // In run_request an empty path means the file is not wanted, so an empty value let through here
  // would make the option vanish without a word.
  if (value.empty()) return std::string(option) + " needs a file name";
  into = value;
  return std::nullopt;
}

// csv and f32 are left out although record_format has them too: they are plain streams that
// standard output can carry, while these two need a named file.
bool is_record_format(format_name f) { return f == format_name::wfdb || f == format_name::edf; }

// Whether a file's extension names the format --format asks for: then the
// two say the same and nothing needs refusing.
bool extension_agrees(record_format by_name, format_name asked) {
  // The hex formats match no extension, so "-o a.csv --format f32hex" is a conflict, while "-o
  // a.csv --format csv" agrees.
  switch (by_name) {
    case record_format::csv:
      return asked == format_name::csv;
    case record_format::f32:
      return asked == format_name::f32;
    case record_format::edf:
      return asked == format_name::edf;
    case record_format::wfdb:
      return asked == format_name::wfdb;
  }
  return false;
}

// Each -o is checked against --format: a name whose extension names a
// record format takes no other format, standard output takes no record
// format, and no file is named twice (two writers of one file would leave
// only one of them, silently).
std::optional<std::string> check_outputs(const run_request& request) {
  // A copy, so that sorting leaves request.outputs in command-line order. The plot's path joins
  // the list because it must not share a file with a sample output.
  std::vector<std::string> names = request.outputs;
  if (!request.plot.path.empty()) names.push_back(request.plot.path);
  std::sort(names.begin(), names.end());
  // adjacent_find sees only neighbours, hence the sort: a.csv, b.csv, a.csv becomes a.csv, a.csv,
  // b.csv and is caught. "-o -" given twice is refused in the same way.
  if (const auto twice = std::adjacent_find(names.begin(), names.end()); twice != names.end())
    return "'" + *twice + "' is named twice as an output";
  // Stricter than the loop below: every -o must be a WFDB header name, and at least one is needed,
  // even beside --plot. Being first, this also answers for wfdb with no -o at all, so the last
  // check is left with edf.
  if (request.format == format_name::wfdb &&
      (request.outputs.empty() ||
       std::any_of(request.outputs.begin(), request.outputs.end(), [](const std::string& path) {
         // record_format_for gives an empty optional for a name it does not know, and that
         // compares unequal to wfdb, so such a name is refused too.
         return record_format_for(path) != record_format::wfdb;
       })))
    return std::string("--format wfdb: a WFDB record is named by its header, -o NAME.hea");
  for (const std::string& path : request.outputs) {
    // Handled before the extension is looked at, since "-" is not a file name. The text formats
    // pass on to the next output.
    if (path == standard_output_name) {
      if (request.format && is_record_format(*request.format))
        return "--format " + std::string(cli::format_name_text(*request.format)) +
               " needs a file named with -o, not standard output";
      continue;
    }
    const auto by_name = record_format_for(path);
    // No conflict is possible when the name decides nothing or --format was not given. This is how
    // an unknown extension takes edf from --format.
    if (!by_name || !request.format) continue;
    if (extension_agrees(*by_name, *request.format)) continue;
    return "--format does not apply to '" + path + "': its extension names the format";
  }
  // The loop never ran if there is no -o, so the implied standard output is tested here. With
  // --plot alone nothing goes to standard output, and "--format edf --plot p.png" passes.
  if (request.format && is_record_format(*request.format) && request.writes_to_standard_output() &&
      request.outputs.empty())
    return "--format " + std::string(cli::format_name_text(*request.format)) +
           " needs a file named with -o";
  return std::nullopt;
}

}  // namespace

// Only -o and --plot count: asking for --annotations, --rr or --components alone leaves the
// samples on standard output.
bool run_request::writes_to_standard_output() const {
  if (outputs.empty() && plot.path.empty()) return true;
  return std::find(outputs.begin(), outputs.end(), standard_output_name) != outputs.end();
}

// An absent --format reads as csv. The default case also returns csv for edf and wfdb, so a caller
// that may hold one of those has to look at `format` first.
output_format run_request::text_format() const {
  switch (format.value_or(format_name::csv)) {
    case format_name::f32:
      return output_format::f32;
    case format_name::f32hex:
      return output_format::f32hex;
    case format_name::f64hex:
      return output_format::f64hex;
    default:
      return output_format::csv;
  }
}

// The handlers hold references to the local request and run inside parse_arguments, so request
// must outlive that call. Checks that weigh several options against each other wait until the
// whole line is read, because options may come in any order.
parsed_command parse_command_line(int argc, char** argv) {
  run_request request;
  CLI::App app("dalvo-synth");
  cli::add_setting_options(app, request.settings);
  add_value_option(app, "--count", "K",
                   [&request](const std::string& v) { return take_count(request, v); });
  add_value_option(app, "--format", "FMT",
                   [&request](const std::string& v) { return take_format(request, v); });
  add_value_option(app, "-o,--output", "FILE",
                   [&request](const std::string& v) -> std::optional<std::string> {
                     // The lambda spells out its return type because a string literal and nullopt
                     // would otherwise give it two different ones.
                     if (v.empty()) return "--output needs a file name";
                     request.outputs.push_back(v);
                     return std::nullopt;
                   });
  add_value_option(app, "--annotations", "FILE", [&request](const std::string& v) {
    return take_path(request.annotations_path, "--annotations", v);
  });
  add_value_option(app, "--rr", "FILE", [&request](const std::string& v) {
    return take_path(request.rr_path, "--rr", v);
  });
  add_value_option(app, "--components", "FILE", [&request](const std::string& v) {
    return take_path(request.components_path, "--components", v);
  });
  add_value_option(app, "--plot", "FILE",
                   [&request](const std::string& v) { return take_plot_path(request.plot, v); });
  add_value_option(app, "--plot-from", "S",
                   [&request](const std::string& v) { return take_plot_from(request.plot, v); });
  add_value_option(app, "--plot-seconds", "L",
                   [&request](const std::string& v) { return take_plot_seconds(request.plot, v); });
  cli::add_help_flag(app);
  cli::add_version_flag(app);
  cli::parse_outcome outcome = cli::parse_arguments(app, argc, argv);
  // Help and version return before the checks on the whole request, so "--format edf --help" shows
  // the help, not an error about a missing file.
  if (auto* help = std::get_if<show_help>(&outcome)) return *help;
  if (auto* version = std::get_if<show_version>(&outcome)) return *version;
  if (auto* error = std::get_if<usage_error>(&outcome)) return *error;
  // With the three outcomes above returned, the list of leftover words is what std::get expects to
  // find. The main command takes no bare words.
  if (auto error = cli::no_words_expected(std::get<std::vector<std::string>>(outcome)))
    return *error;
  // Runs on the finished settings, and before the outputs: a line wrong in both is reported for
  // its settings.
  if (auto why = check_settings(request.settings)) return usage_error{*why};
  if (auto why = check_outputs(request)) return usage_error{*why};
  return request;
}

namespace {

// One table drives both the help list and the lookup, so a row added here appears in each. Three
// rows share run_in_helper, which receives nothing but argc and argv, so the subcommand's name has
// to stay in argv[0] to tell them apart.
constexpr subcommand subcommand_table[] = {
    {"stream", "write the rhythm model's ECG block by block until stopped", run_stream_command},
    {"batch", "synthesise many records into a directory, with a manifest", run_in_helper},
    {"merge-manifests", "join the manifests of a batch job's shards", run_in_helper},
    {"score", "score a detector's beat annotations against the truth", run_score_command},
    {"serve", "serve a live bedside monitor of the ECG to a browser", run_in_helper},
};

std::string subcommands_help() {
  std::string text =
      "\nSubcommands (dalvo-synth NAME --help, or dalvo-synth help NAME, for each):\n";
  for (const subcommand& c : subcommand_table)
    text += cli::help_entry("  " + std::string(c.name), std::string(c.summary));
  return text;
}

}  // namespace

std::span<const subcommand> subcommands() { return subcommand_table; }

// The match is exact and case-sensitive: "Stream" or "str" finds nothing. The pointer leads into
// the static table, so it stays valid and is not the caller's to free.
const subcommand* find_subcommand(std::string_view name) {
  for (const subcommand& c : subcommand_table)
    if (c.name == name) return &c;
  return nullptr;
}

std::string usage_text() {
  std::string text =
      "Usage: dalvo-synth [OPTION]...\n"
      "  or:  dalvo-synth SUBCOMMAND [OPTION]...\n"
      "Synthesise one artificial ECG and write it with its ground truth.\n" +
      subcommands_help();
  // Fresh settings are passed, so the help is built from the start-up values, not from what the
  // command line has set. The predicate accepts every row of the settings table.
  text += cli::settings_help(synth_settings{}, [](const setting_def&) { return true; });
  // Unlike the settings above, this section is written by hand: an output option added or changed
  // in parse_command_line, or a new bound such as that of --plot-seconds, must be changed here as
  // well.
  text += R"(
Output:
  -o, --output FILE    write to FILE instead of standard output, in the format
                       its extension names: .csv (time_s,ecg_mv), .f32 (raw
                       little-endian floats), .edf (EDF+ with an annotation
                       per R peak), .hea (a WFDB record: FILE.hea, .dat, .atr
                       and .pqrst); any other name takes --format; - is
                       standard output; may be given more than once (all the
                       files appear, or none)
      --format FMT     for standard output and other names: csv, f32 (raw
                       little-endian floats), or f32hex or f64hex, one sample
                       a line as the hex digits of its little-endian float or
                       double; for a file named with -o also edf (a WFDB
                       record is named by its header, -o NAME.hea) (csv)
  With any -o or --plot, standard output stays empty unless -o - is given.
      --annotations FILE  the fiducials as CSV: sample,time_s,wave,beat, and
                       label,rhythm with a rhythm setting
      --rr FILE        the model's RR interval at each R peak as CSV:
                       beat,r_sample,r_time_s,rr_s
      --components FILE  the clean record and each noise component in use
                       as CSV: time_s,clean, then wander, mains, emg, motion,
                       uniform; their sum is the output (within 1e-9 mV)
      --plot FILE      a strip on ECG paper (25 mm/s, 10 mm/mV) with the
                       beat labels: .png, .svg or .pdf; twelve leads give
                       the standard 12-lead sheet, other leads a row each
      --plot-from S    where the strip starts, seconds into the record (0)
      --plot-seconds L how long the strip is, seconds (10, at most 120)
      --count K        write only the first K samples (all)
  -h, --help           show this help and exit
  -V, --version        show the version and exit

A record of --beats or --duration is the start, bit for bit, of the whole run
with the same options and --series-beats raised to the first of its value,
twice it, four times it, ... whose run is long enough. The whole run's RR
series spans at least --series-beats beats, rounded up to a power of two of
samples, so its length changes with --hr and --rate: --duration asks for a
length that any rate keeps. Every file appears whole or not at all.

Equal options give a bit-identical signal. Exit status: 0 on success,
1 if an output cannot be written, 2 for a usage error.
)";
  return text;
}

}  // namespace dalvo::synth

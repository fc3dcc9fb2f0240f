// dalvo-synth batch: many records from one command, on every core.
//
// The options are CLI11's, one per setting of the settings table as in a
// single run, plus the job's own. A usage error is one line and status 2;
// the progress bar is drawn on standard error only when it is a terminal
// (or --progress always), and a one-line summary ends every run.
#include "batch_command.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "batch/batch_run.h"
#include "batch/dataset_draws.h"
#include "cli/command_line.h"
#include "common/platform.h"
#include "signals/synth_settings.h"

namespace dalvo::synth {
namespace {

using namespace dalvo::batch;

// Returned when a job or a merge was started but did not reach its end; a request refused
// beforehand gives status_usage.
constexpr int status_failed = 1;
constexpr int status_usage = 2;

using cli::add_value_option;
using rejected = cli::rejected_value;

enum class progress_mode { automatic, always, never };

// What the command line asked for, filled by the option callbacks in whatever order the options
// come. Rules that involve several options are therefore checked only after parsing. An empty
// string or optional means that the option was not given.
struct batch_request {
  synth_settings base;
  std::string out;
  std::vector<variation> variations;
  std::vector<sampling> samplings;
  std::optional<std::int64_t> records;  // draws per grid cell
  // The default seed of 1 is applied in run_batch_command, not here, so that a --dataset-seed
  // without --sample can be told from none at all and refused.
  std::optional<std::int64_t> dataset_seed;
  std::string settings_csv;
  dataset_format format = dataset_format::csv;
  unsigned jobs = 0;  // 0: every core
  shard part;
  progress_mode progress = progress_mode::automatic;
};

// The formats shared with the common parser. npy is missing on purpose: take_format recognises it
// before asking that parser.
constexpr cli::format_name batch_formats[] = {cli::format_name::csv, cli::format_name::f32,
                                              cli::format_name::edf, cli::format_name::wfdb};

// Like the other take_ functions, returns nothing on success and the error line on failure, with
// the request left as it was.
std::optional<std::string> take_format(batch_request& r, const std::string& v) {
  if (v == "npy") {  // a dataset's own format: one array of all its records
    r.format = dataset_format::npy;
    return std::nullopt;
  }
  const auto name = cli::parse_format_name(v, batch_formats);
  if (const auto* error = std::get_if<cli::usage_error>(&name)) {
    // The shared list of names, with the dataset's own.
    std::string line = error->line;
    // The 12 characters of "edf or wfdb)" are exchanged for "edf, wfdb or npy)". If the shared
    // message ever ends its list differently, the line goes out unchanged, without npy.
    const auto list = line.rfind("edf or wfdb)");
    if (list != std::string::npos) line.replace(list, 12, "edf, wfdb or npy)");
    return line;
  }
  switch (std::get<cli::format_name>(name)) {
    case cli::format_name::f32:
      r.format = dataset_format::f32;
      break;
    case cli::format_name::edf:
      r.format = dataset_format::edf;
      break;
    case cli::format_name::wfdb:
      r.format = dataset_format::wfdb;
      break;
    // Only csv is left here, since the parser was given no names beyond those in batch_formats.
    default:
      r.format = dataset_format::csv;
      break;
  }
  return std::nullopt;
}

// A setting given twice, by its option twice or by its option and a
// variation, is a mistake: which value was meant cannot be known. The
// options take their last value as in a single run, so the words tell how
// often each was given.
std::optional<std::string> given_twice(const batch_request& r, int argc, char** argv) {
  // Each setting's option is counted in the raw words, because the parsed request holds only the
  // last value and no trace of an earlier one.
  for (const setting_def& row : setting_table()) {
    const std::string option = cli::option_name(row.name);
    int given = 0;
    for (int i = 1; i < argc; ++i) {
      const std::string_view word = argv[i];
      if (word == "--") break;
      // Both spellings count, "--hr 60" and "--hr=60". The "=" belongs to the prefix so that an
      // option whose name merely begins with this one is not counted.
      if (word == option || word.starts_with(option + "=")) ++given;
    }
    // A setting without its own option cannot clash with one here; a clash between --vary and
    // --sample is looked for in the last loop.
    if (given == 0) continue;
    if (given > 1) return option + " is given twice";
    for (const auto& v : r.variations) {
      if (v.name == row.name) return option + " and --vary " + v.name + " both set " + v.name;
    }
    for (const auto& s : r.samplings) {
      if (s.name == row.name) return option + " and --sample " + s.name + " both set " + s.name;
    }
  }
  // This pair needs a loop of its own, as it is a conflict even when the setting's option was
  // never given.
  for (const auto& s : r.samplings) {
    for (const auto& v : r.variations) {
      if (v.name == s.name) return "--vary " + v.name + " and --sample " + s.name + " both set it";
    }
  }
  return std::nullopt;
}

// --records N and --dataset-seed S: whole numbers in their ranges.
std::optional<std::string> take_whole(std::optional<std::int64_t>& into, const char* option,
                                      std::int64_t lo, std::int64_t hi, const std::string& v) {
  // Both bounds are allowed. The target is assigned only after every test has passed, so a refused
  // value never reaches the request.
  const auto n = parse_whole(v);
  if (!n) return std::string(option) + " needs a whole number, not '" + v + "'";
  if (*n < lo || *n > hi) {
    return std::string(option) + " must be between " + std::to_string(lo) + " and " +
           std::to_string(hi);
  }
  into = *n;
  return std::nullopt;
}

// How the draws fit the rest of the request: --records and --dataset-seed
// only with --sample, the records from the counts or --records, never
// with --manifest.
std::optional<std::string> sampling_conflict(batch_request& r) {
  if (r.samplings.empty()) {
    if (r.records) return std::string("--records needs --sample (the records drawn per setting)");
    if (r.dataset_seed) return std::string("--dataset-seed needs --sample");
    return std::nullopt;
  }
  if (!r.settings_csv.empty()) return std::string("--sample and --manifest do not go together");
  // Stays empty when the samplings state no counts. With "choice:sinus*30;af*10" it is 40:
  // --records may then be left out or be 40, while 50 is refused.
  std::optional<std::int64_t> counted;
  try {
    counted = counted_records(r.samplings);
  } catch (const batch_error& e) {
    return std::string(e.what());
  }
  if (counted && r.records && *counted != *r.records) {
    return "--sample: the counts add up to " + std::to_string(*counted) +
           " records, --records is " + std::to_string(*r.records);
  }
  if (!counted && !r.records) return std::string("--sample needs --records N (records drawn)");
  // From here on a request with samplings has its record count set; run_batch_command relies on
  // this when it dereferences it.
  if (!r.records) r.records = counted;
  return std::nullopt;
}

std::optional<std::string> take_jobs(batch_request& r, const std::string& v) {
  const auto n = parse_whole(v);
  if (!n) return "--jobs needs a whole number, not '" + v + "'";
  // Zero is refused because the request uses 0 for "not given, take every core". The upper bound
  // also makes the narrowing cast below harmless.
  if (*n < 1 || *n > 1024) return "--jobs must be between 1 and 1024";
  r.jobs = static_cast<unsigned>(*n);
  return std::nullopt;
}

std::optional<std::string> take_progress(batch_request& r, const std::string& v) {
  if (v == "auto")
    r.progress = progress_mode::automatic;
  else if (v == "always")
    r.progress = progress_mode::always;
  else if (v == "never")
    r.progress = progress_mode::never;
  else
    return "invalid --progress '" + v + "' (auto, always or never)";
  return std::nullopt;
}

// Wraps a callback whose parser throws batch_error, so that the error comes back as a line like
// those of the other take_ functions. The callback is captured by copy because the returned lambda
// outlives the parameter.
template <class Take>
auto catching_batch_errors(Take take) {
  return [take](const std::string& v) -> std::optional<std::string> {
    try {
      return take(v);
    } catch (const batch_error& e) {
      return std::string(e.what());
    }
  };
}

// The defaults quoted in parentheses are set elsewhere: csv, auto and every core in batch_request,
// the seed 1 in run_batch_command. The text has to change along with them.
std::string batch_usage() {
  return R"(Usage: dalvo-synth batch --out DIR [--vary NAME=LIST]... [--manifest FILE.csv]
                         [--sample NAME=LAW]... [--records N] [--dataset-seed S]
                         [SETTING]... [--format FMT] [--jobs N] [--shard K/M]
                         [--progress WHEN]
Synthesise many records into DIR, with DIR/manifest.csv listing them.

      --out DIR          the directory of the records (created when missing)
      --vary NAME=LIST   vary one setting: START:STOP[:STEP] (step 1 when left
                         out, STOP included when reached) or V1,V2,...
                         (V1;V2;... when the values hold commas, as rhythm,
                         leads or st do); several make every combination,
                         the first varying slowest
      --manifest FILE    one record per row of a CSV whose header names
                         settings (a manifest can be fed back in)
      --sample NAME=LAW  draw a setting per record: uniform:A:B (whole
                         numbers for a whole setting), normal:M:SD (drawn
                         again until inside the setting's range),
                         choice:V1;V2;... (equal shares, the first values one
                         more when they do not divide --records) or
                         choice:V1*C1;V2*C2;... (exactly Ci records of Vi);
                         a choice's order is shuffled
      --records N        records drawn for each combination of --vary (one
                         without it); a choice with counts gives their sum
      --dataset-seed S   seed of the draws, 0 to 2^53 (1): each draw depends on
                         S, the record's index and the setting only
      --hr BPM ...       every setting of a single run (dalvo-synth --help):
                         the value of every record where it is not varied
      --format FMT       csv, f32, edf, wfdb or npy (csv); npy: one float32
                         array DIR/signals.npy (records, leads, samples) of
                         records of one --duration
      --jobs N           records made at once (every core this process may use)
      --shard K/M        only the records whose index is K modulo M
                         (0 <= K < M); the manifest is manifest.K-of-M.csv,
                         joined by `dalvo-synth merge-manifests DIR`
      --progress WHEN    progress bar on standard error: auto (when it is a
                         terminal), always or never (auto)
  -h, --help             show this help and exit

Records are numbered from 1 and named rec000001 (wider when the count needs
it); each appears whole or not at all. Running the same command again skips
the complete records and makes the rest. The manifest holds index, name,
every setting, nsamples, nbeats (R peaks) and the SHA-256 of the signal as
little-endian doubles, then n_LABEL, the beats of each label present in the
dataset (n_N, n_V, ...), and s_RHYTHM, the seconds of each rhythm present
(s_sinus, s_af, ...); it is the same whatever --jobs and --shard.
Exit status: 0 when every record was written, 1 when one or more failed
(they are listed), 2 for a usage error.
)";
}

// Returns the request, or nothing when there is no job to run; only then is `status` written, with
// the exit status for the caller to return. Help takes that path as well as a usage error.
std::optional<batch_request> parse_batch(int argc, char** argv, int& status) {
  // Declared before the app because the callbacks hold references to it: it has to exist before
  // they are registered and outlive them.
  batch_request request;
  CLI::App app("dalvo-synth batch");
  cli::add_setting_options(app, request.base);
  add_value_option(app, "--out", "DIR",
                   [&request](const std::string& v) -> std::optional<std::string> {
                     if (v.empty()) return "--out needs a directory";
                     request.out = v;
                     return std::nullopt;
                   });
  // Registered with CLI11 directly because it may be repeated: the callback runs at each
  // occurrence and appends. The order on the command line is thus kept, and it matters, as the
  // first variation varies slowest.
  app.add_option_function<std::string>("--vary",
                                       [&request](const std::string& v) {
                                         try {
                                           request.variations.push_back(parse_variation(v));
                                         } catch (const batch_error& e) {
                                           // This kind of callback returns nothing, so the message
                                           // leaves as an exception instead of the returned line
                                           // that add_value_option's callbacks use.
                                           throw rejected(e.what());
                                         }
                                       })
      ->type_name("NAME=LIST")
      ->trigger_on_parse()
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  // Repeatable in the same way as --vary, with one entry appended per occurrence.
  app.add_option_function<std::string>("--sample",
                                       [&request](const std::string& v) {
                                         try {
                                           request.samplings.push_back(parse_sampling(v));
                                         } catch (const batch_error& e) {
                                           throw rejected(e.what());
                                         }
                                       })
      ->type_name("NAME=LAW")
      ->trigger_on_parse()
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  add_value_option(app, "--records", "N", [&request](const std::string& v) {
    return take_whole(request.records, "--records", 1, 10'000'000, v);
  });
  // The value is kept signed like every parsed whole number; the lower bound of 0 is what allows
  // the later cast to unsigned.
  add_value_option(app, "--dataset-seed", "S", [&request](const std::string& v) {
    return take_whole(request.dataset_seed, "--dataset-seed", 0, max_dataset_seed, v);
  });
  add_value_option(app, "--manifest", "FILE", [&request](const std::string& v) {
    request.settings_csv = v;
    return std::optional<std::string>{};
  });
  add_value_option(app, "--format", "FMT",
                   [&request](const std::string& v) { return take_format(request, v); });
  add_value_option(app, "--jobs", "N",
                   [&request](const std::string& v) { return take_jobs(request, v); });
  add_value_option(app, "--shard", "K/M", catching_batch_errors([&request](const std::string& v) {
                     request.part = parse_shard(v);
                     return std::optional<std::string>{};
                   }));
  add_value_option(app, "--progress", "WHEN",
                   [&request](const std::string& v) { return take_progress(request, v); });
  cli::add_help_flag(app);

  // Sets the exit status and yields the empty result in one expression, so that each check below
  // can be a single return.
  auto usage = [&status](const std::string& why) {
    status = cli::report_usage_error("dalvo-synth", "dalvo-synth batch", why);
    return std::nullopt;
  };
  const cli::parse_outcome outcome = cli::parse_arguments(app, argc, argv);
  // Help is answered before the checks on the whole request, so it works without --out.
  if (std::holds_alternative<cli::help_wanted>(outcome)) {
    status = cli::print_text("dalvo-synth", batch_usage(), status_failed);
    return std::nullopt;
  }
  if (const auto* error = std::get_if<cli::usage_error>(&outcome)) return usage(error->line);
  if (auto error = cli::no_words_expected(std::get<std::vector<std::string>>(outcome)))
    return usage(error->line);
  // An explicit empty value was already refused by the option's callback, so empty here means that
  // --out was not given.
  if (request.out.empty()) return usage("batch needs --out DIR");
  // Reads the original words next to the parsed variations and samplings, so it can only run once
  // parsing has succeeded.
  if (auto why = given_twice(request, argc, argv)) return usage(*why);
  if (!request.variations.empty() && !request.settings_csv.empty()) {
    return usage("--vary and --manifest do not go together");
  }
  // Has to come before the return: it also completes the record count from the samplings' counts.
  if (auto why = sampling_conflict(request)) return usage(*why);
  return request;
}

// Rounds to whole seconds first, so that the parts carry properly: 59.6 gives "1:00", not "0:60".
// 75 gives "1:15" and 3725 gives "1:02:05", with hours shown only from 3600 on.
std::string clock_text(double seconds) {
  const auto s = static_cast<long long>(std::llround(seconds));
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  }
  return text;
}

// Short runs keep a tenth of a second, as in "12.3 s"; from a minute on the clock form takes over,
// so 90 gives "1:30".
std::string elapsed_text(double seconds) {
  if (seconds >= 60) return clock_text(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

// One line on standard error, redrawn in place.
class progress_bar {
 public:
  explicit progress_bar(bool shown) : shown_(shown) {}

  void draw(const batch_progress& p) {
    // With nothing to make, for example when every record is already complete, there is no bar,
    // and the division below never sees a zero.
    if (!shown_ || p.to_make == 0) return;
    constexpr int width = 24;
    const double fraction = static_cast<double>(p.done) / static_cast<double>(p.to_make);
    // Truncated, so the bar is full only when the last record is done: 5 of 40 is 0.125 of 24
    // places, which gives 3 marks and 21 dots.
    const int filled = static_cast<int>(fraction * width);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(width, '.');
    // The mean rate since the start. With 5 of 40 records done in 2 s it is 2.5 per second, and
    // the other 35 need about 14 s, shown as "0:14". Before the first record there is no rate, and
    // the time left reads "-:--".
    const double rate = p.elapsed_s > 0 ? static_cast<double>(p.done) / p.elapsed_s : 0.0;
    std::string left =
        rate > 0 ? clock_text(static_cast<double>(p.to_make - p.done) / rate) : std::string("-:--");
    // The carriage return goes back to the start of the line, and the closing escape erases what a
    // longer earlier drawing left behind. The temporary string with the failures lives until the
    // call returns, so its pointer stays valid.
    std::fprintf(stderr, "\r[%s] %lld/%lld records  %.1f/s  %s left%s\033[K", bar.c_str(),
                 static_cast<long long>(p.done), static_cast<long long>(p.to_make), rate,
                 left.c_str(),
                 p.failed ? ("  " + std::to_string(p.failed) + " failed").c_str() : "");
    drawn_ = true;
  }

  // Takes the bar away before the summary.
  void clear() {
    // Written only if a bar was drawn, so a log that receives standard error without a bar gets no
    // escape codes.
    if (drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
  }

 private:
  bool shown_;
  bool drawn_ = false;
};

// Set by SIGINT, SIGTERM or SIGHUP: the job stops starting records,
// finishes those in progress and says how far it got. The handler is reset
// by its first signal, so a second one ends the process at once.
std::atomic<bool> stop_requested{false};
// A signal handler may touch an atomic only if it is lock-free; otherwise it could wait for a lock
// held by the very thread it interrupted.
static_assert(std::atomic<bool>::is_always_lock_free);

// Does nothing but store the flag, since little else is allowed inside a signal handler; the job
// reads the flag through batch_job::stop.
extern "C" void dalvo_batch_request_stop(int) { stop_requested.store(true); }

void stop_on_signals() {
  struct sigaction action {};
  action.sa_handler = dalvo_batch_request_stop;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

// Only 1 takes the singular: "1 record", but "0 records" and "2 records".
std::string plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Runs in three stages: the command line becomes a request, the request a plan of records, and the
// plan is run. An error in the first two gives status 2; a job that fails or stays incomplete
// gives 1.
int run_batch_command(int argc, char** argv) {
  int status = 0;
  const auto request = parse_batch(argc, argv, status);
  if (!request) return status;

  batch_job job;
  try {
    // The plain setting options form the base that either plan starts from. At most one of --vary
    // and --manifest is present, as parse_batch refuses both together.
    job.records = request->settings_csv.empty()
                      ? plan_variations(request->base, request->variations)
                      : plan_from_csv(request->base, request->settings_csv);
    if (!request->samplings.empty()) {
      // The draws multiply the plan: each planned combination becomes a cell with that many
      // records, so three heart rates with --records 100 make 300.
      job.records = plan_draws(job.records, request->samplings, *request->records,
                               static_cast<std::uint64_t>(request->dataset_seed.value_or(1)));
    }
  } catch (const batch_error& e) {
    std::fprintf(stderr, "dalvo-synth: %s\n", e.what());
    return status_usage;
  }
  job.dir = request->out;
  job.format = request->format;
  // The 0 that stands for "not given" is resolved here, so the job and the summary both see the
  // real number of workers.
  job.workers = request->jobs != 0 ? request->jobs : platform::usable_cores();
  job.part = request->part;
  job.stop = &stop_requested;
  // Installed only now, so a Ctrl-C during parsing or planning is not turned into a stop request
  // that nothing would read yet.
  stop_on_signals();

  const bool shown = request->progress == progress_mode::always ||
                     (request->progress == progress_mode::automatic && ::isatty(STDERR_FILENO));
  // Lives outside the try block so that the error path can clear the bar too.
  progress_bar bar(shown);
  batch_result result;
  try {
    result = run_batch(job, [&bar](const batch_progress& p) { bar.draw(p); });
  } catch (const std::exception& e) {
    // Without this the message would be appended to the bar, which ends without a newline.
    bar.clear();
    std::fprintf(stderr, "dalvo-synth: %s\n", e.what());
    return status_failed;
  }
  bar.clear();
  // A record that fails does not end up as an exception here: failures are gathered in the result
  // and listed one per line before the summary.
  for (const auto& f : result.failures) {
    std::fprintf(stderr, "dalvo-synth: %s: %s\n", f.name.c_str(), f.reason.c_str());
  }
  std::string summary = "dalvo-synth: ";
  // For a shard the line begins like "shard 0/4: ", and the record count that follows is that
  // shard's, not the whole dataset's.
  if (!job.part.whole_job()) {
    summary += "shard " + std::to_string(job.part.k) + "/" + std::to_string(job.part.m) + ": ";
  }
  summary += plural(result.in_shard, "record", "records") + " in " + job.dir + ": " +
             std::to_string(result.written) + " written";
  // Skipped, repaired and swept are mentioned only when they are not zero; written and failed
  // always appear, so every summary states both.
  if (result.skipped > 0)
    summary += ", " + std::to_string(result.skipped) + " already complete (skipped)";
  if (result.repaired > 0)
    summary += ", " + std::to_string(result.repaired) + " damaged (written again)";
  if (result.swept > 0)
    summary += ", " + plural(result.swept, "leftover", "leftovers") + " of a killed run removed";
  summary += ", " + std::to_string(result.failures.size()) + " failed, in " +
             elapsed_text(result.elapsed_s) + " (" + plural(job.workers, "job", "jobs") + "); ";
  if (result.stopped) summary += "stopped by a signal; ";
  // The closing words and the exit status both come from complete(), so the line can never promise
  // a manifest while the status reports failure.
  summary += result.complete() ? "manifest " + result.manifest_path
                               : std::string("no manifest: run the same command again to finish");
  std::fprintf(stderr, "%s\n", summary.c_str());
  return result.complete() ? 0 : status_failed;
}

// argv[0] is the command word here, so two arguments mean exactly one directory or a request for
// help.
int run_merge_command(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help")) {
    std::fputs(
        "Usage: dalvo-synth merge-manifests DIR\n"
        "Join DIR/manifest.K-of-M.csv (K = 0..M-1) into DIR/manifest.csv, checking\n"
        "that no record is missing or doubled. Exit status: 0 when joined, 1 when\n"
        "the parts do not make a whole job, 2 for a usage error.\n",
        stdout);
    return 0;
  }
  // The count is tested first, so argv[1] is read only when it exists. An empty name is refused as
  // a usage error instead of being passed on as a directory.
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr,
                 "dalvo-synth: merge-manifests needs one directory (see dalvo-synth "
                 "merge-manifests --help)\n");
    return status_usage;
  }
  try {
    const merge_result merged = merge_manifests(argv[1]);
    // The result is reported on standard error, as the batch summary is; standard output carries
    // only the help text.
    std::fprintf(stderr, "dalvo-synth: %s from %s into %s\n",
                 plural(merged.records, "record", "records").c_str(),
                 plural(merged.parts, "part", "parts").c_str(), merged.manifest_path.c_str());
    return 0;
  } catch (const std::exception& e) {
    // Whatever stops the merge gives status 1, which leaves 2 for a wrong command line alone.
    std::fprintf(stderr, "dalvo-synth: %s\n", e.what());
    return status_failed;
  }
}

}  // namespace dalvo::synth

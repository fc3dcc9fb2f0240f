// score_command: the command line of `dalvo-synth score` and its reports.
#include "score_command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "records/annotation_reader.h"
#include "records/scoring.h"
#include "signals/synth_settings.h"

namespace dalvo::synth {
namespace {

// Turns two lists of annotation files into beat-detection scores and prints them as a table or as
// JSON. The command line becomes a score_request, which score_all turns into one scored_record per
// pair in two passes: rates are settled for all pairs first, then beats are read and compared. The
// per-record scores are added up into a gross score, and one of the two printers writes both. Bad
// input found after parsing travels up as an exception, which run_score_command turns into an exit
// status, so no report appears unless all pairs were scored.
constexpr int status_unreadable = 1;
// For usage errors that show up only after parsing; those of the command line get their status
// from cli::report_usage_error. The help text promises 2 for both.
constexpr int status_usage = 2;

struct score_request {
  // Entry k of one list belongs to entry k of the other. parse_score returns a request only when
  // both have the same length and are not empty, and score_all indexes them on that ground.
  std::vector<std::string> references, tests;
  // The defaults of the window and the start are also written out in score_usage; change them
  // together.
  double window_s = 0.15;
  double start_s = 0.0;
  // Empty means --rate was not given, which rate_of_pair must tell apart from a given rate.
  std::optional<double> rate;
  bool json = false;
};

// One reference paired with its test, read and scored.
struct scored_record {
  std::string reference, test;
  double rate = 0.0;
  // Stays at its initial value until the second pass of score_all fills it in.
  beat_score score;
};

// A type of its own, so that run_score_command can answer a rate problem with status 2 and an
// annotation_error with status 1.
class usage_failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string score_usage() {
  return R"(Usage: dalvo-synth score --reference REF... --test TEST... [options]

Scores a beat detector's annotations against the truth, beat by beat: each
reference beat is matched with at most one test beat within the window;
TP, FN, FP, sensitivity (Se) and positive predictivity (+P) of QRS
detection, and of ventricular (VEB) and supraventricular (SVEB) ectopic
beats, by the label classes N, S, V, F, Q. Per record and gross (the counts
of all records pooled). docs/scoring.md has the details and an example.

REF and TEST are WFDB annotation files of any name (NAME.atr, NAME.qrs, ...)
or CSV files (.csv) with a `sample` column and an optional `label` column
(dalvo's annotation CSV works: its R rows are the beats). Several files are
paired in order. The sampling rate comes from the header NAME.hea beside the
reference, else from --rate; it is never guessed.

Options:
  --reference FILE...  the true beats (one file per record)
  --test FILE...       the detector's beats, paired with the references
  --window S           largest distance of a match, seconds (default 0.15)
  --start S            leave out the first S seconds of each record (default 0)
  --rate HZ            sampling rate of records without a header beside them
  --json               one JSON object (fractions 0 to 1) instead of the table
  -h, --help           this text

Exit status: 0 when every pair was scored, 1 when a file cannot be read,
2 for a usage error (options, or a rate missing or differing between files).
)";
}

// Returns the message for a refused value and nullopt for an accepted one. `out` is written only
// on success, so a refused value leaves the default in place. Zero is a valid start but not a
// valid window.
std::optional<std::string> take_seconds(double& out, const std::string& option,
                                        const std::string& value, bool zero_allowed) {
  const auto v = parse_real(value);
  if (!v || *v < 0.0 || (!zero_allowed && *v == 0.0)) {
    return option + (zero_allowed ? " needs 0 s or more" : " needs a time above 0 s") + ", not '" +
           value + "'";
  }
  out = *v;
  return std::nullopt;
}

// The parsed request; nothing with `status` set when the run ends here.
std::optional<score_request> parse_score(int argc, char** argv, int& status) {
  // The option handlers below hold references into `r`, so it has to outlive the parse.
  score_request r;
  CLI::App app("dalvo-synth score");
  // One or more values may follow the option, so `--reference a.atr b.atr` gives two entries.
  app.add_option("--reference", r.references)->type_name("FILE...")->expected(1, -1);
  app.add_option("--test", r.tests)->type_name("FILE...")->expected(1, -1);
  cli::add_value_option(app, "--window", "S", [&r](const std::string& v) {
    return take_seconds(r.window_s, "--window", v, false);
  });
  cli::add_value_option(app, "--start", "S", [&r](const std::string& v) {
    return take_seconds(r.start_s, "--start", v, true);
  });
  cli::add_value_option(app, "--rate", "HZ",
                        [&r](const std::string& v) -> std::optional<std::string> {
                          const auto hz = parse_real(v);
                          if (!hz || *hz <= 0.0) {
                            return "--rate needs a rate above 0 Hz, not '" + v + "'";
                          }
                          r.rate = *hz;
                          return std::nullopt;
                        });
  app.add_flag("--json", r.json);
  cli::add_help_flag(app);
  // Sets the exit status and yields the empty result in one step, so each refusal below is a
  // single return.
  const auto usage = [&status](const std::string& why) {
    status = cli::report_usage_error("dalvo-synth", "dalvo-synth score", why);
    return std::nullopt;
  };
  const cli::parse_outcome outcome = cli::parse_arguments(app, argc, argv);
  if (std::holds_alternative<cli::help_wanted>(outcome)) {
    status = cli::print_text("dalvo-synth", score_usage(), status_unreadable);
    return std::nullopt;
  }
  if (const auto* error = std::get_if<cli::usage_error>(&outcome)) return usage(error->line);
  if (const auto* words = std::get_if<std::vector<std::string>>(&outcome)) {
    if (const auto error = cli::no_words_expected(*words)) return usage(error->line);
  }
  // An option left out is no error to the parser, since neither is marked as required; its list is
  // just empty here.
  if (r.references.empty() || r.tests.empty()) return usage("score needs --reference and --test");
  if (r.references.size() != r.tests.size()) {
    const auto files = [](std::size_t n) {
      return std::to_string(n) + (n == 1 ? " file" : " files");
    };
    return usage("--reference names " + files(r.references.size()) + " and --test " +
                 files(r.tests.size()) + ": they are paired in order");
  }
  return r;
}

std::string hz_text(double hz) { return shortest_number_text(hz) + " Hz"; }

// The rate of one pair: the reference's header, else --rate; a header
// beside the test or a --rate that says otherwise is refused.
double rate_of_pair(const score_request& r, const std::string& ref, const std::string& test) {
  // Only the reference's header can supply the rate. A header beside the test serves as a check,
  // so a pair with that header alone and no --rate is refused.
  const std::optional<double> ref_rate = record_rate_beside(ref);
  const std::optional<double> test_rate = record_rate_beside(test);
  if (ref_rate && r.rate && *r.rate != *ref_rate) {
    throw usage_failure("'" + ref + "' belongs to a record at " + hz_text(*ref_rate) +
                        ", not at the " + hz_text(*r.rate) + " of --rate");
  }
  // Where both exist they are equal by now, so the choice matters only when the header is absent.
  const std::optional<double> rate = ref_rate ? ref_rate : r.rate;
  if (!rate) {
    throw usage_failure("cannot tell the sampling rate of '" + ref +
                        "': no record header beside it; give --rate HZ");
  }
  // Compared with the rate chosen, which may come from --rate: with --rate 360, no reference
  // header and a test header of 250 Hz, the pair is refused here.
  if (test_rate && *test_rate != *rate) {
    throw usage_failure("'" + test + "' belongs to a record at " + hz_text(*test_rate) + ", '" +
                        ref + "' to one at " + hz_text(*rate));
  }
  return *rate;
}

// Seconds as a whole number of samples, rounded down or up; a product a
// rounding error away from a whole number is that number (0.15 s at 360 Hz
// is 54 samples, not 53).
std::int64_t samples_in(double seconds, double rate, bool round_up) {
  const double exact = seconds * rate;
  const double nearest = std::round(exact);
  // The tolerance is relative above one sample and absolute below it, since the rounding error of
  // a product grows with its size.
  if (std::abs(exact - nearest) <= 1e-9 * std::max(1.0, nearest)) {
    return static_cast<std::int64_t>(nearest);
  }
  // A true fraction follows `round_up`: 0.1 s at 128 Hz is 12.8 samples, which gives 12 rounded
  // down and 13 rounded up.
  return static_cast<std::int64_t>(round_up ? std::ceil(exact) : std::floor(exact));
}

// The result keeps the order of the command line.
std::vector<scored_record> score_all(const score_request& r) {
  std::vector<scored_record> out;
  for (std::size_t k = 0; k < r.references.size(); ++k) {
    scored_record s{r.references[k], r.tests[k], rate_of_pair(r, r.references[k], r.tests[k]), {}};
    // Comparing with the first record is enough, because each record already in `out` has passed
    // the same test.
    if (!out.empty() && s.rate != out.front().rate) {
      throw usage_failure("'" + s.reference + "' is a record at " + hz_text(s.rate) + " and '" +
                          out.front().reference + "' one at " + hz_text(out.front().rate) +
                          ": records of different rates are not scored together");
    }
    out.push_back(std::move(s));
  }
  // Runs only once all rates are known to agree, so a rate error is reported before any beats are
  // read.
  for (scored_record& s : out) {
    const std::vector<beat_mark> ref = read_beats(s.reference);
    const std::vector<beat_mark> test = read_beats(s.test);
    // A match lies within the window: at 250 Hz 0.15 s holds 37 samples
    // (148 ms), since 38 are 152 ms. A beat is left out when it lies before
    // the start, the first sample kept is the first at or after it.
    s.score = score_beats(ref, test, samples_in(r.window_s, s.rate, false),
                          samples_in(r.start_s, s.rate, true));
  }
  return out;
}

// Takes a fraction and gives percent: 0.975 becomes "97.50". An absent value prints as a dash, so
// it can't be mistaken for 0.00.
std::string percent(std::optional<double> v) {
  if (!v) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.2f", 100.0 * *v);
  return text;
}

void print_row(int name_width, const std::string& name, const beat_score& s) {
  // The beats column is TP + FN, since a reference beat is either matched or missed: 98 and 2 make
  // 100. Column widths must match the heading in print_table.
  std::printf("%-*s %7lld %7lld %7lld %7lld %8s %8s %9s %9s %9s %9s\n", name_width, name.c_str(),
              static_cast<long long>(s.qrs.tp + s.qrs.fn), static_cast<long long>(s.qrs.tp),
              static_cast<long long>(s.qrs.fn), static_cast<long long>(s.qrs.fp),
              percent(s.qrs.se()).c_str(), percent(s.qrs.ppv()).c_str(),
              percent(s.veb.se()).c_str(), percent(s.veb.ppv()).c_str(),
              percent(s.sveb.se()).c_str(), percent(s.sveb.ppv()).c_str());
}

void print_table(const std::vector<scored_record>& records, const beat_score& gross) {
  // Starts at the length of "record", the heading, which also leaves room for "gross".
  int width = 6;
  for (const scored_record& s : records)
    width = std::max(width, static_cast<int>(s.reference.size()));
  std::printf("%-*s %7s %7s %7s %7s %8s %8s %9s %9s %9s %9s\n", width, "record", "beats", "TP",
              "FN", "FP", "Se %", "+P %", "VEB Se", "VEB +P", "SVEB Se", "SVEB +P");
  for (const scored_record& s : records) print_row(width, s.reference, s.score);
  // With a single record the gross row would only repeat it.
  if (records.size() > 1) print_row(width, "gross", gross);
}

// An absent value becomes null, so the key is there in either case.
nlohmann::json fraction_json(std::optional<double> v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

nlohmann::json counts_json(const detection_counts& c) {
  return {{"tp", c.tp},
          {"fn", c.fn},
          {"fp", c.fp},
          {"se", fraction_json(c.se())},
          {"ppv", fraction_json(c.ppv())}};
}

// The QRS counts sit at the top level of the object, with the two ectopic classes nested beside
// them.
nlohmann::json score_json(const beat_score& s) {
  nlohmann::json j = counts_json(s.qrs);
  j["veb"] = counts_json(s.veb);
  j["sveb"] = counts_json(s.sveb);
  return j;
}

void print_json(const score_request& r, const std::vector<scored_record>& records,
                const beat_score& gross) {
  // The gross score forms the outer object, even for a single record, unlike in the table.
  nlohmann::json all = score_json(gross);
  // Window and start are given in seconds as requested, not as the whole samples used for scoring.
  all["window"] = r.window_s;
  all["start"] = r.start_s;
  nlohmann::json list = nlohmann::json::array();
  for (const scored_record& s : records) {
    nlohmann::json one = score_json(s.score);
    one["reference"] = s.reference;
    one["test"] = s.test;
    one["rate"] = s.rate;
    list.push_back(std::move(one));
  }
  all["records"] = std::move(list);
  std::printf("%s\n", all.dump(2).c_str());
}

}  // namespace

int run_score_command(int argc, char** argv) {
  int status = 0;
  const std::optional<score_request> request = parse_score(argc, argv, status);
  // parse_score has set `status` whenever it returns nothing, for help as well as for errors.
  if (!request) return status;
  std::vector<scored_record> records;
  try {
    records = score_all(*request);
  } catch (const usage_failure& e) {
    std::fprintf(stderr, "dalvo-synth: %s\n", e.what());
    return status_usage;
  } catch (const annotation_error& e) {
    std::fprintf(stderr, "dalvo-synth: %s\n", e.what());
    return status_unreadable;
  }
  beat_score gross;
  // Pooling weighs records by their beats: 90 of 100 found in one and 10 of 10 in another give a
  // gross sensitivity of 90.91 %, not the mean of 95 %.
  for (const scored_record& s : records) gross += s.score;
  if (request->json) {
    print_json(*request, records, gross);
  } else {
    print_table(records, gross);
  }
  // Standard output is buffered, so a failed write, such as on a full disk, may show only at this
  // flush; it then ends with status 1.
  return std::fflush(stdout) == 0 ? 0 : status_unreadable;
}

}  // namespace dalvo::synth

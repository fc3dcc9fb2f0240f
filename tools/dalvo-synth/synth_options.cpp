// Parsing and validating dalvo-synth's options.
//
// Options take their value as "--hr 72" or "--hr=72". Numbers must be
// complete and finite ("72x", "nan" and "" are rejected).
#include "synth_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "synthesis/rr_series.h"

namespace dalvo::synth {
namespace {

// Beyond this the vectors of a run grow past a few hundred MiB.
constexpr int max_series_length = 1 << 22;

struct option_spec {
  const char* name;  // long name without "--"
  char short_name;   // 0: none
  bool takes_value;
};

constexpr option_spec specs[] = {
    {"hr", 0, true},     {"lf", 0, true},     {"hf", 0, true},      {"ratio", 0, true},
    {"count", 0, true},  {"format", 0, true}, {"output", 'o', true}, {"hrstd", 0, true},
    {"noise", 0, true},  {"seed", 0, true},   {"beats", 0, true},   {"rate", 0, true},
    {"help", 'h', false}, {"version", 0, false},
};

std::optional<double> parse_real(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (*end != '\0' || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<long long> parse_integer(const std::string& text) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE) return std::nullopt;
  return v;
}

std::string number_text(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

class parser {
 public:
  parsed_command run(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
      const std::string_view arg = argv[i];
      const option_spec* spec = nullptr;
      std::string value;
      bool has_inline_value = false;
      if (arg.size() > 2 && arg.substr(0, 2) == "--") {
        std::string_view name = arg.substr(2);
        if (const auto eq = name.find('='); eq != std::string_view::npos) {
          value = std::string(name.substr(eq + 1));
          has_inline_value = true;
          name = name.substr(0, eq);
        }
        for (const auto& s : specs) {
          if (name == s.name) spec = &s;
        }
        if (spec == nullptr) return usage_error{"unrecognized option '" + std::string(arg) + "'"};
        if (has_inline_value && !spec->takes_value) {
          return usage_error{"option '--" + std::string(spec->name) + "' doesn't allow an argument"};
        }
      } else if (arg.size() == 2 && arg[0] == '-' && arg[1] != '-') {
        for (const auto& s : specs) {
          if (s.short_name == arg[1]) spec = &s;
        }
        if (spec == nullptr) return usage_error{"invalid option -- '" + std::string(1, arg[1]) + "'"};
      } else {
        return usage_error{"unexpected argument '" + std::string(arg) + "'"};
      }
      if (spec->takes_value && !has_inline_value) {
        if (i + 1 >= argc) {
          return usage_error{"option '" + std::string(arg) + "' requires an argument"};
        }
        value = argv[++i];
      }
      if (std::strcmp(spec->name, "help") == 0) return show_help{};
      if (std::strcmp(spec->name, "version") == 0) return show_version{};
      if (auto error = take(spec->name, value)) return *error;
    }
    return finish();
  }

 private:
  // Stores one option's value, or says why it cannot.
  std::optional<usage_error> take(std::string_view name, const std::string& value) {
    ecg_params& p = request_.params;
    if (name == "format") {
      if (value == "csv") {
        request_.format = output_format::csv;
      } else if (value == "f32hex") {
        request_.format = output_format::f32hex;
      } else if (value == "f64hex") {
        request_.format = output_format::f64hex;
      } else {
        return usage_error{"invalid --format '" + value + "' (csv, f32hex or f64hex)"};
      }
      return std::nullopt;
    }
    if (name == "output") {
      if (value.empty()) return usage_error{"--output needs a file name"};
      request_.output_path = value;
      return std::nullopt;
    }
    if (name == "count" || name == "seed" || name == "beats" || name == "rate") {
      const auto v = parse_integer(value);
      if (!v) return usage_error{"--" + std::string(name) + " needs a whole number, not '" + value + "'"};
      if (name == "count") return store_integer(name, *v, 1, 1LL << 40, [&](long long n) {
               request_.count = static_cast<std::uint64_t>(n);
             });
      if (name == "seed") return store_integer(name, *v, 1, 2147483646, [&](long long n) {
               p.seed = static_cast<int>(n);
             });
      if (name == "beats") return store_integer(name, *v, 16, 4096, [&](long long n) {
               p.N = static_cast<int>(n);
             });
      return store_integer(name, *v, 64, 2048, [&](long long n) {
        p.sf = static_cast<int>(n);
        p.sfecg = static_cast<int>(n);
      });
    }
    const auto v = parse_real(value);
    if (!v) return usage_error{"--" + std::string(name) + " needs a number, not '" + value + "'"};
    if (name == "hr") return store_real(name, *v, hrmean_range, p.hrmean);
    if (name == "lf") return store_real(name, *v, flo_range, p.flo);
    if (name == "hf") return store_real(name, *v, fhi_range, p.fhi);
    if (name == "ratio") return store_real(name, *v, lfhfratio_range, p.lfhfratio);
    if (name == "noise") return store_real(name, *v, {0.0, 1.0}, p.Anoise);
    if (*v < 0.0) return usage_error{"--hrstd must not be negative"};
    p.hrstd = *v;
    return std::nullopt;
  }

  template <class Store>
  static std::optional<usage_error> store_integer(std::string_view name, long long v, long long lo,
                                                  long long hi, Store store) {
    if (v < lo || v > hi) {
      return usage_error{"--" + std::string(name) + " must be between " + std::to_string(lo) +
                         " and " + std::to_string(hi)};
    }
    store(v);
    return std::nullopt;
  }

  static std::optional<usage_error> store_real(std::string_view name, double v, param_range range,
                                               double& into) {
    if (!range.contains(v)) {
      return usage_error{"--" + std::string(name) + " must be between " + number_text(range.lo) +
                         " and " + number_text(range.hi)};
    }
    into = v;
    return std::nullopt;
  }

  // Checks that depend on several options together.
  parsed_command finish() {
    const ecg_params& p = request_.params;
    // The RR series must stay well above the integration step: a deviation of
    // a tenth of the mean keeps every interval far from zero.
    if (p.hrstd > p.hrmean / 10.0) {
      return usage_error{"--hrstd must be at most a tenth of --hr (" +
                         number_text(p.hrmean / 10.0) + ")"};
    }
    if (rr_length(p) > max_series_length) {
      return usage_error{"--beats " + std::to_string(p.N) + " at --rate " + std::to_string(p.sf) +
                         " and --hr " + number_text(p.hrmean) + " needs a series longer than 2^22"};
    }
    return request_;
  }

  run_request request_;
};

}  // namespace

parsed_command parse_command_line(int argc, char** argv) { return parser{}.run(argc, argv); }

const char* usage_text() {
  return R"(Usage: dalvo-synth [OPTION]...
Synthesise one artificial ECG and write all its samples.

Heart-rate parameters (the service's start-up values by default):
      --hr BPM         mean heart rate, 10 to 200 (60)
      --lf HZ          centre of the low-frequency band, 0.1 to 0.5 (0.1)
      --hf HZ          centre of the high-frequency band, 0.25 to 1 (0.25)
      --ratio R        low- to high-frequency power ratio, 0 to 1 (0.5)
      --hrstd BPM      heart-rate standard deviation, 0 to a tenth of --hr (1)
Run parameters:
      --noise MV       amplitude of uniform noise, 0 to 1 (0)
      --seed N         seed of the random generator, 1 to 2147483646 (1)
      --beats N        beats the RR series spans, 16 to 4096 (256)
      --rate HZ        sampling rate, 64 to 2048 (256)
Output:
      --count K        write only the first K samples (all)
      --format FMT     csv (time_s,ecg_mv), f32hex or f64hex: one sample a
                       line as the hex digits of its little-endian float or
                       double (csv)
  -o, --output FILE    write to FILE instead of standard output
  -h, --help           show this help and exit
      --version        show the version and exit

Equal options give a bit-identical signal. Exit status: 0 on success,
1 if the output cannot be written, 2 for a usage error.
)";
}

}  // namespace dalvo::synth

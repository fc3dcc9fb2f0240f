// noise: labelled, dosed noise added to a clean ECG, beside the engine.
//
// Four components, each with its own amplitude in mV and all off unless
// asked for: baseline wander (optionally with the amplitude modulation that
// breathing gives the ECG), mains interference, muscle (EMG) noise and
// electrode motion (noise_components.h says what each amplitude means). Or a
// signal-to-noise ratio and a mix:
//
//   signal power  Ps = mean of (clean - mean(clean))^2 over the record;
//   noise power   Pn = mean of (sum of the components)^2 over the record;
//   SNR           10 log10(Ps / Pn) dB.
//
// The mix gives each component's share of Pn (weights, normalised to sum 1).
// Each component is made at unit amplitude, scaled to its share, and the
// sum scaled once more so that the record's SNR is the one asked for, to
// rounding. Both powers are the whole record's, so in this mode a record's
// noise is not the start of a longer record's (with amplitudes in mV it is).
//
// The noise has its own generator (noise_random.h) seeded by the noise
// seed: changing the seed changes the noise and never a beat. The output is
// the clean record plus the components in the order of noise_component,
// added left to right in double precision.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dalvo {

enum class noise_component : std::uint8_t { wander, mains, emg, motion };
inline constexpr int noise_component_count = 4;

// "wander", "mains", "emg", "motion": the column names of a components file.
std::string_view noise_component_name(noise_component c);
// The component of that name, if there is one.
std::optional<noise_component> noise_component_named(std::string_view name);

// Shares of the noise power by component, indexed by noise_component.
using noise_mix = std::array<double, noise_component_count>;
// Without a mix, --snr takes the three artefacts of noise stress tests in
// equal parts: wander, muscle and electrode motion (no mains).
inline constexpr noise_mix default_noise_mix{1.0, 0.0, 1.0, 1.0};

struct noise_settings {
  double wander_mv = 0.0;        // peak of the breathing wave
  double breath_hz = 0.25;       // breathing rate of the wander (0.05 to 0.4 Hz)
  double breath_am = 0.0;        // depth of the breathing's amplitude modulation (0.1 = +-10 %)
  double mains_mv = 0.0;         // peak of the mains fundamental
  double mains_hz = 50.0;        // 50 or 60
  double emg_mv = 0.0;           // rms inside a burst
  double motion_mv = 0.0;        // largest peak of a transient
  std::optional<double> snr_db;  // when set, the amplitudes above come from the mix
  noise_mix mix = default_noise_mix;
  std::uint64_t seed = 1;

  // Whether any component is asked for (with the defaults, none is).
  bool any() const;

  friend bool operator==(const noise_settings&, const noise_settings&) = default;
};

// A request the record cannot satisfy (for instance an SNR mix whose
// components are all silent in a record this short).
class noise_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The components of one block or record: `parts[i]` holds `components[i]`.
struct noise_parts {
  std::vector<noise_component> components;
  std::vector<std::vector<double>> parts;
};

// The components with amplitudes in mV, block after block: the first N
// samples of a run are those of any longer run with the same settings,
// however the blocks are cut. (The SNR, a whole-record measure, is not used
// here; see make_record_noise.)
class noise_source {
 public:
  noise_source(const noise_settings& settings, double rate_hz);
  ~noise_source();
  noise_source(noise_source&&) noexcept;
  noise_source& operator=(noise_source&&) noexcept;

  // The components in use, in column order.
  const std::vector<noise_component>& components() const;

  // The next clean.size() samples of every component in use, into `out`
  // (resized). `clean` is the signal the noise goes onto: the breathing's
  // amplitude modulation scales it.
  void next(std::span<const double> clean, noise_parts& out);

  // Adds the next signal.size() samples of noise to `signal`, which holds
  // the clean signal on entry: exactly what adding the parts of next()
  // gives.
  void add_next(std::span<double> signal);

 private:
  struct state;
  std::unique_ptr<state> state_;
  noise_parts scratch_;
};

// Ps of the header: the mean square of the clean record after removing its mean.
double signal_power(std::span<const double> clean);
// Pn of the header: the mean square of the summed components.
double noise_power(const noise_parts& noise);

// The noise of a whole record: with amplitudes, what noise_source gives in
// one block; with an SNR, the mix scaled as the header says. The amplitudes
// in force end up in `amplitude_mv` (indexed by noise_component). Throws
// noise_error when the SNR cannot be met.
struct record_noise {
  noise_parts noise;
  std::array<double, noise_component_count> amplitude_mv{};
};
record_noise make_record_noise(const noise_settings& settings, std::span<const double> clean,
                               double rate_hz);

// signal[k] = ((signal[k] + parts[0][k]) + parts[1][k]) + ...: the clean
// sample plus each component in order.
void add_noise(const noise_parts& noise, std::span<double> signal);

// The option texts of the noise. Each returns the one-line reason a value
// is refused, naming `setting`.
// "MV" or "MV:HZ": an amplitude in mV within [0, max_mv] and, if given, a
// frequency that `hz_ok` accepts (`hz_range` says which in words).
std::optional<std::string> parse_amplitude_hz(std::string_view setting, std::string_view text,
                                              double max_mv, bool (*hz_ok)(double),
                                              std::string_view hz_range, double& mv, double& hz);
// "wander=1,emg=2": shares by component name, those not named 0; at least
// one share above 0.
std::optional<std::string> parse_noise_mix(std::string_view setting, std::string_view text,
                                           noise_mix& mix);
// The mix as parse_noise_mix reads it, the components with no share left out.
std::string noise_mix_text(const noise_mix& mix);

}  // namespace dalvo

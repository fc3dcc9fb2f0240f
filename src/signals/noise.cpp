// The noise components put together: block-wise sources, whole-record SNR.
#include "signals/noise.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "common/number_text.h"
#include "signals/noise_components.h"

namespace dalvo {
namespace {

// Entries must stand in the order of the noise_component enumerators, since index_of and
// noise_component_named turn one into the other by a plain cast.
constexpr std::array<std::string_view, noise_component_count> names{"wander", "mains", "emg",
                                                                    "motion"};

std::size_t index_of(noise_component c) { return static_cast<std::size_t>(c); }

double mean_square(std::span<const double> x) {
  double sum = 0.0;
  for (double v : x) sum += v * v;
  // The mean is kept in, unlike in signal_power. An empty span gives 0 instead of 0/0.
  return x.empty() ? 0.0 : sum / static_cast<double>(x.size());
}

// Same order as the enumerators, so index_of picks the right amplitude from the result.
std::array<double, noise_component_count> amplitudes_of(const noise_settings& s) {
  return {s.wander_mv, s.mains_mv, s.emg_mv, s.motion_mv};
}

}  // namespace

std::string_view noise_component_name(noise_component c) { return names[index_of(c)]; }

std::optional<noise_component> noise_component_named(std::string_view name) {
  for (int i = 0; i < noise_component_count; ++i)
    if (names[static_cast<std::size_t>(i)] == name) return static_cast<noise_component>(i);
  return std::nullopt;
}

bool noise_settings::any() const {
  // Tests whether a ratio is set, not its value: 0 dB still asks for noise.
  if (snr_db) return true;
  if (breath_am != 0.0) return true;
  for (double a : amplitudes_of(*this))
    if (a != 0.0) return true;
  return false;
}

// One generator per component in use, with its amplitude.
struct noise_source::state {
  std::vector<noise_component> components;
  std::array<double, noise_component_count> amplitude{};
  double breath_am = 0.0;
  // A generator exists exactly when its component is listed in components; next() relies on this
  // and dereferences without a check.
  std::optional<wander_noise> wander;
  std::optional<mains_noise> mains;
  std::optional<emg_noise> emg;
  std::optional<motion_noise> motion;
  std::vector<double> breath;  // scratch: the breathing wave of the block
};

noise_source::noise_source(const noise_settings& s, double rate_hz)
    : state_(std::make_unique<state>()) {
  state& st = *state_;
  st.amplitude = amplitudes_of(s);
  st.breath_am = s.breath_am;
  // The modulation needs the breathing wave, which comes from the wander generator, so a non-zero
  // depth creates it even at wander_mv 0. The wander part then carries the modulation alone.
  if (s.wander_mv != 0.0 || s.breath_am != 0.0) st.wander.emplace(rate_hz, s.breath_hz, s.seed);
  if (s.mains_mv != 0.0) st.mains.emplace(rate_hz, s.mains_hz, s.seed);
  if (s.emg_mv != 0.0) st.emg.emplace(rate_hz, s.seed);
  if (s.motion_mv != 0.0) st.motion.emplace(rate_hz, s.seed);
  // Pushed in enumerator order, which becomes the order of the parts and so the order in which
  // add_noise sums them; another order could round differently.
  if (st.wander) st.components.push_back(noise_component::wander);
  if (st.mains) st.components.push_back(noise_component::mains);
  if (st.emg) st.components.push_back(noise_component::emg);
  if (st.motion) st.components.push_back(noise_component::motion);
}

// Defaulted here, where state is a complete type, because unique_ptr needs that to delete it.
noise_source::~noise_source() = default;
noise_source::noise_source(noise_source&&) noexcept = default;
noise_source& noise_source::operator=(noise_source&&) noexcept = default;

const std::vector<noise_component>& noise_source::components() const { return state_->components; }

// Each call moves the generators on by clean.size() samples, so blocks must be requested in stream
// order and a repeated call gives new noise.
void noise_source::next(std::span<const double> clean, noise_parts& out) {
  state& st = *state_;
  out.components = st.components;
  out.parts.resize(st.components.size());
  for (std::size_t i = 0; i < st.components.size(); ++i) {
    const noise_component c = st.components[i];
    std::vector<double>& part = out.parts[i];
    part.resize(clean.size());
    switch (c) {
      case noise_component::wander:
        // The generator loops over the length of part and writes breath at the same index, so both
        // must have the block's size first.
        st.breath.resize(clean.size());
        st.wander->fill(part, st.breath);
        break;
      case noise_component::mains:
        st.mains->fill(part);
        break;
      case noise_component::emg:
        st.emg->fill(part);
        break;
      case noise_component::motion:
        st.motion->fill(part);
        break;
    }
    const double a = st.amplitude[index_of(c)];
    for (double& v : part) v *= a;
    // Added after the scaling, so the depth does not depend on wander_mv. With breath_am 0.1, a
    // breathing wave at 1 and a clean sample of 2 mV, 0.2 mV is added.
    if (c == noise_component::wander && st.breath_am != 0.0)
      for (std::size_t k = 0; k < part.size(); ++k)
        part[k] += st.breath_am * st.breath[k] * clean[k];
  }
}

void noise_source::add_next(std::span<double> signal) {
  // The noise is finished in scratch_ before signal is changed, so the modulation is computed from
  // clean samples although input and output share one buffer.
  next(signal, scratch_);
  add_noise(scratch_, signal);
}

double signal_power(std::span<const double> clean) {
  if (clean.empty()) return 0.0;
  double sum = 0.0;
  for (double v : clean) sum += v;
  // Without removing the mean, a constant offset of the record would count as signal and raise the
  // noise allowed for a given SNR.
  const double mean = sum / static_cast<double>(clean.size());
  double squares = 0.0;
  for (double v : clean) squares += (v - mean) * (v - mean);
  return squares / static_cast<double>(clean.size());
}

double noise_power(const noise_parts& noise) {
  if (noise.parts.empty()) return 0.0;
  // Parts are summed before squaring so that correlation between them counts: samples 1 and -1
  // cancel to power 0, not 2. The first part sets the length for all.
  std::vector<double> sum(noise.parts.front().size(), 0.0);
  add_noise(noise, sum);
  return mean_square(sum);
}

// Every part must hold at least signal.size() samples; the loop does not check.
void add_noise(const noise_parts& noise, std::span<double> signal) {
  for (const std::vector<double>& part : noise.parts)
    for (std::size_t k = 0; k < signal.size(); ++k) signal[k] += part[k];
}

// On entry hz holds the default frequency, used when the text has no colon and still put to hz_ok.
// Both outputs are written after the last check, so a refused text leaves them unchanged.
std::optional<std::string> parse_amplitude_hz(std::string_view setting, std::string_view text,
                                              double max_mv, bool (*hz_ok)(double),
                                              std::string_view hz_range, double& mv, double& hz) {
  const std::string name(setting);
  const auto colon = text.find(':');
  // Without a colon the position is npos and substr takes the whole text; "0.5:60" splits into 0.5
  // and 60.
  const auto amplitude = parse_real(text.substr(0, colon));
  const auto frequency = colon == std::string_view::npos ? std::optional<double>(hz)
                                                         : parse_real(text.substr(colon + 1));
  if (!amplitude || !frequency) return name + " needs MV or MV:HZ, not '" + std::string(text) + "'";
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(*amplitude >= 0.0 && *amplitude <= max_mv))
    return name + " must be between 0 and " + shortest_number_text(max_mv) + " mV";
  if (!hz_ok(*frequency)) return name + " frequency must be " + std::string(hz_range);
  mv = *amplitude;
  hz = *frequency;
  return std::nullopt;
}

std::optional<std::string> parse_noise_mix(std::string_view setting, std::string_view text,
                                           noise_mix& mix) {
  const std::string name(setting);
  // Starts at zero, so components left out of the text get no share rather than their default one.
  noise_mix read{};
  std::array<bool, noise_component_count> named{};
  std::size_t pos = 0;
  // The <= lets an empty text or a trailing comma yield one empty item, refused below as an
  // unknown component. After "emg=2" pos is 6, past the size of 5, and the loop ends.
  while (pos <= text.size()) {
    const std::size_t end = std::min(text.find(',', pos), text.size());
    const std::string_view item = text.substr(pos, end - pos);
    const auto equals = item.find('=');
    const auto component = noise_component_named(item.substr(0, equals));
    if (!component)
      return name + ": unknown component '" + std::string(item.substr(0, equals)) +
             "' (wander, mains, emg or motion)";
    const auto share =
        equals == std::string_view::npos ? std::nullopt : parse_real(item.substr(equals + 1));
    if (!share || *share < 0.0 || *share > 1e6)
      return name + " needs shares from 0 to 1e6, as in wander=1,emg=2, not '" + std::string(item) +
             "'";
    // A component named twice is a typing error, never a second thought.
    if (named[index_of(*component)])
      return name + " names " + std::string(item.substr(0, equals)) + " twice";
    named[index_of(*component)] = true;
    read[index_of(*component)] = *share;
    pos = end + 1;
  }
  double total = 0.0;
  for (double w : read) total += w;
  // Negative shares were refused above, so terms cannot cancel and "wander=0" ends here. The
  // caller's mix is replaced only past this point.
  if (total == 0.0) return name + " gives no component a share";
  mix = read;
  return std::nullopt;
}

// Writes in enumerator order, whatever order was typed: "emg=2,wander=1" comes back as
// "wander=1,emg=2". A mix of zeros gives an empty text, which parse_noise_mix refuses.
std::string noise_mix_text(const noise_mix& mix) {
  std::string text;
  for (int i = 0; i < noise_component_count; ++i) {
    const double w = mix[static_cast<std::size_t>(i)];
    if (w == 0.0) continue;
    if (!text.empty()) text += ',';
    text += std::string(names[static_cast<std::size_t>(i)]) + "=" + shortest_number_text(w);
  }
  return text;
}

namespace {

record_noise noise_at_amplitudes(const noise_settings& s, std::span<const double> clean,
                                 double rate_hz) {
  record_noise r;
  noise_source source(s, rate_hz);
  source.next(clean, r.noise);
  r.amplitude_mv = amplitudes_of(s);
  return r;
}

// Each component of the mix at 1 mV, scaled to its share of the noise power
// and then all together to the power the SNR asks for.
record_noise noise_at_snr(const noise_settings& s, std::span<const double> clean, double rate_hz) {
  // Past this check breath_am is 0, so the wander part holds plain wander that one factor can
  // scale.
  if (s.breath_am != 0.0)
    throw noise_error("the breathing modulation goes with a wander amplitude, not with an SNR");
  double weights = 0.0;
  for (double w : s.mix) {
    // The negated comparison catches NaN as well as negative weights; isfinite stops infinity,
    // which would spoil the division into shares.
    if (!(w >= 0.0) || !std::isfinite(w))
      throw noise_error("a noise mix weight is not a finite share");
    weights += w;
  }
  if (weights == 0.0) throw noise_error("the noise mix is empty");

  // The copy keeps seed and frequencies, while all four amplitudes are overwritten, so those in s
  // have no effect in this mode. A zero share leaves its generator uncreated.
  noise_settings unit = s;
  for (int i = 0; i < noise_component_count; ++i) {
    const double share = s.mix[static_cast<std::size_t>(i)];
    const double a = share > 0.0 ? 1.0 : 0.0;
    switch (static_cast<noise_component>(i)) {
      case noise_component::wander:
        unit.wander_mv = a;
        break;
      case noise_component::mains:
        unit.mains_mv = a;
        break;
      case noise_component::emg:
        unit.emg_mv = a;
        break;
      case noise_component::motion:
        unit.motion_mv = a;
        break;
    }
  }
  record_noise r = noise_at_amplitudes(unit, clean, rate_hz);

  // Decibels to a power ratio: at 20 dB a signal power of 0.04 gives a target of 0.0004.
  const double target = signal_power(clean) / std::pow(10.0, *s.snr_db / 10.0);
  // Components silent in this record (no motion transient yet in a short
  // one) give their share to the others.
  double live_weights = 0.0;
  std::vector<double> power(r.noise.parts.size());
  for (std::size_t i = 0; i < r.noise.parts.size(); ++i) {
    power[i] = mean_square(r.noise.parts[i]);
    if (power[i] > 0.0) live_weights += s.mix[index_of(r.noise.components[i])];
  }
  // Both values would lead to a division by zero: live_weights divides the shares, and a zero
  // target, as from a flat record, would scale all parts to 0 and make the common factor 0/0.
  if (live_weights == 0.0 || target == 0.0)
    throw noise_error("no component of the noise mix is heard in a record this short");
  std::vector<double> scale(r.noise.parts.size(), 0.0);
  for (std::size_t i = 0; i < r.noise.parts.size(); ++i) {
    if (power[i] == 0.0) continue;
    const double share = s.mix[index_of(r.noise.components[i])] / live_weights;
    // Power grows with the square of the amplitude, hence the root. With mix 1,0,1,1 and motion
    // silent, wander's share is 1/2; at target 0.0004 and measured power 0.5 its scale is
    // sqrt(0.0002 / 0.5) = 0.02.
    scale[i] = std::sqrt(share * target / power[i]);
  }
  for (std::size_t i = 0; i < r.noise.parts.size(); ++i)
    for (double& v : r.noise.parts[i]) v *= scale[i];
  // The components are nearly, not exactly, uncorrelated: one common factor
  // makes the summed power the target.
  const double common = std::sqrt(target / noise_power(r.noise));
  for (std::size_t i = 0; i < r.noise.parts.size(); ++i) {
    for (double& v : r.noise.parts[i]) v *= common;
    // Replaces the unit amplitude with the whole factor applied, such as 0.02 * 0.98 = 0.0196 mV.
    // A silent component has scale 0 and so reports 0, not 1.
    r.amplitude_mv[index_of(r.noise.components[i])] = scale[i] * common;
  }
  return r;
}

}  // namespace

record_noise make_record_noise(const noise_settings& s, std::span<const double> clean,
                               double rate_hz) {
  return s.snr_db ? noise_at_snr(s, clean, rate_hz) : noise_at_amplitudes(s, clean, rate_hz);
}

}  // namespace dalvo

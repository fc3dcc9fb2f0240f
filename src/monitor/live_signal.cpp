// The live signal: the running source sample by sample, and the splice.
#include "monitor/live_signal.h"

#include <stdexcept>
#include <utility>

#include "signals/rhythm_record.h"

namespace dalvo::monitor {
namespace {

// The stream of these settings without the labelled noise, which the
// monitor adds itself.
std::unique_ptr<signal_stream> stream_without_noise(const synth_settings& s) {
  stream_settings settings = stream_settings_from(s);
  settings.noise = {};
  return std::make_unique<signal_stream>(settings);
}

// The labelled noise of these settings, with amplitudes in mV, as a stream
// of them would add it.
std::optional<noise_source> labelled_noise(const synth_settings& s) {
  if (!s.labelled_noise.any()) return std::nullopt;
  stream_settings settings = stream_settings_from(s);
  settings.noise = s.labelled_noise;
  return noise_source(signal_stream::noise_in_mv(settings), static_cast<double>(s.rate));
}

bool is_r(const fiducial& f) { return f.kind == wave::r; }

}  // namespace

prepared_source::prepared_source(const synth_settings& settings)
    : settings_(settings),
      stream_(stream_without_noise(settings)),
      noise_(labelled_noise(settings)) {
  // Run through the start-up beat to the first R after sample 0: from there
  // on the source is in its steady rhythm. Even at the slowest rate and
  // after an ectopic pause this is a few seconds.
  const std::int64_t limit = 60 * settings.rate;
  stream_block made;
  std::string rhythm = "N";
  while (stream_->samples_made() < limit) {
    const std::size_t fiducials_before = made.fiducials.size();
    const std::size_t changes_before = made.rhythm.size();
    stream_->next(1, made);
    for (std::size_t c = changes_before; c < made.rhythm.size(); ++c)
      rhythm = made.rhythm[c].rhythm;
    for (std::size_t f = fiducials_before; f < made.fiducials.size(); ++f) {
      const fiducial& r = made.fiducials[f];
      if (!is_r(r) || r.sample < 1) continue;
      r_sample_ = r.sample;
      rhythm_at_r_ = rhythm;
      left_.assign(made.samples.begin() + r.sample + 1, made.samples.end());
      return;
    }
  }
  throw std::logic_error("live signal: no R within a minute of the start");
}

prepared_source::~prepared_source() = default;

live_signal::live_signal(const synth_settings& settings)
    : rate_(static_cast<int>(settings.rate)),
      settings_(settings),
      stream_(stream_without_noise(settings)),
      noise_(labelled_noise(settings)) {}

live_signal::~live_signal() = default;

void live_signal::change(std::unique_ptr<prepared_source> source) {
  if (source->settings_.rate != rate_) {
    throw std::invalid_argument("live signal: a change cannot change the sampling rate");
  }
  pending_ = std::move(source);
}

void live_signal::next(std::size_t count, live_block& out) {
  out.start = made_;
  out.leads.assign(1, "ECG");
  out.samples.assign(1, {});
  out.samples[0].reserve(count);
  out.beats.clear();
  std::size_t noise_from = 0;
  while (out.samples[0].size() < count) step(out, noise_from);
  add_noise_from(out, noise_from);
  out.rhythm = rhythm_;
  out.hr = settings_.hr;
}

void live_signal::add_noise_from(live_block& out, std::size_t& noise_from) {
  std::vector<double>& samples = out.samples[0];
  if (noise_ && noise_from < samples.size()) {
    noise_->add_next(std::span<double>(samples.data() + noise_from, samples.size() - noise_from));
  }
  noise_from = samples.size();
}

void live_signal::step(live_block& out, std::size_t& noise_from) {
  std::vector<double>& samples = out.samples[0];
  if (!queued_.empty()) {
    samples.push_back(queued_.front());
    queued_.pop_front();
    ++made_;
    return;
  }
  scratch_.samples.clear();
  scratch_.fiducials.clear();
  scratch_.rhythm.clear();
  stream_->next(1, scratch_);
  const std::int64_t local = stream_->samples_made() - 1;
  for (const rhythm_change& c : scratch_.rhythm) rhythm_ = c.rhythm;
  bool keep_sample = true;
  bool splice_after = false;
  std::int64_t splice_r = 0;
  for (const fiducial& f : scratch_.fiducials) {
    if (!is_r(f)) continue;
    out.beats.push_back({f.sample + offset_, beat_letter(f.type)});
    if (pending_ && !splice_after && f.type == beat_type::normal) {
      splice_after = true;
      splice_r = f.sample + offset_;
      // Found one sample late: the sample just made follows the R in the
      // old source, and the new source's sample takes its place.
      keep_sample = f.sample == local;
    }
  }
  if (keep_sample) {
    samples.push_back(scratch_.samples[0]);
    ++made_;
  }
  if (splice_after) splice_at(splice_r, out, noise_from);
}

void live_signal::splice_at(std::int64_t r_output, live_block& out, std::size_t& noise_from) {
  add_noise_from(out, noise_from);
  prepared_source& next = *pending_;
  if (next.settings_.labelled_noise != settings_.labelled_noise) noise_ = std::move(next.noise_);
  stream_ = std::move(next.stream_);
  offset_ = r_output - next.r_sample_;
  rhythm_ = next.rhythm_at_r_;
  queued_.assign(next.left_.begin(), next.left_.end());
  settings_ = next.settings_;
  pending_.reset();
}

}  // namespace dalvo::monitor

// The live signal: the running source frame by frame, and the splice.
#include "monitor/live_signal.h"

#include <stdexcept>
#include <utility>

#include "signals/heart_stream.h"
#include "signals/rhythm_record.h"

namespace dalvo::monitor {

// One stream of frames (one value per lead), one frame at a time.
class frame_source {
 public:
  virtual ~frame_source() = default;
  virtual std::vector<std::string> lead_names() const = 0;
  // The next frame into `frame`; what it reveals appended to the others.
  virtual void next_frame(std::vector<double>& frame, std::vector<fiducial>& found,
                          std::vector<rhythm_change>& changes) = 0;
  virtual std::int64_t samples_made() const = 0;
};

namespace {

// The classic model's one lead, without the labelled noise (the live
// signal adds it, so that it runs on across changes).
class classic_source final : public frame_source {
 public:
  explicit classic_source(const synth_settings& s) : stream_(without_noise(s)) {}
  std::vector<std::string> lead_names() const override { return {"ECG"}; }
  void next_frame(std::vector<double>& frame, std::vector<fiducial>& found,
                  std::vector<rhythm_change>& changes) override {
    block_.samples.clear();
    block_.fiducials.clear();
    block_.rhythm.clear();
    stream_.next(1, block_);
    frame.assign(1, block_.samples[0]);
    found.insert(found.end(), block_.fiducials.begin(), block_.fiducials.end());
    changes.insert(changes.end(), block_.rhythm.begin(), block_.rhythm.end());
  }
  std::int64_t samples_made() const override { return stream_.samples_made(); }

 private:
  static stream_settings without_noise(const synth_settings& s) {
    stream_settings settings = stream_settings_from(s);
    settings.noise = {};
    return settings;
  }
  signal_stream stream_;
  stream_block block_;
};

// The heart's leads, with its noise per electrode.
class heart_source final : public frame_source {
 public:
  explicit heart_source(const synth_settings& s) : stream_(heart_stream_settings_from(s)) {}
  std::vector<std::string> lead_names() const override { return stream_.lead_names(); }
  void next_frame(std::vector<double>& frame, std::vector<fiducial>& found,
                  std::vector<rhythm_change>& changes) override {
    block_.frames.clear();
    block_.fiducials.clear();
    block_.rhythm.clear();
    stream_.next(1, block_);
    frame.assign(block_.frames.begin(), block_.frames.end());
    found.insert(found.end(), block_.fiducials.begin(), block_.fiducials.end());
    changes.insert(changes.end(), block_.rhythm.begin(), block_.rhythm.end());
  }
  std::int64_t samples_made() const override { return stream_.samples_made(); }

 private:
  heart_stream stream_;
  heart_block block_;
};

std::unique_ptr<frame_source> make_source(const synth_settings& s) {
  if (s.heart.in_use()) return std::make_unique<heart_source>(s);
  return std::make_unique<classic_source>(s);
}

// The classic model's labelled noise, with amplitudes in mV, as a stream of
// these settings would add it; none for the heart, whose stream adds its own.
std::optional<noise_source> labelled_noise(const synth_settings& s) {
  if (s.heart.in_use() || !s.labelled_noise.any()) return std::nullopt;
  stream_settings settings = stream_settings_from(s);
  settings.noise = s.labelled_noise;
  return noise_source(signal_stream::noise_in_mv(settings), static_cast<double>(s.rate));
}

bool is_r(const fiducial& f) { return f.kind == wave::r; }

}  // namespace

prepared_source::prepared_source(const synth_settings& settings)
    : settings_(settings), source_(make_source(settings)), noise_(labelled_noise(settings)) {
  // Run to the first R after sample 0: from there on the source is in its
  // steady rhythm. Even at the slowest rate and after an ectopic pause this
  // is a few seconds.
  const std::int64_t limit = 60 * settings.rate;
  std::deque<std::pair<std::int64_t, std::vector<double>>> recent;  // (local sample, frame)
  std::vector<double> frame;
  std::vector<fiducial> found;
  std::vector<rhythm_change> changes;
  std::string rhythm = "N";
  while (source_->samples_made() < limit) {
    found.clear();
    changes.clear();
    source_->next_frame(frame, found, changes);
    recent.emplace_back(source_->samples_made() - 1, frame);
    while (recent.size() > 16) recent.pop_front();
    for (const rhythm_change& c : changes) rhythm = c.rhythm;
    for (const fiducial& r : found) {
      if (!is_r(r) || r.sample < 1) continue;
      r_sample_ = r.sample;
      rhythm_at_r_ = rhythm;
      for (auto& [sample, values] : recent) {
        if (sample > r.sample) left_.push_back(std::move(values));
      }
      return;
    }
  }
  throw std::logic_error("live signal: no R within a minute of the start");
}

prepared_source::~prepared_source() = default;

live_signal::live_signal(const synth_settings& settings)
    : rate_(static_cast<int>(settings.rate)),
      settings_(settings),
      source_(make_source(settings)),
      noise_(labelled_noise(settings)) {}

live_signal::~live_signal() = default;

void live_signal::change(std::unique_ptr<prepared_source> source) {
  if (source->settings_.rate != rate_) {
    throw std::invalid_argument("live signal: a change cannot change the sampling rate");
  }
  pending_ = std::move(source);
  r_peaks_waited_ = 0;
}

void live_signal::next(std::size_t count, live_block& out) {
  out.start = made_;
  out.leads = source_->lead_names();
  out.samples.assign(out.leads.size(), {});
  for (auto& lead : out.samples) lead.reserve(count);
  out.beats.clear();
  std::size_t noise_from = 0;
  // A splice to other leads ends the block: a block has one set of leads.
  while (out.samples[0].size() < count && out.samples.size() == source_->lead_names().size()) {
    step(out, noise_from);
  }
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
  const auto put = [&](const std::vector<double>& frame) {
    for (std::size_t lead = 0; lead < out.samples.size(); ++lead) {
      out.samples[lead].push_back(frame[lead]);
    }
    ++made_;
  };
  if (!queued_.empty()) {
    put(queued_.front());
    queued_.pop_front();
    return;
  }
  found_.clear();
  changes_.clear();
  source_->next_frame(frame_, found_, changes_);
  const std::int64_t local = source_->samples_made() - 1;
  put(frame_);
  for (const rhythm_change& c : changes_) rhythm_ = c.rhythm;
  bool splice = false;
  std::int64_t splice_r = 0, late = 0;
  for (const fiducial& f : found_) {
    if (!is_r(f)) continue;
    out.beats.push_back({f.sample + offset_, beat_letter(f.type)});
    if (pending_ && !splice && joins_at(f)) {
      splice = true;
      splice_r = f.sample + offset_;
      late = local - f.sample;
    }
  }
  if (splice) splice_at(splice_r, late, out, noise_from);
}

bool live_signal::joins_at(const fiducial& r) {
  // A rhythm without sinus beats (a run of ventricular beats) joins at its
  // second R: a change never waits on a beat that does not come. A sinus
  // beat conducted with a bundle-branch block is a sinus beat all the same.
  if (is_sinus_beat(r.type) || r_peaks_waited_ >= 1) return true;
  ++r_peaks_waited_;
  return false;
}

void live_signal::splice_at(std::int64_t r_output, std::int64_t late, live_block& out,
                            std::size_t& noise_from) {
  add_noise_from(out, noise_from);
  prepared_source& next = *pending_;
  if (next.settings_.labelled_noise != settings_.labelled_noise ||
      next.settings_.heart.in_use() != settings_.heart.in_use()) {
    noise_ = std::move(next.noise_);
  }
  source_ = std::move(next.source_);
  offset_ = r_output - next.r_sample_;
  rhythm_ = next.rhythm_at_r_;
  // The old source found its R `late` frames after it; the new one goes on
  // from as far after its own.
  queued_ = std::move(next.left_);
  for (std::int64_t skip = 0; skip < late; ++skip) {
    if (!queued_.empty()) {
      queued_.pop_front();
    } else {
      found_.clear();
      changes_.clear();
      source_->next_frame(frame_, found_, changes_);
    }
  }
  settings_ = next.settings_;
  pending_.reset();
}

}  // namespace dalvo::monitor

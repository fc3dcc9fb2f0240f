// One run of the engine per try, its fiducials found as it integrates, and
// the cut to the record's length.
#include "signals/synthesize_record.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "signals/fiducial_tracker.h"
#include "signals/heart_stream.h"
#include "signals/rhythm_record.h"
#include "synthesis/waveform_model.h"

namespace dalvo {
namespace {

// One whole run and, when asked, its fiducials; `beat_starts[b]` is the
// sample where beat b starts (beat 0 at sample 0), and `r_rr[j]` the RR
// interval in force at the j-th R fiducial.
struct whole_run {
  ecg_signal signal;
  std::vector<fiducial> fiducials;
  // Both this and r_rr stay empty when the run is made without a truth_finder, so a length given
  // in beats cannot be read from such a run.
  std::vector<std::uint64_t> beat_starts;
  // Runs parallel to the R entries of `fiducials`, in the same order; model_rr_rows pairs the two
  // by counting R waves.
  std::vector<double> r_rr;
};

// Finds the fiducials while the engine integrates, keeping only what the
// record needs of each sample.
class truth_finder final : public sample_observer {
 public:
  // Keeps a reference to `run` and writes into it during the integration, so the run must outlive
  // the finder.
  truth_finder(const beat_events& events, whole_run& run) : tracker_(events), run_(run) {
    run_.beat_starts.push_back(0);
  }

  void take_sample(double x, double y, double rr) override {
    // The tracker appends to the fiducial list, so the size before the call marks where this
    // step's new entries begin.
    const std::size_t first = run_.fiducials.size();
    if (tracker_.add_point(x, y, run_.fiducials)) note_what_the_step_completed(first, rr);
    // Updated only after the fiducials are noted, so that during the note last_rr_ still holds the
    // previous sample's interval.
    last_rr_ = rr;
  }

 private:
  // Gives each new R its RR interval and records the start of a new beat. `first` is the index of
  // the first fiducial this step added.
  void note_what_the_step_completed(std::size_t first, double rr) {
    // The index of the sample just added, since the tracker's count already includes it.
    const std::int64_t k = tracker_.samples() - 1;
    for (std::size_t i = first; i < run_.fiducials.size(); ++i) {
      const fiducial& f = run_.fiducials[i];
      // A step can complete an R at an earlier sample than the current one. That R takes the
      // interval in force before this sample, which matters when the interval changes between the
      // two.
      if (f.kind == wave::r) run_.r_rr.push_back(f.sample == k ? rr : last_rr_);
    }
    // Entry b is written once, when the tracker's beat first exceeds the last one recorded: with
    // only beat 0 stored the size is 1, and beat 1 gives 2 > 1, so k becomes its start. At most
    // one entry is added per call.
    if (tracker_.beat() + 1 > static_cast<std::int64_t>(run_.beat_starts.size())) {
      run_.beat_starts.push_back(static_cast<std::uint64_t>(k));
    }
  }

  fiducial_tracker tracker_;
  whole_run& run_;
  double last_rr_ = 0.0;
};

// Integrates once with the given parameters. The observer is attached only when asked for; without
// it the signal alone is filled.
whole_run run_engine(const ecg_params& params, bool with_truth) {
  ecg_gen g;
  g.params = params;
  whole_run out;
  if (!with_truth) {
    out.signal = generate_signal(g);
    return out;
  }
  beat_events events;
  const std::array<double, 6> angle = event_angles(params.hrmean);
  // The first of the six angles is not a wave's, so wave i takes entry i + 1.
  for (int i = 0; i < wave_count; ++i) events.angle[i] = angle[i + 1];
  truth_finder finder(events, out);
  out.signal = generate_signal(g, finder);
  return out;
}

// The samples the record holds out of this run, or nothing when the run is
// too short for the length asked for.
std::optional<std::uint64_t> record_length(const synth_settings& s, const whole_run& run) {
  if (s.beats) {
    // Beats 0 to N stay and the cut falls where beat N + 1 starts. For beats = 3 the length is
    // beat_starts[4], so the run must have reached at least five beat starts; a run that ends
    // inside the last wanted beat counts as too short.
    const auto next_beat = static_cast<std::size_t>(*s.beats) + 1;
    if (run.beat_starts.size() <= next_beat) return std::nullopt;
    return run.beat_starts[next_beat];
  }
  if (s.duration) {
    // A duration of 2.5 s at 256 samples per second gives 640 samples. A run of exactly that many
    // is long enough.
    const auto n =
        static_cast<std::uint64_t>(std::round(*s.duration * static_cast<double>(s.rate)));
    if (n > run.signal.nsamples) return std::nullopt;
    return n;
  }
  return run.signal.nsamples;
}

// Builds one row per R fiducial: its beat, sample, time in seconds and RR interval. A run without
// fiducials gives no rows.
std::vector<rr_row> model_rr_rows(const whole_run& run, double rate) {
  std::vector<rr_row> rows;
  std::size_t r_seen = 0;
  for (const fiducial& f : run.fiducials) {
    if (f.kind != wave::r) continue;
    // r_seen advances on R waves only, which keeps it in step with r_rr while the loop index also
    // passes the other waves.
    rows.push_back({f.beat, f.sample, static_cast<double>(f.sample) / rate, run.r_rr[r_seen++]});
  }
  return rows;
}

// The labelled noise goes onto the record once its length is known: with
// amplitudes its first N samples are those of any longer record, and an SNR
// is met on the very samples the record holds.
void add_labelled_noise(const synth_settings& settings, synth_record& record) {
  if (!settings.labelled_noise.any()) return;
  const std::span<double> samples = record.frames.values();
  // The clean copy is taken before anything is added, because the noise is made from it and
  // add_noise then changes the record's own samples in place.
  record.clean.assign(samples.begin(), samples.end());
  try {
    record.noise = make_record_noise(settings.labelled_noise, record.clean, record.rate);
  } catch (const noise_error& e) {
    // Rethrown as the type that a failed check_settings gives, so callers have one exception to
    // catch for unusable settings.
    throw std::invalid_argument(e.what());
  }
  add_noise(record.noise.noise, samples);
}

// The description of a record that the rhythm model makes only because the
// steady engine's series cannot reach its length.
constexpr std::string_view long_record_note = " model=rhythm";

// A cheap estimate made before any integration, to avoid doubling the series up to its limit in
// vain. With neither length set the need is 0 and the answer is yes.
bool engine_may_reach(const synth_settings& s) {
  // A series of 2^22 samples spans about that many, whatever the span asked for.
  const double rate = static_cast<double>(s.rate);
  // One beat more than asked for is counted, as record_length needs the start of the following
  // beat. At hr 60 and rate 256, 100 beats need 101 x 1 s x 256 = 25856 samples; a duration of
  // 16384 s needs exactly 2^22 and still passes.
  const double needed = s.beats      ? (static_cast<double>(*s.beats) + 1.0) * (60.0 / s.hr) * rate
                        : s.duration ? std::round(*s.duration * rate)
                                     : 0.0;
  return needed <= static_cast<double>(max_series_length);
}

// The rhythm model's record, whole, its frames filled block by block.
synth_record rhythm_model_record(const synth_settings& settings, std::string description) {
  // Noise is left out here because the callers add it to the finished samples with
  // add_labelled_noise; making it in the maker too would add it twice.
  rhythm_record_maker maker(settings, rhythm_record_maker::noise::left_out);
  synth_record out;
  out.rate = static_cast<double>(settings.rate);
  out.series_beats = settings.series_beats;
  if (const auto n = rhythm_record_length(settings)) out.frames.reserve(*n);
  stream_block block;
  while (maker.next(block, out.rr)) {
    out.frames.append(block.samples);
    // Only the samples are cleared between rounds. The fiducials and rhythm changes gather in the
    // block, and the RR rows in out.rr, until the loop ends and they are moved out whole.
    block.samples.clear();
  }
  out.fiducials = std::move(block.fiducials);
  out.rhythm = std::move(block.rhythm);
  out.description = std::move(description);
  out.start = settings.start;
  return out;
}

// The heart's record; its frames move into the record as they are.
synth_record heart_model_record(const synth_settings& settings) {
  heart_record made = make_heart_record(settings);
  synth_record out;
  out.leads = std::move(made.leads);
  out.rate = static_cast<double>(settings.rate);
  out.series_beats = settings.series_beats;
  out.frames.append(made.frames);
  out.fiducials = std::move(made.fiducials);
  out.rr = std::move(made.rr);
  out.rhythm = std::move(made.rhythm);
  out.description = describe_settings(settings);
  return out;
}

// The steady engine's record, or nothing when its series cannot reach the
// length asked for.
std::optional<synth_record> engine_record(const synth_settings& settings, ground_truth truth) {
  // An empty result is no error: the callers then fall back to the rhythm model.
  if (!engine_may_reach(settings)) return std::nullopt;
  // A length in beats is read from beat_starts, which exist only when the truth is computed, so it
  // is computed for `beats` even if the caller did not ask.
  const bool with_truth = truth == ground_truth::compute || settings.beats.has_value();
  synth_settings whole = settings;
  // Each try is a complete new run with twice the series, for example 256, 512, then 1024 beats,
  // until the run holds the length or the series would pass max_series_length. Only `whole`
  // changes; the length is judged by the caller's settings.
  for (;;) {
    whole_run run = run_engine(engine_params(whole), with_truth);
    if (const auto length = record_length(settings, run)) {
      synth_record out;
      out.rate = static_cast<double>(settings.rate);
      out.series_beats = whole.series_beats;
      // The rows are built from the run's fiducials, so this has to come before those are moved
      // out.
      out.rr = model_rr_rows(run, out.rate);
      out.fiducials = std::move(run.fiducials);
      out.frames = frame_buffer(std::move(run.signal));
      // Describes `whole` rather than `settings`, so the text names the series_beats that made
      // this record, such as 512 when 256 was too short.
      out.description = describe_settings(whole);
      out.start = settings.start;
      // Comes last, as it trims the frames, fiducials and RR rows together and so needs them all
      // in place.
      out.keep_first(*length);
      return out;
    }
    whole.series_beats *= 2;
    if (!series_fits(engine_params(whole))) return std::nullopt;
  }
}

template <class T, class Sample>
void erase_from(std::vector<T>& items, std::uint64_t count, Sample sample_of) {
  // Keeps the items whose sample is below `count`: with a count of 640, one at sample 639 stays
  // and one at 640 goes.
  std::erase_if(
      items, [&](const T& item) { return static_cast<std::uint64_t>(sample_of(item)) >= count; });
}

}  // namespace

record_view synth_record::view() const {
  record_view v;
  v.samples = samples();
  v.rate = rate;
  v.fiducials = fiducials;
  v.rhythm = rhythm;
  v.description = description;
  v.leads = leads;
  v.start = start;
  return v;
}

// Shortens the record to `count` frames, a frame being one sample of every lead. A count at or
// beyond the length changes nothing, so this cannot lengthen a record.
void synth_record::keep_first(std::uint64_t count) {
  if (count >= length()) return;
  frames.keep_first(static_cast<std::size_t>(count) * lead_count());
  erase_from(fiducials, count, [](const fiducial& f) { return f.sample; });
  erase_from(rr, count, [](const rr_row& r) { return r.r_sample; });
  erase_from(rhythm, count, [](const rhythm_change& c) { return c.sample; });
  // These vectors are empty until labelled noise is added, and the size tests keep resize from
  // filling them with zeros.
  if (clean.size() > count) clean.resize(static_cast<std::size_t>(count));
  for (std::vector<double>& part : noise.noise.parts) {
    if (part.size() > count) part.resize(static_cast<std::size_t>(count));
  }
}

namespace {

// The note is added only when the settings alone would not have chosen the rhythm model, so the
// description tells the two cases apart.
std::string rhythm_model_description(const synth_settings& settings) {
  std::string description = describe_settings(settings);
  if (!uses_rhythm_model(settings)) description += long_record_note;
  return description;
}

// The whole record, the settings already checked.
synth_record whole_record(const synth_settings& settings, ground_truth truth) {
  std::optional<synth_record> out;
  if (!uses_rhythm_model(settings)) out = engine_record(settings, truth);
  // Reached both when the settings ask for the rhythm model and when the steady engine gave
  // nothing.
  if (!out) out = rhythm_model_record(settings, rhythm_model_description(settings));
  // The noise comes after the cut.
  add_labelled_noise(settings, *out);
  // The move is needed because `*out` is a reference into the optional, which a plain return would
  // copy.
  return std::move(*out);
}

// Searches from the back, so it relies on the fiducials being in time order. Returns 0 when there
// is no R.
std::int64_t last_r_beat_of(std::span<const fiducial> fiducials) {
  for (auto f = fiducials.rbegin(); f != fiducials.rend(); ++f) {
    if (f->kind == wave::r) return f->beat;
  }
  return 0;
}

// A record held whole goes to the sink in blocks of this many frames.
constexpr std::size_t frames_per_block = 1 << 16;

// Calls the sink in a fixed order: begin, then for each block its RR rows and its frames with
// their events, then finish. A record of no frames gets begin and finish only.
record_outline hand_over(synth_record& record, bool ground_truth_known, record_sink& sink) {
  record_header header;
  header.rate = record.rate;
  header.leads = record.leads;
  header.description = record.description;
  header.start = record.start;
  header.length = record.length();
  header.ground_truth = ground_truth_known;
  sink.begin(header);
  const std::span<const double> frames = record.samples();
  const std::size_t width = record.lead_count();
  std::span<const fiducial> fiducials = record.fiducials;
  std::span<const rhythm_change> rhythm = record.rhythm;
  std::span<const rr_row> rr = record.rr;
  const std::uint64_t length = record.length();
  for (std::uint64_t from = 0; from < length; from += frames_per_block) {
    // The last block is usually short: 150000 frames go out as 65536, 65536 and 18928.
    const std::uint64_t to = std::min<std::uint64_t>(length, from + frames_per_block);
    const auto before = [&](auto sample) { return static_cast<std::uint64_t>(sample) < to; };
    // The search stops at the first event at or past `to`, so each list must be sorted by sample;
    // an early event behind a late one would go out in a later block.
    const auto f_end = std::find_if_not(fiducials.begin(), fiducials.end(),
                                        [&](const fiducial& f) { return before(f.sample); });
    const auto r_end = std::find_if_not(rhythm.begin(), rhythm.end(),
                                        [&](const rhythm_change& c) { return before(c.sample); });
    const auto rr_end = std::find_if_not(rr.begin(), rr.end(),
                                         [&](const rr_row& row) { return before(row.r_sample); });
    record_block block;
    // Offsets are in frames, so both are multiplied by the number of leads to index the
    // interleaved values.
    block.frames = frames.subspan(static_cast<std::size_t>(from) * width,
                                  static_cast<std::size_t>(to - from) * width);
    block.fiducials = fiducials.first(static_cast<std::size_t>(f_end - fiducials.begin()));
    block.rhythm = rhythm.first(static_cast<std::size_t>(r_end - rhythm.begin()));
    const std::span<const rr_row> rows = rr.first(static_cast<std::size_t>(rr_end - rr.begin()));
    if (!rows.empty()) sink.put_rr(rows);
    sink.put(block);
    // Each span drops what was just sent, so the next block's search starts at the first unsent
    // event and nothing is sent twice.
    fiducials = fiducials.subspan(block.fiducials.size());
    rhythm = rhythm.subspan(block.rhythm.size());
    rr = rr.subspan(rows.size());
  }
  sink.finish();
  record_outline outline;
  outline.length = length;
  outline.rate = record.rate;
  // Reads the record's own list, since the local span of fiducials has been used up by the loop.
  outline.last_r_beat = last_r_beat_of(record.fiducials);
  outline.description = record.description;
  return outline;
}

// Whether the rhythm model's record may be held whole to meet an SNR on
// all of it: when it lies within what the steady engine could hold.
bool snr_record_fits(const synth_settings& settings) {
  // Only an SNR needs the whole record first, because its noise level depends on all the samples;
  // noise given by amplitude can be made in the stream.
  if (!settings.labelled_noise.snr_db) return false;
  const std::optional<std::uint64_t> n = rhythm_record_length(settings);
  if (n) return *n <= static_cast<std::uint64_t>(max_series_length);
  // When the length is not known beforehand, the estimate from beats or duration decides instead.
  return engine_may_reach(settings);
}

// Builds the maker inside a try so that its noise errors reach the caller as invalid_argument.
// Here the maker adds the noise itself, as the samples are gone once sent.
rhythm_record_maker streaming_maker(const synth_settings& settings) {
  try {
    return rhythm_record_maker(settings, rhythm_record_maker::noise::in_stream);
  } catch (const noise_error& e) {
    throw std::invalid_argument(e.what());
  }
}

// Makes and sends the record block by block, so memory use for samples follows the block size and
// not the record's length.
record_outline stream_rhythm_record(const synth_settings& settings, record_sink& sink) {
  rhythm_record_maker maker = streaming_maker(settings);
  record_header header;
  header.rate = static_cast<double>(settings.rate);
  header.description = rhythm_model_description(settings);
  header.start = settings.start;
  // Set only when the length is known before the run; the outline's length is taken from the maker
  // at the end in either case.
  if (const auto n = rhythm_record_length(settings)) header.length = *n;
  header.ground_truth = true;
  sink.begin(header);
  record_outline outline;
  outline.rate = header.rate;
  outline.description = header.description;
  stream_block block;
  std::vector<rr_row> rr;
  while (maker.next(block, rr)) {
    // A round that yields nothing to put is skipped without clearing rr, so rows already there
    // wait for the next block.
    if (block.samples.empty() && block.fiducials.empty() && block.rhythm.empty()) continue;
    if (!rr.empty()) sink.put_rr(rr);
    sink.put({block.samples, block.fiducials, block.rhythm});
    // A block without an R gives 0, so the maximum keeps the earlier answer: after beat 12, such a
    // block leaves 12.
    outline.last_r_beat = std::max(outline.last_r_beat, last_r_beat_of(block.fiducials));
    // Everything sent is cleared before the next round, otherwise the sink would get it again.
    block.samples.clear();
    block.fiducials.clear();
    block.rhythm.clear();
    rr.clear();
  }
  sink.finish();
  outline.length = maker.samples_made();
  return outline;
}

// For example, 640 samples at 256 per second read as "2.5 s".
std::string seconds_text(std::uint64_t length, double rate) {
  return shortest_number_text(static_cast<double>(length) / rate) + " s";
}

}  // namespace

// Throws std::invalid_argument with the first broken rule. The heart model is chosen before the
// other two, and `truth` has no effect on it.
synth_record synthesize_record(const synth_settings& settings, ground_truth truth) {
  if (auto why = check_settings(settings)) throw std::invalid_argument(*why);
  if (settings.heart.in_use()) return heart_model_record(settings);
  return whole_record(settings, truth);
}

// Chooses the model as synthesize_record does, but gives the result to the sink and returns only
// an outline. Settings are checked before the sink is touched, so a broken rule throws without a
// begin.
record_outline synthesize_record_into(const synth_settings& settings, ground_truth truth,
                                      record_sink& sink) {
  if (auto why = check_settings(settings)) throw std::invalid_argument(*why);
  if (settings.heart.in_use()) {
    synth_record record = heart_model_record(settings);
    return hand_over(record, true, sink);
  }
  if (!uses_rhythm_model(settings)) {
    if (std::optional<synth_record> record = engine_record(settings, truth)) {
      add_labelled_noise(settings, *record);
      // Matches the condition in engine_record under which fiducials were computed, so the header
      // does not claim a truth that was never looked for.
      const bool known = truth == ground_truth::compute || settings.beats.has_value();
      return hand_over(*record, known, sink);
    }
  }
  // Reached for rhythm settings and for records too long for the steady engine. An SNR record that
  // fits is built whole first; the rest is streamed.
  if (snr_record_fits(settings)) {
    synth_record record = rhythm_model_record(settings, rhythm_model_description(settings));
    add_labelled_noise(settings, record);
    return hand_over(record, true, sink);
  }
  return stream_rhythm_record(settings, sink);
}

// Returns one line of text for each setting that falls outside a record of this length, in the
// order schedule points, PVC beats, PAC beats, episodes. An empty list means all of them lie
// within it.
std::vector<std::string> settings_outside_record(const synth_settings& settings,
                                                 std::uint64_t length, std::int64_t last_r_beat) {
  std::vector<std::string> lines;
  const double rate = static_cast<double>(settings.rate);
  const double end_s = static_cast<double>(length) / rate;
  const std::string end = "the end of the record (" + seconds_text(length, rate) + ")";
  for (const rate_point& p : settings.rhythm.hr_schedule) {
    // A point exactly at the end is not reported, whereas an episode starting there is, since it
    // would have no samples.
    if (p.time_s > end_s) {
      lines.push_back("hr_schedule point " + shortest_number_text(p.time_s) + ":" +
                      shortest_number_text(p.bpm) + " lies after " + end);
    }
  }
  const auto beats_after_the_last = [&](const char* name, const std::vector<std::int64_t>& beats) {
    for (const std::int64_t b : beats) {
      if (b > last_r_beat) {
        lines.push_back(std::string(name) + " beat " + std::to_string(b) +
                        " lies after the record's last beat (" + std::to_string(last_r_beat) + ")");
      }
    }
  };
  beats_after_the_last("pvc_at", settings.rhythm.pvc_beats);
  beats_after_the_last("pac_at", settings.rhythm.pac_beats);
  // Episodes follow one another from time 0, so each start is the sum of the lengths before it.
  // With 4, 6 and 5 s the starts are 0, 4 and 10 s, and a 10 s record reports only the third. One
  // that starts inside the record but runs past its end is not reported.
  double start_s = 0.0;
  for (const rhythm_episode& e : settings.rhythm.episodes) {
    if (start_s >= end_s) {
      lines.push_back(std::string("rhythm episode ") + std::string(rhythm_of(e.kind).name) + ":" +
                      shortest_number_text(e.seconds) + " at " + shortest_number_text(start_s) +
                      " s starts at or after " + end);
    }
    start_s += e.seconds;
  }
  return lines;
}

std::vector<std::string> settings_outside_record(const synth_settings& settings,
                                                 const synth_record& record) {
  return settings_outside_record(settings, record.length(), last_r_beat_of(record.fiducials));
}

}  // namespace dalvo

// Cutting a record out of the start of a stream.
#include "signals/rhythm_record.h"

#include <cmath>

namespace dalvo {

// Maps synthesis settings onto a signal stream and cuts a finite record from that stream's start.
// make_rhythm_record fills one block, in a single call when the length is known or chunk by chunk
// until the closing beat appears, and adds an RR row for each R fiducial on the way. Marks and
// rows are then trimmed to the samples kept.
stream_settings stream_settings_from(const synth_settings& s) {
  stream_settings out;
  out.base.hrmean = s.hr;
  out.base.hrstd = s.hrstd;
  out.base.bands.flo = s.lf;
  out.base.bands.fhi = s.hf;
  out.base.bands.lfhfratio = s.ratio;
  out.base.seed = static_cast<std::uint64_t>(s.seed);
  out.rhythm = s.rhythm;
  out.fhi = s.hf;
  out.rate = static_cast<int>(s.rate);
  out.internal_rate = static_cast<int>(s.rate);
  out.uniform_noise_mv = s.noise;
  return out;
}

rhythm_record make_rhythm_record(const synth_settings& s) {
  std::optional<double> duration = s.duration;
  const std::int64_t beats = s.beats.value_or(s.series_beats);
  const stream_settings settings = stream_settings_from(s);
  signal_stream stream(settings);
  stream_block block;
  rhythm_record out;
  const auto rr_rows_of = [&](const stream_block& b, std::size_t from) {
    for (std::size_t i = from; i < b.fiducials.size(); ++i) {
      const fiducial& f = b.fiducials[i];
      if (f.kind != wave::r) continue;
      out.rr.push_back({f.beat, f.sample, static_cast<double>(f.sample) / settings.rate,
                        stream.interval_of(f.beat)});
    }
  };
  // Episodes set the length only when neither duration nor beats is given: sinus:60,af:30 makes 90
  // s.
  if (!duration && !s.beats && !s.rhythm.episodes.empty()) duration = s.rhythm.episodes_total();
  if (duration) {
    const auto n = static_cast<std::size_t>(std::llround(*duration * settings.rate));
    stream.next(n, block);
    rr_rows_of(block, 0);
  } else {
    // Beat by beat until beat beats + 1 starts: its first fiducial (its P, or
    // its Q) tells; the samples from the start of that beat are dropped.
    const std::size_t chunk = static_cast<std::size_t>(settings.rate);
    std::int64_t end = -1;
    while (end < 0) {
      // The block grows from call to call, so rows start at this chunk's first new fiducial;
      // starting at 0 would list earlier R peaks again.
      const std::size_t from = block.fiducials.size();
      stream.next(chunk, block);
      rr_rows_of(block, from);
      end = stream.first_sample_of_beat(beats + 1);
    }
    // end is the index of the next beat's first sample, so samples 0 to end - 1 stay.
    block.samples.resize(static_cast<std::size_t>(end));
  }
  const auto n = static_cast<std::int64_t>(block.samples.size());
  // Index n is already outside the record, hence >=; the last chunk may have brought marks from
  // beyond the cut.
  std::erase_if(block.fiducials, [&](const fiducial& f) { return f.sample >= n; });
  std::erase_if(block.rhythm, [&](const rhythm_change& c) { return c.sample >= n; });
  std::erase_if(out.rr, [&](const rr_row& r) { return r.r_sample >= n; });
  out.samples = std::move(block.samples);
  out.fiducials = std::move(block.fiducials);
  out.rhythm = std::move(block.rhythm);
  return out;
}

}  // namespace dalvo

// Cutting a record out of the start of a stream, one block at a time.
#include "signals/rhythm_record.h"

#include <algorithm>
#include <cmath>

namespace dalvo {
namespace {

stream_settings stream_settings_with(const synth_settings& s,
                                     rhythm_record_maker::noise labelled_noise) {
  stream_settings out = stream_settings_from(s);
  if (labelled_noise == rhythm_record_maker::noise::in_stream) out.noise = s.labelled_noise;
  return out;
}

template <class T, class Sample>
void erase_from(std::vector<T>& items, std::int64_t end, Sample sample_of) {
  std::erase_if(items, [&](const T& item) { return sample_of(item) >= end; });
}

}  // namespace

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

std::optional<std::uint64_t> rhythm_record_length(const synth_settings& s) {
  std::optional<double> duration = s.duration;
  if (!duration && !s.beats) {
    double end = s.rhythm.episodes_total();
    if (!s.rhythm.hr_schedule.empty()) end = std::max(end, s.rhythm.hr_schedule.back().time_s);
    if (end > 0.0) duration = end;
  }
  if (!duration) return std::nullopt;
  return static_cast<std::uint64_t>(std::llround(*duration * static_cast<double>(s.rate)));
}

rhythm_record_maker::rhythm_record_maker(const synth_settings& s, noise labelled_noise)
    : length_(rhythm_record_length(s)),
      beats_(s.beats.value_or(s.series_beats)),
      stream_(stream_settings_with(s, labelled_noise)),
      // A second at a time: where a record of beats ends is found within
      // the block that reaches it.
      chunk_(static_cast<std::size_t>(s.rate)) {}

bool rhythm_record_maker::next(stream_block& out, std::vector<rr_row>& rr) {
  if (done_) return false;
  if (length_) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_, *length_ - made_));
    stream_.next(count, out, rr);
    made_ += count;
    done_ = made_ == *length_;
    return count > 0 || !done_;
  }
  const std::size_t first = out.samples.size();
  stream_.next(chunk_, out, rr);
  made_ += chunk_;
  // Beat by beat until beat beats + 1 starts: its first fiducial (its P, or
  // its Q) tells; the samples from the start of that beat are dropped.
  const std::int64_t end = stream_.first_sample_of_beat(beats_ + 1);
  if (end < 0) return true;
  done_ = true;
  const auto keep = static_cast<std::uint64_t>(end) - (made_ - chunk_);
  out.samples.resize(first + static_cast<std::size_t>(keep));
  made_ = static_cast<std::uint64_t>(end);
  erase_from(out.fiducials, end, [](const fiducial& f) { return f.sample; });
  erase_from(out.rhythm, end, [](const rhythm_change& c) { return c.sample; });
  erase_from(rr, end, [](const rr_row& r) { return r.r_sample; });
  return true;
}

rhythm_record make_rhythm_record(const synth_settings& s) {
  rhythm_record_maker maker(s, rhythm_record_maker::noise::left_out);
  stream_block block;
  rhythm_record out;
  while (maker.next(block, out.rr)) {
  }
  out.samples = std::move(block.samples);
  out.fiducials = std::move(block.fiducials);
  out.rhythm = std::move(block.rhythm);
  return out;
}

}  // namespace dalvo

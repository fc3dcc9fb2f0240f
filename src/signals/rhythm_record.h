// rhythm_record: a record from the rhythm model, for the settings that ask
// for it (any rhythm setting, or a length the steady engine's series cannot
// reach), made block by block or whole, and the stream settings a synthesis
// settings record stands for.
//
// A record is the stream's first samples, so a record and a stream of the
// same settings agree sample for sample. Its length:
//  - duration S: round(S x rate) samples;
//  - beats N: the record ends at the last sample before beat N + 1 starts;
//  - otherwise until the later of the episodes' end and the rate
//    schedule's last point, round(t x rate) samples, when there are
//    episodes or a schedule;
//  - otherwise series_beats beats, as with beats.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "signals/annotation.h"
#include "signals/signal_stream.h"
#include "signals/synth_settings.h"

namespace dalvo {

// Whether these settings ask for the rhythm model instead of the steady engine.
inline bool uses_rhythm_model(const synth_settings& s) { return s.rhythm.in_use(); }

// The stream these settings describe: the rate settings, the seed, the
// sampling rate, the uniform noise and the rhythm settings; not the labelled
// noise, which synthesize_record adds to a whole record after the cut (a
// stream takes it in its own settings).
stream_settings stream_settings_from(const synth_settings& s);

// The record's length in samples when the settings fix it before any sample
// is made (a duration, episodes or a schedule); nothing for a number of beats.
std::optional<std::uint64_t> rhythm_record_length(const synth_settings& s);

// The record of these settings, block after block, in constant memory.
class rhythm_record_maker {
 public:
  enum class noise { left_out, in_stream };
  // `noise`: whether the labelled noise is added block by block as a stream
  // adds it (with an SNR, set on the first minute), or left to the caller.
  rhythm_record_maker(const synth_settings& s, noise labelled_noise);

  // Appends the next block's samples, what they reveal and one RR row per R
  // fiducial to `out` and `rr`; false, with nothing appended, once the record
  // is complete.
  bool next(stream_block& out, std::vector<rr_row>& rr);
  std::uint64_t samples_made() const { return made_; }

 private:
  std::optional<std::uint64_t> length_;
  std::int64_t beats_ = 0;  // without a length: the record ends before beat beats_ + 1
  signal_stream stream_;
  std::size_t chunk_;
  std::uint64_t made_ = 0;
  bool done_ = false;
};

struct rhythm_record {
  std::vector<double> samples;
  std::vector<fiducial> fiducials;  // all before the end
  std::vector<rhythm_change> rhythm;
  std::vector<rr_row> rr;  // one per R fiducial: the interval that ends there
};

// The whole record of these settings, its length as the header says, without
// the labelled noise.
rhythm_record make_rhythm_record(const synth_settings& s);

}  // namespace dalvo

// synthesize_record: settings in, a finished record out.
//
// The one road from a settings record to samples and their ground truth, for
// dalvo-synth, batch runs and the Python package alike. It runs the engine
// (finding the fiducials while it integrates, only when they are wanted, and
// keeping of each sample only the fiducials and the RR value at each R), and
// cuts the run to the length asked for:
//  - beats N: the run ends at the last sample before beat N+1 starts, so it
//    holds exactly the R peaks of beats 1..N;
//  - duration S: the run's first round(S x rate) samples;
//  - neither: the whole run.
// A record with a length is the start, bit for bit, of the whole run with
// the same settings and series_beats raised to M, the first of
// series_beats, 2 series_beats, 4 series_beats, ... whose run is long enough
// (a longer series gives a different run, so M is found by trying).
//
// Settings with leads take the physiological heart (heart_stream.h), its
// noise electrode by electrode, with its ground truth.
// Otherwise settings with a rhythm setting take the rhythm model instead of the engine
// (rhythm_record.h): the record is then the start of that model's stream,
// with its beat labels and rhythm changes, always with its ground truth;
// without a length it lasts the episodes' total, or series_beats beats.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "signals/annotation.h"
#include "signals/frame_buffer.h"
#include "signals/noise.h"
#include "signals/record_sink.h"
#include "signals/record_view.h"
#include "signals/synth_settings.h"
#include "synthesis/ecg_gen.h"

namespace dalvo {

enum class ground_truth {
  skip,     // samples only, at the engine's full speed
  compute,  // also the fiducials and the model's RR rows
};

// A finished record: it owns its samples (one buffer, frames of
// lead_count() values, sample-major) and the ground truth that lies in them.
struct synth_record {
  frame_buffer frames;                // the engine's own buffer, or one filled frame by frame
  std::vector<std::string> leads;     // the leads' names; empty: the classic single lead
  double rate = 256.0;                // samples per second
  std::int64_t series_beats = 256;    // the span the run used (M above)
  std::vector<fiducial> fiducials;    // in sample order, all before length()
  std::vector<rr_row> rr;             // one per R fiducial
  std::vector<rhythm_change> rhythm;  // rhythm changes (rhythm model only)
  std::string description;            // the settings with series_beats = M
  record_start start;
  // With labelled noise (settings.labelled_noise): the record before it,
  // and each component over the record; the samples are their sum.
  std::vector<double> clean;
  record_noise noise;
  std::size_t lead_count() const { return leads.empty() ? 1 : leads.size(); }
  // Samples per lead.
  std::uint64_t length() const { return frames.size() / lead_count(); }
  // All frames; for a record of one lead, simply its samples.
  std::span<const double> samples() const { return frames.values(); }
  record_view view() const;

  // Cuts the record to its first `count` samples (count <= length()): the
  // frames, the ground truth and the noise parts that lie beyond go. Every
  // cut of a record is this one.
  void keep_first(std::uint64_t count);
};

// The record these settings describe. Fiducials and RR rows are filled when
// `truth` is compute (a beats length computes them in any case). Throws
// std::invalid_argument with a one-line reason when the settings break a
// rule of check_settings or the length asked for needs a series longer than
// max_series_length, or when an SNR cannot be met in this record (noise.h).
synth_record synthesize_record(const synth_settings& settings, ground_truth truth);

// What a record handed to a sink leaves besides its blocks.
struct record_outline {
  std::uint64_t length = 0;      // samples per lead
  double rate = 256.0;           // samples per second
  std::vector<rr_row> rr;        // one per R fiducial
  std::int64_t last_r_beat = 0;  // the beat of the record's last R; 0: none
  std::string description;       // as the header said
};

// The record synthesize_record makes, handed to `sink` block by block
// (header, blocks of whole frames with the ground truth and RR rows they
// reveal, finish) instead of held whole: the frames are those synthesize_record
// gives, bit for bit, and a rhythm-model record never holds more than a
// block, so memory does not grow with its length. (Only an SNR on a
// rhythm-model record longer than 2^22 samples differs: there the
// amplitudes are set on the record's first minute, as a stream sets them.)
// The header states the length unless the settings give a number of beats
// to the rhythm model. Throws as synthesize_record, before begin().
record_outline synthesize_record_into(const synth_settings& settings, ground_truth truth,
                                      record_sink& sink);

// The points of the settings that fall outside a record of `length` samples
// whose last R is that of beat `last_r_beat`: a rate-schedule point after
// its end, a pvc_at or pac_at beat after its last, a rhythm episode that
// starts at or after its end. One line each, naming the point; empty when all
// lie inside.
std::vector<std::string> settings_outside_record(const synth_settings& settings,
                                                 std::uint64_t length, std::int64_t last_r_beat);
std::vector<std::string> settings_outside_record(const synth_settings& settings,
                                                 const synth_record& record);

}  // namespace dalvo

// writers: a record_view as the files people open.
//
// Every writer produces its file(s) whole or not at all (see whole_file.h)
// and throws record_error naming the file asked for. Each comes in two
// forms: one that writes and commits at once, and one that stages its files
// in a file_set, so that a tool writing several outputs of one run (signal,
// annotations, RR series) commits them together.
//
// Formats:
//  .csv   "time_s,ecg_mv", then "t,v" per sample; by default t = k * (1 /
//         rate) and both with 17 significant digits, which read back to the
//         very doubles (dalvo-synth's format);
//  .f32   the samples rounded to IEEE 754 single precision, little-endian,
//         back to back, no header;
//  .edf   EDF+ with one ECG signal in mV and one annotation "R" per R peak;
//         the settings in the recording field;
//  .hea   a WFDB record: NAME.hea, NAME.dat (signal format 16) and, with
//         annotations, NAME.atr (beats) and NAME.pqrst (the five waves).
// The annotation CSV and the RR CSV are described at their writers.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "records/whole_file.h"
#include "signals/annotation.h"
#include "signals/record_view.h"

namespace dalvo {

enum class record_format { csv, f32, edf, wfdb };

// By the extension, whatever its case: .csv, .f32, .edf, .hea. Nothing for
// any other (or none).
std::optional<record_format> record_format_for(std::string_view path);

struct csv_options {
  // Samples that came as single precision (a controller's strip) are written
  // with 9 significant digits, which read back to the same float.
  bool samples_are_float = false;
  // Times with this many decimals, t = k / rate, instead of 17 significant
  // digits of k * (1 / rate). At 256 Hz, 8 decimals are exact.
  std::optional<int> time_decimals;
};

void write_csv(const std::string& path, const record_view& view, const csv_options& options = {});
// The same bytes in memory (for standard output).
std::string csv_text(const record_view& view, const csv_options& options = {});
void write_csv(file_set& out, const std::string& path, const record_view& view,
               const csv_options& options = {});

void write_f32(const std::string& path, const record_view& view);
std::string f32_bytes(const record_view& view);
void write_f32(file_set& out, const std::string& path, const record_view& view);

// EDF+ (through EDFlib): one signal "ECG" in mV, 16 bits over the model's
// range -0.4..1.2 mV widened to whole microvolts to cover every sample.
// Data records hold a whole number of samples and last 0.1 s or a little
// more (0.125 s at 256 Hz); the last record is padded with the last sample,
// and an annotation "End of signal" marks where the padding begins. One
// annotation "R" at each R fiducial. view.description goes into the
// recording field; where it is too long, its words are shortened, never its
// numbers. The rate must be a whole number of samples per second.
void write_edf(const std::string& path, const record_view& view);
void write_edf(file_set& out, const std::string& path, const record_view& view);

struct wfdb_options {
  // NAME.atr and NAME.pqrst from view.fiducials and view.rhythm (even when
  // they hold nothing: an empty annotation file is a valid one). Off for a
  // signal without ground truth.
  bool annotations = true;
};

// path_hea ends in .hea; the other files of the record take its stem.
void write_wfdb(const std::string& path_hea, const record_view& view,
                const wfdb_options& options = {});
void write_wfdb(file_set& out, const std::string& path_hea, const record_view& view,
                const wfdb_options& options = {});

struct annotation_csv_options {
  // A fifth column "label": the beat's class, N (normal), V (premature
  // ventricular) or A (premature atrial).
  bool with_label = false;
};

// Header "sample,time_s,wave,beat" (",label" with the option), then one row
// per fiducial in sample order: the 0-based sample, time_s = sample / rate
// with 17 significant digits, the wave letter P, Q, R, S or T, the beat
// number (0 is the partial beat the record starts in).
void write_annotations_csv(const std::string& path, const record_view& view,
                           const annotation_csv_options& options = {});
void write_annotations_csv(file_set& out, const std::string& path, const record_view& view,
                           const annotation_csv_options& options = {});

// Header "beat,r_sample,r_time_s,rr_s", then one row per beat, the times
// with 17 significant digits.
void write_rr_csv(const std::string& path, std::span<const rr_row> rows);
void write_rr_csv(file_set& out, const std::string& path, std::span<const rr_row> rows);

// The signal in the format its extension names (record_format_for); an
// unknown extension throws record_error saying which ones are known.
void write_record(const std::string& path, const record_view& view);
void write_record(file_set& out, const std::string& path, const record_view& view);

}  // namespace dalvo

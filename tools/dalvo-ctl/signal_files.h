// signal_files: choosing a file format by extension, the plain-text and raw
// renderings of a strip, and writing files so that none is ever left half
// written.
//
// The files themselves come from the project's record writers: a strip is
// handed to them as a record (its samples widened to double, which changes
// no value) and the formats stay dalvo-ctl's own: CSV with exact times and
// nine significant digits, raw floats, EDF+, and a WFDB record (NAME.hea and
// NAME.dat) for `-o NAME.hea`. Every output goes first to a hidden temporary
// file beside its target and is renamed over the target only once all
// outputs of the command are complete; a failure removes the temporaries, so
// a reader sees either the whole new file or whatever was there before.
#pragma once

#include <signal.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecg_strip.h"
#include "records/plot.h"  // plot_format, plot_format_for
#include "records/record_error.h"
#include "records/whole_file.h"
#include "records/writers.h"  // record_format, record_format_for
#include "signals/record_view.h"

namespace dalvo {

// A strip as the record writers take it. The view points into this object.
struct strip_record {
  explicit strip_record(const ecg_strip& strip);
  strip_record(const strip_record&) = delete;
  strip_record& operator=(const strip_record&) = delete;
  record_view view() const;

  std::vector<double> samples_mv;
  double rate_hz;
  std::string description;  // the settings sent, for EDF's recording field and WFDB's header
};

// Header "time_s,ecg_mv", then one row per sample. Times are exact (k/256
// has at most eight decimals); samples carry nine significant digits, which
// read back to the very same float.
std::string csv_text(const ecg_strip& strip);
// The samples as IEEE 754 single precision, little-endian, back to back.
std::string f32_bytes(const ecg_strip& strip);

// A record writer's failure as dalvo-ctl reports it: status `output`,
// "cannot write PATH: why".
[[noreturn]] void fail_output(const record_error& error);

// A set of output files written all-or-nothing. Each is written at once to
// its temporary; commit() renames them all into place (a target that is a
// directory is refused when it is added, so that no rename fails half way
// through the batch). Until then (and if anything fails) the destructor
// removes the temporaries. Failures throw ctl_failure with status `output`
// and name the file asked for.
class output_batch {
 public:
  // A writer that writes by path (the plot): it receives the temporary.
  using writer = std::function<void(const std::string& temp_path)>;

  output_batch() = default;
  output_batch(const output_batch&) = delete;
  output_batch& operator=(const output_batch&) = delete;

  void add(const std::string& path, const writer& write);
  // The strip in the format the path's extension names.
  void add_signal(const std::string& path, const ecg_strip& strip);
  void commit();

 private:
  file_set files_;
};

// Holds off SIGINT, SIGTERM and SIGHUP while alive, so that a Ctrl-C during
// the writing takes effect only once every file is whole or removed.
class signals_held {
 public:
  signals_held();
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;
  ~signals_held();

 private:
  sigset_t old_mask_;
};

}  // namespace dalvo

// signal_files: choosing a file format by extension, the plain-text and raw
// renderings of a strip, and writing files so that none is ever left half
// written.
//
// Every output goes first to a hidden temporary file beside its target and
// is renamed over the target only once all outputs of the command are
// complete; a failure removes the temporaries, so a reader sees either the
// whole new file or whatever was there before.
#pragma once

#include <signal.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ecg_strip.h"
#include "records/plot.h"  // plot_format, plot_format_for

namespace dalvo {

enum class signal_format { csv, edf, f32 };

// By the (case-insensitive) extension; nothing for an unknown one.
std::optional<signal_format> signal_format_for(std::string_view path);

// Header "time_s,ecg_mv", then one row per sample. Times are exact (k/256
// has at most eight decimals); samples carry nine significant digits, which
// read back to the very same float.
std::string csv_text(const ecg_strip& strip);
// The samples as IEEE 754 single precision, little-endian, back to back.
std::string f32_bytes(const ecg_strip& strip);

// A set of output files written all-or-nothing. Each writer receives the
// temporary path to write; commit() renames them all into place (a target
// that is a directory is refused when it is added, so that no rename fails
// half way through the batch). Until then
// (and if anything fails) the destructor removes the temporaries. Failures
// throw ctl_failure with status `output`.
class output_batch {
 public:
  using writer = std::function<void(const std::string& temp_path)>;

  output_batch() = default;
  output_batch(const output_batch&) = delete;
  output_batch& operator=(const output_batch&) = delete;
  ~output_batch();

  void add(const std::string& path, const writer& write);
  void commit();

 private:
  struct staged {
    std::string temp;
    std::string target;
  };
  std::vector<staged> files_;
};

// Writes `bytes` to `path` (used by the writers of csv and f32 files).
void write_bytes(const std::string& path, std::string_view bytes);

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

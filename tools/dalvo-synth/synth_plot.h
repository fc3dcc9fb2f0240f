// synth_plot: --plot, a strip of the record on ECG paper with its beats
// labelled, through the plot library dalvo-ctl draws with.
#pragma once

#include <optional>
#include <string>

#include "records/plot.h"
#include "records/whole_file.h"
#include "signals/record_view.h"

namespace dalvo::synth {

struct plot_request {
  std::string path;       // .png, .svg or .pdf; empty: no plot
  double from_s = 0.0;    // where the strip starts in the record
  double seconds = 10.0;  // how long it is (cut at the record's end)
};

// The values of --plot FILE, --plot-from S (0 or more) and --plot-seconds L
// (above 0, at most 600): the one-line reason when one is refused.
std::optional<std::string> take_plot_path(plot_request& request, const std::string& value);
std::optional<std::string> take_plot_from(plot_request& request, const std::string& value);
std::optional<std::string> take_plot_seconds(plot_request& request, const std::string& value);

// The strip from `from_s`, with a label (N, V, A by the beat's type) over
// each R fiducial in it, and the caption: the scale, the part of the record
// shown, and the settings. Nothing when from_s lies past the record's end.
std::optional<plot_strip> record_strip(const record_view& view, const plot_request& request);

// Draws the strip into a file of the set (whole or not at all) that will
// be renamed to `target`. Throws record_error naming `target`.
void stage_plot(file_set& files, const std::string& target, plot_format format,
                const plot_strip& strip);

}  // namespace dalvo::synth

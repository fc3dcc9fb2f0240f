// synth_plot: --plot, a strip of the record on ECG paper with its beats
// labelled, through the plot library dalvo-ctl draws with.
#pragma once

#include <optional>
#include <string>

#include "records/plot.h"
#include "records/record_view.h"
#include "records/whole_file.h"

namespace dalvo::synth {

struct plot_request {
  std::string path;       // .png, .svg or .pdf
  double from_s = 0.0;    // where the strip starts in the record
  double seconds = 10.0;  // how long it is (cut at the record's end)
};

// The strip from `from_s`, with a label (N, V, A by the beat's type) over
// each R fiducial in it, and the caption: the scale, the part of the record
// shown, and the settings. Nothing when from_s lies past the record's end.
std::optional<plot_strip> record_strip(const record_view& view, const plot_request& request);

// Draws the strip into a file of the set (whole or not at all). Throws
// record_error naming request.path.
void stage_plot(file_set& files, const plot_request& request, const plot_strip& strip);

}  // namespace dalvo::synth

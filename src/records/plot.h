// plot: ECG paper drawn the way clinicians read it.
//
// 25 mm/s and 10 mm/mV on a 1 mm minor and 5 mm major grid in the usual red
// tones, a 1 mV calibration pulse (0.2 s wide) before each trace, the beat
// labels (N, V, A) above the grid over each R peak when the page has them,
// and caption lines beneath. A strip is one row of 25 mm; a sheet has rows
// of 35 mm, each stretch of it named by its lead at its start. Drawing is in
// millimetres: SVG and PDF come out at true size (print at 100 % and the
// grid is real millimetres); PNG at 10 pixels per millimetre.
//
// This is the drawing itself, linked with cairo: dalvo-ctl and the tests
// link it; dalvo-synth loads it as the plot module only when a plot is
// asked for (records/plot_on_demand.h).
#pragma once

#include <string>
#include <vector>

#include "records/plot_page.h"

namespace dalvo {

struct plot_size_mm {
  double width;
  double height;
};

// The page for a strip: the label band when there are labels, the grid
// (whole 5 mm boxes, long enough for the calibration pulse and the trace),
// the caption beneath it, and a 3 mm margin around.
plot_size_mm plot_page_size(const plot_strip& strip);
// The page for a sheet: the same, with a 35 mm row of grid per row of the
// sheet, as wide as its longest row needs.
plot_size_mm plot_page_size(const plot_sheet& sheet);

// Where each label is centred, in millimetres from the page's top left
// corner, in the order of strip.labels: over its sample's time on the
// trace, in the band above the grid.
struct label_place {
  double x_mm;
  double y_mm;
  char letter;
};
std::vector<label_place> plot_label_places(const plot_strip& strip);
std::vector<label_place> plot_label_places(const plot_sheet& sheet);

// Where each stretch's lead name is written, in the same measure: just
// after the stretch's start, near the top of its row.
struct lead_name_place {
  double x_mm;
  double y_mm;
  std::string lead;
};
std::vector<lead_name_place> plot_lead_name_places(const plot_sheet& sheet);

// Draws the strip into `path` in the given format. Throws plot_error with
// cairo's reason (the caller names the file) when that fails.
void write_plot(const std::string& path, plot_format format, const plot_strip& strip);
void write_plot(const std::string& path, plot_format format, const plot_sheet& sheet);

}  // namespace dalvo

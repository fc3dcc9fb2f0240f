// synth_plot: --plot, the record on ECG paper with its beats labelled.
//
// One lead: a strip. Twelve leads: the standard 12-lead sheet. Other sets
// of leads: a row per lead. The drawing is loaded only when a plot is asked
// for (records/plot_on_demand.h), so other runs never map it.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "records/plot_page.h"
#include "records/whole_file.h"
#include "signals/record_view.h"
#include "signals/synth_settings.h"

namespace dalvo::synth {

struct plot_request {
  std::string path;       // .png, .svg or .pdf; empty: no plot
  double from_s = 0.0;    // where the strip starts in the record
  double seconds = 10.0;  // how long it is (cut at the record's end)
};

// The values of --plot FILE, --plot-from S (0 or more) and --plot-seconds L
// (above 0, at most plot_max_seconds): the one-line reason when one is
// refused.
std::optional<std::string> take_plot_path(plot_request& request, const std::string& value);
std::optional<std::string> take_plot_from(plot_request& request, const std::string& value);
std::optional<std::string> take_plot_seconds(plot_request& request, const std::string& value);

using record_plot = std::variant<plot_strip, plot_sheet>;

// The page for the part of the record from `from_s`, with a label (N, V, A
// by the beat's type) over each R fiducial in it, and the caption: the
// scale, the part of the record shown, what is in force there (rhythm,
// heart rate or its schedule, noise) and the settings. Nothing when from_s
// lies past the record's end.
std::optional<record_plot> record_strip(const record_view& view, const synth_settings& settings,
                                        const plot_request& request);

// The caption's line of what is in force over samples [first, end) of the
// record: "rhythm: sinus   heart rate: 72 bpm   noise: none". Where a rhythm
// other than sinus is in force or starts, the heart rate is the ventricles',
// measured from the R peaks shown, with the rate set beside it:
// "heart rate: 150 bpm R to R here (hr setting 87 bpm)".
std::string in_force_line(const record_view& view, const synth_settings& settings,
                          std::int64_t first, std::int64_t end);

// Draws the page into a file of the set (whole or not at all) that will be
// renamed to `target`. Throws record_error naming `target`.
void stage_plot(file_set& files, const std::string& target, plot_format format,
                const record_plot& page);

}  // namespace dalvo::synth

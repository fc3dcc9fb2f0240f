// ecg_plot: dalvo-ctl's strip on ECG paper, through the shared plot library.
//
// The picture is records/plot.h's; what is dalvo-ctl's own is the caption:
// the paper's scale, the settings this controller sent (the service does not
// report the ones in force), and the heart rate measured from the R peaks.
#pragma once

#include <optional>
#include <string>

#include "ecg_strip.h"
#include "heart_rate.h"
#include "records/plot.h"

namespace dalvo {

// The caption's second and third lines.
std::string plot_caption_settings(const ecg_strip& strip);
std::string plot_caption_measured(const std::optional<heart_rate_estimate>& hr);

// The strip as the plot library draws it, with the three caption lines.
plot_strip plot_strip_of(const ecg_strip& strip, const std::optional<heart_rate_estimate>& hr);

// Draws the strip into `path`; `shown_name` is the file the user asked for,
// which a failure names (ctl_failure, status output).
void write_plot(const std::string& path, plot_format format, const ecg_strip& strip,
                const std::optional<heart_rate_estimate>& hr, const std::string& shown_name);

}  // namespace dalvo

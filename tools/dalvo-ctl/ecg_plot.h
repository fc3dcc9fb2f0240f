// ecg_plot: a strip drawn the way clinicians read ECG paper.
//
// 25 mm/s and 10 mm/mV on a 1 mm minor and 5 mm major grid in the usual red
// tones, a 1 mV calibration pulse (0.2 s wide) before the trace, and a
// caption with the settings and the heart rate measured from the R peaks.
// Drawing is in millimetres: SVG and PDF come out at true size (print at
// 100 % and the grid is real millimetres); PNG at 10 pixels per millimetre.
#pragma once

#include <optional>
#include <string>

#include "ecg_strip.h"
#include "heart_rate.h"
#include "signal_files.h"

namespace dalvo {

inline constexpr double plot_mm_per_s = 25.0;
inline constexpr double plot_mm_per_mv = 10.0;
inline constexpr double plot_png_px_per_mm = 10.0;

struct plot_size_mm {
  double width;
  double height;
};

// The page for a strip: the grid (whole 5 mm boxes, long enough for the
// calibration pulse and the trace) plus the caption beneath it.
plot_size_mm plot_page_size(const ecg_strip& strip);

// The caption's three lines: the paper's scale, the synthesis settings, and
// the heart rate measured from the R peaks.
std::string plot_caption_scale(const ecg_strip& strip);
std::string plot_caption_settings(const ecg_strip& strip);
std::string plot_caption_measured(const std::optional<heart_rate_estimate>& hr);

// Draws the strip into `path` in the given format. Throws ctl_failure
// (status output) when cairo cannot make or write the picture.
void write_plot(const std::string& path, plot_format format, const ecg_strip& strip,
                const std::optional<heart_rate_estimate>& hr);

}  // namespace dalvo

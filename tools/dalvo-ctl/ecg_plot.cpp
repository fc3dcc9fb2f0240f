// ecg_plot: the caption dalvo-ctl puts under its strip, and the call into
// the plot library with its failure turned into dalvo-ctl's.
#include "ecg_plot.h"

#include <cstdio>

#include "ctl_failure.h"

namespace dalvo {

// Builds a three-line caption from the strip and the measured rate, then has the plot library draw
// it. write_plot gets its record from plot_strip_of, which calls both caption functions; a missing
// value becomes a sentence, so the caption keeps its three lines.
std::string plot_caption_settings(const ecg_strip& strip) {
  if (!strip.settings) return "settings: those in force in the service";
  char text[160];
  std::snprintf(text, sizeof text, "settings: HR %g bpm   LF %g Hz   HF %g Hz   LF/HF %g",
                strip.settings->hr, strip.settings->lf, strip.settings->hf, strip.settings->ratio);
  return text;
}

std::string plot_caption_measured(const std::optional<heart_rate_estimate>& hr) {
  if (!hr) return "heart rate: not measurable (fewer than 2 R peaks)";
  char text[96];
  std::snprintf(text, sizeof text, "heart rate: %.1f bpm, measured from %d R peaks", hr->bpm,
                hr->peaks);
  return text;
}

plot_strip plot_strip_of(const ecg_strip& strip, const std::optional<heart_rate_estimate>& hr) {
  plot_strip out;
  out.samples.assign(strip.samples.begin(), strip.samples.end());
  out.rate_hz = strip.rate_hz;
  // The half-built record is passed to plot_scale_line, so samples and rate_hz must be set first.
  out.caption = {plot_scale_line(out), plot_caption_settings(strip), plot_caption_measured(hr)};
  return out;
}

void write_plot(const std::string& path, plot_format format, const ecg_strip& strip,
                const std::optional<heart_rate_estimate>& hr, const std::string& shown_name) {
  try {
    // Three arguments select the library's overload, so this does not recurse.
    write_plot(path, format, plot_strip_of(strip, hr));
  } catch (const plot_error& e) {
    throw ctl_failure(exit_status::output, "cannot write " + shown_name + ": " + e.what());
  }
}

}  // namespace dalvo

// synth_plot: the part of the record a strip shows, and its drawing.
#include "synth_plot.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "signals/annotation.h"
#include "signals/synth_settings.h"

namespace dalvo::synth {

// Checks the plot options, cuts the requested strip out of a record and draws it. The take_
// functions store a value in the request only after it passes its check, and otherwise return the
// reason. record_strip turns the request's seconds into sample indices and gathers samples, beat
// labels and caption, which stage_plot draws into a temporary file.
std::optional<std::string> take_plot_path(plot_request& request, const std::string& value) {
  if (!plot_format_for(value))
    return "cannot tell the format of --plot '" + value + "' (.png, .svg or .pdf)";
  request.path = value;
  return std::nullopt;
}

std::optional<std::string> take_plot_from(plot_request& request, const std::string& value) {
  const auto v = parse_real(value);
  if (!v || *v < 0.0) return "--plot-from needs a time of 0 s or more, not '" + value + "'";
  request.from_s = *v;
  return std::nullopt;
}

std::optional<std::string> take_plot_seconds(plot_request& request, const std::string& value) {
  const auto v = parse_real(value);
  if (!v || *v <= 0.0 || *v > 600.0)
    return "--plot-seconds must be above 0 and at most 600, not '" + value + "'";
  request.seconds = *v;
  return std::nullopt;
}

std::optional<plot_strip> record_strip(const record_view& view, const plot_request& request) {
  const auto total = static_cast<std::int64_t>(view.samples.size());
  const auto first = static_cast<std::int64_t>(std::llround(request.from_s * view.rate));
  if (first >= total) return std::nullopt;
  // The strip runs from first up to but not including end, cut at the record's end: at 500 Hz, 2 s
  // from 9 s in a 5000-sample record gives 4500 to 5000, not 5500.
  const std::int64_t end =
      std::min(total, first + static_cast<std::int64_t>(std::llround(request.seconds * view.rate)));
  plot_strip strip;
  strip.rate_hz = view.rate;
  strip.samples.assign(view.samples.begin() + first, view.samples.begin() + end);
  // Label positions count from the strip's start, so an R at sample 4600 in a strip from 4500 is
  // labelled at 100.
  for (const fiducial& f : view.fiducials)
    if (f.kind == wave::r && f.sample >= first && f.sample < end)
      strip.labels.push_back({f.sample - first, beat_letter(f.type)});
  char shown[128];
  std::snprintf(shown, sizeof shown,
                "from %.2f s to %.2f s of the record   beats: N normal, V ventricular, A atrial",
                static_cast<double>(first) / view.rate, static_cast<double>(end) / view.rate);
  strip.caption = {plot_scale_line(strip), shown, std::string(view.description)};
  return strip;
}

void stage_plot(file_set& files, const std::string& target, plot_format format,
                const plot_strip& strip) {
  whole_file& file = files.add(target);
  try {
    write_plot(file.temporary_path(), format, strip);
  } catch (const plot_error& e) {
    // Rethrown under the target's name, because write_plot was given only the temporary path.
    throw record_error(target, e.what());
  }
}

}  // namespace dalvo::synth

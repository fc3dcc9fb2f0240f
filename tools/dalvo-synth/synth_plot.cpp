// synth_plot: the part of the record a plot shows, its caption, and its
// drawing through the plot module.
#include "synth_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "records/plot_on_demand.h"
#include "signals/annotation.h"

namespace dalvo::synth {
namespace {

std::string seconds_text(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", s);
  return text;
}

std::string rhythm_words(const std::string& label) { return std::string(rhythm_words_of(label)); }

// The rhythm at the first sample and each change inside the stretch.
std::string rhythm_text(const record_view& view, std::int64_t first, std::int64_t end) {
  std::string in_force = "N";
  std::string changes;
  for (const rhythm_change& c : view.rhythm) {
    if (c.sample <= first) {
      in_force = c.rhythm;
    } else if (c.sample < end) {
      changes += ", " + rhythm_words(c.rhythm) + " from " +
                 seconds_text(static_cast<double>(c.sample) / view.rate);
    }
  }
  return "rhythm: " + rhythm_words(in_force) + changes;
}

// What --hr or --hr-schedule sets over the stretch: the sinus node's rate.
std::string set_rate_text(const synth_settings& settings, double from_s, double to_s) {
  const auto& schedule = settings.rhythm.hr_schedule;
  if (schedule.empty()) return shortest_number_text(settings.hr) + " bpm";
  double lo = scheduled_rate(schedule, settings.hr, from_s);
  double hi = lo;
  const auto take = [&](double t) {
    const double bpm = scheduled_rate(schedule, settings.hr, t);
    lo = std::min(lo, bpm);
    hi = std::max(hi, bpm);
  };
  take(to_s);
  for (const rate_point& p : schedule)
    if (p.time_s > from_s && p.time_s < to_s) take(p.time_s);
  char range[64];
  if (hi <= 1.05 * lo) {
    std::snprintf(range, sizeof range, "%.0f bpm here", lo);
  } else {
    std::snprintf(range, sizeof range, "%.0f to %.0f bpm here", lo, hi);
  }
  return "schedule " + setting_value_text(*find_setting("hr_schedule"), settings) + " (" + range +
         ")";
}

// Whether sinus rhythm is in force over the whole stretch.
bool all_sinus(const record_view& view, std::int64_t first, std::int64_t end) {
  bool sinus = true;
  for (const rhythm_change& c : view.rhythm) {
    if (c.sample <= first) {
      sinus = c.rhythm == "N";
    } else if (c.sample < end && c.rhythm != "N") {
      return false;
    }
  }
  return sinus;
}

// The ventricles' rate over the stretch, from the R peaks of its beats: in
// any rhythm but sinus the rate set (the sinus node's, or AF's mean) is not
// the rate the strip shows. One rate when the R-R intervals agree within
// 5 % (an R falls on a whole sample: at 150 bpm and 256 Hz the intervals of
// a steady rhythm alone read 149 to 151), else their mean and range.
std::string ventricular_rate_text(const record_view& view, std::int64_t first, std::int64_t end) {
  std::vector<std::int64_t> r;
  for (const fiducial& f : view.fiducials)
    if (f.kind == wave::r && f.type != beat_type::non_conducted_p && f.sample >= first &&
        f.sample < end)
      r.push_back(f.sample);
  if (r.size() < 2) return "not measurable here (fewer than 2 R peaks)";
  double lo = 0.0;
  double hi = 0.0;
  for (std::size_t i = 1; i < r.size(); ++i) {
    const double bpm = 60.0 * view.rate / static_cast<double>(r[i] - r[i - 1]);
    lo = i == 1 ? bpm : std::min(lo, bpm);
    hi = i == 1 ? bpm : std::max(hi, bpm);
  }
  const double mean = 60.0 * view.rate * static_cast<double>(r.size() - 1) /
                      static_cast<double>(r.back() - r.front());
  char text[96];
  if (hi <= 1.05 * lo) {
    std::snprintf(text, sizeof text, "%.0f bpm R to R here", mean);
  } else {
    std::snprintf(text, sizeof text, "%.0f bpm mean R to R here, %.0f to %.0f", mean, lo, hi);
  }
  return text;
}

// Sinus rhythm: the rate set, as it always was. Any other rhythm: the rate
// measured, then the rate set beside it.
std::string heart_rate_text(const record_view& view, const synth_settings& settings,
                            std::int64_t first, std::int64_t end) {
  const double from_s = static_cast<double>(first) / view.rate;
  const double to_s = static_cast<double>(end) / view.rate;
  const std::string set = set_rate_text(settings, from_s, to_s);
  if (all_sinus(view, first, end)) return "heart rate: " + set;
  return "heart rate: " + ventricular_rate_text(view, first, end) + " (hr setting " + set + ")";
}

std::string noise_text(const synth_settings& settings) {
  const noise_settings& n = settings.labelled_noise;
  std::string parts;
  const auto add = [&](const std::string& part) { parts += (parts.empty() ? "" : ", ") + part; };
  if (n.snr_db) {
    std::string mix;
    for (int c = 0; c < noise_component_count; ++c) {
      if (n.mix[c] == 0.0) continue;
      mix += (mix.empty() ? "" : "+") +
             std::string(noise_component_name(static_cast<noise_component>(c)));
    }
    add("SNR " + shortest_number_text(*n.snr_db) + " dB (" + mix + ")");
  } else {
    if (n.wander_mv != 0.0) add("wander " + shortest_number_text(n.wander_mv) + " mV");
    if (n.mains_mv != 0.0) {
      add("mains " + shortest_number_text(n.mains_mv) + " mV at " +
          shortest_number_text(n.mains_hz) + " Hz");
    }
    if (n.emg_mv != 0.0) add("EMG " + shortest_number_text(n.emg_mv) + " mV");
    if (n.motion_mv != 0.0) add("motion " + shortest_number_text(n.motion_mv) + " mV");
  }
  if (settings.noise != 0.0) add("uniform " + shortest_number_text(settings.noise) + " mV");
  return "noise: " + (parts.empty() ? std::string("none") : parts);
}

// The settings line without "noise=0": the uniform noise's amplitude says
// nothing when it is off, and beside other noise it reads as "no noise".
std::string settings_line(const record_view& view) {
  std::string line(view.description);
  const std::string off = "noise=0";
  for (std::size_t at = line.find(off); at != std::string::npos; at = line.find(off, at)) {
    const bool starts = at == 0 || line[at - 1] == ' ';
    const std::size_t after = at + off.size();
    if (starts && (after == line.size() || line[after] == ' ')) {
      line.erase(at, after < line.size() ? off.size() + 1 : off.size());
    } else {
      at = after;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return "settings: " + line;
}

// N, V and A always; the other labels when the record has such beats.
std::string beat_legend(const record_view& view) {
  std::string legend = "N normal, V ventricular, A atrial";
  for (int code = 3; code < beat_type_count; ++code) {
    const auto type = static_cast<beat_type>(code);
    if (type == beat_type::non_conducted_p) continue;  // it has no R to be marked over
    const bool present = std::any_of(view.fiducials.begin(), view.fiducials.end(),
                                     [&](const fiducial& f) { return f.type == type; });
    if (present)
      legend +=
          ", " + std::string(1, beat_letter(type)) + " " + std::string(beat_description(type));
  }
  return legend;
}

std::string shown_line(const record_view& view, std::int64_t first, std::int64_t end) {
  return "from " + seconds_text(static_cast<double>(first) / view.rate) + " to " +
         seconds_text(static_cast<double>(end) / view.rate) +
         " of the record   beats: " + beat_legend(view);
}

plot_strip one_lead_strip(const record_view& view, std::int64_t first, std::int64_t end) {
  plot_strip strip;
  strip.rate_hz = view.rate;
  strip.samples.assign(view.samples.begin() + first, view.samples.begin() + end);
  for (const fiducial& f : view.fiducials)
    if (f.kind == wave::r && f.sample >= first && f.sample < end)
      strip.labels.push_back({f.sample - first, beat_letter(f.type)});
  return strip;
}

}  // namespace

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
  if (!v || *v <= 0.0 || *v > plot_max_seconds) {
    return "--plot-seconds must be above 0 and at most " + shortest_number_text(plot_max_seconds) +
           " (the longest strip one picture holds), not '" + value + "'";
  }
  request.seconds = *v;
  return std::nullopt;
}

std::string in_force_line(const record_view& view, const synth_settings& settings,
                          std::int64_t first, std::int64_t end) {
  return rhythm_text(view, first, end) + "   " + heart_rate_text(view, settings, first, end) +
         "   " + noise_text(settings);
}

std::optional<record_plot> record_strip(const record_view& view, const synth_settings& settings,
                                        const plot_request& request) {
  const auto total = static_cast<std::int64_t>(view.sample_count());
  const auto first = static_cast<std::int64_t>(std::llround(request.from_s * view.rate));
  if (first >= total) return std::nullopt;
  const std::int64_t end =
      std::min(total, first + static_cast<std::int64_t>(std::llround(request.seconds * view.rate)));
  std::vector<std::string> caption = {
      shown_line(view, first, end), in_force_line(view, settings, first, end), settings_line(view)};
  const auto ufirst = static_cast<std::uint64_t>(first);
  const auto count = static_cast<std::uint64_t>(end - first);
  if (view.lead_count() == 1) {
    plot_strip strip = one_lead_strip(view, first, end);
    caption.insert(caption.begin(), plot_scale_line(strip));
    strip.caption = std::move(caption);
    return strip;
  }
  plot_sheet sheet = has_twelve_leads(view) ? twelve_lead_sheet(view, ufirst, count)
                                            : lead_rows_sheet(view, ufirst, count);
  caption.insert(caption.begin(), plot_scale_line(sheet));
  sheet.caption = std::move(caption);
  return sheet;
}

void stage_plot(file_set& files, const std::string& target, plot_format format,
                const record_plot& page) {
  whole_file& file = files.add(target);
  try {
    std::visit([&](const auto& p) { write_plot_on_demand(file.temporary_path(), format, p); },
               page);
  } catch (const plot_error& e) {
    throw record_error(target, e.what());
  }
}

}  // namespace dalvo::synth
